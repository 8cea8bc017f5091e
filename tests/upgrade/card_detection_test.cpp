/*
 * Checks FindCardDrives and IsUpgradeCard on fake system trees: which mounted volumes are listed
 * as upgrade cards, and under which letters. Each detection points platform::SetSystemRoot at a
 * tree and clears the platform::DriveTable singleton first, because letters handed out earlier
 * stay in it. TearDown restores "/" and clears the table again, so no tree leaks into the next
 * test. RecordingDriveList collects whatever FindCardDrives adds. The last test runs the detection
 * in a forked child under a seccomp filter and watches device nodes with inotify, to check that
 * the detection neither opens a socket nor opens those nodes.
 */
#include "upgrade/card_detection.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/drives.h"
#include "support/fake_system_tree.h"

namespace {

// Keeps each string handed to AddString, in order, so tests can see both the letters added and
// that earlier entries stay.
class RecordingDriveList : public DriveList {
 public:
  void AddString(std::u16string_view text) override { entries.emplace_back(text); }
  std::vector<std::u16string> entries;
};

// Every tree has a fixed system disk mounted at "/" (C:).
void AddSystemDisk(FakeSystemTree& tree) {
  // Disk sda with partition sda2 at 8:2, mounted at / as ext4: the volume that takes C:.
  tree.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
}

// A USB card reader "sdX" holding a card with one partition, mounted and carrying a layout.
void AddCard(FakeSystemTree& tree, const std::string& disk, int minor,
             const std::string& mountPoint, int major = 8) {
  // The partition takes minor+1 on the same major, and the mount names it "major:minor": disk sdb
  // at 8:16 gives sdb1 mounted as "8:17".
  tree.UsbCardReader(disk, major, minor)
      .Partition(disk, disk + "1", major, minor + 1)
      .Mount(std::to_string(major) + ":" + std::to_string(minor + 1), mountPoint)
      .CardLayout(mountPoint, {"private/", "zulp.dol"});
}

class CardDetectionTest : public testing::Test {
 protected:
  void TearDown() override {
    platform::SetSystemRoot("/");
    platform::DriveTable::Instance().Clear();
  }

