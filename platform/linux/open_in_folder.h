#pragma once
// For the Linux file services only: the one way anything inside an open folder is opened.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

// `path` (a name, or names joined by '/') below the folder `dir`, whose mount is `mountId`, never
// leaving the folder and never leaving its mount: no "..", no symbolic link leading out, no mount
// point crossed. A mount point on the way answers EXDEV. See linux/files.cpp.
int OpenInFolder(int dir, std::uint64_t mountId, const std::string& path, int flags,
                 mode_t mode = 0);

}  // namespace platform
