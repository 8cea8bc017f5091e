#pragma once
// The mounted block volumes of the host and the facts the card detection asks about them, read
// from the mount table and sysfs below a system root: "/" for the installed program, a fake tree
// in tests. Below a root other than "/", mount points are folders inside the tree, as under a
// chroot. Reading never opens a device node and never reports anything: what cannot be read or
// does not parse leaves that volume out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Volume {
  std::uint32_t mountId = 0;  // the mount table's ID of the volume's mount
  std::string deviceNumber;   // "8:17" as the mount table gives it (btrfs and the like: "0:45")
  std::string mountPoint;     // as the mount table names it, unescaped
  std::string device;         // kernel name of the volume's block device ("sdb1", "dm-0")
  std::string vendor;         // of the disk, where sysfs has it (single-disk volumes only)
  std::string model;
  std::uint64_t sizeBytes = 0;   // of the volume's block device
  std::uint64_t startBytes = 0;  // offset of a partition on its disk; 0 for whole devices
  bool removable = false;        // every disk below the volume is removable
  bool removableMedia = false;   // removable, and every such disk holds a medium (size > 0)
  std::uint32_t diskCount = 0;   // distinct disks the volume lies on
};

// The volumes in mount-table order: lines whose mounted root is "/", one per device number
// (the first line wins), whose block device sysfs knows. Volumes that can never be a card are
// left out: those on loop, zram, nbd or ram devices, and read-only image file systems (squashfs,
// erofs, iso9660, cramfs) wherever they lie.
std::vector<Volume> ListVolumes(const std::string& systemRoot);

// The mount on top at a mount point (as the mount table names it): its mount ID and device
// number ("8:17"). Nothing when nothing is mounted there.
struct TopMount {
  std::uint32_t mountId = 0;
  std::string deviceNumber;
};
std::optional<TopMount> FindTopMount(const std::string& systemRoot, const std::string& mountPoint);

// Whether sysfs below the root has an entry for the block device of that kernel name.
bool BlockDeviceExists(const std::string& systemRoot, std::string_view device);

}  // namespace platform
