#pragma once
// The host's thread start beneath AfxBeginThread: thread_start_linux.cpp (std::thread) or
// thread_start_win32.cpp (_beginthreadex), chosen by the build.

namespace framework {

// Runs `run(param)` on a new thread that nobody joins; false when no thread could start.
bool StartDetachedThread(void (*run)(void*), void* param);

}  // namespace framework
