// Linux: volumes from /proc/self/mountinfo, their disks and removable-media facts from sysfs.
//
// sysfs layout relied on (every link is relative and points into sys/devices/):
//   sys/dev/block/MAJ:MIN     -> the block device's folder (a disk or a partition)
//   sys/class/block/<name>    -> the same, by kernel name
//   <device>/size             size in 512-byte units
//   <partition>/partition     present for partitions; the parent folder is the disk
//   <partition>/start         offset on the disk in 512-byte units
//   <disk>/slaves/<name>      the devices below a device-mapper or md disk
//   <disk>/removable          "1" for removable SCSI disks (USB card readers)
//   <disk>/device/type        SCSI peripheral type (5 = optical), or the MMC card type ("SD")
//   <disk>/device/vendor, model, name
//   sys/fs/btrfs/<uuid>/devices/<name> -> the member devices of a btrfs file system

#include "platform/volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/mountinfo.h"

namespace platform {
namespace {

constexpr std::size_t kMaxMountInfoBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxAttributeBytes = 4096;
constexpr int kMaxStackDepth = 8;            // dm over md over ... before we give up
constexpr std::size_t kMaxLeafDisks = 256;   // per volume
constexpr std::uint64_t kSectorBytes = 512;  // sysfs sizes are always in 512-byte units
constexpr int kScsiTypeOptical = 5;

// Paths are plain strings joined with '/': std::filesystem would do the same, but its code alone
// adds about 0.4 MiB to the resident memory of every program that scans the drives (the
// extraction onto a held card among them).
using Path = std::string;

Path Join(std::string_view folder, std::string_view name) {
  Path joined(folder);
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

// The last name of a path, and the folder that holds it ("/" for a name just below the root).
std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
Path ParentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return Path(path.substr(0, slash == 0 ? 1 : slash));
}

// The path with every link followed and "." and ".." resolved; nothing when it dangles.
std::optional<Path> Canonical(const Path& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  Path result(resolved);
  std::free(resolved);
  return result;
}

// The names in a folder ("." and ".." left out); none when it cannot be read.
std::vector<std::string> FolderNames(const Path& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// Reads a regular file of at most `limit` bytes. Anything else (a device node, a FIFO, a folder,
// an unreadable or over-long file) gives nothing: the caller leaves that volume out.
std::optional<std::string> ReadRegularFile(const Path& path, std::size_t limit) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buffer[4096];
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || data.size() + static_cast<std::size_t>(n) > limit) ok = false;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!ok) return std::nullopt;
  return data;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::optional<std::string> ReadAttribute(const Path& path) {
  auto text = ReadRegularFile(path, kMaxAttributeBytes);
  if (!text) return std::nullopt;
  return std::string(TrimSpace(*text));
}

std::optional<std::uint64_t> ReadNumber(const Path& path) {
  const auto text = ReadAttribute(path);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ReadSectorsAsBytes(const Path& path) {
  const auto sectors = ReadNumber(path);
  if (!sectors || *sectors > UINT64_MAX / kSectorBytes) return std::nullopt;
  return *sectors * kSectorBytes;
}

bool IsRegularFile(const Path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A kernel name usable as one path component.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The sysfs side of one scan: every path is taken below the root and every link is followed
// only as far as it stays inside the root.
class SysfsReader {
 public:
  explicit SysfsReader(const std::string& systemRoot) {
    if (auto root = Canonical(systemRoot)) root_ = std::move(*root);
    valid_ = !root_.empty();
  }

  bool valid() const { return valid_; }
  Path Below(std::string_view relative) const { return Join(root_, relative); }

  // Follows the links of a path; nothing when it dangles or leads outside the root.
  std::optional<Path> Resolve(const Path& path) const {
    auto target = Canonical(path);
    if (!target) return std::nullopt;
    // Inside the root: the root itself, or a path that goes on after it with a separator.
    const bool inside = root_ == "/" || *target == root_ ||
                        (StartsWith(*target, root_) && (*target)[root_.size()] == '/');
    if (!inside) return std::nullopt;
    return target;
  }

  // The folder of the volume's block device.
  std::optional<Path> VolumeDeviceFolder(const MountInfoLine& line) const {
    if (line.major != 0) {
      const std::string number = std::to_string(line.major) + ":" + std::to_string(line.minor);
      auto folder = Resolve(Join(Below("sys/dev/block"), number));
      if (!folder || ReadAttribute(Join(*folder, "dev")) != number) return std::nullopt;
      return folder;
    }
    // btrfs and the like report an anonymous device number; the source names the device.
    if (!StartsWith(line.source, "/dev/")) return std::nullopt;
    const std::string_view name = std::string_view(line.source).substr(5);
    if (StartsWith(name, "mapper/")) return DeviceMapperFolder(name.substr(7));
    if (!IsPlainName(name)) return std::nullopt;
    return Resolve(Join(Below("sys/class/block"), name));
  }

  // The disks at the bottom of the device's stack, added to *leaves.
  bool CollectLeafDisks(const Path& device, int depth, std::set<Path>* leaves) const {
    if (depth > kMaxStackDepth || leaves->size() >= kMaxLeafDisks) return false;
    const Path disk = IsRegularFile(Join(device, "partition")) ? ParentOf(device) : device;
    const Path slaves = Join(disk, "slaves");
    bool hasSlaves = false;
    for (const std::string& name : FolderNames(slaves)) {
      const auto below = Resolve(Join(slaves, name));
      if (!below || !CollectLeafDisks(*below, depth + 1, leaves)) return false;
      hasSlaves = true;
    }
    if (!hasSlaves) leaves->insert(disk);
    return true;
  }

  // The member devices of the btrfs file system that holds the device, or just the device;
  // nothing when a member of that file system cannot be followed (its disks would be miscounted).
  std::optional<std::vector<Path>> BtrfsMembers(const Path& device) const {
    const Path fileSystems = Below("sys/fs/btrfs");
    for (const std::string& fileSystem : FolderNames(fileSystems)) {
      std::vector<Path> members;
      bool holdsDevice = false;
      bool broken = false;
      const Path devices = Join(Join(fileSystems, fileSystem), "devices");
      for (const std::string& name : FolderNames(devices)) {
        const auto member = Resolve(Join(devices, name));
        broken = broken || !member;
        if (!member) continue;
        holdsDevice = holdsDevice || *member == device;
        members.push_back(*member);
      }
      if (holdsDevice && broken) return std::nullopt;
      if (holdsDevice) return members;
    }
    return std::vector<Path>{device};
  }

 private:
  std::optional<Path> DeviceMapperFolder(std::string_view mapperName) const {
    if (!IsPlainName(mapperName)) return std::nullopt;
    const Path blocks = Below("sys/class/block");
    for (const std::string& name : FolderNames(blocks)) {
      if (!StartsWith(name, "dm-")) continue;
      const Path device = Join(blocks, name);
      if (ReadAttribute(Join(Join(device, "dm"), "name")) == mapperName) return Resolve(device);
    }
    return std::nullopt;
  }

  Path root_;
  bool valid_ = false;
};

// eMMC boot and RPMB areas ("mmcblk0boot0", "mmcblk0rpmb") are not user volumes.
bool IsMmcHardwareArea(std::string_view disk) {
  if (!StartsWith(disk, "mmcblk")) return false;
  return disk.find("boot") != std::string_view::npos || disk.find("rpmb") != std::string_view::npos;
}

// Block devices that stand for a file, memory or a network export (loop, zram, nbd, ramN): a
// card is never one of them, whatever sysfs says of them.
bool IsVirtualStorage(std::string_view disk) {
  for (const std::string_view kind : {"loop", "zram", "nbd", "ram"}) {
    if (StartsWith(disk, kind) && disk.size() > kind.size() &&
        std::isdigit(static_cast<unsigned char>(disk[kind.size()])) != 0) {
      return true;
    }
  }
  return false;
}

// Read-only image file systems (snap packages, live media, disc images): never a card.
bool IsImageFileSystem(std::string_view fsType) {
  return fsType == "squashfs" || fsType == "erofs" || fsType == "iso9660" || fsType == "cramfs";
}

struct DiskFacts {
  bool removable = false;
  std::uint64_t sizeBytes = 0;
};

// Whether a disk at the bottom of a stack takes removable media. Only SCSI disks (USB card
// readers, "sd*") and SD slots ("mmcblk*") can; nvme, virtio, xvd and every other kind are fixed
// (loop, zram, nbd and ram devices never get here: IsVirtualStorage leaves them out).
std::optional<DiskFacts> ReadDiskFacts(const Path& disk) {
  DiskFacts facts;
  const auto size = ReadSectorsAsBytes(Join(disk, "size"));
  if (!size) return std::nullopt;
  facts.sizeBytes = *size;
  const std::string name(NameOf(disk));
  if (StartsWith(name, "sd")) {
    const auto removable = ReadNumber(Join(disk, "removable"));
    if (!removable || *removable > 1) return std::nullopt;
    bool optical = false;
    const Path type = Join(Join(disk, "device"), "type");
    struct stat st {};
    if (stat(type.c_str(), &st) == 0) {
      const auto typeNumber = ReadNumber(type);
      if (!typeNumber) return std::nullopt;
      optical = *typeNumber == kScsiTypeOptical;
    }
    facts.removable = *removable == 1 && !optical;
  } else if (StartsWith(name, "mmcblk")) {
    // A built-in SD slot takes cards; eMMC soldered to the board ("MMC") does not.
    const auto type = ReadAttribute(Join(Join(disk, "device"), "type"));
    if (!type) return std::nullopt;
    facts.removable = *type == "SD" || *type == "SDcombo";
  }
  return facts;
}

void ReadVendorAndModel(const Path& disk, Volume* volume) {
  const Path device = Join(disk, "device");
  if (auto vendor = ReadAttribute(Join(device, "vendor"))) volume->vendor = *vendor;
  if (auto model = ReadAttribute(Join(device, "model"))) {
    volume->model = *model;
  } else if (auto name = ReadAttribute(Join(device, "name"))) {
    volume->model = *name;  // MMC and SD cards name their product here
  }
}

std::optional<Volume> ReadVolume(const SysfsReader& sysfs, const MountInfoLine& line) {
  // "/" stays a volume whatever it lies on: it is C:, never a card.
  const bool isRoot = line.mountPoint == "/";
  if (!isRoot && IsImageFileSystem(line.fsType)) return std::nullopt;
  const auto device = sysfs.VolumeDeviceFolder(line);
  if (!device) return std::nullopt;
  const bool isPartition = IsRegularFile(Join(*device, "partition"));
  const Path disk = isPartition ? ParentOf(*device) : *device;
  if (IsMmcHardwareArea(NameOf(disk))) return std::nullopt;

  Volume volume;
  volume.mountId = line.id;
  volume.deviceNumber = std::to_string(line.major) + ":" + std::to_string(line.minor);
  volume.mountPoint = line.mountPoint;
  volume.device = NameOf(*device);
  const auto size = ReadSectorsAsBytes(Join(*device, "size"));
  if (!size) return std::nullopt;
  volume.sizeBytes = *size;
  if (isPartition) {
    const auto start = ReadSectorsAsBytes(Join(*device, "start"));
    if (!start) return std::nullopt;
    volume.startBytes = *start;
  }

  std::set<Path> leaves;
  const auto members =
      line.fsType == "btrfs" ? sysfs.BtrfsMembers(*device) : std::vector<Path>{*device};
  if (!members) return std::nullopt;
  for (const auto& member : *members) {
    if (!sysfs.CollectLeafDisks(member, 0, &leaves)) return std::nullopt;
  }
  volume.removable = !leaves.empty();
  volume.removableMedia = !leaves.empty();
  for (const auto& leaf : leaves) {
    if (!isRoot && IsVirtualStorage(NameOf(leaf))) return std::nullopt;
    const auto facts = ReadDiskFacts(leaf);
    if (!facts) return std::nullopt;
    volume.removable = volume.removable && facts->removable;
    volume.removableMedia = volume.removableMedia && facts->sizeBytes > 0;
  }
  volume.removableMedia = volume.removableMedia && volume.removable;
  volume.diskCount = static_cast<std::uint32_t>(leaves.size());
  if (leaves.size() == 1) ReadVendorAndModel(*leaves.begin(), &volume);
  return volume;
}

}  // namespace

std::vector<Volume> ListVolumes(const std::string& systemRoot) {
  const SysfsReader sysfs(systemRoot);
  if (!sysfs.valid()) return {};
  const auto text = ReadRegularFile(sysfs.Below("proc/self/mountinfo"), kMaxMountInfoBytes);
  if (!text) return {};
  std::vector<Volume> volumes;
  std::unordered_set<std::string> seenNumbers;
  for (const MountInfoLine& line : ParseMountInfo(*text)) {
    // A bind mount of a subfolder shows the same device with another root: not a volume.
    if (line.root != "/") continue;
    const std::string number = std::to_string(line.major) + ":" + std::to_string(line.minor);
    if (!seenNumbers.insert(number).second) continue;
    if (auto volume = ReadVolume(sysfs, line)) volumes.push_back(std::move(*volume));
  }
  return volumes;
}

std::optional<TopMount> FindTopMount(const std::string& systemRoot, const std::string& mountPoint) {
  const SysfsReader sysfs(systemRoot);
  if (!sysfs.valid()) return std::nullopt;
  const auto text = ReadRegularFile(sysfs.Below("proc/self/mountinfo"), kMaxMountInfoBytes);
  if (!text) return std::nullopt;
  // A mount made over another at the same point comes later in the table and hides it.
  std::optional<TopMount> top;
  for (const MountInfoLine& line : ParseMountInfo(*text)) {
    if (line.mountPoint != mountPoint) continue;
    top = TopMount{line.id, std::to_string(line.major) + ":" + std::to_string(line.minor)};
  }
  return top;
}

bool BlockDeviceExists(const std::string& systemRoot, std::string_view device) {
  if (!IsPlainName(device)) return false;
  const SysfsReader sysfs(systemRoot);
  return sysfs.valid() && sysfs.Resolve(Join(sysfs.Below("sys/class/block"), device)).has_value();
}

}  // namespace platform