  // Runs the detection on a fresh tree, as a freshly started program would.
  static std::vector<std::u16string> Detect(const FakeSystemTree& tree, bool* result = nullptr) {
    // Clearing first means the letters come from this tree alone.
    platform::DriveTable::Instance().Clear();
    platform::SetSystemRoot(tree.Root());
    RecordingDriveList list;
    const bool found = FindCardDrives(list);
    // The return value must agree with whether anything was added to the list.
    EXPECT_EQ(found, !list.entries.empty());
    if (result != nullptr) *result = found;
    return list.entries;
  }
};

using Entries = std::vector<std::u16string>;

struct Scenario {
  const char* name;
  std::function<void(FakeSystemTree&)> build;
  Entries listed;
};

TEST_F(CardDetectionTest, ListsOnlyRemovableSingleDiskCards) {
  const Scenario scenarios[] = {
      {"USB card reader with a card",
       [](auto& t) { AddCard(t, "sdb", 16, "/media/u/CARD"); },
       {u"D:"}},
      {"the same reader without a card", [](auto& t) { t.UsbCardReader("sdb", 8, 16, 0); }, {}},
      {"fixed SATA disk carrying the card layout",
       [](auto& t) {
         // A fixed disk is not listed even when it carries the layout.
         t.SataDisk("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/data");
         t.CardLayout("/data", {"private/", "zulp.dol", "korvane.dol"});
       },
       {}},
      {"built-in SD slot",
       [](auto& t) {
         // The MMC type string passed in decides the case: the SD and SDcombo slots are listed,
         // the MMC one below is not.
         t.MmcDisk("mmcblk0", 179, 0, "SD").Partition("mmcblk0", "mmcblk0p1", 179, 1);
         t.Mount("179:1", "/media/u/SLOT").CardLayout("/media/u/SLOT", {"private/", "zulp.dol"});
       },
       {u"D:"}},
      {"SD combo card in a slot",
       [](auto& t) {
         t.MmcDisk("mmcblk1", 179, 8, "SDcombo").Partition("mmcblk1", "mmcblk1p1", 179, 9);
         t.Mount("179:9", "/media/u/SLOT").CardLayout("/media/u/SLOT", {"private/", "zulp.dol"});
       },
       {u"D:"}},
      {"eMMC soldered to the board",
       [](auto& t) {
         t.MmcDisk("mmcblk0", 179, 0, "MMC").Partition("mmcblk0", "mmcblk0p1", 179, 1);
         t.Mount("179:1", "/media/u/EMMC").CardLayout("/media/u/EMMC", {"private/", "zulp.dol"});
       },
       {}},
      {"LVM volume over two removable disks",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
         // A mapped volume over two removable partitions is refused; over one partition (below) it
         // is listed.
         t.DeviceMapper("dm-0", 253, 0, "cards-both", {"sdb1", "sdc1"});
         t.Mount("253:0", "/media/u/LVM").CardLayout("/media/u/LVM", {"private/", "zulp.dol"});
       },
       {}},
      {"LVM volume over one removable disk",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.DeviceMapper("dm-0", 253, 0, "cards-one", {"sdb1"});
         t.Mount("253:0", "/media/u/LVM").CardLayout("/media/u/LVM", {"private/", "zulp.dol"});
       },
       {u"D:"}},
      {"loop device",
       [](auto& t) {
         t.VirtualDisk("loop0", 7, 0).Mount("7:0", "/media/u/IMAGE");
         t.CardLayout("/media/u/IMAGE", {"private/", "zulp.dol"});
       },
       {}},
      {"NVMe disk",
       [](auto& t) {
         t.Disk("nvme0n1", 259, 0, "pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0",
                FakeSystemTree::kDefaultSectors, "0")
             .Partition("nvme0n1", "nvme0n1p1", 259, 1)
             .Mount("259:1", "/media/u/NVME")
             .CardLayout("/media/u/NVME", {"private/", "zulp.dol"});
       },
       {}},
      {"optical drive on the SCSI bus",
       [](auto& t) {
         AddCard(t, "sdb", 16, "/media/u/DISC");
         // Only the disk's device/type attribute differs from the plain card case, and that alone
         // keeps the volume off the list.
         t.Attribute("sdb", "device/type", "5\n");
       },
       {}},
      {"bind mount of a card's subfolder",
       [](auto& t) {
         AddCard(t, "sdb", 16, "/media/u/CARD");
         // A second mount of the same device 8:17 at a subfolder adds no second letter: only D: is
         // expected.
         t.Mount("8:17", "/srv/card-private", "/dev/sdb1", "vfat", "/private");
         t.CardLayout("/srv/card-private", {"private/", "zulp.dol"});
       },
       {u"D:"}},
      {"two cards in two readers",
       [](auto& t) {
         AddCard(t, "sdb", 16, "/media/u/ONE");
         AddCard(t, "sdc", 32, "/media/u/TWO");
       },
       {u"D:", u"E:"}},
      {"mount point with spaces and a tab",
       [](auto& t) { AddCard(t, "sdb", 16, "/media/u/MY CARD\tII"); },
       {u"D:"}},
      {"volume device gone from sysfs",
       [](auto& t) {
         AddCard(t, "sdb", 16, "/media/u/CARD");
         // With the partition's sysfs entry gone, the mounted volume can no longer be matched to a
         // disk, and nothing is listed.
         std::filesystem::remove(t.Path("/sys/class/block/sdb1"));
       },
       {}},
      {"removable disk reporting no medium",
       [](auto& t) {
         AddCard(t, "sdb", 16, "/media/u/CARD");
         // A disk size of 0 stands for a reader with no medium, and its volume is dropped.
         t.Attribute("sdb", "size", "0\n");
       },
       {}},
      {"btrfs on one card",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         // The btrfs mount has an anonymous device number (0:45), so it is traced to its member
         // partitions: one member is listed, two members below are refused.
         t.Btrfs("8d1c4f6e-0000-4000-8000-000000000001", {"sdb1"});
         t.Mount("0:45", "/media/u/BTRFS", "/dev/sdb1", "btrfs");
         t.CardLayout("/media/u/BTRFS", {"private/", "korvane.dol"});
       },
       {u"D:"}},
      {"btrfs over two cards",
       [](auto& t) {
         t.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
         t.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
         t.Btrfs("8d1c4f6e-0000-4000-8000-000000000002", {"sdb1", "sdc1"});
         t.Mount("0:46", "/media/u/BTRFS", "/dev/sdb1", "btrfs");
         t.CardLayout("/media/u/BTRFS", {"private/", "korvane.dol"});
       },
       {}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    FakeSystemTree tree;
    AddSystemDisk(tree);
    // The system disk carries the layout in every scenario too, so each case also checks that C:
    // is never listed.
    tree.CardLayout("/", {"private/", "zulp.dol"});  // never listed: C: is fixed
    scenario.build(tree);
    EXPECT_EQ(Detect(tree), scenario.listed);
  }
}

