/*
 * Turns the text of a colour table file into per-entry red, green and blue dictionaries plus the
 * figures that describe them. Text is checked, cut into lines and pieces, and each kept line
 * becomes an entry filed in a bin keyed by how many numbers it holds. A load takes the fullest bin
 * as the table, picks a builder by the bin's number count, and derives bit depth and sampling
 * steps from the result. The color space has to be set before the load, because the builders
 * consult it. Entries and files each guard their fields with their own mutex, and a load does its
 * parsing outside that lock.
 */
#include "colour/CCFColorLUT.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/foundation/log.h"
#include "utilities/ORVMathUtility.h"
#include "utilities/ORVPixelTransformerKeys.h"

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUTF8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    size_t length = 0;
    char32_t minimum = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      // The minimum is the smallest code point that needs this length. It is what exposes overlong
      // forms later: C0 80 decodes to 0, which is below 0x80.
      length = 2, minimum = 0x80, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, c = lead & 0x07;
    } else {
      // A continuation byte (0x80 to 0xBF) in lead position, or a lead of 0xF8 and above, ends up
      // here.
      return false;
    }
    // Written as a subtraction because i is below size here, so it cannot wrap. It also keeps the
    // loop below from reading past the end of a sequence that is cut short.
    if (size - i < length) {
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
      c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    // The lead masks alone let some bad values through: F5 to F7 pass as four-byte leads but
    // decode above U+10FFFF, and ED A0 80 decodes to the surrogate U+D800.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Decodes one code point of valid UTF-8 at pos and moves past it.
char32_t NextCodePoint(const std::string& text, size_t& pos) {
  // There are no bounds or validity checks here, so the text must have passed IsValidUTF8 and pos
  // must be below its size. The cast matters where char is signed, since a negative lead would
  // compare below 0x80.
  const auto lead = static_cast<unsigned char>(text[pos]);
  size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t k = 1; k < length; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  pos += length;
  return c;
}

// The inverse of NextCodePoint: U+20AC becomes E2 82 AC. The value is not checked, so callers pass
// only code points that came from validated text.
void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The characters a number may be written with in the C locale: ASCII
// digits, the decimal point, the signs and the exponent mark.
constexpr CCFCharacterRange kASCIIDigitRanges[] = {{U'0', U'9'}};
constexpr char32_t kNumberMarks[] = {U'.', U'+', U'-', U'e', U'E'};

bool IsASCIIDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The value of a piece written as a C-locale decimal number in full: an
// optional sign, digits with an optional decimal point, an optional
// exponent. Nothing for anything else ("1.2.3", "1e", "0x1F", "inf") and for
// a value beyond the range of a double.
std::optional<double> NumberValue(const std::u32string& piece) {
  std::string text;
  text.reserve(piece.size());
  for (char32_t c : piece) {
    // Without this test the narrowing below could turn a foreign character into a digit: U+0130
    // cut to eight bits is 0x30, the digit 0.
    if (c > 0x7F) return std::nullopt;
    text += static_cast<char>(c);
  }
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no "+"; a second sign after it is no number either.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-')) return std::nullopt;
  }
  // The hexadecimal, infinity and NaN forms start with a letter or "0x";
  // the general format reads neither.
  double value = 0;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  // The end pointer refuses partly read pieces: "1.2.3" stops at the second point, "1e" at the "e"
  // and "0x1F" at the "x". from_chars does accept "inf" and "nan" in this format, so the finite
  // test is what turns those away.
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A piece made of the characters of numbers only, with a digit, that does
// not start with the exponent mark: "0.5", "-1e-3", "1.2.3", "+-1".
bool LooksLikeANumber(const std::u32string& piece, const CCFCharacterSet& unacceptable) {
  // Both "e" and "E" are acceptable characters, so without this test a word such as "E5" would
  // pass for a number and make its line a table line.
  if (piece.empty() || piece.front() == U'e' || piece.front() == U'E') return false;
  bool digit = false;
  for (char32_t c : piece) {
    if (unacceptable.characterIsMember(c)) return false;
    digit = digit || IsASCIIDigit(c);
  }
  // A lone "-" or "." has acceptable characters only, but no digit, and so is not taken for a
  // number.
  return digit;
}

// Reads a regular file of at most the budget; false when it is unreadable,
// not a regular file (a FIFO would block) or larger.
bool ReadWholeFile(const std::string& path, std::string* text) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once, so the file type can be
  // checked on the descriptor. Checking the descriptor rather than the path means the file tested
  // is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= kCCFMaximumLUTFileBytes;
  if (ok) {
    // The file may grow while it is read: never past the budget.
    text->clear();
    // The size was held against the budget above, so this reservation is bounded too.
    text->reserve(static_cast<size_t>(info.st_size));
    char chunk[65536];
    while (ok) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // An interrupted read is retried, and it must be caught before the test below, which takes
      // any negative count as a failure. A count of 0 is the end of the file and the one
      // successful way out of the loop.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      text->append(chunk, static_cast<size_t>(n));
      // Checked after each append, so the text can pass the budget by at most one chunk before the
      // loop stops and the read fails.
      ok = text->size() <= kCCFMaximumLUTFileBytes;
    }
  }
  ::close(fd);
  return ok;
}

