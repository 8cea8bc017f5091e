#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/relative_files.h"
#include "platform/win32/system.h"

namespace platform {
namespace {

using win32::Wide;

// The system takes both '\' and '/' as separators, so a system path is passed on as it is.
std::wstring WidePath(std::u16string_view path) {
  return std::wstring(reinterpret_cast<const wchar_t*>(path.data()), path.size());
}

bool HasNul(std::u16string_view path) {
  return path.empty() || path.find(u'\0') != std::u16string_view::npos;
}

// Reads and writes move at most this much per call (the system's counts are 32-bit).
constexpr std::size_t kMaxChunk = 1u << 30;

FILETIME ToFiletime(FileTime time) {
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return ft;
}

std::optional<std::uint64_t>& FreeSpaceOverride() {
  static std::optional<std::uint64_t> value;
  return value;
}

std::atomic<FlushRecorder> flushRecorder{nullptr};

// One name inside a folder: no separator, not "." or "..".
bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(u"\\/:") == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders are held without delete sharing: nobody renames or removes them while they are open.
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         !IsLink(attributes);
}

DWORD AttributesOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes
                                                   : INVALID_FILE_ATTRIBUTES;
}

bool SetAttributesOfHandle(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The entry `name` in `folder` itself (a link, not its target), for its attributes and for
// deleting it; nothing when there is no such entry.
win32::UniqueHandle OpenEntry(HANDLE folder, std::u16string_view name, ACCESS_MASK access) {
  return win32::OpenBelow(folder, name, access | FILE_READ_ATTRIBUTES, kShareAll, win32::kOpen,
                          win32::kReparsePoint);
}

using win32::AttributesBelow;

// Removes the entry `name` from `folder` (a link goes, never its target), read-only or not;
// `folders` says whether a real folder may go too (only when empty).
bool RemoveBelow(HANDLE folder, std::u16string_view name, bool folders,
                 SystemError* cause = nullptr) {
  const DWORD attributes = AttributesBelow(folder, name);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Fail(cause, SystemErrorOf(ERROR_FILE_NOT_FOUND));
  if (IsRealFolder(attributes) && !folders) return Fail(cause, SystemErrorOf(ERROR_ACCESS_DENIED));
  const win32::UniqueHandle entry = OpenEntry(folder, name, DELETE | FILE_WRITE_ATTRIBUTES);
  if (!entry) return Fail(cause, LastSystemError());
  // A link must open as itself: where the system follows it all the same (wine, for a link of
  // the host's), its target is never acted on.
  if (IsLink(attributes) != IsLink(AttributesOfHandle(entry.get()))) {
    return Fail(cause, SystemErrorOf(ERROR_ACCESS_DENIED));
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetAttributesOfHandle(entry.get(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return win32::MarkForDeletion(entry.get()) || Fail(cause, LastSystemError());
}

// The volume serial number of the volume an open handle lies on.
std::optional<std::uint32_t> VolumeSerialOf(HANDLE handle) {
  DWORD serial = 0;
  if (!GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    return std::nullopt;
  }
  return serial;
}

// Whether a handle opened through a folder lies on the folder's volume: a mounted folder inside
// it leads to another volume, whose serial differs. A folder whose own serial is unknown has
// nothing to compare with.
bool OnVolume(HANDLE handle, const std::optional<std::uint32_t>& serial) {
  return !serial || VolumeSerialOf(handle) == serial;
}

SystemError BeyondTheVolume() {
  return RefusedBecause("another volume is mounted there, beyond the card");
}

// A path on a drive of removable media, which the path services never change (files.h).
bool RefusedForChange(std::u16string_view path, SystemError* cause) {
  const char letter = path.size() >= 2 && path[1] == u':' ? UpperLetter(path[0]) : 0;
  if (letter == 0) return false;
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) != DRIVE_REMOVABLE) return false;
  Fail(cause, RefusedBecause(std::string("drive ") + letter +
                             ": holds removable media, changed only through the card held"));
  return true;
}

// A relative path below a folder with '\\' between its names; nothing when a name in it is "..",
// which would climb out, or it holds a NUL.
std::optional<std::u16string> RelativeBelow(std::u16string_view relative) {
  std::u16string rest(relative);
  for (char16_t& c : rest) {
    if (c == u'/') c = u'\\';
  }
  while (!rest.empty() && rest.back() == u'\\') rest.pop_back();
  if (rest.find(u'\0') != std::u16string::npos) return std::nullopt;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    if (rest.compare(start, end - start, u"..") == 0) return std::nullopt;
    start = end + 1;
  }
  return rest;
}

// The checks after an open for reading: a regular file when asked (no device, folder or link).
// `canSeek` tells whether it seeks.
bool CheckOpenedForReading(HANDLE handle, bool regularOnly, bool* canSeek, SystemError* cause) {
  const DWORD type = GetFileType(handle);
  if (regularOnly) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (type != FILE_TYPE_DISK) return Fail(cause, RefusedBecause("a device, not a regular file"));
    if (!GetFileInformationByHandle(handle, &info)) return Fail(cause, LastSystemError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Fail(cause, SystemErrorOf(ERROR_DIRECTORY));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Fail(cause, RefusedBecause("a symbolic link, not a regular file"));
    }
  }
  *canSeek = type == FILE_TYPE_DISK;
  return true;
}

}  // namespace

