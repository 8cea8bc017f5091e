#include "platform/drives.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/device_replies.h"
#include "platform/drive_table.h"
#include "platform/volumes.h"

namespace platform {
namespace {

constexpr char kRootLetter = 'C';
constexpr char kFirstOtherLetter = 'D';
constexpr char kLastLetter = 'Z';

std::mutex& ScanMutex() {
  static std::mutex mutex;
  return mutex;
}

// The host path of a mount point named by a mount table below the system root.
std::string HostMountPoint(const std::string& root, const std::string& mountPoint) {
  if (root == "/") return mountPoint;
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return mountPoint == "/" ? base : base + mountPoint;
}

// The device and inode numbers of a folder (mount left 0); nothing for anything else.
std::optional<VolumeRoot> FolderNumbers(const std::string& hostPath) {
  struct stat st {};
  if (hostPath.empty() || stat(hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return VolumeRoot{0, static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino)};
}

// The mount ID of the mount a folder lies on, as the kernel names it (statx, Linux 5.8 and
// later); 0 where the kernel does not tell.
std::uint64_t KernelMountId(const std::string& hostPath) {
  struct statx stx {};
  if (statx(AT_FDCWD, hostPath.c_str(), 0, STATX_MNT_ID, &stx) != 0 ||
      (stx.stx_mask & STATX_MNT_ID) == 0) {
    return 0;
  }
  return stx.stx_mnt_id;
}

DriveEntry MakeEntry(char letter, const Volume& volume, const std::string& root) {
  DriveEntry entry;
  entry.letter = letter;
  entry.mountPoint = HostMountPoint(root, volume.mountPoint);
  entry.device = volume.device;
  entry.vendor = volume.vendor;
  entry.model = volume.model;
  entry.sizeBytes = volume.sizeBytes;
  entry.deviceNumber = volume.deviceNumber;
  entry.tableMountPoint = volume.mountPoint;
  entry.removable = volume.removable;
  entry.removableMedia = volume.removableMedia;
  entry.diskCount = volume.diskCount;
  entry.startBytes = volume.startBytes;
  // Bound to the mount the table shows and to the root its mount point shows now; a mount point
  // that cannot be read binds to numbers no folder has, so that paths under the letter never
  // resolve.
  entry.volumeRoot = VolumeRoot{};
  if (const auto folder = FolderNumbers(entry.mountPoint)) {
    entry.volumeRoot = VolumeRoot{volume.mountId, folder->device, folder->inode};
  }
  return entry;
}

// The letter a volume held after the previous scan, if it is still the same volume there.
char PreviousLetter(const Volume& volume, const std::vector<DriveEntry>& previous) {
  for (const DriveEntry& entry : previous) {
    if (!entry.deviceNumber.empty() && entry.deviceNumber == volume.deviceNumber &&
        entry.tableMountPoint == volume.mountPoint && entry.letter >= kFirstOtherLetter &&
        entry.letter <= kLastLetter) {
      return entry.letter;
    }
  }
  return 0;
}

// Gives letters to the volumes, so that a card always finds one however many disks the machine
// has: first the letters that stay, then the removable volumes from D: upwards, then the fixed
// ones from Z: downwards, each pass in mount-table order. Volumes left over get no letter.
std::vector<DriveEntry> AssignLetters(const std::vector<Volume>& volumes,
                                      const std::vector<DriveEntry>& previous,
                                      const std::string& root) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::array<std::size_t, 26> holder{};  // volume index per letter
  holder.fill(kNone);
  std::vector<char> letters(volumes.size(), 0);
  auto give = [&](std::size_t i, char letter) {
    if (holder[letter - 'A'] != kNone) letters[holder[letter - 'A']] = 0;
    holder[letter - 'A'] = i;
    letters[i] = letter;
  };
  auto isFree = [&](char letter) { return holder[letter - 'A'] == kNone; };
  // C: to "/", and every other volume the letter it held after the previous scan.
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const char letter =
        volumes[i].mountPoint == "/" ? kRootLetter : PreviousLetter(volumes[i], previous);
    if (letter != 0 && isFree(letter)) give(i, letter);
  }
  // Each removable volume still without a letter: the lowest free one from D:; when none is free,
  // the lowest one held by a fixed volume other than "/", which loses it.
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (letters[i] != 0 || !volumes[i].removable) continue;
    char letter = kFirstOtherLetter;
    while (letter <= kLastLetter && !isFree(letter)) ++letter;
    for (char taken = kFirstOtherLetter; letter > kLastLetter && taken <= kLastLetter; ++taken) {
      if (!volumes[holder[taken - 'A']].removable) letter = taken;
    }
    if (letter <= kLastLetter) give(i, letter);
  }
  // Each fixed volume still without a letter: the highest free one from Z: downwards.
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (letters[i] != 0 || volumes[i].removable || volumes[i].mountPoint == "/") continue;
    char letter = kLastLetter;
    while (letter >= kFirstOtherLetter && !isFree(letter)) --letter;
    if (letter >= kFirstOtherLetter) give(i, letter);
  }
  std::vector<DriveEntry> entries;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    if (letters[i] != 0) entries.push_back(MakeEntry(letters[i], volumes[i], root));
  }
  return entries;
}

