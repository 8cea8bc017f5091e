#include "framework/qt/accessible_widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <atomic>

#include "framework/qt/contrast.h"

namespace framework::qt {

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
}

QSize LinkButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text()) + 4, metrics.height() + 4);
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont underlined = font();
  underlined.setUnderline(true);
  painter.setFont(underlined);
  // The theme's link colour, kept readable on the window behind the link (a dark theme's link
  // colour is often meant for a light page).
  const QColor link =
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link);
  painter.setPen(isEnabled() ? StandingOut(link, palette().color(QPalette::Window), kTextContrast)
                             : link);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  if (hasFocus()) {
    // A dotted frame, as links show the focus; a thin cosmetic pen, drawn by the painter itself.
    QPen dotted(palette().color(QPalette::WindowText), 0, Qt::DotLine);
    painter.setPen(dotted);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void LinkButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

namespace {

class AccessibleHeading : public QAccessibleWidget {
 public:
  explicit AccessibleHeading(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Heading) {}
};

class AccessibleLink : public QAccessibleWidget {
 public:
  explicit AccessibleLink(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Link) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<LinkButton*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      if (widget()->isEnabled()) static_cast<LinkButton*>(widget())->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// A static text with nothing to read.
bool Silent(const QWidget* widget) {
  const auto* label = qobject_cast<const QLabel*>(widget);
  return label != nullptr && label->text().isEmpty() && label->pixmap().isNull() &&
         label->accessibleName().isEmpty();
}

class AccessiblePage : public QAccessibleWidget {
 public:
  explicit AccessiblePage(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Pane) {}

  int childCount() const override { return static_cast<int>(Children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> children = Children();
    if (index < 0 || index >= children.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    return static_cast<int>(Children().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Children() const {
    QList<QWidget*> children;
    for (QObject* object : widget()->children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (child == nullptr || child->isWindow() || qobject_cast<QMenu*>(child) || Silent(child))
        continue;
      children.append(child);
    }
    return children;
  }
};

QAccessibleInterface* SheetInterfaces(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (className == QLatin1String("framework::qt::HeadingWidget"))
    return new AccessibleHeading(widget);
  if (className == QLatin1String("framework::qt::LinkButton")) return new AccessibleLink(widget);
  if (className == QLatin1String("framework::qt::PageWidget")) return new AccessiblePage(widget);
  return nullptr;
}

std::atomic<bool> installed{false};

}  // namespace

void InstallAccessibleInterfaces() {
  if (installed.exchange(true)) return;
  QAccessible::installFactory(SheetInterfaces);
}

}  // namespace framework::qt
