#pragma once
// Opening, renaming and deleting relative to an open folder: NtCreateFile with the folder as the
// root directory, and the rename and delete information set on a handle. A name resolved from a
// folder handle stays in that folder whatever the drive letters point at meanwhile. The two
// native calls are looked up in ntdll at run time, which every process has loaded; the program
// then imports nothing beyond the usual system DLLs.

#include <string_view>

#include "platform/win32/handles.h"
#include "platform/win32/system.h"

namespace platform::win32 {

// The NtCreateFile dispositions and options used here (from the native API).
inline constexpr ULONG kOpen = 0x1;               // FILE_OPEN
inline constexpr ULONG kCreate = 0x2;             // FILE_CREATE
inline constexpr ULONG kOpenIf = 0x3;             // FILE_OPEN_IF
inline constexpr ULONG kDirectory = 0x1;          // FILE_DIRECTORY_FILE
inline constexpr ULONG kNonDirectory = 0x40;      // FILE_NON_DIRECTORY_FILE
inline constexpr ULONG kReparsePoint = 0x200000;  // FILE_OPEN_REPARSE_POINT: a link itself

// Opens `name` (a name, or names joined by '\') below `folder` for synchronous use. Empty names
// the folder itself. On failure the owner is empty and the thread's last error is set.
UniqueHandle OpenBelow(HANDLE folder, std::u16string_view name, ACCESS_MASK access, ULONG share,
                       ULONG disposition, ULONG options);
// The attributes of the entry `name` below `folder` itself, a link as a link (never its target),
// read without opening it; INVALID_FILE_ATTRIBUTES when there is none.
DWORD AttributesBelow(HANDLE folder, std::u16string_view name);
// Gives the open file (opened with DELETE access) the name `name` in `folder`, replacing a file
// of that name when `replace`.
bool RenameBelow(HANDLE file, HANDLE folder, std::u16string_view name, bool replace);
// Marks the open entry (opened with DELETE access) for deletion when its last handle closes.
bool MarkForDeletion(HANDLE entry);

}  // namespace platform::win32
