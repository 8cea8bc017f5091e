// SHA-256 through the system's CNG: the standard's test vectors, fed whole and in pieces.
#include <gtest/gtest.h>

#include <string>

#include "upgrade/package_digest.h"

namespace {

TEST(Win32Sha256, StandardVectorsWholeAndInPieces) {
  struct Case {
    std::string text;
    const char* digest;
  };
  // Each expected digest is 64 lowercase hex characters, and HexDigest must match that spelling
  // exactly.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    upgrade::Sha256 whole;
    ASSERT_TRUE(whole.Update(c.text));
    EXPECT_EQ(whole.HexDigest(), c.digest) << c.text;
    upgrade::BackgroundSha256 pieces;
    // Feeding one character per Update checks that split input gives the same digest as whole
    // input. For the empty text Update is never called, so HexDigest of an unfed hasher must equal
    // the empty-input digest.
    for (const char ch : c.text) ASSERT_TRUE(pieces.Update(std::string(1, ch)));
    EXPECT_EQ(pieces.HexDigest(), c.digest) << c.text;
  }
}

}  // namespace
