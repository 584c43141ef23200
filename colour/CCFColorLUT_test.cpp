#include "colour/CCFColorLUT.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"

namespace {

using vardelune_testing::CubeLUTText;
using vardelune_testing::CubeLUTTextOptions;
using vardelune_testing::TemporaryFolder;
using vardelune_testing::WriteTextFile;

std::shared_ptr<CCFColorLUTFile> LoadText(const TemporaryFolder& folder, const std::string& text) {
  const std::string path = folder.file("table.txt");
  EXPECT_TRUE(WriteTextFile(path, text));
  auto file = CCFColorLUTFile::colorLUTFileFromURL(platform::URL::fileURLWithPath(path));
  int calls = 0;
  file->loadColorLUTFileEssenceWithLoadCompletionHandler([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  return file;
}

std::string Lines(int count, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line(i) + "\n";
  return text;
}

double Component(const platform::Dictionary& dictionary, const char* key) { return dictionary.doubleForKey(key, -1); }

struct TokenCase {
  const char* line;
  std::vector<double> numbers;
};

// Numbers keep their sign and exponent; the comma and other punctuation
// separate them. Lines that open with a word are keyword lines: their
// numbers count and their words are left out.
const TokenCase kTokenCases[] = {
    {"0.25\t0.5  0.75", {0.25, 0.5, 0.75}},
    {"-0.5", {-0.5}},
    {"1,5", {1, 5}},
    {"+1", {1}},
    {"1.0e-3", {0.001}},
    {"-1.25E+2 .5 5.", {-125, 0.5, 5}},
    {"0.1 0.2 0.3 # a comment 4", {0.1, 0.2, 0.3}},
    {"LUT_3D_SIZE 33", {33}},
    {"DOMAIN_MIN -0.125 0 1e-1", {-0.125, 0, 0.1}},
    {"...", {}},
    {"$5 <3> 7|8 =9 ^2 ~4", {}},
    {"(1;2)[3]{4}", {1, 2, 3, 4}},
    {"1'2\"3!4?5@6*7/8\\9", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"1\xC2\xA0"
     "2\xE2\x80\x94"
     "3\xE2\x80\x9C"
     "4",
     {1, 2, 3, 4}},  // no-break space, em dash, quotation mark
    {"12abc 7", {7}},
    {"TITLE \"Film-look 2.0\"", {2}},
};

TEST(CCFColorLUTEntry, CharacterSetsSeparatePunctuationButNotSignsSymbolsOrDot) {
  const auto separators = CCFColorLUTEntry::whiteSpaceAndPunctuationCharacterSet();
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U',', U'_', U'#', U'"', U'\u2014', U'\u3000', U'\u00BF'}) {
    EXPECT_TRUE(separators.characterIsMember(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'.', U'-', U'+', U'$', U'=', U'<', U'>', U'|', U'^', U'`', U'~', U'1', U'e'}) {
    EXPECT_FALSE(separators.characterIsMember(c)) << static_cast<uint32_t>(c);
  }
  const auto unacceptable = CCFColorLUTEntry::unacceptableNumericsCharacterSet();
  for (char32_t c : {U'.', U'7', U'+', U'-', U'e', U'E'}) EXPECT_FALSE(unacceptable.characterIsMember(c));
  // Numbers are read in the C locale: other digits are not theirs.
  for (char32_t c : {U'\u0663', U'x', U','}) EXPECT_TRUE(unacceptable.characterIsMember(c));
}

TEST(CCFColorLUTEntry, RegistryKeepsRowNumbersFlagsAndOmissions) {
  const std::string text = "# comment 1 2\r\n0.1 0.2 0.3\r\n\r\n5\r\n";
  const auto all = CCFColorLUTEntry::numericEntryBinRegistryForText(text, 0);
  ASSERT_NE(all, nullptr);
  // CR LF leaves an empty line between the two characters.
  ASSERT_EQ(all->at(0).size(), 6u);
  EXPECT_EQ(all->at(0)[0]->rowNumber(), 2u);
  EXPECT_TRUE(all->at(0)[0]->isEmpty());
  EXPECT_EQ(all->at(2)[0]->rowNumber(), 1u);
  EXPECT_TRUE(all->at(2)[0]->isAComment());
  EXPECT_EQ(all->at(2)[0]->entryText(), "# comment 1 2");
  EXPECT_EQ(all->at(3)[0]->rowNumber(), 3u);
  EXPECT_EQ(all->at(1)[0]->rowNumber(), 7u);

  const auto kept = CCFColorLUTEntry::numericEntryBinRegistryForText(text, kCCFOmitCommentLines | kCCFOmitEmptyLines);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->size(), 2u);
  EXPECT_EQ(kept->count(0), 0u);
  EXPECT_EQ(kept->count(2), 0u);

  TemporaryFolder folder;
  ASSERT_TRUE(WriteTextFile(folder.file("t.txt"), text));
  const auto entries =
      CCFColorLUTEntry::entriesForColorLUTFileAtURL(platform::URL::fileURLWithPath(folder.file("t.txt")), 0);
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->size(), 9u);
  for (size_t i = 0; i < entries->size(); ++i) EXPECT_EQ((*entries)[i]->rowNumber(), i + 1);
}

