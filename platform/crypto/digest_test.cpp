/*
 * Checks the digest functions against fixed expected strings, and a digest fed in pieces against
 * the one-shot result for the same bytes.
 */
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(DigestTest, KnownDigestsOfTextAndBytes) {
  struct Case {
    std::string input;
    // The MD5 is compared for every row, while a null sha1 or sha256 skips that comparison.
    const char* md5;
    const char* sha1;
    const char* sha256;
  };
  // The explicit length of 3 keeps the zero byte inside the string; built from the bare literal,
  // it would end after the first letter.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b", "4a3dec2d1f8245280855c42db0ee4239f917fdb8", nullptr},
      {"bN4rTqHe7vWsLc2Y", "5198a17217926e7e0cc8d27c28557de3", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MD5Hex(c.input), c.md5);
    EXPECT_EQ(MD5Hex(DataFromString(c.input)), c.md5);
    if (c.sha1) {
      EXPECT_EQ(SHA1Hex(c.input), c.sha1);
    }
    if (c.sha256) {
      EXPECT_EQ(SHA256Hex(c.input), c.sha256);
    }
  }
}

TEST(DigestTest, PiecewiseDigestsMatchOneShot) {
  std::string text(3 << 20, 'x');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>(i);
  Digest digest(DigestAlgorithm::SHA256);
  // 100 is not a multiple of SHA-256's 64-byte block, so the second update starts with 36 bytes
  // still buffered.
  digest.update(text.data(), 100);
  digest.update(text.data() + 100, text.size() - 100);
  EXPECT_EQ(digest.finalHex(), SHA256Hex(text));
  // Starts over after a final.
  EXPECT_EQ(digest.finalHex(), SHA256Hex(""));
}

}  // namespace
}  // namespace platform
