#pragma once
// CQtWnd: the base of every window that a Qt widget draws. The window is bound to the Qt main
// thread (its message queue is Qt's event loop, see qt_message_queue.h); its procedure applies
// enabling, showing and text to the widget. The widget goes with the window.

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "framework/core/wnd.h"

// An icon handle: owned by whoever loaded it (CWinAppEx::LoadIcon: the application).
using HICON = const QIcon*;

namespace framework::qt {
// Installs the Qt message queue before the CWnd part of a Qt window binds to its thread's queue.
struct QtBinding {
  QtBinding();
};
}  // namespace framework::qt

class CQtWnd : private framework::qt::QtBinding, public CWnd {
 public:
  CQtWnd() = default;
  CQtWnd(CWnd* parent, int id) : CWnd(parent, id) {}
  ~CQtWnd() override;

  QWidget* GetWidget() const { return widget_.data(); }
  // Sends WM_SETICON (ICON_BIG or ICON_SMALL); answers the previous icon.
  HICON SetIcon(HICON icon, BOOL bigIcon);
  // The busy cursor over this window's top-level window, until EndWaitCursor.
  void BeginWaitCursor();
  void EndWaitCursor();
  // Raises the top-level window and gives it the focus.
  bool SetForegroundWindow();

 protected:
  // Makes `widget` this window's widget (the previous one, if any, is deleted) and applies the
  // window's enabled and shown state to it.
  void AttachWidget(QWidget* widget);
  // Handles WM_ENABLE, WM_SHOWWINDOW, and for a top-level window WM_SETTEXT (its title) and
  // WM_SETICON (wParam ICON_BIG or ICON_SMALL, lParam the HICON; answers the previous one).
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ApplyIcon();
  // A control that is disabled or hidden with the focus leaves the focus nowhere, as the
  // platform's does, rather than handing it on along the Tab order (through a link, say): the
  // dialog that holds it places the focus where it belongs.
  void LeaveFocusNowhere();

  QPointer<QWidget> widget_;
  HICON icons_[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG
};
