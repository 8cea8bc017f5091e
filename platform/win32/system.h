#pragma once
// <windows.h> for the Windows backends. The system's headers map names such as GetFileAttributes
// to their W or A forms as macros; the platform layer has functions of those names itself, so the
// macros are dropped here and the backends call the W forms by name.

#include <windows.h>
// The device control codes and reply layouts; they build on <windows.h>.
#include <winioctl.h>

#undef CreateDirectory
#undef DeleteFile
#undef GetCurrentDirectory
#undef GetDriveType
#undef GetFileAttributes
#undef GetFreeSpace
#undef GetTempPath
