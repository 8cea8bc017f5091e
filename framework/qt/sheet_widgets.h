#pragma once
// The widgets of the sheet that the framework draws (framework/qt/sheet_window.h): its top-level
// widget, the header band and the platform's own texts of the sheet. They know nothing of the
// sheet's protocol: what the user asks of the sheet goes to the SheetEvents it was made for.

#include <QDialog>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <vector>

#include "framework/qt/accessible_widgets.h"

class QPoint;

namespace framework::qt::sheet {

// The platform's own texts of the sheet, in the user's language.
struct SheetTexts {
  const char16_t* back;
  const char16_t* next;
  const char16_t* finish;
  const char16_t* cancel;
  const char16_t* help;
  const char16_t* close;
  // What a screen reader reads for the buttons: their words without arrows and mnemonic marks.
  const char16_t* backName;
  const char16_t* nextName;
  const char16_t* finishName;
  const char16_t* cancelName;
  const char16_t* helpName;
};

const SheetTexts& Texts();

// What the sheet's widgets ask of the sheet.
class SheetEvents {
 public:
  // Escape.
  virtual void OnEscape() = 0;
  // F1.
  virtual void OnHelpKey() = 0;
  // The window's close button or Alt+F4.
  virtual void OnWindowClose() = 0;
  // Alt+Space (nullptr: at the window's top-left corner) or a right-click on the header band.
  virtual void OpenSystemMenu(const QPoint* globalPos) = 0;

 protected:
  ~SheetEvents() = default;
};

// The sheet's top-level widget, with the sunken lines across it. Alt+Space opens the system menu
// wherever the focus is in the sheet (a window manager that takes the key for its own menu keeps
// it from coming here). A key that activates a control (Space, Enter, Return) does so only
// unmodified: with Alt, Ctrl or Meta it presses nothing. Return and Enter press the push button
// that has the focus, whichever it is; elsewhere the default button.
class SheetWidget : public QDialog {
  Q_OBJECT
 public:
  SheetWidget(SheetEvents& events, QWidget* owner);
  ~SheetWidget() override;

  void reject() override;

  // A sunken line across the window (drawn, not a widget: a screen reader has nothing to read).
  void AddLine(const QRect& geometry) { lines_.push_back(geometry); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  SheetEvents& events_;
  std::vector<QRect> lines_;
};

// The band at the top (white in a light theme): the active page's header title in bold, its
// subtitle below, the header picture at the right. A right-click opens the sheet's system menu.
// A screen reader reads the title as the heading of the page; its change tells of a new page.
class HeaderBand : public HeadingWidget {
 public:
  HeaderBand(SheetEvents& events, QWidget* parent, QPixmap picture, int margin);

  void SetTexts(const QString& title, const QString& subtitle);
  const QString& Title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  SheetEvents& events_;
  QPixmap picture_;
  int margin_;
  QString title_;
  QString subtitle_;
};

// The picture without its background: the pixels of the first pixel's colour that reach the
// border become transparent, as the platform's transparent loading of a bitmap does, so that the
// band's own colour shows through in any theme.
QPixmap WithoutBackground(const QPixmap& picture);

}  // namespace framework::qt::sheet
