/*
 * Joins a dialog the system makes to its object. DoModal hands the object to DialogBoxParamW, and
 * the procedure keeps it in DWLP_USER at WM_INITDIALOG, then finds it there for each later
 * message. AttachDialog gives each direct child control an object of its own, which
 * BindSystemControl may replace with a member object. DetachDialog, at WM_NCDESTROY or on
 * destruction, makes members drop their windows and clears the slots.
 */
#include "framework/win32/dialog_window.h"

#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/ui/dialog.h"
#include "framework/win32/dialog_procedures.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

using framework::host::DialogWindow;

DialogWindow::DialogWindow(UINT) {}

DialogWindow::~DialogWindow() {
  if (HWND hwnd = GetSafeHwnd()) {
    // Clearing DWLP_USER first makes the procedure answer FALSE to what DestroyWindow sends,
    // WM_NCDESTROY included, so the detach is done below instead.
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    DestroyWindow(hwnd);
  }
  DetachDialog();
}

namespace framework::win32 {
namespace {

BOOL CALLBACK FitChildText(HWND child, LPARAM) {
  FitStaticTextHeight(child);
  return TRUE;
}

}  // namespace

INT_PTR DialogProcedures::Dialog(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    // Stored before OnInitDialog, so messages sent while it runs already find the object.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    dialog->AttachDialog(hwnd);
    // The fixed texts of a dialog box (the About box's) wrap rather than end cut off where the
    // system's font is wider than the one its template was laid out with.
    EnumChildWindows(hwnd, FitChildText, 0);
    return dialog->OnInitDialog();
  }
  auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (dialog == nullptr) return FALSE;
  return Common(dialog, message, wParam, lParam);
}

INT_PTR DialogProcedures::Common(host::DialogWindow* dialog, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return dialog->OnCommand(wParam, lParam);
    case WM_NCDESTROY:
      dialog->DetachDialog();
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace framework::win32

INT_PTR CDialog::DoModal() {
  const HWND owner = HwndOf(parentWnd_ != nullptr ? parentWnd_ : AfxGetMainWnd());
  return DialogBoxParamW(framework::win32::ModuleHandle(), MAKEINTRESOURCEW(templateId_), owner,
                         framework::win32::DialogProcedures::Dialog,
                         reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) {
  if (HWND hwnd = GetSafeHwnd()) ::EndDialog(hwnd, result);
}

namespace {

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  auto* children = reinterpret_cast<std::vector<HWND>*>(param);
  // EnumChildWindows visits every descendant; only children of the front entry, the dialog, are
  // kept.
  if (GetParent(child) == children->front()) children->push_back(child);
  return TRUE;
}

}  // namespace

void DialogWindow::AttachDialog(HWND hwnd) {
  DetachDialog();
  AttachHwnd(hwnd);
  // The first entry is the dialog itself; its direct children follow in the template's order.
  std::vector<HWND> children{hwnd};
  EnumChildWindows(hwnd, CollectChild, reinterpret_cast<LPARAM>(&children));
  for (std::size_t i = 1; i < children.size(); ++i) {
    // Through short, an id stored as 0xFFFF reads -1.
    const int id = static_cast<short>(::GetDlgCtrlID(children[i]));
    auto copy = std::make_unique<CControlWnd>(this, id);
    copy->AttachControl(children[i]);
    CControlWnd* control = copy.get();
    slots_.push_back(Slot{id, children[i], control, std::move(copy)});
  }
}

void DialogWindow::DetachDialog() {
  for (Slot& slot : slots_) {
    // Member objects outlive the slots, so they must let the window go.
    if (!slot.ownCopy) slot.control->AttachControl(nullptr);
  }
  slots_.clear();
  AttachHwnd(nullptr);
}

// Returns false for an object that is not a CControlWnd or for an id without a slot. Returns true
// at once when the object already holds the control, as on a second DoDataExchange. Otherwise the
// own copy is dropped, and the member takes the parent, id, window and shown and enabled state.
bool DialogWindow::BindSystemControl(int id, CWnd& control) {
  auto* object = dynamic_cast<CControlWnd*>(&control);
  if (object == nullptr) return false;
  for (Slot& slot : slots_) {
    if (slot.id != id) continue;
    if (slot.control == object) return true;
    slot.ownCopy.reset();
    object->SetParent(this);
    object->SetDlgCtrlID(id);
    object->AttachControl(slot.hwnd);
    slot.control = object;
    return true;
  }
  return false;
}

bool CDialog::BindControl(int id, CWnd& control) {
  return BindSystemControl(id, control);
}
