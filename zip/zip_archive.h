#pragma once
// The upper layer of the ZIP support: describes an archive's entries by index and extracts them
// into files and folders below a base directory, with sanitised names, the entries' attributes
// and file times. Every operation answers a ZipResult.
//
// Calling order: Open; SetBaseDirectory when the target is not the current folder;
// GetEntryInfo(-1) for the count; for each index GetEntryInfo, then ExtractEntry; Close.
// Ascending indexes are the cheap order. One thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/card_file.h"
#include "platform/files.h"
#include "platform/time.h"
#include "zip/zip_central_directory.h"

namespace zip {

enum class ZipResult : std::uint32_t {
  Success = 0,             // done
  CannotOpen = 0x200,      // the archive is not a readable ZIP archive, or a target cannot be made
  WriteFailed = 0x400,     // writing to the target file failed, or the target has no room for it
  BadEntry = 0x700,        // the entry's records cannot be read or disagree, or its name is refused
  ReadFailed = 0x800,      // the entry's local extra field cannot be read
  WrongPassword = 0x1000,  // the check byte of an encrypted entry does not match
  BadArgument = 0x10000,   // the entry index is out of range
  DataFailed = 0x5000000,  // the data cannot be read or decoded, is short, or fails its CRC-32
};

// "Success", "CannotOpen", ...; "Unknown" for a value outside the set.
const char* ZipResultName(ZipResult result);

// How a file that nothing had the name of yet comes to be under its name. InPlace: made under its
// name at once and written there, which spares a rename. Whole: written under a temporary name
// and renamed into place once complete, with its times and attributes, as a replaced file always
// is; the name shows nothing or the whole file even when the writing is cut short (a file whose
// presence says that the rest is complete).
enum class NewFile { InPlace, Whole };

// Whether an extraction first looks at what the card holds under the target's name. WhenDifferent:
// a file that holds exactly the entry's bytes already (its length, then its bytes against the
// entry's inflated data, read from the card itself) is not written again; only its attributes and
// times are set where they differ. Always: every file is written (for comparisons).
enum class WriteMode { WhenDifferent, Always };

// What an extraction did on the card.
struct Extraction {
  bool written = false;     // the file's data was written
  bool foundEqual = false;  // the card held the entry's bytes already, so they were not written
  bool stampSet = false;    // an equal file's attributes or times were set
  // How the comparison of an equal file, or of a file that was then replaced, read the card.
  bool compared = false;
  platform::CardReadPath readPath = platform::CardReadPath::Cache;
  bool userSpaceDriver = false;
};

// What a file on the card holds against an entry's data.
enum class CardMatch {
  Same,        // the entry's bytes, its length and CRC-32 (a folder entry: a folder is there)
  Differs,     // another length or other bytes: `offset` is the first byte that differs
  Missing,     // nothing of that name, or no regular file (a folder entry: no folder)
  Unreadable,  // the card failed to deliver the file's data: `cause` says why
};
// "Same", "Differs", "Missing", "Unreadable".
const char* CardMatchName(CardMatch match);

struct CardComparison {
  CardMatch match = CardMatch::Same;
  // The first byte that differs; kUnsteady when two reads of the card returned different data
  // (the length and CRC-32 differed, the bytes then did not).
  std::uint64_t offset = 0;
  static constexpr std::uint64_t kUnsteady = UINT64_MAX;
  std::int64_t cardSize = -1;  // the file's length on the card, -1 when not known
  platform::CardReadPath readPath = platform::CardReadPath::Cache;
  bool userSpaceDriver = false;
  platform::SystemError cause;  // why it was missing or could not be read
};

// Room for names and paths, terminator included, as the system's path buffers have.
inline constexpr std::size_t kZipMaxPath = 260;

struct ZipEntryInfo {
  std::int32_t index = 0;        // position in the central directory; the count for the -1 query
  std::u16string name;           // sanitised, relative to the base directory, at most 259 units
  std::uint32_t attributes = 0;  // platform::kAttr* bits
  platform::FileTime accessTime = 0;
  platform::FileTime creationTime = 0;
  platform::FileTime writeTime = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
};

class ZipArchive {
 public:
  // Opens the archive at `path` (a system path); null when it cannot be opened or is not a
  // readable ZIP archive (*result, when given, then receives CannotOpen).
  static std::unique_ptr<ZipArchive> Open(std::u16string_view path, ZipResult* result = nullptr);
  // The same for an archive file already open (taken over).
  static std::unique_ptr<ZipArchive> Open(platform::File file, ZipResult* result = nullptr);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Index -1 asks for the count: info->index receives it, every other field is empty. An index
  // from 0 to count - 1 describes that entry; anything else is BadArgument.
  ZipResult GetEntryInfo(std::int32_t index, ZipEntryInfo* info);
  // The name of entry `index` as far as its central record can be read, decoded and sanitised
  // as GetEntryInfo would (a name too long for the paths is cut short and ends in "..."), for
  // telling which entry GetEntryInfo refused; empty when its record cannot be read at all.
  std::u16string EntryNameAsRead(std::int32_t index);
  // Writes entry `index` below the base directory under the relative name `targetName`
  // (normally the entry's own sanitised name). A file is written beside its target and put in
  // its place only once its data is complete and its CRC-32 holds, so a failure leaves the file
  // that was there as it was (folders made on the way stay). `newFile` says how a file appears
  // where nothing had its name. A target name that NameHoldsOnCard refuses is CannotOpen, for a
  // folder entry too, and nothing is made. When the target could not be made or written, `cause`
  // receives the system's cause of that failure; it is left alone otherwise (a refused name, an
  // entry whose data fails, success).
  // Before a file replaces one already there, the two are compared as the write mode says
  // (SetWriteMode); `done`, when given, receives what was done.
  ZipResult ExtractEntry(std::int32_t index, std::u16string_view targetName,
                         NewFile newFile = NewFile::InPlace, platform::SystemError* cause = nullptr,
                         Extraction* done = nullptr);
  // WhenDifferent unless set.
  void SetWriteMode(WriteMode mode) { writeMode_ = mode; }
  // Reads back, from the card itself, what the base directory holds under `targetName` for entry
  // `index`, and compares it with the entry: a file by its length and CRC-32 and, when they
  // differ, by its bytes against the entry's data inflated again, to find the first byte that
  // differs; a folder entry by a folder being there. Nothing is written. Success when the
  // comparison was made (`*result` tells what it found); otherwise the entry's own failure (its
  // data that cannot be read or fails its CRC-32: DataFailed).
  ZipResult CheckOnCard(std::int32_t index, std::u16string_view targetName, CardComparison* result);
  // Before the first write: whether the entries fit the file system of the base directory.
  // Their declared sizes, in whole blocks, count against its free space; the files they replace
  // count back in, less the largest of them, which stays while its replacement is written.
  // Entries that cannot be described are left to their own extraction. CannotOpen when the base
  // directory cannot be reached (a card gone), WriteFailed when the entries do not fit.
  // `room`, when given, receives the figures the answer rests on. When the package fits even with
  // nothing counted back in, the files it replaces are not looked at, and the needed bytes are
  // that upper bound. `cause`, when given, receives why the base directory's file system could not
  // be asked (CannotOpen).
  struct Room {
    std::uint64_t neededBytes = 0;
    std::uint64_t freeBytes = 0;
  };
  ZipResult CheckRoom(Room* room = nullptr, platform::SystemError* cause = nullptr);
  // Sets the folder that targets are written below by its path ("/host/path", "C:\\out"); a
  // separator is appended when the path does not end in one. Always Success. The folder is made
  // when missing (one level). A card is written through its open root instead (below).
  ZipResult SetBaseDirectory(std::u16string_view path);
  // Sets the open folder `base` (the root of the card held) as the folder targets are written
  // below; the archive keeps a handle of its own to it, and every folder and file it reaches is
  // opened inside it, never by a path. `shownAs` ("E:\\") names the folder in the path length
  // rule and in BaseDirectory(); a separator is appended when it does not end in one. Success, or
  // CannotOpen when the folder is closed or cannot be taken.
  ZipResult SetBaseDirectory(const platform::Folder& base, std::u16string_view shownAs);
  const std::u16string& BaseDirectory() const { return baseDirectory_; }
  // Closes the archive and releases the write buffer; later calls answer BadArgument.
  void Close();

