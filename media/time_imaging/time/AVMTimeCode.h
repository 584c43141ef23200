// BCD timecode: one 64-bit word of decimal digits (frames in bits 0-19,
// seconds 20-27, minutes 28-35, hours 36-55), its text forms, the frame
// arithmetic between words and frame numbers with drop-frame counting, and the
// SMPTE records and timecode samples made from it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/media/media_time.h"
#include "platform/media/timecode_sample.h"

// File attribute keys for bcdTimecodeFromDateAttributeOfFile().
inline constexpr std::string_view kAVMFileCreationDate = "NSFileCreationDate";
inline constexpr std::string_view kAVMFileModificationDate = "NSFileModificationDate";

class AVMTimeCode {
 public:
  // Exactly hh:mm:ss:ff or hh:mm:ss;ff in ASCII digits.
  static bool textualTimecodeHasProperForm(std::string_view text) noexcept;
  // Writes nothing unless the text has at least three ":"-separated parts.
  // Hours, minutes and seconds are the leading integers of the first three
  // parts; frames the fourth ":" part, else the part after a single ";", else 0.
  static void breakTextualTimecodeIntoComponents(std::string_view text, uint64_t* hours, uint64_t* minutes,
                                                 uint64_t* seconds, uint64_t* frames) noexcept;
  static void textualTimecodeBrokenIntoComponents(std::string_view text, uint64_t* hours, uint64_t* minutes,
                                                  uint64_t* seconds, uint64_t* frames) noexcept;
  static AVMBCDTimecode bcdTimecodeFromTextualTimecode(std::string_view text) noexcept;
  // Hour, minute and second of the file's date in local time, frames 0; 0
  // when the path is missing, a folder, or has no such date.
  static AVMBCDTimecode bcdTimecodeFromDateAttributeOfFile(const std::string& path,
                                                           std::string_view dateAttribute) noexcept;
  static AVMBCDTimecode bcdTimecodeFromCreationDateOfFile(const std::string& path) noexcept;
  static AVMBCDTimecode bcdTimecodeFromModificationDateOfFile(const std::string& path) noexcept;
  // The video frame rate is not used.
  static AVMBCDTimecode bcdTimecodeFromTextualTimecode(std::string_view text,
                                                       AVMVideoFrameRate videoFrameRate) noexcept;
  static std::string textualTimecodeFromBCDTimecode(AVMBCDTimecode timecode);

  // SMPTE record of a text (other fields 0); isDropFrame says whether the text holds ";".
  static platform::SMPTETime smpteTimecodeStructureFromTextualTimecode(std::string_view text,
                                                                       bool* isDropFrame) noexcept;
  // The big-endian bytes of the record's 32-bit frame number under the
  // description's quanta and flags; zeros unless the subtype is 'tmcd'.
  static std::array<uint8_t, 4> frameNumber32ForTimecodeUsingFormatDescription(
      platform::SMPTETime timecode, const platform::TimeCodeFormatDescription* formatDescription) noexcept;
  // One 'tmcd' sample for the word, presented at frameNumber frame durations
  // of the code; nullptr (with a log line) when it cannot be made.
  static std::shared_ptr<platform::TimeCodeSampleBuffer> createTimecodeSampleBuffer(AVMBCDTimecode timecode,
                                                                                    AVMVideoFrameRate timecodeFrameRate,
                                                                                    int64_t frameNumber);
  // As createTimecodeSampleBuffer(); the frame duration is not used.
  static std::shared_ptr<platform::TimeCodeSampleBuffer> timecodeSampleBufferForEncodedTimecode(
      AVMBCDTimecode timecode, AVMVideoFrameRate timecodeFrameRate, const platform::MediaTime& frameDuration,
      int64_t frameNumber);

