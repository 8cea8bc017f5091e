// What the file services do alike on both hosts; the system's side is in linux/ and win32/.

#include "platform/files.h"

#include <string>
#include <utility>

namespace platform {

ReplacementFile::~ReplacementFile() {
  Discard();
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept {
  *this = std::move(other);
}

// The source is left empty: its folder forgotten and its names cleared, so that its own discard
// removes nothing that is now this object's.
ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    Discard();
    folder_ = std::exchange(other.folder_, OwnedHandle::kEmpty);
    temporaryName_ = std::exchange(other.temporaryName_, std::string());
    targetName_ = std::exchange(other.targetName_, std::string());
    file_ = std::move(other.file_);
#ifndef _WIN32
    flushBeforeRename_ = std::exchange(other.flushBeforeRename_, false);
#endif
  }
  return *this;
}

}  // namespace platform
