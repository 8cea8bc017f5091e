#pragma once
// Test pages and a way to run a sheet modally with a script that runs inside its modal loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/messages.h"
#include "framework/ui/controls.h"
#include "framework/ui/property_page.h"
#include "framework/ui/property_sheet.h"

// A page whose activation the test decides; it notes every activation in `log`.
class TestPage : public CPropertyPage {
 public:
  TestPage(UINT templateId, std::string name, std::vector<std::string>* log)
      : CPropertyPage(templateId), name_(std::move(name)), log_(log) {
    m_psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
    m_strHeaderTitle = u"Header of " + std::u16string(name_.begin(), name_.end());
  }

  bool accept = true;
  std::function<void(TestPage&)> onActivate;

  BOOL OnSetActive() override {
    if (log_) log_->push_back("activate " + name_);
    if (onActivate) onActivate(*this);
    return accept ? CPropertyPage::OnSetActive() : FALSE;
  }

  void OnCloseWhileBusy() override {
    if (log_) log_->push_back("close while busy " + name_);
  }

  CWnd* Sheet() { return GetParent(); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Runs `script` once the modal loop runs; answers DoModal's result. A script that leaves the
// sheet open (a failed assertion returns early) has it ended, so that the test does not hang.
inline INT_PTR RunModal(CPropertySheet& sheet, std::function<void()> script) {
  QTimer::singleShot(0, [&sheet, script] {
    script();
    if (auto* dialog = qobject_cast<QDialog*>(sheet.GetWidget()); dialog && dialog->isVisible()) {
      ADD_FAILURE() << "the script left the sheet open";
      dialog->done(IDCANCEL);
    }
  });
  return sheet.DoModal();
}

// Lets posted messages of the main thread take effect.
inline void ProcessPosted() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

struct ButtonState {
  bool backEnabled;
  bool nextShown;
  bool nextEnabled;
  bool finishShown;
  bool finishEnabled;
  bool operator==(const ButtonState&) const = default;
};

inline QWidget* WidgetOfItem(CWnd& sheet, int id) {
  auto* control = dynamic_cast<CQtWnd*>(sheet.GetDlgItem(id));
  return control ? control->GetWidget() : nullptr;
}

// The wizard buttons as the widgets show them; a hidden button counts as not enabled.
inline ButtonState ShownButtons(CWnd& sheet) {
  QWidget* back = WidgetOfItem(sheet, ID_WIZBACK);
  QWidget* next = WidgetOfItem(sheet, ID_WIZNEXT);
  QWidget* finish = WidgetOfItem(sheet, ID_WIZFINISH);
  return ButtonState{back->isEnabled(), next->isVisible(), next->isVisible() && next->isEnabled(),
                     finish->isVisible(), finish->isVisible() && finish->isEnabled()};
}
