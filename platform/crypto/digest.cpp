/*
 * Computes MD5, SHA-1 and SHA-256 digests through OpenSSL's EVP interface. The one-shot functions
 * all end in OneShot, which feeds a temporary Digest once and takes its hex, so they share the
 * streaming class's handling of failures. A Digest owns one OpenSSL context from construction to
 * destruction and starts it afresh after each final.
 */
#include "platform/crypto/digest.h"

#include <openssl/evp.h>

namespace platform {

namespace {

const EVP_MD* MessageDigest(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::MD5:
      return EVP_md5();
    case DigestAlgorithm::SHA1:
      return EVP_sha1();
    case DigestAlgorithm::SHA256:
      return EVP_sha256();
  }
  // Reached only with a value that is none of the enumerators; without it the function would end
  // without returning anything.
  return EVP_sha256();
}

std::string OneShot(DigestAlgorithm algorithm, const void* bytes, size_t length) {
  Digest digest(algorithm);
  digest.update(bytes, length);
  return digest.finalHex();
}

}  // namespace

struct Digest::Context {
  EVP_MD_CTX* ctx = nullptr;
};

std::string HexString(const void* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

Digest::Digest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()), algorithm_(algorithm) {
  context_->ctx = EVP_MD_CTX_new();
  if (context_->ctx != nullptr) EVP_DigestInit_ex(context_->ctx, MessageDigest(algorithm), nullptr);
}

// Defined here because unique_ptr needs the complete Context to delete it. EVP_MD_CTX_free accepts
// null, so a failed allocation needs no check.
Digest::~Digest() { EVP_MD_CTX_free(context_->ctx); }

void Digest::update(const void* bytes, size_t length) {
  // Skipping a zero length lets empty input come with a null pointer.
  if (context_->ctx != nullptr && length > 0) EVP_DigestUpdate(context_->ctx, bytes, length);
}

std::vector<uint8_t> Digest::finalBytes() {
  if (context_->ctx == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, out, &length) != 1) length = 0;
  // A finalised context takes no more data until it is initialised again, which is why the
  // algorithm is kept as a field.
  EVP_DigestInit_ex(context_->ctx, MessageDigest(algorithm_), nullptr);
  return std::vector<uint8_t>(out, out + length);
}

std::string Digest::finalHex() {
  const std::vector<uint8_t> bytes = finalBytes();
  // None of these digests has zero length, so an empty string means failure; empty input still
  // gives a full digest.
  return bytes.empty() ? std::string() : HexString(bytes.data(), bytes.size());
}

std::string MD5Hex(const void* bytes, size_t length) { return OneShot(DigestAlgorithm::MD5, bytes, length); }
std::string MD5Hex(const Data& data) { return MD5Hex(data.data(), data.size()); }
std::string MD5Hex(std::string_view text) { return MD5Hex(text.data(), text.size()); }

std::string SHA1Hex(const void* bytes, size_t length) { return OneShot(DigestAlgorithm::SHA1, bytes, length); }
std::string SHA1Hex(const Data& data) { return SHA1Hex(data.data(), data.size()); }
std::string SHA1Hex(std::string_view text) { return SHA1Hex(text.data(), text.size()); }

std::string SHA256Hex(const void* bytes, size_t length) { return OneShot(DigestAlgorithm::SHA256, bytes, length); }
std::string SHA256Hex(const Data& data) { return SHA256Hex(data.data(), data.size()); }
std::string SHA256Hex(std::string_view text) { return SHA256Hex(text.data(), text.size()); }

}  // namespace platform
