#pragma once
// Temporary folders and small file helpers for the ZIP tests.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/temp_folder.h"
#include "zip/zip_archive.h"
#include "zip_writer.h"

namespace ziptest {

namespace fs = std::filesystem;

// The shared temporary folder, with host paths as UTF-16 for the system's services.
class TempFolder : public testsupport::TempFolder {
 public:
  TempFolder() : testsupport::TempFolder("pelmo-zip") {}
  // The host path of `relative` inside the folder.
  std::u16string U16(const std::string& relative = "") const {
    return platform::Utf8ToUtf16((path() / relative).string());
  }
};

void WriteBytes(const fs::path& path, const std::string& bytes);
std::string ReadBytes(const fs::path& path);
// The archive `bytes` (or one of `entries`) written as "package.zip" into `temp` and opened to
// extract into its folder "out"; nullptr when the reader refuses it.
std::unique_ptr<zip::ZipArchive> OpenPackage(const TempFolder& temp, const std::string& bytes);
std::unique_ptr<zip::ZipArchive> OpenPackage(const TempFolder& temp,
                                             std::vector<TestEntry> entries);
// Runs a shell command; true when it exits 0.
bool RunShell(const std::string& command);
// Every path below `root`, relative with '/' and sorted, folders with a trailing '/'.
std::string ListTree(const fs::path& root);

}  // namespace ziptest
