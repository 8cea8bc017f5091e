#pragma once
// The SHA-256 of a whole string as lower-case hex digits, through the engine's own digest: for
// the tests that name a package's checksum in a manifest or compare files by their content.
// Included by tests that link the engine (pelmo_upgrade).

#include <string>

#include "upgrade/package_digest.h"

namespace testing_support {

inline std::string Sha256Of(const std::string& bytes) {
  upgrade::Sha256 digest;
  digest.Update(bytes);
  return digest.HexDigest();
}

}  // namespace testing_support
