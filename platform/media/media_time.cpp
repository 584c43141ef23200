/*
 * Does exact arithmetic on rational media times by widening values to 128 bits, rounding at most
 * once at the end, and narrowing back to 64 bits. Scale conversion and the sums share one rounding
 * division; sums that need a new timescale also share a search that halves the timescale until the
 * value fits. Comparison first ranks the kind of time and looks at numbers only when both are
 * numeric, and the minimum, maximum and range queries are built on it. The functions keep no
 * state, and failures come back as invalid or infinite times.
 */
#include "platform/media/media_time.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>

namespace platform {
namespace {

using Wide = __int128;

constexpr Wide kValueMax = std::numeric_limits<int64_t>::max();
constexpr Wide kValueMin = std::numeric_limits<int64_t>::min();

// Has to run before every narrowing cast of a Wide, since the cast itself would silently drop the
// high bits.
bool fitsValue(Wide v) { return v >= kValueMin && v <= kValueMax; }

Wide absWide(Wide v) { return v < 0 ? -v : v; }

// numerator / denominator (denominator > 0) rounded by the method;
// scaleGrows tells the QuickTime method which way the timescale moves.
Wide divideRounded(Wide numerator, Wide denominator, MediaTimeRoundingMethod method, bool scaleGrows, bool& inexact) {
  // C++ division truncates toward zero and the remainder takes the numerator's sign, so each
  // method only has to decide whether to move one step from here.
  Wide quotient = numerator / denominator;
  Wide remainder = numerator % denominator;
  inexact = remainder != 0;
  if (remainder == 0) return quotient;
  // The direction comes from the numerator because the quotient may already be 0 and have no sign,
  // as with -1/3.
  const Wide awayStep = numerator < 0 ? -1 : 1;
  switch (method) {
    case MediaTimeRoundingMethod::RoundHalfAwayFromZero:
      // Doubling the remainder avoids a fraction: -3/2 gives quotient -1 and remainder -1, 2 * 1
      // >= 2 holds, and the result is -2.
      if (2 * absWide(remainder) >= denominator) quotient += awayStep;
      break;
    case MediaTimeRoundingMethod::RoundTowardZero:
      break;
    case MediaTimeRoundingMethod::RoundAwayFromZero:
      quotient += awayStep;
      break;
    case MediaTimeRoundingMethod::QuickTime:
      // 1/600 at timescale 1000 is 1.67 and grows to 2, while 1001/30000 at 600 is 20.02 and stays
      // 20.
      if (scaleGrows) quotient += awayStep;
      break;
    case MediaTimeRoundingMethod::RoundTowardPositiveInfinity:
      if (numerator > 0) quotient += 1;
      break;
    case MediaTimeRoundingMethod::RoundTowardNegativeInfinity:
      if (numerator < 0) quotient -= 1;
      break;
  }
  return quotient;
}

// The exact rational numerator/denominator expressed at the largest timescale
// not above preferred at which its value fits 64 bits; ±infinity otherwise.
MediaTime timeFromRational(Wide numerator, Wide denominator, MediaTimeScale preferred, MediaTimeEpoch epoch) {
  Wide timescale = preferred;
  // Each pass starts again from the exact fraction, so rounding errors do not add up and the
  // rounded flag describes only the pass that is returned. Halving is integer division: 25 is
  // followed by 12, 6, 3 and 1.
  while (timescale >= 1) {
    bool inexact = false;
    Wide value = divideRounded(numerator * timescale, denominator, MediaTimeRoundingMethod::RoundHalfAwayFromZero,
                               false, inexact);
    if (fitsValue(value)) {
      MediaTime t{static_cast<int64_t>(value), static_cast<int32_t>(timescale), kMediaTimeFlags_Valid, epoch};
      if (inexact) t.flags |= kMediaTimeFlags_HasBeenRounded;
      return t;
    }
    timescale /= 2;
  }
  // Reached when even whole seconds do not fit; the constants returned here have epoch 0, not the
  // epoch passed in.
  return numerator < 0 ? kMediaTimeNegativeInfinity : kMediaTimePositiveInfinity;
}

// Rank of the kinds of time in comparison order; numeric times are 2.
int kindRank(const MediaTime& t) {
  if (!MediaTimeIsValid(t)) return 5;
  if (t.flags & kMediaTimeFlags_PositiveInfinity) return 4;
  if (t.flags & kMediaTimeFlags_Indefinite) return 3;
  if (t.flags & kMediaTimeFlags_NegativeInfinity) return 1;
  return 2;
}

MediaTime addScaled(const MediaTime& a, const MediaTime& b, bool subtract) {
  if (!MediaTimeIsValid(a) || !MediaTimeIsValid(b)) return kMediaTimeInvalid;
  const bool aPos = MediaTimeIsPositiveInfinity(a), aNeg = MediaTimeIsNegativeInfinity(a);
  bool bPos = MediaTimeIsPositiveInfinity(b), bNeg = MediaTimeIsNegativeInfinity(b);
  // Subtracting an infinity is adding the opposite one. After the swap, +infinity minus +infinity
  // meets the same opposite-signs test as +infinity plus -infinity, which must come before the
  // single-infinity returns.
  if (subtract) std::swap(bPos, bNeg);
  if ((aPos && bNeg) || (aNeg && bPos)) return kMediaTimeInvalid;
  if (MediaTimeIsIndefinite(a) || MediaTimeIsIndefinite(b)) return kMediaTimeIndefinite;
  if (aPos || bPos) return kMediaTimePositiveInfinity;
  if (aNeg || bNeg) return kMediaTimeNegativeInfinity;
  if (a.epoch != b.epoch) return kMediaTimeInvalid;
  if (a.timescale <= 0 || b.timescale <= 0) return kMediaTimeInvalid;

  // Negated after widening, because the smallest 64-bit value has no positive counterpart in 64
  // bits.
  const Wide bValue = subtract ? -static_cast<Wide>(b.value) : static_cast<Wide>(b.value);
  if (a.timescale == b.timescale) {
    Wide sum = static_cast<Wide>(a.value) + bValue;
    if (fitsValue(sum)) {
      MediaTime t{static_cast<int64_t>(sum), a.timescale, kMediaTimeFlags_Valid, a.epoch};
      t.flags |= (a.flags | b.flags) & kMediaTimeFlags_HasBeenRounded;
      return t;
    }
    // The sum is too large at this timescale, so the search settles on a smaller one: (2^64 - 2)/2
    // becomes 2^63 - 1 at timescale 1.
    return timeFromRational(sum, a.timescale, a.timescale, a.epoch);
  }
  // The lcm of two positive 32-bit timescales stays below 2^62, so it cannot overflow before the
  // cap is applied.
  const int64_t common = std::lcm(static_cast<int64_t>(a.timescale), static_cast<int64_t>(b.timescale));
  const MediaTimeScale timescale =
      common > kMediaTimeMaxTimescale ? kMediaTimeMaxTimescale : static_cast<MediaTimeScale>(common);
  // 1/25 + 1/30 gives 55/750, which at timescale 150 is exactly 11. The numerator stays within
  // 2^95 and the capped timescale is below 2^30, so their later product fits 128 bits.
  const Wide numerator = static_cast<Wide>(a.value) * b.timescale + bValue * a.timescale;
  const Wide denominator = static_cast<Wide>(a.timescale) * b.timescale;
  MediaTime t = timeFromRational(numerator, denominator, timescale, a.epoch);
  if (MediaTimeIsNumeric(t)) t.flags |= (a.flags | b.flags) & kMediaTimeFlags_HasBeenRounded;
  return t;
}

}  // namespace

MediaTime MediaTimeMakeWithSeconds(double seconds, MediaTimeScale preferredTimescale) noexcept {
  if (std::isnan(seconds) || preferredTimescale <= 0) return kMediaTimeInvalid;
  if (std::isinf(seconds)) return seconds > 0 ? kMediaTimePositiveInfinity : kMediaTimeNegativeInfinity;
  // 2^63 is exact as a double but the largest int64_t is not, so the upper test is strict while
  // the lower one includes -2^63. Casting a double outside that range would be undefined
  // behaviour.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  for (int64_t timescale = preferredTimescale; timescale >= 1; timescale /= 2) {
    const double product = seconds * static_cast<double>(timescale);
    const double rounded = std::round(product);
    if (rounded < kLimit && rounded >= -kLimit) {
      MediaTime t{static_cast<int64_t>(rounded), static_cast<int32_t>(timescale), kMediaTimeFlags_Valid, 0};
      if (rounded != product) t.flags |= kMediaTimeFlags_HasBeenRounded;
      return t;
    }
  }
  return seconds > 0 ? kMediaTimePositiveInfinity : kMediaTimeNegativeInfinity;
}

