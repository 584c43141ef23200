/* MD5 message digest of RFC 1321, used for the digest of the look block. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A digest under way. md5_reset starts one and md5_get_hash_bytes finishes
 * and releases it, so every reset is followed by exactly one finish. */
typedef struct md5_context {
  void* digest;
} md5_context_t;

void md5_reset(md5_context_t* context);
void md5_add(md5_context_t* context, const void* bytes, size_t length);
/* Finishes the digest of everything added; the context must be reset before
 * it is used again. */
void md5_get_hash_bytes(md5_context_t* context, uint8_t digest[16]);

#ifdef __cplusplus
}
#endif
