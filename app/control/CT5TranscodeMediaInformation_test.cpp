/*
 * Checks the display texts, the track numbering and the external audio lookup through the public
 * factories. Most cases build a detail from a small metadata dictionary, run it through
 * informationForMediaFileDetail and compare the resulting strings or dictionaries. The external
 * audio test keeps one detail across two calls, because the effect it checks is written to the
 * detail itself.
 */
#include "app/control/CT5TranscodeMediaInformation.h"

#include <gtest/gtest.h>

#include "format_detection/HDFMetadataKeys.h"
#include "platform/foundation/boxed_value.h"

namespace {

// Builds the information from metadata alone. The path is meant not to exist, so the file system
// adds nothing; without utilities the format name falls back too.
std::shared_ptr<CT5TranscodeMediaInformation> Information(platform::Dictionary metadata,
                                                          HDFUtilityList utilities = {}) {
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/nowhere/clip.mov", {}, std::move(utilities),
                                                                 std::make_shared<platform::Dictionary>(metadata));
  return CT5TranscodeMediaInformation::informationForMediaFileDetail(detail);
}

// Table-driven: each case sets only the metadata it needs and compares one field.
TEST(CT5TranscodeMediaInformation, DisplayTexts) {
  // A frame rate code in the form the metadata stores. The expected texts below show it standing
  // for 25 frames per second.
  constexpr int64_t k25p = 0x40019;
  struct Case {
    const char* name;
    platform::Dictionary metadata;
    // A pointer to member names the string under test, so one loop can check different fields.
    std::string CT5MediaDisplayStrings::*field;
    std::string expected;
  };
  // The cases pair good values with their fallbacks. The "total frames win" case supplies a rate
  // and duration that would give 25 * 10 = 250, so the expected 77 proves that the stored total is
  // preferred. The case without a duration expects "0 frames", not the unknown text, because a
  // rate alone is enough to produce a count.
  const std::vector<Case> cases = {
      {"bit rate",
       {{kHDFMediaMetadataVideoBitRate, platform::Value(int64_t{25000000})}},
       &CT5MediaDisplayStrings::videoBitRate,
       "25000.000 kbits/sec"},
      {"size value",
       {{kHDFMediaMetadataDimensions, platform::Value(platform::BoxedValue::valueWithSize({1920, 1080}))}},
       &CT5MediaDisplayStrings::dimensions,
       "1920 x 1080"},
      {"dimensions as text",
       {{kHDFMediaMetadataDimensions, platform::Value("1920x1080")}},
       &CT5MediaDisplayStrings::dimensions,
       "Unknown Dimensions"},
      {"drop frame",
       {{kHDFMediaMetadataTextualStartTimecode, platform::Value("01:00:00;00")}},
       &CT5MediaDisplayStrings::videoIsDropFrame,
       "YES"},
      {"non-drop frame",
       {{kHDFMediaMetadataTextualStartTimecode, platform::Value("01:00:00:00")}},
       &CT5MediaDisplayStrings::videoIsDropFrame,
       "NO"},
      {"no timecode", {}, &CT5MediaDisplayStrings::startTimecode, "Unknown Timecode"},
      {"unknown timecode",
       {{kHDFMediaMetadataTextualStartTimecode, platform::Value("Unknown")}},
       &CT5MediaDisplayStrings::startTimecode,
       "Unknown Timecode"},
      {"total frames win",
       {{kHDFMediaMetadataTotalFrames, platform::Value(int64_t{77})},
        {kHDFMediaMetadataFrameRate, platform::Value(k25p)},
        {kHDFMediaMetadataDuration, platform::Value(10.0)}},
       &CT5MediaDisplayStrings::totalVideoFrames,
       "77 frames"},
      {"frames from rate and duration",
       {{kHDFMediaMetadataFrameRate, platform::Value(k25p)}, {kHDFMediaMetadataDuration, platform::Value(10.0)}},
       &CT5MediaDisplayStrings::totalVideoFrames,
       "250 frames"},
      {"rate without duration",
       {{kHDFMediaMetadataFrameRate, platform::Value(k25p)}},
       &CT5MediaDisplayStrings::totalVideoFrames,
       "0 frames"},
      {"neither", {}, &CT5MediaDisplayStrings::totalVideoFrames, "Unknown number of video frames"},
      {"rate text", {{kHDFMediaMetadataFrameRate, platform::Value(k25p)}}, &CT5MediaDisplayStrings::frameRate, "25.00"},
      {"no utility", {}, &CT5MediaDisplayStrings::formatName, "Unknown Format"},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, since the line number is the same for all cases.
    EXPECT_EQ(Information(c.metadata)->strings.*c.field, c.expected) << c.name;
  }
}