TEST(CCFColorLUTEntry, NewEntryHasTheNeutralValues) {
  const auto entry = CCFColorLUTEntry::entry();
  EXPECT_TRUE(entry->entryText().empty());
  EXPECT_TRUE(entry->numbersGleaned().empty());
  EXPECT_EQ(entry->rowNumber(), static_cast<uint64_t>(platform::kNSNotFound));
  EXPECT_FALSE(entry->isAComment());
  EXPECT_TRUE(entry->isEmpty());
}

TEST(CCFColorLUTFile, LoadsACubeWithTitleSizeAndComments) {
  TemporaryFolder folder;
  const auto file = LoadText(folder, CubeLUTText({}));
  ASSERT_TRUE(file->fileIsLoaded());
  EXPECT_EQ(file->dimensions(), 1u);
  EXPECT_EQ(file->entryBitDepth(), 16u);
  EXPECT_EQ(file->orderedColorDictionaries().size(), 35937u);
  EXPECT_EQ(file->fileEntries().size(), 35937u);
  EXPECT_DOUBLE_EQ(file->largestNumericEntryValue(), 1.0);
  const auto intervals = file->samplingIntervals();
  ASSERT_EQ(intervals.size(), 33u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(intervals[i], static_cast<int32_t>(i * 2048));
  EXPECT_EQ(intervals.back(), 65535);
  EXPECT_EQ(file->samplingIntervalBitDepth(), 16u);

  const auto normalized = file->normalizedRGBLutValueDictionaries();
  ASSERT_EQ(normalized.size(), 35937u);
  EXPECT_EQ(normalized.back().unsignedIntegerForKey("r"), 65535u);
  EXPECT_EQ(normalized.front().unsignedIntegerForKey("g"), 0u);
  EXPECT_EQ(normalized[1].unsignedIntegerForKey("r"), static_cast<uint64_t>(static_cast<float>(0.03125f) * 65535.0f));
  EXPECT_FALSE(normalized.back().contains("a"));
}

TEST(CCFColorLUTFile, LineCountsThatAreNoCubeLoadAsOneDimensionalTables) {
  TemporaryFolder folder;
  CubeLUTTextOptions withDomain;
  withDomain.domainLines = true;
  const auto domain = LoadText(folder, CubeLUTText(withDomain));
  ASSERT_TRUE(domain->fileIsLoaded());
  EXPECT_EQ(domain->orderedColorDictionaries().size(), 35939u);
  EXPECT_EQ(domain->dimensions(), 2u);
  EXPECT_TRUE(domain->samplingIntervals().empty());

  CubeLUTTextOptions sixteen;
  sixteen.face = 16;
  sixteen.header = false;
  const auto cube16 = LoadText(folder, CubeLUTText(sixteen));
  ASSERT_TRUE(cube16->fileIsLoaded());
  EXPECT_EQ(cube16->dimensions(), 1u);  // 4,096 is a cube as well as a power of two
  EXPECT_EQ(cube16->entryBitDepth(), 12u);
  EXPECT_EQ(cube16->samplingIntervals().size(), 16u);
  EXPECT_EQ(cube16->samplingIntervals().back(), 4095);
}

TEST(CCFColorLUTFile, IntegerCubesTakeTheDepthOfTheirLargestValue) {
  TemporaryFolder folder;
  for (const auto& [maximum, depth] : std::vector<std::pair<int, uint64_t>>{{4095, 12}, {1000, 10}, {1023, 10}}) {
    CubeLUTTextOptions options;
    options.decimals = false;
    options.integerMaximum = maximum;
    const auto file = LoadText(folder, CubeLUTText(options));
    ASSERT_TRUE(file->fileIsLoaded());
    EXPECT_EQ(file->entryBitDepth(), depth) << maximum;
    EXPECT_EQ(file->dimensions(), 1u);
    // Values above 1 are kept as they are.
    EXPECT_EQ(file->normalizedRGBLutValueDictionaries().back().doubleForKey("b"), maximum);
  }
}

TEST(CCFColorLUTFile, CarriageReturnLineFeedLoadsLikeLineFeed) {
  TemporaryFolder folder;
  CubeLUTTextOptions options;
  options.face = 5;
  const auto lf = LoadText(folder, CubeLUTText(options));
  options.lineEnd = "\r\n";
  const auto crlf = LoadText(folder, CubeLUTText(options));
  ASSERT_TRUE(crlf->fileIsLoaded());
  EXPECT_EQ(crlf->dimensions(), lf->dimensions());
  EXPECT_EQ(crlf->samplingIntervals(), lf->samplingIntervals());
  EXPECT_EQ(crlf->orderedColorDictionaries(), lf->orderedColorDictionaries());
  const auto entries = crlf->fileEntries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[1]->rowNumber(), entries[0]->rowNumber() + 2);
}

