#include <new>

#include "platform/win32/system.h"
#include "upgrade/package_digest.h"
// CNG's declarations build on those of <windows.h>.
#include <bcrypt.h>

namespace upgrade {

// The algorithm provider and the hash object made from it (the object's memory is CNG's own).
struct Sha256Context {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Sha256Context() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {

constexpr ULONG kDigestBytes = 32;

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

void Sha256::Free::operator()(Sha256Context* context) const {
  delete context;
}

Sha256::Sha256() : context_(new (std::nothrow) Sha256Context) {
  ok_ =
      context_ != nullptr &&
      Succeeded(
          BCryptOpenAlgorithmProvider(&context_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      Succeeded(BCryptCreateHash(context_->algorithm, &context_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

bool Sha256::Update(std::string_view piece) {
  while (ok_ && !piece.empty()) {
    const ULONG chunk = static_cast<ULONG>(piece.size() < (1u << 30) ? piece.size() : (1u << 30));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
    ok_ = Succeeded(BCryptHashData(context_->hash, bytes, chunk, 0));
    piece.remove_prefix(chunk);
  }
  return ok_;
}

std::string Sha256::HexDigest() {
  unsigned char digest[kDigestBytes];
  if (!ok_ || !Succeeded(BCryptFinishHash(context_->hash, digest, kDigestBytes, 0))) return {};
  ok_ = false;
  return LowerHex(digest, kDigestBytes);
}

}  // namespace upgrade
