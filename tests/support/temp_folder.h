#pragma once
// A fresh folder below the system's temporary folder for one test, removed with everything in
// it (read-only files and folders included) when the object goes.

#include <filesystem>
#include <string>

namespace testsupport {

class TempFolder {
 public:
  // The folder is named "<prefix>-XXXXXX" below the temporary folder.
  explicit TempFolder(const std::string& prefix = "pelmo-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
