#include "framework/win32/sheet_window.h"

#include <memory>
#include <string>

#include "framework/core/messages.h"
#include "framework/ui/property_sheet.h"
#include "framework/win32/dialog_procedures.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"
// After the system's headers:
#include "framework/win32/pictures.h"

namespace {

// PropertySheetW's callback carries no pointer of ours: the sheet being run on this thread.
thread_local framework::host::SheetWindow* sheetStarting = nullptr;

constexpr const wchar_t* kSheetProperty = L"PelmoUpgraderSheet";

// The sunken line under a Wizard97 sheet's header band (the system's own dialog template).
constexpr int kHeaderLineId = 0x3027;

// The size of header picture that every system's sheet draws whole: wine's draws no more of
// any picture, in a box of this size at the band's right edge, vertically centred.
constexpr int kCommonHeaderPicture = 49;

// Where the system writes the header's title and subtitle, in pixels at any scale.
constexpr int kTitleLeft = 20;
constexpr int kTitleTop = 10;
constexpr int kSubtitleLeft = 40;

framework::win32::HeaderDrawnObserver headerDrawnObserver = nullptr;

}  // namespace

namespace framework::win32 {

struct SheetProcedures {
  static int CALLBACK Callback(HWND hwnd, UINT message, LPARAM) {
    if (message == PSCB_INITIALIZED && sheetStarting != nullptr) sheetStarting->AttachSheet(hwnd);
    return 0;
  }

  static LRESULT CALLBACK Window(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* sheet = static_cast<host::SheetWindow*>(GetPropW(hwnd, kSheetProperty));
    if (sheet == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    const auto system = reinterpret_cast<WNDPROC>(sheet->systemProcedure_);
    if (sheet->Sheet().GetDesktopProgress().OnWindowMessage(static_cast<UINT>(message), wParam,
                                                            lParam)) {
      return 0;
    }
    switch (message) {
      case WM_SYSCOMMAND:
        sheet->systemHandling_ = false;
        sheet->Sheet().OnSysCommand(static_cast<UINT>(wParam), lParam);
        if (!sheet->systemHandling_) return 0;
        break;
      case WM_CLOSE:
        if (sheet->HoldCloseWhileBusy()) return 0;
        break;
      case WM_PAINT: {
        const LRESULT result = CallWindowProcW(system, hwnd, message, wParam, lParam);
        sheet->DrawHeaderPicture();
        return result;
      }
      case WM_NCDESTROY: {
        sheet->DetachSheet();
        return CallWindowProcW(system, hwnd, message, wParam, lParam);
      }
      default:
        break;
    }
    return CallWindowProcW(system, hwnd, message, wParam, lParam);
  }
};

}  // namespace framework::win32

namespace framework::host {

using framework::win32::SheetProcedures;

SheetWindow::~SheetWindow() {
  if (HWND hwnd = GetSafeHwnd()) DestroyWindow(hwnd);
}

CPropertySheet& SheetWindow::Sheet() {
  return static_cast<CPropertySheet&>(*this);
}

const CPropertySheet& SheetWindow::Sheet() const {
  return static_cast<const CPropertySheet&>(*this);
}

int SheetWindow::ActiveIndex() const {
  HWND hwnd = GetSafeHwnd();
  if (hwnd == nullptr) return -1;
  const auto current = reinterpret_cast<HWND>(SendMessageW(hwnd, PSM_GETCURRENTPAGEHWND, 0, 0));
  const CPropertySheet& sheet = Sheet();
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    if (sheet.GetPage(i)->GetSafeHwnd() == current && current != nullptr) return i;
  }
  return -1;
}

CMenu* SheetWindow::SystemMenu(BOOL revert) {
  HWND hwnd = GetSafeHwnd();
  if (hwnd == nullptr) return nullptr;
  HMENU menu = ::GetSystemMenu(hwnd, revert);
  systemMenu_.Attach(revert ? nullptr : menu);
  return revert || menu == nullptr ? nullptr : &systemMenu_;
}

bool SheetWindow::HoldCloseWhileBusy() {
  CPropertySheet& sheet = Sheet();
  if (!sheet.IsBusy()) return false;
  sheet.HoldClose();
  return true;
}

INT_PTR SheetWindow::RunModal() {
  const HINSTANCE module = framework::win32::ModuleHandle();
  // The texts the system reads while the sheet runs.
  const CPropertySheet& sheet = Sheet();
  const std::vector<CPropertyPage*>& pages = sheet.pages_;
  std::vector<std::wstring> texts;
  texts.reserve(pages.size() * 3 + 1);
  std::vector<PROPSHEETPAGEW> descriptions(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    CPropertyPage* page = pages[i];
    PROPSHEETPAGEW& description = descriptions[i];
    description.dwSize = sizeof description;
    description.dwFlags = page->m_psp.dwFlags;
    description.hInstance = module;
    description.pszTemplate = MAKEINTRESOURCEW(page->GetTemplateId());
    description.pfnDlgProc = framework::win32::DialogProcedures::Page;
    description.lParam = reinterpret_cast<LPARAM>(page);
    // A wizard shows the page's title as its caption; a page without one of its own keeps the
    // sheet's caption there (Windows does so by itself, wine would show the template's empty one).
    const bool ownTitle = (description.dwFlags & PSP_USETITLE) != 0;
    description.dwFlags |= PSP_USETITLE;
    description.pszTitle =
        texts.emplace_back(framework::win32::Wide(ownTitle ? page->m_strCaption : sheet.caption_))
            .c_str();
    if ((description.dwFlags & PSP_USEHEADERTITLE) != 0) {
      description.pszHeaderTitle =
          texts.emplace_back(framework::win32::Wide(page->m_strHeaderTitle)).c_str();
    }
    if ((description.dwFlags & PSP_USEHEADERSUBTITLE) != 0) {
      description.pszHeaderSubTitle =
          texts.emplace_back(framework::win32::Wide(page->m_strHeaderSubTitle)).c_str();
    }
  }
  const std::wstring caption = framework::win32::Wide(sheet.caption_);

  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  header.dwFlags = sheet.m_psh.dwFlags | PSH_USECALLBACK;
  header.hwndParent = HwndOf(sheet.parentWnd_);
  header.hInstance = module;
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(descriptions.size());
  header.nStartPage = sheet.m_psh.nStartPage;
  header.ppsp = descriptions.data();
  header.pfnCallback = SheetProcedures::Callback;
  // The pictures as bitmap handles, at the display's scale: the form that both Windows and wine
  // paint.
  framework::win32::UniqueBitmap headerPicture;
  framework::win32::UniqueBitmap watermark;
  if ((header.dwFlags & PSH_HEADER) != 0 && sheet.m_psh.idbmHeader != 0) {
    headerPicture = framework::win32::LoadScaledBitmap(module, sheet.m_psh.idbmHeader);
  }
  if (headerPicture) {
    header.dwFlags |= PSH_USEHBMHEADER;
    header.hbmHeader = headerPicture.get();
  }
  if ((header.dwFlags & PSH_WATERMARK) != 0 && sheet.m_psh.idbmWatermark != 0) {
    watermark = framework::win32::LoadScaledBitmap(module, sheet.m_psh.idbmWatermark);
  }
  if (watermark) {
    header.dwFlags |= PSH_USEHBMWATERMARK;
    header.hbmWatermark = watermark.get();
  }

  headerPicture_ = headerPicture.get();
  sheetStarting = this;
  const INT_PTR result = PropertySheetW(&header);
  sheetStarting = nullptr;
  headerPicture_ = nullptr;
  return result > 0 ? ID_WIZFINISH : IDCANCEL;
}

void SheetWindow::AttachSheet(HWND hwnd) {
  if (GetSafeHwnd() == hwnd || hwnd == nullptr) return;
  AttachHwnd(hwnd);
  SetPropW(hwnd, kSheetProperty, this);
  systemProcedure_ = reinterpret_cast<void*>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetProcedures::Window)));
  for (int id : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL, IDHELP}) {
    HWND button = ::GetDlgItem(hwnd, id);
    if (button == nullptr) continue;
    auto object = std::make_unique<CControlWnd>(this, id);
    object->AttachControl(button);
    buttons_.push_back(std::move(object));
  }
  Sheet().GetDesktopProgress().Attach(this);
  Sheet().OnInitDialog();
}

