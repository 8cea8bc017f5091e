#pragma once
// Builds a fake system root in a temporary folder: proc/self/mountinfo and a sysfs tree laid out
// as the kernel lays it out (sys/block/<disk>, sys/class/block/<name> and sys/dev/block/MAJ:MIN
// as relative links into sys/devices/...), plus the mounted folders, which lie inside the tree as
// under a chroot. Point the drive services at it with platform::SetSystemRoot(tree.Root()).
//
//   FakeSystemTree tree;
//   tree.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/");
//   tree.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17",
//   "/media/u/CARD"); tree.CardLayout("/media/u/CARD", {"private/", "zulp.dol"});

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

class FakeSystemTree {
 public:
  static constexpr std::uint64_t kDefaultSectors = 15523840;  // an 8 GB card

  FakeSystemTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pelmo-fake-root-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    std::filesystem::create_directories(root_ / "proc/self");
    std::filesystem::create_directories(root_ / "sys/block");
    std::filesystem::create_directories(root_ / "sys/class/block");
    std::filesystem::create_directories(root_ / "sys/dev/block");
    std::filesystem::create_directories(root_ / "dev");
    WriteMountInfo();
  }
  ~FakeSystemTree() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  FakeSystemTree(const FakeSystemTree&) = delete;
  FakeSystemTree& operator=(const FakeSystemTree&) = delete;

  std::string Root() const { return root_.string(); }
  std::filesystem::path Path(const std::string& relative) const {
    return root_ / std::filesystem::path(relative).relative_path();
  }

  // --- disks: `devicePath` is the disk's parent folder below sys/devices/ -------------------

  // A whole disk with its block attributes; `attributes` go into the disk's device/ folder.
  FakeSystemTree& Disk(const std::string& name, int major, int minor, const std::string& devicePath,
                       std::uint64_t sectors, const std::string& removable,
                       const std::map<std::string, std::string>& attributes = {}) {
    const std::filesystem::path device = root_ / "sys/devices" / devicePath;
    const std::filesystem::path disk = device / "block" / name;
    std::filesystem::create_directories(disk);
    for (const auto& [file, value] : attributes) WriteFile(device / file, value + "\n");
    Symlink(disk / "device", device);
    WriteFile(disk / "dev", Number(major, minor) + "\n");
    WriteFile(disk / "size", std::to_string(sectors) + "\n");
    WriteFile(disk / "removable", removable + "\n");
    Symlink(root_ / "sys/block" / name, disk);
    LinkBlock(name, major, minor, disk);
    folders_[name] = disk;
    return *this;
  }

  FakeSystemTree& Partition(const std::string& disk, const std::string& name, int major, int minor,
                            std::uint64_t sectors = kDefaultSectors - 2048,
                            std::uint64_t start = 2048) {
    const std::filesystem::path folder = folders_[disk] / name;
    std::filesystem::create_directories(folder);
    WriteFile(folder / "dev", Number(major, minor) + "\n");
    WriteFile(folder / "size", std::to_string(sectors) + "\n");
    WriteFile(folder / "start", std::to_string(start) + "\n");
    WriteFile(folder / "partition", std::to_string(minor % 16) + "\n");
    LinkBlock(name, major, minor, folder);
    folders_[name] = folder;
    return *this;
  }

  // A USB card reader (a SCSI disk that reports removable media); sectors 0 = no card in it.
  FakeSystemTree& UsbCardReader(const std::string& name, int major, int minor,
                                std::uint64_t sectors = kDefaultSectors) {
    const std::string port = std::to_string(minor / 16);
    const std::string host = std::to_string(minor / 16 + 6);
    const std::string path = "pci0000:00/0000:00:14.0/usb1/1-" + port + "/1-" + port + ":1.0/host" +
                             host + "/target" + host + ":0:0/" + host + ":0:0:0";
    return Disk(name, major, minor, path, sectors, "1",
                {{"type", "0"}, {"vendor", "Generic-"}, {"model", "SD/MMC Reader   "}});
  }

  FakeSystemTree& SataDisk(const std::string& name, int major, int minor,
                           std::uint64_t sectors = 500118192) {
    const std::string host = std::to_string(minor / 16);
    return Disk(name, major, minor,
                "pci0000:00/0000:00:17.0/ata" + host + "/host" + host + "/target" + host + ":0:0/" +
                    host + ":0:0:0",
                sectors, "0", {{"type", "0"}, {"vendor", "ATA     "}, {"model", "Fixed Disk"}});
  }

  // An MMC block device; cardType "SD" or "SDcombo" for a card slot, "MMC" for soldered eMMC.
  FakeSystemTree& MmcDisk(const std::string& name, int major, int minor,
                          const std::string& cardType, std::uint64_t sectors = kDefaultSectors) {
    const std::string host = "mmc" + name.substr(6);
    return Disk(name, major, minor, "platform/fe320000.mmc/mmc_host/" + host + "/" + host + ":aaaa",
                sectors, "0", {{"type", cardType}, {"name", "SD08G"}});
  }

  // A virtual block device (loop, nvme-like, dm, md ...) below sys/devices/virtual/block/.
  FakeSystemTree& VirtualDisk(const std::string& name, int major, int minor,
                              std::uint64_t sectors = kDefaultSectors) {
    const std::filesystem::path disk = root_ / "sys/devices/virtual/block" / name;
    std::filesystem::create_directories(disk);
    WriteFile(disk / "dev", Number(major, minor) + "\n");
    WriteFile(disk / "size", std::to_string(sectors) + "\n");
    WriteFile(disk / "removable", "0\n");
    Symlink(root_ / "sys/block" / name, disk);
    LinkBlock(name, major, minor, disk);
    folders_[name] = disk;
    return *this;
  }

  // A crowded desktop: `snaps` snap packages (squashfs on loop0, loop1, ... mounted at
  // /snap/app/N) and a fixed disk sdz with `partitions` ext4 partitions mounted at /data/1, ...
  FakeSystemTree& CrowdedDesktop(int snaps, int partitions) {
    for (int i = 0; i < snaps; ++i) {
      const std::string loop = "loop" + std::to_string(i);
      VirtualDisk(loop, 7, i)
          .Mount("7:" + std::to_string(i), "/snap/app/" + std::to_string(i), "/dev/" + loop,
                 "squashfs");
    }
    SataDisk("sdz", 65, 0);
    for (int i = 1; i <= partitions; ++i) {
      Partition("sdz", "sdz" + std::to_string(i), 65, i)
          .Mount("65:" + std::to_string(i), "/data/" + std::to_string(i), "", "ext4");
    }
    return *this;
  }

  // A device-mapper disk ("dm-0", with /dev/mapper/<mapperName>) over the given devices.
  FakeSystemTree& DeviceMapper(const std::string& name, int major, int minor,
                               const std::string& mapperName,
                               const std::vector<std::string>& below) {
    VirtualDisk(name, major, minor);
    WriteFile(folders_[name] / "dm" / "name", mapperName + "\n");
    return Stack(name, below);
  }

  // Puts `device` on top of `below` (its slaves/ links).
  FakeSystemTree& Stack(const std::string& device, const std::vector<std::string>& below) {
    std::filesystem::create_directories(folders_[device] / "slaves");
    for (const auto& name : below) Symlink(folders_[device] / "slaves" / name, folders_[name]);
    return *this;
  }

  // A btrfs file system whose members are the given devices.
  FakeSystemTree& Btrfs(const std::string& uuid, const std::vector<std::string>& members) {
    const std::filesystem::path devices = root_ / "sys/fs/btrfs" / uuid / "devices";
    std::filesystem::create_directories(devices);
    for (const auto& name : members) Symlink(devices / name, folders_[name]);
    return *this;
  }

  // Overwrites one sysfs attribute of a block device ("size", "removable", "device/type", ...).
  FakeSystemTree& Attribute(const std::string& device, const std::string& file,
                            const std::string& content) {
    WriteFile(folders_[device] / file, content);
    return *this;
  }

  std::filesystem::path Folder(const std::string& device) { return folders_[device]; }

  // --- mounts ------------------------------------------------------------------------------

  // Appends a mount table line and creates the mounted folder. Spaces, tabs, newlines and
  // backslashes in the paths are escaped as the kernel escapes them.
  FakeSystemTree& Mount(const std::string& number, const std::string& mountPoint,
                        const std::string& source = "", const std::string& fsType = "vfat",
                        const std::string& root = "/") {
    std::filesystem::create_directories(Path(mountPoint));
    const std::string from = source.empty() ? "/dev/" + NameOf(number) : source;
    const int id = nextMountId_++;
    lines_.push_back(std::to_string(id) + " 1 " + number + " " + Escape(root) + " " +
                     Escape(mountPoint) + " rw,nosuid,nodev,relatime shared:" + std::to_string(id) +
                     " - " + fsType + " " + Escape(from) + " rw");
    WriteMountInfo();
    return *this;
  }

  FakeSystemTree& MountLine(const std::string& line) {
    lines_.push_back(line);
    WriteMountInfo();
    return *this;
  }

  // Removes the mount table lines that name this mount point.
  FakeSystemTree& Unmount(const std::string& mountPoint) {
    const std::string escaped = Escape(mountPoint);
    std::erase_if(lines_, [&](const std::string& line) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 5 && fields >> field; ++i) {
      }
      return field == escaped;
    });
    WriteMountInfo();
    return *this;
  }

  // Creates entries below a mounted folder: a name ending in '/' is a folder, others files.
  FakeSystemTree& CardLayout(const std::string& mountPoint,
                             std::initializer_list<std::string> entries) {
    for (const auto& entry : entries) {
      const std::filesystem::path path = Path(mountPoint) / entry;
      if (!entry.empty() && entry.back() == '/') {
        std::filesystem::create_directories(path);
      } else {
        WriteFile(path, "x");
      }
    }
    return *this;
  }

  static void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  static std::string Escape(const std::string& path) {
    std::string out;
    for (const char c : path) {
      if (c == ' ') {
        out += "\\040";
      } else if (c == '\t') {
        out += "\\011";
      } else if (c == '\n') {
        out += "\\012";
      } else if (c == '\\') {
        out += "\\134";
      } else {
        out += c;
      }
    }
    return out;
  }

 private:
  static std::string Number(int major, int minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
  }

  // Real sysfs links are relative; so are these.
  static void Symlink(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::filesystem::create_directories(link.parent_path());
    std::error_code error;
    std::filesystem::create_symlink(target.lexically_relative(link.parent_path()), link, error);
  }

  void LinkBlock(const std::string& name, int major, int minor,
                 const std::filesystem::path& folder) {
    Symlink(root_ / "sys/class/block" / name, folder);
    Symlink(root_ / "sys/dev/block" / Number(major, minor), folder);
    numbers_[Number(major, minor)] = name;
  }

  std::string NameOf(const std::string& number) const {
    const auto it = numbers_.find(number);
    return it == numbers_.end() ? "unknown" : it->second;
  }

  void WriteMountInfo() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    WriteFile(root_ / "proc/self/mountinfo", text);
  }

  std::filesystem::path root_;
  std::map<std::string, std::filesystem::path> folders_;
  std::map<std::string, std::string> numbers_;
  std::vector<std::string> lines_;
  int nextMountId_ = 22;
};
