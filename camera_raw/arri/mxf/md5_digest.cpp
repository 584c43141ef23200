// The MD5 entry points of the MXF layer, carried by the platform's digest.
#include "camera_raw/arri/mxf/md5_digest.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/crypto/digest.h"

extern "C" void md5_reset(md5_context_t* context) {
  // A failed allocation leaves null here; md5_add then does nothing and the finish returns sixteen
  // zero bytes.
  context->digest = new (std::nothrow) platform::Digest(platform::DigestAlgorithm::MD5);
}

extern "C" void md5_add(md5_context_t* context, const void* bytes, size_t length) {
  if (context->digest != nullptr) static_cast<platform::Digest*>(context->digest)->update(bytes, length);
}

extern "C" void md5_get_hash_bytes(md5_context_t* context, uint8_t digest[16]) {
  auto* running = static_cast<platform::Digest*>(context->digest);
  // Zeroed first, so a null context or a digest of unexpected length never leaves the caller's
  // bytes unset.
  std::memset(digest, 0, 16);
  if (running == nullptr) return;
  const std::vector<uint8_t> bytes = running->finalBytes();
  if (bytes.size() == 16) std::memcpy(digest, bytes.data(), 16);
  delete running;
  // Cleared so that a second finish yields zeros instead of deleting twice.
  context->digest = nullptr;
}
