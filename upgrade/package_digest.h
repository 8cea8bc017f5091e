#pragma once
// SHA-256 of the update package, through OpenSSL's libcrypto, fed piece by piece as the package
// arrives.

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace upgrade {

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
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
  bool ok_ = false;
};

}  // namespace upgrade
