// The Audio tab of the preset editor: the audio encoders the system offers,
// ordered for the menu, with the channel layouts and sample rates each one
// supports. The chosen encoder, channel count, rate and sample size go into
// the preset's audio values, and the tab shows what the preset writes: "Same
// as source" while it keeps the source's sound, the rate and channels the
// conversion takes otherwise; encoders the chosen video codec cannot carry
// are disabled with the reason.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/interface/CT5EditPresetViewController.h"
#include "platform/foundation/value.h"

class QComboBox;
class QLabel;
class QLineEdit;

// The description up to its first ",".
std::string CT5FormattedAudioDescription(const std::string& description);
// Channel entries ("text", "numChannels") of an encoder's channel list;
// nothing when it has none.
std::optional<platform::Array> CT5AudioChannelRegistryForEncodingInfoDictionary(const platform::Dictionary& info);
// Sample-rate entries ("text" in kilohertz, "value" in hertz) of the ranges;
// the standard rates and "Custom" when no range gives one.
std::optional<platform::Array> CT5AudioSampleRateInterfaceDictionariesForSampleRateRanges(
    const platform::Array* ranges);
// The encoder entries of the given encoder informations in menu order: PCM,
// lossless, AAC, then the MPEG-4 group and the others, each sorted.
platform::Array CT5FormattedAndOrderedEncodingInformationDictionaries(const std::vector<platform::Dictionary>& infos);
// The same over the encoders the system reports.
platform::Array CT5SystemAudioEncoderEntries();
// The preset's audio format code of a format ID; none for an ID without one.
std::optional<int64_t> CT5AudioFormatTypeForFormatId(uint32_t formatId);

class CT5EditPresetAudioViewController : public CT5EditPresetViewController {
 public:
  // The entries the menus show; the system's encoders when not given.
  explicit CT5EditPresetAudioViewController(QWidget* parent = nullptr,
                                            std::optional<platform::Array> encoderEntries = std::nullopt);

  void viewBeingLoadedIntoSuperView() override;
  void setEncoderEntries(platform::Array entries);
  const platform::Array& encoderEntries() const { return encoders_; }

  void checkSelectedAudioChannelsForCustomSelection();
  void checkSelectedAudioSampleRateForCustomSelection();
  void selectedAudioEncoderChanged();
  void selectedAudioChannelsChanged();
  void selectedAudioSampleRateChanged();
  void controlTextDidChange(QLineEdit* field);
  void controlTextDidEndEditing(QLineEdit* field);
  // Given each custom value as its field's editing ends, under
  // "numberOfCustomAudioChannelsKey" or "customAudioSampleRateValueKey";
  // stores nothing (the values reach the preset through the menus).
  void updateCurrentlySelectedAudioRegistryEntryValue(int64_t value, const std::string& key);

  bool selectedAudioFormatUsesCustomAudio() const { return customChannels_; }
  bool selectedAudioFormatUsesCustomSampleRate() const { return customRate_; }
  int64_t numberOfCustomAudioChannels() const { return numberOfCustomAudioChannels_; }
  int64_t customAudioSampleRateValue() const { return customAudioSampleRateValue_; }
  // The sample size of linear PCM (16, 24 or 32 bits).
  void selectedAudioSampleSizeChanged();
  QComboBox* sampleSizePopup() const { return sampleSizePopup_; }
  QComboBox* encoderPopup() const { return encoderPopup_; }
  QComboBox* audioChannelsPopup() const { return audioChannelsPopup_; }
  QComboBox* audioSampleRatePopup() const { return audioSampleRatePopup_; }
  QLineEdit* textNumberOfCustomAudioChannels() const { return textNumberOfCustomAudioChannels_; }
  QLineEdit* textCustomSampleRate() const { return textCustomSampleRate_; }

 private:
  void fillChannelAndRateMenus();
  void selectFromPreset();
  // Shows what the preset writes: the source's sound, or the chosen
  // encoder with the rate, channels and size the conversion takes.
  void showPresetOutput();

  platform::Array encoders_;
  bool customChannels_ = false;
  bool customRate_ = false;
  bool loading_ = false;
  int64_t numberOfCustomAudioChannels_ = 2;
  int64_t customAudioSampleRateValue_ = 44100;
  QComboBox* encoderPopup_ = nullptr;
  QComboBox* audioChannelsPopup_ = nullptr;
  QComboBox* audioSampleRatePopup_ = nullptr;
  QComboBox* sampleSizePopup_ = nullptr;
  QLineEdit* textNumberOfCustomAudioChannels_ = nullptr;
  QLineEdit* textCustomSampleRate_ = nullptr;
  QLabel* labelAudioChannels_ = nullptr;
  QLabel* labelSampleRateKHz_ = nullptr;
};
