// Linux: the held root is a descriptor of the volume's root folder. The kernel's mount ID of that
// descriptor (statx) stays with the mount it was opened on, so a later check compares the mount
// point's with it: a card put into the same reader and mounted at the same path shows the same
// device and root inode but another mount.

#include "platform/held_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

struct Identity {
  std::uint64_t mount = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};

// The kernel's numbers of a folder, read through `fd` (with an empty path) or at a path.
std::optional<Identity> ReadIdentity(int fd, const char* path) {
  struct statx stx {};
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  if (statx(fd, path, flags, STATX_INO | STATX_TYPE | STATX_MNT_ID, &stx) != 0 ||
      !S_ISDIR(stx.stx_mode)) {
    return std::nullopt;
  }
  Identity identity;
  identity.mount = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
  identity.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  identity.inode = stx.stx_ino;
  return identity;
}

}  // namespace

std::unique_ptr<HeldRoot> OpenHeldRoot(const DriveEntry& entry, SystemError* cause) {
  auto root = std::make_unique<HeldRoot>();
  root->letter = entry.letter;
  root->bound = *entry.volumeRoot;
  const int fd = open(entry.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Fail(cause, LastSystemError());
    return nullptr;
  }
  root->folder = Folder(fd);
  // What was opened must be the root the letter was bound to: checked through the descriptor.
  const auto opened = ReadIdentity(fd, "");
  if (!opened || opened->device != root->bound.device || opened->inode != root->bound.inode) {
    return nullptr;
  }
  root->kernelMount = opened->mount;
  root->folder.mountId_ = opened->mount;
  return root;
}

bool HeldRootIsMounted(const HeldRoot& root, const DriveEntry& entry) {
  // The mount table still shows the bound mount there, and the mount point is the very folder
  // held (the same mount, device and inode), not one that merely looks like it.
  const auto table = ReadVolumeRoot(entry);
  if (!table || *table != root.bound) return false;
  const auto now = ReadIdentity(AT_FDCWD, entry.mountPoint.c_str());
  const auto held = ReadIdentity(root.folder.handle_.Get(), "");
  return now && held && *now == *held && held->mount == root.kernelMount;
}

// syncfs writes back the whole file system of the held root, wherever it is mounted now.
bool FlushHeldRoot(const HeldRoot& root, SystemError* cause) {
  return syncfs(root.folder.handle_.Get()) == 0 || Fail(cause, LastSystemError());
}

}  // namespace platform
