/*
 * Checks how encoder descriptions become menu entries, and how choices made in those menus travel
 * into a preset and back. The first tests feed small hand-built dictionaries to the free functions
 * and compare the resulting texts. The later ones drive the tab itself: they move a menu by index,
 * call the matching handler directly and read the preset. A preset is set before the view is
 * loaded, since loading selects the menu items from it, and a second load shows whether a choice
 * was really stored. Some tabs get a fixed encoder list, while others use what the system reports,
 * so those look up entries by text instead of position.
 */
#include "app/interface/CT5EditPresetAudioViewController.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>

#include "app/control/CT5PresetManager.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "media/assets_io/model/AVMAudioConversions.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// A missing list and an empty one both come back as an empty vector, so a test that has to tell
// them apart compares the optional itself.
std::vector<std::string> Texts(const std::optional<Array>& entries) {
  std::vector<std::string> texts;
  if (!entries) return texts;
  for (const Value& entry : *entries) texts.push_back(entry.dictionaryValue().stringForKey("text"));
  return texts;
}

// Counts are held as unsigned 64-bit values, so 4294967295 goes in without turning negative.
Array Counts(std::initializer_list<uint64_t> counts) {
  Array list;
  for (uint64_t count : counts) list.push_back(Value(count));
  return list;
}

// An empty list leaves its key out of the dictionary altogether. Encoder(1, "x") therefore stands
// for an encoder that reports no channel list, not one that reports an empty list.
Dictionary Encoder(uint32_t formatId, const std::string& description, Array channels = {}, Array ranges = {}) {
  Dictionary info{{kAVMFormatIdKey, Value(uint64_t(formatId))}, {kAVMFormatDescriptionKey, Value(description)}};
  if (!channels.empty()) info.set(kAVMEncodableChannelsListKey, Value(std::move(channels)));
  if (!ranges.empty()) info.set(kAVMSampleRateRangesKey, Value(std::move(ranges)));
  return info;
}

// The low end is fixed at 0, so an expected rate can only come from the high end. Range(0) is the
// range that yields no rate.
Value Range(double high) { return Value(Dictionary{{kAVMLowValueKey, Value(0.0)}, {kAVMHighValueKey, Value(high)}}); }

// The first row shows 4294967295 adding the larger layouts and "Custom" to the listed counts. The
// second, {6, 3, 2}, comes out in ascending order and without 3, which has no entry of its own.
// The third drops 0.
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
  // Compared as an optional because Texts would give the same result for an empty array.
  EXPECT_EQ(CT5AudioChannelRegistryForEncodingInfoDictionary(Encoder(1, "x")), std::nullopt);
  // The entry at the end of the menu carries INT64_MAX as its channel count, not the 4294967295
  // that was put in.
  const auto any = CT5AudioChannelRegistryForEncodingInfoDictionary(Encoder(1, "x", Counts({4294967295u})));
  EXPECT_EQ(any->back().dictionaryValue().integerForKey("numChannels"), INT64_MAX);
}

TEST(AudioTabEntries, SampleRateRangesOrTheStandardRates) {
  // The zero range in the middle is skipped without ending the list, and 44100 hertz becomes
  // "44.100", in kilohertz with three decimals.
  const Array ranges{Range(44100), Range(0), Range(48000)};
  EXPECT_EQ(Texts(CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(&ranges)),
            (std::vector<std::string>{"44.100", "48.000"}));
  // The list has entries but none gives a rate, so the fallback applies: thirteen rates from 8.000
  // to 192.000, then "Custom", fourteen in all.
  const Array empty{Range(0), Range(0)};
  const auto fallback = Texts(CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(&empty));
  ASSERT_EQ(fallback.size(), 14u);
  EXPECT_EQ(fallback.front(), "8.000");
  EXPECT_EQ(fallback[12], "192.000");
  EXPECT_EQ(fallback.back(), "Custom");
  // A null pointer gives no list at all, unlike ranges without a usable rate, which give the
  // standard ones.
  EXPECT_EQ(CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(nullptr), std::nullopt);
}

