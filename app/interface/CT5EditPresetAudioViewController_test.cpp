#include "app/interface/CT5EditPresetAudioViewController.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "media/assets_io/model/AVMAudioConversions.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

std::vector<std::string> Texts(const std::optional<Array>& entries) {
  std::vector<std::string> texts;
  if (!entries) return texts;
  for (const Value& entry : *entries) texts.push_back(entry.dictionaryValue().stringForKey("text"));
  return texts;
}

Array Counts(std::initializer_list<uint64_t> counts) {
  Array list;
  for (uint64_t count : counts) list.push_back(Value(count));
  return list;
}

Dictionary Encoder(uint32_t formatId, const std::string& description, Array channels = {}, Array ranges = {}) {
  Dictionary info{{kAVMFormatIdKey, Value(uint64_t(formatId))}, {kAVMFormatDescriptionKey, Value(description)}};
  if (!channels.empty()) info.set(kAVMEncodableChannelsListKey, Value(std::move(channels)));
  if (!ranges.empty()) info.set(kAVMSampleRateRangesKey, Value(std::move(ranges)));
  return info;
}

Value Range(double high) { return Value(Dictionary{{kAVMLowValueKey, Value(0.0)}, {kAVMHighValueKey, Value(high)}}); }

TEST(AudioTabEntries, ChannelListsBecomeMenuEntries) {
  struct Case {
    std::initializer_list<uint64_t> counts;
    std::vector<std::string> texts;
  } cases[] = {
      {{1, 2, 4294967295u}, {"Mono", "Stereo (L/R)", "Quadraphonic", "5.0", "6.0", "7.0", "Custom"}},
      {{6, 3, 2}, {"Stereo (L/R)", "6.0"}},
      {{0, 4, 1}, {"Mono", "Quadraphonic"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(CT5AudioChannelRegistryForEncodingInfoDictionary(Encoder(1, "x", Counts(c.counts)))), c.texts);
  }
  EXPECT_EQ(CT5AudioChannelRegistryForEncodingInfoDictionary(Encoder(1, "x")), std::nullopt);
  const auto any = CT5AudioChannelRegistryForEncodingInfoDictionary(Encoder(1, "x", Counts({4294967295u})));
  EXPECT_EQ(any->back().dictionaryValue().integerForKey("numChannels"), INT64_MAX);
}

TEST(AudioTabEntries, SampleRateRangesOrTheStandardRates) {
  const Array ranges{Range(44100), Range(0), Range(48000)};
  EXPECT_EQ(Texts(CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(&ranges)),
            (std::vector<std::string>{"44.100", "48.000"}));
  const Array empty{Range(0), Range(0)};
  const auto fallback = Texts(CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(&empty));
  ASSERT_EQ(fallback.size(), 14u);
  EXPECT_EQ(fallback.front(), "8.000");
  EXPECT_EQ(fallback[12], "192.000");
  EXPECT_EQ(fallback.back(), "Custom");
  EXPECT_EQ(CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(nullptr), std::nullopt);
}

TEST(AudioTabEntries, EncodersAreOrderedByKind) {
  const std::vector<Dictionary> infos = {
      Encoder(1, "Zeta Codec"),          Encoder(2, "MPEG-4 HE AAC, high efficiency"),
      Encoder(3, "AAC, low complexity"), Encoder(4, "Linear PCM"),
      Encoder(5, "Apple Lossless"),      Encoder(6, "Alpha Codec"),
      Encoder(7, "MPEG-4 AAC LD"),       Encoder(8, "Integer PCM"),
  };
  std::vector<std::string> order;
  for (const Value& entry : CT5FormattedAndOrderedEncodingInformationDictionaries(infos)) {
    order.push_back(entry.dictionaryValue().stringForKey("formattedAudioDescription"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Integer PCM", "Apple Lossless", "AAC", "MPEG-4 AAC LD", "MPEG-4 HE AAC",
                                             "Alpha Codec", "Zeta Codec"}));
}

TEST(AudioTab, ChoicesGoIntoThePresetsAudioValues) {
  CT5TestApplication();
  const Array ranges{Range(44100), Range(48000)};
  const std::vector<Dictionary> infos = {
      Encoder(CT5FourCharCode("lpcm"), "Linear PCM", Counts({1, 2, 4294967295u}), ranges),
      Encoder(CT5FourCharCode("aac "), "AAC", Counts({1, 2}), Array{Range(0)})};
  CT5EditPresetAudioViewController tab(nullptr, CT5FormattedAndOrderedEncodingInformationDictionaries(infos));
  auto preset = CT5MakeEditedPreset();
  tab.setPresetToEdit(preset);
  tab.viewBeingLoadedIntoSuperView();
  ASSERT_EQ(tab.encoderPopup()->count(), 2);
  tab.encoderPopup()->setCurrentIndex(1);
  tab.selectedAudioEncoderChanged();
  EXPECT_EQ(preset->selectedAudioFormatType(), 2);
  EXPECT_EQ(tab.audioSampleRatePopup()->count(), 14);
  tab.audioSampleRatePopup()->setCurrentIndex(tab.audioSampleRatePopup()->findText("Custom"));
  tab.selectedAudioSampleRateChanged();
  EXPECT_TRUE(tab.selectedAudioFormatUsesCustomSampleRate());
  tab.textCustomSampleRate()->setText("37800");
  tab.controlTextDidEndEditing(tab.textCustomSampleRate());
  EXPECT_EQ(preset->selectedAudioSampleRate(), 37800);

  tab.encoderPopup()->setCurrentIndex(0);
  tab.selectedAudioEncoderChanged();
  tab.audioChannelsPopup()->setCurrentIndex(tab.audioChannelsPopup()->findText("Custom"));
  tab.selectedAudioChannelsChanged();
  EXPECT_TRUE(tab.selectedAudioFormatUsesCustomAudio());
  EXPECT_EQ(preset->selectedAudioChannelCount(), 2) << "the custom count starts at 2";
  tab.textNumberOfCustomAudioChannels()->setText("1x2");
  tab.controlTextDidChange(tab.textNumberOfCustomAudioChannels());
  tab.controlTextDidEndEditing(tab.textNumberOfCustomAudioChannels());
  EXPECT_EQ(preset->selectedAudioChannelCount(), 12);
  tab.audioChannelsPopup()->setCurrentIndex(tab.audioChannelsPopup()->findText("Stereo (L/R)"));
  tab.selectedAudioChannelsChanged();
  EXPECT_EQ(preset->selectedAudioChannelCount(), 2);
  EXPECT_FALSE(tab.selectedAudioFormatUsesCustomAudio());

  tab.viewBeingLoadedIntoSuperView();
  EXPECT_EQ(tab.encoderPopup()->currentIndex(), 0) << "the preset's format picks its encoder";
  EXPECT_EQ(tab.audioChannelsPopup()->currentText(), "Stereo (L/R)");
}

}  // namespace
