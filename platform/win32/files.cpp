#include "platform/files.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "platform/drive_table.h"
#include "platform/text.h"
#include "platform/win32/handles.h"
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

}  // namespace

File::~File() {
  Close();
}

File::File(File&& other) noexcept : handle_(other.handle_), canSeek_(other.canSeek_) {
  other.handle_ = nullptr;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    canSeek_ = other.canSeek_;
    other.handle_ = nullptr;
  }
  return *this;
}

File File::OpenRead(std::u16string_view path, ShareMode share) {
  return OpenForReading(path, share, false);
}

File File::OpenRegular(std::u16string_view path, ShareMode share) {
  return OpenForReading(path, share, true);
}

// Read sharing also admits a writer that holds the file already (the downloader's own temporary
// file, read while it is still open). Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be
// opened; for a regular file a reparse point (a link) is opened itself, and then refused.
File File::OpenForReading(std::u16string_view path, ShareMode share, bool regularOnly) {
  if (HasNul(path)) return {};
  const DWORD shareMode = share == ShareMode::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (regularOnly ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  win32::UniqueHandle handle = win32::Own(CreateFileW(
      WidePath(path).c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!handle) return {};
  const DWORD type = GetFileType(handle.get());
  if (regularOnly) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return {};
    }
  }
  return File(handle.release(), type == FILE_TYPE_DISK);
}

File File::CreateAlways(std::u16string_view path, std::uint32_t attributes) {
  if (HasNul(path)) return {};
  // CREATE_ALWAYS truncates an existing file and refuses a read-only one (access denied). The
  // refusal is checked first as well: wine run by root on Linux would truncate it.
  const DWORD existing = GetFileAttributesW(WidePath(path).c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0) return {};
  const DWORD flags = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes & ~kAttrDirectory;
  win32::UniqueHandle handle = win32::Own(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0,
                                                      nullptr, CREATE_ALWAYS, flags, nullptr));
  if (!handle) return {};
  const bool canSeek = GetFileType(handle.get()) == FILE_TYPE_DISK;
  return File(handle.release(), canSeek);
}

bool File::Read(void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (handle_ == nullptr) return false;
  auto* out = static_cast<char*>(buffer);
  while (*got < size) {
    const DWORD ask = static_cast<DWORD>(std::min(size - *got, kMaxChunk));
    DWORD read = 0;
    if (!ReadFile(handle_, out + *got, ask, &read, nullptr)) {
      // A pipe whose writer has gone ends like a file.
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (read == 0) break;
    *got += read;
  }
  return true;
}

bool File::ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (handle_ == nullptr || !canSeek_ || offset < 0) return false;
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
    if (!ReadFile(handle_, out + *got, ask, &read, &where)) {
      ok = GetLastError() == ERROR_HANDLE_EOF;
      break;
    }
    if (read == 0) break;
    *got += read;
  }
  return Seek(position, SeekOrigin::Begin) && ok;
}

bool File::Write(const void* buffer, std::size_t size) {
  if (handle_ == nullptr) return false;
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const DWORD ask = static_cast<DWORD>(std::min(size - done, kMaxChunk));
    DWORD written = 0;
    if (!WriteFile(handle_, in + done, ask, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

bool File::Seek(std::int64_t offset, SeekOrigin origin) {
  if (handle_ == nullptr || !canSeek_) return false;
  const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                       : origin == SeekOrigin::Current ? FILE_CURRENT
                                                       : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  return SetFilePointerEx(handle_, distance, nullptr, method) != 0;
}

std::int64_t File::Position() const {
  if (handle_ == nullptr) return -1;
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) return -1;
  return position.QuadPart;
}

std::int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (handle_ == nullptr || !GetFileSizeEx(handle_, &size)) return -1;
  return size.QuadPart;
}

bool File::SetTimes(const FileTime* creation, const FileTime* access, const FileTime* write) {
  if (handle_ == nullptr) return false;
  FILETIME times[3]{};
  if (creation != nullptr) times[0] = ToFiletime(*creation);
  if (access != nullptr) times[1] = ToFiletime(*access);
  if (write != nullptr) times[2] = ToFiletime(*write);
  return SetFileTime(handle_, creation != nullptr ? &times[0] : nullptr,
                     access != nullptr ? &times[1] : nullptr,
                     write != nullptr ? &times[2] : nullptr) != 0;
}

bool File::Flush() {
  return handle_ != nullptr && FlushFileBuffers(handle_) != 0;
}

void File::Close() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

namespace {

std::optional<std::uint64_t>& FreeSpaceOverride() {
  static std::optional<std::uint64_t> value;
  return value;
}

// One name inside a folder: no separator, not "." or "..".
bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(u"\\/:") == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

std::u16string Join(const std::u16string& folder, std::u16string_view name) {
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
  return path.append(name);
}

DWORD AttributesOf(const std::u16string& path) {
  return GetFileAttributesW(win32::Wide(path));
}

bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         !IsLink(attributes);
}

// Removes whatever non-folder entry is at `path` (a link goes, never its target), read-only or not.
bool RemoveEntry(const std::u16string& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RemoveDirectoryW(win32::Wide(path)) != 0;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(win32::Wide(path), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return DeleteFileW(win32::Wide(path)) != 0;
}

}  // namespace

Folder::~Folder() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = nullptr;
  }
  return *this;
}

