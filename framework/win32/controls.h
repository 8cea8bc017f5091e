#pragma once
// The controls of dialog templates as the system's own control windows: CStatic, CButton,
// CComboBox (drop-down list), CProgressCtrl. The system makes them from the dialog resource; the
// dialog or page that holds them gives each its object (DDX_Control binds a member object). Every
// message an object receives, from any thread, is handed to its control window on the UI thread,
// so the member functions are the thin wrappers over the system's messages that they look like.

#include <string>
#include <string_view>

#include "framework/win32/win32_wnd.h"

class CControlWnd : public CWin32Wnd {
 public:
  CControlWnd() = default;
  CControlWnd(CWnd* parent, int id) : CWin32Wnd(parent, id) {}

  // Takes the control window `hwnd` (nullptr: lets it go), with its enabled and shown state.
  void AttachControl(HWND hwnd);

 protected:
  // Every message goes to the control window.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CStatic : public CControlWnd {};

class CButton : public CControlWnd {
 public:
  int GetCheck() const;
  void SetCheck(int check);
};

// A drop-down list without edit field (the system's combo box; CBS_SORT sorts).
class CComboBox : public CControlWnd {
 public:
  int AddString(std::u16string_view text);
  int InsertString(int index, std::u16string_view text);
  int DeleteString(unsigned index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  int GetLBTextLen(int index) const;
  // The text of entry `index`; empty (and CB_ERR) when out of range.
  int GetLBText(int index, std::u16string& text) const;
  int FindStringExact(int startAfter, std::u16string_view text) const;
  // Windows users know their drives by letter: the system's list shows no tooltip per entry, so
  // this does nothing here.
  void SetItemTooltip(int index, std::u16string_view text);
};

class CProgressCtrl : public CControlWnd {
 public:
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  int SetPos(int position);
  int GetPos() const;
  int SetStep(int step);
  int StepIt();
  int OffsetPos(int delta);
};
