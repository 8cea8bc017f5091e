#include "platform/held_volume.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex& HeldMutex() {
  static std::mutex mutex;
  return mutex;
}

// The holds of the process, by letter; a root goes away with its last HeldVolume.
std::map<char, std::weak_ptr<HeldRoot>>& HeldRoots() {
  static std::map<char, std::weak_ptr<HeldRoot>> roots;
  return roots;
}

std::function<void()>& AfterCheckHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

HeldVolume::~HeldVolume() {
  Release();
}

HeldVolume::HeldVolume(HeldVolume&& other) noexcept : root_(std::move(other.root_)) {}

HeldVolume& HeldVolume::operator=(HeldVolume&& other) noexcept {
  if (this != &other) {
    Release();
    root_ = std::move(other.root_);
  }
  return *this;
}

HeldVolume HeldVolume::Hold(std::u16string_view driveName, SystemError* cause) {
  HeldVolume held;
  const char letter = DriveLetterOf(driveName);
  const auto entry = letter != 0 ? DriveTable::Instance().Find(letter) : std::nullopt;
  if (!entry || !entry->volumeRoot) return held;
  {
    std::lock_guard lock(HeldMutex());
    if (auto shared = HeldRoots()[letter].lock(); shared && shared->bound == *entry->volumeRoot) {
      held.root_ = std::move(shared);
      return held;
    }
  }
  std::shared_ptr<HeldRoot> root = OpenHeldRoot(*entry, cause);
  if (!root || !HeldRootIsMounted(*root, *entry)) return held;
  std::lock_guard lock(HeldMutex());
  HeldRoots()[letter] = root;
  held.root_ = std::move(root);
  return held;
}

bool HeldVolume::IsStillMounted() const {
  if (!root_) return false;
  const auto entry = DriveTable::Instance().Find(root_->letter);
  // The letter must still stand for the volume held, and its mount point must still show it.
  if (!entry || entry->volumeRoot != root_->bound || !HeldRootIsMounted(*root_, *entry)) {
    return false;
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(HeldMutex());
    hook = AfterCheckHook();
  }
  if (hook) hook();
  return true;
}

void HeldVolume::Release() {
  if (!root_) return;
  const char letter = root_->letter;
  root_.reset();
  std::lock_guard lock(HeldMutex());
  const auto it = HeldRoots().find(letter);
  if (it != HeldRoots().end() && it->second.expired()) HeldRoots().erase(it);
}

bool IsDriveHeld(std::u16string_view driveName) {
  const char letter = DriveLetterOf(driveName);
  return letter != 0 && FindHeldRoot(letter) != nullptr;
}

void SetAfterVolumeCheckForTesting(std::function<void()> hook) {
  std::lock_guard lock(HeldMutex());
  AfterCheckHook() = std::move(hook);
}

std::shared_ptr<const HeldRoot> FindHeldRoot(char letter) {
  std::lock_guard lock(HeldMutex());
  const auto it = HeldRoots().find(letter);
  return it != HeldRoots().end() ? it->second.lock() : nullptr;
}

}  // namespace platform
