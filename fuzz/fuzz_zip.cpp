// Archive bytes -> archive file -> describe every entry -> extract every entry into a fresh
// folder -> nothing may appear outside that folder.
// fuzz-libs: pelmo_zip pelmo_platform

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.h"
#include "zip/zip_archive.h"

namespace {

namespace fs = std::filesystem;

// The base directory lies three levels below the folder that holds the archive, so that a
// name climbing out of it shows up as a stray path inside that folder.
bool OnlyExpectedPaths(const fs::path& root) {
  const fs::path base = root / "a" / "b" / "out";
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (path == root / "archive.zip" || path == root / "a" || path == root / "a" / "b" ||
        path == base) {
      continue;
    }
    const auto relative = path.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
      std::fprintf(stderr, "created outside the base directory: %s\n", path.c_str());
      return false;
    }
  }
  return !error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string pattern = (fs::temp_directory_path() / "fuzz-zip-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 0;
  const fs::path root = pattern;
  std::error_code error;
  fs::create_directories(root / "a" / "b" / "out", error);
  {
    std::ofstream out(root / "archive.zip", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  auto archive = zip::ZipArchive::Open(platform::Utf8ToUtf16((root / "archive.zip").string()));
  if (archive) {
    archive->SetBaseDirectory(platform::Utf8ToUtf16((root / "a" / "b" / "out").string()));
    archive->CheckRoom();
    zip::ZipEntryInfo count;
    archive->GetEntryInfo(-1, &count);
    for (std::int32_t i = 0; i < count.index; ++i) {
      zip::ZipEntryInfo info;
      archive->GetEntryInfo(i, &info);
    }
    for (std::int32_t i = 0; i < count.index; ++i) {
      zip::ZipEntryInfo info;
      if (archive->GetEntryInfo(i, &info) == zip::ZipResult::Success) {
        archive->ExtractEntry(i, info.name);
      }
    }
    // Out of order, and indexes outside the range.
    zip::ZipEntryInfo info;
    archive->GetEntryInfo(0, &info);
    archive->ExtractEntry(count.index - 1, info.name);
    archive->ExtractEntry(count.index, u"x");
    archive->Close();
  }

  if (!OnlyExpectedPaths(root)) abort();
  fs::remove_all(root, error);
  return 0;
}
