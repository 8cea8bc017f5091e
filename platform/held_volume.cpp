/*
 * Holds a card's volume by its open root: Hold turns the drive name into a letter, finds that
 * letter's drive-table entry, opens the root through OpenHeldRoot and keeps it only when
 * HeldRootIsMounted agrees; otherwise only the letter is kept. IsStillMounted looks the letter up
 * afresh on each call and compares the entry's volume with the one recorded at the hold. Root,
 * Flush and Release all work on that one owned HeldRoot. The test hook is process-wide state
 * behind its own mutex.
 */
#include "platform/held_volume.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& AfterCheckHook() {
  static std::function<void()> hook;
  return hook;
}

// Root returns a reference, so a nothing-held caller needs a closed Folder that outlives the call.
const Folder& ClosedFolder() {
  static const Folder closed;
  return closed;
}

}  // namespace

HeldVolume::~HeldVolume() {
  Release();
}

// The source's letter is zeroed, so its DriveName is empty afterwards.
HeldVolume::HeldVolume(HeldVolume&& other) noexcept
    : letter_(std::exchange(other.letter_, 0)), root_(std::move(other.root_)) {}

HeldVolume& HeldVolume::operator=(HeldVolume&& other) noexcept {
  if (this != &other) {
    letter_ = std::exchange(other.letter_, 0);
    root_ = std::move(other.root_);
  }
  return *this;
}

HeldVolume HeldVolume::Hold(std::u16string_view driveName, SystemError* cause) {
  HeldVolume held;
  const char letter = DriveLetterOf(driveName);
  held.letter_ = letter;
  const auto entry = letter != 0 ? DriveTable::Instance().Find(letter) : std::nullopt;
  // A name with no letter, or a drive with no bound volume, gives an unheld value; `cause` is left
  // alone.
  if (!entry || !entry->volumeRoot) return held;
  std::unique_ptr<HeldRoot> root = OpenHeldRoot(*entry, cause);
  if (!root || !HeldRootIsMounted(*root, *entry)) return held;
  held.root_ = std::move(root);
  return held;
}

std::u16string HeldVolume::DriveName() const {
  if (letter_ == 0) return {};
  return std::u16string{static_cast<char16_t>(letter_), u':'};
}

const Folder& HeldVolume::Root() const {
  return root_ ? root_->folder : ClosedFolder();
}

bool HeldVolume::IsStillMounted() const {
  if (!root_) return false;
  const auto entry = DriveTable::Instance().Find(root_->letter);
  // The letter must still stand for the volume held, and its mount point must still show it.
  if (!entry || entry->volumeRoot != root_->bound || !HeldRootIsMounted(*root_, *entry)) {
    return false;
  }
  // The hook is copied under the lock and run outside it, so a hook that resets itself does not
  // deadlock on the non-recursive mutex.
  std::function<void()> hook;
  {
    std::lock_guard lock(HookMutex());
    hook = AfterCheckHook();
  }
  if (hook) hook();
  return true;
}

bool HeldVolume::Flush(SystemError* cause) const {
  if (!root_) return Fail(cause, RefusedBecause("no card is held"));
  return FlushHeldRoot(*root_, cause);
}

void HeldVolume::Release() {
  root_.reset();
}

void SetAfterVolumeCheckForTesting(std::function<void()> hook) {
  std::lock_guard lock(HookMutex());
  AfterCheckHook() = std::move(hook);
}

}  // namespace platform
