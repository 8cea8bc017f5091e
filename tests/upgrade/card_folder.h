#pragma once
// A fresh folder that stands for the card in drive E: for one test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/drive_table.h"

namespace testing_support {

class CardFolder {
 public:
  CardFolder() {
    char pattern[] = "/tmp/pelmo-card-XXXXXX";
    root_ = mkdtemp(pattern);
    platform::DriveTable::Instance().Set(platform::DriveEntry{'E', root_.string(), "", "", "", 0});
  }
  ~CardFolder() {
    platform::DriveTable::Instance().Remove('E');
    std::error_code ignored;
    // Read-only entries made by a test must not keep the folder from going.
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  CardFolder(const CardFolder&) = delete;
  CardFolder& operator=(const CardFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes a file below the card root, making its folders.
  void Write(const std::string& relative, std::string_view bytes) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(root_ / relative);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace testing_support
