/*
 * Checks the encoder registry, the DNxHD matrix, the sample rate enumeration and the H.264 menu
 * titles against literal expected values. Each test asks the options class for its data and
 * compares counts, selected entries or whole lists, so changing a table also means changing the
 * figures here. The registry and profile tests pair a total count with lookups by key, which
 * exposes additions as well as losses. Lookups of a codec entry go through one helper that reports
 * a missing codec without dereferencing null.
 */
#include "app/control/CT5PresetMediaEncodingOptions.h"

#include <gtest/gtest.h>

#include "platform/foundation/boxed_value.h"

namespace {

using platform::Dictionary;
using platform::Value;

// The result refers into the registry passed in, so that registry must outlive it. A missing codec
// records a failure and yields a shared empty dictionary, which lets the caller's remaining checks
// run. EXPECT is needed here because ASSERT only works in functions returning void.
const Dictionary& Entry(const Dictionary& registry, const char* codecId) {
  const Dictionary* entry = registry.dictionaryForKey(codecId);
  EXPECT_NE(entry, nullptr) << codecId;
  static const Dictionary empty;
  return entry ? *entry : empty;
}

// The table has thirteen distinct identifiers, so together with the size check it proves that no
// other codec is registered.
TEST(CT5PresetMediaEncodingOptions, RegistryHoldsTheThirteenCodecsWithTheirStoredNumbers) {
  const Dictionary registry = CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry();
  EXPECT_EQ(registry.size(), 13u);

  struct Row {
    const char* codecId;
    int64_t ffCodec;  // 0: absent
    int64_t qtCodecCode;
    int64_t audioFormats;  // 0: absent
    // A count of 0 accepts a missing array as well as an empty one.
    size_t bitDepths;
  };
  // The audio masks are sums of the CT5AudioFormat bits: 19 is 1+2+16 (LPCM, AAC, Apple Lossless),
  // 45 is 1+4+8+32 (LPCM, both AC3 types, MP2), and 126 is every bit from AAC (2) to MP3 (64).
  const Row rows[] = {
      {kCT5H264Id, 28, CT5FourCharCode("avc1"), 19, 1},
      {kCT5MPEG4Id, 13, CT5FourCharCode("avc1"), 126, 1},
      {kCT5MPEG2Id, 2, CT5FourCharCode("avc1"), 45, 1},
      {kCT5MotionJPEGId, 8, CT5FourCharCode("jpeg"), 19, 1},
      {kCT5JPEG2000Id, 89, CT5FourCharCode("jpeg"), INT64_MAX, 1},
      {kCT5WindowsMediaId, 19, CT5FourCharCode("avc1"), 8129, 1},
      {kCT5ProRes4444Id, 0, CT5FourCharCode("ap4h"), 19, 2},
      {kCT5ProRes422Id, 0, CT5FourCharCode("apcn"), 19, 3},
      {kCT5ProRes422HQId, 0, CT5FourCharCode("apch"), 19, 3},
      {kCT5ProRes422LTId, 0, 1634755443, 19, 3},
      {kCT5ProRes422ProxyId, 0, CT5FourCharCode("apco"), 19, 3},
      {kCT5AvidDNxHDId, 100, CT5FourCharCode("ap4h"), 0, 2},
      {kCT5DigitalVideoId, 25, CT5FourCharCode("apcn"), 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.codecId);
    const Dictionary& entry = Entry(registry, row.codecId);
    // An absent key is expected to read as 0, so presence is checked separately from the value.
    EXPECT_EQ(entry.contains(kCT5RegistryFFCodecKey), row.ffCodec != 0);
    EXPECT_EQ(entry.integerForKey(kCT5RegistryFFCodecKey), row.ffCodec);
    EXPECT_EQ(entry.integerForKey(kCT5RegistryQTCodecCodeKey), row.qtCodecCode);
    EXPECT_EQ(entry.contains(kCT5RegistryValidAudioFormatsKey), row.audioFormats != 0);
    EXPECT_EQ(entry.integerForKey(kCT5RegistryValidAudioFormatsKey), row.audioFormats);
    const platform::Array* depths = entry.arrayForKey(kCT5RegistryValidBitDepthsKey);
    EXPECT_EQ(depths ? depths->size() : 0u, row.bitDepths);
    // Every ordered extension has an engine.
    const platform::Array* ordered = entry.arrayForKey(kCT5RegistryOrderedExtensionsKey);
    const Dictionary* engines = entry.dictionaryForKey(kCT5RegistryExtensionsKey);
    // Both pointers are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(ordered && engines);
    // Equal counts add the reverse direction: as long as the ordered list has no repeats, no
    // engine entry is left out of it.
    EXPECT_EQ(ordered->size(), engines->size());
    for (const Value& extension : *ordered) EXPECT_TRUE(engines->contains(extension.stringValue()));
    // Only DNxHD is not built on the standard entry.
    EXPECT_EQ(entry.contains(kCT5RegistryAllowsCustomExactFrameRatesKey), row.codecId != std::string(kCT5AvidDNxHDId));
  }
  const Dictionary& h264 = Entry(registry, kCT5H264Id);
  EXPECT_TRUE(h264.boolForKey(kCT5RegistryAllowProfileLevelKey));
  EXPECT_EQ(h264.dictionaryForKey(kCT5RegistryExtensionsKey)->stringForKey("mp4"), "ff");
  // The fallback is true, so this passes only if the key is really stored as false.
  EXPECT_FALSE(Entry(registry, kCT5ProRes422Id).boolForKey(kCT5RegistryAllowRestrictedVideoBitRateKey, true));
  EXPECT_EQ(Entry(registry, kCT5AvidDNxHDId).arrayForKey(kCT5RegistryOrderedExtensionsKey)->front(), Value("mxf"));
}

TEST(CT5PresetMediaEncodingOptions, EveryCallBuildsAFreshRegistry) {
  Dictionary first = CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry();
  // Edits the nested entry in place. If two registries shared their entries, the second would show
  // 1 instead of 28; the removal below tests the outer dictionary in the same way.
  first.find(kCT5H264Id)->ifDictionary()->set(kCT5RegistryFFCodecKey, Value(1));
  first.remove(kCT5MPEG2Id);
  const Dictionary second = CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry();
  EXPECT_EQ(Entry(second, kCT5H264Id).integerForKey(kCT5RegistryFFCodecKey), 28);
  EXPECT_TRUE(second.contains(kCT5MPEG2Id));
}

TEST(CT5PresetMediaEncodingOptions, DNxHDMatrixHasFiftySevenRowsInOrder) {
  const Dictionary matrix = CT5PresetMediaEncodingOptions::avidDNxHDVideoRestrictionMatrix();
  const platform::Array& sets = *matrix.arrayForKey(kCT5RegistryOrderedRestrictionsKey);
  ASSERT_EQ(sets.size(), 1u);
  const platform::Array& rows = *sets[0].dictionaryValue().arrayForKey("restrictions");
  ASSERT_EQ(rows.size(), 57u);
  // Flattens a row into one string, so a single comparison covers size, color space, bit depth,
  // frame rate and bit rate. The dimensions are cut to whole numbers, and the other four are read
  // as strings.
  auto text = [](const Value& row) {
    const Dictionary& d = row.dictionaryValue();
    const platform::Size size = d.objectForKeyAs<platform::BoxedValue>("dimensions")->sizeValue();
    return std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) + " " +
           d.stringForKey("colorSpace") + "/" + d.stringForKey("bitDepth") + "/" + d.stringForKey("frameRate") + "/" +
           d.stringForKey("videoBitRate");
  };
  // Checking both ends fixes the direction of the order: the largest picture at the highest rate
  // comes first.
  EXPECT_EQ(text(rows.front()), "1920x1080 422/10/60/440");
  EXPECT_EQ(text(rows.back()), "1280x720 422/8/23.976/43");
  EXPECT_EQ(sets[0].dictionaryValue().arrayForKey("tiers")->size(), 3u);
  EXPECT_FALSE(matrix.boolForKey(kCT5RegistryAllowsCustomDimensionsKey, true));
}

