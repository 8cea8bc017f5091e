#include <memory>
#include <new>

#include "platform/win32/system.h"
#include "upgrade/package_digest.h"
// CNG's declarations build on those of <windows.h>.
#include <bcrypt.h>

namespace upgrade {

namespace {

// One owner per kind of CNG handle, each closed by its own call.
struct AlgorithmCloser {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};

}  // namespace

// The algorithm provider and the hash object made from it (the object's memory is CNG's own).
// The provider is declared first, so that it is closed after the hash made from it.
struct Sha256Context {
  std::unique_ptr<void, AlgorithmCloser> algorithm;
  std::unique_ptr<void, HashDestroyer> hash;
};

namespace {

constexpr ULONG kDigestBytes = 32;

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// Opens the SHA-256 provider and a hash object of it into `context`.
bool OpenHash(Sha256Context& context) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return false;
  }
  context.algorithm.reset(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) return false;
  context.hash.reset(hash);
  return true;
}

}  // namespace

void Sha256::Free::operator()(Sha256Context* context) const {
  delete context;
}

Sha256::Sha256() : context_(new (std::nothrow) Sha256Context) {
  ok_ = context_ != nullptr && OpenHash(*context_);
}

Sha256::~Sha256() = default;

bool Sha256::Update(std::string_view piece) {
  while (ok_ && !piece.empty()) {
    const ULONG chunk = static_cast<ULONG>(piece.size() < (1u << 30) ? piece.size() : (1u << 30));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
    ok_ = Succeeded(BCryptHashData(context_->hash.get(), bytes, chunk, 0));
    piece.remove_prefix(chunk);
  }
  return ok_;
}

std::string Sha256::HexDigest() {
  unsigned char digest[kDigestBytes];
  if (!ok_ || !Succeeded(BCryptFinishHash(context_->hash.get(), digest, kDigestBytes, 0)))
    return {};
  ok_ = false;
  return LowerHex(digest, kDigestBytes);
}

}  // namespace upgrade
