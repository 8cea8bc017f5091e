// Linux: an owned handle is a file descriptor.

#include "platform/owned_handle.h"

#include <unistd.h>

namespace platform {

// A descriptor is released even when close() reports a failure: retrying could close a
// descriptor that another thread has been given meanwhile.
void OwnedHandle::Close(Native handle) {
  ::close(handle);
}

}  // namespace platform
