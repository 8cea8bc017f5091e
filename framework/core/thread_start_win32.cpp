#include <process.h>
#include <windows.h>

#include <cstdint>
#include <new>

#include "framework/core/thread_start.h"

namespace framework {
namespace {

struct Start {
  void (*run)(void*);
  void* param;
};

unsigned __stdcall ThreadMain(void* start) {
  const Start copy = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  copy.run(copy.param);
  return 0;
}

}  // namespace

bool StartDetachedThread(void (*run)(void*), void* param) {
  auto* start = new (std::nothrow) Start{run, param};
  if (start == nullptr) return false;
  // The C run-time's own start, so that its per-thread state is set up for the worker.
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return false;
  }
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

}  // namespace framework
