#pragma once
// Message numbers, notification codes and flags of the window layer, with the values the
// program's code and its tests expect of the platform.

#include <cstdint>

#include "framework/core/types.h"

// Window messages.
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;  // wParam: DBT_* event
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;  // from here on: a program's own messages

// WM_SETICON: which icon (wParam).
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// WM_DEVICECHANGE events: drives or volumes came or went.
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;

// WM_SYSCOMMAND command numbers (the low four bits are the platform's own).
inline constexpr WPARAM SC_CLOSE = 0xF060;

// Progress bar.
inline constexpr UINT PBM_SETRANGE =
    WM_USER + 1;                                 // lParam: MAKELPARAM(min, max); returns old range
inline constexpr UINT PBM_SETPOS = WM_USER + 2;  // wParam: new position; returns the old one
inline constexpr UINT PBM_DELTAPOS =
    WM_USER + 3;  // wParam: signed increment; returns the old position
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;  // wParam: step increment; returns the old step
inline constexpr UINT PBM_STEPIT =
    WM_USER + 5;  // advances by the step, wrapping; returns the old position
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;  // wParam: min, lParam: max (32-bit)
inline constexpr UINT PBM_GETPOS = WM_USER + 8;      // returns the position

// Property sheet.
inline constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;  // 0x470; lParam: PSWIZB_* flags
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;    // 0x471; wParam: PSBTN_* index

inline constexpr LPARAM PSWIZB_BACK = 0x1;
inline constexpr LPARAM PSWIZB_NEXT = 0x2;
inline constexpr LPARAM PSWIZB_FINISH = 0x4;
inline constexpr LPARAM PSWIZB_DISABLEDFINISH = 0x8;

inline constexpr WPARAM PSBTN_BACK = 0;
inline constexpr WPARAM PSBTN_NEXT = 1;
inline constexpr WPARAM PSBTN_FINISH = 2;
inline constexpr WPARAM PSBTN_OK = 3;
inline constexpr WPARAM PSBTN_CANCEL = 5;
inline constexpr WPARAM PSBTN_HELP = 6;

// Sheet flags.
inline constexpr std::uint32_t PSH_DEFAULT = 0x00000000;
inline constexpr std::uint32_t PSH_PROPSHEETPAGE = 0x00000008;
inline constexpr std::uint32_t PSH_WIZARD = 0x00000020;
inline constexpr std::uint32_t PSH_HASHELP = 0x00000200;
inline constexpr std::uint32_t PSH_WATERMARK = 0x00008000;
inline constexpr std::uint32_t PSH_HEADER = 0x00080000;
inline constexpr std::uint32_t PSH_WIZARD97 = 0x01000000;
inline constexpr std::uint32_t PSH_NOCONTEXTHELP = 0x02000000;

// Page flags.
inline constexpr std::uint32_t PSP_DEFAULT = 0x00000000;
inline constexpr std::uint32_t PSP_USETITLE = 0x00000008;
inline constexpr std::uint32_t PSP_HASHELP = 0x00000020;
inline constexpr std::uint32_t PSP_HIDEHEADER = 0x00000800;
inline constexpr std::uint32_t PSP_USEHEADERTITLE = 0x00001000;
inline constexpr std::uint32_t PSP_USEHEADERSUBTITLE = 0x00002000;

// Dialog and sheet control ids and command ids.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDHELP = 9;
inline constexpr int IDC_STATIC = -1;
inline constexpr UINT ID_HELP = 0xE146;
inline constexpr int ID_WIZBACK = 0x3023;
inline constexpr int ID_WIZNEXT = 0x3024;
inline constexpr int ID_WIZFINISH = 0x3025;

// Drop-down list.
inline constexpr UINT CB_ADDSTRING = 0x0143;     // lParam: NUL-terminated text; returns the index
inline constexpr UINT CB_DELETESTRING = 0x0144;  // wParam: index; returns the remaining count
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;     // returns the selected index or CB_ERR
inline constexpr UINT CB_GETLBTEXT = 0x0148;     // wParam: index, lParam: buffer; returns length
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;  // wParam: index; returns length or CB_ERR
inline constexpr UINT CB_INSERTSTRING = 0x014A;  // wParam: index (-1: end), lParam: text
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;  // wParam: index (-1: none); CB_ERR when out of range
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;  // wParam: start after, lParam: text
inline constexpr LRESULT CB_ERR = -1;
inline constexpr LRESULT CB_ERRSPACE = -2;

// Buttons: notification (WM_COMMAND high word) and check state.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;  // wParam: BST_*
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

// Drop-down list notification (WM_COMMAND high word): the user chose another entry.
inline constexpr UINT CBN_SELCHANGE = 1;

// Menus.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// Message box types and results.
inline constexpr UINT MB_OK = 0x00000000;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// Packs two 16-bit values into an lParam (low word first), as PBM_SETRANGE expects.
constexpr LPARAM MAKELPARAM(unsigned low, unsigned high) {
  return static_cast<LPARAM>(
      static_cast<std::uint32_t>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16)));
}
constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) {
  return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
constexpr WORD LOWORD(std::uintptr_t value) {
  return static_cast<WORD>(value & 0xFFFFu);
}
constexpr WORD HIWORD(std::uintptr_t value) {
  return static_cast<WORD>((value >> 16) & 0xFFFFu);
}