// Held without delete sharing, the folder can be neither renamed nor removed while it is open,
// so its path keeps naming it.
Folder Folder::Open(std::u16string_view path) {
  if (HasNul(path)) return {};
  const std::u16string wanted(path);
  win32::UniqueHandle handle = win32::Own(
      CreateFileW(win32::Wide(wanted), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {};
  }
  return Folder(handle.release(), wanted);
}

Folder Folder::MakeChild(std::u16string_view name) const {
  if (handle_ == nullptr || !IsPlainName(name)) return {};
  const std::u16string path = Join(path_, name);
  DWORD attributes = AttributesOf(path);
  if (IsLink(attributes)) {
    if (!RemoveEntry(path, attributes)) return {};
    attributes = INVALID_FILE_ATTRIBUTES;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(win32::Wide(path), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return {};
  }
  return IsRealFolder(AttributesOf(path)) ? Open(path) : Folder();
}

Folder Folder::OpenChild(std::u16string_view name) const {
  if (handle_ == nullptr || !IsPlainName(name)) return {};
  const std::u16string path = Join(path_, name);
  return IsRealFolder(AttributesOf(path)) ? Open(path) : Folder();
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
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) != FALSE && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

}  // namespace

int Folder::RemoveLeftoverReplacements() const {
  if (handle_ == nullptr) return 0;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(win32::Wide(Join(path_, u".*.pelmo-*")), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    const std::u16string name = win32::FromWide(found.cFileName);
    const auto owner = LeftoverOwner(name);
    if (!owner || *owner == GetCurrentProcessId() || ProcessRuns(*owner)) continue;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    if (RemoveEntry(Join(path_, name), found.dwFileAttributes)) ++removed;
  } while (FindNextFileW(search, &found) != FALSE);
  FindClose(search);
  return removed;
}

bool Folder::DeleteFile(std::u16string_view name) const {
  if (handle_ == nullptr || !IsPlainName(name)) return false;
  const std::u16string path = Join(path_, name);
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || IsRealFolder(attributes)) return false;
  return RemoveEntry(path, attributes);
}

bool Folder::RemoveFolder(std::u16string_view name) const {
  if (handle_ == nullptr || !IsPlainName(name)) return false;
  const std::u16string path = Join(path_, name);
  return IsRealFolder(AttributesOf(path)) && RemoveDirectoryW(win32::Wide(path)) != 0;
}

ReplacementFile::~ReplacementFile() {
  Discard();
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      temporaryName_(std::move(other.temporaryName_)),
      targetName_(std::move(other.targetName_)),
      file_(std::move(other.file_)) {
  other.temporaryName_.clear();
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    Discard();
    folder_ = std::move(other.folder_);
    temporaryName_ = std::move(other.temporaryName_);
    targetName_ = std::move(other.targetName_);
    file_ = std::move(other.file_);
    other.temporaryName_.clear();
  }
  return *this;
}

// The names are kept as UTF-8 in the shared layout of the object; they convert back unchanged.
ReplacementFile ReplacementFile::Create(const Folder& folder, std::u16string_view name) {
  return Make(folder, name, true);
}

ReplacementFile ReplacementFile::CreateBeside(const Folder& folder, std::u16string_view name) {
  return Make(folder, name, false);
}

