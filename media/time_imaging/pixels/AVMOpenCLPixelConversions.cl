// Y'CbCr and planar RGB pictures to 8-bit ARGB words (bytes A = 255, R, G,
// B), one word per pixel, output rows packed (width words per row).
//
// Every scalar argument is a one-element buffer holding a 32-bit integer.
// Paddings are in bytes: the distance between input rows minus the bytes
// the row's samples occupy. All arithmetic is integer so that the results
// match the processor conversions byte for byte.

// Integer video-range Y'CbCr to RGB. A negative sum becomes 0 before the
// shift, which gives the same value as an arithmetic shift and a clamp.
inline int clamped_channel(int sum) { return sum < 0 ? 0 : min(sum >> 8, 255); }

inline uint argb_word(int y, int cb, int cr) {
  const int c = 298 * (y - 16);
  const int d = cb - 128;
  const int e = cr - 128;
  const uint r = (uint)clamped_channel(c + 409 * e + 128);
  const uint g = (uint)clamped_channel(c - 100 * d - 208 * e + 128);
  const uint b = (uint)clamped_channel(c + 516 * d + 128);
  return 255u | (r << 8) | (g << 16) | (b << 24);
}

// One row per work item; samples are little-endian byte pairs.
__kernel void YUV444_10Bit_Planar_To_ARGB_8Bit_Interleaved_CL_1D(__global const uchar* yPlane,
                                                                 __global const uchar* cbPlane,
                                                                 __global const uchar* crPlane, __global uint* output,
                                                                 __global const int* width,
                                                                 __global const int* padding) {
  const int w = width[0];
  const size_t row = get_global_id(0);
  const size_t in = row * (size_t)(2 * w + padding[0]);
  const size_t out = row * (size_t)w;
  for (int i = 0; i < w; ++i) {
    const size_t p = in + 2 * (size_t)i;
    const int y = (yPlane[p] | (yPlane[p + 1] << 8)) >> 2;
    const int cb = (cbPlane[p] | (cbPlane[p + 1] << 8)) >> 2;
    const int cr = (crPlane[p] | (crPlane[p + 1] << 8)) >> 2;
    output[out + i] = argb_word(y, cb, cr);
  }
}

inline void yuv444_deep_pixel(__global const ushort* yPlane, __global const ushort* cbPlane,
                              __global const ushort* crPlane, __global uint* output, int w, int padding, int shift) {
  const size_t x = get_global_id(0);
  const size_t row = get_global_id(1);
  if (x >= (size_t)w) return;
  const size_t out = row * get_global_size(0) + x;
  const size_t in = out + row * (size_t)(padding / 2);
  output[out] = argb_word(yPlane[in] >> shift, cbPlane[in] >> shift, crPlane[in] >> shift);
}

// One pixel per work item.
__kernel void YUV444_10Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(__global const ushort* yPlane,
                                                                 __global const ushort* cbPlane,
                                                                 __global const ushort* crPlane, __global uint* output,
                                                                 __global const int* width,
                                                                 __global const int* padding) {
  yuv444_deep_pixel(yPlane, cbPlane, crPlane, output, width[0], padding[0], 2);
}

// The 10-bit kernel with 12-bit samples.
__kernel void YUV444_12Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(__global const ushort* yPlane,
                                                                 __global const ushort* cbPlane,
                                                                 __global const ushort* crPlane, __global uint* output,
                                                                 __global const int* width,
                                                                 __global const int* padding) {
  yuv444_deep_pixel(yPlane, cbPlane, crPlane, output, width[0], padding[0], 4);
}

// One pair of pixels per work item, the last pixel of an odd width alone;
// Cb and Cr rows share one padding.
__kernel void YUV422_10Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(__global const ushort* yPlane,
                                                                 __global const ushort* cbPlane,
                                                                 __global const ushort* crPlane, __global uint* output,
                                                                 __global const int* width,
                                                                 __global const int* lumaPadding,
                                                                 __global const int* chromaPadding) {
  const int w = width[0];
  const size_t x = get_global_id(0);
  const size_t row = get_global_id(1);
  const size_t luma = row * (size_t)(w + lumaPadding[0] / 2) + 2 * x;
  const size_t chroma = row * (size_t)((w + 1) / 2 + chromaPadding[0] / 2) + x;
  const int cb = cbPlane[chroma] >> 2;
  const int cr = crPlane[chroma] >> 2;
  const size_t out = row * (size_t)w + 2 * x;
  output[out] = argb_word(yPlane[luma] >> 2, cb, cr);
  if (2 * x + 1 < (size_t)w) output[out + 1] = argb_word(yPlane[luma + 1] >> 2, cb, cr);
}

