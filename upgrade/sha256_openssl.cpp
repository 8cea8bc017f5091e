/*
 * Computes a SHA-256 digest with OpenSSL's EVP interface: the constructor sets up the context,
 * Update feeds bytes, and HexDigest finishes it once as lower-case hex. Any failure leaves ok_
 * false, so later calls return false or an empty string.
 */
#include <openssl/evp.h>

#include <new>

#include "upgrade/package_digest.h"

namespace upgrade {

struct Sha256Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Sha256Context() { EVP_MD_CTX_free(md); }
};

void Sha256::Free::operator()(Sha256Context* context) const {
  delete context;
}

Sha256::Sha256() : context_(new (std::nothrow) Sha256Context) {
  ok_ = context_ != nullptr && context_->md != nullptr &&
        EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::Update(std::string_view piece) {
  ok_ = ok_ && EVP_DigestUpdate(context_->md, piece.data(), piece.size()) == 1;
  return ok_;
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(context_->md, digest, &length) != 1) return {};
  // The context is now finished, so a second HexDigest call returns an empty string instead of
  // finishing it again.
  ok_ = false;
  return LowerHex(digest, length);
}

}  // namespace upgrade
