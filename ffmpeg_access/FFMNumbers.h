// The system's own numbers for FFmpeg codecs and pixel formats, and their
// translation to and from the linked FFmpeg by name.
//
// Presets, task records, option dictionaries and essence archives store codec
// ids and pixel formats as FFmpeg 3.0.2 numbered them (mpeg4 is 13, argb 27).
// The linked FFmpeg numbers them differently, so those numbers never meet an
// FFmpeg call directly: they are translated here, through the name that both
// versions give the codec or format. Sample formats and channel layouts kept
// their numbers across those versions and need no table.
#pragma once

#include <cstdint>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

struct FFMNumberName {
  int32_t number;
  const char* name;
};

// The whole tables, for tests and for walking every known entry.
std::span<const FFMNumberName> FFMCodecNumberTable();
std::span<const FFMNumberName> FFMPixelFormatNumberTable();

// Stored number → linked codec; AV_CODEC_ID_NONE for 0, an unknown number or
// a codec the linked library lacks.
AVCodecID FFMCodecIDForNumber(int64_t number);
// Linked codec → stored number; 0 (none) when the codec has no stored number.
int32_t FFMNumberForCodecID(AVCodecID codecId);
int32_t FFMCodecNumberForName(const char* name);
// nullptr for an unknown number.
const char* FFMCodecNameForNumber(int64_t number);

// Stored number → linked pixel format; AV_PIX_FMT_NONE for -1 or an unknown
// number.
AVPixelFormat FFMPixelFormatForNumber(int64_t number);
// Linked pixel format → stored number; -1 (none) when it has none.
int32_t FFMNumberForPixelFormat(AVPixelFormat format);
int32_t FFMPixelFormatNumberForName(const char* name);
