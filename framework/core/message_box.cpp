/*
 * Keeps a single presenter for the whole process behind a mutex, writing to standard error by
 * default, and routes each MessageBoxW call to its owner's thread. The presenter is copied out
 * under the lock and called without holding it. Replacing the presenter therefore never waits for
 * a box that is still open.
 */
#include "framework/core/message_box.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/core/wnd.h"
#include "platform/text.h"

namespace {

int WriteToStandardError(CWnd*, std::u16string_view text, std::u16string_view caption, UINT) {
  std::fprintf(stderr, "[%s] %s\n", platform::Utf16ToUtf8(caption).c_str(),
               platform::Utf16ToUtf8(text).c_str());
  return IDOK;
}

std::mutex& PresenterMutex() {
  static std::mutex mutex;
  return mutex;
}

// A function-local static, so the default presenter exists before any caller can use it.
MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter = WriteToStandardError;
  return presenter;
}

MessageBoxPresenter CurrentPresenter() {
  std::lock_guard<std::mutex> lock(PresenterMutex());
  return Presenter();
}

}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  std::lock_guard<std::mutex> lock(PresenterMutex());
  Presenter() = presenter ? std::move(presenter) : MessageBoxPresenter(WriteToStandardError);
}

int MessageBoxW(CWnd* owner, std::u16string_view text, std::u16string_view caption, UINT type) {
  if (!owner) owner = AfxGetMainWnd();
  // With no window at all, the box is shown on the calling thread. On the owner's own thread it is
  // called directly, because posting to itself and then waiting would never return.
  if (!owner || owner->IsOwnThread()) return CurrentPresenter()(owner, text, caption, type);
  // The texts live in this frame, which waits until the box has been closed.
  return static_cast<int>(owner->RunOnWindowThread(
      [&] { return static_cast<LRESULT>(CurrentPresenter()(owner, text, caption, type)); }));
}
