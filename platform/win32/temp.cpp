#include "platform/temp.h"

#include <string>

#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"
// UNLEN; builds on <windows.h>.
#include <lmcons.h>

namespace platform {
namespace {

// A real folder, not a junction or symbolic link that could lead somewhere else.
bool IsPlainFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::wstring UserName() {
  // The longest user name and its terminating NUL.
  wchar_t name[UNLEN + 1] = {};
  DWORD size = UNLEN + 1;
  if (!GetUserNameW(name, &size) || size <= 1) return L"user";
  return std::wstring(name, size - 1);
}

}  // namespace

// GetTempPathW names the user's own temporary folder (%TMP%, %TEMP%, or the profile's), which
// others cannot reach; the program's files go one level below it, in a folder of its own.
std::u16string GetTempPath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  const std::string shared = Utf16ToUtf8(win32::FromWide(std::wstring_view(buffer, length)));
  return PrivateTempPathUnder(shared);
}

std::u16string PrivateTempPathUnder(const std::string& shared) {
  std::wstring folder(reinterpret_cast<const wchar_t*>(Utf8ToUtf16(shared).c_str()));
  if (folder.empty()) return {};
  if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  folder += L"pelmo-" + UserName();
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return {};
  }
  if (!IsPlainFolder(folder)) return {};
  return win32::FromWide(folder + L"\\");
}

// The user's temporary folder is reachable by the user alone (its ACL); within it, a folder is
// tamper-proof when it is a real folder, not a link that leads elsewhere.
bool IsTamperProofFolder(const std::string& path) {
  const std::u16string wide = Utf8ToUtf16(path);
  return !wide.empty() && IsPlainFolder(std::wstring(win32::Wide(wide)));
}

// The folder must be a real folder; what stands at the name is removed (a link itself, never its
// target), then the file is made with CREATE_NEW. It is held without write or delete sharing, so
// its name names this file for as long as it is open.
TempFile TempFile::Create(std::u16string_view path, SystemError* cause) {
  TempFile file;
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
    Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
    return file;
  }
  const std::u16string wanted(path);
  const auto slash = wanted.find_last_of(u"\\/");
  if (slash == std::u16string::npos || slash + 1 == wanted.size()) {
    Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
    return file;
  }
  if (const std::wstring folder(win32::Wide(wanted.substr(0, slash))); !IsPlainFolder(folder)) {
    // A folder that is not there is the system's cause; a file or link in its place is ours.
    Fail(cause, GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES
                    ? LastSystemError()
                    : RefusedBecause("the temporary folder is not a plain folder"));
    return file;
  }
  const DWORD existing = GetFileAttributesW(win32::Wide(wanted));
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        Fail(cause, SystemErrorOf(ERROR_ALREADY_EXISTS));
        return file;
      }
      if (!RemoveDirectoryW(win32::Wide(wanted))) {
        Fail(cause, LastSystemError());
        return file;
      }
    } else {
      SetFileAttributesW(win32::Wide(wanted), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(win32::Wide(wanted))) {
        Fail(cause, LastSystemError());
        return file;
      }
    }
  }
  win32::UniqueHandle handle =
      win32::Own(CreateFileW(win32::Wide(wanted), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!handle) {
    Fail(cause, LastSystemError());
    return file;
  }
  file.handle_.Reset(handle.release());
  file.path_ = wanted;
  return file;
}

bool TempFile::Write(const void* buffer, std::size_t size, SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  const auto* in = static_cast<const char*>(buffer);
  while (size > 0) {
    const DWORD ask = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_.Get(), in, ask, &written, nullptr))
      return Fail(cause, LastSystemError());
    // Nothing written without a failure: the volume has no room left.
    if (written == 0) return Fail(cause, SystemErrorOf(ERROR_DISK_FULL));
    in += written;
    size -= written;
  }
  return true;
}

// The handle held refuses delete sharing, so the path names this file as long as it is held.
File TempFile::OpenReader() const {
  if (!handle_.IsOpen()) return {};
  return File::OpenRead(path_, ShareMode::Read);
}

void TempFile::Remove() {
  if (!handle_.IsOpen()) return;
  handle_.Reset();
  DeleteFileW(win32::Wide(path_));
}

void TempFile::Close() {
  handle_.Reset();
}

}  // namespace platform