File File::OpenRead(std::u16string_view path, ShareMode share, SystemError* cause) {
  return OpenForReading(path, share, false, cause);
}

File File::OpenRegular(std::u16string_view path, ShareMode share, SystemError* cause) {
  return OpenForReading(path, share, true, cause);
}

// Read sharing also admits a writer that holds the file already (the downloader's own temporary
// file, read while it is still open). Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be
// opened; for a regular file a reparse point (a link) is opened itself, and then refused.
File File::OpenForReading(std::u16string_view path, ShareMode share, bool regularOnly,
                          SystemError* cause) {
  if (HasNul(path)) {
    Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
    return {};
  }
  const DWORD shareMode = share == ShareMode::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (regularOnly ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  win32::UniqueHandle handle = win32::Own(CreateFileW(
      WidePath(path).c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle) {
    Fail(cause, LastSystemError());
    return {};
  }
  bool canSeek = false;
  if (!CheckOpenedForReading(handle.get(), regularOnly, &canSeek, cause)) return {};
  return File(handle.release(), canSeek);
}

bool File::Read(void* buffer, std::size_t size, std::size_t* got, SystemError* cause) {
  *got = 0;
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  auto* out = static_cast<char*>(buffer);
  while (*got < size) {
    const DWORD ask = static_cast<DWORD>(std::min(size - *got, kMaxChunk));
    DWORD read = 0;
    if (!ReadFile(handle_.Get(), out + *got, ask, &read, nullptr)) {
      // A pipe whose writer has gone ends like a file.
      const SystemError error = LastSystemError();
      return error.code == ERROR_BROKEN_PIPE || Fail(cause, error);
    }
    if (read == 0) break;
    *got += read;
  }
  return true;
}

bool File::ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (!handle_.IsOpen() || !canSeek_ || offset < 0) return false;
  // A read with an offset moves the position of a synchronous handle: it is put back after.
  const std::int64_t position = Position();
  if (position < 0) return false;
  auto* out = static_cast<char*>(buffer);
  bool ok = true;
  while (*got < size) {
    const std::int64_t at = offset + static_cast<std::int64_t>(*got);
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    const DWORD ask = static_cast<DWORD>(std::min(size - *got, kMaxChunk));
    DWORD read = 0;
    if (!ReadFile(handle_.Get(), out + *got, ask, &read, &where)) {
      ok = GetLastError() == ERROR_HANDLE_EOF;
      break;
    }
    if (read == 0) break;
    *got += read;
  }
  return Seek(position, SeekOrigin::Begin) && ok;
}

bool File::Write(const void* buffer, std::size_t size, SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const DWORD ask = static_cast<DWORD>(std::min(size - done, kMaxChunk));
    DWORD written = 0;
    if (!WriteFile(handle_.Get(), in + done, ask, &written, nullptr)) {
      return Fail(cause, LastSystemError());
    }
    // Nothing written without a failure: the volume has no room left.
    if (written == 0) return Fail(cause, SystemErrorOf(ERROR_DISK_FULL));
    done += written;
  }
  return true;
}