TEST(CCFColorLUTFile, SingleNumberLinesBecomeGreyOrSplitChannels) {
  TemporaryFolder folder;
  const auto grey = LoadText(folder, Lines(1024, [](int i) { return std::to_string(i); }));
  ASSERT_TRUE(grey->fileIsLoaded());
  auto dictionaries = grey->orderedColorDictionaries();
  ASSERT_EQ(dictionaries.size(), 1024u);
  EXPECT_EQ(Component(dictionaries[700], "r"), 700);
  EXPECT_EQ(Component(dictionaries[700], "b"), 700);
  EXPECT_EQ(grey->entryBitDepth(), 10u);
  EXPECT_EQ(grey->dimensions(), 2u);

  // Red from lines 1 to 1024, green from 1025 to 2048, blue from the rest.
  const auto split = LoadText(folder, Lines(3072, [](int i) { return std::to_string(i); }));
  dictionaries = split->orderedColorDictionaries();
  ASSERT_EQ(dictionaries.size(), 1024u);
  EXPECT_EQ(Component(dictionaries[5], "r"), 5);
  EXPECT_EQ(Component(dictionaries[5], "g"), 1029);
  EXPECT_EQ(Component(dictionaries[5], "b"), 2053);
  EXPECT_FALSE(dictionaries[5].contains("a"));

  // Four parts with alpha; the last line is dropped.
  const auto alpha = LoadText(folder, Lines(4097, [](int i) { return std::to_string(i); }));
  dictionaries = alpha->orderedColorDictionaries();
  ASSERT_EQ(dictionaries.size(), 1024u);
  EXPECT_EQ(Component(dictionaries[1023], "a"), 4095);
  EXPECT_EQ(Component(dictionaries[0], "b"), 2048);
}

