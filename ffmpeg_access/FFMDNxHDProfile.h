// The DNxHD profiles the FFmpeg road writes: two progressive rasters at 8
// bits 4:2:2 (1920 × 1080 and 1280 × 720), each at the six rates DNxHD
// defines, each rate at the highest bit rate of its profiles. The encoder
// takes a picture only at a size and bit rate of a profile. It and the MXF
// writer also take 30 and 60 fps at the bit rates of 29.97 and 59.94, so a
// source at those rates (a sequence without a sidecar is 30 fps) keeps its
// rate; any other rate is written at the raster's nearest.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/foundation/geometry.h"

class FFMVideoMediaEssence;

struct FFMDNxHDProfile {
  int width = 0, height = 0;
  AVRational rate{0, 1};  // frames per second
  int64_t bitRate = 0;    // bits per second
};

// The raster a picture of this size is written at: 1280 × 720 stays, every
// other size becomes 1920 × 1080.
platform::Size FFMDNxHDRasterForDimensions(const platform::Size& dimensions);

// The profile of the raster for the size at the rate: the rate itself when
// the raster has it, else the raster's nearest rate; nullopt for a rate
// that is no rate (0 or negative).
std::optional<FFMDNxHDProfile> FFMDNxHDProfileForDimensions(const platform::Size& dimensions, AVRational rate);

// Brings the essence to its DNxHD profile: the raster, and once the essence
// has a rate, the profile's rate (a rate DNxHD has no profile for is
// replaced by the nearest one, with a log line saying so, naming the item
// written when one is given) and bit rate. An essence without a rate keeps
// none: the road gives it the sources' rate and asks again.
void FFMApplyDNxHDProfile(FFMVideoMediaEssence& essence, std::string_view item = {});
// Whether the essence is written by the DNxHD encoder.
bool FFMEssenceIsDNxHD(const FFMVideoMediaEssence& essence);