 private:
  ZipArchive() = default;
  ZipResult ReadEntryInfo(ZipEntryInfo* info);
  // The current record, and in `entry` its index, sanitised name, attributes and sizes.
  ZipResult ReadNamedRecord(ZipCentralRecord* record, ZipEntryInfo* entry);
  // A file entry: its target's folder and name, the new file beside it, the data, its times,
  // and the new file put in the target's place.
  ZipResult WriteFileEntry(const ZipEntryInfo& info, std::u16string_view targetName,
                           NewFile newFile, platform::SystemError* cause, Extraction* done);
  // The new file for `file` in `folder` (below the base directory), made as `newFile` says;
  // closed when it cannot be made, and `cause`, when given, says why.
  platform::ReplacementFile CreateReplacement(std::u16string_view folder, std::u16string_view file,
                                              NewFile newFile, platform::SystemError* cause);
  // Removes what an ended run left in `into` (the folder `folder` below the base directory), the
  // first time a file goes there.
  void SweepLeftoversOnce(const platform::Folder& into, std::u16string_view folder);
  // Whether the file `file` in `into` holds exactly the current entry's data already; when it
  // does, its attributes and times are set where they differ. `done` records the comparison.
  // Any failure of the package's own data is returned; a file that cannot be read counts as
  // different (it is then replaced).
  ZipResult FindEqualOnCard(const platform::Folder& into, std::u16string_view file,
                            const ZipEntryInfo& info, Extraction* done);
  // How the card's bytes of a file compare with the current entry's inflated data, streamed
  // from their start in bounded memory.
  struct DataComparison {
    bool readFailed = false;   // the card did not deliver the file's data: `cause` says why
    bool same = false;         // the same bytes to the end of both
    std::uint64_t offset = 0;  // otherwise the first byte that differs
    platform::SystemError cause;
  };
  // The entry's own failure (DataFailed, WrongPassword) or Success; `out` tells what the
  // comparison found. The entry stream is closed afterwards.
  ZipResult CompareEntryData(platform::CardFile& file, DataComparison* out);
  // The folder `dir` below the base directory, opened without making anything; closed, with the
  // cause, when it is not there.
  platform::Folder OpenExistingFolder(std::u16string_view dir, platform::SystemError* cause) const;
  // The buffers of the comparisons, made on first need.
  bool HaveCompareBuffers();
  // The current entry's data written into `out` to its end, its CRC-32 checked. `cause`, when
  // given, receives why a write failed.
  ZipResult CopyEntryData(platform::ReplacementFile& out, platform::SystemError* cause);
  // What a target below the base directory holds now: its attributes (kInvalidAttributes for
  // nothing) and, for a regular file, its size.
  std::uint32_t TargetAttributes(std::u16string_view name) const;
  std::optional<std::uint64_t> TargetFileSize(std::u16string_view name) const;
  // The free space and block size of the base directory's file system, or of its nearest
  // existing folder; false when none can be asked.
  bool FindFreeSpace(std::uint64_t* freeBytes, std::uint64_t* block,
                     platform::SystemError* cause) const;
  // Whether a room count takes every entry as new (the upper bound) or looks at what each one's
  // target holds already.
  enum class Targets { AllNew, LookedAt };
  // The bytes the entries need, in whole blocks of `block` bytes: what they add, plus the
  // largest file replaced, which stays while its replacement is written.
  std::uint64_t MeasureNeededBytes(std::uint64_t block, Targets targets);
  // The folder `dir` below the base directory, made where missing, as MakeDirectoryPath makes
  // it, but reached from the deepest folder it shares with the one reached before; null when it
  // cannot be reached. The answer stays valid until the next call. `cause`, when given, receives
  // why it could not be reached.
  const platform::Folder* ReachFolder(std::u16string_view dir, platform::SystemError* cause);

