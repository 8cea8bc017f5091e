#include "zip/zip_archive.h"

#include <new>
#include <string>
#include <utility>

#include "platform/drive_table.h"
#include "platform/files.h"
#include "platform/text.h"
#include "zip/zip_entry_name.h"

namespace zip {

namespace {

// As large as the reader's staging area: deflated data is then inflated straight into it (no
// staging area, no copy out of one), and a file takes a write call per 256 KiB.
constexpr std::uint32_t kWriteBufferSize = 262144;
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

platform::Folder MakeDirectoryPath(std::u16string_view root, std::u16string_view dir,
                                   platform::SystemError* cause) {
  if (!root.empty() && !platform::PathExists(root)) platform::CreateDirectory(root);
  platform::Folder folder = platform::Folder::Open(root.empty() ? u"." : root, cause);
  // Each folder from the outermost inwards, opened inside the one before it; empty names (a
  // separator in first place, two in a row) and "." name no folder of their own.
  std::size_t start = 0;
  while (folder.IsOpen() && start < dir.size()) {
    std::size_t end = dir.find_first_of(kSeparators, start);
    if (end == std::u16string_view::npos) end = dir.size();
    if (root.size() + end > kMaxPathUnits) return {};
    const std::u16string_view name = dir.substr(start, end - start);
    if (!name.empty() && name != u".") folder = folder.MakeChild(name, cause);
    start = end + 1;
  }
  return folder;
}

std::unique_ptr<ZipArchive> ZipArchive::Open(std::u16string_view path, ZipResult* result) {
  return Open(platform::File::OpenRead(path, platform::ShareMode::Read), result);
}

std::unique_ptr<ZipArchive> ZipArchive::Open(platform::File file, ZipResult* result) {
  if (result != nullptr) *result = ZipResult::CannotOpen;
  std::unique_ptr<ZipArchive> reader(new (std::nothrow) ZipArchive);
  if (!reader) return nullptr;
  reader->SetBaseDirectory(platform::GetCurrentDirectory());
  reader->archive_ = ZipCentralDirectory::Open(std::move(file));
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
  folderChain_.clear();
  sweptFolders_.clear();
  checkedFolder_ = {};
  baseFolder_ = platform::Folder();
}

ZipResult ZipArchive::SetBaseDirectory(std::u16string_view path) {
  baseDirectory_.assign(path);
  if (!EndsWithSeparator(baseDirectory_)) baseDirectory_.push_back(u'\\');
  baseFolder_ = platform::Folder();
  folderChain_.clear();
  checkedFolder_ = {};
  return ZipResult::Success;
}

ZipResult ZipArchive::SetBaseDirectory(const platform::Folder& base, std::u16string_view shownAs) {
  SetBaseDirectory(shownAs);
  baseFolder_ = base.Duplicate();
  return baseFolder_.IsOpen() ? ZipResult::Success : ZipResult::CannotOpen;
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

ZipResult ZipArchive::ReadNamedRecord(ZipCentralRecord* record, ZipEntryInfo* entry) {
  char name[kZipMaxPath];
  if (archive_->ReadRecord(record, name, sizeof name) != kZipOk) return ZipResult::BadEntry;
  const std::string_view nameBytes(name, record->nameLength);
  // A NUL inside the name would end it early on the host: refused, like a name too long.
  if (nameBytes.find('\0') != std::string_view::npos) return ZipResult::BadEntry;
  std::u16string decoded = DecodeEntryName(*archive_, *record, nameBytes);
  if (decoded.size() > kMaxPathUnits) return ZipResult::BadEntry;
  entry->index = static_cast<std::int32_t>(archive_->CurrentIndex());
  entry->name = SanitizeEntryName(std::move(decoded));
  entry->attributes =
      MapEntryAttributes(record->versionMadeBy, record->externalAttributes, entry->name);
  entry->compressedSize = record->compressedSize;
  entry->uncompressedSize = record->uncompressedSize;
  return ZipResult::Success;
}

std::u16string ZipArchive::EntryNameAsRead(std::int32_t index) {
  if (!archive_ || index < 0 || index >= static_cast<std::int64_t>(archive_->EntryCount()) ||
      archive_->MoveTo(static_cast<std::uint32_t>(index)) != kZipOk) {
    return {};
  }
  // Room for any name the record can hold (its length is 16 bits), terminator included.
  std::vector<char> name(0x10000 + 1);
  ZipCentralRecord record;
  if (archive_->ReadRecord(&record, name.data(), name.size()) != kZipOk) return {};
  std::u16string decoded =
      DecodeEntryName(*archive_, record, std::string_view(name.data(), record.nameLength));
  for (char16_t& c : decoded) {
    if (c == u'\0') c = u'\uFFFD';  // a NUL would end the name early in a log line
  }
  decoded = SanitizeEntryName(std::move(decoded));
  if (decoded.size() > kMaxPathUnits) {
    decoded.resize(kMaxPathUnits);
    // Never half of a surrogate pair.
    if (decoded.back() >= 0xD800 && decoded.back() <= 0xDBFF) decoded.pop_back();
    decoded += u"...";
  }
  return decoded;
}

ZipResult ZipArchive::ReadEntryInfo(ZipEntryInfo* info) {
  ZipCentralRecord record;
  ZipEntryInfo entry;
  const ZipResult named = ReadNamedRecord(&record, &entry);
  if (named != ZipResult::Success) return named;
  ZipLocalLayout layout;
  if (archive_->CheckLocalHeader(&layout) != kZipOk) return ZipResult::BadEntry;
  extraBuffer_.resize(layout.extraLength);
  if (archive_->ReadBytesAt(layout.extraPosition, layout.extraLength, extraBuffer_.data()) !=
      kZipOk) {
    return ZipResult::ReadFailed;
  }
  SetEntryTimes(record.dosDateTime, extraBuffer_.data(), layout.extraLength, &entry);

  cached_ = entry;
  cachedIndex_ = entry.index;
  cachedCrc_ = record.crc32;
  *info = std::move(entry);
  return ZipResult::Success;
}

ZipResult ZipArchive::ExtractEntry(std::int32_t index, std::u16string_view targetName,
                                   NewFile newFile, platform::SystemError* cause,
                                   Extraction* done) {
  Extraction ignored;
  if (done == nullptr) done = &ignored;
  *done = Extraction{};
  if (!archive_ || index < 0 || index >= static_cast<std::int64_t>(archive_->EntryCount())) {
    return ZipResult::BadArgument;
  }
  if (archive_->MoveTo(static_cast<std::uint32_t>(index)) != kZipOk) return ZipResult::BadEntry;
  if (index != cachedIndex_) {
    ZipEntryInfo fresh;
    const ZipResult read = ReadEntryInfo(&fresh);
    if (read != ZipResult::Success) return read;
  }
  // A name the card's file systems would change (trailing dots or spaces dropped) or cannot
  // hold, or a device's name, is refused on every host alike, so one package makes one card.
  if (!NameHoldsOnCard(targetName)) return ZipResult::CannotOpen;
  if ((cached_.attributes & platform::kAttrDirectory) != 0) {
    ReachFolder(targetName, nullptr);
    return ZipResult::Success;
  }
  return WriteFileEntry(cached_, targetName, newFile, cause, done);
}

ZipResult ZipArchive::WriteFileEntry(const ZipEntryInfo& info, std::u16string_view targetName,
                                     NewFile newFile, platform::SystemError* cause,
                                     Extraction* done) {
  // Where the file goes: its folder below the base directory and its own name there. A path that
  // does not fit is refused rather than cut short into another file's name.
  const std::size_t split = targetName.find_last_of(kSeparators);
  const std::u16string_view folder =
      split == std::u16string_view::npos ? std::u16string_view{} : targetName.substr(0, split + 1);
  const std::u16string_view file = targetName.substr(folder.size());
  if (baseDirectory_.size() + targetName.size() > kMaxPathUnits) return ZipResult::CannotOpen;

  // What the card holds under the name already: a file with exactly the entry's bytes stays.
  if (writeMode_ == WriteMode::WhenDifferent) {
    if (const platform::Folder* into = ReachFolder(folder, nullptr)) {
      const ZipResult found = FindEqualOnCard(*into, file, info, done);
      if (found != ZipResult::Success || done->foundEqual) return found;
    }
  }

  // The new file, made beside whatever has its name.
  platform::ReplacementFile out = CreateReplacement(folder, file, newFile, cause);
  if (!out.IsOpen()) return ZipResult::CannotOpen;

  // The entry's data into it, its CRC-32 checked; then its times, and only now does it take the
  // place of what was there.
  ZipResult result = CopyEntryData(out, cause);
  done->written = true;
  if (result == ZipResult::Success) {
    out.Data().SetTimes(&info.creationTime, &info.accessTime, &info.writeTime);
    if (!out.Commit(info.attributes, cause)) result = ZipResult::CannotOpen;
  }
  out.Discard();  // after a failure: the file that was there stays as it was
  archive_->CloseEntry();
  return result;
}

platform::ReplacementFile ZipArchive::CreateReplacement(std::u16string_view folder,
                                                        std::u16string_view file, NewFile newFile,
                                                        platform::SystemError* cause) {
  const auto create = newFile == NewFile::Whole ? &platform::ReplacementFile::CreateBeside
                                                : &platform::ReplacementFile::Create;
  // The cause of the last failed step on the way to the file: a folder that cannot be made
  // tells more than the create that then fails in it.
  platform::SystemError folderCause;
  platform::SystemError createCause;
  bool folderReached = false;
  // One try: reach the folder through the chain of folders held open, rid it of an ended run's
  // leftovers the first time a file goes there, and create the file in it.
  const auto tryCreate = [&]() -> platform::ReplacementFile {
    const platform::Folder* into = ReachFolder(folder, &folderCause);
    folderReached = into != nullptr;
    if (into == nullptr) return {};
    SweepLeftoversOnce(*into, folder);
    return create(*into, file, &createCause);
  };

  // Entries of one folder usually follow each other, and folders their parents, so the held
  // folders mostly take the file at once. Should the create fail all the same (a held folder
  // went away), the folders are reached afresh from the base and the create is tried once more.
  const bool chainHeld = !folderChain_.empty();
  platform::ReplacementFile out = tryCreate();
  if (!out.IsOpen() && chainHeld) {
    folderChain_.clear();
    out = tryCreate();
  }
  if (!out.IsOpen()) {
    if (cause != nullptr) *cause = folderReached ? createCause : folderCause;
    folderChain_.clear();
  }
  return out;
}

void ZipArchive::SweepLeftoversOnce(const platform::Folder& into, std::u16string_view folder) {
  std::u16string folderPath = baseDirectory_;
  folderPath.append(folder);
  if (sweptFolders_.emplace(std::move(folderPath)).second) into.RemoveLeftoverReplacements();
}

ZipResult ZipArchive::CopyEntryData(platform::ReplacementFile& out, platform::SystemError* cause) {
  if (archive_->OpenEntry({}) != kZipOk) return ZipResult::DataFailed;
  if (!writeBuffer_) writeBuffer_.reset(new (std::nothrow) std::uint8_t[kWriteBufferSize]);
  if (!writeBuffer_) return ZipResult::DataFailed;
  // Piece by piece until the reader says the data is at its end.
  for (;;) {
    bool end = false;
    const int got = archive_->ReadEntry(writeBuffer_.get(), kWriteBufferSize, &end);
    if (got == kZipPasswordFailed) return ZipResult::WrongPassword;
    if (got < 0) return ZipResult::DataFailed;
    if (got > 0 && !out.Data().Write(writeBuffer_.get(), static_cast<std::size_t>(got), cause)) {
      return ZipResult::WriteFailed;
    }
    if (end) break;
    // The data ended before the entry's size was reached.
    if (got == 0) return ZipResult::DataFailed;
  }
  // A file whose data fails its CRC-32 must not pass for a good copy.
  return archive_->CloseEntry() == kZipOk ? ZipResult::Success : ZipResult::DataFailed;
}

const platform::Folder* ZipArchive::ReachFolder(std::u16string_view dir,
                                                platform::SystemError* cause) {
  if (folderChain_.empty()) {
    platform::Folder base = baseFolder_.IsOpen() ? baseFolder_.Duplicate(cause)
                                                 : MakeDirectoryPath(baseDirectory_, {}, cause);
    if (!base.IsOpen()) return nullptr;
    folderChain_.emplace_back(std::u16string(), std::move(base));
  }
  // Each folder from the outermost inwards; those the chain holds already under the same name
  // are passed, the first that differs and every one after it are opened anew.
  std::size_t depth = 1;
  std::size_t start = 0;
  while (start < dir.size()) {
    std::size_t end = dir.find_first_of(kSeparators, start);
    if (end == std::u16string_view::npos) end = dir.size();
    if (baseDirectory_.size() + end > kMaxPathUnits) return nullptr;
    const std::u16string_view name = dir.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == u".") continue;
    if (depth < folderChain_.size() && folderChain_[depth].first == name) {
      ++depth;
      continue;
    }
    folderChain_.erase(folderChain_.begin() + static_cast<std::ptrdiff_t>(depth),
                       folderChain_.end());
    platform::Folder child = folderChain_.back().second.MakeChild(name, cause);
    if (!child.IsOpen()) return nullptr;
    folderChain_.emplace_back(std::u16string(name), std::move(child));
    ++depth;
  }
  folderChain_.erase(folderChain_.begin() + static_cast<std::ptrdiff_t>(depth), folderChain_.end());
  return &folderChain_.back().second;
}

ZipResult ZipArchive::CheckRoom(Room* room, platform::SystemError* cause) {
  if (!archive_) return ZipResult::BadArgument;
  std::uint64_t freeBytes = 0;
  std::uint64_t block = 0;
  if (!FindFreeSpace(&freeBytes, &block, cause)) return ZipResult::CannotOpen;

  // First the upper bound, every entry counted as new, which needs no look at the targets. Only
  // when that does not fit is each entry's target looked at, and what it replaces counts back in.
  std::uint64_t needed = MeasureNeededBytes(block, Targets::AllNew);
  if (needed > freeBytes) needed = MeasureNeededBytes(block, Targets::LookedAt);
  if (room != nullptr) *room = {.neededBytes = needed, .freeBytes = freeBytes};
  return needed <= freeBytes ? ZipResult::Success : ZipResult::WriteFailed;
}

bool ZipArchive::FindFreeSpace(std::uint64_t* freeBytes, std::uint64_t* block,
                               platform::SystemError* cause) const {
  if (baseFolder_.IsOpen()) {
    if (!baseFolder_.GetFreeSpace(freeBytes, block, cause)) return false;
    if (*block == 0) *block = 1;
    return true;
  }
  // The base directory may still have to be made: its nearest existing folder then counts.
  std::u16string at = baseDirectory_;
  while (!platform::GetFreeSpace(at, freeBytes, block, cause)) {
    if (platform::IsDriveRoot(at) || at == u".") return false;
    while (EndsWithSeparator(at)) at.pop_back();
    const std::size_t split = at.find_last_of(kSeparators);
    if (split == std::u16string::npos) {
      at.assign(1, u'.');
    } else {
      at.resize(split + 1);
    }
  }
  if (*block == 0) *block = 1;
  return true;
}

std::uint64_t ZipArchive::MeasureNeededBytes(std::uint64_t block, Targets targets) {
  const auto blocks = [block](std::uint64_t bytes) { return (bytes + block - 1) / block * block; };
  const bool lookAtTargets = targets == Targets::LookedAt;
  // What the entries add, and the largest file that stays while its replacement is written.
  std::uint64_t growth = 0;
  std::uint64_t largestReplaced = 0;
  // Names and sizes come from the central records alone: the local headers and times that a full
  // description reads are not needed here.
  ZipCentralRecord record;
  ZipEntryInfo info;
  for (std::uint32_t index = 0; index < archive_->EntryCount(); ++index) {
    if (archive_->MoveTo(index) != kZipOk) break;  // no later record can be reached either
    if (ReadNamedRecord(&record, &info) != ZipResult::Success) continue;
    if ((info.attributes & platform::kAttrDirectory) != 0) {
      if (!lookAtTargets || TargetAttributes(info.name) == platform::kInvalidAttributes) {
        growth += block;
      }
      continue;
    }
    const std::uint64_t written = blocks(info.uncompressedSize);
    const std::uint64_t replaced =
        lookAtTargets ? blocks(TargetFileSize(info.name).value_or(0)) : 0;
    if (written > replaced) growth += written - replaced;
    largestReplaced = std::max(largestReplaced, std::min(replaced, written));
  }
  return growth + largestReplaced;
}

std::uint32_t ZipArchive::TargetAttributes(std::u16string_view name) const {
  if (baseFolder_.IsOpen()) return baseFolder_.AttributesBelow(name);
  return platform::GetFileAttributes(baseDirectory_ + std::u16string(name));
}

std::optional<std::uint64_t> ZipArchive::TargetFileSize(std::u16string_view name) const {
  if (baseFolder_.IsOpen()) return baseFolder_.RegularFileSizeBelow(name);
  return platform::GetRegularFileSize(baseDirectory_ + std::u16string(name));
}

}  // namespace zip
