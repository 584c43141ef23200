/*
 * Checks the cube transformer from its lookup tables up to whole pictures. Small cubes are built
 * from formulas instead of LUT files, so an expected colour can be worked out by hand from lattice
 * coordinates. The picture tests use the triple correction as the yardstick: it runs on each pixel
 * of a copy, and the banded transform of the real buffer must give the same bytes. That makes the
 * lookup tests the base for the rest, since an error shared by both paths would not show in the
 * comparisons.
 */
#include "colour/CCFCubicColorTransformer.h"

#include <gtest/gtest.h>

#include <future>

#include "colour/CCFCubicColorAssistant.h"
#include "platform/media/four_char_code.h"
#include "testing/pixel_fixtures.h"

namespace {

using platform::FourCharCode;

// A cube of face n in file order, red changing fastest (or blue), each
// entry the mapping of its lattice coordinates.
CCFColorDictionaries Cube(uint64_t n, const std::function<std::array<double, 3>(uint64_t, uint64_t, uint64_t)>& entry,
                          bool redFastest = true) {
  // The entry for slow, middle and fast lands at slow · n² + middle · n + fast. With n = 3, red 1,
  // green 2, blue 0 is entry 7 when red is fastest and entry 15 when blue is.
  CCFColorDictionaries dictionaries;
  for (uint64_t slow = 0; slow < n; ++slow) {
    for (uint64_t middle = 0; middle < n; ++middle) {
      for (uint64_t fast = 0; fast < n; ++fast) {
        const auto v = redFastest ? entry(fast, middle, slow) : entry(slow, middle, fast);
        dictionaries.push_back(CCFColorLUTFile::argbDictionaryForRedValue(v[0], v[1], v[2]));
      }
    }
  }
  return dictionaries;
}

// The empty first argument means no bins are supplied, so the samples follow from the face and the
// depth alone.
std::vector<int32_t> Samples(uint64_t face, uint64_t depth) {
  return CCFColorLUTFile().cubicSamplingIntervalsFromNumericBins({}, face, depth);
}

// A 33-point cube of depth 10 over the samples 0, 32, …, 992, 1023 with a
// mapping that is not the identity.
std::shared_ptr<CCFCubicColorTransformer> Graded33() {
  return CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(
      Cube(33,
           [](uint64_t r, uint64_t g, uint64_t b) -> std::array<double, 3> {
             // Each channel has its own curve, so swapped axes or corners change the result: red
             // rises from 3 to 995, green falls from 1023 to 31, and blue is squared, reaching 961
             // at index 31 and wrapping to 0 at 32.
             return {double(std::min<uint64_t>(1023, r * 31 + 3)), double(1023 - g * 31), double((b * b) % 1024)};
           }),
      10, Samples(33, 10), 10);
}

platform::PixelBufferRef RandomARGB(size_t width, size_t height, uint32_t seed) {
  return vardelune_testing::RandomBuffer(width, height, platform::kPixelFormatType_32ARGB, seed);
}

// The per-pixel reference of the banded transform: the triple correction at
// depth 8 on every pixel, alpha untouched.
std::vector<uint8_t> PerPixelReference(const CCFCubicColorTransformer& transformer,
                                       const platform::PixelBufferRef& buffer) {
  // The work is done on a copy, so the buffer keeps its input for the transform under test.
  // Padding bytes at the row ends are copied too and must match later.
  auto bytes = vardelune_testing::BufferBytes(buffer);
  for (size_t y = 0; y < buffer->height(); ++y) {
    for (size_t x = 0; x < buffer->width(); ++x) {
      uint8_t* p = bytes.data() + y * buffer->bytesPerRow() + 4 * x;
      int32_t r = p[1], g = p[2], b = p[3];
      transformer.correctRedValue(&r, &g, &b, 8);
      p[1] = static_cast<uint8_t>(r), p[2] = static_cast<uint8_t>(g), p[3] = static_cast<uint8_t>(b);
    }
  }
  return bytes;
}

TEST(CCFCubicColorTransformer, LowHighPairsOfTheDefaultShaper) {
  const auto transformer = CCFCubicColorTransformer::colorTransformerFromRGBDictionaries(
      Cube(17,
           [](uint64_t r, uint64_t g, uint64_t b) -> std::array<double, 3> {
             return {double(r * 64), double(g * 64), double(b * 64)};
           }),
      10);
  ASSERT_NE(transformer, nullptr);
  EXPECT_EQ(transformer->numberOfEntriesInShaperTable(), 17u);
  EXPECT_EQ(transformer->numberOfLowHighEntries(), 1025u);
  const CCFLowHighPair* pairs = transformer->lowHighPairsForShaperTable();
  struct Expected {
    size_t value;
    CCFLowHighPair pair;
  };
  // The samples are 64 apart except for the last step, from 960 to 1023. So 100 lies between
  // samples 1 and 2, while 64 and 1023 are samples themselves and fill both halves of their pair.
  const Expected cases[] = {
      {0, {0, 0, 0, 0}},           {100, {64, 1, 128, 2}},       {64, {64, 1, 64, 1}},
      {1022, {960, 15, 1023, 16}}, {1023, {1023, 16, 1023, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairs[c.value].lowValue, c.pair.lowValue) << c.value;
    EXPECT_EQ(pairs[c.value].lowIndex, c.pair.lowIndex) << c.value;
    EXPECT_EQ(pairs[c.value].highValue, c.pair.highValue) << c.value;
    EXPECT_EQ(pairs[c.value].highIndex, c.pair.highIndex) << c.value;
  }
  // Depth 10 needs values 0 to 1023; this is the one extra pair of the 2^10 + 1.
  EXPECT_EQ(pairs[1024].lowValue, kCCFLowHighValueUnset);  // above the last sample
}

TEST(CCFCubicColorTransformer, FactoryChecksCountsDepthsAndShaper) {
  const auto dictionaries = Cube(33, [](uint64_t, uint64_t, uint64_t) -> std::array<double, 3> { return {1, 2, 3}; });
  // The rounded root: 35,937 has the face 33, never 32.
  CCFCubicColorTransformer transformer;
  transformer.constructTransformationTableOfSize(35937);
  EXPECT_EQ(transformer.cubicFaceLength(), 33u);
  // This is 33³ + 2. Its cube root still rounds to 33, so only cubing the rounded root again shows
  // that the count is no cube.
  transformer.constructTransformationTableOfSize(35939);
  EXPECT_EQ(transformer.cubicFaceLength(), 0u);

  // The accepted call comes first; each refusal below changes a single argument of it, so a
  // nullptr can be put down to that argument.
  EXPECT_NE(CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(dictionaries, 10, Samples(33, 10), 10),
            nullptr);
  auto noCube = dictionaries;
  noCube.push_back(noCube.back());
  noCube.push_back(noCube.back());
  EXPECT_EQ(CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(noCube, 10, Samples(33, 10), 10),
            nullptr);
  EXPECT_EQ(CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(dictionaries, 0, Samples(33, 10), 10),
            nullptr);
  EXPECT_EQ(CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(dictionaries, 10, {}, 10), nullptr);
  EXPECT_EQ(CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(dictionaries, 10, Samples(33, 10), 0),
            nullptr);
  // The low/high table would hold 2^S + 1 pairs.
  EXPECT_EQ(CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(dictionaries, 10, Samples(33, 10), 40),
            nullptr);
}

TEST(CCFCubicColorTransformer, AxisOrderFollowsTheChannelThatChangesFirst) {
  auto identity = [](uint64_t r, uint64_t g, uint64_t b) -> std::array<double, 3> {
    return {double(r * 128), double(g * 128), double(b * 128)};
  };
  // Slot 2 belongs to the channel that changes from entry to entry and slot 0 to the one that
  // changes last, so red and blue trade slots between the two file orders while green stays in the
  // middle.
  const auto redFast = CCFCubicColorTransformer::colorTransformerFromRGBDictionaries(Cube(9, identity, true), 10);
  EXPECT_EQ(redFast->redSlowestDeltaToFastestIndex(), 2u);
  EXPECT_EQ(redFast->greenSlowestDeltaToFastestIndex(), 1u);
  EXPECT_EQ(redFast->blueSlowestDeltaToFastestIndex(), 0u);
  const auto blueFast = CCFCubicColorTransformer::colorTransformerFromRGBDictionaries(Cube(9, identity, false), 10);
  EXPECT_EQ(blueFast->redSlowestDeltaToFastestIndex(), 0u);
  EXPECT_EQ(blueFast->greenSlowestDeltaToFastestIndex(), 1u);
  EXPECT_EQ(blueFast->blueSlowestDeltaToFastestIndex(), 2u);

  // Both orders read the same colours.
  for (int32_t v : {0, 37, 128, 200, 255}) {
    // The three inputs differ for most values, for example 37, 218 and 18 for v = 37, so reading a
    // channel along the wrong axis would give another colour.
    int32_t r1 = v, g1 = 255 - v, b1 = v / 2;
    int32_t r2 = r1, g2 = g1, b2 = b1;
    redFast->correctRedValue(&r1, &g1, &b1, 8);
    blueFast->correctRedValue(&r2, &g2, &b2, 8);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(g1, g2);
    EXPECT_EQ(b1, b2);
  }

  // Only blue changes: the slots are still 0, 1 and 2.
  const auto oneChanger = CCFCubicColorTransformer::colorTransformerFromRGBDictionaries(
      Cube(3,
           [](uint64_t, uint64_t, uint64_t b) -> std::array<double, 3> {
             return {5, 5, double(b)};
           }),
      10);
  // Blue is the slowest axis in this file and first changes at entry 9, yet it takes slot 2
  // because no other channel changes before it. Red and green never change; they must fill slots 0
  // and 1, in either order.
  const uint64_t slots[3] = {oneChanger->redSlowestDeltaToFastestIndex(), oneChanger->greenSlowestDeltaToFastestIndex(),
                             oneChanger->blueSlowestDeltaToFastestIndex()};
  EXPECT_EQ(slots[2], 2u);
  EXPECT_EQ(slots[0] + slots[1], 1u);
  EXPECT_NE(slots[0], slots[1]);
}

TEST(CCFCubicColorTransformer, LookupAtSamplesAndEdges) {
  const auto cube = Graded33();
  ASSERT_NE(cube, nullptr);
  // 255 widens to 1023, the last sample: every weight is 1 and the output is
  // the last entry shifted right by 2.
  int32_t r = 255, g = 255, b = 255;
  cube->correctRedValue(&r, &g, &b, 8);
  // In numbers, the last entry is 995, 31 and 0 at depth 10, which gives 248, 7 and 0 at depth 8.
  EXPECT_EQ(r, (32 * 31 + 3) >> 2);
  EXPECT_EQ(g, (1023 - 32 * 31) >> 2);
  EXPECT_EQ(b, (32 * 32 % 1024) >> 2);

  // 8 widens to 32, a sample: the high corner's value for each channel.
  r = 8, g = 8, b = 8;
  cube->correctRedValue(&r, &g, &b, 8);
  // Lattice point 1 on each axis holds 34, 992 and 1, so the 8-bit results are 8, 248 and 0.
  EXPECT_EQ(r, (1 * 31 + 3) >> 2);
  EXPECT_EQ(g, (1023 - 31) >> 2);
  EXPECT_EQ(b, 1 >> 2);

  // Samples that stop short of the range (face 10: the last is 1017): values
  // above the last sample read the cube's last point.
  const auto shortSamples = CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(
      Cube(10,
           [](uint64_t r, uint64_t g, uint64_t b) -> std::array<double, 3> {
             return {double(r * 100), double(g * 100), double(b * 100)};
           }),
      10, Samples(10, 10), 10);
  ASSERT_NE(shortSamples, nullptr);
  // Blue 254 tests the widening as well. Multiplied by 4 it would be 1016, just below the last
  // sample, and would interpolate to about 899, or 224 at depth 8. The expected 225 needs a
  // widened value above 1017.
  r = 255, g = 0, b = 254;
  shortSamples->correctRedValue(&r, &g, &b, 8);
  EXPECT_EQ(r, 900 >> 2);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 900 >> 2);

  // The one-point default transformer leaves pixels unchanged.
  const auto configured = CCFCubicColorTransformer().configuredColorTransformer();
  ASSERT_NE(std::dynamic_pointer_cast<CCFCubicColorTransformer>(configured), nullptr);
  r = 200, g = 100, b = 50;
  configured->correctRedValue(&r, &g, &b, 8);
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 100);
  EXPECT_EQ(b, 50);
  const auto buffer = RandomARGB(4, 2, 3);
  const auto before = vardelune_testing::BufferBytes(buffer);
  // The banded path must leave the picture alone just as the triple correction above does, alpha
  // and padding included.
  configured->transformColorsInPixelBuffer(buffer);
  EXPECT_EQ(vardelune_testing::BufferBytes(buffer), before);
}