  // hh:mm:ss, and with frames ";ff" at drop-frame codes, ":ff" otherwise.
  static std::string textualTimecodeFromBCDTimecode(AVMBCDTimecode timecode, AVMVideoFrameRate videoFrameRate,
                                                    bool includeFrames);
  static std::string textualTimecodeFromBCDTimecode(AVMBCDTimecode timecode, AVMVideoFrameRate videoFrameRate);
  // hh:mm:ss.ss of a time in seconds; negative, NaN and infinite times read as 0.
  static std::string textualTimeRepresentationFromTimeStamp(double seconds);

  static void decodeBCDTimecode(AVMBCDTimecode timecode, uint64_t* hours, uint64_t* minutes, uint64_t* seconds,
                                uint64_t* frames) noexcept;
  // Fields above their range spill into the next field's digits.
  static AVMBCDTimecode bcdTimecodeFromHours(uint64_t hours, uint64_t minutes, uint64_t seconds,
                                             uint64_t frames) noexcept;
  // Nominal count (h × 3600 + m × 60 + s) × rate + f; drop-frame labels are
  // not corrected.
  static uint64_t timecodeFrameNumberForBCDTimecode(AVMBCDTimecode timecode, AVMVideoFrameRate videoFrameRate) noexcept;
  // The label of a frame number, with drop-frame counting at drop-frame
  // codes; halfStepFrameValue halves the frames of the label.
  // kInvalidBCDTimecode for a code whose rate is 0.
  static AVMBCDTimecode bcdTimecodeFromVideoFrameNumber(uint64_t frameNumber, AVMVideoFrameRate videoFrameRate,
                                                        bool halfStepFrameValue) noexcept;
  static AVMBCDTimecode bcdTimecodeFromVideoFrameNumber(uint64_t frameNumber,
                                                        AVMVideoFrameRate videoFrameRate) noexcept;
  // ffssmmhh (with or without separators) as hh:mm:ss:ff; nullopt unless 8 ASCII characters remain.
  static std::optional<std::string> reverseTimecodeString(std::string_view text);
  static std::string removeFramesFromTextualTimecode(std::string_view text);
  static uint64_t globalFrameOffsetForBcdTimecode(AVMBCDTimecode timecode, AVMVideoFrameRate videoFrameRate) noexcept;
  // frames × (600 fps grid ÷ the code's frames); 0 for a rate of 0.
  static uint64_t globalFrameOffsetForTimecodeFrames(uint64_t frames, AVMVideoFrameRate videoFrameRate) noexcept;
  static AVMBCDTimecode bcdTimecodeByAddingNumberOfFrames(uint64_t count, AVMBCDTimecode timecode,
                                                          AVMVideoFrameRate videoFrameRate) noexcept;
  // Counts forward frame by frame; at drop-frame codes the first frame
  // numbers of each minute that is not a tenth are skipped (two at 29.97,
  // four at 59.94). Hours are not wrapped.
  static AVMBCDTimecode bcdTimecodeByAddingNumberOfFrames(uint64_t count, AVMVideoFrameRate videoFrameRate,
                                                          uint64_t hours, uint64_t minutes, uint64_t seconds,
                                                          uint64_t frames) noexcept;
  static AVMBCDTimecode bcdTimecodeByAddingNumberOfHours(uint64_t hours, uint64_t minutes, uint64_t seconds,
                                                         uint64_t frames, AVMBCDTimecode timecode,
                                                         AVMVideoFrameRate videoFrameRate) noexcept;

  // The label a timecode counted at one rate has at another: hours, minutes
  // and seconds kept, the frames scaled to the new integral rate (rounded
  // down); a label that drop-frame counting skips at the new rate becomes the
  // first one it counts. The word unchanged when either rate is 0 and for
  // the invalid timecode.
  static AVMBCDTimecode bcdTimecodeCountedAtVideoFrameRate(AVMBCDTimecode timecode, AVMVideoFrameRate fromFrameRate,
                                                           AVMVideoFrameRate toFrameRate) noexcept;
  // Hours past a day start the day again (24:00:00:00 is 00:00:00:00).
  static AVMBCDTimecode bcdTimecodeWrappedAtMidnight(AVMBCDTimecode timecode) noexcept;
};