TEST(CCFColorLUTFile, IndexColumnsAreDropped) {
  TemporaryFolder folder;
  const auto grey =
      LoadText(folder, Lines(256, [](int i) { return std::to_string(i) + " " + std::to_string(255 - i); }));
  auto dictionaries = grey->orderedColorDictionaries();
  ASSERT_EQ(dictionaries.size(), 256u);
  EXPECT_EQ(Component(dictionaries[10], "g"), 245);

  const auto colour = LoadText(folder, Lines(256, [](int i) {
                                 return std::to_string(i + 1) + " " + std::to_string(i) + " " + std::to_string(2 * i) +
                                        " 7 " + std::to_string(i % 3);
                               }));
  // Columns 1 and 2 are index-like and dropped; the rest are red, green, blue.
  dictionaries = colour->orderedColorDictionaries();
  ASSERT_EQ(dictionaries.size(), 256u);
  EXPECT_EQ(Component(dictionaries[4], "r"), 8);
  EXPECT_EQ(Component(dictionaries[4], "g"), 7);
  EXPECT_EQ(Component(dictionaries[4], "b"), 1);

  // Two value columns left: no entries, but the load itself succeeds.
  const auto none = LoadText(folder, Lines(64, [](int i) { return std::to_string(i) + " 3 4"; }) +
                                         Lines(100, [](int i) { return std::to_string(i % 5) + " 9"; }));
  EXPECT_TRUE(none->fileIsLoaded());
  EXPECT_TRUE(none->orderedColorDictionaries().empty());
  EXPECT_EQ(none->entryBitDepth(), 0u);
  EXPECT_EQ(none->dimensions(), 2u);
}

TEST(CCFColorLUTFile, EqualBinsTakeTheFirstInKeyOrder) {
  TemporaryFolder folder;
  const auto file = LoadText(folder, "0.1 0.2 0.3\n0.4 0.5 0.6\n0.7\n0.8\n");
  const auto dictionaries = file->orderedColorDictionaries();
  ASSERT_EQ(dictionaries.size(), 2u);
  EXPECT_DOUBLE_EQ(Component(dictionaries[0], "g"), 0.7);
}

TEST(CCFColorLUTFile, CubesWithoutASamplingStepLoadAsOneDimensionalTables) {
  TemporaryFolder folder;
  // 125 lines whose largest value is 2.5: depth 1, a range of 2 and a face
  // of 5 would give a step of 0.
  const auto small = LoadText(folder, Lines(125, [](int i) { return i == 0 ? "2.5 0 0" : "1 1 1"; }));
  ASSERT_TRUE(small->fileIsLoaded());
  EXPECT_EQ(small->entryBitDepth(), 1u);
  EXPECT_EQ(small->dimensions(), 2u);
  EXPECT_TRUE(small->samplingIntervals().empty());

  // One entry is a cube of face 1, which has no step at all.
  const auto single = LoadText(folder, "0.5 0.5 0.5\n");
  ASSERT_TRUE(single->fileIsLoaded());
  EXPECT_EQ(single->dimensions(), 2u);

  CCFColorLUTFile file;
  const CCFColorLUTEntry::BinRegistry none;
  EXPECT_TRUE(file.cubicSamplingIntervalsFromNumericBins(none, 1, 10).empty());
  EXPECT_TRUE(file.cubicSamplingIntervalsFromNumericBins(none, 0, 10).empty());
  EXPECT_TRUE(file.cubicSamplingIntervalsFromNumericBins(none, 5, 1).empty());
  EXPECT_TRUE(file.cubicSamplingIntervalsFromNumericBins(none, 33, 40).empty());
  const auto ten = file.cubicSamplingIntervalsFromNumericBins(none, 10, 10);
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[1], 113);
  EXPECT_EQ(ten.back(), 1017);
  const auto seventeen = file.cubicSamplingIntervalsFromNumericBins(none, 17, 10);
  ASSERT_EQ(seventeen.size(), 17u);
  EXPECT_EQ(seventeen[15], 960);
  EXPECT_EQ(seventeen.back(), 1023);
  EXPECT_EQ(file.cubicSamplingIntervalsFromNumericBins(none, 33, 0).back(), 1023);  // depth 0 means 1024
}

