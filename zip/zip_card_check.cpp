// What the card holds against an entry: the comparison before a file is written (an equal file is
// left as it is) and the check after everything is written (each file read back from the card).
// Both read the card itself, not the system's memory of it (platform/card_file.h), in bounded
// memory: one buffer of the card's bytes beside one of the entry's inflated bytes.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/card_file.h"
#include "platform/files.h"
#include "zip/zip_archive.h"

namespace zip {

namespace {

// As large as the write buffer, which holds the entry's inflated bytes meanwhile.
constexpr std::uint32_t kCompareSize = 262144;
constexpr std::u16string_view kSeparators = u"\\/";

// FAT keeps a file's write time to 2 seconds: times nearer than that are the same to a card.
constexpr platform::FileTime kTimeGrain = 2 * 10000000ULL;

bool TimesDiffer(platform::FileTime a, platform::FileTime b) {
  return (a > b ? a - b : b - a) >= kTimeGrain;
}

}  // namespace

const char* CardMatchName(CardMatch match) {
  switch (match) {
    case CardMatch::Same:
      return "Same";
    case CardMatch::Differs:
      return "Differs";
    case CardMatch::Missing:
      return "Missing";
    case CardMatch::Unreadable:
      return "Unreadable";
  }
  return "Unknown";
}

bool ZipArchive::HaveCompareBuffers() {
  if (!writeBuffer_) writeBuffer_.reset(new (std::nothrow) std::uint8_t[kCompareSize]);
  if (!readBuffer_) readBuffer_.reset(new (std::nothrow) platform::CardReadBuffer(kCompareSize));
  return writeBuffer_ && readBuffer_ && readBuffer_->size() == kCompareSize;
}

ZipResult ZipArchive::CompareEntryData(platform::CardFile& file, DataComparison* out) {
  *out = DataComparison{};
  if (!HaveCompareBuffers()) return ZipResult::DataFailed;
  if (archive_->OpenEntry({}) != kZipOk) return ZipResult::DataFailed;
  const auto fail = [this](ZipResult result) {
    archive_->CloseEntry();
    return result;
  };
  std::uint8_t* inflated = writeBuffer_.get();
  std::uint64_t position = 0;
  bool entryEnded = false;
  // A buffer of the card's bytes, then as many of the entry's, until either ends or they differ.
  for (;;) {
    std::size_t got = 0;
    if (!file.Read(*readBuffer_, &got, &out->cause)) {
      out->readFailed = true;
      return fail(ZipResult::Success);
    }
    std::size_t have = 0;
    while (have < got && !entryEnded) {
      const int n =
          archive_->ReadEntry(inflated + have, static_cast<std::uint32_t>(got - have), &entryEnded);
      if (n == kZipPasswordFailed) return fail(ZipResult::WrongPassword);
      if (n < 0 || (n == 0 && !entryEnded)) return fail(ZipResult::DataFailed);
      have += static_cast<std::size_t>(n);
    }
    const std::size_t common = std::min(have, got);
    const std::uint8_t* card = readBuffer_->data();
    if (std::memcmp(card, inflated, common) != 0) {
      out->offset = position + static_cast<std::uint64_t>(
                                   std::mismatch(card, card + common, inflated).first - card);
      return fail(ZipResult::Success);
    }
    if (have != got) {  // the entry ended before the card's file
      out->offset = position + common;
      return fail(ZipResult::Success);
    }
    position += got;
    if (got < readBuffer_->size()) break;  // the card's file ended
  }
  // The card's file has ended: so must the entry.
  if (!entryEnded) {
    const int n = archive_->ReadEntry(inflated, kCompareSize, &entryEnded);
    if (n == kZipPasswordFailed) return fail(ZipResult::WrongPassword);
    if (n < 0 || (n == 0 && !entryEnded)) return fail(ZipResult::DataFailed);
    if (n > 0) {
      out->offset = position;
      return fail(ZipResult::Success);
    }
  }
  // All of the entry was delivered: a package whose data fails its CRC-32 proves nothing.
  if (archive_->CloseEntry() != kZipOk) return ZipResult::DataFailed;
  out->same = true;
  return ZipResult::Success;
}

ZipResult ZipArchive::FindEqualOnCard(const platform::Folder& into, std::u16string_view file,
                                      const ZipEntryInfo& info, Extraction* done) {
  platform::CardFile card = platform::CardFile::Open(into, file);
  // Nothing there, or nothing that is a regular file: it is replaced as it is.
  if (!card.IsOpen()) return ZipResult::Success;
  done->compared = true;
  done->readPath = card.ReadPath();
  done->userSpaceDriver = card.ThroughUserSpaceDriver();
  // The length first, which costs no read.
  if (card.Size() != static_cast<std::int64_t>(info.uncompressedSize)) return ZipResult::Success;
  DataComparison compared;
  const ZipResult data = CompareEntryData(card, &compared);
  // A file the card cannot deliver is written anew, and checked again after the last write.
  if (data != ZipResult::Success || compared.readFailed || !compared.same) return data;
  done->foundEqual = true;

  // Equal data: only the attributes and times that differ are set.
  platform::FileStamp stamp;
  if (card.GetStamp(&stamp)) {
    const bool attributesDiffer =
        ((stamp.attributes ^ info.attributes) & stamp.keptAttributes) != 0;
    const bool timesDiffer =
        TimesDiffer(stamp.writeTime, info.writeTime) ||
        (stamp.hasCreationTime && TimesDiffer(stamp.creationTime, info.creationTime));
    if (attributesDiffer || timesDiffer) {
      // As for a file written anew, times that cannot be set do not fail the entry.
      card.SetStamp(info.attributes, info.creationTime, info.accessTime, info.writeTime);
      done->stampSet = true;
    }
  }
  return ZipResult::Success;
}

platform::Folder ZipArchive::OpenExistingFolder(std::u16string_view dir,
                                                platform::SystemError* cause) const {
  // The base held open (a card's root) or, for a host folder, its path.
  platform::Folder folder = baseFolder_.IsOpen() ? baseFolder_.Duplicate()
                                                 : platform::Folder::Open(baseDirectory_, cause);
  std::size_t start = 0;
  while (folder.IsOpen() && start < dir.size()) {
    std::size_t end = dir.find_first_of(kSeparators, start);
    if (end == std::u16string_view::npos) end = dir.size();
    const std::u16string_view name = dir.substr(start, end - start);
    if (!name.empty() && name != u".") folder = folder.OpenChild(name, cause);
    start = end + 1;
  }
  return folder;
}

ZipResult ZipArchive::CheckOnCard(std::int32_t index, std::u16string_view targetName,
                                  CardComparison* result) {
  if (!archive_ || result == nullptr || index < 0 ||
      index >= static_cast<std::int64_t>(archive_->EntryCount())) {
    return ZipResult::BadArgument;
  }
  *result = CardComparison{};
  if (archive_->MoveTo(static_cast<std::uint32_t>(index)) != kZipOk) return ZipResult::BadEntry;
  if (index != cachedIndex_) {
    ZipEntryInfo fresh;
    const ZipResult read = ReadEntryInfo(&fresh);
    if (read != ZipResult::Success) return read;
  }
  if (!NameHoldsOnCard(targetName)) return ZipResult::CannotOpen;
  if ((cached_.attributes & platform::kAttrDirectory) != 0) {
    if (!OpenExistingFolder(targetName, &result->cause).IsOpen()) {
      result->match = CardMatch::Missing;
    }
    return ZipResult::Success;
  }
  const std::size_t split = targetName.find_last_of(kSeparators);
  const std::u16string_view folderPart =
      split == std::u16string_view::npos ? std::u16string_view{} : targetName.substr(0, split + 1);
  const std::u16string_view filePart = targetName.substr(folderPart.size());
  // Entries of one folder mostly follow each other: the folder of the last check is kept.
  if (!checkedFolder_.IsOpen() || checkedFolderName_ != folderPart) {
    checkedFolderName_.assign(folderPart);
    checkedFolder_ = OpenExistingFolder(folderPart, &result->cause);
  }
  const platform::Folder& folder = checkedFolder_;
  const auto open = [&]() {
    platform::CardFile file = platform::CardFile::Open(folder, filePart, &result->cause);
    if (!file.IsOpen()) {
      // Nothing of that name, or nothing that is a file, is missing; a card that fails to open
      // what is there is unreadable.
      const bool absent = platform::IsNotFound(result->cause) || result->cause.code == 0;
      result->match = absent ? CardMatch::Missing : CardMatch::Unreadable;
    }
    return file;
  };
  if (!folder.IsOpen()) {
    result->match = CardMatch::Missing;
    return ZipResult::Success;
  }
  platform::CardFile file = open();
  if (!file.IsOpen()) return ZipResult::Success;
  result->cardSize = file.Size();
  result->readPath = file.ReadPath();
  result->userSpaceDriver = file.ThroughUserSpaceDriver();

  // The length and CRC-32 of what the card returns, against the package's; the entry is not
  // inflated for a file that matches.
  if (result->cardSize == static_cast<std::int64_t>(cached_.uncompressedSize)) {
    if (!HaveCompareBuffers()) return ZipResult::DataFailed;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t length = 0;
    for (;;) {
      std::size_t got = 0;
      if (!file.Read(*readBuffer_, &got, &result->cause)) {
        result->match = CardMatch::Unreadable;
        return ZipResult::Success;
      }
      crc = static_cast<std::uint32_t>(crc32(crc, readBuffer_->data(), static_cast<uInt>(got)));
      length += got;
      if (got < readBuffer_->size()) break;
    }
    if (length == cached_.uncompressedSize && crc == cachedCrc_) return ZipResult::Success;
    file = open();
    if (!file.IsOpen()) return ZipResult::Success;
  }

  // Another length or CRC-32: the entry inflated again and compared byte by byte tells where.
  DataComparison compared;
  const ZipResult data = CompareEntryData(file, &compared);
  if (data != ZipResult::Success) return data;
  if (compared.readFailed) {
    result->match = CardMatch::Unreadable;
    result->cause = compared.cause;
    return ZipResult::Success;
  }
  result->match = CardMatch::Differs;
  result->offset = compared.same ? CardComparison::kUnsteady : compared.offset;
  return ZipResult::Success;
}

}  // namespace zip
