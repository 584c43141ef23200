/*
 * Turns a picture size and frame rate into one row of a fixed table, and writes that row into an
 * essence. The size is settled first because it decides which rows are searched; the rate then
 * picks a row by exact match or by smallest distance. Applying a profile runs both lookups on the
 * essence's own values, and can be repeated once a rate is known.
 */
#include "ffmpeg_access/FFMDNxHDProfile.h"

#include <cmath>
#include <iterator>
#include <string>

#include "ffmpeg_access/FFMMediaEssence.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/log.h"
#include "platform/media/media_time.h"

namespace {

// Rates closer than this (frames per second) are one rate.
constexpr double kSameRate = 0.01;

constexpr FFMDNxHDProfile kProfiles[] = {
    {.width = 1920, .height = 1080, .rate = {24000, 1001}, .bitRate = 175000000},
    {.width = 1920, .height = 1080, .rate = {24, 1}, .bitRate = 175000000},
    {.width = 1920, .height = 1080, .rate = {25, 1}, .bitRate = 185000000},
    {.width = 1920, .height = 1080, .rate = {30000, 1001}, .bitRate = 220000000},
    {.width = 1920, .height = 1080, .rate = {30, 1}, .bitRate = 220000000},
    {.width = 1920, .height = 1080, .rate = {50, 1}, .bitRate = 365000000},
    {.width = 1920, .height = 1080, .rate = {60000, 1001}, .bitRate = 440000000},
    {.width = 1920, .height = 1080, .rate = {60, 1}, .bitRate = 440000000},
    {.width = 1280, .height = 720, .rate = {24000, 1001}, .bitRate = 90000000},
    {.width = 1280, .height = 720, .rate = {24, 1}, .bitRate = 90000000},
    {.width = 1280, .height = 720, .rate = {25, 1}, .bitRate = 90000000},
    {.width = 1280, .height = 720, .rate = {30000, 1001}, .bitRate = 110000000},
    {.width = 1280, .height = 720, .rate = {30, 1}, .bitRate = 110000000},
    {.width = 1280, .height = 720, .rate = {50, 1}, .bitRate = 180000000},
    {.width = 1280, .height = 720, .rate = {60000, 1001}, .bitRate = 220000000},
    {.width = 1280, .height = 720, .rate = {60, 1}, .bitRate = 220000000},
};

}  // namespace

// The match is exact, so 1280 × 718 becomes 1920 × 1080. A raster passed in again comes back
// unchanged, which FFMApplyDNxHDProfile relies on.
platform::Size FFMDNxHDRasterForDimensions(const platform::Size& dimensions) {
  if (dimensions.width == 1280 && dimensions.height == 720) return platform::SizeMake(1280, 720);
  return platform::SizeMake(1920, 1080);
}

std::optional<FFMDNxHDProfile> FFMDNxHDProfileForDimensions(const platform::Size& dimensions, AVRational rate) {
  // Keeps a zero denominator out of the divisions below.
  if (rate.num <= 0 || rate.den <= 0) return std::nullopt;
  const platform::Size raster = FFMDNxHDRasterForDimensions(dimensions);
  const FFMDNxHDProfile* nearest = nullptr;
  for (const FFMDNxHDProfile& profile : kProfiles) {
    if (profile.width != int(raster.width) || profile.height != int(raster.height)) continue;
    // Compared as fractions, so 25000/1000 matches 25/1 and the row's own numbers are returned.
    if (av_cmp_q(profile.rate, rate) == 0) return profile;
    // 48 at 1920 × 1080 is 18 from 30, 2 from 50 and about 11.94 from 59.94, so the 50 row wins.
    if (!nearest || std::fabs(av_q2d(profile.rate) - av_q2d(rate)) < std::fabs(av_q2d(nearest->rate) - av_q2d(rate)))
      nearest = &profile;
  }
  if (!nearest) return std::nullopt;
  return *nearest;
}

bool FFMEssenceIsDNxHD(const FFMVideoMediaEssence& essence) { return essence.ffCodecId() == AV_CODEC_ID_DNXHD; }

void FFMApplyDNxHDProfile(FFMVideoMediaEssence& essence, std::string_view item) {
  const platform::Size raster = FFMDNxHDRasterForDimensions(essence.dimensions());
  essence.setDimensions(raster);
  // The raster is already set here, but the bit rate stays untouched until a rate is known.
  if (!AVMFramesPerSecondsIsValid(essence.frameRate())) return;
  const AVRational rate = essence.ffFrameRate();
  const auto profile = FFMDNxHDProfileForDimensions(raster, rate);
  if (!profile) return;
  if (av_cmp_q(profile->rate, rate) != 0) {
    // A rate written in other numbers (23.976 for 24000/1001) is the same
    // rate: only a real change is told.
    if (std::fabs(av_q2d(profile->rate) - av_q2d(rate)) > kSameRate) {
      // The copy also gives the log's %s a terminated string, which a string_view need not be.
      const std::string written = item.empty() ? std::string("the file") : std::string(item);
      platform::Log("DNxHD has no %gx%g profile at %.3f frames per second: %s is written at %.3f", raster.width,
                    raster.height, av_q2d(rate), written.c_str(), av_q2d(profile->rate));
    }
    essence.setFrameRate(AVMFramesPerSecondsMake(uint64_t(profile->rate.num), uint64_t(profile->rate.den)));
    // The time base is the length of one frame, the rate turned over: 1001/24000 of a second for
    // 24000/1001.
    essence.setTimeBase(platform::MediaTimeMake(profile->rate.den, profile->rate.num));
  }
  essence.setBitRate(profile->bitRate);
}