TEST(CCFColorLUTFile, ReloadReplacesTheSamplingValues) {
  TemporaryFolder folder;
  CubeLUTTextOptions options;
  options.face = 9;
  const auto file = LoadText(folder, CubeLUTText(options));
  file->loadColorLUTFileEssenceWithLoadCompletionHandler(nullptr);
  EXPECT_EQ(file->samplingIntervals().size(), 9u);
}

TEST(CCFColorLUTFile, DamagedOrUnreadableFilesDoNotLoad) {
  TemporaryFolder folder;
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"invalid UTF-8", "0.1 0.2 0.3\n\xC3\x28 0.5\n"},
      {"overlong UTF-8", "0.1 0.2 \xC0\xAF\n"},
      {"binary", std::string("0.1 0.2 0.3\n\0\x01\x02 0.4\n", 20)},
      {"comments only", "# nothing\n\n#\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    const auto file = LoadText(folder, c.text);
    EXPECT_FALSE(file->fileIsLoaded()) << c.name;
    EXPECT_FALSE(file->hasOrderedColorDictionaries()) << c.name;
    EXPECT_EQ(file->entryBitDepth(), static_cast<uint64_t>(platform::kNSNotFound)) << c.name;
    EXPECT_EQ(file->dimensions(), 2u) << c.name;
    EXPECT_DOUBLE_EQ(file->largestNumericEntryValue(), -1.0) << c.name;
  }

  auto missing = CCFColorLUTFile::colorLUTFileFromURL(platform::URL::fileURLWithPath(folder.file("missing.cube")));
  int calls = 0;
  missing->loadColorLUTFileEssenceWithLoadCompletionHandler([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(missing->fileIsLoaded());

  auto directory = CCFColorLUTFile::colorLUTFileFromURL(platform::URL::fileURLWithPath(folder.path()));
  directory->loadColorLUTFileEssenceWithLoadCompletionHandler(nullptr);
  EXPECT_FALSE(directory->fileIsLoaded());

  // A FIFO without a writer would block a plain open.
  const std::string fifo = folder.file("pipe.cube");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = CCFColorLUTFile::colorLUTFileFromURL(platform::URL::fileURLWithPath(fifo));
  pipe->loadColorLUTFileEssenceWithLoadCompletionHandler(nullptr);
  EXPECT_FALSE(pipe->fileIsLoaded());
}

TEST(CCFColorLUTFile, NegativeAndExponentValuesLoadAsWritten) {
  TemporaryFolder folder;
  // A cube of face 3 whose values run below 0 and above 1, as grading tools
  // write them for looks that clip.
  std::string text = "TITLE \"Clip-look\"\n# written by hand\nLUT_3D_SIZE 3\n\n";
  std::vector<std::array<double, 3>> expected;
  for (int i = 0; i < 27; ++i) {
    const double red = -0.5 + i * 0.0625;
    expected.push_back({red, 1.25e-3 * i, i % 2 ? 0.75 : -1.0e-2});
    char line[128];
    std::snprintf(line, sizeof line, "%.6g %.6e %s\n", expected.back()[0], expected.back()[1],
                  i % 2 ? "+7.5E-1" : "-1.0e-2");
    text += line;
  }
  const auto file = LoadText(folder, text);
  ASSERT_TRUE(file->fileIsLoaded()) << file->loadFailureReason();
  EXPECT_TRUE(file->loadFailureReason().empty());
  EXPECT_EQ(file->dimensions(), 1u);
  const auto dictionaries = file->orderedColorDictionaries();
  ASSERT_EQ(dictionaries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(Component(dictionaries[i], "r"), expected[i][0], 1e-9) << i;
    EXPECT_NEAR(Component(dictionaries[i], "g"), expected[i][1], 1e-9) << i;
    EXPECT_NEAR(Component(dictionaries[i], "b"), expected[i][2], 1e-9) << i;
  }
  EXPECT_NEAR(file->largestNumericEntryValue(), 1.125, 1e-9);
}

TEST(CCFColorLUTFile, TableLinesWithAPieceThatIsNoNumberRefuseTheFile) {
  TemporaryFolder folder;
  const struct {
    const char* line;
    const char* piece;
  } cases[] = {{"0.1 0.2 0.3.4", "0.3.4"}, {"0.1 0.5x 0.3", "0.5x"}, {"0.1 1e 0.3", "1e"},
               {"--1 0.2 0.3", "--1"},     {"0.1 nan 0.3", "nan"},   {"0.1 0.2 1e999", "1e999"},
               {"0.1 0x1F 0.3", "0x1F"},   {"0.1 +-2 0.3", "+-2"},   {"0.1 0.2 \xD9\xA3", "\xD9\xA3"}};
  for (const auto& c : cases) {
    // Line 4 of the file: a title, a size and one good line come first.
    const auto file = LoadText(folder, std::string("TITLE \"t\"\nLUT_3D_SIZE 2\n0 0 0\n") + c.line + "\n1 1 1\n");
    EXPECT_FALSE(file->fileIsLoaded()) << c.line;
    EXPECT_FALSE(file->hasOrderedColorDictionaries()) << c.line;
    EXPECT_EQ(file->loadFailureReason(), std::string("line 4 holds \"") + c.piece + "\", which is not a number")
        << c.line;
  }
}

TEST(CCFColorLUTFile, FilesBeyondTheBudgetAreRefusedBeforeTheyAreRead) {
  TemporaryFolder folder;
  // Too many lines: each would become an entry.
  const auto lines = LoadText(folder, Lines(static_cast<int>(kCCFMaximumLUTFileLines) + 1, [](int) { return "1"; }));
  EXPECT_FALSE(lines->fileIsLoaded());

  // Too many bytes: a sparse file, never written out.
  const std::string big = folder.file("big.cube");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kCCFMaximumLUTFileBytes + 1)), 0);
  ::close(fd);
  auto file = CCFColorLUTFile::colorLUTFileFromURL(platform::URL::fileURLWithPath(big));
  file->loadColorLUTFileEssenceWithLoadCompletionHandler(nullptr);
  EXPECT_FALSE(file->fileIsLoaded());
}

