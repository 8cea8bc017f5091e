/*
 * Mirrors a window's state onto the Qt widget that draws it. QtBinding is a base listed before
 * CWnd, so the Qt queue exists before CWnd binds to the thread's queue. WindowProc applies
 * enabling, showing, title and icons to the widget before default processing. The widget is held
 * by a QPointer, so a widget deleted elsewhere reads as null.
 */
#include "framework/qt/qt_wnd.h"

#include <QApplication>
#include <QWidget>

#include "framework/qt/qt_message_queue.h"
#include "framework/qt/qt_strings.h"

namespace framework::qt {
QtBinding::QtBinding() {
  InstallQtMessageQueue();
}
}  // namespace framework::qt

CQtWnd::~CQtWnd() {
  // If the widget was already destroyed, the QPointer gives nullptr and the delete does nothing.
  delete widget_.data();
}

void CQtWnd::AttachWidget(QWidget* widget) {
  // Attaching the current widget again keeps it rather than deleting it.
  if (widget_ && widget_ != widget) delete widget_.data();
  widget_ = widget;
  if (!widget) return;
  widget->setEnabled(IsWindowEnabled());
  ApplyIcon();
  // Only a child follows the window's visible style; a top-level window is shown by its own code.
  if (!widget->isWindow()) widget->setVisible(HasVisibleStyle());
}

void CQtWnd::BeginWaitCursor() {
  if (widget_) widget_->window()->setCursor(Qt::BusyCursor);
}

void CQtWnd::EndWaitCursor() {
  if (widget_) widget_->window()->unsetCursor();
}

bool CQtWnd::SetForegroundWindow() {
  if (!widget_) return false;
  widget_->window()->raise();
  widget_->window()->activateWindow();
  return true;
}

LRESULT CQtWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ENABLE:
      // The focus is cleared before disabling, so Qt does not hand it on along the Tab order.
      if (widget_ && wParam == 0) LeaveFocusNowhere();
      if (widget_) widget_->setEnabled(wParam != 0);
      break;
    case WM_SHOWWINDOW:
      if (widget_ && wParam == 0) LeaveFocusNowhere();
      if (widget_) widget_->setVisible(wParam != 0);
      break;
    case WM_SETTEXT:
      if (widget_ && widget_->isWindow() && lParam != 0) {
        widget_->setWindowTitle(
            framework::qt::ToQString(reinterpret_cast<const char16_t*>(lParam)));
      }
      break;
    case WM_SETICON: {
      // Any wParam other than ICON_BIG selects the small slot.
      std::size_t which = wParam == ICON_BIG ? 1 : 0;
      HICON previous = icons_[which];
      icons_[which] = reinterpret_cast<HICON>(lParam);
      ApplyIcon();
      return reinterpret_cast<LRESULT>(previous);
    }
    default:
      break;
  }
  return DefWindowProc(message, wParam, lParam);
}

void CQtWnd::LeaveFocusNowhere() {
  QWidget* focus = QApplication::focusWidget();
  // A top-level window keeps its focus; only a control inside it drops it.
  if (widget_->isWindow() || focus == nullptr) return;
  if (focus == widget_ || widget_->isAncestorOf(focus)) focus->clearFocus();
}

HICON CQtWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

void CQtWnd::ApplyIcon() {
  if (!widget_ || !widget_->isWindow()) return;
  // One icon holding both pictures: the window manager picks the size it needs.
  QIcon icon;
  // Slot 0 is the small icon and slot 1 the big one; all sizes of both go into one QIcon.
  for (HICON handle : icons_) {
    if (!handle) continue;
    for (const QSize& size : handle->availableSizes()) icon.addPixmap(handle->pixmap(size));
  }
  widget_->setWindowIcon(icon);
}
