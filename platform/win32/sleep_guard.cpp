#include "platform/sleep_guard.h"

#include <memory>

#include "platform/log.h"
#include "platform/win32/system.h"

namespace platform {

struct SleepGuard::Lock {
  bool held = false;
};

// The execution state belongs to the calling thread: the system stays awake while any thread asks
// for ES_SYSTEM_REQUIRED with ES_CONTINUOUS, until that thread asks for ES_CONTINUOUS alone.
SleepGuard::SleepGuard() : lock_(std::make_unique<Lock>()) {
  lock_->held = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
  if (!lock_->held) {
    LogCause("the system may sleep while the card is written: SetThreadExecutionState failed");
  }
}

SleepGuard::~SleepGuard() {
  if (lock_->held) SetThreadExecutionState(ES_CONTINUOUS);
}

bool SleepGuard::IsHeld() const {
  return lock_->held;
}

}  // namespace platform
