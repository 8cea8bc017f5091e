/*
 * Tests the Linux emulation of the drive services. Each test builds a FakeSystemTree of sysfs and
 * mount-table files, points the platform code at it with SetSystemRoot, and scans it into the
 * process-wide DriveTable, which maps letters to volumes. The tests then read the table, the
 * letter mask, drive types and device query replies. The table keeps letters from one scan to the
 * next, so every test, and every case of a looped test, clears it and sets the root before
 * scanning. The cases that call GetLogicalDrives right after Clear expect it to report letters
 * without an explicit ScanDrives.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/device_replies.h"
#include "platform/drive_table.h"
#include "platform/files.h"
#include "support/fake_system_tree.h"

namespace {

using platform::DriveEntry;
using platform::DriveTable;

// What a scan found for one letter: "D: /media/u/CARD sdb1".
std::vector<std::string> Describe(const std::vector<DriveEntry>& entries) {
  // Builds one line per entry, in the order Entries returns them; every expected list below is in
  // letter order.
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    // The braced string turns letter 'D' into "D:", giving, for example, "D: /media/u/CARD sdb1".
    // The mount point is tableMountPoint, the path as the mount table names it, not the folder
    // below the fake root.
    lines.push_back(std::string{e.letter, ':'} + " " + e.tableMountPoint + " " + e.device);
  }
  return lines;
}

using Lines = std::vector<std::string>;

class DrivesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clearing first stops letters remembered by an earlier test from deciding the letters handed
    // out here.
    DriveTable::Instance().Clear();
    // "/" on partition 8:2 is the C: that every expected list below starts with.
    tree_.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
    // The root has to be set before the first scan, because scans read every file through it.
    platform::SetSystemRoot(tree_.Root());
  }
  void TearDown() override {
    // Resetting the root to "/" makes later suites read the real host and not a tree that is about
    // to be deleted.
    platform::SetSystemRoot("/");
    DriveTable::Instance().Clear();
  }

  Lines Scan() {
    platform::ScanDrives();
    return Describe(DriveTable::Instance().Entries());
  }

  // A USB card reader sdX with one mounted partition.
  void AddCard(const std::string& disk, int minor, const std::string& mountPoint) {
    // The partition takes the next minor and is mounted by that device number. For example,
    // AddCard("sdb", 16, p) makes sdb1 as 8:17 and mounts "8:17" at p.
    tree_.UsbCardReader(disk, 8, minor)
        .Partition(disk, disk + "1", 8, minor + 1)
        .Mount("8:" + std::to_string(minor + 1), mountPoint);
  }

  FakeSystemTree tree_;
};

// Mount-table order, not disk name, decides the letters: sdc is mounted before sdb, so it gets D:.
// proc and tmpfs have no block device and get no letter.
TEST_F(DrivesTest, LettersVolumesInMountTableOrder) {
  tree_.MountLine("30 1 0:5 / /proc rw - proc proc rw");
  tree_.MountLine("31 1 0:25 / /run rw - tmpfs tmpfs rw");
  AddCard("sdc", 32, "/media/u/SECOND");
  AddCard("sdb", 16, "/media/u/FIRST");
  // The same volume again, whole and as a bind mount of a subfolder: neither is a new volume.
  tree_.Mount("8:33", "/mnt/again");
  tree_.Mount("8:17", "/srv/private", "/dev/sdb1", "vfat", "/private");

  EXPECT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/SECOND sdc1", "E: /media/u/FIRST sdb1"}));
  // Bit n of the mask stands for letter 'A' + n, so C:, D: and E: set bits 2 to 4, which is 0x1C.
  EXPECT_EQ(platform::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
}

// The mount table escapes spaces, tabs, newlines and backslashes in mount points. Each name must
// come back whole, and paths on its letter must reach its folder.
TEST_F(DrivesTest, EscapedMountPointsMapToTheirFolders) {
  const std::string names[] = {"/media/u/MY CARD", "/media/u/tab\there", "/media/u/new\nline",
                               "/media/u/back\\slash"};
  int minor = 16;
  for (const auto& name : names) {
    // The disk name follows the minor: 16 gives 'b' + 1 - 1 = 'b', 32 gives "sdc", up to 64 giving
    // "sde".
    AddCard("sd" + std::string(1, static_cast<char>('b' + minor / 16 - 1)), minor, name);
    tree_.CardLayout(name, {"private/"});
    minor += 16;
  }
  // Five lines: C: and the four cards.
  ASSERT_EQ(Scan().size(), 5u);
  char letter = 'D';
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto entry = DriveTable::Instance().Find(letter);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->tableMountPoint, name);
    // mountPoint is the host folder below the fake root, while tableMountPoint stays the path as
    // the table lists it.
    EXPECT_EQ(entry->mountPoint, tree_.Path(name).string());
    const std::u16string drive{static_cast<char16_t>(letter), u':'};
    // The attribute lookup goes through the letter into the card's folder, where CardLayout made
    // "private/".
    EXPECT_EQ(platform::GetFileAttributes(drive + u"\\private"), platform::kAttrDirectory);
    EXPECT_EQ(platform::MapPath(drive + u"\\zulp.xml"), tree_.Path(name + "/zulp.xml").string());
    ++letter;
  }
}

TEST_F(DrivesTest, LetterStaysWithItsVolume) {
  AddCard("sdb", 16, "/media/u/STICK");
  AddCard("sdc", 32, "/media/u/CARD");
  ASSERT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/STICK sdb1", "E: /media/u/CARD sdc1"}));

  // The stick goes, a new disk comes: the card keeps E:, the newcomer takes the free D:.
  tree_.Unmount("/media/u/STICK");
  AddCard("sdd", 48, "/media/u/NEW");
  EXPECT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/NEW sdd1", "E: /media/u/CARD sdc1"}));

  // Another one comes; D: and E: are taken, so it gets F:, although it is listed first.
  tree_.UsbCardReader("sde", 8, 64).Partition("sde", "sde1", 8, 65);
  // The three volumes are remounted with THIRD listed first. NEW and CARD still hold D: and E:
  // from the last scan, so THIRD takes F:, although order alone would give it D:.
  tree_.Unmount("/media/u/CARD").Unmount("/media/u/NEW");
  tree_.Mount("8:65", "/media/u/THIRD")
      .Mount("8:49", "/media/u/NEW")
      .Mount("8:33", "/media/u/CARD");
  EXPECT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/NEW sdd1", "E: /media/u/CARD sdc1",
                           "F: /media/u/THIRD sde1"}));

  // Once a scan no longer finds the card, its letter is free for the next newcomer.
  tree_.Unmount("/media/u/CARD");
  // The scan that misses CARD frees E:. OTHER, scanned next, takes it, and CARD coming back gets
  // the next free letter, G:.
  EXPECT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/NEW sdd1", "F: /media/u/THIRD sde1"}));
  AddCard("sdf", 80, "/media/u/OTHER");
  tree_.Mount("8:33", "/media/u/CARD");
  EXPECT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/NEW sdd1", "E: /media/u/OTHER sdf1",
                           "F: /media/u/THIRD sde1", "G: /media/u/CARD sdc1"}));
}

TEST_F(DrivesTest, TwentySixVolumesLeaveTheLastWithoutLetters) {
  // Disk names run from "sdb" (i = 1) to "sdz" (i = 25), each 16 minors apart.
  for (int i = 1; i <= 25; ++i)
    AddCard("sd" + std::string(1, 'a' + i), 16 * i, "/m/" + std::to_string(i));
  const Lines found = Scan();
  // Only C: to Z: are handed out, 24 letters; A: and B: never are. C: takes one, so cards /m/1 to
  // /m/23 get D: to Z: and /m/24 and /m/25 get none.
  ASSERT_EQ(found.size(), 24u);
  EXPECT_EQ(found.front(), "C: / sda2");
  EXPECT_EQ(found[1], "D: /m/1 sdb1");
  EXPECT_EQ(found.back(), "Z: /m/23 sdx1");
  // 0x3FFFFFC sets bits 2 to 25, letters C: to Z:.
  EXPECT_EQ(platform::GetLogicalDrives(), 0x3FFFFFCu);
}

// Each case spoils only the sdb volume at /media/u/BAD. The scan must still letter the untouched
// sdc volume as D:, as though BAD had never been there.
TEST_F(DrivesTest, MalformedInputLeavesOnlyThatVolumeOut) {
  const struct {
    const char* name;
    std::function<void(FakeSystemTree&)> spoil;
  } cases[] = {
      {"disk size not a number", [](auto& t) { t.Attribute("sdb", "size", "lots\n"); }},
      {"partition size empty", [](auto& t) { t.Attribute("sdb1", "size", ""); }},
      {"partition start negative", [](auto& t) { t.Attribute("sdb1", "start", "-2048\n"); }},
      {"removable neither 0 nor 1", [](auto& t) { t.Attribute("sdb", "removable", "2\n"); }},
      {"removable unreadable (a folder)",
       [](auto& t) {
         // A folder in place of the removable file makes that attribute unreadable.
         std::filesystem::remove(t.Folder("sdb") / "removable");
         std::filesystem::create_directory(t.Folder("sdb") / "removable");
       }},
      {"SCSI type garbage", [](auto& t) { t.Attribute("sdb", "device/type", "disk\n"); }},
      {"dev file names another device", [](auto& t) { t.Attribute("sdb1", "dev", "8:99\n"); }},
      {"size file far too long",
       [](auto& t) { t.Attribute("sdb", "size", std::string(100000, '1')); }},
      {"device number link dangles",
       [](auto& t) { std::filesystem::remove_all(t.Folder("sdb") / "sdb1"); }},
      {"device number link leads outside the tree",
       [](auto& t) {
         // The device-number link now leads to a path outside the fake tree.
         std::filesystem::remove(t.Path("/sys/dev/block/8:17"));
         std::filesystem::create_directory_symlink("/sys/devices/virtual/block/loop0",
                                                   t.Path("/sys/dev/block/8:17"));
       }},
      {"slaves loop onto themselves", [](auto& t) { t.Stack("sdb", {"sdb"}); }},
      {"btrfs member link dangles",
       [](auto& t) {
         t.UsbCardReader("sdd", 8, 48).Partition("sdd", "sdd1", 8, 49);
         // sdb1 shares a btrfs filesystem with sdd1, whose sysfs folder is then removed. BAD is
         // remounted under the anonymous number 0:45, so it can only be found through its source
         // /dev/sdb1.
         t.Btrfs("c0ffee00-0000-4000-8000-000000000003", {"sdb1", "sdd1"});
         std::filesystem::remove_all(t.Folder("sdd1"));
         t.Unmount("/media/u/BAD").Mount("0:45", "/media/u/BAD", "/dev/sdb1", "btrfs");
       }},
      {"mount line cut short",
       [](auto& t) {
         t.Unmount("/media/u/BAD");
         // This line stops after the filesystem type, with no source or options fields.
         t.MountLine("40 1 8:17 / /media/u/BAD rw - vfat");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree and a cleared table per case keep a letter from one case from carrying into the
    // next.
    FakeSystemTree tree;
    tree.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
    tree.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/media/u/BAD");
    tree.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33).Mount("8:33", "/media/u/OK");
    c.spoil(tree);
    // The root is set only after the spoiling, so the scan sees the spoiled files.
    platform::SetSystemRoot(tree.Root());
    DriveTable::Instance().Clear();
    EXPECT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/OK sdc1"}));
  }
}

TEST_F(DrivesTest, NoMountTableMeansNoDrives) {
  // Without the mount table there are no drives at all, not even "/".
  std::filesystem::remove(tree_.Path("/proc/self/mountinfo"));
  EXPECT_EQ(platform::GetLogicalDrives(), 0u);
  // A root that does not exist also yields no drives, and C: then reports no root folder.
  platform::SetSystemRoot(tree_.Path("/no/such/root").string());
  EXPECT_EQ(platform::GetLogicalDrives(), 0u);
  EXPECT_EQ(platform::GetDriveType(u"C:"), platform::kDriveNoRootDir);
}

// The answers of the drive services for one drive.
struct Facts {
  std::uint32_t driveType;
  // This is the Facts field that QueryDrive leaves at 0 when its query fails.
  std::uint32_t mediaType;  // 0 when the device cannot be opened or the query fails
  // True when the extents query succeeds with 32 bytes, the room one extent needs, as
  // QueriesNeedRoomForTheirReplies shows.
  bool oneExtent;
};

bool operator==(const Facts& a, const Facts& b) {
  return a.driveType == b.driveType && a.mediaType == b.mediaType && a.oneExtent == b.oneExtent;
}

std::ostream& operator<<(std::ostream& out, const Facts& f) {
  return out << "{type " << f.driveType << ", media " << f.mediaType << ", one extent "
             << f.oneExtent << "}";
}

// The type comes from the drive name "X:". Both queries go through the volume device "\\.\X:". If
// that device is not open, the calls fail and the defaults 0 and false stay.
Facts QueryDrive(char16_t letter) {
  Facts facts{platform::GetDriveType(std::u16string{letter, u':'}), 0, false};
  const auto device = platform::OpenVolumeDevice(std::u16string(u"\\\\.\\") + letter + u":");
  std::array<std::uint8_t, 2048> media{};
  std::uint32_t returned = 0;
  if (platform::DeviceIoControl(device, platform::kIoctlStorageGetMediaTypesEx, nullptr, 0,
                                media.data(), media.size(), &returned)) {
    // A successful reply fills exactly one MediaTypesReply. The media type is read from its bytes
    // 16 to 19.
    EXPECT_EQ(returned, sizeof(platform::MediaTypesReply));
    std::memcpy(&facts.mediaType, media.data() + 16, 4);
  }
  std::array<std::uint8_t, 32> extents{};
  facts.oneExtent =
      platform::DeviceIoControl(device, platform::kIoctlVolumeGetVolumeDiskExtents, nullptr, 0,
                                extents.data(), extents.size(), &returned);
  return facts;
}

TEST_F(DrivesTest, RemovableFactsFollowTheDisksBelow) {
  constexpr std::uint32_t kRemovable = platform::kDriveRemovable;
  constexpr std::uint32_t kFixed = platform::kDriveFixed;
  constexpr std::uint32_t kCard = platform::kRemovableMedia;
  constexpr std::uint32_t kDisk = platform::kFixedMedia;
  const struct {
    const char* name;
    std::function<void(FakeSystemTree&)> build;  // mounts one volume besides "/"
    Facts facts;
  } cases[] = {
      {"USB card reader",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/d");
       },
       {kRemovable, kCard, true}},
      {"card formatted without partitions",
       [](auto& t) { t.UsbCardReader("sdb", 8, 16).Mount("8:16", "/d"); },
       {kRemovable, kCard, true}},
      {"reader whose card reports no size",
       [](auto& t) {
         // The last argument, 0, is the card's size, matching the case name. The reader stays
         // removable, but without a card the media is reported as fixed.
         t.UsbCardReader("sdb", 8, 16, 0).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/d");
       },
       {kRemovable, kDisk, true}},
      {"SATA disk",
       [](auto& t) {
         t.SataDisk("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/d");
       },
       {kFixed, kDisk, true}},
      {"optical disc on the SCSI bus",
       [](auto& t) {
         // Setting device/type to 5, an optical disc by the case name, turns the removable reader
         // into a fixed drive.
         t.UsbCardReader("sdb", 8, 16).Attribute("sdb", "device/type", "5\n").Mount("8:16", "/d");
       },
       {kFixed, kDisk, true}},
      {"SD slot",
       [](auto& t) {
         // An MMC disk whose type is "SD" counts as a removable card; the "MMC" case below is a
         // fixed disk.
         t.MmcDisk("mmcblk0", 179, 0, "SD")
             .Partition("mmcblk0", "mmcblk0p1", 179, 1)
             .Mount("179:1", "/d");
       },
       {kRemovable, kCard, true}},
      {"eMMC",
       [](auto& t) {
         t.MmcDisk("mmcblk0", 179, 0, "MMC")
             .Partition("mmcblk0", "mmcblk0p1", 179, 1)
             .Mount("179:1", "/d");
       },
       {kFixed, kDisk, true}},
      {"virtio disk",
       [](auto& t) {
         t.Disk("vdb", 254, 16, "pci0000:00/0000:00:05.0/virtio2", 1000, "0").Mount("254:16", "/d");
       },
       {kFixed, kDisk, true}},
      {"xvd",
       [](auto& t) { t.Disk("xvdb", 202, 16, "vbd-51728", 1000, "0").Mount("202:16", "/d"); },
       {kFixed, kDisk, true}},
      {"device mapper over two card readers",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
         // Both members are cards, so the drive is removable, but its two disks make two extents
         // and the 32-byte query fails.
         t.DeviceMapper("dm-0", 253, 0, "vg-lv", {"sdb1", "sdc1"}).Mount("253:0", "/d");
       },
       {kRemovable, kCard, false}},
      {"device mapper over a card and a fixed disk",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         // One fixed member is enough to make the whole mapper volume fixed.
         t.DeviceMapper("dm-0", 253, 0, "vg-lv", {"sdb1", "sda2"}).Mount("253:0", "/d");
       },
       {kFixed, kDisk, false}},
      {"device mapper over two partitions of one card",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16)
             .Partition("sdb", "sdb1", 8, 17)
             .Partition("sdb", "sdb2", 8, 18);
         // Both members lie on the same card, and the 32-byte extents query still succeeds.
         t.DeviceMapper("dm-0", 253, 0, "vg-lv", {"sdb1", "sdb2"}).Mount("253:0", "/d");
       },
       {kRemovable, kCard, true}},
      {"crypt over LVM over a card, mounted by its mapper name",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.DeviceMapper("dm-0", 253, 0, "vg-lv", {"sdb1"});
         t.DeviceMapper("dm-1", 253, 1, "secret", {"dm-0"});
         // Mounted under the anonymous number 0:50 by its mapper name, the volume is traced
         // through dm-1 and dm-0 down to sdb1.
         t.Mount("0:50", "/d", "/dev/mapper/secret", "btrfs");
       },
       {kRemovable, kCard, true}},
      {"md mirror of two card readers",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
         t.VirtualDisk("md0", 9, 0).Stack("md0", {"sdb1", "sdc1"}).Mount("9:0", "/d");
       },
       {kRemovable, kCard, false}},
      {"btrfs over two card readers",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
         t.Btrfs("c0ffee00-0000-4000-8000-000000000001", {"sdb1", "sdc1"});
         // A multi-device btrfs is mounted through one member's name, yet both members count.
         t.Mount("0:45", "/d", "/dev/sdc1", "btrfs");
       },
       {kRemovable, kCard, false}},
      {"btrfs over a card and a fixed disk",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.Btrfs("c0ffee00-0000-4000-8000-000000000002", {"sdb1", "sda2"});
         t.Mount("0:45", "/d", "/dev/sdb1", "btrfs");
       },
       {kFixed, kDisk, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystemTree tree;
    tree.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
    c.build(tree);
    platform::SetSystemRoot(tree.Root());
    DriveTable::Instance().Clear();
    // Removable volumes are lettered from D: upwards, fixed ones from Z: downwards.
    const char16_t letter = c.facts.driveType == kRemovable ? u'D' : u'Z';
    ASSERT_EQ(platform::GetLogicalDrives(), (1u << 2) | (1u << (letter - u'A')));
    EXPECT_EQ(QueryDrive(letter), c.facts);
    // C: must report a fixed disk with one extent in every case, whatever else is mounted.
    EXPECT_EQ(QueryDrive(u'C'), (Facts{kFixed, kDisk, true}));
  }
}

TEST_F(DrivesTest, VolumesThatCanNeverBeACardGetNoLetter) {
  const struct {
    const char* name;
    std::function<void(FakeSystemTree&)> build;  // mounts one volume at /d
  } cases[] = {
      {"vfat on a loop device", [](auto& t) { t.VirtualDisk("loop0", 7, 0).Mount("7:0", "/d"); }},
      {"snap package",
       [](auto& t) {
         // A squashfs on a loop device must stay out of the letters.
         t.VirtualDisk("loop3", 7, 3).Mount("7:3", "/snap/core22/1380", "/dev/loop3", "squashfs");
       }},
      {"zram", [](auto& t) { t.VirtualDisk("zram0", 252, 0).Mount("252:0", "/d", "", "ext4"); }},
      {"nbd", [](auto& t) { t.VirtualDisk("nbd0", 43, 0).Mount("43:0", "/d", "", "ext4"); }},
      {"ram disk", [](auto& t) { t.VirtualDisk("ram0", 1, 0).Mount("1:0", "/d", "", "ext2"); }},
      {"LVM over a loop device",
       [](auto& t) {
         t.VirtualDisk("loop0", 7, 0);
         t.DeviceMapper("dm-0", 253, 0, "vg-lv", {"loop0"}).Mount("253:0", "/d");
       }},
      {"erofs image on a card reader",
       [](auto& t) { t.UsbCardReader("sdb", 8, 16).Mount("8:16", "/d", "", "erofs"); }},
      {"disc image on a card reader",
       [](auto& t) { t.UsbCardReader("sdb", 8, 16).Mount("8:16", "/d", "", "iso9660"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystemTree tree;
    tree.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
    c.build(tree);
    platform::SetSystemRoot(tree.Root());
    DriveTable::Instance().Clear();
    EXPECT_EQ(platform::GetLogicalDrives(), 1u << 2);
  }
  // "/" is C: whatever it lies on.
  FakeSystemTree live;
  // Even when "/" is a squashfs on a loop device, it still takes C:.
  live.VirtualDisk("loop0", 7, 0).Mount("7:0", "/", "/dev/loop0", "squashfs");
  platform::SetSystemRoot(live.Root());
  DriveTable::Instance().Clear();
  EXPECT_EQ(platform::GetLogicalDrives(), 1u << 2);
}

TEST_F(DrivesTest, CardsWinLettersOverFixedVolumes) {
  // A snap-heavy desktop with many partitions: 40 snap mounts and 30 fixed partitions.
  tree_.CrowdedDesktop(40, 30);
  const Lines before = Scan();
  // With no removable volume, the 30 fixed partitions fill Z: downwards: /data/1 takes Z:,
  // /data/23 takes D:, and /data/24 to /data/30 stay unlettered.
  ASSERT_EQ(before.size(), 24u);  // C: and D: to Z:, all fixed
  EXPECT_EQ(before[1], "D: /data/23 sdz23");
  EXPECT_EQ(before.back(), "Z: /data/1 sdz1");
  // A second scan of the same tree must not move any letter.
  EXPECT_EQ(Scan(), before);

  // A card comes: it takes D: from the fixed volume that held it; every other letter stays.
  AddCard("sdb", 16, "/media/u/CARD");
  Lines expected = before;
  // Only D: changes. Its fixed volume loses its letter, and no other fixed volume shifts to make
  // room.
  expected[1] = "D: /media/u/CARD sdb1";
  EXPECT_EQ(Scan(), expected);
  EXPECT_EQ(platform::GetDriveType(u"D:"), platform::kDriveRemovable);
  // The displaced fixed volume must not win D: back on later scans.
  for (int rescan = 0; rescan < 3; ++rescan) EXPECT_EQ(Scan(), expected);

  // A second card takes the next lowest fixed letter; both cards keep theirs on later scans.
  AddCard("sdc", 32, "/media/u/SECOND");
  // The second card takes E: in the same way, the lowest letter still held by a fixed volume.
  expected[2] = "E: /media/u/SECOND sdc1";
  EXPECT_EQ(Scan(), expected);
  EXPECT_EQ(Scan(), expected);
}

TEST_F(DrivesTest, RemovableAndFixedLettersGrowFromOppositeEnds) {
  // Fixed volumes take letters from Z: down in mount-table order, so /home gets Z: and /srv,
  // mounted after it, gets Y:. The cards take D: and E: from the other end.
  tree_.SataDisk("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/home", "", "ext4");
  AddCard("sdc", 32, "/media/u/CARD");
  tree_.Partition("sdb", "sdb2", 8, 18).Mount("8:18", "/srv", "", "ext4");
  AddCard("sdd", 48, "/media/u/STICK");
  EXPECT_EQ(Scan(), (Lines{"C: / sda2", "D: /media/u/CARD sdc1", "E: /media/u/STICK sdd1",
                           "Y: /srv sdb2", "Z: /home sdb1"}));
}

TEST_F(DrivesTest, VolumesWithoutABlockDeviceGetNoLetter) {
  // These mounts, a device listed under mmcblk0, a by-uuid source, a bare "sdb1", an overlay and
  // an unknown 8:99, must all stay without a letter.
  tree_.MmcDisk("mmcblk0", 179, 0, "MMC")
      .Disk("mmcblk0boot0", 179, 8, "platform/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa", 8192, "0");
  tree_.Mount("179:8", "/boot-area");
  tree_.Mount("0:45", "/media/u/BY-UUID", "/dev/disk/by-uuid/1234-ABCD", "btrfs");
  tree_.Mount("0:46", "/media/u/NO-DEV", "sdb1", "btrfs");
  tree_.Mount("0:47", "/media/u/OVERLAY", "overlay", "overlay");
  tree_.Mount("8:99", "/media/u/UNKNOWN", "/dev/sdz9");
  EXPECT_EQ(Scan(), (Lines{"C: / sda2"}));
}

TEST_F(DrivesTest, OpensOnlyVolumeDevicePathsOfPresentDrives) {
  // The card gets D:, so only "\\.\" followed by D:, C: or d: names a present drive, and the
  // letter may be lower case.
  AddCard("sdb", 16, "/media/u/CARD");
  Scan();
  const struct {
    const char16_t* path;
    bool opens;
  } cases[] = {
      {u"\\\\.\\D:", true}, {u"\\\\.\\d:", true},    {u"\\\\.\\C:", true},  {u"\\\\.\\E:", false},
      {u"D:", false},       {u"\\\\.\\D:\\", false}, {u"\\\\?\\D:", false}, {u"\\\\.\\1:", false},
      {u"", false},         {u"\\\\.\\D", false},
  };
  for (const auto& c : cases) {
    // The trace shows the host path each text maps to, or "?" when it maps to none.
    SCOPED_TRACE(platform::MapPath(c.path).value_or("?"));
    EXPECT_EQ(platform::OpenVolumeDevice(c.path).IsOpen(), c.opens);
  }
  // The device is looked for when it is opened: gone from sysfs, it cannot be opened.
  std::filesystem::remove(tree_.Path("/sys/class/block/sdb1"));
  EXPECT_FALSE(platform::OpenVolumeDevice(u"\\\\.\\D:").IsOpen());
}

TEST_F(DrivesTest, QueriesNeedRoomForTheirReplies) {
  AddCard("sdb", 16, "/media/u/CARD");
  Scan();
  auto device = platform::OpenVolumeDevice(u"\\\\.\\D:");
  ASSERT_TRUE(device.IsOpen());
  std::array<std::uint8_t, 64> buffer{};
  std::uint32_t returned = 99;
  // The media-types reply needs 40 bytes; a 39-byte buffer makes the call fail and sets returned
  // to 0.
  EXPECT_FALSE(platform::DeviceIoControl(device, platform::kIoctlStorageGetMediaTypesEx, nullptr, 0,
                                         buffer.data(), 39, &returned));
  EXPECT_EQ(returned, 0u);
  // The extents reply needs 32 bytes, so 31 fails.
  EXPECT_FALSE(platform::DeviceIoControl(device, platform::kIoctlVolumeGetVolumeDiskExtents,
                                         nullptr, 0, buffer.data(), 31, &returned));
  // A control code the emulation does not answer fails as well.
  EXPECT_FALSE(platform::DeviceIoControl(device, 0x00070000, nullptr, 0, buffer.data(),
                                         buffer.size(), &returned));
  ASSERT_TRUE(platform::DeviceIoControl(device, platform::kIoctlVolumeGetVolumeDiskExtents, nullptr,
                                        0, buffer.data(), 32, &returned));
  platform::VolumeDiskExtents extents{};
  std::memcpy(&extents, buffer.data(), sizeof extents);
  EXPECT_EQ(extents.numberOfDiskExtents, 1u);
  // The partition starts at sector 2048, so its one extent starts at 2048 * 512 = 1048576 bytes
  // and runs to the disk's end.
  EXPECT_EQ(extents.extents[0].startingOffset, 2048 * 512);
  EXPECT_EQ(extents.extents[0].extentLength,
            static_cast<std::int64_t>((FakeSystemTree::kDefaultSectors - 2048) * 512));

  // The handle stays open after the move. Queries on it fail once it is closed.
  platform::VolumeDevice moved = std::move(device);
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_FALSE(platform::DeviceIoControl(moved, platform::kIoctlStorageGetMediaTypesEx, nullptr, 0,
                                         buffer.data(), buffer.size(), &returned));
}

TEST_F(DrivesTest, KeepsVendorModelAndSizeForDisplay) {
  AddCard("sdb", 16, "/media/u/CARD");
  tree_.MmcDisk("mmcblk0", 179, 0, "SD").Partition("mmcblk0", "mmcblk0p1", 179, 1, 1000, 8);
  tree_.Mount("179:1", "/media/u/SLOT");
  Scan();
  const auto card = DriveTable::Instance().Find('D');
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->vendor, "Generic-");
  EXPECT_EQ(card->model, "SD/MMC Reader");
  // sizeBytes is the partition's own size, not the disk's: the default disk sectors minus the 2048
  // before the partition, in 512-byte sectors.
  EXPECT_EQ(card->sizeBytes, (FakeSystemTree::kDefaultSectors - 2048) * 512);
  const auto slot = DriveTable::Instance().Find('E');
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->model, "SD08G");
  // The slot's partition was made with 1000 sectors, so its size is 1000 * 512 = 512000 bytes.
  EXPECT_EQ(slot->sizeBytes, 1000u * 512);
}

}  // namespace
