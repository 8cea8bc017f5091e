/*
 * File and archive helpers for the ZIP tests. OpenPackage writes a built or given archive as
 * package.zip in the temp folder and opens it with extraction aimed at its out folder, and
 * ListTree renders whatever extraction left there as sorted text for comparison.
 */
#include "zip_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace ziptest {

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reusing the fixed name truncates any earlier package in the same folder; the base directory is
// set only when Open returned an archive, so a refused archive comes back as nullptr.
std::unique_ptr<zip::ZipArchive> OpenPackage(const TempFolder& temp, const std::string& bytes) {
  WriteBytes(temp.path() / "package.zip", bytes);
  auto archive = zip::ZipArchive::Open(temp.U16("package.zip"));
  if (archive) archive->SetBaseDirectory(temp.U16("out"));
  return archive;
}

std::unique_ptr<zip::ZipArchive> OpenPackage(const TempFolder& temp,
                                             std::vector<TestEntry> entries) {
  TestArchive source;
  source.entries = std::move(entries);
  return OpenPackage(temp, BuildZip(source));
}

bool RunShell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string ListTree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // As UTF-8 on both hosts (a Windows narrow string would be in the ANSI code page).
    const std::u8string relative = fs::relative(item.path(), root).generic_u8string();
    // The u8string's bytes are copied unchanged, so the text stays UTF-8 rather than passing
    // through a narrow-string conversion.
    std::string name(reinterpret_cast<const char*>(relative.data()), relative.size());
    if (item.is_directory()) name += '/';
    names.push_back(name);
  }
  // Sorting makes the text independent of the directory iteration order, which varies between file
  // systems.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

}  // namespace ziptest
