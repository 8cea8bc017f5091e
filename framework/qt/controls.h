#pragma once
// The controls of dialog templates, drawn by Qt widgets: CStatic (text or icon), CButton (push
// button or check box), CComboBox (drop-down list), CProgressCtrl (progress bar). Each answers
// the platform's messages for its kind, so SendMessage works on it from any thread; the member
// functions are thin wrappers over those messages. A control's window is made from its template
// item by the dialog or page that holds it; DDX_Control binds a member object to it.

#include <QFont>
#include <QRect>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/dialog_template.h"
#include "framework/qt/qt_wnd.h"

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

class CStatic : public CControlWnd {
 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CButton : public CControlWnd {
 public:
  int GetCheck() const;
  void SetCheck(int check);

 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A drop-down list without edit field. With CBS_SORT, added entries are placed in order of their
// text, compared without regard to letter case. Adding entries never selects one.
class CComboBox : public CControlWnd {
 public:
  int AddString(std::u16string_view text);
  int InsertString(int index, std::u16string_view text);
  int DeleteString(unsigned index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  // CB_ERR when `index` is out of range; -1 clears the selection (and also answers CB_ERR).
  int SetCurSel(int index);
  int GetLBTextLen(int index) const;
  // The text of entry `index`; empty (and CB_ERR) when out of range.
  int GetLBText(int index, std::u16string& text) const;
  int FindStringExact(int startAfter, std::u16string_view text) const;
  // The tooltip the list shows over entry `index` (empty: none).
  void SetItemTooltip(int index, std::u16string_view text);

 protected:
  QWidget* MakeWidget(const DialogControl& item, QWidget* parent) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  int Insert(int index, std::u16string text);
  bool Sorted() const;

  // The entries' own texts, in list order (window thread).
  std::vector<std::u16string> items_;
  std::vector<std::u16string> tooltips_;
  int selection_ = -1;
  bool updating_ = false;
};

// A bordered, segmented progress bar. Positions are clamped to the range; stepping past the end
// starts again from the beginning, as the platform's bar does.
class CProgressCtrl : public CControlWnd {
 public:
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  int SetPos(int position);
  int GetPos() const;
  int SetStep(int step);
  int StepIt();
  int OffsetPos(int delta);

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
