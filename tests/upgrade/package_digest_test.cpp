// The package digest computed beside the transfer: whatever the pieces and however far the
// transfer runs ahead of the hashing thread, it is the digest of the whole.
#include "upgrade/package_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string PseudoRandomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2545F491u;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(BackgroundSha256, EqualsTheDigestOfTheWholeForAnyPieces) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t piece;
    std::string digest;  // empty: the one-thread digest of the bytes
  };
  const Case cases[] = {
      // FIPS 180-2's million "a", in pieces of 1000.
      {"million a", std::string(1000000, 'a'), 1000,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // More than the queue holds, so that the feeder has to wait for the hashing thread.
      {"past the queue's limit", PseudoRandomBytes(3 * upgrade::BackgroundSha256::kMaxPendingBytes),
       64 * 1024, ""},
      {"one piece larger than the limit",
       PseudoRandomBytes(upgrade::BackgroundSha256::kMaxPendingBytes + 1), 1 << 30, ""},
  };
  for (const Case& c : cases) {
    std::string expected = c.digest;
    if (expected.empty()) {
      upgrade::Sha256 whole;
      ASSERT_TRUE(whole.Update(c.bytes));
      expected = whole.HexDigest();
    }
    upgrade::BackgroundSha256 background;
    for (std::size_t at = 0; at < c.bytes.size(); at += c.piece) {
      ASSERT_TRUE(background.Update(std::string_view(c.bytes).substr(at, c.piece))) << c.name;
    }
    EXPECT_EQ(background.HexDigest(), expected) << c.name;
  }
}

}  // namespace
