#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/log_format.h"
#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"
// The security descriptor language; it builds on <windows.h>.
#include <sddl.h>

namespace platform {
namespace {

namespace format = logformat;
using win32::FromWide;
using win32::Own;
using win32::UniqueHandle;
using win32::UniqueLocal;
using win32::Wide;

// The log file this process has started its run in: its path, whether it can be used (if not,
// the lines go to stderr and the debugger's output only) and what the run may still write.
struct RunFile {
  std::u16string path;
  bool usable = false;
  format::RunBudget budget;
};

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Timestamp(bool withDate) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char buffer[32];
  if (withDate) {
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
  }
  return buffer;
}

// To stderr, when the program has one, and to the debugger's output.
void WriteOut(const std::string& text) {
  const std::string line = "pelmo-upgrader: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  OutputDebugStringW(Wide(Utf8ToUtf16(line)));
}

void Notice(const std::string& text) {
  WriteOut(format::EscapeControls(text));
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::u16string LocalAppData() {
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  length = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), length);
  value.resize(length);
  return FromWide(value);
}

std::u16string LogPath() {
  const std::u16string base = LocalAppData();
  return base.empty() ? std::u16string() : base + u"\\Pelmo Upgrader\\log.txt";
}

// A security descriptor whose list grants the user of this process, and nobody else, everything
// on the folder and on what it holds ("O:<user>D:P(A;OICI;FA;;;<user>)").
UniqueLocal PrivateDescriptor() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return nullptr;
  const UniqueHandle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return nullptr;
  }
  wchar_t* rawSid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &rawSid)) {
    return nullptr;
  }
  const UniqueLocal sidText(rawSid);
  const std::wstring sid(rawSid);
  const std::wstring sddl = L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return UniqueLocal(descriptor);
}

// Makes the log's folder for the user only, or finds it; false when there is none to use (it
// cannot be made, or a link or junction stands at its name), the latter said.
bool MakeLogFolder(const std::u16string& folder) {
  const UniqueLocal descriptor = PrivateDescriptor();
  if (descriptor == nullptr) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  if (CreateDirectoryW(Wide(folder), &attributes)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD facts = GetFileAttributesW(Wide(folder));
  if (facts == INVALID_FILE_ATTRIBUTES) return false;
  if ((facts & FILE_ATTRIBUTE_DIRECTORY) == 0 || (facts & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    Notice("the log folder " + Utf16ToUtf8(folder) +
           " is a link or no folder; the lines go to stderr and the debugger's output only");
    return false;
  }
  return true;
}

// Opens the log to read or to append to: only a file on the disk with no other name counts, and
// a link at its name is not followed.
UniqueHandle OpenLogFile(const std::u16string& path, DWORD access) {
  UniqueHandle file =
      Own(CreateFileW(Wide(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file == nullptr) return nullptr;
  BY_HANDLE_FILE_INFORMATION facts{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.get(), &facts) ||
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      facts.nNumberOfLinks != 1) {
    return nullptr;
  }
  return file;
}

// The end of the earlier log that can hold the runs to keep, read without reading the rest of
// it.
std::string EarlierRuns(const std::u16string& path) {
  const UniqueHandle file = OpenLogFile(path, GENERIC_READ);
  LARGE_INTEGER size{};
  if (file == nullptr || !GetFileSizeEx(file.get(), &size)) return {};
  const auto total = static_cast<std::size_t>(size.QuadPart);
  const std::size_t from = total > format::kMaxKeptBytes ? total - format::kMaxKeptBytes : 0;
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(from);
  if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return {};
  std::string end(total - from, '\0');
  std::size_t got = 0;
  while (got < end.size()) {
    DWORD n = 0;
    if (!ReadFile(file.get(), end.data() + got, static_cast<DWORD>(end.size() - got), &n,
                  nullptr) ||
        n == 0) {
      break;
    }
    got += n;
  }
  end.resize(got);
  return std::string(format::EarlierRunsToKeep(end, from == 0));
}

// Starts this run in the log at `path`: the earlier runs kept are written into a fresh file,
// then the run's line, and the fresh file takes the log's name. Answers whether it did.
bool StartRun(const std::u16string& path, format::RunBudget& budget) {
  const std::size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos || !MakeLogFolder(path.substr(0, slash))) return false;
  const std::string kept = EarlierRuns(path);
  const std::u16string fresh = path + u".new";
  DeleteFileW(Wide(fresh));
  bool written = false;
  {
    const UniqueHandle file = Own(CreateFileW(Wide(fresh), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file == nullptr) return false;
    const std::string header = budget.Admit(
        format::RunLine(Timestamp(true), static_cast<unsigned long>(GetCurrentProcessId())));
    written = WriteAll(file.get(), kept) && WriteAll(file.get(), header);
  }
  if (!written || !MoveFileExW(Wide(fresh), Wide(path), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(Wide(fresh));
    return false;
  }
  return true;
}

// Each line is appended through a handle of its own, so that the user can open, move or delete
// the log while the program runs.
void AppendToFile(const std::u16string& path, std::string_view text) {
  // The caller holds the log's lock, which guards the run too.
  static RunFile run;
  if (run.path != path) {
    run = RunFile{};
    run.path = path;
    run.usable = StartRun(path, run.budget);
  }
  if (!run.usable) return;
  const std::string line = run.budget.Admit(format::TimedLine(Timestamp(false), text));
  if (line.empty()) return;
  const UniqueHandle file = OpenLogFile(path, FILE_APPEND_DATA);
  if (file != nullptr) WriteAll(file.get(), line);
}

}  // namespace

// Each line goes to stderr, to the debugger's output (OutputDebugStringW), where a program
// started from the desktop can be followed with the system's tools, and to the log file.
void LogCause(std::string_view line) {
  const DWORD savedError = GetLastError();
  try {
    const std::string text = format::EscapeControls(line);
    std::lock_guard lock(LogMutex());
    WriteOut(text);
    const std::u16string path = LogPath();
    if (!path.empty()) AppendToFile(path, text);
  } catch (...) {
    // The log never fails its caller.
  }
  SetLastError(savedError);
}

std::string LogFilePath() {
  return Utf16ToUtf8(LogPath());
}

}  // namespace platform
