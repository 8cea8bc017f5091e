#pragma once
// The demo's virtual card: a folder holding the older card layout, made to look like an SD card
// in a USB card reader to the wizard's card detection, through a fake system root (mount table
// and sysfs) whose card mount point leads to the folder.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class FakeSystemTree;

namespace demo {

// Path below the card root -> size in bytes (folders end in '/' and have size 0).
using CardListing = std::map<std::string, std::uintmax_t>;

class VirtualCard {
 public:
  // Makes `cardFolder` afresh with the older layout (manifest version 1.0) and a system root
  // next to it in which it is the one removable card drive.
  explicit VirtualCard(const std::filesystem::path& cardFolder);
  ~VirtualCard();
  VirtualCard(const VirtualCard&) = delete;
  VirtualCard& operator=(const VirtualCard&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  std::string SystemRoot() const;
  // Where the card is mounted, as the fake mount table names it.
  static std::string MountPoint() { return "/media/demo/CARD"; }

  CardListing List() const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<FakeSystemTree> tree_;
};

// What changed between two listings, one line per entry ("+ added", "- removed", "~ changed").
std::string DescribeChanges(const CardListing& before, const CardListing& after);

}  // namespace demo