__kernel void YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(
    __global const uchar* yPlane, __global const uchar* cbPlane, __global const uchar* crPlane, __global uint* output,
    __global const int* width, __global const int* lumaPadding, __global const int* chromaPadding) {
  const int w = width[0];
  const size_t x = get_global_id(0);
  const size_t row = get_global_id(1);
  const size_t luma = row * (size_t)(w + lumaPadding[0]) + 2 * x;
  const size_t chroma = row * (size_t)((w + 1) / 2 + chromaPadding[0]) + x;
  const int cb = cbPlane[chroma];
  const int cr = crPlane[chroma];
  const size_t out = row * (size_t)w + 2 * x;
  output[out] = argb_word(yPlane[luma], cb, cr);
  if (2 * x + 1 < (size_t)w) output[out + 1] = argb_word(yPlane[luma + 1], cb, cr);
}

// One pair per work item and row; the items of odd rows do nothing, those
// of even rows write their pair in both rows of the 2 × 2 block. The last
// row of an odd height has no partner and writes only its own pair; the
// last pixel of an odd width is a pair of its own.
__kernel void YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(
    __global const uchar* yPlane, __global const uchar* cbPlane, __global const uchar* crPlane, __global uint* output,
    __global const int* width, __global const int* lumaPadding, __global const int* chromaPadding) {
  const size_t row = get_global_id(1);
  if (row % 2 != 0) return;
  const int w = width[0];
  const size_t x = get_global_id(0);
  const size_t lumaRow = (size_t)(w + lumaPadding[0]);
  const size_t luma = row * lumaRow + 2 * x;
  const size_t chroma = (row / 2) * (size_t)((w + 1) / 2 + chromaPadding[0]) + x;
  const int cb = cbPlane[chroma];
  const int cr = crPlane[chroma];
  const size_t out = row * (size_t)w + 2 * x;
  const bool second = 2 * x + 1 < (size_t)w;
  output[out] = argb_word(yPlane[luma], cb, cr);
  if (second) output[out + 1] = argb_word(yPlane[luma + 1], cb, cr);
  if (row + 1 < get_global_size(1)) {
    output[out + w] = argb_word(yPlane[luma + lumaRow], cb, cr);
    if (second) output[out + w + 1] = argb_word(yPlane[luma + lumaRow + 1], cb, cr);
  }
}

// One group of four pixels per work item; the last group of a width that is
// no multiple of four holds only the pixels of the row.
__kernel void YUV411_8Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(
    __global const uchar* yPlane, __global const uchar* cbPlane, __global const uchar* crPlane, __global uint* output,
    __global const int* width, __global const int* lumaPadding, __global const int* chromaPadding) {
  const int w = width[0];
  const size_t x = get_global_id(0);
  const size_t row = get_global_id(1);
  const size_t luma = row * (size_t)(w + lumaPadding[0]) + 4 * x;
  const size_t chroma = row * (size_t)((w + 3) / 4 + chromaPadding[0]) + x;
  const int cb = cbPlane[chroma];
  const int cr = crPlane[chroma];
  const size_t out = row * (size_t)w + 4 * x;
  for (int i = 0; i < 4 && 4 * x + i < (size_t)w; ++i) output[out + i] = argb_word(yPlane[luma + i], cb, cr);
}

// Packed planes of 16-bit samples; each channel keeps its high byte.
__kernel void RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(__global const ushort* rPlane,
                                                              __global const ushort* gPlane,
                                                              __global const ushort* bPlane, __global uint* output,
                                                              __global const int* width) {
  const size_t i = get_global_id(1) * (size_t)width[0] + get_global_id(0);
  output[i] = 255u | ((uint)(rPlane[i] >> 8) << 8) | ((uint)(gPlane[i] >> 8) << 16) | ((uint)(bPlane[i] >> 8) << 24);
}

// One row of R, G, B bytes per work item.
__kernel void RGB_8Bit_Interleaved_To_ARGB_8Bit_Interleaved_CL_1D(__global const uchar* rgb, __global uint* output,
                                                                  __global const int* width,
                                                                  __global const int* padding) {
  const int w = width[0];
  const size_t row = get_global_id(0);
  const size_t in = row * (size_t)(3 * w + padding[0]);
  const size_t out = row * (size_t)w;
  for (int i = 0; i < w; ++i) {
    const size_t p = in + 3 * (size_t)i;
    output[out + i] = 255u | ((uint)rgb[p] << 8) | ((uint)rgb[p + 1] << 16) | ((uint)rgb[p + 2] << 24);
  }
}