TEST(CCFCubicColorTransformer, BandedTransformEqualsThePerPixelReference) {
  const auto cube = Graded33();
  // 1081 rows do not divide evenly into 2, 4 or 8 bands, so the leftover rows are covered; a
  // single row leaves fewer rows than bands on a machine with several processors.
  for (const auto& [width, height] : std::vector<std::pair<size_t, size_t>>{{1920, 1081}, {7, 5}, {3, 1}}) {
    const auto buffer = RandomARGB(width, height, static_cast<uint32_t>(width + height));
    // The reference has to be taken before the transform, which overwrites the buffer in place.
    const auto expected = PerPixelReference(*cube, buffer);
    const auto before = vardelune_testing::BufferBytes(buffer);
    cube->transformColorsInPixelBuffer(buffer);
    const auto after = vardelune_testing::BufferBytes(buffer);
    EXPECT_EQ(after, expected) << width << "x" << height;
    // Without this check, a cube that changed nothing would pass the comparison on both paths.
    EXPECT_NE(after, before);
    EXPECT_FALSE(buffer->isLocked());
  }
  EXPECT_EQ(CCFCubicColorTransformer::bandQueueLabel(), "color transform queue 0");
}

TEST(CCFCubicColorTransformer, BandedTransformEqualsThePerPixelReferenceAtEveryTableDepth) {
  // Tables narrower than the picture are widened per pixel, 8-bit tables
  // only limited, deep ones narrowed (16-bit lattice values and wider ones
  // are kept apart), values at the top of the range included.
  struct Case {
    uint64_t face, tableDepth, shaperDepth;
  };
  // Depth 6 is the widened case, 8 the limited one and 16 the narrowed one with 16-bit lattice
  // values; 20 and 32 exceed 16 bits and need doubles. The shaper depth varies too, so it is not
  // tied to 10.
  for (const auto& c : {Case{9, 6, 10}, Case{17, 8, 10}, Case{33, 16, 10}, Case{17, 20, 12}, Case{5, 32, 8}}) {
    const uint64_t top = (c.tableDepth >= 32 ? UINT32_MAX : (uint64_t{1} << c.tableDepth) - 1);
    const uint64_t n = c.face;
    const auto cube = CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(
        Cube(n,
             [&](uint64_t r, uint64_t g, uint64_t b) -> std::array<double, 3> {
               // Spreads lattice indexes over the full range with integer division: at depth 8 and
               // face 17, index 8 gives 127 and index 16 gives 255.
               const auto at = [&](uint64_t i) { return double(top * i / (n - 1)); };
               // Green also depends on the blue index and blue on the red one, so a mistake on one
               // axis reaches other channels. The last blue plane is held at the top value, so
               // neighbouring corners there share the maximum.
               return {at(n - 1 - r), at((g * 7 + b) % n), at(b == n - 1 ? b : (b + r) % n)};
             }),
        c.tableDepth, Samples(n, c.shaperDepth), c.shaperDepth);
    ASSERT_TRUE(cube) << c.tableDepth;
    const auto buffer = RandomARGB(257, 33, static_cast<uint32_t>(c.tableDepth));
    const auto expected = PerPixelReference(*cube, buffer);
    cube->transformColorsInPixelBuffer(buffer);
    EXPECT_EQ(vardelune_testing::BufferBytes(buffer), expected) << "table depth " << c.tableDepth;
  }
}

