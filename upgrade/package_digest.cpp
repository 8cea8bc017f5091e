#include "upgrade/package_digest.h"

#include <openssl/evp.h>

namespace upgrade {

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  ok_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::Update(std::string_view piece) {
  ok_ = ok_ && EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) == 1;
  return ok_;
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
  ok_ = false;
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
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
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundSha256::Update(std::string_view piece) {
  if (!thread_.joinable()) return digest_.Update(piece);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pendingBytes_ < kMaxPendingBytes || !ok_; });
  if (!ok_) return false;
  std::string buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  buffer.assign(piece);
  pendingBytes_ += buffer.size();
  pending_.push_back(std::move(buffer));
  lock.unlock();
  changed_.notify_all();
  return true;
}

void BackgroundSha256::HashPieces() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !pending_.empty() || ending_; });
    if (pending_.empty()) return;
    std::string piece = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    const bool hashed = digest_.Update(piece);
    lock.lock();
    ok_ = ok_ && hashed;
    pendingBytes_ -= piece.size();
    spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

std::string BackgroundSha256::HexDigest() {
  Stop();
  std::lock_guard lock(mutex_);
  return ok_ ? digest_.HexDigest() : std::string();
}

}  // namespace upgrade
