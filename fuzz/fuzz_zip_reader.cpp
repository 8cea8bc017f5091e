// Archive bytes -> archive file -> describe every entry (its name decoded and sanitised) and read
// its data through the inflate and CRC-32 path into memory, checking what the reader promises:
// the two layers agree on whether the archive opens, a described name is already sanitised and
// fits the path buffers, and no entry delivers more than its declared size, nor less when it
// reports its end. Only the archive file is written, so an input costs little.
// fuzz-libs: pelmo_zip pelmo_platform

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "zip/zip_archive.h"
#include "zip/zip_central_directory.h"

namespace {

namespace fs = std::filesystem;

// One archive file for the whole run, in a folder of its own (in memory where the host has one).
class ArchiveFile {
 public:
  ArchiveFile() {
    std::error_code error;
    const fs::path parent =
        fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path(error);
    std::string pattern = (parent / "fuzz-zip-reader-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    folder_ = pattern;
    path_ = (folder_ / "archive.zip").string();
    path16_ = platform::Utf8ToUtf16(path_);
  }
  ~ArchiveFile() {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  bool Write(const std::uint8_t* data, std::size_t size) const {
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
  }
  const std::u16string& Path() const { return path16_; }

 private:
  fs::path folder_;
  std::string path_;
  std::u16string path16_;
};

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  abort();
}

// Reads the current entry's data to its end, a failure or a read that delivers nothing.
void ReadWhole(zip::ZipCentralDirectory& directory, std::uint32_t declaredSize,
               std::vector<std::uint8_t>& buffer) {
  if (directory.OpenEntry({}) != zip::kZipOk) return;
  std::uint64_t delivered = 0;
  for (;;) {
    bool end = false;
    const int got =
        directory.ReadEntry(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &end);
    if (got < 0) break;
    delivered += static_cast<std::uint64_t>(got);
    Check(delivered <= declaredSize, "an entry delivered more than its declared size");
    if (end) {
      Check(delivered == declaredSize, "an entry ended before its declared size");
      break;
    }
    if (got == 0) break;
  }
  directory.CloseEntry();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ArchiveFile file;
  static std::vector<std::uint8_t> buffer(16384);
  if (!file.Write(data, size)) return 0;

  zip::ZipNameClash clash;
  auto archive = zip::ZipArchive::Open(file.Path(), nullptr, &clash);
  auto directory = zip::ZipCentralDirectory::Open(file.Path());
  // The upper layer also refuses two entries that a card would take for one; the directory itself
  // still reads.
  const bool clashes = clash.firstIndex >= 0;
  Check(!clashes || (archive == nullptr && directory != nullptr),
        "a name clash reported for an archive the directory cannot read");
  if (clashes) return 0;
  Check((archive != nullptr) == (directory != nullptr), "the two layers disagree on the open");
  if (!archive) return 0;

  zip::ZipEntryInfo count;
  archive->GetEntryInfo(-1, &count);
  Check(count.index == static_cast<std::int32_t>(directory->EntryCount()), "entry counts differ");
  for (std::int32_t i = 0; i < count.index; ++i) {
    zip::ZipEntryInfo info;
    const bool described = archive->GetEntryInfo(i, &info) == zip::ZipResult::Success;
    if (described) {
      Check(info.name.size() < zip::kZipMaxPath, "a name longer than the path buffers");
      Check(info.name.find(u'\0') == std::u16string::npos, "a NUL inside a name");
      Check(zip::SanitizeEntryName(info.name) == info.name, "a name that sanitising changes");
    }
    if (directory->MoveTo(static_cast<std::uint32_t>(i)) != zip::kZipOk) break;
    zip::ZipCentralRecord record;
    if (directory->ReadRecord(&record, nullptr, 0) != zip::kZipOk) continue;
    if (described) {
      Check(info.compressedSize == record.compressedSize &&
                info.uncompressedSize == record.uncompressedSize,
            "the description's sizes are not the record's");
    }
    ReadWhole(*directory, record.uncompressedSize, buffer);
  }
  archive->Close();
  directory->Close();
  return 0;
}