// Why a drive with the card layout is not taken, as the log names it: the wording the Windows
// build gives too.
TEST_F(CardDetectionTest, ARefusedDriveIsLoggedWithItsCause) {
  FakeSystemTree tree;
  AddSystemDisk(tree);
  tree.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17);
  tree.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
  tree.Btrfs("8d1c4f6e-0000-4000-8000-000000000003", {"sdb1", "sdc1"});
  tree.Mount("0:47", "/media/u/BTRFS", "/dev/sdb1", "btrfs");
  tree.CardLayout("/media/u/BTRFS", {"private/", "korvane.dol"});
  // Stderr is captured to check the log line that names the refused drive and its cause.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Detect(tree).empty());
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind from position 0 is a prefix test: the line starts with the program name and the letter,
  // and ends with the mount point and the cause.
  EXPECT_EQ(err.rfind("pelmo-upgrader: drive D: (", 0), 0u) << err;
  EXPECT_TRUE(
      err.ends_with("/media/u/BTRFS) is not taken for a card: it lies on more than one "
                    "disk\n"))
      << err;
}

struct LayoutCase {
  const char* name;
  // Names ending in '/' are folders, the rest files: "private" as a file does not count,
  // "private/" does.
  std::initializer_list<std::string> entries;
  bool isCard;
};

