#include "platform/temp.h"

#include <string>

#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"

namespace platform {
namespace {

// A real folder, not a junction or symbolic link that could lead somewhere else.
bool IsPlainFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::wstring UserName() {
  wchar_t name[256] = {};
  DWORD size = 256;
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

}  // namespace platform
