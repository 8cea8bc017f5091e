#pragma once
// Keeps the system from sleeping while the card is written: a card that loses power halfway
// through the installation is left half old, half new. Held from construction to destruction.
//
// On Linux an inhibitor lock ("sleep:idle", mode "block") taken from logind over the system bus,
// held as the descriptor logind hands back; where no system bus or no logind answers there is no
// lock, and a log line says why. The construction never waits on the bus for more than a few
// seconds in all, whatever the bus does (a bus that takes the connection and never answers, one
// that has stopped): no answer in time is no lock. On Windows the calling thread's execution state
// (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), so the guard must end on the thread that made it.

#include <memory>

namespace platform {

class SleepGuard {
 public:
  SleepGuard();
  ~SleepGuard();
  SleepGuard(const SleepGuard&) = delete;
  SleepGuard& operator=(const SleepGuard&) = delete;

  // True when the system has granted the guard.
  bool IsHeld() const;

 private:
  struct Lock;  // the host's hold on the system
  std::unique_ptr<Lock> lock_;
};

}  // namespace platform
