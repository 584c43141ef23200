/* Helpers shared by the MXF library's source files; not part of its
 * interface. */
#pragma once

#include <stdint.h>
#include <string.h>

#include "camera_raw/arri/mxf/mxf_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline uint16_t mxf_be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
static inline uint32_t mxf_be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline uint64_t mxf_be64(const uint8_t* p) { return ((uint64_t)mxf_be32(p) << 32) | mxf_be32(p + 4); }
static inline uint32_t mxf_le32(const uint8_t* p) {
  return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}
static inline void mxf_put_le32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
static inline void mxf_put_le16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

/* Overflow-safe 64-bit arithmetic: 0 when the result does not fit. */
static inline int mxf_add(uint64_t a, uint64_t b, uint64_t* result) { return !__builtin_add_overflow(a, b, result); }
static inline int mxf_mul(uint64_t a, uint64_t b, uint64_t* result) { return !__builtin_mul_overflow(a, b, result); }

/* Whether 16 bytes match a key record under its mask, without logging. */
int mxf_key_matches(const uint8_t* bytes, const mxf_match_key_t* key);

/* Finds the first KLV of the range whose key matches. On a match *klv is its
 * key; *value and *value_length describe its value and *ber_size the BER
 * bytes. Returns 0 when the value lies within the range, 1 when it matched
 * but its value runs past the end of the range, or a negative code. */
int32_t mxf_find_klv(const buffer_spec_t* range, const mxf_match_key_t* key, uint8_t** klv, uint8_t** value,
                     uint64_t* value_length, uint32_t* ber_size);

/* Width of a local set's length fields from byte 5 of its key: 0 (BER), 1,
 * 2 or 4; -9 when bit 7 is set. */
int32_t mxf_set_length_width(const uint8_t* set_key, uint32_t* width);

/* Builds the content-package layout when it is not built yet. */
int32_t mxf_ensure_layout(mxf_file_t* file);

#ifdef __cplusplus
}
#endif