double NumberForKey(const platform::Dictionary& dictionary, const char* key, bool* found) {
  const platform::Value* value = dictionary.find(key);
  *found = value != nullptr && value->isNumber();
  return *found ? value->doubleValue() : 0.0;
}

}  // namespace

// --- CCFColorLUTEntry ---

std::string CCFColorLUTEntry::entryText() const {
  // The return value is copied while the lock is held, so the caller keeps a stable string even if
  // another thread sets a new one. Two accessor calls in a row are still two separate locks, not
  // one consistent snapshot.
  std::lock_guard lock(mutex_);
  return entryText_;
}
void CCFColorLUTEntry::setEntryText(std::string text) {
  std::lock_guard lock(mutex_);
  entryText_ = std::move(text);
}
std::vector<double> CCFColorLUTEntry::numbersGleaned() const {
  std::lock_guard lock(mutex_);
  return numbersGleaned_;
}
void CCFColorLUTEntry::setNumbersGleaned(std::vector<double> numbers) {
  std::lock_guard lock(mutex_);
  numbersGleaned_ = std::move(numbers);
}
uint64_t CCFColorLUTEntry::rowNumber() const {
  std::lock_guard lock(mutex_);
  return rowNumber_;
}
void CCFColorLUTEntry::setRowNumber(uint64_t row) {
  std::lock_guard lock(mutex_);
  rowNumber_ = row;
}
bool CCFColorLUTEntry::isAComment() const {
  std::lock_guard lock(mutex_);
  return isAComment_;
}
void CCFColorLUTEntry::setIsAComment(bool comment) {
  std::lock_guard lock(mutex_);
  isAComment_ = comment;
}
bool CCFColorLUTEntry::isEmpty() const {
  std::lock_guard lock(mutex_);
  return isEmpty_;
}
void CCFColorLUTEntry::setIsEmpty(bool empty) {
  std::lock_guard lock(mutex_);
  isEmpty_ = empty;
}
size_t CCFColorLUTEntry::numberCount() const {
  std::lock_guard lock(mutex_);
  return numbersGleaned_.size();
}
double CCFColorLUTEntry::numberAtIndex(size_t index) const {
  std::lock_guard lock(mutex_);
  // An index past the end reads as 0.0 instead of failing, so a caller that must tell a missing
  // number from a real zero has to compare with numberCount() first.
  return index < numbersGleaned_.size() ? numbersGleaned_[index] : 0.0;
}

// The set that cuts a line into pieces. A comma is a separator, so "0.1,0.2,0.3" gives three
// pieces, and "0,5" gives two. The plus sign is a symbol in Unicode, not punctuation, and so stays
// in its piece.
CCFCharacterSet CCFColorLUTEntry::whiteSpaceAndPunctuationCharacterSet() {
  CCFCharacterSet set;
  set.addRanges(CCFWhiteSpaceAndNewlineRanges());
  set.addRanges(CCFPunctuationRanges());
  // The decimal point and the minus sign belong to the number they are in.
  set.removeCharacter(U'.');
  set.removeCharacter(U'-');
  return set;
}

