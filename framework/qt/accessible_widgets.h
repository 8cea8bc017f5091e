#pragma once
// Widgets of the sheet that a screen reader must see for what they are: the header band's title
// as a heading, the program's menu items beside the buttons as links, a page as a pane that
// leaves out its empty texts, a drop-down list with the entry it shows. Each class has an
// accessibility interface of its own, installed with the Qt services (InstallAccessibleInterfaces).

#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

namespace framework::qt {

// A widget whose accessible name is its text, read as a heading.
class HeadingWidget : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
};

// A link that runs a command: one Tab stop, activated by a click, Space or Return when it has the
// focus, as a push button is; drawn as underlined text in the palette's link colour, kept at 4.5:1
// from the window colour. A click with the mouse does not take the focus.
class LinkButton : public QAbstractButton {
  Q_OBJECT
 public:
  LinkButton(const QString& text, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// The widget of a page: its accessible children leave out hidden controls and texts with nothing
// to read (a static line that shows no text and no picture), which a screen reader would read as
// empty labels. The sheet's window (framework/qt/sheet_widgets.h) leaves out its hidden buttons.
class PageWidget : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
};

// The area of the sheet that holds its pages: only the page shown is in the accessible tree.
class PageArea : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
};

// A drop-down list whose accessible object also offers the entry it shows as its text, as an
// edit field's would: a screen reader that looks for the chosen entry there (Orca, where Qt
// offers no selection to ask) reads it with the list's label.
class DropDownList : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
};

// The interfaces of the classes above; once per process, any thread before the first window.
void InstallAccessibleInterfaces();

}  // namespace framework::qt
