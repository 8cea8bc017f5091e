/*
 * Builds a card folder with a few files, and a fake system tree where a USB card reader's
 * partition is mounted at a path linking to that folder; SystemRoot() hands out that tree's root.
 * List() snapshots the folder as relative paths with sizes, and DescribeChanges compares two
 * snapshots.
 */
#include "demo/virtual_card.h"

#include <fstream>
#include <sstream>

#include "support/fake_system_tree.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

VirtualCard::VirtualCard(const fs::path& cardFolder)
    : folder_(fs::absolute(cardFolder)), tree_(std::make_unique<FakeSystemTree>()) {
  std::error_code ignored;
  // Anything from an earlier run is removed, so each run starts from the same card; a missing
  // folder is not an error.
  fs::remove_all(folder_, ignored);
  fs::create_directories(folder_);
  WriteFile(folder_ / "korvane.dol", "Loader of the older card layout (made up for the demo).\n");
  WriteFile(folder_ / "zulp.xml",
            "<?xml version=\"1.0\"?>\r\n<ZULP>\r\n<VERSION>1.0</VERSION>\r\n"
            "</ZULP>\r\n");
  WriteFile(folder_ / "private/wii/title/rupe/content.bin", std::string(1024, '\x5a'));
  WriteFile(folder_ / "private/notes.txt", "A file of the user's that the upgrade leaves alone.\n");

  // The card reader's mount point inside the fake root leads to the card folder, so that the
  // folder itself can stay where the user can look at it after the demo.
  const std::string mountPoint = MountPoint();
  // The link's parent folders are made first, since creating the link does not create them.
  fs::create_directories(tree_->Path(mountPoint).parent_path());
  fs::create_directory_symlink(folder_, tree_->Path(mountPoint));
  tree_->SataDisk("sda", 8, 0).Partition("sda", "sda1", 8, 1).Mount("8:1", "/");
  tree_->UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", mountPoint);
}

VirtualCard::~VirtualCard() = default;

std::string VirtualCard::SystemRoot() const {
  return tree_->Root();
}

CardListing VirtualCard::List() const {
  CardListing listing;
  std::error_code error;
  // An iteration error stops the walk, and the listing holds only what was seen before it.
  for (fs::recursive_directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), folder_).generic_string();
    if (it->is_directory()) {
      // Folders end in '/' with size 0, so they can be added or removed but never shown as
      // resized.
      listing[relative + "/"] = 0;
    } else {
      listing[relative] = it->file_size();
    }
  }
  return listing;
}

// A path only in after is '+', one whose size differs is '~', for example "~ a.txt (10 -> 12
// bytes)", and one only in before is '-'.
std::string DescribeChanges(const CardListing& before, const CardListing& after) {
  std::ostringstream out;
  for (const auto& [path, size] : after) {
    const auto old = before.find(path);
    if (old == before.end()) {
      out << "  + " << path << (path.back() == '/' ? "" : " (" + std::to_string(size) + " bytes)")
          << "\n";
    } else if (old->second != size) {
      out << "  ~ " << path << " (" << old->second << " -> " << size << " bytes)\n";
    }
  }
  for (const auto& [path, size] : before) {
    if (after.find(path) == after.end()) out << "  - " << path << "\n";
  }
  return out.str();
}

}  // namespace demo
