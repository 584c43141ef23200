/*
 * Runs the adapters against a real preset manager whose user defaults live in a temporary folder.
 * The first test takes one preset through the steps of a transcode: fetch, copy, adjust the copy,
 * make options, then add the settings for that transcode. The second prepares presets that differ
 * in sharing and naming, and checks which are listed and which can be found by title.
 */
#include "app/control/CT5TranscodePresetAdapter.h"

#include <gtest/gtest.h>

#include "conversion/AVCMediaConversionOptions.h"
#include "testing/media_fixtures.h"

namespace {

TEST(CT5TranscodePresetAdapter, PresetsReachTheTranscodeManagerThroughTheAdapter) {
  vardelune_testing::TemporaryFolder folder;
  auto defaults = std::make_shared<platform::UserDefaults>("com.test.adapter", folder.path());
  const auto manager = CT5PresetManager::managerWithDefaults(defaults);
  CT5TranscodePresetOperationsAdapter operations(manager);

  const auto post = operations.dunmerrowPostPreset();
  ASSERT_NE(post, nullptr);
  EXPECT_FALSE(post->moniker().empty());
  const auto copy = post->copy();
  ASSERT_NE(copy, nullptr);
  // Compares the pointers: the copy must be an adapter of its own.
  EXPECT_NE(copy, post);
  EXPECT_EQ(copy->moniker(), post->moniker());
  copy->setColorLUTPath("/looks/a.cube");
  // The static cast relies on the operations adapter handing out only CT5TranscodePresetAdapter
  // objects, which copy() keeps true.
  EXPECT_EQ(std::static_pointer_cast<CT5TranscodePresetAdapter>(copy)->preset()->colorLUTPath(), "/looks/a.cube");
  // If both adapters shared one preset, the path set on the copy would show up here.
  EXPECT_NE(std::static_pointer_cast<CT5TranscodePresetAdapter>(post)->preset()->colorLUTPath(), "/looks/a.cube");
  copy->setTcInterface(operations.newTimecodeInterface());
  // A non-null result shows that the new timecode settings passed the class check in
  // setTcInterface.
  EXPECT_NE(std::static_pointer_cast<CT5TranscodePresetAdapter>(copy)->preset()->tcInterface(), nullptr);

  // Options made from the preset take the two settings of one transcode.
  const auto options = operations.conversionOptionsForPreset(post, {});
  const auto conversion = std::dynamic_pointer_cast<AVCMediaConversionOptions>(options);
  ASSERT_NE(conversion, nullptr);
  {
    operations.setTimeRangeDictionaries(options, platform::Array{platform::Dictionary{{"start", 1.0}}});
    // The setter stores a dictionary even if the options had none before.
    ASSERT_NE(conversion->otherConversionOptions(), nullptr);
    EXPECT_NE(conversion->otherConversionOptions()->arrayForKey("timeRangeDictionaries"), nullptr);
    operations.setAudioTrackOmissionRegistry(options, {{"/a.mov", platform::Array{int64_t(2)}}});
    const auto audio = conversion->audioConversionOptions();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->audioTrackOmissionRegistry().contains("/a.mov"));
  }
  // A null preset must give null options.
  EXPECT_EQ(operations.conversionOptionsForPreset(nullptr, {}), nullptr);
  for (const auto& preset : operations.activePresets()) EXPECT_NE(preset, nullptr);
}

// Other applications see the monikers of the shared presets, predefined
// first, and name any preset without regard to case.
TEST(CT5SharedPresetLookupAdapter, SharedTitlesAndLookUpByTitle) {
  vardelune_testing::TemporaryFolder folder;
  auto defaults = std::make_shared<platform::UserDefaults>("com.test.lookup", folder.path());
  auto manager = CT5PresetManager::managerWithDefaults(defaults);
  // Sharing is cleared everywhere first, so only presets this test marks can appear among the
  // titles.
  for (const auto& preset : manager->allPresets()) preset->setSharePreset(false);
  auto shared = CT5Preset::presetWithMoniker("Web Proxy");
  shared->setSharePreset(true);
  // Shared but without a moniker, this one must stay out of the titles.
  auto unnamed = CT5Preset::presetWithMoniker("");
  unnamed->setSharePreset(true);
  manager->copyListOfPresetsAndAddToUserDefinedPresets({shared, unnamed, CT5Preset::presetWithMoniker("Private")});
  // The mark is set on an object from standardPresets() and read later through allPresets(), so
  // both must lead to the same preset.
  manager->standardPresets().front()->setSharePreset(true);
  const std::string standard = manager->standardPresets().front()->moniker();

  CT5SharedPresetLookupAdapter lookup(manager);
  // Of the three added presets only Web Proxy is listed: one has no moniker and Private is not
  // shared.
  EXPECT_EQ(lookup.requestSharedPresetTitles(), (std::vector<std::string>{standard, "Web Proxy"}));
  auto found = lookup.presetWithTitle("web PROXY");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->moniker(), "Web Proxy");
  ASSERT_TRUE(lookup.presetWithTitle("private")) << "shared or not";
  EXPECT_EQ(lookup.presetWithTitle("Nobody"), nullptr);
}

}  // namespace
