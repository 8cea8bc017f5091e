/*
 * Grows a word-wrapping QLabel behind a framework window to the height its text needs at its
 * current width.
 */
#include "framework/ui/text_fit.h"

#include <QLabel>

#include "framework/qt/qt_services.h"

void FitTextHeight(CWnd* control) {
  auto* label = qobject_cast<QLabel*>(framework::qt::WidgetOf(control));
  if (label == nullptr || !label->wordWrap()) return;
  const int needed = label->heightForWidth(label->width());
  // Only grows: a label already tall enough keeps its height.
  if (needed > label->height()) label->resize(label->width(), needed);
}
