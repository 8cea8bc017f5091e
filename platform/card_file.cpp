// What CardFile does alike on both hosts; the system's side is in linux/ and win32/.

#include "platform/card_file.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t kAlignment = 4096;

std::atomic<bool> cacheBypass{true};
std::mutex filterMutex;
CardReadFilter readFilter;

}  // namespace

const char* CardReadPathText(CardReadPath path) {
  switch (path) {
    case CardReadPath::Device:
      return "from the device";
    case CardReadPath::CacheDropped:
      return "after its cached pages were dropped";
    case CardReadPath::Cache:
      return "through the system's cache";
  }
  // Reached only by a value outside the enumerators, which is reported as the cached path.
  return "through the system's cache";
}

// Freed with the alignment it was allocated with, as aligned operator new requires.
void CardReadBuffer::Release::operator()(std::uint8_t* bytes) const {
  ::operator delete (bytes, std::align_val_t{kAlignment});
}

CardReadBuffer::CardReadBuffer(std::size_t size) {
  // Rounds up to whole 4096-byte blocks: 5000 gives (9095/4096)*4096 = 8192, and 0 stays 0, which
  // leaves the buffer empty.
  const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded == 0) return;
  bytes_.reset(static_cast<std::uint8_t*>(
      ::operator new (rounded, std::align_val_t{kAlignment}, std::nothrow)));
  // A failed nothrow allocation leaves a null pointer and size_ at 0.
  if (bytes_) size_ = rounded;
}

bool CardFile::BypassWanted() {
  return cacheBypass.load();
}

bool CardFile::PassesFilter(std::u16string_view name, std::uint64_t offset,
                            std::span<std::uint8_t> bytes) {
  std::lock_guard lock(filterMutex);
  // An empty filter lets every read pass; the lock orders the read against a test replacing the
  // filter.
  return !readFilter || readFilter(name, offset, bytes);
}

void SetCacheBypassForTesting(bool bypass) {
  cacheBypass.store(bypass);
}

void SetCardReadFilterForTesting(CardReadFilter filter) {
  std::lock_guard lock(filterMutex);
  readFilter = std::move(filter);
}

}  // namespace platform
