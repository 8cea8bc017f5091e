/*
 * Computes SHA-256 on a thread of its own. Update copies each piece into a queue under mutex_,
 * HashPieces takes pieces off it and hashes them outside the lock, and each side signals changed_
 * only when the other waits. HexDigest stops and joins the thread before reading the digest, and
 * the thread returns only once the queue is empty, so every queued piece is hashed first.
 */
#include "upgrade/package_digest.h"

namespace upgrade {

std::string LowerHex(const unsigned char* bytes, std::size_t length) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    // High nibble first, then low: 0xA5 gives "a5".
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0xF]);
  }
  return hex;
}

BackgroundSha256::BackgroundSha256() {
  try {
    thread_ = std::thread([this] { HashPieces(); });
  } catch (...) {
    // No thread: Update hashes at once instead.
  }
}

BackgroundSha256::~BackgroundSha256() {
  Stop();
}

void BackgroundSha256::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the hasher cannot miss it between checking its predicate and starting
    // to wait.
    ending_ = true;
  }
  changed_.notify_all();
  // Stop runs twice (HexDigest, then the destructor); the second time the thread is no longer
  // joinable and nothing is joined.
  if (thread_.joinable()) thread_.join();
}

bool BackgroundSha256::Update(std::string_view piece) {
  if (!thread_.joinable()) return digest_.Update(piece);
  std::unique_lock lock(mutex_);
  // A single piece larger than the limit is still taken: 7 MiB pending plus a 4 MiB piece leaves
  // 11 MiB queued.
  if (pendingBytes_ >= kMaxPendingBytes && ok_) {
    feederWaiting_ = true;
    changed_.wait(lock, [&] { return pendingBytes_ < kMaxPendingBytes || !ok_; });
    feederWaiting_ = false;
  }
  if (!ok_) return false;
  std::string buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  // Reuses a hashed buffer's capacity, so a steady transfer stops allocating per piece.
  buffer.assign(piece);
  pendingBytes_ += buffer.size();
  pending_.push_back(std::move(buffer));
  // A wake-up costs a system call: it is made only when the hashing thread waits for work.
  const bool wake = hasherWaiting_;
  lock.unlock();
  if (wake) changed_.notify_all();
  return true;
}

void BackgroundSha256::HashPieces() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.empty() && !ending_) {
      hasherWaiting_ = true;
      changed_.wait(lock, [&] { return !pending_.empty() || ending_; });
      hasherWaiting_ = false;
    }
    if (pending_.empty()) return;
    std::string piece = std::move(pending_.front());
    pending_.pop_front();
    // Unlocked while hashing so Update can queue the next piece meanwhile.
    lock.unlock();
    const bool hashed = digest_.Update(piece);
    lock.lock();
    // Once false it stays false, and Update then refuses every further piece.
    ok_ = ok_ && hashed;
    pendingBytes_ -= piece.size();
    spare_.push_back(std::move(piece));
    if (feederWaiting_) changed_.notify_all();
  }
}

std::string BackgroundSha256::HexDigest() {
  Stop();
  std::lock_guard lock(mutex_);
  return ok_ ? digest_.HexDigest() : std::string();
}

}  // namespace upgrade
