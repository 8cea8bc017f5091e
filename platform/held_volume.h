#pragma once
// The card's volume held open for the length of a run. While a drive is held, every file service
// given a path on that drive ("E:\private\x") works relative to the held root (Linux: the *at
// calls from the root's descriptor, never leaving the volume; Windows: each new handle is checked
// to lie on the held volume before it is used), so that nothing between a check and a write can
// send the write to another card or into the bare mount-point folder on the host. Release the
// hold before telling the user that the card may be taken out: the desktop cannot eject a volume
// that is held.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/drive_table.h"
#include "platform/owned_handle.h"
#include "platform/system_error.h"

namespace platform {

// The root of a held volume, as the file services use it.
struct HeldRoot {
  char letter = 0;
  VolumeRoot bound;    // the volume the drive was bound to at detection
  OwnedHandle handle;  // the root folder's descriptor (Linux) or HANDLE (Windows)
#ifndef _WIN32
  std::uint64_t kernelMount = 0;  // the kernel's mount ID of that folder (statx; 0 if unknown)
#endif
};

// The host's side of a hold: opens the root of the drive's bound volume and checks it through the
// handle; null when it cannot be opened (`cause` receives the system's cause) or is not that
// volume (`cause` is then left alone).
std::shared_ptr<HeldRoot> OpenHeldRoot(const DriveEntry& entry, SystemError* cause);
// The host's side of IsStillMounted: the drive's mount point shows the held volume now.
bool HeldRootIsMounted(const HeldRoot& root, const DriveEntry& entry);

// Move-only; releases itself. Several holds of one drive share one root.
class HeldVolume {
 public:
  HeldVolume() = default;
  ~HeldVolume();
  HeldVolume(HeldVolume&& other) noexcept;
  HeldVolume& operator=(HeldVolume&& other) noexcept;
  HeldVolume(const HeldVolume&) = delete;
  HeldVolume& operator=(const HeldVolume&) = delete;

  // Opens the root of the volume that the drive ("E:") was bound to at detection and checks,
  // through the open root, that it is that volume and still mounted at the drive. Not held
  // (IsHeld false) when the drive has no bound volume, or when the card was taken out or another
  // one put in its place since. `cause`, when given, receives the system's cause when the root
  // could not be opened at all, and is left alone otherwise.
  static HeldVolume Hold(std::u16string_view driveName, SystemError* cause = nullptr);

  bool IsHeld() const { return root_ != nullptr; }
  // Whether the held volume is still the one mounted at its drive: not taken out, no other card
  // (or the same card again) mounted there. False when nothing is held.
  bool IsStillMounted() const;
  // Gives up this hold; the root closes with the last hold of the drive.
  void Release();

 private:
  std::shared_ptr<HeldRoot> root_;
};

// Whether the drive ("E:") is held by some HeldVolume now.
bool IsDriveHeld(std::u16string_view driveName);

// Test seam: runs right after each check that finds a held volume still mounted (null: nothing),
// to change the mount at exactly that moment. Never set by the program.
void SetAfterVolumeCheckForTesting(std::function<void()> hook);

// For the file services: the held root of a drive letter ('A'..'Z'), or null when not held.
std::shared_ptr<const HeldRoot> FindHeldRoot(char letter);

}  // namespace platform
