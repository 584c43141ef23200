// What a DNG frame's bytes need before LibRaw develops them. This build of
// LibRaw cannot unpack deflate-compressed raw data, so the strips or tiles
// of a deflate-compressed raw image are read with libtiff, which inflates
// them and undoes the horizontal difference predictor, into a copy of the
// file that states them uncompressed. libtiff reads the directories too;
// only the places of the entries to rewrite are looked up here. A frame that records a raw image digest has it checked when
// its raw samples are stored uncompressed or deflated with 8 or 16 bits a
// sample: RawImageDigest (tag 50972, the MD5 of every sample in row-scan
// order, each as a 16-bit little-endian value) and NewRawImageDigest (tag
// 51111, the MD5 of the MD5s of 256 × 256 cells, each cell digested plane by
// plane); a frame whose digest does not match is refused. Digests of other
// encodings (lossless JPEG, packed depths) are not checked: the samples as
// stored are only known after LibRaw unpacks them; neither are those of
// floating-point samples or of frames with a transparency mask.
//
// Limits: classic TIFF only (no BigTIFF), the first IFD and its sub-IFDs,
// at most 64 IFDs and 1,000,000 strips or tiles, libtiff's single
// allocations at most 64 MiB; every offset and count is checked against
// the file before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ADBDNGPreparedFrame {
  // The bytes to develop; empty when the file's own bytes serve unchanged.
  std::vector<uint8_t> rewritten;
  bool digestChecked = false;
};

// The first timecode of a frame's TimeCodes tag (51043): eight bytes of
// SMPTE 12M, frames, seconds, minutes and hours in BCD with their flag bits
// (the frames byte's bit 6 the drop-frame flag), then the binary groups.
struct ADBDNGTimeCode {
  uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool dropFrame = false;
};
// nullopt for bytes that are no TIFF, a frame without the tag, and digits
// that are no timecode.
std::optional<ADBDNGTimeCode> ADBDNGTimeCodeOfFrameBytes(const uint8_t* bytes, size_t length);

// The rate a frame's FrameRate tag (51044, a signed rational) records, in
// frames per second as numerator over denominator; nullopt for bytes that
// are no TIFF, a frame without the tag, and a rate that is not above 0 or
// is above 1,000 frames per second.
struct ADBDNGFrameRate {
  int32_t numerator = 0, denominator = 1;
};
std::optional<ADBDNGFrameRate> ADBDNGFrameRateOfFrameBytes(const uint8_t* bytes, size_t length);

// nullopt, with the reason in `why`, for a frame that must be refused: a
// deflate stream that does not inflate, an unsupported predictor, a digest
// that does not match. Bytes that are not a TIFF file, or whose IFDs cannot
// be read, are left to LibRaw unchanged.
std::optional<ADBDNGPreparedFrame> ADBPrepareDNGFrameBytes(const uint8_t* bytes, size_t length, std::string* why);
