#include <functional>
#include <mutex>
#include <utility>

#include "upgrade/http_client.h"

namespace upgrade {

void TransferStop::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Under the lock, so that the transfer cannot disarm (and close what the interrupt touches)
  // while it runs.
  if (interrupt_ && !interrupted_) {
    interrupted_ = true;
    interrupt_();
  }
}

bool TransferStop::IsStopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void TransferStop::Arm(std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  interrupt_ = std::move(interrupt);
  interrupted_ = false;
  if (stopped_ && interrupt_) {
    interrupted_ = true;
    interrupt_();
  }
}

bool TransferStop::Disarm() {
  std::lock_guard lock(mutex_);
  interrupt_ = nullptr;
  return interrupted_;
}

}  // namespace upgrade