TEST_F(CardDetectionTest, RecognisesTheCardLayout) {
  const LayoutCase cases[] = {
      {"empty card", {}, false},
      {"no private folder", {"korvane.dol", "zulp.dol"}, false},
      {"a file named private", {"private", "korvane.dol", "zulp.dol"}, false},
      {"private folder but neither loader", {"private/", "zulp.xml"}, false},
      {"only the older loader", {"private/", "korvane.dol"}, true},
      {"only the current loader", {"private/", "zulp.dol"}, true},
      {"both loaders", {"private/", "korvane.dol", "zulp.dol"}, true},
      {"a folder named like the older loader", {"private/", "korvane.dol/"}, true},
      {"a folder named like the current loader", {"private/", "zulp.dol/"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystemTree tree;
    AddSystemDisk(tree);
    tree.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/media/CARD");
    tree.CardLayout("/media/CARD", c.entries);
    const Entries listed = Detect(tree);
    // Asked after Detect, so it sees the table that detection just filled; it must agree with the
    // listing.
    EXPECT_EQ(IsUpgradeCard(u"D:"), c.isCard);
    EXPECT_EQ(listed, c.isCard ? Entries{u"D:"} : Entries{});
  }
}

TEST_F(CardDetectionTest, NoDrivesMeansNoEntries) {
  // No mounts at all: nothing is found, and D: is not a card either.
  FakeSystemTree tree;  // an empty mount table
  bool result = true;
  EXPECT_TRUE(Detect(tree, &result).empty());
  EXPECT_FALSE(result);
  EXPECT_FALSE(IsUpgradeCard(u"D:"));
}

TEST_F(CardDetectionTest, AddsToTheListWithoutEmptyingIt) {
  FakeSystemTree tree;
  AddSystemDisk(tree);
  AddCard(tree, "sdb", 16, "/media/u/CARD");
  platform::SetSystemRoot(tree.Root());
  // The list already holds an entry: FindCardDrives must append and leave it in place.
  RecordingDriveList list;
  list.entries.push_back(u"earlier");
  EXPECT_TRUE(FindCardDrives(list));
  // A second call on the same list adds D: again, so the letter stays the same across scans.
  EXPECT_TRUE(FindCardDrives(list));
  EXPECT_EQ(list.entries, (Entries{u"earlier", u"D:", u"D:"}));
}

TEST_F(CardDetectionTest, CardIsListedOnASnapHeavyMachineWithManyPartitions) {
  FakeSystemTree tree;
  AddSystemDisk(tree);
  // This crowded tree yields no card; per the comment below, it leaves every letter to fixed
  // volumes.
  tree.CrowdedDesktop(40, 30);
  platform::SetSystemRoot(tree.Root());
  RecordingDriveList before;
  EXPECT_FALSE(FindCardDrives(before));

  // The card comes while the program runs, after every letter went to a fixed volume.
  AddCard(tree, "sdb", 16, "/media/u/CARD");
  // Each rescan must still list the new card as D:, and the table must then map D: to the card's
  // mount point.
  for (int rescan = 0; rescan < 3; ++rescan) {
    RecordingDriveList list;
    EXPECT_TRUE(FindCardDrives(list));
    EXPECT_EQ(list.entries, (Entries{u"D:"}));
  }
  EXPECT_EQ(platform::DriveTable::Instance().Find('D')->tableMountPoint, "/media/u/CARD");
}

// Makes the calling process die at once if it creates a socket or connects one.
bool ForbidNetwork() {
#if defined(__x86_64__)
  // A syscall from any other architecture kills the process, since syscall numbers differ between
  // ABIs. Then socket jumps 2 ahead to the kill, connect jumps 1 ahead to it, and every other
  // syscall falls through to allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a filter; if either
  // call fails, false makes the child exit with 3.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  // No filter exists for other architectures, so there the child exits with 3 and the test fails.
  return false;
#endif
}

// The names of the opened or read entries reported on an inotify descriptor.
std::vector<std::string> TouchedNames(int inotify) {
  std::vector<std::string> names;
  // The alignment lets the casts below read each event in place; an event is a header followed by
  // len bytes of name.
  alignas(inotify_event) char buffer[64 * 1024];
  ssize_t n = 0;
  // The descriptor is non-blocking, so read returns -1 once the queue is empty instead of waiting.
  while ((n = read(inotify, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events on the watched folder itself have len 0 and carry no name.
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

TEST_F(CardDetectionTest, TwentySixVolumesWithoutNetworkOrDeviceNodes) {
  FakeSystemTree tree;
  AddSystemDisk(tree);
  std::vector<std::string> nodes = {"sda", "sda2"};
  // i from 1 to 25 adds sdb to sdz: 26 volumes with sda, more than the 23 letters D: to Z:. For
  // example, i = 16 gives sdq at minor 0 on major 65.
  for (int i = 1; i < 26; ++i) {
    const std::string disk = "sd" + std::string(1, static_cast<char>('a' + i));
    // Like the kernel: sda..sdp on major 8, the next ones on major 65.
    AddCard(tree, disk, 16 * (i % 16), "/media/u/CARD" + std::to_string(i), i < 16 ? 8 : 65);
    nodes.push_back(disk);
    nodes.push_back(disk + "1");
  }
  // Device nodes in the tree's dev/ (where the mount table's sources point) must stay untouched,
  // and so must the host's own nodes of the same names.
  for (const auto& node : nodes) FakeSystemTree::WriteFile(tree.Path("/dev/" + node), "");
  const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  ASSERT_GE(inotify_add_watch(inotify, tree.Path("/dev").c_str(), IN_OPEN | IN_ACCESS), 0);
  // This watch on the host's /dev is not checked: if it fails, only the tree's nodes are watched.
  inotify_add_watch(inotify, "/dev", IN_OPEN | IN_ACCESS);

  Entries expected;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    expected.push_back(std::u16string{static_cast<char16_t>(letter), u':'});
  }
  // The seccomp filter cannot be removed once set, so it goes into a child, and the test process
  // keeps its network.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!ForbidNetwork()) _exit(3);
    platform::SetSystemRoot(tree.Root());
    RecordingDriveList list;
    const bool found = FindCardDrives(list);
    // _exit ends the child without running the exit handlers it inherited from the test process.
    _exit(found && list.entries == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A socket or connect call kills the child with a signal, which fails this check.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no seccomp; 1: wrong entries";

  std::vector<std::string> touched;
  for (const auto& name : TouchedNames(inotify)) {
    // Only the node names count, because the host's /dev watch also reports opens by other
    // processes.
    if (std::find(nodes.begin(), nodes.end(), name) != nodes.end()) touched.push_back(name);
  }
  close(inotify);
  // The message, and with it front(), is evaluated only when the expectation fails, that is, when
  // touched is not empty.
  EXPECT_TRUE(touched.empty()) << touched.front();
}

}  // namespace
