// Media time and time ranges of the platform media layer: a rational time
// (signed 64-bit value over a signed 32-bit timescale) with validity and
// infinity flags and an epoch, and a range of two such times.
//
// The records are plain, standard-layout and 24 and 48 bytes long; archives
// store them as raw bytes in exactly this layout.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace platform {

using MediaTimeValue = int64_t;
using MediaTimeScale = int32_t;
using MediaTimeEpoch = int64_t;

enum MediaTimeFlags : uint32_t {
  kMediaTimeFlags_Valid = 1u << 0,
  kMediaTimeFlags_HasBeenRounded = 1u << 1,
  kMediaTimeFlags_PositiveInfinity = 1u << 2,
  kMediaTimeFlags_NegativeInfinity = 1u << 3,
  kMediaTimeFlags_Indefinite = 1u << 4,
  kMediaTimeFlags_ImpliedValueFlagsMask =
      kMediaTimeFlags_PositiveInfinity | kMediaTimeFlags_NegativeInfinity | kMediaTimeFlags_Indefinite,
};

// The largest timescale a sum or difference of two times is given.
inline constexpr MediaTimeScale kMediaTimeMaxTimescale = 1000000000;

struct MediaTime {
  MediaTimeValue value = 0;
  MediaTimeScale timescale = 0;
  uint32_t flags = 0;
  MediaTimeEpoch epoch = 0;

  // Field-by-field identity; numeric equality is MediaTimeCompare() == 0.
  friend constexpr bool operator==(const MediaTime&, const MediaTime&) = default;
};
static_assert(sizeof(MediaTime) == 24);

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;

  friend constexpr bool operator==(const MediaTimeRange&, const MediaTimeRange&) = default;
};
static_assert(sizeof(MediaTimeRange) == 48);

enum class MediaTimeRoundingMethod : uint32_t {
  RoundHalfAwayFromZero = 1,
  RoundTowardZero = 2,
  RoundAwayFromZero = 3,
  // Toward zero when the new timescale is smaller than the old one, away
  // from zero when it is larger: what QuickTime movie files are written with.
  QuickTime = 4,
  RoundTowardPositiveInfinity = 5,
  RoundTowardNegativeInfinity = 6,
  Default = RoundHalfAwayFromZero,
};

inline constexpr MediaTime kMediaTimeInvalid{0, 0, 0, 0};
inline constexpr MediaTime kMediaTimeZero{0, 1, kMediaTimeFlags_Valid, 0};
inline constexpr MediaTime kMediaTimeIndefinite{0, 0, kMediaTimeFlags_Valid | kMediaTimeFlags_Indefinite, 0};
inline constexpr MediaTime kMediaTimePositiveInfinity{0, 0, kMediaTimeFlags_Valid | kMediaTimeFlags_PositiveInfinity,
                                                      0};
inline constexpr MediaTime kMediaTimeNegativeInfinity{0, 0, kMediaTimeFlags_Valid | kMediaTimeFlags_NegativeInfinity,
                                                      0};

inline constexpr MediaTimeRange kMediaTimeRangeInvalid{kMediaTimeInvalid, kMediaTimeInvalid};
inline constexpr MediaTimeRange kMediaTimeRangeZero{kMediaTimeZero, kMediaTimeZero};

// A valid time of value/timescale; a timescale of 0 or below gives the invalid time.
constexpr MediaTime MediaTimeMake(MediaTimeValue value, MediaTimeScale timescale) noexcept {
  if (timescale <= 0) return kMediaTimeInvalid;
  return MediaTime{value, timescale, kMediaTimeFlags_Valid, 0};
}
constexpr MediaTime MediaTimeMakeWithEpoch(MediaTimeValue value, MediaTimeScale timescale,
                                           MediaTimeEpoch epoch) noexcept {
  MediaTime t = MediaTimeMake(value, timescale);
  if (t.flags & kMediaTimeFlags_Valid) t.epoch = epoch;
  return t;
}