TEST(CT5PresetMediaEncodingOptions, SampleRatesDependOnFormatAndCodecAndStopWhenAsked) {
  struct Case {
    CT5AudioFormatType format;
    const char* codec;
    // 0 means never stop, because no expected rate is 0.
    int64_t stopAt;
    std::vector<int64_t> expected;
  };
  const std::vector<int64_t> all = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 192000};
  // MP2 appears with MPEG-2 and with no codec, which shows that the codec, not the format, narrows
  // the list to 48000. In the last case the flag is set while 44100 is being handled, so that rate
  // is still seen and the four after it are not.
  const Case cases[] = {
      {kCT5AudioFormatAAC, kCT5H264Id, 0, all},
      {kCT5AudioFormatLPCM, kCT5MPEG2Id, 0, {48000, 96000}},
      {kCT5AudioFormatMP2, kCT5MPEG2Id, 0, {48000}},
      {kCT5AudioFormatMP2, "", 0, all},
      {kCT5AudioFormatAAC, kCT5H264Id, 44100, {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> seen;
    CT5PresetMediaEncodingOptions::sharedInstance()->enumerateAllValidAudioSampleRatesForAudioFormat(
        c.format, c.codec, [&](int64_t rate, bool* stop) {
          seen.push_back(rate);
          if (rate == c.stopAt) *stop = true;
        });
    EXPECT_EQ(seen, c.expected) << c.format << " " << c.codec;
  }
}

TEST(CT5PresetMediaEncodingOptions, ProfileTitlesCoverEveryOrderedLevelAndBaselineFivePointTwo) {
  const Dictionary titles = CT5PresetMediaEncodingOptions::h264ProfileDictionary();
  EXPECT_EQ(titles.size(), 32u);
  EXPECT_EQ(titles.stringForKey("H264_High_4_1"), "H.264 High 4.1");
  EXPECT_EQ(titles.stringForKey("H264_Main_AutoLevel"), "H.264 Main AutoLevel");
  EXPECT_EQ(titles.stringForKey("H264_Baseline_5_2"), "H.264 Baseline 5.2");
  size_t listed = 0;
  for (const auto& list :
       {CT5PresetMediaEncodingOptions::orderedBaseLineH264Keys(), CT5PresetMediaEncodingOptions::orderedMainH264Keys(),
        CT5PresetMediaEncodingOptions::orderedExtendedH264Keys(),
        CT5PresetMediaEncodingOptions::orderedHighH264Keys()}) {
    for (const std::string& key : list) EXPECT_TRUE(titles.contains(key)) << key;
    listed += list.size();
  }
  // 31 listed keys against 32 titles: the one over is Baseline 5.2, which has a title although the
  // ordered baseline list ends at 5.1.
  EXPECT_EQ(listed, 31u);
  EXPECT_EQ(CT5PresetMediaEncodingOptions::orderedBaseLineH264Keys().back(), "H264_Baseline_5_1");
}

}  // namespace
