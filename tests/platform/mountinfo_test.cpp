/*
 * Tests the parser of mountinfo lines. Each line has fixed fields, then optional fields ended by a
 * lone '-', then the file system type, the source and the super options, with the kernel's octal
 * escapes decoded. ParseMountInfoLine gives no value for a malformed line, and ParseMountInfo
 * drops such lines but keeps the good ones in order.
 */
#include "platform/mountinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::ParseMountInfo;
using platform::ParseMountInfoLine;

// shared:1 and master:2 are optional fields before '-', and 8:17 splits into major 8 and minor 17.
// The second line has no optional fields and a root other than /.
TEST(MountInfoTest, ParsesFieldsAndOptionalFields) {
  const auto line = ParseMountInfoLine(
      "36 35 8:17 / /media/u/CARD rw,nosuid shared:1 master:2 - vfat /dev/sdb1 rw,uid=1000");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->major, 8u);
  EXPECT_EQ(line->minor, 17u);
  EXPECT_EQ(line->root, "/");
  EXPECT_EQ(line->mountPoint, "/media/u/CARD");
  EXPECT_EQ(line->fsType, "vfat");
  EXPECT_EQ(line->source, "/dev/sdb1");

  const auto bare = ParseMountInfoLine("21 27 0:20 /sub /proc rw,relatime - proc proc rw");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->major, 0u);
  EXPECT_EQ(bare->root, "/sub");
}

// An escape is a backslash and three octal digits, so \040 is 32, a space. Bytes escaped one at a
// time come back as those same bytes.
TEST(MountInfoTest, DecodesTheKernelsEscapes) {
  const struct {
    const char* field;
    const char* decoded;
  } cases[] = {
      {"/media/u/MY\\040CARD", "/media/u/MY CARD"},
      {"/a\\011b", "/a\tb"},
      {"/a\\012b", "/a\nb"},
      {"/a\\134b", "/a\\b"},
      {"/\\303\\251t\\303\\251", "/\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto line =
        ParseMountInfoLine(std::string("1 1 8:1 / ") + c.field + " rw - vfat /dev/sdb1 rw");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->mountPoint, c.decoded);
  }
}

// The line with its '_' turned into a NUL byte.
std::string WithNul(std::string line) {
  // Assigning into the string keeps its length, so the NUL stays inside the line.
  line[line.find('_')] = '\0';
  return line;
}

// Together the cases require: an exact field count after '-', escapes of exactly three octal
// digits from 001 to 0377, single spaces, no raw NUL, and a length bound below the last line's
// roughly 70000 bytes.
TEST(MountInfoTest, RejectsMalformedLines) {
  const std::string cases[] = {
      "",
      "garbage",
      "36 35 8:17 / /media/u/CARD rw shared:1 vfat /dev/sdb1 rw",     // no separator
      "36 35 8:17 / /media/u/CARD rw - vfat /dev/sdb1",               // field missing at the end
      "36 35 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw extra",      // one field too many
      "36 35 8:17 / - vfat /dev/sdb1 rw",                             // fixed fields missing
      "36 35 8 / /media/u/CARD rw - vfat /dev/sdb1 rw",               // no minor number
      "36 35 8:x / /media/u/CARD rw - vfat /dev/sdb1 rw",             // not a number
      "36 35 -8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw",           // negative
      "36 35 99999999999:1 / /media/u/CARD rw - vfat /dev/sdb1 rw",   // out of range
      "x 35 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw",             // bad mount id
      "36 35 8:17 / media/u/CARD rw - vfat /dev/sdb1 rw",             // relative mount point
      "36 35 8:17 sub /media/u/CARD rw - vfat /dev/sdb1 rw",          // relative root
      "36 35 8:17 / /media/u/CA\\04 rw - vfat /dev/sdb1 rw",          // short escape
      "36 35 8:17 / /media/u/CARD\\ rw - vfat /dev/sdb1 rw",          // trailing backslash
      "36 35 8:17 / /media/u/C\\400 rw - vfat /dev/sdb1 rw",          // escape above 0377
      "36 35 8:17 / /media/u/C\\000D rw - vfat /dev/sdb1 rw",         // escaped NUL
      "36 35 8:17 / /media/u/CARD rw - vfat /dev/sd\\x rw",           // bad escape in the source
      "36  35 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw",           // empty field
      "36 35 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw ",           // trailing space
      WithNul("36 35 8:17 / /media/u/CA_RD rw - vfat /dev/sdb1 rw"),  // raw NUL
      "36 35 8:17 / /" + std::string(70000, 'a') + " rw - vfat /dev/sdb1 rw",  // over-long
  };
  for (const auto& line : cases) {
    // Only the first 80 characters are traced, which keeps the over-long case readable.
    SCOPED_TRACE(line.substr(0, 80));
    EXPECT_FALSE(ParseMountInfoLine(line).has_value());
  }
}

// Of six lines, the garbage line, the empty line and the one with a short escape are dropped.
// Three remain in order, and the last one needs no final newline.
TEST(MountInfoTest, KeepsTheGoodLinesAroundBadOnes) {
  const auto lines = ParseMountInfo(
      "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "not a mount line\n"
      "\n"
      "2 1 8:17 / /media/u/CARD rw - vfat /dev/sdb1 rw\n"
      "3 1 8:33 / /media/u/\\04x rw - vfat /dev/sdc1 rw\n"
      "4 1 8:49 / /media/u/LAST rw - vfat /dev/sdd1 rw");  // no final newline
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].mountPoint, "/");
  EXPECT_EQ(lines[1].mountPoint, "/media/u/CARD");
  EXPECT_EQ(lines[2].mountPoint, "/media/u/LAST");
}

}  // namespace