double MediaTimeGetSeconds(const MediaTime& t) noexcept {
  if (MediaTimeIsInvalid(t) || MediaTimeIsIndefinite(t)) return std::numeric_limits<double>::quiet_NaN();
  if (MediaTimeIsPositiveInfinity(t)) return std::numeric_limits<double>::infinity();
  if (MediaTimeIsNegativeInfinity(t)) return -std::numeric_limits<double>::infinity();
  if (t.timescale == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

double MediaTimeSecondsOrZero(const MediaTime& t) noexcept {
  if (!MediaTimeIsNumeric(t) || t.timescale <= 0) return 0;
  return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

MediaTime MediaTimeConvertScale(const MediaTime& t, MediaTimeScale newTimescale,
                                MediaTimeRoundingMethod method) noexcept {
  if (MediaTimeIsInvalid(t) || newTimescale <= 0) return kMediaTimeInvalid;
  // This return must precede the timescale check: the infinite and indefinite constants have
  // timescale 0 and would otherwise turn invalid.
  if (!MediaTimeIsNumeric(t) || t.timescale == newTimescale) return t;
  if (t.timescale <= 0) return kMediaTimeInvalid;
  bool inexact = false;
  const Wide value = divideRounded(static_cast<Wide>(t.value) * newTimescale, t.timescale, method,
                                   newTimescale > t.timescale, inexact);
  // Unlike a sum, a conversion never falls back to a smaller timescale, so a valid numeric result
  // always has the one asked for.
  if (!fitsValue(value)) return kMediaTimeInvalid;
  // The old flags are carried over, so a time rounded once stays marked even after an exact
  // conversion.
  MediaTime result{static_cast<int64_t>(value), newTimescale, t.flags, t.epoch};
  if (inexact) result.flags |= kMediaTimeFlags_HasBeenRounded;
  return result;
}

int32_t MediaTimeCompare(const MediaTime& a, const MediaTime& b) noexcept {
  const int rankA = kindRank(a), rankB = kindRank(b);
  if (rankA != rankB) return rankA < rankB ? -1 : 1;
  if (rankA != 2) return 0;
  // Epoch outweighs value: -5 seconds in epoch 1 comes after any numeric time in epoch 0.
  if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
  if (a.timescale == b.timescale) return a.value == b.value ? 0 : (a.value < b.value ? -1 : 1);
  // Timescales of numeric times are positive, so cross-multiplying keeps the order.
  const Wide left = static_cast<Wide>(a.value) * b.timescale;
  // 1/3 against 1000/2999 compares 2999 with 3000, a difference that division in floating point
  // could blur for larger values.
  const Wide right = static_cast<Wide>(b.value) * a.timescale;
  return left == right ? 0 : (left < right ? -1 : 1);
}

MediaTime MediaTimeAdd(const MediaTime& a, const MediaTime& b) noexcept { return addScaled(a, b, false); }

MediaTime MediaTimeSubtract(const MediaTime& minuend, const MediaTime& subtrahend) noexcept {
  return addScaled(minuend, subtrahend, true);
}

MediaTime MediaTimeMinimum(const MediaTime& a, const MediaTime& b) noexcept {
  // Invalid ranks highest, so an invalid operand loses here to any valid one, whereas in
  // MediaTimeMaximum it wins.
  return MediaTimeCompare(b, a) < 0 ? b : a;
}

MediaTime MediaTimeMaximum(const MediaTime& a, const MediaTime& b) noexcept {
  return MediaTimeCompare(b, a) > 0 ? b : a;
}

MediaTime MediaTimeRangeGetEnd(const MediaTimeRange& r) noexcept { return MediaTimeAdd(r.start, r.duration); }

bool MediaTimeRangeIsEmpty(const MediaTimeRange& r) noexcept {
  // The numeric test matters because indefinite and infinite durations also store the value 0.
  return MediaTimeRangeIsValid(r) && MediaTimeIsNumeric(r.duration) && r.duration.value == 0;
}

bool MediaTimeRangeContainsTime(const MediaTimeRange& r, const MediaTime& t) noexcept {
  if (!MediaTimeRangeIsValid(r) || MediaTimeIsInvalid(t)) return false;
  // With a duration of +infinity and a numeric start, the end is +infinity, so every numeric time
  // from the start on is inside.
  return MediaTimeCompare(t, r.start) >= 0 && MediaTimeCompare(t, MediaTimeRangeGetEnd(r)) < 0;
}

bool MediaTimeRangeEqual(const MediaTimeRange& a, const MediaTimeRange& b) noexcept {
  // Compares by value, so 10/600 and 1/60 match here although operator== tells them apart.
  return MediaTimeCompare(a.start, b.start) == 0 && MediaTimeCompare(a.duration, b.duration) == 0;
}

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print.
void PrintTo(const MediaTime& t, std::ostream* out) {
  *out << t.value << "/" << t.timescale << " flags 0x" << std::hex << t.flags << std::dec << " epoch " << t.epoch;
}

void PrintTo(const MediaTimeRange& r, std::ostream* out) {
  *out << "{start ";
  PrintTo(r.start, out);
  *out << ", duration ";
  PrintTo(r.duration, out);
  *out << "}";
}

}  // namespace platform
