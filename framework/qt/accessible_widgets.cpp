/*
 * Implements the link button's drawing and key handling, plus a Qt accessibility factory that maps
 * the sheet's widget classes to custom interfaces by class name. Headings and links get fixed
 * roles. Pages, the page area and the sheet window get containers that list only their visible
 * child widgets. The drop-down list exposes its shown entry through a read-only text interface.
 * InstallAccessibleInterfaces registers the factory once per process.
 */
#include "framework/qt/accessible_widgets.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <algorithm>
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
  // Adds 4 pixels to the text's advance and height, leaving 2 on each side of the centred text for
  // the dotted focus frame.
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
  // Only an enabled link has its colour passed through StandingOut against the window colour with
  // kTextContrast; a disabled link keeps the disabled palette's colour.
  painter.setPen(isEnabled() ? StandingOut(link, palette().color(QPalette::Window), kTextContrast)
                             : link);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  if (hasFocus()) {
    // A dotted frame, as links show the focus; a thin cosmetic pen, drawn by the painter itself.
    QPen dotted(palette().color(QPalette::WindowText), 0, Qt::DotLine);
    painter.setPen(dotted);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Shrinks the rect by one on the right and bottom so the one-pixel frame lies inside the
    // widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void LinkButton::keyPressEvent(QKeyEvent* event) {
  // Only a plain Return or Enter clicks here; Return with a modifier, and Space, go to the base
  // class.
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
    // The name follows the button's current text, not the accessible name set at construction.
    if (t == QAccessible::Name) return static_cast<LinkButton*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    // Press is listed first, ahead of the base widget's actions.
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      // A disabled link ignores the press action but still consumes it.
      if (widget()->isEnabled()) static_cast<LinkButton*>(widget())->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

// A static text with nothing to read.
bool Silent(const QWidget* widget) {
  const auto* label = qobject_cast<const QLabel*>(widget);
  // Only a QLabel with no text, no pixmap and no accessible name counts as silent; any other
  // widget never does.
  return label != nullptr && label->text().isEmpty() && label->pixmap().isNull() &&
         label->accessibleName().isEmpty();
}

// A window or page whose accessible children are the widgets shown in it: a hidden control (a
// button the sheet does not offer now, a template's hidden check box) is not in the tree at all,
// where a screen reader would still find it and its actions. A page also leaves out its silent
// texts.
class AccessibleContainer : public QAccessibleWidget {
 public:
  AccessibleContainer(QWidget* widget, QAccessible::Role role, bool page)
      : QAccessibleWidget(widget, role), page_(page) {}

  // Every call rebuilds the child list, so count, lookup and index agree with what is shown at the
  // moment of the query.
  int childCount() const override { return static_cast<int>(Children().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> children = Children();
    if (index < 0 || index >= children.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    // An interface whose object is not a listed widget, such as a hidden one, gets -1.
    return static_cast<int>(Children().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Children() const {
    QList<QWidget*> children;
    for (QObject* object : widget()->children()) {
      auto* child = qobject_cast<QWidget*>(object);
      // isVisibleTo ignores whether this widget itself is shown, so a child is judged against its
      // container, not the screen.
      if (child == nullptr || child->isWindow() || qobject_cast<QMenu*>(child) ||
          !child->isVisibleTo(widget()) || (page_ && Silent(child)))
        continue;
      children.append(child);
    }
    return children;
  }

  bool page_;
};

// The drop-down list: a combo box whose children are its list (as Qt's own combo box has them)
// and whose text is the entry shown.
class AccessibleDropDownList : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit AccessibleDropDownList(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::ComboBox) {
    addControllingSignal(QLatin1String("activated(int)"));
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // Hands out the text interface, so a screen reader can read the shown entry as text.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    // The shown entry always stands as the value, and stands as the name only when no accessible
    // name was set.
    if (t == QAccessible::Value || (t == QAccessible::Name && widget()->accessibleName().isEmpty()))
      return Shown();
    return QAccessibleWidget::text(t);
  }
  // The list view, when present, is the only child, at index 0.
  int childCount() const override { return List() != nullptr ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && List() != nullptr ? QAccessible::queryAccessibleInterface(List())
                                           : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && List() != nullptr && child->object() == List() ? 0 : -1;
  }
  QStringList actionNames() const override { return QStringList{showMenuAction(), pressAction()}; }
  void doAction(const QString& name) override {
    // Both actions open the popup, and only on an enabled box.
    if ((name == showMenuAction() || name == pressAction()) && widget()->isEnabled())
      Combo()->showPopup();
  }

  // The text interface, over the entry shown; nothing in it can be selected or changed.
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int start, int end) const override {
    const QString shown = Shown();
    // Clamps both ends into the shown text and treats a negative end as its end: for "Blue",
    // text(1, -1) gives "lue" and text(3, 9) gives "e".
    start = std::clamp(start, 0, static_cast<int>(shown.size()));
    end = end < 0 ? static_cast<int>(shown.size())
                  : std::clamp(end, start, static_cast<int>(shown.size()));
    return shown.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(Shown().size()); }
  QRect characterRect(int) const override { return QRect(); }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return QString();
  }

 private:
  QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
  QWidget* List() const { return Combo()->view(); }
  QString Shown() const { return Combo()->currentText(); }
};

QAccessibleInterface* SheetInterfaces(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (className == QLatin1String("framework::qt::HeadingWidget"))
    return new AccessibleHeading(widget);
  if (className == QLatin1String("framework::qt::LinkButton")) return new AccessibleLink(widget);
  if (className == QLatin1String("framework::qt::PageWidget"))
    return new AccessibleContainer(widget, QAccessible::Pane, true);
  if (className == QLatin1String("framework::qt::DropDownList"))
    return new AccessibleDropDownList(widget);
  if (className == QLatin1String("framework::qt::PageArea"))
    return new AccessibleContainer(widget, QAccessible::Client, false);
  if (className == QLatin1String("framework::qt::sheet::SheetWidget"))
    return new AccessibleContainer(widget, QAccessible::Dialog, false);
  // Any other object gets nullptr, which leaves it to Qt's other factories and built-in
  // interfaces.
  return nullptr;
}

std::atomic<bool> installed{false};

}  // namespace

void InstallAccessibleInterfaces() {
  // exchange makes a second or concurrent call return before the factory is installed twice.
  if (installed.exchange(true)) return;
  QAccessible::installFactory(SheetInterfaces);
}

}  // namespace framework::qt
