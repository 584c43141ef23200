/*
 * Checks the value transformers against tables of inputs and expected texts, with no window or
 * application object. Most tests walk an array of cases and stream the case's name or input into
 * the failure message, so a failing row can be told from its neighbours. Expectations are
 * non-fatal, so the rows after a failure still run. A new status, channel name or format rule
 * needs a row here as well as a change in the transformer.
 */
#include "app/interface/CT5ValueTransformers.h"

#include <gtest/gtest.h>

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

TEST(CT5ValueTransformersTest, ListTransformersTellEmptyLists) {
  struct Case {
    const char* name;
    Value value;
    bool empty;
  };
  const Case cases[] = {
      {"nil", Value(), true},
      {"a string has no count", Value(std::string("two")), true},
      {"a number has no count", Value(int64_t(3)), true},
      {"data has no count", Value(platform::DataFromString("ab")), true},
      {"empty array", Value(Array{}), true},
      {"array of one", Value(Array{Value(int64_t(1))}), false},
      {"array of 256", Value(Array(256, Value(int64_t(0)))), false},
      {"empty dictionary", Value(Dictionary{}), true},
      {"dictionary of one", Value(Dictionary{{"a", Value(true)}}), false},
  };
  // Both functions run on the same value, which pins them as exact opposites: a string gives true
  // and false, an array of one false and true.
  for (const auto& c : cases) {
    EXPECT_EQ(CT5ListIsEmpty(c.value), c.empty) << c.name;
    EXPECT_EQ(CT5ListIsNotEmpty(c.value), !c.empty) << c.name;
  }
}

TEST(CT5ValueTransformersTest, StatusTextsAndCheckMark) {
  const std::pair<int64_t, std::optional<std::string>> cases[] = {
      {0, std::nullopt}, {1, "Ready to Process"}, {2, "Processing"}, {3, "Canceled"},
      {4, "Failed"},     {5, "Complete"},         {6, std::nullopt}, {-1, std::nullopt},
  };
  // The table goes one past each end of the named range, and to -1, so an unknown status must give
  // no text rather than the nearest one.
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(CT5ConversionStatusToInterfaceText(status), text) << status;
    EXPECT_EQ(CT5TranscodeStatusShowsCheckMark(status), status == 5) << status;
  }
}

TEST(CT5ValueTransformersTest, AudioChannelDescriptions) {
  // Counts 1, 2 and 4 have names of their own; the other counts listed, 0 included, fall back to
  // the number followed by ".0".
  const std::pair<int64_t, const char*> cases[] = {{0, "0.0"},          {1, "Mono"}, {2, "Stereo (L/R)"}, {3, "3.0"},
                                                   {4, "Quadraphonic"}, {6, "6.0"},  {8, "8.0"}};
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(CT5InterfaceDescriptionForNumberOfAudioChannels(count), text) << count;
  }
}

TEST(CT5ValueTransformersTest, StatusLabelAndCompletedCounter) {
  EXPECT_EQ(CT5CurrentStatusText(false, true), "Processing");
  // With both managers busy the transcodes win, so the analysis text needs an idle transcode
  // manager.
  EXPECT_EQ(CT5CurrentStatusText(false, false), "Processing");
  EXPECT_EQ(CT5CurrentStatusText(true, false), "Searching for video files");
  EXPECT_EQ(CT5CurrentStatusText(true, true), "Idle");
  EXPECT_EQ(CT5CompletedTranscodesText(3, 5), "Completed 3 / 5");
  EXPECT_EQ(CT5CompletedTranscodesText(0, 0), "Completed 0 / 0");
}

TEST(CT5ValueTransformersTest, FormatTextOfConfigurationTiles) {
  using Kind = CT5ConfigurationItemSnapshot::Kind;
  // Builds a snapshot with one file per format given. All files share the name "clip", so the
  // expected text can come from the kind and the formats alone.
  auto item = [](Kind kind, std::vector<std::optional<std::string>> formats) {
    CT5ConfigurationItemSnapshot snapshot;
    snapshot.kind = kind;
    for (auto& format : formats) {
      snapshot.files.push_back({"clip", format});
    }
    return snapshot;
  };
  struct Case {
    const char* name;
    CT5ConfigurationItemSnapshot item;
    const char* text;
  };
  const Case cases[] = {
      {"nothing to configure", item(Kind::None, {}), ""},
      {"one file", item(Kind::IndependentFile, {"XDCAM EX"}), "XDCAM EX"},
      {"one file without a format", item(Kind::IndependentFile, {std::nullopt}), ""},
      {"group of one format", item(Kind::Group, {"P2", "P2", "P2"}), "P2"},
      {"mixed formats", item(Kind::Group, {"P2", std::nullopt, "AVCHD"}), "Multiple Formats"},
      {"names missing are ignored", item(Kind::Group, {std::nullopt, "P2"}), "P2"},
      {"group without names", item(Kind::Group, {std::nullopt, std::nullopt}), ""},
      {"another kind of item", item(Kind::Other, {"P2"}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CT5TranscodeInterfaceFormatDescription(&c.item), c.text) << c.name;
  }
  // A null item counts as nothing to configure and gives the empty text.
  EXPECT_EQ(CT5TranscodeInterfaceFormatDescription(nullptr), "");
}

}  // namespace
