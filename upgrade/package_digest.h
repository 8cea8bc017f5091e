#pragma once
// SHA-256 of the update package, fed piece by piece as the package arrives: through OpenSSL's
// libcrypto on Linux (sha256_openssl.cpp), through the system's CNG (BCrypt) on Windows
// (sha256_win32.cpp).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace upgrade {

// Bytes as lower-case hex digits, two per byte.
std::string LowerHex(const unsigned char* bytes, std::size_t length);

// The hashing library's state, defined by each host's file.
struct Sha256Context;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False once any step has failed; the digest is then empty.
  bool Update(std::string_view piece);
  // The digest of everything fed so far as 64 lower-case hex digits; empty when the library
  // failed. Ends the computation: call it once.
  std::string HexDigest();

 private:
  struct Free {
    void operator()(Sha256Context* context) const;
  };
  std::unique_ptr<Sha256Context, Free> context_;
  bool ok_ = false;
};

// The same digest, computed on a thread of its own so that hashing overlaps the transfer instead
// of adding to it: each piece is copied into a queue (at most kMaxPendingBytes wait; Update
// blocks beyond that) and hashed there. Without a thread it hashes on the caller's thread.
class BackgroundSha256 {
 public:
  static constexpr std::size_t kMaxPendingBytes = 8 * 1024 * 1024;

  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  bool Update(std::string_view piece);
  // Waits until every piece is hashed; then as Sha256::HexDigest. Call it once.
  std::string HexDigest();

 private:
  void HashPieces();
  void Stop();

  Sha256 digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pending_;  // pieces waiting, oldest first
  std::vector<std::string> spare_;   // hashed pieces' buffers, for reuse
  std::size_t pendingBytes_ = 0;
  bool ending_ = false;
  bool hasherWaiting_ = false;  // the hashing thread waits for a piece
  bool feederWaiting_ = false;  // Update waits for room in the queue
  bool ok_ = true;
  std::thread thread_;
};

}  // namespace upgrade