TEST(CCFColorLUTFile, LayoutsProduceNothingOutsideRGB) {
  TemporaryFolder folder;
  const auto file = LoadText(folder, "1 2 3\n4 5 6\n");
  const auto entries = file->fileEntries();
  file->setColorSpace(2);
  EXPECT_TRUE(file->colorDictionariesForListOfFileEntries(entries).empty());
  EXPECT_TRUE(file->colorDictionariesForSingleNumberPerLineFileLines(entries).empty());
  EXPECT_TRUE(file->colorDictionariesForNonStandardEntriesPerLineFileLines(entries).empty());
}

TEST(CCFColorLUTFile, ColumnHelpers) {
  CCFColorLUTFile file;
  EXPECT_FALSE(file.valueColumnIsAscendingIncrementally({}));
  EXPECT_TRUE(file.valueColumnIsAscendingIncrementally({7.9}));
  EXPECT_TRUE(file.valueColumnIsAscendingIncrementally({0.2, 1.7, 2.0, 3.99}));
  EXPECT_FALSE(file.valueColumnIsAscendingIncrementally({0, 1, 3}));
  EXPECT_DOUBLE_EQ(
      file.largestValueInListOfColorDictionaries({CCFColorLUTFile::argbDictionaryForRedValue(0.5, 0.25, 0.75),
                                                  platform::Dictionary{{"a", platform::Value(9.0)}}}),
      0.75);
  EXPECT_DOUBLE_EQ(file.largestValueInListOfColorDictionaries({}), 0.0);
}

}  // namespace