TEST(CCFCubicColorTransformer, DispatchCorrectsThroughTheCube) {
  const auto cube = Graded33();
  // The dispatch the list road calls reaches the bands, with the per-pixel
  // result on full frames, odd sizes and padded rows alike.
  for (const auto& [width, height] : std::vector<std::pair<size_t, size_t>>{{4, 2}, {1920, 1080}, {7, 5}, {3, 1}}) {
    const auto buffer = RandomARGB(width, height, static_cast<uint32_t>(11 + width));
    const auto expected = PerPixelReference(*cube, buffer);
    // The overload with a pixel type comes from the base class and reaches the bands through the
    // transformColorsInBands override.
    cube->transformColorsInPixelBuffer(buffer, platform::kPixelFormatType_32ARGB);
    EXPECT_EQ(vardelune_testing::BufferBytes(buffer), expected) << width << "x" << height;
    EXPECT_FALSE(buffer->isLocked());
  }

  std::promise<void> done;
  const auto second = RandomARGB(4, 2, 12);
  // Computed before the asynchronous call, because the bands may start writing to the buffer at
  // once.
  const auto expectedSecond = PerPixelReference(*cube, second);
  cube->asynchronuslyTransformColorsInPixelBuffer(second, [&] { done.set_value(); });
  // The bytes may be compared only after the handler has run. The time limit turns a handler that
  // never runs into a failure instead of a hang.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(vardelune_testing::BufferBytes(second), expectedSecond);
}

TEST(CCFCubicColorTransformer, TearDownFreesEveryTable) {
  const auto cube = Graded33();
  EXPECT_TRUE(cube->allNeededTablesHaveBeenConstructed());
  cube->tearDownTransformer();
  EXPECT_FALSE(cube->allNeededTablesHaveBeenConstructed());
  // The counts and the shaper depth must drop to 0 together with the tables, since callers read
  // them beside the raw pointers the accessors return.
  EXPECT_EQ(cube->numberOfEntriesInShaperTable(), 0u);
  EXPECT_EQ(cube->numberOfLowHighEntries(), 0u);
  EXPECT_EQ(cube->shaperTableColorBitDepth(), 0u);
  int32_t r = 10, g = 20, b = 30;
  cube->correctRedValue(&r, &g, &b, 8);
  EXPECT_EQ(r, 10);
}

}  // namespace
