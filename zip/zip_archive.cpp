#include "zip/zip_archive.h"

#include <new>
#include <string>

#include "platform/files.h"
#include "platform/text.h"

namespace zip {

namespace {

constexpr std::uint32_t kWriteBufferSize = 16384;
constexpr std::u16string_view kSeparators = u"\\/";

bool EndsWithSeparator(std::u16string_view path) {
  return !path.empty() && (path.back() == u'\\' || path.back() == u'/');
}

// Room for a path without its terminator.
constexpr std::size_t kMaxPathUnits = kZipMaxPath - 1;

}  // namespace

const char* ZipResultName(ZipResult result) {
  switch (result) {
    case ZipResult::Success:
      return "Success";
    case ZipResult::CannotOpen:
      return "CannotOpen";
    case ZipResult::WriteFailed:
      return "WriteFailed";
    case ZipResult::BadEntry:
      return "BadEntry";
    case ZipResult::ReadFailed:
      return "ReadFailed";
    case ZipResult::WrongPassword:
      return "WrongPassword";
    case ZipResult::BadArgument:
      return "BadArgument";
    case ZipResult::DataFailed:
      return "DataFailed";
  }
  return "Unknown";
}

void MakeDirectoryPath(std::u16string_view root, std::u16string_view dir) {
  if (!root.empty() && !platform::PathExists(root)) platform::CreateDirectory(root);
  if (dir.empty()) return;
  // Each folder from the outermost inwards: the part before every separator (one in first
  // place names no folder of its own), then the whole path.
  std::u16string path(root);
  const std::size_t rootLength = path.size();
  auto makeOne = [&](std::size_t length) {
    path.resize(rootLength);
    path.append(dir.substr(0, length));
    if (path.size() <= kMaxPathUnits && !platform::PathExists(path)) {
      platform::CreateDirectory(path);
    }
  };
  for (std::size_t at = dir.find_first_of(kSeparators, 1); at != std::u16string_view::npos;
       at = dir.find_first_of(kSeparators, at + 1)) {
    makeOne(at);
  }
  makeOne(dir.size());
}

std::unique_ptr<ZipArchive> ZipArchive::Open(std::u16string_view path, ZipResult* result) {
  if (result != nullptr) *result = ZipResult::CannotOpen;
  std::unique_ptr<ZipArchive> reader(new (std::nothrow) ZipArchive);
  if (!reader) return nullptr;
  reader->SetBaseDirectory(platform::GetCurrentDirectory());
  reader->archive_ = ZipCentralDirectory::Open(path);
  if (!reader->archive_) return nullptr;
  if (result != nullptr) *result = ZipResult::Success;
  return reader;
}

ZipArchive::~ZipArchive() {
  Close();
}

void ZipArchive::Close() {
  if (archive_) archive_->Close();
  archive_.reset();
  writeBuffer_.reset();
  cachedIndex_ = -1;
}

ZipResult ZipArchive::SetBaseDirectory(std::u16string_view path) {
  baseDirectory_.assign(path);
  if (!EndsWithSeparator(baseDirectory_)) baseDirectory_.push_back(u'\\');
  lastFolderPath_.clear();
  return ZipResult::Success;
}

ZipResult ZipArchive::GetEntryInfo(std::int32_t index, ZipEntryInfo* info) {
  if (!archive_ || info == nullptr) return ZipResult::BadArgument;
  const auto count = static_cast<std::int64_t>(archive_->EntryCount());
  if (index == -1) {
    *info = ZipEntryInfo{};
    info->index = static_cast<std::int32_t>(count);
    return ZipResult::Success;
  }
  if (index < -1 || index >= count) return ZipResult::BadArgument;
  if (index == cachedIndex_) {
    *info = cached_;
    return ZipResult::Success;
  }
  if (archive_->MoveTo(static_cast<std::uint32_t>(index)) != kZipOk) return ZipResult::BadEntry;
  return ReadEntryInfo(info);
}

ZipResult ZipArchive::ReadEntryInfo(ZipEntryInfo* info) {
  char name[kZipMaxPath];
  ZipCentralRecord record;
  if (archive_->ReadRecord(&record, name, sizeof name) != kZipOk) return ZipResult::BadEntry;
  ZipLocalLayout layout;
  if (archive_->CheckLocalHeader(&layout) != kZipOk) return ZipResult::BadEntry;
  extraBuffer_.resize(layout.extraLength);
  if (archive_->ReadBytesAt(layout.extraPosition, layout.extraLength, extraBuffer_.data()) !=
      kZipOk) {
    return ZipResult::ReadFailed;
  }

  const std::string_view nameBytes(name, record.nameLength);
  // A NUL inside the name would end it early on the host: refused, like a name too long.
  if (nameBytes.find('\0') != std::string_view::npos) return ZipResult::BadEntry;
  std::u16string decoded = platform::Utf8ToUtf16(nameBytes);
  if (decoded.size() > kMaxPathUnits) return ZipResult::BadEntry;

  ZipEntryInfo entry;
  entry.index = static_cast<std::int32_t>(archive_->CurrentIndex());
  entry.name = SanitizeEntryName(std::move(decoded));
  entry.attributes = MapEntryAttributes(record.versionMadeBy, record.externalAttributes);
  entry.compressedSize = record.compressedSize;
  entry.uncompressedSize = record.uncompressedSize;
  SetEntryTimes(record.dosDateTime, extraBuffer_.data(), layout.extraLength, &entry);

  cached_ = entry;
  cachedIndex_ = entry.index;
  *info = std::move(entry);
  return ZipResult::Success;
}

ZipResult ZipArchive::ExtractEntry(std::int32_t index, std::u16string_view targetName) {
  if (!archive_ || index < 0 || index >= static_cast<std::int64_t>(archive_->EntryCount())) {
    return ZipResult::BadArgument;
  }
  if (archive_->MoveTo(static_cast<std::uint32_t>(index)) != kZipOk) return ZipResult::BadEntry;
  if (index != cachedIndex_) {
    ZipEntryInfo fresh;
    const ZipResult read = ReadEntryInfo(&fresh);
    if (read != ZipResult::Success) return read;
  }
  if ((cached_.attributes & platform::kAttrDirectory) != 0) {
    MakeDirectoryPath(baseDirectory_, targetName);
    return ZipResult::Success;
  }
  return WriteFileEntry(cached_, targetName);
}

ZipResult ZipArchive::WriteFileEntry(const ZipEntryInfo& info, std::u16string_view targetName) {
  const std::size_t split = targetName.find_last_of(kSeparators);
  const std::u16string_view folder =
      split == std::u16string_view::npos ? std::u16string_view{} : targetName.substr(0, split + 1);
  const std::u16string_view file = targetName.substr(folder.size());

  std::u16string targetPath = baseDirectory_;
  targetPath.append(folder);
  targetPath.append(file);
  // A path that does not fit is refused rather than cut short into another file's name.
  if (targetPath.size() > kMaxPathUnits) return ZipResult::CannotOpen;

  // Entries of one folder usually follow each other: once a file was created in a folder, the
  // folder is known to exist and the existence checks are spared. Should the create fail all
  // the same (the folder went away), the folders are made as usual and the create is retried.
  const std::u16string_view folderPath =
      std::u16string_view(targetPath).substr(0, baseDirectory_.size() + folder.size());
  const bool folderKnown = folderPath == lastFolderPath_;
  if (!folderKnown) MakeDirectoryPath(baseDirectory_, folder);
  platform::File out = platform::File::CreateAlways(targetPath, info.attributes);
  if (!out.IsOpen() && folderKnown) {
    MakeDirectoryPath(baseDirectory_, folder);
    out = platform::File::CreateAlways(targetPath, info.attributes);
  }
  if (!out.IsOpen()) {
    lastFolderPath_.clear();
    return ZipResult::CannotOpen;
  }
  lastFolderPath_.assign(folderPath);

  ZipResult result = ZipResult::Success;
  if (archive_->OpenEntry({}) != kZipOk) {
    result = ZipResult::DataFailed;
  } else {
    if (!writeBuffer_) writeBuffer_.reset(new (std::nothrow) std::uint8_t[kWriteBufferSize]);
    result = writeBuffer_ ? ZipResult::Success : ZipResult::DataFailed;
  }
  while (result == ZipResult::Success) {
    bool end = false;
    const int got = archive_->ReadEntry(writeBuffer_.get(), kWriteBufferSize, &end);
    if (got == kZipPasswordFailed) {
      result = ZipResult::WrongPassword;
    } else if (got < 0) {
      result = ZipResult::DataFailed;
    } else if (got > 0 && !out.Write(writeBuffer_.get(), static_cast<std::size_t>(got))) {
      result = ZipResult::WriteFailed;
    } else if (end) {
      // A file whose data fails its CRC-32 must not pass for a good copy.
      if (archive_->CloseEntry() != kZipOk) {
        result = ZipResult::DataFailed;
      } else {
        out.SetTimes(&info.creationTime, &info.accessTime, &info.writeTime);
      }
      break;
    } else if (got == 0) {
      result = ZipResult::DataFailed;  // the data ended before the entry's size was reached
    }
  }
  out.Close();
  archive_->CloseEntry();
  return result;
}

}  // namespace zip