bool File::Seek(std::int64_t offset, SeekOrigin origin) {
  if (!handle_.IsOpen() || !canSeek_) return false;
  const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                       : origin == SeekOrigin::Current ? FILE_CURRENT
                                                       : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  return SetFilePointerEx(handle_.Get(), distance, nullptr, method) != 0;
}

std::int64_t File::Position() const {
  if (!handle_.IsOpen()) return -1;
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle_.Get(), zero, &position, FILE_CURRENT)) return -1;
  return position.QuadPart;
}

std::int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!handle_.IsOpen() || !GetFileSizeEx(handle_.Get(), &size)) return -1;
  return size.QuadPart;
}

bool File::SetTimes(const FileTime* creation, const FileTime* access, const FileTime* write,
                    SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  FILETIME times[3]{};
  if (creation != nullptr) times[0] = ToFiletime(*creation);
  if (access != nullptr) times[1] = ToFiletime(*access);
  if (write != nullptr) times[2] = ToFiletime(*write);
  return SetFileTime(handle_.Get(), creation != nullptr ? &times[0] : nullptr,
                     access != nullptr ? &times[1] : nullptr,
                     write != nullptr ? &times[2] : nullptr) != 0 ||
         Fail(cause, LastSystemError());
}

bool File::Flush(SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  return FlushFileBuffers(handle_.Get()) != 0 || Fail(cause, LastSystemError());
}

void File::Close() {
  handle_.Reset();
}

