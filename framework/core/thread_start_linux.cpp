/*
 * Starts a detached std::thread and returns false when its construction throws std::system_error.
 */
#include <system_error>
#include <thread>

#include "framework/core/thread_start.h"

namespace framework {

bool StartDetachedThread(void (*run)(void*), void* param) {
  try {
    std::thread(run, param).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace framework
