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
  EXPECT_NE(copy, post);
  EXPECT_EQ(copy->moniker(), post->moniker());
  copy->setColorLUTPath("/looks/a.cube");
  EXPECT_EQ(std::static_pointer_cast<CT5TranscodePresetAdapter>(copy)->preset()->colorLUTPath(), "/looks/a.cube");
  EXPECT_NE(std::static_pointer_cast<CT5TranscodePresetAdapter>(post)->preset()->colorLUTPath(), "/looks/a.cube");
  copy->setTcInterface(operations.newTimecodeInterface());
  EXPECT_NE(std::static_pointer_cast<CT5TranscodePresetAdapter>(copy)->preset()->tcInterface(), nullptr);

  // Options made from the preset take the two settings of one transcode.
  const auto options = operations.conversionOptionsForPreset(post, {});
  const auto conversion = std::dynamic_pointer_cast<AVCMediaConversionOptions>(options);
  ASSERT_NE(conversion, nullptr);
  {
    operations.setTimeRangeDictionaries(options, platform::Array{platform::Dictionary{{"start", 1.0}}});
    ASSERT_NE(conversion->otherConversionOptions(), nullptr);
    EXPECT_NE(conversion->otherConversionOptions()->arrayForKey("timeRangeDictionaries"), nullptr);
    operations.setAudioTrackOmissionRegistry(options, {{"/a.mov", platform::Array{int64_t(2)}}});
    const auto audio = conversion->audioConversionOptions();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->audioTrackOmissionRegistry().contains("/a.mov"));
  }
  EXPECT_EQ(operations.conversionOptionsForPreset(nullptr, {}), nullptr);
  for (const auto& preset : operations.activePresets()) EXPECT_NE(preset, nullptr);
}

}  // namespace