Folder Folder::Open(std::u16string_view path, SystemError* cause) {
  if (HasNul(path)) {
    Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
    return {};
  }
  if (RefusedForChange(path, cause)) return {};
  win32::UniqueHandle handle =
      win32::Own(CreateFileW(win32::Wide(std::u16string(path)), kFolderAccess, kFolderShare,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    Fail(cause, LastSystemError());
    return {};
  }
  if ((AttributesOfHandle(handle.get()) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Fail(cause, SystemErrorOf(ERROR_DIRECTORY));
    return {};
  }
  Folder folder(handle.release());
  folder.volumeSerial_ = VolumeSerialOf(folder.handle_.Get());
  return folder;
}

Folder Folder::Duplicate(SystemError* cause) const {
  HANDLE copy = nullptr;
  if (!handle_.IsOpen() || !DuplicateHandle(GetCurrentProcess(), handle_.Get(), GetCurrentProcess(),
                                            &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    Fail(cause, handle_.IsOpen() ? LastSystemError() : SystemErrorOf(ERROR_INVALID_HANDLE));
    return {};
  }
  Folder folder(copy);
  folder.volumeSerial_ = volumeSerial_;
  return folder;
}

namespace {

// Why a call on a folder fails before it reaches the system.
SystemError NoFolderOrName(bool folderOpen) {
  return SystemErrorOf(folderOpen ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE);
}

// The folder `name` opened below `folder` as `disposition` says; nothing, with the cause, when
// that fails, what is there is no real folder (a mounted folder is a reparse point), or it lies
// on another volume than `serial`.
win32::UniqueHandle OpenFolderBelow(HANDLE folder, std::u16string_view name, ULONG disposition,
                                    const std::optional<std::uint32_t>& serial,
                                    SystemError* cause) {
  win32::UniqueHandle child =
      win32::OpenBelow(folder, name, kFolderAccess, kFolderShare, disposition,
                       win32::kDirectory | win32::kReparsePoint);
  if (!child) {
    Fail(cause, LastSystemError());
    return {};
  }
  if (!OnVolume(child.get(), serial)) {
    Fail(cause, BeyondTheVolume());
    return {};
  }
  if (!IsRealFolder(AttributesOfHandle(child.get()))) {
    Fail(cause, SystemErrorOf(ERROR_DIRECTORY));
    return {};
  }
  return child;
}

// The entry `relative` below `folder` itself (a link as a link), on the folder's volume only.
win32::UniqueHandle OpenEntryOnVolume(HANDLE folder, std::u16string_view relative,
                                      const std::optional<std::uint32_t>& serial) {
  const auto rest = RelativeBelow(relative);
  if (!rest) return {};
  win32::UniqueHandle entry = OpenEntry(folder, *rest, 0);
  if (!entry || !OnVolume(entry.get(), serial)) return {};
  return entry;
}

}  // namespace

Folder Folder::MakeChild(std::u16string_view name, SystemError* cause) const {
  if (!handle_.IsOpen() || !IsPlainName(name)) {
    Fail(cause, NoFolderOrName(handle_.IsOpen()));
    return {};
  }
  // A link of that name makes way for a folder of its own; anything else that is no folder
  // fails the create below.
  if (IsLink(win32::AttributesBelow(handle_.Get(), name)) &&
      !RemoveBelow(handle_.Get(), name, false)) {
    Fail(cause, LastSystemError());
    return {};
  }
  Folder child(
      OpenFolderBelow(handle_.Get(), name, win32::kOpenIf, volumeSerial_, cause).release());
  child.volumeSerial_ = volumeSerial_;
  return child;
}

Folder Folder::OpenChild(std::u16string_view name, SystemError* cause) const {
  if (!handle_.IsOpen() || !IsPlainName(name)) {
    Fail(cause, NoFolderOrName(handle_.IsOpen()));
    return {};
  }
  // A link is never followed, not even where the system would (wine, for a link of the host's).
  if (IsLink(win32::AttributesBelow(handle_.Get(), name))) {
    Fail(cause, SystemErrorOf(ERROR_DIRECTORY));
    return {};
  }
  Folder child(OpenFolderBelow(handle_.Get(), name, win32::kOpen, volumeSerial_, cause).release());
  child.volumeSerial_ = volumeSerial_;
  return child;
}

File Folder::OpenRegularFile(std::u16string_view name, ShareMode share, SystemError* cause) const {
  if (!handle_.IsOpen() || !IsPlainName(name)) {
    Fail(cause, NoFolderOrName(handle_.IsOpen()));
    return {};
  }
  const ULONG shareMode = share == ShareMode::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  win32::UniqueHandle handle =
      win32::OpenBelow(handle_.Get(), name, GENERIC_READ, shareMode, win32::kOpen,
                       win32::kNonDirectory | win32::kReparsePoint);
  if (!handle) {
    Fail(cause, LastSystemError());
    return {};
  }
  if (!OnVolume(handle.get(), volumeSerial_)) {
    Fail(cause, BeyondTheVolume());
    return {};
  }
  bool canSeek = false;
  if (!CheckOpenedForReading(handle.get(), true, &canSeek, cause)) return {};
  return File(handle.release(), canSeek);
}

std::uint32_t Folder::AttributesBelow(std::u16string_view relative) const {
  if (!handle_.IsOpen()) return kInvalidAttributes;
  const win32::UniqueHandle entry = OpenEntryOnVolume(handle_.Get(), relative, volumeSerial_);
  return entry ? AttributesOfHandle(entry.get()) : kInvalidAttributes;
}

std::optional<std::uint64_t> Folder::RegularFileSizeBelow(std::u16string_view relative) const {
  if (!handle_.IsOpen()) return std::nullopt;
  const win32::UniqueHandle entry = OpenEntryOnVolume(handle_.Get(), relative, volumeSerial_);
  const DWORD attributes = entry ? AttributesOfHandle(entry.get()) : INVALID_FILE_ATTRIBUTES;
  LARGE_INTEGER size{};
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !GetFileSizeEx(entry.get(), &size)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The free space of the volume is asked by the folder's own path, which names the folder held
// (its handle keeps it from being renamed), on the volume it lies on.
bool Folder::GetFreeSpace(std::uint64_t* freeBytes, std::uint64_t* blockSize,
                          SystemError* cause) const {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle_.Get(), path.data(),
                                           static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle_.Get(), path.data(), static_cast<DWORD>(path.size()),
                                       VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return Fail(cause, LastSystemError());
  path.resize(length);
  if (path.back() != L'\\') path.push_back(L'\\');
  return platform::GetFreeSpace(win32::FromWide(path), freeBytes, blockSize, cause);
}

namespace {

// The process that made a temporary file named ".<name>.pelmo-<pid>-<n>"; nothing for other
// names.
std::optional<unsigned long> LeftoverOwner(std::u16string_view name) {
  constexpr std::u16string_view kMark = u".pelmo-";
  const std::size_t mark = name.rfind(kMark);
  if (name.empty() || name[0] != u'.' || mark == std::u16string_view::npos || mark < 2) {
    return std::nullopt;
  }
  const std::u16string_view rest = name.substr(mark + kMark.size());
  const std::size_t dash = rest.find(u'-');
  if (dash == std::u16string_view::npos || dash == 0 || dash + 1 == rest.size())
    return std::nullopt;
  const auto digits = [](std::u16string_view part) {
    return part.size() <= 10 &&
           std::all_of(part.begin(), part.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return std::nullopt;
  const unsigned long long pid = std::stoull(Utf16ToUtf8(rest.substr(0, dash)));
  if (pid > 0xFFFFFFFFull) return std::nullopt;  // no process id: not one of ours
  return static_cast<unsigned long>(pid);
}

bool ProcessRuns(unsigned long pid) {
  const win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return GetExitCodeProcess(process.get(), &code) != FALSE && code == STILL_ACTIVE;
}

// The names of the regular files in an open folder (read through its handle).
std::vector<std::u16string> FileNamesIn(HANDLE folder) {
  std::vector<std::u16string> names;
  alignas(8) unsigned char buffer[16 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
    kind = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      if ((entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
          0) {
        names.emplace_back(reinterpret_cast<const char16_t*>(entry->FileName),
                           entry->FileNameLength / sizeof(wchar_t));
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return names;
}

}  // namespace

int Folder::RemoveLeftoverReplacements() const {
  if (!handle_.IsOpen()) return 0;
  int removed = 0;
  for (const std::u16string& name : FileNamesIn(handle_.Get())) {
    const auto owner = LeftoverOwner(name);
    if (!owner || *owner == GetCurrentProcessId() || ProcessRuns(*owner)) continue;
    if (RemoveBelow(handle_.Get(), name, false)) ++removed;
  }
  return removed;
}

bool Folder::DeleteFile(std::u16string_view name, SystemError* cause) const {
  if (!handle_.IsOpen() || !IsPlainName(name)) {
    return Fail(cause, NoFolderOrName(handle_.IsOpen()));
  }
  return RemoveBelow(handle_.Get(), name, false, cause);
}

bool Folder::RemoveFolder(std::u16string_view name, SystemError* cause) const {
  if (!handle_.IsOpen() || !IsPlainName(name)) {
    return Fail(cause, NoFolderOrName(handle_.IsOpen()));
  }
  const win32::UniqueHandle entry = OpenEntry(handle_.Get(), name, 0);
  if (!entry) return Fail(cause, LastSystemError());
  if (!IsRealFolder(AttributesOfHandle(entry.get()))) {
    return Fail(cause, SystemErrorOf(ERROR_DIRECTORY));
  }
  return RemoveBelow(handle_.Get(), name, true, cause);
}

// The names are kept as UTF-8 in the shared layout of the object; they convert back unchanged.
ReplacementFile ReplacementFile::Make(const Folder& folder, std::u16string_view name,
                                      bool ownNameFirst, SystemError* cause) {
  ReplacementFile replacement;
  if (!folder.IsOpen() || !IsPlainName(name)) {
    Fail(cause, NoFolderOrName(folder.IsOpen()));
    return replacement;
  }
  // With nothing of that name the file is made under its own name at once; the create itself
  // tells whether the name is taken (by anything: a link too, which is then replaced as itself),
  // with no look at the name beforehand.
  bool taken = !ownNameFirst;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::u16string temporary(name);
    if (taken) {
      temporary = u"." + temporary + u".pelmo-" +
                  Utf8ToUtf16(std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount64() % 100000 + attempt));
    }
    // DELETE, for the rename into place and for discarding it.
    win32::UniqueHandle handle =
        win32::OpenBelow(folder.handle_.Get(), temporary, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                         win32::kCreate, win32::kNonDirectory);
    if (handle) {
      replacement.folder_ = folder.handle_.Get();
      replacement.temporaryName_ = Utf16ToUtf8(temporary);
      replacement.targetName_ = Utf16ToUtf8(name);
      replacement.file_ = File(handle.release(), true);
      return replacement;
    }
    const SystemError error = LastSystemError();
    if (error.code != ERROR_FILE_EXISTS && error.code != ERROR_ALREADY_EXISTS) {
      Fail(cause, error);
      break;
    }
    if (!taken) {
      taken = true;
      --attempt;  // the own name was no attempt at a temporary one
    }
  }
  return replacement;
}

// The data goes through to the device on the file's own handle before the file takes its place,
// so that a file in place is a complete file, and the card's manifest, put in place last, is
// written only when everything before it is on the card.
bool ReplacementFile::Commit(std::uint32_t attributes, SystemError* cause) {
  if (!file_.IsOpen() || temporaryName_.empty()) {
    return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  }
  const std::u16string target = Utf8ToUtf16(targetName_);
  if (!file_.Flush(cause)) {
    Discard();
    return false;
  }
  if (const FlushRecorder recorder = flushRecorder.load()) recorder(target);
  // The rename is tried first: a target that is a real folder or read-only refuses it, and only
  // then is the target looked at. A read-only file in the way loses the attribute (and gets it
  // back should the rename fail again); a link is replaced as it is, its target never touched.
  if (temporaryName_ != targetName_ &&
      !win32::RenameBelow(file_.handle_.Get(), folder_, target, true)) {
    SystemError refused = LastSystemError();
    const DWORD existingAttributes = AttributesBelow(folder_, target);
    const bool readOnly = existingAttributes != INVALID_FILE_ATTRIBUTES &&
                          !IsRealFolder(existingAttributes) && !IsLink(existingAttributes) &&
                          (existingAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    bool renamed = false;
    if (readOnly) {
      if (const win32::UniqueHandle existing = OpenEntry(folder_, target, FILE_WRITE_ATTRIBUTES)) {
        SetAttributesOfHandle(existing.get(), existingAttributes & ~FILE_ATTRIBUTE_READONLY);
      }
      renamed = win32::RenameBelow(file_.handle_.Get(), folder_, target, true);
      if (!renamed) {
        refused = LastSystemError();
        if (const win32::UniqueHandle existing =
                OpenEntry(folder_, target, FILE_WRITE_ATTRIBUTES)) {
          SetAttributesOfHandle(existing.get(), existingAttributes);
        }
      }
    }
    if (!renamed) {
      Fail(cause, IsRealFolder(existingAttributes) ? SystemErrorOf(ERROR_ACCESS_DENIED) : refused);
      Discard();
      return false;
    }
  }
  temporaryName_.clear();
  const bool given = SetAttributesOfHandle(file_.handle_.Get(), attributes & ~kAttrDirectory) ||
                     Fail(cause, LastSystemError());
  file_.Close();
  folder_ = OwnedHandle::kEmpty;
  return given;
}

void ReplacementFile::Discard() {
  if (file_.IsOpen() && !temporaryName_.empty()) win32::MarkForDeletion(file_.handle_.Get());
  file_.Close();
  temporaryName_.clear();
  folder_ = OwnedHandle::kEmpty;
}

bool GetFreeSpace(std::u16string_view path, std::uint64_t* freeBytes, std::uint64_t* blockSize,
                  SystemError* cause) {
  if (HasNul(path)) return Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
  const std::wstring wide = WidePath(path);
  // The bytes free for this user (quotas applied), and the volume's whole size.
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) {
    return Fail(cause, LastSystemError());
  }
  wchar_t volume[MAX_PATH] = {};
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  std::uint64_t block = 4096;
  if (GetVolumePathNameW(wide.c_str(), volume, MAX_PATH) &&
      GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
      sectorsPerCluster * bytesPerSector != 0) {
    block = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
  }
  *blockSize = block;
  // A file system that reports no size at all has unknown room, not none: the writes will tell.
  *freeBytes = total.QuadPart == 0 ? UINT64_MAX : available.QuadPart;
  *freeBytes = FreeSpaceOverride().value_or(*freeBytes);
  return true;
}

std::optional<std::uint64_t> GetRegularFileSize(std::u16string_view path) {
  if (HasNul(path)) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void SetFreeSpaceForTesting(std::optional<std::uint64_t> freeBytes) {
  FreeSpaceOverride() = freeBytes;
}

// Windows files have no mode bits: creation changes none, so the seam has nothing to stand for.
void SetModeChangeForTesting(ModeChangeFunction) {}

void SetFlushRecorderForTesting(FlushRecorder recorder) {
  flushRecorder.store(recorder);
}

std::uint32_t GetFileAttributes(std::u16string_view path) {
  if (HasNul(path)) return kInvalidAttributes;
  return GetFileAttributesW(WidePath(path).c_str());
}

bool PathExists(std::u16string_view path) {
  return GetFileAttributes(path) != kInvalidAttributes;
}

bool CreateDirectory(std::u16string_view path, SystemError* cause) {
  if (HasNul(path)) return Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
  // A volume's root is never made, only found.
  if (IsDriveRoot(path)) return Fail(cause, SystemErrorOf(ERROR_ALREADY_EXISTS));
  if (RefusedForChange(path, cause)) return false;
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0 || Fail(cause, LastSystemError());
}

// Folder entries are part of the volume's metadata, which the system writes with the volume; a
// folder that cannot be opened is the failure to report.
bool FlushDirectory(std::u16string_view path) {
  if (HasNul(path)) return false;
  win32::UniqueHandle folder = win32::Own(CreateFileW(
      WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return folder != nullptr && (GetFileAttributesW(WidePath(path).c_str()) & kAttrDirectory) != 0;
}

// FlushFileBuffers on the volume device "\\.\E:" writes everything cached for the volume. Opening
// the device for writing needs administrator rights (and wine does not flush a volume device);
// otherwise the path itself is flushed (a file's data and its entry, or a folder's entries),
// which is what a normal user can ask for.
bool FlushVolume(std::u16string_view path, SystemError* cause) {
  if (HasNul(path)) return Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
  if (!PathExists(path)) return Fail(cause, LastSystemError());
  const std::wstring wide = WidePath(path);
  if (wide.size() >= 2 && wide[1] == L':') {
    const std::wstring device = std::wstring(L"\\\\.\\") + wide.substr(0, 2);
    win32::UniqueHandle volume = win32::Own(
        CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (volume && FlushFileBuffers(volume.get())) return true;
  }
  if ((GetFileAttributes(path) & kAttrDirectory) != 0) {
    return FlushDirectory(path) || Fail(cause, LastSystemError());
  }
  win32::UniqueHandle file = win32::Own(CreateFileW(
      wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, 0, nullptr));
  if (!file) return Fail(cause, LastSystemError());
  return FlushFileBuffers(file.get()) != 0 || Fail(cause, LastSystemError());
}

std::u16string GetCurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return {};
  buffer.resize(length);
  return win32::FromWide(buffer);
}

}  // namespace platform
