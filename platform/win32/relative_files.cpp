/*
 * Finds, opens, renames and deletes entries named relative to an already open folder handle,
 * calling the native file functions looked up in ntdll at run time. Each entry point looks its
 * function up once, into a function-local static. It then builds a RelativeName whose object
 * attributes carry the folder as root directory, and turns a failing status into the thread's last
 * error, so callers read it with GetLastError like any Win32 call.
 */
#include "platform/win32/relative_files.h"

#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::win32 {
namespace {

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);
using NtQueryAttributesFileCall = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, PFILE_BASIC_INFORMATION);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NTSTATUS);

constexpr ULONG kSynchronousIo = 0x20;    // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kBackupIntent = 0x4000;   // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kRenameInformation = 10;  // FileRenameInformation

template <typename Call>
Call NativeCall(const char* name) {
  // GetModuleHandleW takes no reference, so nothing has to be freed; a missing export makes the
  // lookup answer null.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  // Through a generic pointer: GetProcAddress's type stands for any function.
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// Turns a native status into the thread's last error, as the Win32 calls leave it.
void SetErrorFrom(NTSTATUS status) {
  // ERROR_GEN_FAILURE stands in when the conversion itself can't be found.
  static const auto toDosError = NativeCall<RtlNtStatusToDosErrorCall>("RtlNtStatusToDosError");
  SetLastError(toDosError != nullptr ? toDosError(status) : ERROR_GEN_FAILURE);
}

// A counted string over the name and the attributes naming it below `folder`.
struct RelativeName {
  RelativeName(HANDLE folder, std::u16string_view name) {
    text.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(name.data()));
    // UNICODE_STRING counts bytes in a USHORT, so names are capped at 32767 units by the callers:
    // 32767 × 2 = 65534 fits, while one more unit would wrap.
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  }
  // Copies are deleted because the attributes point into this object's own text.
  RelativeName(const RelativeName&) = delete;
  RelativeName& operator=(const RelativeName&) = delete;
  UNICODE_STRING text;
  OBJECT_ATTRIBUTES attributes;
};

}  // namespace

DWORD AttributesBelow(HANDLE folder, std::u16string_view name) {
  static const auto query = NativeCall<NtQueryAttributesFileCall>("NtQueryAttributesFile");
  if (query == nullptr || folder == nullptr || name.size() > 32767) return INVALID_FILE_ATTRIBUTES;
  RelativeName relative(folder, name);
  FILE_BASIC_INFORMATION basic{};
  // A non-negative NTSTATUS is success or information; negative values are failures.
  if (query(&relative.attributes, &basic) >= 0) return basic.FileAttributes;
  // wine answers "not found" to every name below a root directory: the folder's own path is
  // asked then, which names the folder held (its handle keeps it from being renamed).
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                           VOLUME_NAME_DOS);
  // When the buffer is too small, the call answers the size needed including the terminator, so it
  // is asked once more at that size. The second check catches a path that grew meanwhile.
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                       VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= path.size()) return INVALID_FILE_ATTRIBUTES;
  path.resize(length);
  // A volume root such as "\\?\E:\" already ends with a separator; other folders get one.
  if (path.back() != L'\\') path.push_back(L'\\');
  path.append(reinterpret_cast<const wchar_t*>(name.data()), name.size());
  return GetFileAttributesW(path.c_str());
}

UniqueHandle OpenBelow(HANDLE folder, std::u16string_view name, ACCESS_MASK access, ULONG share,
                       ULONG disposition, ULONG options) {
  static const auto create = NativeCall<NtCreateFileCall>("NtCreateFile");
  if (create == nullptr || folder == nullptr || name.size() > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  RelativeName relative(folder, name);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // The synchronous option requires SYNCHRONIZE access, and backup intent lets folders be opened,
  // as FILE_FLAG_BACKUP_SEMANTICS does for CreateFileW.
  const NTSTATUS status = create(&handle, access | SYNCHRONIZE, &relative.attributes, &io, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, share, disposition,
                                 options | kSynchronousIo | kBackupIntent, nullptr, 0);
  if (status < 0) {
    SetErrorFrom(status);
    return {};
  }
  return UniqueHandle(handle);
}

bool RenameBelow(HANDLE file, HANDLE folder, std::u16string_view name, bool replace) {
  static const auto setInformation = NativeCall<NtSetInformationFileCall>("NtSetInformationFile");
  if (setInformation == nullptr) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  // FILE_RENAME_INFORMATION: the name follows the fixed part.
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  // The fixed part already holds one name unit, and the name is counted, so no terminator is
  // needed. For example, "a.txt" adds 10 bytes.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  // With the root directory set, the new name lies below the same folder and the rename can't
  // leave its volume.
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      setInformation(file, &io, info, static_cast<ULONG>(buffer.size()), kRenameInformation);
  if (status < 0) {
    SetErrorFrom(status);
    return false;
  }
  return true;
}

bool MarkForDeletion(HANDLE entry) {
  // The entry goes when its last handle closes; the handle needs DELETE access.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

}  // namespace platform::win32
