// The presets and the preset manager as the transcode manager and the
// communication manager speak to them: CT5Preset behind CT5TranscodePreset,
// CT5PresetManager and the preset class operations behind
// CT5TranscodePresetOperations, and the presets other applications may name
// behind CT5SharedPresetLookup.
#pragma once

#include <memory>

#include "app/control/CT5AppCommunicationManager.h"
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5TranscodeManagerEnvironment.h"

class CT5TranscodePresetAdapter : public CT5TranscodePreset {
 public:
  explicit CT5TranscodePresetAdapter(std::shared_ptr<CT5Preset> preset) : preset_(std::move(preset)) {}
  // nullptr for nullptr.
  static CT5TranscodePresetRef wrapping(std::shared_ptr<CT5Preset> preset);

  const std::shared_ptr<CT5Preset>& preset() const { return preset_; }

  CT5TranscodePresetRef copy() const override;
  std::string presetId() const override { return preset_->presetId().value_or(std::string()); }
  std::string moniker() const override { return preset_->moniker(); }
  std::vector<std::string> activeOutputPaths() const override { return preset_->activeOutputPaths(); }
  bool outputPathMaintainsVolumeStructure() const override { return preset_->outputPathMaintainsVolumeStructure(); }
  bool outputPathMaintainsWatchFolderStructure() const override {
    return preset_->outputPathMaintainsWatchFolderStructure();
  }
  bool forgoLogEntries() const override { return preset_->forgoLogEntries(); }
  int64_t logSourceChecksumTypes() const override { return preset_->logSourceChecksumTypes(); }
  int64_t logOutputChecksumTypes() const override { return preset_->logOutputChecksumTypes(); }
  bool sharePreset() const override { return preset_->sharePreset(); }
  bool excludeCertainAudioTracks() const override { return preset_->excludeCertainAudioTracks(); }
  platform::Array excludedAudioTrackDictionaries() const override { return preset_->excludedAudioTrackDictionaries(); }
  bool atLeastOneActiveFormatMatchesUtilitiesInList(const HDFUtilityList& utilities) const override {
    return preset_->atLeastOneActiveFormatMatchesUtilitiesInList(utilities);
  }
  std::vector<std::string> activeWatchFoldersContainingMediaFilePath(const std::string& path) const override {
    return preset_->activeWatchFoldersContainingMediaFilePath(path);
  }
  bool customMergeAndSpanPreferences() const override { return preset_->customMergeAndSpanPreferences(); }
  bool searchForSpanPartners() const override { return preset_->searchForSpanPartners(); }
  bool searchForMergePartners() const override { return preset_->searchForMergePartners(); }
  bool outputMergedOrSpannedFileOnly() const override { return preset_->outputMergedOrSpannedFileOnly(); }
  // Only timecode settings of the preset's own class are taken.
  void setTcInterface(CT5TimecodeSettingsRef timecode) override;
  void setColorLUTPath(std::optional<std::string> path) override { preset_->setColorLUTPath(std::move(path)); }

 private:
  std::shared_ptr<CT5Preset> preset_;
};

class CT5TranscodePresetOperationsAdapter : public CT5TranscodePresetOperations {
 public:
  explicit CT5TranscodePresetOperationsAdapter(std::shared_ptr<CT5PresetManager> manager)
      : manager_(std::move(manager)) {}

  CT5TranscodePresetList activePresets() override;
  CT5TranscodePresetRef dunmerrowPostPreset() override;
  bool activeWatchFolderAnalysis() override { return manager_->activeWatchFolderAnalysis(); }
  bool managedPresetsAreFreeOfProblems(int64_t checks, bool inform) override {
    return manager_->managedPresetsAreFreeOfProblems(CT5PresetProblemMask(checks), inform);
  }
  bool managedPresetsAreFreeOfProblemsForFiles(int64_t checks, const std::vector<std::string>& files) override {
    return manager_->managedPresetsAreFreeOfProblems(CT5PresetProblemMask(checks), true, files);
  }
  CCSConversionOptionsObject conversionOptionsForPreset(
      const CT5TranscodePresetRef& preset, const std::vector<std::shared_ptr<HDFMediaFileDetail>>& details) override;
  void setAudioTrackOmissionRegistry(const CCSConversionOptionsObject& options,
                                     const platform::Dictionary& registry) override;
  void setTimeRangeDictionaries(const CCSConversionOptionsObject& options, const platform::Array& ranges) override;
  CT5TimecodeSettingsRef newTimecodeInterface() override { return CT5PresetTimecodeInterface::timecodeInterface(); }

 private:
  std::shared_ptr<CT5PresetManager> manager_;
};

// The presets marked for sharing, for other applications.
class CT5SharedPresetLookupAdapter : public CT5SharedPresetLookup {
 public:
  explicit CT5SharedPresetLookupAdapter(std::shared_ptr<CT5PresetManager> manager) : manager_(std::move(manager)) {}

  // Of all presets (predefined first), the monikers of those shared that have one.
  std::vector<std::string> requestSharedPresetTitles() override;
  // The first of all presets whose moniker equals the title without regard
  // to case, shared or not; nullptr when none has it.
  CT5TranscodePresetRef presetWithTitle(const std::string& title) override;

 private:
  std::shared_ptr<CT5PresetManager> manager_;
};