TEST(AudioTabEntries, EncodersAreOrderedByKind) {
  // The input is deliberately out of menu order, and two descriptions have a comma so that the
  // shortening is covered too: "AAC, low complexity" is expected as "AAC". Eight encoders go in
  // and seven names are expected, with "Integer PCM" the one entry for the two PCM encoders.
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
  // Qt needs its application object before the first widget is built, so this comes ahead of the
  // tab.
  CT5TestApplication();
  const Array ranges{Range(44100), Range(48000)};
  // Ordering puts PCM at index 0 and AAC at index 1, which the indexes below rely on. AAC's only
  // range gives no rate, so its rate menu falls back to the fourteen standard entries.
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
  // The preset keeps its own format code, 2 here, and not the encoder's four-character ID.
  EXPECT_EQ(preset->selectedAudioFormatType(), 2);
  EXPECT_EQ(tab.audioSampleRatePopup()->count(), 14);
  tab.audioSampleRatePopup()->setCurrentIndex(tab.audioSampleRatePopup()->findText("Custom"));
  tab.selectedAudioSampleRateChanged();
  EXPECT_TRUE(tab.selectedAudioFormatUsesCustomSampleRate());
  // The custom field takes hertz, while the menu texts are in kilohertz. The rate is in the preset
  // once editing ends.
  tab.textCustomSampleRate()->setText("37800");
  tab.controlTextDidEndEditing(tab.textCustomSampleRate());
  EXPECT_EQ(preset->selectedAudioSampleRate(), 37800);

  tab.encoderPopup()->setCurrentIndex(0);
  tab.selectedAudioEncoderChanged();
  tab.audioChannelsPopup()->setCurrentIndex(tab.audioChannelsPopup()->findText("Custom"));
  tab.selectedAudioChannelsChanged();
  EXPECT_TRUE(tab.selectedAudioFormatUsesCustomAudio());
  EXPECT_EQ(preset->selectedAudioChannelCount(), 2) << "the custom count starts at 2";
  // Characters that are not digits are dropped and the rest joined, so "1x2" becomes 12. The calls
  // follow the order of real typing: the change first, then the end of editing.
  tab.textNumberOfCustomAudioChannels()->setText("1x2");
  tab.controlTextDidChange(tab.textNumberOfCustomAudioChannels());
  tab.controlTextDidEndEditing(tab.textNumberOfCustomAudioChannels());
  EXPECT_EQ(preset->selectedAudioChannelCount(), 12);
  // Choosing a named layout replaces the custom 12 with 2 and leaves custom mode.
  tab.audioChannelsPopup()->setCurrentIndex(tab.audioChannelsPopup()->findText("Stereo (L/R)"));
  tab.selectedAudioChannelsChanged();
  EXPECT_EQ(preset->selectedAudioChannelCount(), 2);
  EXPECT_FALSE(tab.selectedAudioFormatUsesCustomAudio());

  // Loading again fills the menus from the preset, so these selections come from stored values and
  // not from what the widgets last showed.
  tab.viewBeingLoadedIntoSuperView();
  EXPECT_EQ(tab.encoderPopup()->currentIndex(), 0) << "the preset's format picks its encoder";
  EXPECT_EQ(tab.audioChannelsPopup()->currentText(), "Stereo (L/R)");
}

// A built-in preset names its sound (AAC, two channels, 48 kHz): the tab
// shows exactly that, on either of its extensions.
TEST(AudioTab, ABuiltInPresetShowsTheSoundItNames) {
  CT5TestApplication();
  for (uint64_t extension : {0, 1}) {
    SCOPED_TRACE(extension);
    // Built anew for each extension, so no selection from the previous pass can make the second
    // one succeed.
    CT5EditPresetAudioViewController tab;
    auto preset = CT5PresetManager::h264Preset();
    preset->updateSelectedExtensionForVideoCodecId(kCT5H264Id, extension);
    tab.setPresetToEdit(preset);
    tab.viewBeingLoadedIntoSuperView();
    EXPECT_EQ(tab.encoderPopup()->currentText().toStdString(), "MPEG-4 AAC");
    EXPECT_EQ(tab.audioChannelsPopup()->currentText().toStdString(), "Stereo (L/R)");
    EXPECT_EQ(tab.audioSampleRatePopup()->currentText().toStdString(), "48.000");
    // The values the conversion will use are checked next to the menu texts, so the tab cannot
    // show one sound while the preset writes another.
    const CT5PresetAudioOutput output = CT5Preset::audioOutputOfPreset(*preset);
    EXPECT_EQ(output.format, kCT5AudioFormatAAC);
    EXPECT_EQ(output.channels, 2);
    EXPECT_EQ(output.sampleRate, 48000);
  }
}

}  // namespace