// Covers the sort order, the channel names, the duration limits and the presence of "inUse" in one
// set of tracks.
TEST(CT5TranscodeMediaInformation, TracksAreNumberedInKeyOrder) {
  auto track = [](int64_t channels, platform::Value duration) {
    return platform::Value(platform::Dictionary{{kHDFMediaMetadataNumberOfAudioChannels, platform::Value(channels)},
                                                {kHDFMediaMetadataAudioDuration, duration}});
  };
  // The keys are given out of order, and "10" sorts before "2" as text. The expected order is
  // therefore "1", "10", "2", with 1, 4 and 2 channels.
  platform::Dictionary tracks{{"2", track(2, platform::Value(-1))},
                              {"1", track(1, platform::Value(int64_t{3000000000}))},
                              {"10", track(4, platform::Value(12.0))}};
  auto information = Information({{kHDFMediaMetadataAudioInfoDictionary, platform::Value(tracks)}});
  // The asserts stop the test before the list is dereferenced or indexed, which would be invalid
  // if it were missing or short.
  ASSERT_EQ(information->audioSourceDictionaries.size(), 1u);
  const auto* list = information->audioSourceDictionaries[0]->arrayForKey("tracks");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 3u);
  const char* channels[] = {"Mono", "Quadraphonic", "Stereo (L/R)"};
  // In sorted order the durations are 3000000000, 12.0 and -1. The first is above the limit and
  // the last wraps above it as an unsigned number, so only the middle one is converted.
  const bool unknownDuration[] = {true, false, true};
  for (size_t i = 0; i < 3; ++i) {
    const auto& entry = (*list)[i].dictionaryValue();
    EXPECT_EQ(entry.stringForKey("trackNum"), std::to_string(i + 1));
    EXPECT_EQ(entry.stringForKey("channels"), channels[i]);
    EXPECT_EQ(entry.stringForKey("duration") == "Unknown", unknownDuration[i]) << i;
    EXPECT_TRUE(entry.boolForKey("inUse"));
  }
  // The same tracks through the task details variant must lack the per-track flag.
  auto details = CT5TranscodeTaskDetails::audioSourceDictionaryForFile("/m/a.wav", &tracks);
  EXPECT_FALSE((*details->arrayForKey("tracks"))[0].dictionaryValue().contains("inUse"));
  // A null track dictionary must leave out the "tracks" key entirely.
  EXPECT_FALSE(CT5TranscodeTaskDetails::audioSourceDictionaryForFile("/m/a.wav", nullptr)->contains("tracks"));
}

// Inherits both interfaces because the detail stores an HDFUtility, while the code under test
// reaches the external audio lookup by dynamic_cast. `urls` is public so that a test can change
// the answer between calls.
class ExternalAudioUtility : public HDFUtility, public HDFExternalAudioUtility {
 public:
  HDFURLList associatedExternalAudioURLsForVideoFileAtURL(const platform::URL&) override { return urls; }
  HDFURLList urls;
};

// The detail has null metadata, so this also runs the builder with no dictionary to read.
TEST(CT5TranscodeMediaInformation, ExternalAudioIsRecordedOnTheDetailWhenFound) {
  auto utility = std::make_shared<ExternalAudioUtility>();
  utility->urls = {platform::URL::fileURLWithPath("/m/a01.wav")};
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/m/clip.mxf", {}, {utility}, nullptr);
  CT5TranscodeMediaInformation::informationForMediaFileDetail(detail);
  ASSERT_TRUE(detail->externalAudioDictionaries());
  EXPECT_EQ((*detail->externalAudioDictionaries())[0].dictionaryValue().stringForKey("path"), "/m/a01.wav");
  // The second run finds no files, and the entry from the first run must survive it.
  utility->urls.clear();
  CT5TranscodeMediaInformation::informationForMediaFileDetail(detail);
  EXPECT_EQ(detail->externalAudioDictionaries()->size(), 1u);  // left as it was
}

}  // namespace
