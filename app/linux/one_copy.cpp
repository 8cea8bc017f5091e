#include "app/one_copy.h"

#include <QString>

#include "app/linux/single_instance.h"
#include "framework/qt/qt_services.h"

struct OneCopyRule::State {
  QString title;
  // The lock held from AnotherCopyRuns to the end makes this the one running copy.
  single_instance::InstanceLock lock;
  std::unique_ptr<single_instance::InstanceBeacon> beacon;
};

OneCopyRule::OneCopyRule(std::u16string_view title) : state_(std::make_unique<State>()) {
  state_->title = framework::qt::ToQString(title);
}

OneCopyRule::~OneCopyRule() = default;

bool OneCopyRule::AnotherCopyRuns() {
  return single_instance::BringExistingInstanceForward(state_->title, state_->lock);
}

void OneCopyRule::AnswerLaterCopies(std::function<void()> bringForward) {
  // Later copies that cannot see this one's window on an X display reach it through here.
  state_->beacon =
      std::make_unique<single_instance::InstanceBeacon>(state_->title, std::move(bringForward));
}

void OneCopyRule::StopAnswering() {
  state_->beacon.reset();
}
