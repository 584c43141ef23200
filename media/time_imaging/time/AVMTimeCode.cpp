/*
 * Converts timecodes between text, a packed BCD word, frame numbers and timecode sample buffers.
 * The word is the hub: text and file dates are split into hours, minutes, seconds and frames and
 * packed by bcdTimecodeFromHours, and decodeBCDTimecode unpacks them for output or arithmetic.
 * Adding frames goes through one adder, which rolls the fields over and skips the labels that
 * drop-frame codes leave out. No state is kept between calls. Failure shows in the return value,
 * which differs by function: 0, kInvalidBCDTimecode, an empty optional or a null buffer.
 */
#include "media/time_imaging/time/AVMTimeCode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/SMPTETimecode.h"
#include "platform/foundation/log.h"

namespace {

// Place values for readDigits, indexed by digit position; its five entries limit a field to five
// digits.
constexpr uint64_t cachedPowerOfTenValues[] = {1, 10, 100, 1000, 10000};

// Keeps empty parts, so n separators give n + 1 parts and an empty text gives one empty part.
// Callers rely on that count to recognise the form of a timecode. The parts are views into the
// text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// The leading integer of a text: white space skipped, an optional sign,
// then digits; saturated to the 32-bit range; 0 without digits.
int32_t leadingInt32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  // The sign is consumed by the increment whichever it is, and only a minus sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamped inside the loop so that a long run of digits cannot overflow the 64-bit value. The
    // limit is one above INT32_MAX because the negative range reaches one further: -2147483648
    // must survive, while +2147483648 is cut to INT32_MAX below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// Stored widened with sign, as the splitter hands its values on.
uint64_t widened(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

// Frames per second as a whole number, taken from the low bits of the rate code. It can be 0, so
// callers that divide by it test it first.
uint64_t integralRate(AVMVideoFrameRate code) { return code & kAVMFrameRateMask; }

// One BCD field: digits from the starting divisor down to 1, the highest at
// the starting bit position, each 4 bits lower.
AVMBCDTimecode writeDigits(uint64_t value, uint64_t divisor, int bit) {
  // With divisor 10 and bit 24, the value 37 puts 3 at bit 24 and 7 at bit 20. The first quotient
  // is not masked, so the value has to stay below ten times the divisor to keep to its own digits.
  AVMBCDTimecode word = 0;
  while (true) {
    word |= (value / divisor) << bit;
    value %= divisor;
    // Tested before the division, since a divisor of 0 would follow.
    if (divisor == 1) return word;
    divisor /= 10;
    bit -= 4;
  }
}

// Counterpart of writeDigits, but addressed by the lowest bit instead of the highest. Nibbles are
// not checked to be decimal; one of 10 to 15 simply counts with that value at its place.
uint64_t readDigits(AVMBCDTimecode word, int lowestBit, int digits) {
  uint64_t value = 0;
  for (int i = 0; i < digits; ++i) value += ((word >> (lowestBit + 4 * i)) & 0xF) * cachedPowerOfTenValues[i];
  return value;
}

// Pads to at least two digits and never cuts, so 7 gives 07 and 123 hours stay 123.
std::string twoDigits(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, value < 10 ? "0%lu" : "%lu", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

// Tests the shape only: two digits in each of four fields. Ranges are not looked at, so
// 99:99:99:99 passes.
bool AVMTimeCode::textualTimecodeHasProperForm(std::string_view text) noexcept {
  if (text.size() != 11) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 2 || i == 5) {
      if (c != ':') return false;
    } else if (i == 8) {
      // Only the last separator may be a semicolon, the mark of a drop-frame code.
      if (c != ':' && c != ';') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Accepts looser text than textualTimecodeHasProperForm: fields of any length, and no frames at
// all. Null outputs are skipped. With fewer than three colon-separated parts nothing is written,
// so callers set their variables to 0 beforehand.
void AVMTimeCode::breakTextualTimecodeIntoComponents(std::string_view text, uint64_t* hours, uint64_t* minutes,
                                                     uint64_t* seconds, uint64_t* frames) noexcept {
  const auto colonParts = split(text, ':');
  if (colonParts.size() < 3) return;
  const auto semicolonParts = split(text, ';');
  if (hours) *hours = widened(leadingInt32(colonParts[0]));
  if (minutes) *minutes = widened(leadingInt32(colonParts[1]));
  // For 01:02:03;04 this part is 03;04; the number reader stops at the semicolon and yields 3.
  if (seconds) *seconds = widened(leadingInt32(colonParts[2]));
  uint64_t frameValue = 0;
  // Four colon parts mean the frames follow a colon. Otherwise exactly one semicolon must
  // introduce them, as in 01:02:03;04, where the second semicolon part is 04. In any other form
  // the frames are 0.
  if (colonParts.size() == 4)
    frameValue = widened(leadingInt32(colonParts.back()));
  else if (semicolonParts.size() == 2)
    frameValue = widened(leadingInt32(semicolonParts.back()));
  if (frames) *frames = frameValue;
}

void AVMTimeCode::textualTimecodeBrokenIntoComponents(std::string_view text, uint64_t* hours, uint64_t* minutes,
                                                      uint64_t* seconds, uint64_t* frames) noexcept {
  breakTextualTimecodeIntoComponents(text, hours, minutes, seconds, frames);
}

// Text without enough fields leaves the four zeros in place and gives the word for 00:00:00:00,
// not kInvalidBCDTimecode.
AVMBCDTimecode AVMTimeCode::bcdTimecodeFromTextualTimecode(std::string_view text) noexcept {
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  breakTextualTimecodeIntoComponents(text, &hours, &minutes, &seconds, &frames);
  return bcdTimecodeFromHours(hours, minutes, seconds, frames);
}

// Turns the local time of day of a file date into a code with frame 0; the day itself is dropped.
// Errors, directories and unknown attributes give 0, which is also the code for midnight, so a
// caller cannot tell them apart by the result.
AVMBCDTimecode AVMTimeCode::bcdTimecodeFromDateAttributeOfFile(const std::string& path,
                                                               std::string_view dateAttribute) noexcept {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &info) != 0) return 0;
  if (S_ISDIR(info.stx_mode)) return 0;
  time_t when = 0;
  if (dateAttribute == kAVMFileCreationDate) {
    // Not every file system records a creation time. The mask says whether the field was filled
    // in, and without this test an absent date would be read as a real one.
    if (!(info.stx_mask & STATX_BTIME)) return 0;
    when = static_cast<time_t>(info.stx_btime.tv_sec);
  } else if (dateAttribute == kAVMFileModificationDate) {
    if (!(info.stx_mask & STATX_MTIME)) return 0;
    when = static_cast<time_t>(info.stx_mtime.tv_sec);
  } else {
    return 0;
  }
  struct tm local {};
  // The reentrant form fills the caller's own record, so concurrent calls do not share a buffer.
  if (!localtime_r(&when, &local)) return 0;
  return bcdTimecodeFromHours(static_cast<uint64_t>(local.tm_hour), static_cast<uint64_t>(local.tm_min),
                              static_cast<uint64_t>(local.tm_sec), 0);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromCreationDateOfFile(const std::string& path) noexcept {
  return bcdTimecodeFromDateAttributeOfFile(path, kAVMFileCreationDate);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromModificationDateOfFile(const std::string& path) noexcept {
  return bcdTimecodeFromDateAttributeOfFile(path, kAVMFileModificationDate);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromTextualTimecode(std::string_view text, AVMVideoFrameRate) noexcept {
  return bcdTimecodeFromTextualTimecode(text);
}

std::string AVMTimeCode::textualTimecodeFromBCDTimecode(AVMBCDTimecode timecode) {
  return textualTimecodeFromBCDTimecode(timecode, 0, true);
}

platform::SMPTETime AVMTimeCode::smpteTimecodeStructureFromTextualTimecode(std::string_view text,
                                                                           bool* isDropFrame) noexcept {
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  breakTextualTimecodeIntoComponents(text, &hours, &minutes, &seconds, &frames);
  platform::SMPTETime record;
  // The fields are narrowed to 16 bits for the record, so they must be within that range to arrive
  // intact.
  record.hours = static_cast<int16_t>(hours);
  record.minutes = static_cast<int16_t>(minutes);
  record.seconds = static_cast<int16_t>(seconds);
  record.frames = static_cast<int16_t>(frames);
  // A semicolon anywhere in the text sets the mark; it is not tied to the last separator.
  if (isDropFrame) *isDropFrame = text.find(';') != std::string_view::npos;
  return record;
}

std::array<uint8_t, 4> AVMTimeCode::frameNumber32ForTimecodeUsingFormatDescription(
    platform::SMPTETime timecode, const platform::TimeCodeFormatDescription* formatDescription) noexcept {
  // Four zero bytes are returned for a null description or another format, which lets
  // createTimecodeSampleBuffer call this before it knows whether its description was made.
  if (!formatDescription || formatDescription->mediaSubType != platform::kTimeCodeFormatType_TimeCode32) return {};
  const int64_t frameNumber = frameNumberForTimecodeUsingFrameQuanta(timecode, formatDescription->frameQuanta,
                                                                     formatDescription->timeCodeFlags);
  return platform::TimeCodeBigEndianBytes(static_cast<int32_t>(frameNumber));
}

// Builds one sample holding a 32-bit frame number: the code is unpacked, a format description is
// made from the rate, the number is computed under that description, and the bytes are wrapped
// with their timing. Failures along the way are logged, and the result is null when no sample
// could be made.
std::shared_ptr<platform::TimeCodeSampleBuffer> AVMTimeCode::createTimecodeSampleBuffer(
    AVMBCDTimecode timecode, AVMVideoFrameRate timecodeFrameRate, int64_t frameNumber) {
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  decodeBCDTimecode(timecode, &hours, &minutes, &seconds, &frames);
  const bool dropFrame = AVMFrameRate::isDropframe(timecodeFrameRate);
  const AVMFramesPerSeconds fps = AVMFrameRate::fpsForVideoFrameRate(timecodeFrameRate);

  // Samples follow the pictures they label: one frame of the code's own
  // rate apart (1001/24000 at 23.976, drop-frame or not), so that the track
  // keeps step with video written at that rate.
  const platform::MediaTime frameDuration = AVMFramesPerSecondsFrameDuration(fps);
  const auto timescale = frameDuration.timescale;
  // The whole number of labels per second: 24000 ÷ 1000 = 24 at 23.976, and 30 at 29.97. Invalid
  // rates have no real seconds, hence the guard against dividing by 0.
  const auto frameQuanta = static_cast<uint32_t>(fps.realSeconds != 0 ? fps.frames / fps.realSeconds : 0);
  const uint32_t flags = dropFrame ? (platform::kTimeCodeFlag_DropFrame | platform::kTimeCodeFlag_24HourMax)
                                   : platform::kTimeCodeFlag_24HourMax;
  auto description = platform::TimeCodeFormatDescriptionCreate(platform::kTimeCodeFormatType_TimeCode32, frameDuration,
                                                               frameQuanta, flags);
  if (!description) platform::Log("Could not create format description");

  platform::SMPTETime record;
  record.hours = static_cast<int16_t>(hours);
  record.minutes = static_cast<int16_t>(minutes);
  record.seconds = static_cast<int16_t>(seconds);
  record.frames = static_cast<int16_t>(frames);
  // Must follow the description, whose frame quanta and flags decide how the fields are counted.
  const std::array<uint8_t, 4> bytes = frameNumber32ForTimecodeUsingFormatDescription(record, description.get());

  platform::SampleTimingInfo timing;
  timing.duration = platform::MediaTimeMake(1, static_cast<platform::MediaTimeScale>(frameQuanta));
  // Multiplied in 128 bits so that the range can be tested before narrowing. At 23.976, frame 24
  // gives 1001 × 24 = 24024 over a timescale of 24000.
  __int128 presentation = static_cast<__int128>(frameDuration.value) * frameNumber;
  const bool presentable = presentation >= INT64_MIN && presentation <= INT64_MAX;
  timing.presentationTimeStamp = presentable ? platform::MediaTimeMake(static_cast<int64_t>(presentation), timescale)
                                             : platform::kMediaTimeInvalid;
  timing.decodeTimeStamp = platform::kMediaTimeInvalid;

  const auto block = platform::BlockBufferCreateWithMemoryBlock(bytes.size());
  if (!block) platform::Log("Could not create block buffer");
  if (!platform::BlockBufferReplaceDataBytes(bytes.data(), block.get(), 0, bytes.size())) {
    platform::Log("Could not write into block buffer");
  }

  std::shared_ptr<platform::TimeCodeSampleBuffer> sample;
  // A sample is attempted only with storage, a presentation time that fitted and a usable
  // duration; otherwise the pointer stays null.
  if (block && presentable && platform::MediaTimeIsValid(timing.duration))
    sample = platform::TimeCodeSampleBufferCreateWithBlockBuffer(description, *block, timing);
  if (!sample) platform::Log("Could not create block buffer");
  return sample;
}

std::shared_ptr<platform::TimeCodeSampleBuffer> AVMTimeCode::timecodeSampleBufferForEncodedTimecode(
    AVMBCDTimecode timecode, AVMVideoFrameRate timecodeFrameRate, const platform::MediaTime&, int64_t frameNumber) {
  return createTimecodeSampleBuffer(timecode, timecodeFrameRate, frameNumber);
}

std::string AVMTimeCode::textualTimecodeFromBCDTimecode(AVMBCDTimecode timecode, AVMVideoFrameRate videoFrameRate,
                                                        bool includeFrames) {
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  decodeBCDTimecode(timecode, &hours, &minutes, &seconds, &frames);
  std::string text = twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
  // The rate matters here only for the separator: a semicolon for drop-frame codes, a colon
  // otherwise. The digits are printed as stored.
  if (includeFrames) text += (AVMFrameRate::isDropframe(videoFrameRate) ? ";" : ":") + twoDigits(frames);
  return text;
}

std::string AVMTimeCode::textualTimecodeFromBCDTimecode(AVMBCDTimecode timecode, AVMVideoFrameRate videoFrameRate) {
  return textualTimecodeFromBCDTimecode(timecode, videoFrameRate, true);
}

// Formats elapsed seconds with two decimals. For 3725.5 the whole part 3725 gives 1 hour, 125 ÷ 60
// = 2 minutes and 5 seconds, and the fraction is added back: 01:02:05.50.
std::string AVMTimeCode::textualTimeRepresentationFromTimeStamp(double seconds) {
  // The negated comparison also catches NaN. The upper bound is 2^64, from which on the conversion
  // to uint64_t would be undefined; all these inputs print as zero.
  if (!(seconds >= 0.0) || seconds >= 18446744073709551616.0) seconds = 0.0;
  const auto whole = static_cast<uint64_t>(seconds);
  const double fraction = seconds - static_cast<double>(whole);
  char hoursText[32], minutesText[32], secondsText[48];
  // Below 36000 seconds the hours are a single digit and need the leading zero; 600 plays the same
  // part for the minutes.
  std::snprintf(hoursText, sizeof hoursText, whole < 36000 ? "0%lu" : "%lu", static_cast<unsigned long>(whole / 3600));
  std::snprintf(minutesText, sizeof minutesText, whole % 3600 < 600 ? "0%lu" : "%lu",
                static_cast<unsigned long>((whole % 3600) / 60));
  std::snprintf(secondsText, sizeof secondsText, whole % 60 < 10 ? "0%.2f" : "%.2f",
                static_cast<double>(whole % 60) + fraction);
  return std::string(hoursText) + ":" + minutesText + ":" + secondsText;
}

// Layout from bit 0 up, 4 bits a digit: five digits of frames, two of seconds from bit 20, two of
// minutes from bit 28, five of hours from bit 36. The word 0x1020300004 is therefore 01:02:03:04.
// Null outputs are skipped. Any change here has to be matched in bcdTimecodeFromHours.
void AVMTimeCode::decodeBCDTimecode(AVMBCDTimecode timecode, uint64_t* hours, uint64_t* minutes, uint64_t* seconds,
                                    uint64_t* frames) noexcept {
  if (frames) *frames = readDigits(timecode, 0, 5);
  if (seconds) *seconds = readDigits(timecode, 20, 2);
  if (minutes) *minutes = readDigits(timecode, 28, 2);
  if (hours) *hours = readDigits(timecode, 36, 5);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromHours(uint64_t hours, uint64_t minutes, uint64_t seconds,
                                                 uint64_t frames) noexcept {
  // The bit given is that of each field's highest digit: five frame digits start at 16 and end at
  // 0, five hour digits start at 52 and end at 36. The fields are joined by OR, so none may spill
  // into its neighbour.
  return writeDigits(frames, 10000, 16) | writeDigits(seconds, 10, 24) | writeDigits(minutes, 10, 32) |
         writeDigits(hours, 10000, 52);
}

// Counts labels as if none were skipped, so drop-frame codes are not corrected: 00:01:00;02 at 30
// gives 60 × 30 + 2 = 1802. The rate's record must have nonzero real seconds, because they are the
// divisor.
uint64_t AVMTimeCode::timecodeFrameNumberForBCDTimecode(AVMBCDTimecode timecode,
                                                        AVMVideoFrameRate videoFrameRate) noexcept {
  const AVMFramesPerSeconds fps = AVMFramesPerSecondsMakeWithFrameRate(videoFrameRate);
  const uint64_t rate = fps.frames / fps.realSeconds;
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  decodeBCDTimecode(timecode, &hours, &minutes, &seconds, &frames);
  return (hours * 3600 + minutes * 60 + seconds) * rate + frames;
}

// Splits the number by the integral rate first and then, for drop-frame codes, moves the label
// forward over the skipped ones. Without a rate the result is kInvalidBCDTimecode.
AVMBCDTimecode AVMTimeCode::bcdTimecodeFromVideoFrameNumber(uint64_t frameNumber, AVMVideoFrameRate videoFrameRate,
                                                            bool halfStepFrameValue) noexcept {
  const uint64_t rate = integralRate(videoFrameRate);
  if (rate == 0) return kInvalidBCDTimecode;
  const uint64_t hours = frameNumber / (rate * 3600);
  uint64_t rest = frameNumber % (rate * 3600);
  const uint64_t minutes = rest / (rate * 60);
  rest %= rate * 60;
  const uint64_t seconds = rest / rate;
  const uint64_t frames = rest % rate;
  AVMBCDTimecode word = bcdTimecodeFromHours(hours, minutes, seconds, frames);
  if (AVMFrameRate::isDropframe(videoFrameRate)) {
    // Advance past the frame numbers skipped in every earlier minute; the
    // adder skips those of the minutes it crosses on the way.
    const uint64_t elapsedMinutes = hours * 60 + minutes;
    // Every tenth minute skips nothing, hence the subtraction. At 29.97 drop-frame, frame 17982
    // splits into 00:09:59:12; nine minutes of two skipped labels add 18 frames, which leads to
    // 00:10:00;00.
    word = bcdTimecodeByAddingNumberOfFrames(AVMDropFramesPerMinute(rate) * (elapsedMinutes - elapsedMinutes / 10),
                                             word, videoFrameRate);
  }
  if (halfStepFrameValue) {
    // Halved last, so that drop-frame counting runs at the full rate.
    uint64_t h = 0, m = 0, s = 0, f = 0;
    decodeBCDTimecode(word, &h, &m, &s, &f);
    word = bcdTimecodeFromHours(h, m, s, f / 2);
  }
  return word;
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromVideoFrameNumber(uint64_t frameNumber,
                                                            AVMVideoFrameRate videoFrameRate) noexcept {
  return bcdTimecodeFromVideoFrameNumber(frameNumber, videoFrameRate, false);
}

// Reverses the order of the two-character pairs, not of the characters: 01:02:03;04 becomes
// 04;03:02:01. Separators are dropped first, and exactly eight other characters must remain. They
// are not tested for being digits.
std::optional<std::string> AVMTimeCode::reverseTimecodeString(std::string_view text) {
  const bool heldSemicolon = text.find(';') != std::string_view::npos;
  std::string digits;
  for (char c : text) {
    // Bytes from 0x80 up belong to multi-byte characters, which cutting into pairs could split.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c != ';' && c != ':') digits += c;
  }
  if (digits.size() != 8) return std::nullopt;
  const char separators[3] = {':', ':', heldSemicolon ? ';' : ':'};
  std::string reversed;
  for (size_t pair = 0; pair < 4; ++pair) {
    reversed.insert(0, digits.substr(pair * 2, 2));
    // Each pair and its separator go to the front, so the third separator ends up first in the
    // result; that is why the semicolon is stored last in the array.
    if (pair < 3) reversed.insert(reversed.begin(), separators[pair]);
  }
  return reversed;
}

std::string AVMTimeCode::removeFramesFromTextualTimecode(std::string_view text) {
  // Eight characters cover HH:MM:SS. Text of another form comes back unchanged, so the call can be
  // repeated on its own result.
  if (textualTimecodeHasProperForm(text)) return std::string(text.substr(0, 8));
  return std::string(text);
}

uint64_t AVMTimeCode::globalFrameOffsetForBcdTimecode(AVMBCDTimecode timecode,
                                                      AVMVideoFrameRate videoFrameRate) noexcept {
  return globalFrameOffsetForTimecodeFrames(timecodeFrameNumberForBCDTimecode(timecode, videoFrameRate),
                                            videoFrameRate);
}

uint64_t AVMTimeCode::globalFrameOffsetForTimecodeFrames(uint64_t frames, AVMVideoFrameRate videoFrameRate) noexcept {
  const uint64_t codeFrames = AVMFrameRate::fpsForVideoFrameRate(videoFrameRate).frames;
  if (codeFrames == 0) return 0;
  // The inner division comes first and is a whole number of global frames per code frame: 600000 ÷
  // 25000 = 24, so frame 10 at 25 lies at 240. It is exact where the rate's frames divide 600000.
  return frames * (kAVMFpsGlobal.frames / codeFrames);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(uint64_t count, AVMBCDTimecode timecode,
                                                              AVMVideoFrameRate videoFrameRate) noexcept {
  // Returned before decoding, so a word that is no proper code, such as kInvalidBCDTimecode, also
  // passes through unchanged.
  if (count == 0) return timecode;
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  decodeBCDTimecode(timecode, &hours, &minutes, &seconds, &frames);
  return bcdTimecodeByAddingNumberOfFrames(count, videoFrameRate, hours, minutes, seconds, frames);
}

// Advances a label by a count of frames, taking the largest step that crosses no special point, so
// the cost grows with minutes rather than frames. Every pass lowers the count or leaves the loop.
// Hours are not wrapped at 24; bcdTimecodeWrappedAtMidnight does that.
AVMBCDTimecode AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(uint64_t count, AVMVideoFrameRate videoFrameRate,
                                                              uint64_t hours, uint64_t minutes, uint64_t seconds,
                                                              uint64_t frames) noexcept {
  const uint64_t rate = integralRate(videoFrameRate);
  const bool dropFrame = AVMFrameRate::isDropframe(videoFrameRate);
  const uint64_t skipped = AVMDropFramesPerMinute(rate);
  while (count > 0) {
    // A rate of 0 ends here as well, which keeps the divisions below from ever seeing it.
    if (frames >= rate) {
      // Outside the adder's domain: the frames never meet the rate again.
      frames += count;
      break;
    }
    // Whole seconds within the current minute go at once, then runs of
    // frames within the second; the step that reaches the rate rolls over
    // exactly as one frame would.
    const uint64_t toNextSecond = rate - frames;
    if (seconds < 59 && count >= toNextSecond) {
      // From second 0, frame 10 at rate 30 with 100 to add: 20 frames reach the next second, 80 ÷
      // 30 allows two more, so three seconds are taken for 20 + 60 = 80 frames. The remaining 20
      // become the frame field.
      const uint64_t wholeSeconds = 1 + (count - toNextSecond) / rate;
      // Stops at second 59 at the latest, so that a minute is never crossed here and its skipped
      // labels cannot be missed.
      const uint64_t secondsTaken = wholeSeconds < 59 - seconds ? wholeSeconds : 59 - seconds;
      count -= toNextSecond + (secondsTaken - 1) * rate;
      seconds += secondsTaken;
      frames = 0;
      continue;
    }
    // Goes up to the last frame of the second but not beyond it.
    const uint64_t run = rate - 1 - frames;
    if (run > 0) {
      const uint64_t step = count < run ? count : run;
      frames += step;
      count -= step;
      continue;
    }
    // Reached only on the last frame of a second numbered 59 or higher, as lower seconds are
    // handled by the whole-second step above.
    --count;
    // A seconds field that came in above 59 never equals 60 here and simply counts on without
    // touching the minutes.
    if (++seconds != 60) {
      frames = 0;
      continue;
    }
    ++minutes;
    seconds = 0;
    // With two labels skipped, 00:00:59;29 is followed by 00:01:00;02. Testing before the minutes
    // wrap is harmless, since 60 and 0 are both multiples of ten.
    frames = (dropFrame && minutes % 10 != 0) ? skipped : 0;
    if (minutes == 60) {
      minutes = 0;
      ++hours;
    }
  }
  return bcdTimecodeFromHours(hours, minutes, seconds, frames);
}

// Keeps hours, minutes and seconds and rescales only the frame field, so the label stays at the
// same place within its second. Without a valid code or with a rate of 0 on either side the word
// is returned as it came.
AVMBCDTimecode AVMTimeCode::bcdTimecodeCountedAtVideoFrameRate(AVMBCDTimecode timecode, AVMVideoFrameRate fromFrameRate,
                                                               AVMVideoFrameRate toFrameRate) noexcept {
  const uint64_t from = integralRate(fromFrameRate), to = integralRate(toFrameRate);
  if (timecode == kInvalidBCDTimecode || from == 0 || to == 0) return timecode;
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  decodeBCDTimecode(timecode, &hours, &minutes, &seconds, &frames);
  // Frame 12 of 24 becomes 12 × 30 ÷ 24 = 15 of 30. A field outside its own rate is held at the
  // last frame of the target, so that it does not run into the next second.
  frames = frames >= from ? to - 1 : frames * to / from;
  // The first labels of such a minute do not exist in a drop-frame code, so 00:01:00:00 is raised
  // to the first one that does.
  if (AVMFrameRate::isDropframe(toFrameRate) && seconds == 0 && minutes % 10 != 0)
    frames = std::max(frames, AVMDropFramesPerMinute(to));
  return bcdTimecodeFromHours(hours, minutes, seconds, frames);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeWrappedAtMidnight(AVMBCDTimecode timecode) noexcept {
  // Without this test the invalid marker would be unpacked and rebuilt as an ordinary word.
  if (timecode == kInvalidBCDTimecode) return timecode;
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  decodeBCDTimecode(timecode, &hours, &minutes, &seconds, &frames);
  if (hours < 24) return timecode;
  // Only whole days are removed: 25:10:00:00 becomes 01:10:00:00.
  return bcdTimecodeFromHours(hours % 24, minutes, seconds, frames);
}

// Turns the amount into frames at the integral rate and lets the adder place them. For drop-frame
// codes this adds frames, not labels: one minute at 30 is 1800 frames and leads from 00:00:00;00
// to 00:01:00;02.
AVMBCDTimecode AVMTimeCode::bcdTimecodeByAddingNumberOfHours(uint64_t hours, uint64_t minutes, uint64_t seconds,
                                                             uint64_t frames, AVMBCDTimecode timecode,
                                                             AVMVideoFrameRate videoFrameRate) noexcept {
  const uint64_t rate = integralRate(videoFrameRate);
  return bcdTimecodeByAddingNumberOfFrames(frames + seconds * rate + minutes * rate * 60 + hours * rate * 3600,
                                           timecode, videoFrameRate);
}
