/*
 * Checks how system-side paths with drive letters map onto host paths through the shared drive
 * table. Each test starts from the same three letters, set in SetUp and emptied in TearDown, so
 * the singleton holds nothing between tests. MapPath is then asked about paths on those letters,
 * on letters that are not in the table, and on paths that have no letter at all.
 */
#include <gtest/gtest.h>

#include "platform/drive_table.h"

namespace {

using platform::DriveEntry;
using platform::DriveTable;
using platform::MapPath;

class MapPathTest : public testing::Test {
 protected:
  // Clearing first drops whatever an earlier test or the host left in the singleton, so these
  // three entries are the only ones; G's mount point holds a space that mapping must keep.
  void SetUp() override {
    DriveTable::Instance().Clear();
    DriveTable::Instance().Set(DriveEntry{'C', "/", "", "", "", 0});
    DriveTable::Instance().Set(DriveEntry{'E', "/media/u/CARD", "sdb1", "", "", 0});
    DriveTable::Instance().Set(DriveEntry{'G', "/media/u/MY CARD", "sdc1", "", "", 0});
  }
  void TearDown() override { DriveTable::Instance().Clear(); }
};

struct PathCase {
  const char16_t* system;
  const char* host;  // nullptr: no mapping
};

TEST_F(MapPathTest, MapsDriveLettersSeparatorsAndHostPaths) {
  // Lowercase letters map too, both separators become "/", runs of separators collapse to one, C's
  // root "/" is not doubled, and a path without a letter only has its separators changed; F is not
  // in the table and 1 is no letter.
  const PathCase cases[] = {
      {u"E:", "/media/u/CARD"},
      {u"E:\\", "/media/u/CARD/"},
      {u"e:\\zulp.xml", "/media/u/CARD/zulp.xml"},
      {u"E:\\private\\wii\\title\\rupe\\content.bin",
       "/media/u/CARD/private/wii/title/rupe/content.bin"},
      {u"E:\\x/y.bin", "/media/u/CARD/x/y.bin"},
      {u"E:\\\\a//b", "/media/u/CARD/a/b"},
      {u"G:\\zulp.dol", "/media/u/MY CARD/zulp.dol"},
      {u"C:\\etc", "/etc"},
      {u"C:", "/"},
      {u"/tmp/pelmo-0/\\Korvane\\zulp.zip", "/tmp/pelmo-0/Korvane/zulp.zip"},
      {u"\\Korvane", "/Korvane"},
      {u"rel\\x", "rel/x"},
      {u"F:\\x", nullptr},
      {u"1:\\x", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    const auto mapped = MapPath(c.system);
    if (c.host == nullptr) {
      EXPECT_FALSE(mapped.has_value());
    } else {
      ASSERT_TRUE(mapped.has_value());
      EXPECT_EQ(*mapped, c.host);
    }
  }
}

TEST_F(MapPathTest, RejectsEmbeddedNul) {
  // The explicit lengths keep each NUL inside the string, so a path on a letter and a host path
  // are both refused, not cut short at the NUL.
  EXPECT_FALSE(MapPath(std::u16string(u"E:\\a\0b", 6)).has_value());
  EXPECT_FALSE(MapPath(std::u16string(u"/a\0b", 4)).has_value());
}

TEST_F(MapPathTest, TableKeepsEntriesInLetterOrder) {
  const auto entries = DriveTable::Instance().Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].letter, 'C');
  EXPECT_EQ(entries[2].letter, 'G');
  DriveTable::Instance().Remove('E');
  EXPECT_FALSE(DriveTable::Instance().Find('E').has_value());
}

}  // namespace
