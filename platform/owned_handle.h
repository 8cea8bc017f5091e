#pragma once
// The one owner of a system handle that the move-only file, folder, temporary-file, device and
// held-root classes keep: a descriptor on Linux, a HANDLE on Windows. It closes what it holds when
// it is reset or destroyed; a move hands the handle over and leaves the source empty, so each
// handle is closed exactly once. The system calls of a class take the raw value from Get(): it
// never turns into one unasked, so a handle cannot be passed on, compared or kept by mistake.

namespace platform {

class OwnedHandle {
 public:
#ifdef _WIN32
  using Native = void*;  // a HANDLE, never INVALID_HANDLE_VALUE: an empty owner holds nullptr
  static constexpr Native kEmpty = nullptr;
#else
  using Native = int;  // a file descriptor
  static constexpr Native kEmpty = -1;
#endif

  OwnedHandle() = default;
  explicit OwnedHandle(Native handle) : handle_(handle) {}
  ~OwnedHandle() {
    Reset();
  }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  bool IsOpen() const {
    return handle_ != kEmpty;
  }
  Native Get() const {
    return handle_;
  }

  // Gives the handle up to the caller, who closes it; the owner is empty afterwards.
  Native Release() {
    const Native handle = handle_;
    handle_ = kEmpty;
    return handle;
  }
  // Closes the handle held, if any, and takes `handle` (nothing: stays empty).
  void Reset(Native handle = kEmpty) {
    if (handle_ != kEmpty && handle_ != handle) Close(handle_);
    handle_ = handle;
  }

 private:
  // The host's close call: close() on Linux, CloseHandle on Windows.
  static void Close(Native handle);

  Native handle_ = kEmpty;
};

}  // namespace platform
