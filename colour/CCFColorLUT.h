// Colour look-up tables read from plain text files of numbers, whatever the
// LUT format's keywords: lines are cut into numbers, grouped by how many
// numbers they carry, and the largest group becomes the table.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "colour/CCFCharacterSet.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/not_found.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

inline constexpr const char kCCFRedComponentKey[] = "r";
inline constexpr const char kCCFGreenComponentKey[] = "g";
inline constexpr const char kCCFBlueComponentKey[] = "b";
inline constexpr const char kCCFAlphaComponentKey[] = "a";

// Line omission flags of the bin registry.
inline constexpr uint64_t kCCFOmitCommentLines = 1;
inline constexpr uint64_t kCCFOmitEmptyLines = 2;

// A LUT file is outside input: larger files, or files with more kept lines,
// are refused before they are read into entries.
inline constexpr uint64_t kCCFMaximumLUTFileBytes = 32ull << 20;
inline constexpr uint64_t kCCFMaximumLUTFileLines = 1ull << 19;

using CCFColorDictionaries = std::vector<platform::Dictionary>;

// One line of a LUT file.
class CCFColorLUTEntry {
 public:
  static std::shared_ptr<CCFColorLUTEntry> entry() { return std::make_shared<CCFColorLUTEntry>(); }

  std::string entryText() const;  // empty for a new entry (nil)
  void setEntryText(std::string text);
  std::vector<double> numbersGleaned() const;
  void setNumbersGleaned(std::vector<double> numbers);
  uint64_t rowNumber() const;
  void setRowNumber(uint64_t row);
  bool isAComment() const;
  void setIsAComment(bool comment);
  bool isEmpty() const;
  void setIsEmpty(bool empty);
  // Count of numbers without copying them.
  size_t numberCount() const;
  double numberAtIndex(size_t index) const;  // 0 past the end

  using BinRegistry = std::map<uint64_t, std::vector<std::shared_ptr<CCFColorLUTEntry>>>;

  // White space and Unicode punctuation, less "." and "-": the pieces of a
  // line are cut at these.
  static CCFCharacterSet whiteSpaceAndPunctuationCharacterSet();
  // Every character but those a C-locale number is written with: the ASCII
  // digits, ".", "+", "-", "e" and "E".
  static CCFCharacterSet unacceptableNumericsCharacterSet();
  // Bins of lines keyed by how many numbers each carries, lines in file
  // order; nullptr when the file cannot be read, is not UTF-8, is over
  // budget, or has a table line with a piece that is not a number (the
  // reason, naming the line, goes to failureReason when given).
  static std::shared_ptr<BinRegistry> numericEntryBinRegistryForColorLUTFileAtURL(const platform::URL& url,
                                                                                  uint64_t omissionFlags,
                                                                                  std::string* failureReason = nullptr);
  // Same, from text already in memory (the file reader's second half).
  static std::shared_ptr<BinRegistry> numericEntryBinRegistryForText(const std::string& utf8Text,
                                                                     uint64_t omissionFlags,
                                                                     std::string* failureReason = nullptr);
  // Every bin's entries in one list ascending by row number; nullptr when
  // the registry is.
  static std::shared_ptr<std::vector<std::shared_ptr<CCFColorLUTEntry>>> entriesForColorLUTFileAtURL(
      const platform::URL& url, uint64_t omissionFlags);

 private:
  mutable std::mutex mutex_;
  std::string entryText_;
  std::vector<double> numbersGleaned_;
  uint64_t rowNumber_ = platform::kNSNotFound;
  bool isAComment_ = false;
  bool isEmpty_ = true;
};

// Holds no state: a copy or a decoded object is a plain new one, and
// encoding writes nothing.
class CCFColorLUT : public platform::Archivable {
 public:
  std::shared_ptr<CCFColorLUT> copy() const { return std::make_shared<CCFColorLUT>(); }
  static std::shared_ptr<CCFColorLUT> initWithCoder(platform::KeyedUnarchiver&) {
    return std::make_shared<CCFColorLUT>();
  }
  std::vector<std::string> archiveClassNames() const override { return {"CCFColorLUT", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver&) const override {}
};

class CCFColorLUTFile {
 public:
  using Entries = std::vector<std::shared_ptr<CCFColorLUTEntry>>;

  static std::shared_ptr<CCFColorLUTFile> colorLUTFileFromURL(const platform::URL& url);

  // Loads on the calling thread and calls the handler once at the end,
  // whether or not loading succeeded (see fileIsLoaded()).
  void loadColorLUTFileEssenceWithLoadCompletionHandler(const std::function<void()>& handler);
  CCFColorDictionaries normalizedRGBLutValueDictionaries() const;

  // Steps of the load.
  CCFColorDictionaries colorDictionariesForListOfFileEntries(const Entries& entries) const;
  CCFColorDictionaries colorDictionariesForSingleNumberPerLineFileLines(const Entries& entries) const;
  CCFColorDictionaries colorDictionariesForThreeNumbersPerLineFileLines(const Entries& entries) const;
  CCFColorDictionaries colorDictionariesForNonStandardEntriesPerLineFileLines(const Entries& entries) const;
  std::vector<std::vector<double>> splitFileLineNumericsIntoAscendingColumns(const Entries& entries) const;
  bool valueColumnIsAscendingIncrementally(const std::vector<double>& column) const;
  std::vector<Entries> splitListOfNumericEntries(const Entries& entries, uint64_t intoEqualPartsOfBaseTwoSize) const;
  static platform::Dictionary argbDictionaryForRedValue(double red, double green, double blue,
                                                        const double* alpha = nullptr);
  double largestValueInListOfColorDictionaries(const CCFColorDictionaries& dictionaries) const;
  // Sampling values of a cube axis; empty when the face is below 2, the
  // step would be 0 or the range does not fit 32-bit values.
  std::vector<int32_t> cubicSamplingIntervalsFromNumericBins(const CCFColorLUTEntry::BinRegistry& bins,
                                                             uint64_t withCubicDimensions,
                                                             uint64_t andExpectedBitDepth) const;

  platform::URL url() const;
  void setUrl(const platform::URL& url);
  CCFColorDictionaries orderedColorDictionaries() const;
  bool hasOrderedColorDictionaries() const;  // false while nil
  std::vector<int32_t> samplingIntervals() const;
  Entries fileEntries() const;
  uint64_t samplingIntervalBitDepth() const;
  double largestNumericEntryValue() const;
  uint64_t entryBitDepth() const;
  uint64_t dimensions() const;  // 1 cube, 2 one-dimensional
  uint64_t colorSpace() const;  // 1 RGB
  void setColorSpace(uint64_t colorSpace);
  bool fileIsLoaded() const;
  // Why the last load refused the file (logged too); empty after a load
  // that read it.
  std::string loadFailureReason() const;

 private:
  mutable std::mutex mutex_;
  platform::URL url_;
  std::shared_ptr<const CCFColorDictionaries> orderedColorDictionaries_;
  std::vector<int32_t> samplingIntervals_;
  Entries fileEntries_;
  uint64_t samplingIntervalBitDepth_ = platform::kNSNotFound;
  double largestNumericEntryValue_ = -1.0;
  uint64_t entryBitDepth_ = platform::kNSNotFound;
  uint64_t dimensions_ = 2;
  uint64_t colorSpace_ = 1;
  bool fileIsLoaded_ = false;
  std::string loadFailureReason_;
};

// A double as an unsigned integer, truncated; negative and NaN give 0, values
// beyond the range the largest value. Inline: the colour transforms call it
// for every channel of every pixel.
inline uint64_t CCFUnsignedIntegerFromDouble(double value) noexcept {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}