ReplacementFile ReplacementFile::Make(const Folder& folder, std::u16string_view name,
                                      bool ownNameFirst) {
  ReplacementFile replacement;
  if (!folder.IsOpen() || !IsPlainName(name)) return replacement;
  const std::u16string target = Join(folder.path_, name);
  const bool taken = !ownNameFirst || AttributesOf(target) != INVALID_FILE_ATTRIBUTES;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::u16string temporary(name);
    if (taken) {
      temporary = u"." + temporary + u".pelmo-" +
                  Utf8ToUtf16(std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount64() % 100000 + attempt));
    }
    win32::UniqueHandle handle =
        win32::Own(CreateFileW(win32::Wide(Join(folder.path_, temporary)), GENERIC_WRITE, 0,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle) {
      replacement.folder_ = folder.path_;
      replacement.temporaryName_ = Utf16ToUtf8(temporary);
      replacement.targetName_ = Utf16ToUtf8(name);
      replacement.file_ = File(handle.release(), true);
      return replacement;
    }
    if (!taken || GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return replacement;
}

bool ReplacementFile::Commit(std::uint32_t attributes) {
  if (!file_.IsOpen() || temporaryName_.empty()) return false;
  file_.Close();
  const std::u16string temporary = Join(folder_, Utf8ToUtf16(temporaryName_));
  const std::u16string target = Join(folder_, Utf8ToUtf16(targetName_));
  if (temporary != target) {
    const DWORD existing = AttributesOf(target);
    if (IsRealFolder(existing)) {
      Discard();
      return false;
    }
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(win32::Wide(target), existing & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!MoveFileExW(win32::Wide(temporary), win32::Wide(target),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      if (existing != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(win32::Wide(target), existing);
      Discard();
      return false;
    }
  }
  temporaryName_.clear();
  const DWORD wanted = attributes & ~kAttrDirectory;
  return SetFileAttributesW(win32::Wide(target), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted) != 0;
}

void ReplacementFile::Discard() {
  file_.Close();
  if (!temporaryName_.empty()) {
    DeleteFileW(win32::Wide(Join(folder_, Utf8ToUtf16(temporaryName_))));
    temporaryName_.clear();
  }
}

bool GetFreeSpace(std::u16string_view path, std::uint64_t* freeBytes, std::uint64_t* blockSize) {
  if (HasNul(path)) return false;
  const std::wstring wide = WidePath(path);
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return false;
  wchar_t volume[MAX_PATH] = {};
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  std::uint64_t block = 4096;
  if (GetVolumePathNameW(wide.c_str(), volume, MAX_PATH) &&
      GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
      sectorsPerCluster * bytesPerSector != 0) {
    block = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
  }
  *freeBytes = FreeSpaceOverride().value_or(available.QuadPart);
  *blockSize = block;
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

std::uint32_t GetFileAttributes(std::u16string_view path) {
  if (HasNul(path)) return kInvalidAttributes;
  return GetFileAttributesW(WidePath(path).c_str());
}

bool PathExists(std::u16string_view path) {
  return GetFileAttributes(path) != kInvalidAttributes;
}

bool CreateDirectory(std::u16string_view path) {
  // A volume's root is never made, only found.
  return !HasNul(path) && !IsDriveRoot(path) &&
         CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

bool DeleteFile(std::u16string_view path) {
  return !HasNul(path) && DeleteFileW(WidePath(path).c_str()) != 0;
}

bool RemoveDirectory(std::u16string_view path) {
  return !HasNul(path) && RemoveDirectoryW(WidePath(path).c_str()) != 0;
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
bool FlushVolume(std::u16string_view path) {
  if (HasNul(path) || !PathExists(path)) return false;
  const std::wstring wide = WidePath(path);
  if (wide.size() >= 2 && wide[1] == L':') {
    const std::wstring device = std::wstring(L"\\\\.\\") + wide.substr(0, 2);
    win32::UniqueHandle volume = win32::Own(
        CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (volume && FlushFileBuffers(volume.get())) return true;
  }
  if ((GetFileAttributes(path) & kAttrDirectory) != 0) return FlushDirectory(path);
  win32::UniqueHandle file = win32::Own(CreateFileW(
      wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, 0, nullptr));
  return file != nullptr && FlushFileBuffers(file.get()) != 0;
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
