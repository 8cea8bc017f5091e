#pragma once
// The card's volume held open for the length of a run, and handed to everything that reads or
// changes the card. The hold is a value: whoever works on the card is given the HeldVolume (or its
// root Folder) and reaches every file and folder through that root (Linux: the *at calls from the
// root's descriptor, never leaving the volume; Windows: each new handle opened relative to the
// root and checked to lie on the held volume), so that nothing between a check and a write can
// send the write to another card or into the bare mount-point folder on the host. No service
// looks a hold up by drive letter: a path naming the card's letter is never written through
// (platform/files.h). Release the hold before telling the user that the card may be taken out:
// the desktop cannot eject a volume that is held.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/drive_table.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace platform {

// The root of a held volume.
struct HeldRoot {
  char letter = 0;
  VolumeRoot bound;  // the volume the drive was bound to at detection
  Folder folder;     // the root folder, opened and checked by the hold
#ifndef _WIN32
  std::uint64_t kernelMount = 0;  // the kernel's mount ID of that folder (statx; 0 if unknown)
#endif
};

// The host's side of a hold: opens the root of the drive's bound volume and checks it through the
// handle; null when it cannot be opened (`cause` receives the system's cause) or is not that
// volume (`cause` is then left alone).
std::unique_ptr<HeldRoot> OpenHeldRoot(const DriveEntry& entry, SystemError* cause);
// The host's side of IsStillMounted: the drive's mount point shows the held volume now.
bool HeldRootIsMounted(const HeldRoot& root, const DriveEntry& entry);
// The host's side of Flush.
bool FlushHeldRoot(const HeldRoot& root, SystemError* cause);

// Move-only; releases itself. Each hold opens a root of its own: two holds, of one drive or of
// two, never share anything.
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
  // The drive the hold was asked for ("E:"), held or not, for messages and logs; empty for a
  // HeldVolume never asked to hold.
  std::u16string DriveName() const;
  // The volume's root folder, through which everything on the card is read and written; a closed
  // folder when nothing is held.
  const Folder& Root() const;
  // Whether the held volume is still the one mounted at its drive: not taken out, no other card
  // (or the same card again) mounted there. False when nothing is held.
  bool IsStillMounted() const;
  // Writes everything cached for the held volume through to its device. False when nothing is
  // held or the write-back fails.
  bool Flush(SystemError* cause = nullptr) const;
  // Gives up this hold; the root closes.
  void Release();

 private:
  char letter_ = 0;
  std::unique_ptr<HeldRoot> root_;
};

// Test seam: runs right after each check that finds a held volume still mounted (null: nothing),
// to change the mount at exactly that moment. Never set by the program.
void SetAfterVolumeCheckForTesting(std::function<void()> hook);

}  // namespace platform