void SheetWindow::DetachSheet() {
  HWND hwnd = GetSafeHwnd();
  if (hwnd == nullptr) return;
  Sheet().GetDesktopProgress().Detach();
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(systemProcedure_));
  RemovePropW(hwnd, kSheetProperty);
  buttons_.clear();
  systemMenu_.Attach(nullptr);
  AttachHwnd(nullptr);
}

namespace {

// Whether the system's sheet is wine's, which draws at most 49 x 49 pixels of any header picture.
// On Windows the system's own drawing of the picture is left as it is.
bool SheetCutsLargeHeaderPictures() {
  static const bool cuts = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return cuts;
}

}  // namespace

void SheetWindow::DrawHeaderPicture() {
  // A picture larger than the common one, which wine's sheet has drawn cut: drawn again whole,
  // on the band's background, in the box where the system puts a picture of its size - at the
  // band's right edge, as far from it as from the band's top and bottom. The title and subtitle
  // lie left of that box. A smaller picture is the system's alone.
  HWND hwnd = GetSafeHwnd();
  if (hwnd == nullptr || headerPicture_ == nullptr || !SheetCutsLargeHeaderPictures()) return;
  const CPropertyPage* page = Sheet().GetActivePage();
  if (page == nullptr || (page->m_psp.dwFlags & PSP_HIDEHEADER) != 0) return;
  BITMAP picture{};
  if (GetObjectW(headerPicture_, sizeof picture, &picture) == 0) return;
  if (picture.bmWidth <= kCommonHeaderPicture && picture.bmHeight <= kCommonHeaderPicture) return;
  HWND line = ::GetDlgItem(hwnd, kHeaderLineId);
  if (line == nullptr || !::IsWindowVisible(line)) return;
  RECT band{};
  ::GetClientRect(line, &band);
  ::MapWindowPoints(line, hwnd, reinterpret_cast<POINT*>(&band), 2);
  RECT client{};
  ::GetClientRect(hwnd, &client);
  const int bandHeight = band.top - 1;
  if (bandHeight < picture.bmHeight) return;
  const int margin = (bandHeight - picture.bmHeight) / 2;
  const RECT box{client.right - picture.bmWidth - margin, margin, client.right - margin,
                 margin + picture.bmHeight};
  HDC target = ::GetDC(hwnd);
  if (target == nullptr) return;
  // The title's area ends before the picture's box. The system writes the title on one line from
  // a fixed place whatever the scale, so that at a large scale it may run under the picture: the
  // title and subtitle are then written again, wrapped within their area.
  const bool title = (page->m_psp.dwFlags & PSP_USEHEADERTITLE) != 0;
  // The system's header font (wine's sheet writes the title in it, bold, larger than the
  // dialog's font).
  const auto font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW bold{};
  if (title && font != nullptr && ::GetObjectW(font, sizeof bold, &bold) != 0) {
    bold.lfWeight = FW_BOLD;
    HFONT titleFont = ::CreateFontIndirectW(&bold);
    const std::wstring titleText = framework::win32::Wide(page->m_strHeaderTitle);
    const std::wstring subtitleText = framework::win32::Wide(page->m_strHeaderSubTitle);
    HGDIOBJ fontBefore = ::SelectObject(target, titleFont);
    SIZE extent{};
    ::GetTextExtentPoint32W(target, titleText.c_str(), static_cast<int>(titleText.size()), &extent);
    const int titleRight = box.left - margin;
    if (kTitleLeft + extent.cx > titleRight) {
      const RECT textArea{0, 0, box.left, bandHeight};
      ::FillRect(target, &textArea, ::GetSysColorBrush(COLOR_WINDOW));
      ::SetTextColor(target, RGB(0, 0, 0));
      ::SetBkMode(target, TRANSPARENT);
      RECT titleRect{kTitleLeft, kTitleTop, titleRight, bandHeight};
      const int titleHeight =
          ::DrawTextW(target, titleText.c_str(), static_cast<int>(titleText.size()), &titleRect,
                      DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
      if ((page->m_psp.dwFlags & PSP_USEHEADERSUBTITLE) != 0 && !subtitleText.empty()) {
        ::SelectObject(target, font);
        RECT subtitleRect{kSubtitleLeft, kTitleTop + titleHeight + margin / 2, titleRight,
                          bandHeight};
        ::DrawTextW(target, subtitleText.c_str(), static_cast<int>(subtitleText.size()),
                    &subtitleRect, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
      }
    }
    ::SelectObject(target, fontBefore);
    if (titleFont != nullptr) ::DeleteObject(titleFont);
  }
  HDC source = ::CreateCompatibleDC(target);
  if (source != nullptr) {
    ::FillRect(target, &box, ::GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ before = ::SelectObject(source, headerPicture_);
    ::BitBlt(target, box.left, box.top, picture.bmWidth, picture.bmHeight, source, 0, 0, SRCCOPY);
    ::SelectObject(source, before);
    ::DeleteDC(source);
    if (headerDrawnObserver != nullptr) headerDrawnObserver(picture.bmWidth, picture.bmHeight);
  }
  ::ReleaseDC(hwnd, target);
}

void SheetWindow::SystemCommand(UINT, LPARAM) {
  systemHandling_ = true;
}

LRESULT SheetWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = GetSafeHwnd();
  if (hwnd == nullptr || (message != PSM_SETWIZBUTTONS && message != PSM_PRESSBUTTON)) {
    return CWin32Wnd::WindowProc(message, wParam, lParam);
  }
  const LRESULT result = SendToHwnd(message, wParam, lParam);
  // A button that had the focus and is disabled now leaves the focus nowhere, and Enter would
  // press nothing: the focus goes to the default button (Finish where it has come in).
  HWND focus = GetFocus();
  if (message == PSM_SETWIZBUTTONS && GetActiveWindow() == hwnd &&
      (focus == nullptr || !::IsWindowEnabled(focus) || !::IsWindowVisible(focus))) {
    const LRESULT defaultId = SendMessageW(hwnd, DM_GETDEFID, 0, 0);
    HWND button =
        HIWORD(defaultId) == DC_HASDEFID ? ::GetDlgItem(hwnd, LOWORD(defaultId)) : nullptr;
    if (button != nullptr && ::IsWindowEnabled(button) && ::IsWindowVisible(button)) {
      SendMessageW(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
    }
  }
  return result;
}

}  // namespace framework::host

void framework::win32::SetHeaderDrawnObserver(HeaderDrawnObserver observer) {
  headerDrawnObserver = observer;
}
