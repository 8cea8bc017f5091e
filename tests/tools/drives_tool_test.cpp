/*
 * Runs the drives tool built at DRIVES_TOOL on a fake system tree given through --root and
 * compares its standard output exactly. RunDrives builds one shell command, reads the whole pipe
 * into a string, and turns the wait status into an exit code. Each test first builds its disks,
 * partitions, mounts and card layouts in a FakeSystemTree, then expects one JSON line per lettered
 * volume, or none.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/fake_system_tree.h"

namespace {

struct ToolRun {
  std::string output;
  int exitCode = -1;
};

ToolRun RunDrives(const std::string& arguments) {
  ToolRun run;
  // Standard error goes to /dev/null so that only the JSON lines reach the pipe and the
  // comparison.
  FILE* pipe = popen((std::string(DRIVES_TOOL) + " " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  // A tool ended by a signal gives -1, as a failed popen does, so either case fails the exit-code
  // check.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep spaces and other shell characters in the tree's path as one argument.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

TEST(DrivesToolTest, PrintsOneJsonLinePerLetteredVolume) {
  FakeSystemTree tree;
  tree.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
  // These pseudo file systems are in the mount table but get no letter and print no line.
  tree.MountLine("30 1 0:5 / /proc rw - proc proc rw");
  tree.MountLine("31 1 0:25 / /run rw - tmpfs tmpfs rw");
  tree.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", "/media/u/CARD");
  tree.CardLayout("/media/u/CARD", {"private/", "zulp.dol"});
  tree.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
  // Quotes and a backslash in the mount point test the JSON escaping: the expected line shows them
  // as \" and \\.
  tree.Mount("8:33", "/media/u/MY \"NEW\" CARD\\1");
  // The fixed data disk is expected as Z: while the removable volumes take D: and E:; it carries
  // the layout, but it is not listed.
  tree.SataDisk("sdd", 8, 48).Partition("sdd", "sdd1", 8, 49).Mount("8:49", "/data");
  tree.CardLayout("/data", {"private/", "korvane.dol"});

  const ToolRun run = RunDrives("--root " + Quoted(tree.Root()));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output,
            "{\"drive\":\"C:\",\"mountPoint\":\"/\",\"device\":\"sda2\",\"removable\":false,"
            "\"removableMedia\":false,\"singleDisk\":true,\"cardLayout\":false,\"listed\":false}\n"
            "{\"drive\":\"D:\",\"mountPoint\":\"/media/u/CARD\",\"device\":\"sdb1\","
            "\"removable\":true,\"removableMedia\":true,\"singleDisk\":true,\"cardLayout\":true,"
            "\"listed\":true}\n"
            "{\"drive\":\"E:\",\"mountPoint\":\"/media/u/MY \\\"NEW\\\" CARD\\\\1\","
            "\"device\":\"sdc1\",\"removable\":true,\"removableMedia\":true,\"singleDisk\":true,"
            "\"cardLayout\":false,\"listed\":false}\n"
            "{\"drive\":\"Z:\",\"mountPoint\":\"/data\",\"device\":\"sdd1\",\"removable\":false,"
            "\"removableMedia\":false,\"singleDisk\":true,\"cardLayout\":true,\"listed\":false}\n");
}

// A tree with no mounts and a root that does not exist both give no output and status 0.
TEST(DrivesToolTest, PrintsNothingForAnEmptyOrMissingTree) {
  FakeSystemTree tree;
  const ToolRun empty = RunDrives("--root " + Quoted(tree.Root()));
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.output, "");
  const ToolRun missing = RunDrives("--root " + Quoted(tree.Root() + "/absent"));
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(missing.output, "");
}

}  // namespace
