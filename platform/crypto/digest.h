#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

// Lower-case hexadecimal digests of bytes and of text (the text's UTF-8 bytes).
std::string MD5Hex(const void* bytes, size_t length);
std::string MD5Hex(const Data& data);
std::string MD5Hex(std::string_view text);

std::string SHA1Hex(const void* bytes, size_t length);
std::string SHA1Hex(const Data& data);
std::string SHA1Hex(std::string_view text);

std::string SHA256Hex(const void* bytes, size_t length);
std::string SHA256Hex(const Data& data);
std::string SHA256Hex(std::string_view text);

// Lower-case hex of raw bytes.
std::string HexString(const void* bytes, size_t length);

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

// A digest fed in pieces, for files read in blocks.
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(const void* bytes, size_t length);
  // The digest of everything fed so far, as raw bytes or as lower-case hex;
  // the object starts over afterwards.
  std::vector<uint8_t> finalBytes();
  std::string finalHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  DigestAlgorithm algorithm_;
};

}  // namespace platform
