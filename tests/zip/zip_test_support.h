#pragma once
// Temporary folders and small file helpers for the ZIP tests.

#include <filesystem>
#include <string>

#include "platform/text.h"

namespace ziptest {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it (read-only
// files and folders included) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  // The host path of `relative` inside the folder, as UTF-16 for the system's services.
  std::u16string U16(const std::string& relative = "") const {
    return platform::Utf8ToUtf16((path_ / relative).string());
  }

 private:
  fs::path path_;
};

void WriteBytes(const fs::path& path, const std::string& bytes);
std::string ReadBytes(const fs::path& path);
// Runs a shell command; true when it exits 0.
bool RunShell(const std::string& command);
// Every path below `root`, relative and sorted, folders with a trailing '/'.
std::string ListTree(const fs::path& root);

}  // namespace ziptest
