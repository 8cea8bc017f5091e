#pragma once
// The drive table: which drive letter stands for which mounted volume. Every file service maps
// a system path ("E:\private", "E:\x/y.bin") through it before touching the host.
//
// A scan of the host (platform/drives.h) fills the table from the mount table and sysfs; tests
// may also set entries directly.
// The table is shared by the UI thread and the upgrade worker, so every access is locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DriveEntry {
  char letter = 0;         // 'A'..'Z'
  std::string mountPoint;  // host path of the volume's root, without a trailing '/'
  std::string device;      // kernel name of the block device ("sdb1"), may be empty
  std::string vendor;      // from sysfs where available
  std::string model;
  std::uint64_t sizeBytes = 0;
  // Filled by a scan of the host; left at their defaults in entries set by hand.
  std::string deviceNumber{};     // "8:17"; with tableMountPoint, the volume the letter is bound to
  std::string tableMountPoint{};  // the mount point as the mount table names it (no system root)
  bool removable = false;         // every disk below the volume takes removable media
  bool removableMedia = false;    // removable, and a medium is present
  std::uint32_t diskCount = 0;    // distinct disks the volume lies on
  std::uint64_t startBytes = 0;   // offset of the volume on its disk
};

class DriveTable {
 public:
  static DriveTable& Instance();

  void Set(const DriveEntry& entry);
  void Remove(char letter);
  void Clear();
  // Replaces every entry at once, so that no reader sees a half-filled table.
  void Replace(const std::vector<DriveEntry>& entries);
  std::optional<DriveEntry> Find(char letter) const;
  std::vector<DriveEntry> Entries() const;  // in letter order

 private:
  DriveTable() = default;
};

// Maps a system path to a host path:
//   "E:\a/b"   -> "<mount point of E:>/a/b"  ('\' and '/' are both separators)
//   "E:"       -> "<mount point of E:>"
//   "\a\b"     -> "/a/b" (a rooted path without a drive)
//   "/a/b"     -> "/a/b" (already a host path)
//   "a\b"      -> "a/b"  (relative to the current folder)
// Answers nullopt for a drive letter with no entry in the table, or text that is no valid path.
std::optional<std::string> MapPath(std::u16string_view systemPath);

}  // namespace platform