namespace {

std::vector<std::string> Items(const QComboBox* menu) {
  std::vector<std::string> items;
  for (int i = 0; i < menu->count(); ++i) items.push_back(menu->itemText(i).toStdString());
  return items;
}

// False also when the index does not exist, because the model then has no item there. Callers
// first assert that findText found the entry, otherwise a missing encoder would pass as a disabled
// one.
bool ItemEnabled(const QComboBox* menu, int index) {
  auto* model = qobject_cast<QStandardItemModel*>(menu->model());
  return model && model->item(index) && model->item(index)->isEnabled();
}

// The tab over the encoders this system has: what a new preset writes, the
// real rates and channel counts of linear PCM, and choices that reach the
// preset and show again as chosen.
TEST(AudioTab, ShowsWhatThePresetWritesWithTheSystemsEncoders) {
  CT5TestApplication();
  CT5EditPresetAudioViewController tab;
  auto preset = CT5MakeEditedPreset();
  tab.setPresetToEdit(preset);
  tab.viewBeingLoadedIntoSuperView();
  // A new preset keeps the source's sound.
  for (QComboBox* menu :
       {tab.encoderPopup(), tab.audioChannelsPopup(), tab.audioSampleRatePopup(), tab.sampleSizePopup()}) {
    // A combo box shows its placeholder only while no item is current, so index -1 is what lets
    // "Same as source" appear.
    EXPECT_EQ(menu->currentIndex(), -1);
    EXPECT_EQ(menu->currentText().toStdString(), "") << "nothing chosen";
    EXPECT_EQ(menu->placeholderText().toStdString(), "Same as source");
  }
  // Rate and channels stay locked until an encoder is chosen.
  EXPECT_FALSE(tab.audioSampleRatePopup()->isEnabled());
  EXPECT_FALSE(tab.audioChannelsPopup()->isEnabled());

  const int pcm = tab.encoderPopup()->findText("Linear PCM");
  // The menu depends on the system, so a failure prints its items and stops the test before -1 is
  // used as an index.
  ASSERT_GE(pcm, 0) << ::testing::PrintToString(Items(tab.encoderPopup()));
  tab.encoderPopup()->setCurrentIndex(pcm);
  tab.selectedAudioEncoderChanged();
  EXPECT_EQ(preset->selectedAudioFormatType(), kCT5AudioFormatLPCM);
  const auto rates = Items(tab.audioSampleRatePopup());
  for (const char* rate : {"32.000", "44.100", "48.000", "88.200", "96.000"})
    EXPECT_NE(std::find(rates.begin(), rates.end(), rate), rates.end()) << rate;
  EXPECT_EQ(std::find(rates.begin(), rates.end(), "768.000"), rates.end());
  EXPECT_EQ(Items(tab.audioChannelsPopup()),
            (std::vector<std::string>{"Mono", "Stereo (L/R)", "Quadraphonic", "5.0", "6.0", "7.0", "Custom"}));
  // What the conversion takes until another value is chosen.
  EXPECT_EQ(tab.audioSampleRatePopup()->currentText().toStdString(), "44.100");
  EXPECT_EQ(tab.audioChannelsPopup()->currentText().toStdString(), "Stereo (L/R)");
  EXPECT_EQ(tab.sampleSizePopup()->currentText().toStdString(), "32 bits");
  EXPECT_TRUE(tab.sampleSizePopup()->isEnabled());

  tab.audioSampleRatePopup()->setCurrentIndex(tab.audioSampleRatePopup()->findText("96.000"));
  tab.selectedAudioSampleRateChanged();
  tab.sampleSizePopup()->setCurrentIndex(tab.sampleSizePopup()->findText("24 bits"));
  tab.selectedAudioSampleSizeChanged();
  tab.audioChannelsPopup()->setCurrentIndex(tab.audioChannelsPopup()->findText("Mono"));
  tab.selectedAudioChannelsChanged();
  EXPECT_EQ(preset->selectedAudioSampleRate(), 96000);
  EXPECT_EQ(preset->selectedAudioSampleSize(), 24);
  EXPECT_EQ(preset->selectedAudioChannelCount(), 1);
  // All three choices must survive a reload from the preset.
  tab.viewBeingLoadedIntoSuperView();
  EXPECT_EQ(tab.audioSampleRatePopup()->currentText().toStdString(), "96.000");
  EXPECT_EQ(tab.sampleSizePopup()->currentText().toStdString(), "24 bits");
  EXPECT_EQ(tab.audioChannelsPopup()->currentText().toStdString(), "Mono");

  // Compressed sound has no sample size.
  const int aac = tab.encoderPopup()->findText("MPEG-4 AAC");
  ASSERT_GE(aac, 0) << ::testing::PrintToString(Items(tab.encoderPopup()));
  tab.encoderPopup()->setCurrentIndex(aac);
  tab.selectedAudioEncoderChanged();
  EXPECT_FALSE(tab.sampleSizePopup()->isEnabled());
  EXPECT_EQ(tab.sampleSizePopup()->toolTip().toStdString(), "Compressed sound has no sample size");
  EXPECT_EQ(tab.audioSampleRatePopup()->currentText().toStdString(), "96.000") << "the chosen rate stays";
}

// Encoders the video codec's files cannot carry are disabled with the
// reason; a codec whose files have a sound format of their own shows it.
TEST(AudioTab, TheVideoCodecDecidesWhichSoundItsFilesCarry) {
  CT5TestApplication();
  CT5EditPresetAudioViewController tab;
  auto preset = CT5MakeEditedPreset();
  // The codec is set before loading because the load decides which encoders can be used.
  preset->setSelectedVideoCodecId(std::string(kCT5DigitalVideoId));
  tab.setPresetToEdit(preset);
  tab.viewBeingLoadedIntoSuperView();
  const int pcm = tab.encoderPopup()->findText("Linear PCM");
  const int aac = tab.encoderPopup()->findText("MPEG-4 AAC");
  ASSERT_GE(pcm, 0);
  ASSERT_GE(aac, 0);
  EXPECT_FALSE(tab.encoderPopup()->isEnabled()) << "Digital Video files are written by FFmpeg";
  EXPECT_EQ(tab.encoderPopup()->currentIndex(), pcm) << "with linear PCM";
  // Linear PCM keeps each track's own size until one is chosen.
  EXPECT_TRUE(tab.sampleSizePopup()->isEnabled());
  EXPECT_EQ(tab.sampleSizePopup()->currentIndex(), -1);
  EXPECT_EQ(tab.sampleSizePopup()->placeholderText().toStdString(), "Same as source");
  EXPECT_EQ(tab.sampleSizePopup()->toolTip().toStdString(), "");
  // The size can still be chosen, and reaches the conversion, although the encoder menu is locked.
  tab.sampleSizePopup()->setCurrentIndex(tab.sampleSizePopup()->findText("24 bits"));
  tab.selectedAudioSampleSizeChanged();
  tab.viewBeingLoadedIntoSuperView();
  EXPECT_EQ(tab.sampleSizePopup()->currentText().toStdString(), "24 bits");
  EXPECT_EQ(CT5Preset::audioOutputOfPreset(*preset).sampleSize, 24);

  // The same tab takes up the new codec at its next load. Here the menu as a whole is unlocked and
  // single encoders are disabled instead: AAC stays available, AC-3 does not.
  preset->setSelectedVideoCodecId(std::string(kCT5ProRes422Id));
  tab.viewBeingLoadedIntoSuperView();
  EXPECT_TRUE(tab.encoderPopup()->isEnabled());
  EXPECT_TRUE(ItemEnabled(tab.encoderPopup(), aac));
  const int ac3 = tab.encoderPopup()->findText("AC-3");
  ASSERT_GE(ac3, 0) << ::testing::PrintToString(Items(tab.encoderPopup()));
  EXPECT_FALSE(ItemEnabled(tab.encoderPopup(), ac3));
  EXPECT_EQ(tab.encoderPopup()->itemData(ac3, Qt::ToolTipRole).toString().toStdString(),
            "Not carried by the files of this video codec");
}

}  // namespace
