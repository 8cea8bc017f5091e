#include "platform/card_file.h"

#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/relative_files.h"
#include "platform/win32/system.h"

namespace platform {
namespace {

constexpr ULONG kNoBuffering = 0x8;  // FILE_NO_INTERMEDIATE_BUFFERING: FILE_FLAG_NO_BUFFERING
// Reads, and the attributes and times that an equal file may still need.
constexpr ACCESS_MASK kAccess = GENERIC_READ | FILE_WRITE_ATTRIBUTES;

bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(u"\\/:") == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

// The file `name` below `folder` itself (a link as a link), read past the system's cache when
// `unbuffered`.
win32::UniqueHandle OpenForCheck(HANDLE folder, std::u16string_view name, bool unbuffered) {
  return win32::OpenBelow(
      folder, name, kAccess, FILE_SHARE_READ, win32::kOpen,
      win32::kNonDirectory | win32::kReparsePoint | (unbuffered ? kNoBuffering : 0));
}

FileTime FromFiletime(const FILETIME& time) {
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

LARGE_INTEGER AsLarge(FileTime time) {
  LARGE_INTEGER value{};
  value.QuadPart = static_cast<LONGLONG>(time);
  return value;
}

// Opens the file of `handle` again without the bypass, positioned at `at`; false when it cannot.
bool ReopenThroughCache(OwnedHandle& handle, std::uint64_t at) {
  win32::UniqueHandle buffered =
      win32::Own(ReOpenFile(handle.Get(), kAccess, FILE_SHARE_READ, FILE_FLAG_OPEN_REPARSE_POINT));
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(at);
  if (!buffered || !SetFilePointerEx(buffered.get(), position, nullptr, FILE_BEGIN)) return false;
  handle.Reset(buffered.release());
  return true;
}

}  // namespace

CardFile CardFile::Open(const Folder& folder, std::u16string_view name, SystemError* cause) {
  CardFile file;
  if (!folder.IsOpen() || !IsPlainName(name)) {
    Fail(cause, SystemErrorOf(folder.IsOpen() ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE));
    return file;
  }
  const HANDLE in = folder.handle_.Get();
  const bool bypass = BypassWanted();
  win32::UniqueHandle handle;
  if (bypass) handle = OpenForCheck(in, name, true);
  const bool unbuffered = handle != nullptr;
  // A file system that takes no unbuffered reads is read through the cache.
  if (!handle) handle = OpenForCheck(in, name, false);
  if (!handle) {
    Fail(cause, LastSystemError());
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    Fail(cause, RefusedBecause("a device, not a regular file"));
    return file;
  }
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    Fail(cause, LastSystemError());
    return file;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    Fail(cause, RefusedBecause("a symbolic link, not a regular file"));
    return file;
  }
  file.handle_.Reset(handle.release());
  file.path_ = unbuffered ? CardReadPath::Device : CardReadPath::Cache;
  file.name_.assign(name);
  return file;
}

std::int64_t CardFile::Size() const {
  LARGE_INTEGER size{};
  if (!handle_.IsOpen() || !GetFileSizeEx(handle_.Get(), &size)) return -1;
  return size.QuadPart;
}

bool CardFile::Read(CardReadBuffer& buffer, std::size_t* got, SystemError* cause) {
  *got = 0;
  if (!handle_.IsOpen() || buffer.size() == 0) {
    return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  }
  // Whole buffers, which are multiples of every sector size the cards use; only the last read
  // of the file comes back short.
  while (*got < buffer.size()) {
    DWORD read = 0;
    const DWORD ask = static_cast<DWORD>(buffer.size() - *got);
    if (!ReadFile(handle_.Get(), buffer.data() + *got, ask, &read, nullptr)) {
      const SystemError error = LastSystemError();
      if (error.code == ERROR_HANDLE_EOF) break;
      // A volume whose sectors are larger than the buffer's alignment takes no unbuffered read
      // of it: the file is read on through the cache.
      if (error.code == ERROR_INVALID_PARAMETER && path_ == CardReadPath::Device &&
          ReopenThroughCache(handle_, offset_ + *got)) {
        path_ = CardReadPath::Cache;
        continue;
      }
      return Fail(cause, error);
    }
    if (read == 0) break;
    *got += read;
    // An unbuffered read that ends off a sector boundary has met the end of the file.
    if (path_ == CardReadPath::Device && *got % 4096 != 0) break;
  }
  if (!PassesFilter(name_, offset_, std::span<std::uint8_t>(buffer.data(), *got))) {
    return Fail(cause, SystemErrorOf(ERROR_CRC));
  }
  offset_ += *got;
  return true;
}

bool CardFile::GetStamp(FileStamp* stamp) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle_.IsOpen() || !GetFileInformationByHandle(handle_.Get(), &info)) return false;
  stamp->attributes =
      info.dwFileAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  stamp->keptAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
  stamp->writeTime = FromFiletime(info.ftLastWriteTime);
  stamp->creationTime = FromFiletime(info.ftCreationTime);
  stamp->hasCreationTime = true;
  return true;
}

bool CardFile::SetStamp(std::uint32_t attributes, FileTime creation, FileTime access,
                        FileTime write, SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  FILE_BASIC_INFO basic{};
  basic.CreationTime = AsLarge(creation);
  basic.LastAccessTime = AsLarge(access);
  basic.LastWriteTime = AsLarge(write);
  const DWORD kept = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  basic.FileAttributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
  return SetFileInformationByHandle(handle_.Get(), FileBasicInfo, &basic, sizeof basic) != 0 ||
         Fail(cause, LastSystemError());
}

}  // namespace platform
