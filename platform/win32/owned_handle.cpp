// Windows: an owned handle is a kernel object's HANDLE (a file, folder or device).

#include "platform/owned_handle.h"

#include "platform/win32/system.h"

namespace platform {

void OwnedHandle::Close(Native handle) {
  CloseHandle(handle);
}

}  // namespace platform
