#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/drive_table.h"
#include "platform/drives.h"
#include "support/fake_system_tree.h"

namespace {

// The drive page scans on the UI thread while an upgrade worker may still map paths of the
// card: the worker must always see the card's letter, never a half-filled table.
TEST(DriveTableThreadTest, PathsMapWhileDrivesAreScanned) {
  FakeSystemTree tree;
  tree.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
  tree.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/media/CARD");
  platform::SetSystemRoot(tree.Root());
  platform::ScanDrives();
  const std::string expected = tree.Path("/media/CARD/zulp.xml").string();

  std::atomic<bool> done{false};
  std::thread scanner([&] {
    for (int i = 0; i < 200; ++i) platform::ScanDrives();
    done = true;
  });
  int mismatches = 0;
  while (!done) {
    if (platform::MapPath(u"D:\\zulp.xml") != expected) ++mismatches;
  }
  scanner.join();
  EXPECT_EQ(mismatches, 0);
  platform::SetSystemRoot("/");
  platform::DriveTable::Instance().Clear();
}

}  // namespace
