#pragma once
// The controls of dialog templates drawn by Qt widgets: the host part of the controls of
// framework/ui/controls.h, CStatic (text or icon), CButton (push button or check box), CComboBox
// (drop-down list), CProgressCtrl (progress bar). Each answers the platform's messages for its
// kind, so SendMessage works on it from any thread. A control's window is made from its template
// item by the dialog or page that holds it; DDX_Control binds a member object to it.

#include <QFont>
#include <QRect>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/dialog_template.h"
#include "framework/qt/qt_wnd.h"

class QComboBox;
class QWidget;

// A control that a template item makes.
class CControlWnd : public CQtWnd {
 public:
  // Makes the widget for `item` in `parent` at `rect` (pixels) with `font`, and takes the item's
  // id, text and WS_VISIBLE / WS_DISABLED state.
  void CreateFromTemplate(const DialogControl& item, QWidget* parent, const QRect& rect,
                          const QFont& font);
  std::uint32_t GetStyle() const { return style_; }

 protected:
  virtual QWidget* MakeWidget(const DialogControl& item, QWidget* parent) = 0;
  // Tells the parent window about a user action (WM_COMMAND with the id and `code`).
  void NotifyParent(UINT code);

 private:
  std::uint32_t style_ = 0;
};

// The Qt part of each control of framework/ui/controls.h: the widget it makes and the messages
// it answers.
namespace framework::host {

class StaticWindow : public CControlWnd {
 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class ButtonWindow : public CControlWnd {
 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A drop-down list without edit field. With CBS_SORT, added entries are placed in order of their
// text, compared without regard to letter case. Adding entries never selects one. The entry
// shown is also the one selected in the list, closed or open, so that a screen reader hears
// which it is.
class ComboBoxWindow : public CControlWnd {
 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The tooltip of each entry, in list order (window thread).
  std::vector<std::u16string> tooltips_;

 private:
  int Insert(int index, std::u16string text);
  static void SelectInView(QComboBox* combo);
  bool Sorted() const;

  // The entries' own texts, in list order (window thread).
  std::vector<std::u16string> items_;
  int selection_ = -1;
  bool updating_ = false;
};

// A bordered, segmented progress bar. Positions are clamped to the range; stepping past the end
// starts again from the beginning, as the platform's bar does.
class ProgressWindow : public CControlWnd {
 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Apply();

  int lower_ = 0;
  int upper_ = 100;
  int position_ = 0;
  int step_ = 10;
};

}  // namespace framework::host

// A control of an unknown class: an empty widget.
class CPlainControl : public CControlWnd {
 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
};

// The control object for a template item's class.
std::unique_ptr<CControlWnd> MakeControlFor(const DialogControl& item);

// The text a static shows for `text`: without the "&" mnemonic marks ("&&" shows one "&"),
// unless `noPrefix`; carriage returns dropped.
std::u16string StaticDisplayText(std::u16string_view text, bool noPrefix);
