/*
 * Wraps presets in adapters as they leave the preset manager and unwraps them again when
 * conversion options are made. Null presets stay null instead of becoming adapters around nothing,
 * which matters because the adapter's methods use their preset unchecked. The two setters for a
 * single transcode work later, on options already made, and do nothing when those are null or of
 * another class.
 */
#include "app/control/CT5TranscodePresetAdapter.h"

#include <strings.h>

#include "conversion/AVCMediaConversionOptions.h"

CT5TranscodePresetRef CT5TranscodePresetAdapter::wrapping(std::shared_ptr<CT5Preset> preset) {
  return preset ? std::make_shared<CT5TranscodePresetAdapter>(std::move(preset)) : nullptr;
}

// The preset beneath is copied too, so changes made through the new adapter leave the original
// preset alone.
CT5TranscodePresetRef CT5TranscodePresetAdapter::copy() const { return wrapping(preset_->copy()); }

void CT5TranscodePresetAdapter::setTcInterface(CT5TimecodeSettingsRef timecode) {
  // Settings of another class fail the cast and reach the preset as null.
  preset_->setTcInterface(std::dynamic_pointer_cast<CT5PresetTimecodeInterface>(timecode));
}

CT5TranscodePresetList CT5TranscodePresetOperationsAdapter::activePresets() {
  CT5TranscodePresetList presets;
  // A manager without a list of active presets counts as having an empty one.
  for (const auto& preset : manager_->activePresets().value_or(CT5PresetList{})) {
    if (auto wrapped = CT5TranscodePresetAdapter::wrapping(preset)) presets.push_back(std::move(wrapped));
  }
  return presets;
}

CT5TranscodePresetRef CT5TranscodePresetOperationsAdapter::dunmerrowPostPreset() {
  return CT5TranscodePresetAdapter::wrapping(CT5PresetManager::dunmerrowPostPreset());
}

CCSConversionOptionsObject CT5TranscodePresetOperationsAdapter::conversionOptionsForPreset(
    const CT5TranscodePresetRef& preset, const std::vector<std::shared_ptr<HDFMediaFileDetail>>& details) {
  // A null preset and another implementation of the interface both fail this cast and give no
  // options.
  const auto* adapter = dynamic_cast<const CT5TranscodePresetAdapter*>(preset.get());
  if (!adapter) return nullptr;
  // The options are made from a copy: making them writes into the preset's stored options.
  return CT5Preset::conversionOptionsForPreset(adapter->preset()->copy(), details);
}

void CT5TranscodePresetOperationsAdapter::setAudioTrackOmissionRegistry(const CCSConversionOptionsObject& options,
                                                                        const platform::Dictionary& registry) {
  const auto conversion = std::dynamic_pointer_cast<AVCMediaConversionOptions>(options);
  const auto audio = conversion ? conversion->audioConversionOptions() : nullptr;
  if (audio) audio->setAudioTrackOmissionRegistry(registry);
}

void CT5TranscodePresetOperationsAdapter::setTimeRangeDictionaries(const CCSConversionOptionsObject& options,
                                                                   const platform::Array& ranges) {
  const auto conversion = std::dynamic_pointer_cast<AVCMediaConversionOptions>(options);
  if (!conversion) return;
  auto other = conversion->otherConversionOptions();
  // The dictionary is copied before the change, so its other keys survive and anyone holding the
  // old one sees no difference.
  auto updated = std::make_shared<platform::Dictionary>(other ? *other : platform::Dictionary{});
  updated->set("timeRangeDictionaries", ranges);
  conversion->setOtherConversionOptions(std::move(updated));
}

std::vector<std::string> CT5SharedPresetLookupAdapter::requestSharedPresetTitles() {
  std::vector<std::string> titles;
  for (const auto& preset : manager_->allPresets()) {
    if (preset && preset->sharePreset() && !preset->moniker().empty()) titles.push_back(preset->moniker());
  }
  return titles;
}

CT5TranscodePresetRef CT5SharedPresetLookupAdapter::presetWithTitle(const std::string& title) {
  for (const auto& preset : manager_->allPresets()) {
    // The first match wins when monikers differ only in case.
    if (preset && strcasecmp(preset->moniker().c_str(), title.c_str()) == 0) {
      return CT5TranscodePresetAdapter::wrapping(preset);
    }
  }
  return nullptr;
}