constexpr bool MediaTimeIsValid(const MediaTime& t) noexcept { return (t.flags & kMediaTimeFlags_Valid) != 0; }
constexpr bool MediaTimeIsInvalid(const MediaTime& t) noexcept { return !MediaTimeIsValid(t); }
constexpr bool MediaTimeIsIndefinite(const MediaTime& t) noexcept {
  return MediaTimeIsValid(t) && (t.flags & kMediaTimeFlags_Indefinite) != 0;
}
constexpr bool MediaTimeIsPositiveInfinity(const MediaTime& t) noexcept {
  return MediaTimeIsValid(t) && (t.flags & kMediaTimeFlags_PositiveInfinity) != 0;
}
constexpr bool MediaTimeIsNegativeInfinity(const MediaTime& t) noexcept {
  return MediaTimeIsValid(t) && (t.flags & kMediaTimeFlags_NegativeInfinity) != 0;
}
// Valid and neither infinite nor indefinite: value/timescale means something.
constexpr bool MediaTimeIsNumeric(const MediaTime& t) noexcept {
  return MediaTimeIsValid(t) && (t.flags & kMediaTimeFlags_ImpliedValueFlagsMask) == 0;
}

// A time of the given seconds at the preferred timescale, rounded half away
// from zero. When the value would not fit 64 bits the timescale is halved
// until it does. NaN gives the invalid time, ±infinity the infinite times.
MediaTime MediaTimeMakeWithSeconds(double seconds, MediaTimeScale preferredTimescale) noexcept;

// value/timescale in seconds; NaN for invalid and indefinite times, ±infinity
// for the infinite ones.
double MediaTimeGetSeconds(const MediaTime& t) noexcept;

// value/timescale in seconds for a numeric time with a positive timescale;
// 0 for every other time (invalid, indefinite, infinite), so that a duration
// or position nobody knows adds nothing to a sum or a progress fraction.
double MediaTimeSecondsOrZero(const MediaTime& t) noexcept;

// The same time at another timescale. Non-numeric times come back unchanged;
// a timescale of 0 or below, or a value that no longer fits 64 bits, gives the
// invalid time. Inexact results carry kMediaTimeFlags_HasBeenRounded.
MediaTime MediaTimeConvertScale(const MediaTime& t, MediaTimeScale newTimescale,
                                MediaTimeRoundingMethod method = MediaTimeRoundingMethod::Default) noexcept;

// -1, 0 or 1. Invalid times equal each other and are greater than every
// valid time; then come +infinity, indefinite, the numeric times (epoch
// first, then the exact rational value) and -infinity.
int32_t MediaTimeCompare(const MediaTime& a, const MediaTime& b) noexcept;

// Sum and difference. Equal timescales are kept; otherwise the result has the
// least common multiple of both (at most kMediaTimeMaxTimescale, rounding half
// away from zero). When the value does not fit 64 bits the timescale is halved
// until it does; a result too large even at timescale 1 becomes ±infinity.
// Invalid operands, different epochs and +inf + -inf give the invalid time;
// otherwise an indefinite operand gives indefinite, an infinite one infinity.
MediaTime MediaTimeAdd(const MediaTime& a, const MediaTime& b) noexcept;
MediaTime MediaTimeSubtract(const MediaTime& minuend, const MediaTime& subtrahend) noexcept;

// The smaller and the larger of two times by MediaTimeCompare (a on a tie).
MediaTime MediaTimeMinimum(const MediaTime& a, const MediaTime& b) noexcept;
MediaTime MediaTimeMaximum(const MediaTime& a, const MediaTime& b) noexcept;

// Time ranges.
constexpr MediaTimeRange MediaTimeRangeMake(const MediaTime& start, const MediaTime& duration) noexcept {
  return MediaTimeRange{start, duration};
}
// Start and duration valid, the duration's epoch 0 and its value not negative.
constexpr bool MediaTimeRangeIsValid(const MediaTimeRange& r) noexcept {
  return MediaTimeIsValid(r.start) && MediaTimeIsValid(r.duration) && r.duration.epoch == 0 && r.duration.value >= 0;
}
constexpr bool MediaTimeRangeIsIndefinite(const MediaTimeRange& r) noexcept {
  return MediaTimeRangeIsValid(r) && (MediaTimeIsIndefinite(r.start) || MediaTimeIsIndefinite(r.duration));
}
// start + duration.
MediaTime MediaTimeRangeGetEnd(const MediaTimeRange& r) noexcept;
// Valid and of zero duration.
bool MediaTimeRangeIsEmpty(const MediaTimeRange& r) noexcept;
// start <= t < end.
bool MediaTimeRangeContainsTime(const MediaTimeRange& r, const MediaTime& t) noexcept;
bool MediaTimeRangeEqual(const MediaTimeRange& a, const MediaTimeRange& b) noexcept;

// Readable test output: "value/timescale" with the flags and epoch.
void PrintTo(const MediaTime& t, std::ostream* out);
void PrintTo(const MediaTimeRange& r, std::ostream* out);

}  // namespace platform
