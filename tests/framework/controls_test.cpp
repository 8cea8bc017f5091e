/*
 * Runs each control check inside a real modal dialog built from a program dialog template, on the
 * Qt window layer. BoundDialog binds one template control to its member with DDX_Control, and
 * OnInitDialog queues the test's script on the event loop, then ends the dialog with IDOK. The
 * scripts call the control's methods and messages and compare the results with the underlying Qt
 * widget: combo entries and selection, progress bar value, label text, check state. Later tests
 * check template layout in dialog units against the dialog font, and drive the About box with a
 * real click or key press.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/messages.h"
#include "framework/core/styles.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/dialog.h"
#include "pelmo_version.h"
#include "sheet_harness.h"

namespace {

using framework::qt::FromQString;

// A dialog on a program template that binds a member to one control, and runs a script inside
// its modal loop.
template <typename Control>
class BoundDialog : public CDialog {
 public:
  BoundDialog(UINT templateId, int controlId) : CDialog(templateId), controlId_(controlId) {}
  Control control;
  // Must be set before DoModal; it is called once, and an empty function would throw when the
  // timer fires.
  std::function<void(BoundDialog&)> script;

  // The zero-delay timer fires from the modal loop after OnInitDialog returns. A failing ASSERT
  // only returns from the script, so EndDialog still runs and DoModal still returns IDOK.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    QTimer::singleShot(0, [this] {
      script(*this);
      EndDialog(IDOK);
    });
    return TRUE;
  }

 protected:
  // After this binding, GetDlgItem on the id returns the member itself, as the combo test checks
  // first.
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, controlId_, control); }

 private:
  int controlId_;
};

// Reads entries straight from the QComboBox, so tests compare what the widget holds rather than
// what the control reports.
std::vector<std::u16string> ComboWidgetTexts(CComboBox& combo) {
  std::vector<std::u16string> texts;
  auto* widget = qobject_cast<QComboBox*>(combo.GetWidget());
  for (int i = 0; i < widget->count(); ++i) texts.push_back(FromQString(widget->itemText(i)));
  return texts;
}

TEST(ComboBox, SortedListOperations) {
  BoundDialog<CComboBox> dialog(104, 1008);
  dialog.script = [](BoundDialog<CComboBox>& d) {
    CComboBox& list = d.control;
    EXPECT_EQ(d.GetDlgItem(1008), &list);  // the member is the control now
    // AddString returns the position the sorted list chose: E: goes before G: at 0, f: between
    // them at 1, and Z: after all three at 3.
    EXPECT_EQ(list.AddString(u"G:"), 0);
    EXPECT_EQ(list.AddString(u"E:"), 0);
    EXPECT_EQ(list.AddString(u"f:"), 1);  // letter case does not count
    EXPECT_EQ(list.AddString(u"Z:"), 3);
    EXPECT_EQ(list.GetCurSel(), CB_ERR);  // adding selects nothing
    EXPECT_EQ(ComboWidgetTexts(list), (std::vector<std::u16string>{u"E:", u"f:", u"G:", u"Z:"}));
    EXPECT_EQ(qobject_cast<QComboBox*>(list.GetWidget())->currentIndex(), -1);

    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.SetCurSel(2), 2);
    EXPECT_EQ(list.GetCurSel(), 2);
    std::u16string text;
    // GetLBText returns the text's length, 2 here; an index out of range returns CB_ERR and
    // empties the string.
    EXPECT_EQ(list.GetLBText(2, text), 2);
    EXPECT_EQ(text, u"G:");
    EXPECT_EQ(list.GetLBTextLen(3), 2);
    EXPECT_EQ(list.GetLBText(9, text), CB_ERR);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(list.GetWindowText(), u"G:");  // the selected entry
    // A start of -1 searches the whole list, and z: matches Z:.
    EXPECT_EQ(list.FindStringExact(-1, u"z:"), 3);

    // The user picks another entry in the real widget.
    qobject_cast<QComboBox*>(list.GetWidget())->setCurrentIndex(3);
    EXPECT_EQ(list.SendMessage(CB_GETCURSEL), 3);

    // DeleteString returns the count left; removing entry 0 moves the selected Z: from 3 to 2.
    EXPECT_EQ(list.DeleteString(0), 3);
    EXPECT_EQ(list.GetCurSel(), 2);  // the selection follows its entry
    // -1 clears the selection yet returns CB_ERR, as an index past the end does.
    EXPECT_EQ(list.SetCurSel(-1), CB_ERR);
    EXPECT_EQ(list.GetCurSel(), CB_ERR);
    EXPECT_EQ(list.SetCurSel(7), CB_ERR);

    list.SetItemTooltip(0, u"SD card in reader");
    EXPECT_EQ(qobject_cast<QComboBox*>(list.GetWidget())->itemData(0, Qt::ToolTipRole).toString(),
              QStringLiteral("SD card in reader"));

    // Empties the control and its widget and leaves nothing selected.
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCurSel(), CB_ERR);
    EXPECT_EQ(qobject_cast<QComboBox*>(list.GetWidget())->count(), 0);
    list.ShowWindow(SW_HIDE);
    EXPECT_FALSE(list.GetWidget()->isVisible());
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(ProgressCtrl, OperationsOnTheRealBar) {
  struct Step {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    int shown;
  };
  // Each step gives a message, its expected result and the bar's value afterwards. PBM_SETRANGE
  // returns the old range packed with MAKELPARAM, PBM_SETPOS and PBM_STEPIT the old position,
  // PBM_SETSTEP the old step, 10 at first. With the range cut to 0..3, stepping by 1 shows 1, 2,
  // 3.
  const Step steps[] = {
      {PBM_SETRANGE, 0, MAKELPARAM(0, 100), MAKELPARAM(0, 100), 0},
      {PBM_SETPOS, 40, 0, 0, 40},
      {PBM_SETPOS, 0, 0, 40, 0},
      {PBM_SETRANGE, 0, MAKELPARAM(0, 3), MAKELPARAM(0, 100), 0},
      {PBM_SETSTEP, 1, 0, 10, 0},
      {PBM_STEPIT, 0, 0, 0, 1},
      {PBM_STEPIT, 0, 0, 1, 2},
      {PBM_STEPIT, 0, 0, 2, 3},
      {PBM_SETPOS, 3, 0, 3, 3},
      {PBM_SETPOS, 9, 0, 3, 3},  // clamped to the range
      {PBM_GETPOS, 0, 0, 3, 3},
  };
  BoundDialog<CProgressCtrl> dialog(105, 1003);
  dialog.script = [&](BoundDialog<CProgressCtrl>& d) {
    auto* bar = qobject_cast<QProgressBar*>(d.control.GetWidget());
    ASSERT_NE(bar, nullptr);
    for (const Step& step : steps) {
      // The message in hexadecimal identifies the failing step.
      EXPECT_EQ(d.control.SendMessage(step.message, step.wParam, step.lParam), step.result)
          << std::hex << step.message;
      EXPECT_EQ(bar->value(), step.shown) << std::hex << step.message;
    }
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_FALSE(bar->isTextVisible());
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(Static, TextAndMnemonics) {
  BoundDialog<CStatic> dialog(105, 1007);
  dialog.script = [](BoundDialog<CStatic>& d) {
    auto* label = qobject_cast<QLabel*>(d.control.GetWidget());
    EXPECT_EQ(label->text(), QStringLiteral("Static"));  // the template's text
    // A double ampersand shows as one and a single one marks a mnemonic and is not drawn, while
    // GetWindowText returns the text as set.
    d.control.SetWindowText(u"Save && go to &Next");
    EXPECT_EQ(label->text(), QStringLiteral("Save & go to Next"));
    EXPECT_EQ(d.control.GetWindowText(), u"Save && go to &Next");
    // Non-ASCII text must reach the label unchanged.
    d.GetDlgItem(1002)->SetWindowText(u"\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u4e2d");
    EXPECT_EQ(qobject_cast<QLabel*>(framework::qt::WidgetOf(d.GetDlgItem(1002)))->text(),
              QString::fromUtf16(u"\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u4e2d"));
  };
  dialog.DoModal();
}

TEST(CheckBox, HiddenByTemplateAndChecks) {
  BoundDialog<CButton> dialog(106, 1004);
  dialog.script = [](BoundDialog<CButton>& d) {
    // The template hides this check box, and both the control and its widget must report it
    // hidden.
    EXPECT_FALSE(d.control.IsWindowVisible());
    EXPECT_FALSE(d.control.GetWidget()->isVisible());
    EXPECT_EQ(d.control.GetCheck(), BST_UNCHECKED);
    d.control.SetCheck(BST_CHECKED);
    EXPECT_EQ(d.control.GetCheck(), BST_CHECKED);
  };
  dialog.DoModal();
}

// The platform's conversion, computed here from the font the dialog uses.
int ToPixels(int dlu, int base, int divisor) {
  // Rounds to the nearest pixel: 7 units with base 6 and divisor 4 give (42 + 2) / 4 = 11.
  return (dlu * base + divisor / 2) / divisor;
}

TEST(DialogTemplateLayout, ControlsArePlacedInDialogUnitsOfTheDialogFont) {
  BoundDialog<CComboBox> dialog(104, 1008);
  dialog.script = [](BoundDialog<CComboBox>& d) {
    QFont font = d.GetWidget()->font();
    QFontInfo info(font);
    EXPECT_EQ(info.pointSize(), 8);
    EXPECT_NE(info.family(), QStringLiteral("MS Sans Serif"));
    QFontMetrics metrics(font);
    int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average letter width over 52 letters, rounded: an advance of 312 gives 312 / 26 = 12, then
    // (12 + 1) / 2 = 6.
    int width = (letters / 26 + 1) / 2;
    int height = metrics.height();
    ASSERT_GT(width, 3);

    // A horizontal unit is a quarter of the width base and a vertical unit an eighth of the line
    // height, for the dialog size and each control rectangle alike.
    EXPECT_EQ(d.GetWidget()->size(), QSize(ToPixels(270, width, 4), ToPixels(94, height, 8)));
    struct Item {
      int id, x, y, cx, cy;
    };
    // Control ids with template rectangles in dialog units: x, y, width, height.
    for (const Item& item : {Item{1001, 7, 9, 136, 11}, Item{1006, 7, 42, 245, 13}}) {
      QWidget* widget = framework::qt::WidgetOf(d.GetDlgItem(item.id));
      ASSERT_NE(widget, nullptr) << item.id;
      EXPECT_EQ(widget->geometry(),
                QRect(ToPixels(item.x, width, 4), ToPixels(item.y, height, 8),
                      ToPixels(item.cx, width, 4), ToPixels(item.cy, height, 8)))
          << item.id;
    }
    // For the combo only position and width are compared.
    QWidget* list = d.control.GetWidget();
    EXPECT_EQ(list->pos(), QPoint(ToPixels(144, width, 4), ToPixels(7, height, 8)));
    EXPECT_EQ(list->width(), ToPixels(29, width, 4));
  };
  dialog.DoModal();
}

}  // namespace

namespace {

// The About box's template: icon, fixed text, OK as the default button; OK and Escape end it.
TEST(Dialog, AboutTemplateEndsWithOkOrEscape) {
  struct Case {
    bool pressOk;
    INT_PTR result;
  };
  // Each case opens a fresh About box: clicking OK must give IDOK, Escape IDCANCEL.
  for (const Case& c : {Case{true, IDOK}, Case{false, IDCANCEL}}) {
    CDialog about(100);
    QString caption;
    QString text;
    bool iconShown = false;
    // Runs inside the modal loop, reads caption, text and icon while the box is open, then closes
    // it; the checks run after DoModal returns.
    QTimer::singleShot(0, [&] {
      QWidget* window = about.GetWidget();
      caption = window->windowTitle();
      for (QLabel* label : window->findChildren<QLabel*>()) {
        // The last label with text is kept, and any label holding a picture counts as the icon.
        if (!label->text().isEmpty()) text = label->text();
        if (!label->pixmap().isNull()) iconShown = true;
      }
      if (c.pressOk) {
        QTest::mouseClick(framework::qt::WidgetOf(about.GetDlgItem(IDOK)), Qt::LeftButton);
      } else {
        QTest::keyClick(window, Qt::Key_Escape);
      }
    });
    EXPECT_EQ(about.DoModal(), c.result);
    EXPECT_EQ(caption, QStringLiteral("About Pelmo_Upgrader"));
    EXPECT_EQ(text, QStringLiteral("Pelmo_Upgrader, Version " PELMO_VERSION));
    EXPECT_TRUE(iconShown);
  }
}

}  // namespace
