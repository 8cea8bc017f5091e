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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/mountinfo.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMountInfoBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxAttributeBytes = 4096;
constexpr int kMaxStackDepth = 8;            // dm over md over ... before we give up
constexpr std::size_t kMaxLeafDisks = 256;   // per volume
constexpr std::uint64_t kSectorBytes = 512;  // sysfs sizes are always in 512-byte units
constexpr int kScsiTypeOptical = 5;

// Reads a regular file of at most `limit` bytes. Anything else (a device node, a FIFO, a folder,
// an unreadable or over-long file) gives nothing: the caller leaves that volume out.
std::optional<std::string> ReadRegularFile(const fs::path& path, std::size_t limit) {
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

std::optional<std::string> ReadAttribute(const fs::path& path) {
  auto text = ReadRegularFile(path, kMaxAttributeBytes);
  if (!text) return std::nullopt;
  return std::string(TrimSpace(*text));
}

std::optional<std::uint64_t> ReadNumber(const fs::path& path) {
  const auto text = ReadAttribute(path);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ReadSectorsAsBytes(const fs::path& path) {
  const auto sectors = ReadNumber(path);
  if (!sectors || *sectors > UINT64_MAX / kSectorBytes) return std::nullopt;
  return *sectors * kSectorBytes;
}

bool IsRegularFile(const fs::path& path) {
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
    std::error_code error;
    root_ = fs::canonical(systemRoot, error);
    valid_ = !error;
  }

  bool valid() const { return valid_; }
  fs::path Path(std::string_view relative) const { return root_ / relative; }

  // Follows the links of a path; nothing when it dangles or leads outside the root.
  std::optional<fs::path> Resolve(const fs::path& path) const {
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    if (error) return std::nullopt;
    const auto [rootEnd, targetAt] =
        std::mismatch(root_.begin(), root_.end(), target.begin(), target.end());
    if (rootEnd != root_.end()) return std::nullopt;
    return target;
  }

  // The folder of the volume's block device.
  std::optional<fs::path> VolumeDeviceFolder(const MountInfoLine& line) const {
    if (line.major != 0) {
      const std::string number = std::to_string(line.major) + ":" + std::to_string(line.minor);
      auto folder = Resolve(Path("sys/dev/block") / number);
      if (!folder || ReadAttribute(*folder / "dev") != number) return std::nullopt;
      return folder;
    }
    // btrfs and the like report an anonymous device number; the source names the device.
    if (!StartsWith(line.source, "/dev/")) return std::nullopt;
    const std::string_view name = std::string_view(line.source).substr(5);
    if (StartsWith(name, "mapper/")) return DeviceMapperFolder(name.substr(7));
    if (!IsPlainName(name)) return std::nullopt;
    return Resolve(Path("sys/class/block") / name);
  }

  // The disks at the bottom of the device's stack, added to *leaves.
  bool CollectLeafDisks(const fs::path& device, int depth, std::set<fs::path>* leaves) const {
    if (depth > kMaxStackDepth || leaves->size() >= kMaxLeafDisks) return false;
    const fs::path disk = IsRegularFile(device / "partition") ? device.parent_path() : device;
    std::error_code error;
    const fs::path slaves = disk / "slaves";
    bool hasSlaves = false;
    for (fs::directory_iterator it(slaves, error), end; !error && it != end; it.increment(error)) {
      const auto below = Resolve(it->path());
      if (!below || !CollectLeafDisks(*below, depth + 1, leaves)) return false;
      hasSlaves = true;
    }
    if (!hasSlaves) leaves->insert(disk);
    return true;
  }

  // The member devices of the btrfs file system that holds the device, or just the device;
  // nothing when a member of that file system cannot be followed (its disks would be miscounted).
  std::optional<std::vector<fs::path>> BtrfsMembers(const fs::path& device) const {
    std::error_code error;
    for (fs::directory_iterator fsIt(Path("sys/fs/btrfs"), error), end; !error && fsIt != end;
         fsIt.increment(error)) {
      std::vector<fs::path> members;
      bool holdsDevice = false;
      bool broken = false;
      std::error_code memberError;
      for (fs::directory_iterator it(fsIt->path() / "devices", memberError);
           !memberError && it != end; it.increment(memberError)) {
        const auto member = Resolve(it->path());
        broken = broken || !member;
        if (!member) continue;
        holdsDevice = holdsDevice || *member == device;
        members.push_back(*member);
      }
      if (holdsDevice && broken) return std::nullopt;
      if (holdsDevice) return members;
    }
    return std::vector<fs::path>{device};
  }

 private:
  std::optional<fs::path> DeviceMapperFolder(std::string_view mapperName) const {
    if (!IsPlainName(mapperName)) return std::nullopt;
    std::error_code error;
    for (fs::directory_iterator it(Path("sys/class/block"), error), end; !error && it != end;
         it.increment(error)) {
      if (!StartsWith(it->path().filename().native(), "dm-")) continue;
      if (ReadAttribute(it->path() / "dm" / "name") == mapperName) return Resolve(it->path());
    }
    return std::nullopt;
  }

  fs::path root_;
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
std::optional<DiskFacts> ReadDiskFacts(const fs::path& disk) {
  DiskFacts facts;
  const auto size = ReadSectorsAsBytes(disk / "size");
  if (!size) return std::nullopt;
  facts.sizeBytes = *size;
  const std::string name = disk.filename().string();
  if (StartsWith(name, "sd")) {
    const auto removable = ReadNumber(disk / "removable");
    if (!removable || *removable > 1) return std::nullopt;
    bool optical = false;
    std::error_code error;
    if (fs::exists(disk / "device" / "type", error)) {
      const auto type = ReadNumber(disk / "device" / "type");
      if (!type) return std::nullopt;
      optical = *type == kScsiTypeOptical;
    }
    facts.removable = *removable == 1 && !optical;
  } else if (StartsWith(name, "mmcblk")) {
    // A built-in SD slot takes cards; eMMC soldered to the board ("MMC") does not.
    const auto type = ReadAttribute(disk / "device" / "type");
    if (!type) return std::nullopt;
    facts.removable = *type == "SD" || *type == "SDcombo";
  }
  return facts;
}

void ReadVendorAndModel(const fs::path& disk, Volume* volume) {
  const fs::path device = disk / "device";
  if (auto vendor = ReadAttribute(device / "vendor")) volume->vendor = *vendor;
  if (auto model = ReadAttribute(device / "model")) {
    volume->model = *model;
  } else if (auto name = ReadAttribute(device / "name")) {
    volume->model = *name;  // MMC and SD cards name their product here
  }
}

std::optional<Volume> ReadVolume(const SysfsReader& sysfs, const MountInfoLine& line) {
  // "/" stays a volume whatever it lies on: it is C:, never a card.
  const bool isRoot = line.mountPoint == "/";
  if (!isRoot && IsImageFileSystem(line.fsType)) return std::nullopt;
  const auto device = sysfs.VolumeDeviceFolder(line);
  if (!device) return std::nullopt;
  const bool isPartition = IsRegularFile(*device / "partition");
  const fs::path disk = isPartition ? device->parent_path() : *device;
  if (IsMmcHardwareArea(disk.filename().native())) return std::nullopt;

  Volume volume;
  volume.mountId = line.id;
  volume.deviceNumber = std::to_string(line.major) + ":" + std::to_string(line.minor);
  volume.mountPoint = line.mountPoint;
  volume.device = device->filename().string();
  const auto size = ReadSectorsAsBytes(*device / "size");
  if (!size) return std::nullopt;
  volume.sizeBytes = *size;
  if (isPartition) {
    const auto start = ReadSectorsAsBytes(*device / "start");
    if (!start) return std::nullopt;
    volume.startBytes = *start;
  }

  std::set<fs::path> leaves;
  const auto members =
      line.fsType == "btrfs" ? sysfs.BtrfsMembers(*device) : std::vector<fs::path>{*device};
  if (!members) return std::nullopt;
  for (const auto& member : *members) {
    if (!sysfs.CollectLeafDisks(member, 0, &leaves)) return std::nullopt;
  }
  volume.removable = !leaves.empty();
  volume.removableMedia = !leaves.empty();
  for (const auto& leaf : leaves) {
    if (!isRoot && IsVirtualStorage(leaf.filename().native())) return std::nullopt;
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
  const auto text = ReadRegularFile(sysfs.Path("proc/self/mountinfo"), kMaxMountInfoBytes);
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
  const auto text = ReadRegularFile(sysfs.Path("proc/self/mountinfo"), kMaxMountInfoBytes);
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
  return sysfs.valid() && sysfs.Resolve(sysfs.Path("sys/class/block") / device).has_value();
}

}  // namespace platform
