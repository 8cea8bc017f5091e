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

// The mounted volume a letter was bound to, as its root showed at that moment:
//   Linux: the mount (the mount table's mount ID, which every mount gets afresh, even of the same
//          device) with the device and inode numbers of the root folder;
//   Windows: the volume serial number with the root folder's file id (device stays 0).
// A card taken out, another card put into the same reader (same device, same root inode: a FAT
// root is always inode 1) or the bare folder left when the volume went away shows another one.
struct VolumeRoot {
  std::uint64_t mount = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const VolumeRoot&) const = default;
};

struct DriveEntry;

// The drive letter 'A'..'Z' that a character names, in either case; 0 for any other character.
char UpperLetter(char16_t c);
// The letter of a drive name "E:" or "E:\" (or "E:/"); 0 for anything else.
char DriveLetterOf(std::u16string_view driveName);
// The letter of a volume device path "\\.\E:" (the letter in either case); 0 for anything
// else, a trailing separator or another prefix ("\\?\E:") included.
char VolumeDeviceLetter(std::u16string_view devicePath);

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
  // The volume the letter stands for. A scan always binds it; Set binds an entry without one to
  // what its mount point shows then (and leaves it unbound when there is no folder yet).
  std::optional<VolumeRoot> volumeRoot{};
};

// The volume a drive's mount point shows now; nothing when it is missing or no folder. On Linux
// an entry from a scan takes its mount from the mount table below the system root (the topmost
// mount at its mount point, which must still be its device), one set by hand from the folder.
std::optional<VolumeRoot> ReadVolumeRoot(const DriveEntry& entry);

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
// Answers nullopt for a drive letter with no entry in the table, for a drive whose mount point no
// longer shows the volume the letter is bound to (the card was taken out or swapped), or text
// that is no valid path.
std::optional<std::string> MapPath(std::u16string_view systemPath);

// The rest of a path on a drive ("E:\\a\\b/c") relative to the drive's root, in the host's
// spelling: "a/b/c", or "." for the root itself. Nothing for a path without a drive letter, one
// with a NUL, or one that names ".." anywhere (it would lead out of the volume).
std::optional<std::string> PathBelowDrive(std::u16string_view systemPath);

// True for a drive's root folder: "E:", "E:\", "E:/" (and more separators).
bool IsDriveRoot(std::u16string_view systemPath);

}  // namespace platform