CCFCharacterSet CCFColorLUTEntry::unacceptableNumericsCharacterSet() {
  CCFCharacterSet set;
  set.addRanges(kASCIIDigitRanges);
  // Inverting turns "the digits" into "everything but the digits". The marks are then taken out as
  // single characters, which the set applies after the inversion, leaving digits and marks as the
  // only non-members.
  set.invert();
  for (char32_t mark : kNumberMarks) set.removeCharacter(mark);
  return set;
}

std::shared_ptr<CCFColorLUTEntry::BinRegistry> CCFColorLUTEntry::numericEntryBinRegistryForColorLUTFileAtURL(
    const platform::URL& url, uint64_t omissionFlags, std::string* failureReason) {
  std::string text;
  if (!url.isValid() || !ReadWholeFile(url.path(), &text)) {
    if (failureReason) *failureReason = "the file cannot be read, is not a regular file or is too large";
    return nullptr;
  }
  return numericEntryBinRegistryForText(text, omissionFlags, failureReason);
}

// Returns the entries grouped by number count, or null with a reason when the text is refused. A
// single bad table line refuses the whole text, so a caller never gets part of a table. Text
// without kept lines gives an empty registry, not null.
std::shared_ptr<CCFColorLUTEntry::BinRegistry> CCFColorLUTEntry::numericEntryBinRegistryForText(
    const std::string& utf8Text, uint64_t omissionFlags, std::string* failureReason) {
  // A NUL byte is valid UTF-8 but never part of a text file: binary data.
  if (utf8Text.size() > kCCFMaximumLUTFileBytes || utf8Text.find('\0') != std::string::npos || !IsValidUTF8(utf8Text)) {
    if (failureReason) *failureReason = "the file is not UTF-8 text";
    return nullptr;
  }
  CCFCharacterSet newlines;
  newlines.addRanges(CCFNewlineRanges());
  CCFCharacterSet trimmed;
  trimmed.addRanges(CCFWhiteSpaceAndNewlineRanges());
  const CCFCharacterSet separators = whiteSpaceAndPunctuationCharacterSet();
  const CCFCharacterSet unacceptable = unacceptableNumericsCharacterSet();

  auto registry = std::make_shared<BinRegistry>();
  uint64_t keptLines = 0;
  uint64_t rowNumber = 0;
  size_t pos = 0;
  // A byte-order mark is not part of the text.
  if (utf8Text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    pos = 3;
  }
  std::u32string line;
  bool textEnded = false;
  while (!textEnded) {
    // Every newline character ends a line, so CR LF leaves an empty line
    // between the two.
    line.clear();
    // Assumed to be the last line until a newline character proves otherwise. Text that ends in a
    // newline therefore yields one more, empty line, and empty text yields exactly one empty line.
    textEnded = true;
    while (pos < utf8Text.size()) {
      const char32_t c = NextCodePoint(utf8Text, pos);
      if (newlines.characterIsMember(c)) {
        textEnded = false;
        break;
      }
      line += c;
    }
    // Counted before any line is left out, so row numbers refer to the position among all lines.
    // With CR LF the empty line in between counts as well: in "a", CR LF, "b", the "b" is row 3.
    ++rowNumber;

    size_t first = 0;
    size_t last = line.size();
    while (first < last && trimmed.characterIsMember(line[first])) ++first;
    while (last > first && trimmed.characterIsMember(line[last - 1])) --last;
    // A view into line, valid only until line is cleared for the next round. The entry gets its
    // own UTF-8 copy further down.
    const std::u32string_view trimmedLine(line.data() + first, last - first);
    const bool comment = !trimmedLine.empty() && trimmedLine.front() == U'#';
    const bool empty = trimmedLine.empty();
    if (((omissionFlags & kCCFOmitCommentLines) != 0 && comment) ||
        ((omissionFlags & kCCFOmitEmptyLines) != 0 && empty)) {
      continue;
    }
    // Only kept lines count towards the limit; omitted comments and empty lines do not.
    if (++keptLines > kCCFMaximumLUTFileLines) {
      if (failureReason) *failureReason = "the file has more lines than a colour table holds";
      return nullptr;
    }

    // Pieces are cut at white space and Unicode punctuation other than "."
    // and "-", and read as C-locale numbers with their sign and exponent. A
    // line whose first piece looks like a number ("0.5", "-1e-3") is a line
    // of the table: every piece of it must be a number, up to a "#" that
    // starts a comment, or the file is refused, as a table read with a value
    // left out would be wrong without a word. Other lines are keyword lines
    // ("LUT_3D_SIZE 33", "TITLE \"Look\""): their numbers count, their words
    // are left out.
    std::vector<std::u32string> pieces;
    {
      std::u32string piece;
      for (char32_t c : trimmedLine) {
        if (separators.characterIsMember(c)) {
          if (!piece.empty()) pieces.push_back(std::move(piece));
          // A moved-from string is valid but has unspecified contents, so it has to be cleared
          // before the next piece is gathered.
          piece.clear();
          // Ends a table line at a trailing comment: "0.5 0.5 0.5 # mid" keeps three pieces, and
          // "mid" is never judged as a number. In a keyword line "#" merely separates.
          if (c == U'#' && !pieces.empty() && LooksLikeANumber(pieces.front(), unacceptable)) break;
        } else {
          piece += c;
        }
      }
      if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    // The first piece decides for the whole line. "LUT_3D_SIZE 33" starts with a word, so its
    // other words are passed over and the line counts one number; "0.1 0.2 x" starts with a
    // number, so "x" refuses the file.
    const bool tableLine = !pieces.empty() && LooksLikeANumber(pieces.front(), unacceptable);
    std::vector<double> numbers;
    for (const auto& piece : pieces) {
      if (const auto value = NumberValue(piece)) {
        numbers.push_back(*value);
      } else if (tableLine) {
        if (failureReason) {
          std::string text;
          for (char32_t c : piece) AppendUTF8(text, c);
          *failureReason = "line " + std::to_string(rowNumber) + " holds \"" + text + "\", which is not a number";
        }
        return nullptr;
      }
    }

    auto entry = CCFColorLUTEntry::entry();
    std::string text;
    for (char32_t c : trimmedLine) AppendUTF8(text, c);
    entry->setEntryText(std::move(text));
    entry->setRowNumber(rowNumber);
    entry->setIsAComment(comment);
    entry->setIsEmpty(empty);
    // Taken before the vector is moved into the entry, since the bin key is needed afterwards.
    const uint64_t count = numbers.size();
    entry->setNumbersGleaned(std::move(numbers));
    (*registry)[count].push_back(std::move(entry));
  }
  return registry;
}

// Gives the lines back in file order. The registry groups them by number count, so the bins are
// joined first and then sorted by row number. Null means the file was refused; an empty list means
// no line was kept.
std::shared_ptr<std::vector<std::shared_ptr<CCFColorLUTEntry>>> CCFColorLUTEntry::entriesForColorLUTFileAtURL(
    const platform::URL& url, uint64_t omissionFlags) {
  const auto registry = numericEntryBinRegistryForColorLUTFileAtURL(url, omissionFlags);
  if (!registry) {
    return nullptr;
  }
  auto entries = std::make_shared<std::vector<std::shared_ptr<CCFColorLUTEntry>>>();
  for (const auto& [count, bin] : *registry) {
    entries->insert(entries->end(), bin.begin(), bin.end());
  }
  std::stable_sort(entries->begin(), entries->end(),
                   [](const auto& a, const auto& b) { return a->rowNumber() < b->rowNumber(); });
  return entries;
}

// --- CCFColorLUTFile ---

std::shared_ptr<CCFColorLUTFile> CCFColorLUTFile::colorLUTFileFromURL(const platform::URL& url) {
  auto file = std::make_shared<CCFColorLUTFile>();
  file->setUrl(url);
  return file;
}

// Runs to the end on the calling thread and calls the handler, if there is one, before returning,
// on success and on failure alike. The mutex is free at that point, so the handler may use the
// accessors. It should ask fileIsLoaded(), as it gets no result itself.
void CCFColorLUTFile::loadColorLUTFileEssenceWithLoadCompletionHandler(const std::function<void()>& handler) {
  std::string failure;
  const auto registry = CCFColorLUTEntry::numericEntryBinRegistryForColorLUTFileAtURL(
      url(), kCCFOmitCommentLines | kCCFOmitEmptyLines, &failure);
  {
    std::lock_guard lock(mutex_);
    fileIsLoaded_ = false;
    loadFailureReason_.clear();
  }
  // An empty registry is no refusal: the file held only comments and empty lines. It leaves the
  // file unloaded with an empty failure reason and logs nothing.
  if (!registry || registry->empty()) {
    if (!registry) {
      platform::Log("The colour LUT file %s is refused: %s", url().path().c_str(), failure.c_str());
      std::lock_guard lock(mutex_);
      loadFailureReason_ = failure;
    }
    if (handler) handler();
    return;
  }

  // Keys are walked in ascending order; a later bin wins only with strictly
  // more entries.
  const Entries* largestBin = nullptr;
  for (const auto& [count, bin] : *registry) {
    // Picks the table out from the header lines. With one size line and 35937 rows of three
    // numbers, bin 1 holds one entry and bin 3 holds 35937, so bin 3 wins. On a tie the bin with
    // fewer numbers per line stays.
    if (largestBin == nullptr || bin.size() > largestBin->size()) {
      largestBin = &bin;
    }
  }

  // Must run without the mutex, because the builders call colorSpace(), which takes it. The result
  // can be shorter than the bin, so the count used from here on is that of the dictionaries, not
  // of the lines.
  auto dictionaries = colorDictionariesForListOfFileEntries(*largestBin);
  const double largest = largestValueInListOfColorDictionaries(dictionaries);
  const uint64_t n = dictionaries.size();

  uint64_t entryBitDepth = 0;
  // Fractions say nothing about bit depth, so the number of entries stands in for it, as it does
  // for a power-of-two table. 1024 entries reaching 4095 are therefore measured by 1024, while
  // 35937 entries reaching 4095 are measured by 4095.
  if (largest <= 1.0 || ORVMathUtility::integerIsPowerOfTwo(n)) {
    entryBitDepth = ORVMathUtility::nearestInclusiveBaseTwoPowerForInteger(n);
  } else {
    entryBitDepth = ORVMathUtility::nearestInclusiveBaseTwoPowerForInteger(CCFUnsignedIntegerFromDouble(largest));
  }

  uint64_t dimensions = 2;
  std::vector<int32_t> intervals;
  // A cubic table has one entry per grid point: 35937 entries are 33 x 33 x 33, giving a face of
  // 33.
  if (ORVMathUtility::integerIsPerfectCube(n)) {
    const uint64_t face = ORVMathUtility::cubeRootOfInteger(n);
    // A face of 1, or a face too large for the value range, has no sampling
    // step: such a table loads as a one-dimensional table.
    intervals = cubicSamplingIntervalsFromNumericBins(*registry, face, entryBitDepth);
    if (!intervals.empty()) {
      dimensions = 1;
    }
  }

  {
    // The results are stored under one lock, with the loaded flag set in the same step, so no
    // thread finds the flag set before the new table is in place.
    std::lock_guard lock(mutex_);
    // A reload replaces the sampling values of the load before.
    samplingIntervals_ = intervals;
    if (dimensions == 1) {
      samplingIntervalBitDepth_ =
          ORVMathUtility::nearestInclusiveBaseTwoPowerForInteger(static_cast<uint64_t>(intervals.back()));
    }
    largestNumericEntryValue_ = largest;
    orderedColorDictionaries_ = std::make_shared<const CCFColorDictionaries>(std::move(dictionaries));
    entryBitDepth_ = entryBitDepth;
    fileEntries_ = *largestBin;
    dimensions_ = dimensions;
    fileIsLoaded_ = true;
  }
  if (handler) handler();
}

// Scales a table of fractions to whole numbers and passes other tables through unchanged. Only
// red, green and blue are carried over; an alpha value is left out of the result.
CCFColorDictionaries CCFColorLUTFile::normalizedRGBLutValueDictionaries() const {
  const auto dictionaries = orderedColorDictionaries();
  const uint64_t depth = std::min<uint64_t>(entryBitDepth(), 63);
  const double largest = largestNumericEntryValue();
  // The top of the integer range: a depth of 10 gives 1023, so 1.0 maps to 1023. The depth is
  // capped at 63 so that the power stays within 64 bits.
  const float scale = static_cast<float>(CCFUnsignedIntegerFromDouble(std::pow(2.0, static_cast<double>(depth)) - 1));
  CCFColorDictionaries normalized;
  normalized.reserve(dictionaries.size());
  const char* keys[] = {kCCFRedComponentKey, kCCFGreenComponentKey, kCCFBlueComponentKey};
  for (const auto& dictionary : dictionaries) {
    platform::Dictionary result;
    for (const char* key : keys) {
      const platform::Value value = dictionary.objectForKey(key);
      if (largest <= 1.0) {
        const float product = value.floatValue() * scale;
        result.set(key, platform::Value(CCFUnsignedIntegerFromDouble(product)));
      } else {
        result.set(key, value);
      }
    }
    normalized.push_back(std::move(result));
  }
  return normalized;
}

CCFColorDictionaries CCFColorLUTFile::colorDictionariesForListOfFileEntries(const Entries& entries) const {
  if (entries.empty()) {
    return {};
  }
  // Entries in one bin share the same number count, so the first speaks for all of them.
  switch (entries.front()->numberCount()) {
    case 1:
      return colorDictionariesForSingleNumberPerLineFileLines(entries);
    case 3:
      return colorDictionariesForThreeNumbersPerLineFileLines(entries);
    default:
      return colorDictionariesForNonStandardEntriesPerLineFileLines(entries);
  }
}

CCFColorDictionaries CCFColorLUTFile::colorDictionariesForSingleNumberPerLineFileLines(const Entries& entries) const {
  CCFColorDictionaries result;
  // Tables are built for color space 1 only; any other value yields no dictionaries. The two other
  // builders keep the same rule.
  if (colorSpace() != 1) {
    return result;
  }
  const uint64_t n = entries.size();
  uint64_t partSize = 0;
  // A power-of-two count is one curve shared by all three channels. Otherwise the channels may be
  // stacked one after another: 3072 lines are no power of two, but a third of them, 1024, is, so
  // the part size becomes 1024.
  if (!ORVMathUtility::integerIsPowerOfTwo(n)) {
    if (ORVMathUtility::integerIsPowerOfTwo(n / 3)) {
      partSize = n / 3;
    } else if (ORVMathUtility::integerIsPowerOfTwo(n / 4)) {
      partSize = n / 4;
    }
  }
  if (partSize == 0) {
    result.reserve(n);
    for (const auto& entry : entries) {
      const double v = entry->numberAtIndex(0);
      result.push_back(argbDictionaryForRedValue(v, v, v));
    }
    return result;
  }
  const auto parts = splitListOfNumericEntries(entries, partSize);
  result.reserve(partSize);
  for (uint64_t i = 0; i < partSize; ++i) {
    // Entry i collects one line from each block. With a part size of 1024, entry 5 takes red from
    // position 5, green from 1029 and blue from 2053, counted from zero within the bin.
    const double red = parts[0][i]->numberAtIndex(0);
    const double green = parts[1][i]->numberAtIndex(0);
    const double blue = parts[2][i]->numberAtIndex(0);
    if (parts.size() >= 4) {
      const double alpha = parts[3][i]->numberAtIndex(0);
      result.push_back(argbDictionaryForRedValue(red, green, blue, &alpha));
    } else {
      result.push_back(argbDictionaryForRedValue(red, green, blue));
    }
  }
  return result;
}

CCFColorDictionaries CCFColorLUTFile::colorDictionariesForThreeNumbersPerLineFileLines(const Entries& entries) const {
  CCFColorDictionaries result;
  if (colorSpace() != 1) {
    return result;
  }
  result.reserve(entries.size());
  for (const auto& entry : entries) {
    result.push_back(
        argbDictionaryForRedValue(entry->numberAtIndex(0), entry->numberAtIndex(1), entry->numberAtIndex(2)));
  }
  return result;
}

CCFColorDictionaries CCFColorLUTFile::colorDictionariesForNonStandardEntriesPerLineFileLines(
    const Entries& entries) const {
  CCFColorDictionaries result;
  if (colorSpace() != 1) {
    return result;
  }
  std::vector<std::vector<double>> columns;
  // A column that merely counts upwards is a line index, not colour, and is dropped. "0 0.1 0.2
  // 0.3", "1 0.4 0.5 0.6" and so on leave three columns, read as red, green and blue.
  for (auto& column : splitFileLineNumericsIntoAscendingColumns(entries)) {
    if (!valueColumnIsAscendingIncrementally(column)) {
      columns.push_back(std::move(column));
    }
  }
  // One column left is used for all three channels, and a fourth becomes alpha. Any other number
  // of columns has no known meaning here and gives an empty result.
  if (columns.size() == 1) {
    for (double v : columns[0]) {
      result.push_back(argbDictionaryForRedValue(v, v, v));
    }
  } else if (columns.size() == 3 || columns.size() == 4) {
    for (size_t i = 0; i < columns[0].size(); ++i) {
      if (columns.size() == 4) {
        result.push_back(argbDictionaryForRedValue(columns[0][i], columns[1][i], columns[2][i], &columns[3][i]));
      } else {
        result.push_back(argbDictionaryForRedValue(columns[0][i], columns[1][i], columns[2][i]));
      }
    }
  }
  return result;
}

// Turns rows into columns, in the order the numbers stand in the line; nothing is sorted. The
// first entry sets the number of columns, which fits because the entries come from one bin.
std::vector<std::vector<double>> CCFColorLUTFile::splitFileLineNumericsIntoAscendingColumns(
    const Entries& entries) const {
  if (entries.empty()) {
    return {};
  }
  const size_t columnCount = entries.front()->numberCount();
  std::vector<std::vector<double>> columns(columnCount);
  for (auto& column : columns) column.reserve(entries.size());
  for (const auto& entry : entries) {
    for (size_t k = 0; k < columnCount; ++k) {
      columns[k].push_back(entry->numberAtIndex(k));
    }
  }
  return columns;
}

// Compares neighbours as unsigned integers: 0, 1, 2 passes, while 0, 1, 3 fails because 3 is not 1
// + 1. The start value is free. A column with a single value has no neighbours to compare and
// passes.
bool CCFColorLUTFile::valueColumnIsAscendingIncrementally(const std::vector<double>& column) const {
  if (column.empty()) {
    return false;
  }
  for (size_t i = 1; i < column.size(); ++i) {
    if (CCFUnsignedIntegerFromDouble(column[i]) != CCFUnsignedIntegerFromDouble(column[i - 1]) + 1) {
      return false;
    }
  }
  return true;
}

std::vector<CCFColorLUTFile::Entries> CCFColorLUTFile::splitListOfNumericEntries(const Entries& entries,
                                                                                 uint64_t partSize) const {
  std::vector<Entries> parts;
  // Guards the division below against zero.
  if (partSize == 0) {
    return parts;
  }
  const uint64_t count = entries.size() / partSize;
  for (uint64_t part = 0; part < count; ++part) {
    parts.emplace_back(entries.begin() + static_cast<ptrdiff_t>(part * partSize),
                       entries.begin() + static_cast<ptrdiff_t>((part + 1) * partSize));
  }
  return parts;
}

// Without an alpha value the key is left unset, so a reader can tell "no alpha" from an alpha of
// 0.
platform::Dictionary CCFColorLUTFile::argbDictionaryForRedValue(double red, double green, double blue,
                                                                const double* alpha) {
  platform::Dictionary dictionary;
  dictionary.set(kCCFRedComponentKey, platform::Value(red));
  dictionary.set(kCCFGreenComponentKey, platform::Value(green));
  dictionary.set(kCCFBlueComponentKey, platform::Value(blue));
  if (alpha != nullptr) {
    dictionary.set(kCCFAlphaComponentKey, platform::Value(*alpha));
  }
  return dictionary;
}

double CCFColorLUTFile::largestValueInListOfColorDictionaries(const CCFColorDictionaries& dictionaries) const {
  // Starting at zero means negative values never show in the result, and an empty list gives 0.
  // Alpha plays no part.
  double largest = 0.0;
  const char* keys[] = {ORVPixelTransformerRedKey, ORVPixelTransformerGreenKey, ORVPixelTransformerBlueKey};
  for (const auto& dictionary : dictionaries) {
    for (const char* key : keys) {
      bool found = false;
      const double value = NumberForKey(dictionary, key, &found);
      if (found && value > largest) {
        largest = value;
      }
    }
  }
  return largest;
}

std::vector<int32_t> CCFColorLUTFile::cubicSamplingIntervalsFromNumericBins(const CCFColorLUTEntry::BinRegistry&,
                                                                            uint64_t face, uint64_t depth) const {
  std::vector<int32_t> intervals;
  // Sampling values are 32-bit numbers: ranges beyond 2^31 are not sampled.
  if (face < 2 || depth > 31) {
    return intervals;
  }
  const uint64_t range = depth != 0 ? (uint64_t{1} << depth) : 1024;
  // A face of 33 points has 32 gaps, so with a depth of 10 the step is 1024 / 32 = 32.
  const uint64_t step = range / (face - 1);
  if (step == 0) {
    return intervals;
  }
  for (uint64_t value = 0; value <= range; value += step) {
    // The values run 0, 32, 64 and so on up to 992, and the last, 1024, is stored as 1023, the
    // highest value in the range. With a depth of 31 this also keeps the end point within a signed
    // 32-bit number.
    intervals.push_back(static_cast<int32_t>(value == range ? range - 1 : value));
  }
  return intervals;
}

platform::URL CCFColorLUTFile::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}
void CCFColorLUTFile::setUrl(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  url_ = url;
}
CCFColorDictionaries CCFColorLUTFile::orderedColorDictionaries() const {
  std::lock_guard lock(mutex_);
  // Hands out a copy, so callers can change it without touching the stored table. For a large
  // table that is costly; keep the result instead of calling this in a loop.
  return orderedColorDictionaries_ ? *orderedColorDictionaries_ : CCFColorDictionaries{};
}
bool CCFColorLUTFile::hasOrderedColorDictionaries() const {
  std::lock_guard lock(mutex_);
  // Tells whether a table has been stored, without copying it. It is also true for a stored table
  // that has no entries.
  return orderedColorDictionaries_ != nullptr;
}
std::vector<int32_t> CCFColorLUTFile::samplingIntervals() const {
  std::lock_guard lock(mutex_);
  return samplingIntervals_;
}
CCFColorLUTFile::Entries CCFColorLUTFile::fileEntries() const {
  std::lock_guard lock(mutex_);
  return fileEntries_;
}
uint64_t CCFColorLUTFile::samplingIntervalBitDepth() const {
  std::lock_guard lock(mutex_);
  return samplingIntervalBitDepth_;
}
double CCFColorLUTFile::largestNumericEntryValue() const {
  std::lock_guard lock(mutex_);
  return largestNumericEntryValue_;
}
uint64_t CCFColorLUTFile::entryBitDepth() const {
  std::lock_guard lock(mutex_);
  return entryBitDepth_;
}
uint64_t CCFColorLUTFile::dimensions() const {
  std::lock_guard lock(mutex_);
  return dimensions_;
}
uint64_t CCFColorLUTFile::colorSpace() const {
  std::lock_guard lock(mutex_);
  return colorSpace_;
}
void CCFColorLUTFile::setColorSpace(uint64_t colorSpace) {
  std::lock_guard lock(mutex_);
  // Takes effect at the next load; dictionaries already built stay as they are.
  colorSpace_ = colorSpace;
}
bool CCFColorLUTFile::fileIsLoaded() const {
  std::lock_guard lock(mutex_);
  return fileIsLoaded_;
}
std::string CCFColorLUTFile::loadFailureReason() const {
  std::lock_guard lock(mutex_);
  // Set only when the file was refused, and cleared at each load, so an empty text alone does not
  // prove success.
  return loadFailureReason_;
}