bool WriteMediaTypes(bool removableMedia, std::uint64_t sizeBytes, void* output,
                     std::size_t outputSize, std::uint32_t* bytesReturned) {
  if (outputSize < sizeof(MediaTypesReply)) return false;
  MediaTypesReply reply{};
  reply.deviceType = kFileDeviceDisk;
  reply.mediaInfoCount = 1;
  DiskMediaInfo& info = reply.mediaInfo[0];
  info.mediaType = removableMedia ? kRemovableMedia : kFixedMedia;
  info.tracksPerCylinder = 255;
  info.sectorsPerTrack = 63;
  info.bytesPerSector = 512;
  info.cylinders = static_cast<std::int64_t>(sizeBytes / (255u * 63u * 512u));
  info.numberMediaSides = 1;
  info.mediaCharacteristics = kMediaReadWrite | (sizeBytes > 0 ? kMediaCurrentlyMounted : 0u);
  std::memcpy(output, &reply, sizeof reply);
  if (bytesReturned != nullptr) *bytesReturned = sizeof reply;
  return true;
}

bool WriteDiskExtents(std::uint32_t diskCount, std::uint64_t startBytes, std::uint64_t sizeBytes,
                      void* output, std::size_t outputSize, std::uint32_t* bytesReturned) {
  // More than one extent does not fit the caller's reply; none means no disk was found.
  if (diskCount != 1 || outputSize < sizeof(VolumeDiskExtents)) return false;
  VolumeDiskExtents reply{};
  reply.numberOfDiskExtents = 1;
  reply.extents[0].diskNumber = 0;
  reply.extents[0].startingOffset = static_cast<std::int64_t>(startBytes);
  reply.extents[0].extentLength = static_cast<std::int64_t>(sizeBytes);
  std::memcpy(output, &reply, sizeof reply);
  if (bytesReturned != nullptr) *bytesReturned = sizeof reply;
  return true;
}

}  // namespace

std::optional<VolumeRoot> ReadVolumeRoot(const DriveEntry& entry) {
  auto root = FolderNumbers(entry.mountPoint);
  if (!root) return std::nullopt;
  if (entry.tableMountPoint.empty()) {
    root->mount = KernelMountId(entry.mountPoint);
  } else if (const auto top = FindTopMount(SystemRoot(), entry.tableMountPoint)) {
    root->mount = top->mountId;
  }
  return root;
}

void ScanDrives() {
  std::lock_guard scanLock(ScanMutex());
  const std::string root = SystemRoot();
  const std::vector<Volume> volumes = ListVolumes(root);
  DriveTable& table = DriveTable::Instance();
  table.Replace(AssignLetters(volumes, table.Entries(), root));
}

std::uint32_t GetLogicalDrives() {
  ScanDrives();
  std::uint32_t mask = 0;
  for (const DriveEntry& entry : DriveTable::Instance().Entries()) {
    if (entry.letter >= 'A' && entry.letter <= 'Z') mask |= 1u << (entry.letter - 'A');
  }
  return mask;
}

std::uint32_t GetDriveType(std::u16string_view driveName) {
  const char letter = DriveLetterOf(driveName);
  if (letter == 0) return kDriveNoRootDir;
  const auto entry = DriveTable::Instance().Find(letter);
  if (!entry) return kDriveNoRootDir;
  return entry->removable ? kDriveRemovable : kDriveFixed;
}

VolumeDevice::VolumeDevice(VolumeDevice&& other) noexcept {
  *this = std::move(other);
}

VolumeDevice& VolumeDevice::operator=(VolumeDevice&& other) noexcept {
  letter_ = other.letter_;
  removableMedia_ = other.removableMedia_;
  diskCount_ = other.diskCount_;
  sizeBytes_ = other.sizeBytes_;
  startBytes_ = other.startBytes_;
  if (this != &other) other.Close();
  return *this;
}

void VolumeDevice::Close() {
  letter_ = 0;
  removableMedia_ = false;
  diskCount_ = 0;
  sizeBytes_ = 0;
  startBytes_ = 0;
}

VolumeDevice OpenVolumeDevice(std::u16string_view devicePath, SystemError* cause) {
  VolumeDevice device;
  const char letter = VolumeDeviceLetter(devicePath);
  if (letter == 0) {
    Fail(cause, SystemErrorOf(EINVAL));
    return device;
  }
  const auto entry = DriveTable::Instance().Find(letter);
  if (!entry || entry->device.empty() || !BlockDeviceExists(SystemRoot(), entry->device)) {
    Fail(cause, SystemErrorOf(ENODEV));
    return device;
  }
  device.letter_ = letter;
  device.removableMedia_ = entry->removable && entry->removableMedia;
  device.diskCount_ = entry->diskCount;
  device.sizeBytes_ = entry->sizeBytes;
  device.startBytes_ = entry->startBytes;
  return device;
}

bool DeviceIoControl(const VolumeDevice& device, std::uint32_t controlCode, const void* /*input*/,
                     std::size_t /*inputSize*/, void* output, std::size_t outputSize,
                     std::uint32_t* bytesReturned, SystemError* cause) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (!device.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  if (output == nullptr) return Fail(cause, SystemErrorOf(EINVAL));
  switch (controlCode) {
    case kIoctlStorageGetMediaTypesEx:
      return WriteMediaTypes(device.removableMedia_, device.sizeBytes_, output, outputSize,
                             bytesReturned) ||
             Fail(cause, SystemErrorOf(EOVERFLOW));
    case kIoctlVolumeGetVolumeDiskExtents:
      if (WriteDiskExtents(device.diskCount_, device.startBytes_, device.sizeBytes_, output,
                           outputSize, bytesReturned)) {
        return true;
      }
      // No disk found under the volume is no reply at all; more than one does not fit.
      return Fail(cause, SystemErrorOf(device.diskCount_ == 0 ? ENODEV : EOVERFLOW));
    default:
      return Fail(cause, SystemErrorOf(ENOTTY));
  }
}

}  // namespace platform