  std::unique_ptr<ZipCentralDirectory> archive_;
  ZipEntryInfo cached_;
  std::int32_t cachedIndex_ = -1;
  std::vector<std::uint8_t> extraBuffer_;  // the local extra field being examined
  std::uint32_t cachedCrc_ = 0;            // the cached entry's CRC-32, from its central record
  std::unique_ptr<std::uint8_t[]> writeBuffer_;
  // The card's bytes being compared, aligned for reads past the system's cache.
  std::unique_ptr<platform::CardReadBuffer> readBuffer_;
  WriteMode writeMode_ = WriteMode::WhenDifferent;
  // The folder CheckOnCard read from last, by its name below the base directory.
  std::u16string checkedFolderName_;
  platform::Folder checkedFolder_;
  std::u16string baseDirectory_;
  // The base directory held open when it was given as a folder; closed when given by its path.
  platform::Folder baseFolder_;
  std::unordered_set<std::u16string> sweptFolders_;  // folders rid of an ended run's leftovers
  // The base directory and the folders inwards to the one reached last, each by its name and
  // held open, each opened inside the one before it.
  std::vector<std::pair<std::u16string, platform::Folder>> folderChain_;
};

// Name rules for entry names, exposed for tests: drive prefixes, leading separators and
// two-dot components that would climb above the base directory are removed.
std::u16string SanitizeEntryName(std::u16string name);
// Whether every folder and file name of `name` is one that FAT and NTFS keep as it is given:
// none ends in a dot or a space, none holds a character below 0x20 or one of <>:"|?*, none is
// longer than 255 units, and none is a Windows device (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-9, LPT0-9, with or without an extension). Empty and "." segments are passed over.
bool NameHoldsOnCard(std::u16string_view name);
// Creates `root` (one level, never a drive's root) when missing, then each folder of `dir` below
// it, each opened inside the one before so that no symbolic link on the way leads out of `root`
// (one in the way is replaced by a folder); "." and empty segments are passed over. Answers the
// innermost folder, or a closed one when it cannot be reached (`cause` then says why): a file
// created there then fails.
platform::Folder MakeDirectoryPath(std::u16string_view root, std::u16string_view dir,
                                   platform::SystemError* cause = nullptr);
// The attribute bits for a central record's host and external attributes. A name that ends in
// '/' or '\\' is a folder whatever the attributes say (writers such as jar mark folders so alone).
std::uint32_t MapEntryAttributes(std::uint32_t versionMadeBy, std::uint32_t externalAttributes,
                                 std::u16string_view name = {});
// Times from the DOS date and time, then from a "UT" block of the local extra field.
void SetEntryTimes(std::uint32_t dosDateTime, const std::uint8_t* extra, std::uint32_t extraLength,
                   ZipEntryInfo* info);

}  // namespace zip
