// The record of one user or predefined preset: name and identity, the stored
// conversion options it starts from, the choices of the preset editor, its
// output locations, watch folders and camera-format groups, and the workflow
// flags the transcode manager reads. Archived with the keyed archiver under
// the class name "CT5Preset"; every archive key is part of the stored format.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5PresetTimecodeInterface.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCVideoOverlay.h"
#include "format_detection/HDFUtility.h"
#include "platform/foundation/archivable_color.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

// Entry dictionaries (locations, format groups, colour corrections) are held
// by reference: a preset and its copies share them.
using CT5EntryRef = std::shared_ptr<platform::Dictionary>;
using CT5EntryList = std::vector<CT5EntryRef>;

// Keys of location and format-group entries.
inline constexpr const char* kCT5EntryPathKey = "path";
inline constexpr const char* kCT5EntryActiveKey = "active";
inline constexpr const char* kCT5EntryTitleKey = "title";
inline constexpr const char* kCT5EntryUtilitiesKey = "utilities";

// Frame-rate types.
inline constexpr int64_t kCT5FrameRateMatchSource = 1;
inline constexpr int64_t kCT5FrameRateHalfStep = 4;
inline constexpr int64_t kCT5FrameRateCustom = 8;
inline constexpr int64_t kCT5FrameRateRestrict = 16;
inline constexpr int64_t kCT5FrameRateSpecific = 32;

// A fixed options record (the built-in presets, the default eight-bit ProRes
// output): a QuickTime movie through the passthrough export preset, without
// overlays.
struct CT5FixedOptionsSettings {
  std::string videoCodec;  // platform codec name
  uint32_t videoCodecCode = 0;
  uint32_t convertedPixelFormat = 0;
  uint32_t decodedPixelFormat = 0;
  bool gpuAcceleration = false;
  bool halfStepConversion = false;
  uint64_t desiredWidth = kAVCUnsetConversionValue;
  uint64_t desiredHeight = kAVCUnsetConversionValue;
  std::optional<std::string> videoProfile;  // an explicit profile when set
  bool maintainBitDepth = false;
  uint64_t desiredOutputBitDepth = kAVCUnsetConversionValue;
  struct Audio {
    uint32_t formatId = 0;
    uint64_t sampleRate = 0;
    uint64_t bitRate = 0;
    uint64_t channels = 0;
  };
  std::optional<Audio> audio;  // no audio options when unset
  bool omitAudio = false;
};

// What the conversion options of a preset write for its sound (the editor
// shows it): a format code (kCT5AudioFormatNative: the source's sound as it
// is), its rate and channel count (0: the source's), and the bits of linear
// PCM (0 for compressed sound). `ffmpegRoad` when the codec's road decides
// the format itself.
struct CT5PresetAudioOutput {
  int64_t format = -1;
  int64_t sampleRate = 0;
  int64_t channels = 0;
  int64_t sampleSize = 0;
  bool ffmpegRoad = false;
};

// An overlay's anchor cell in the editor's 3 by 3 grid: 0 to 8, row by row
// from the top left.
using CT5OverlayAnchorIndex = uint64_t;

class CT5Preset : public platform::Archivable {
 public:
  CT5Preset();
  ~CT5Preset() override;
  CT5Preset(const CT5Preset&) = delete;
  CT5Preset& operator=(const CT5Preset&) = delete;

  // Makes the unarchiver know CT5Preset, its timecode settings and the
  // conversion records (once per process); every reader of preset archives
  // calls it first.
  static void registerArchiveClasses();

  // --- factories ---
  // "h264Id" and the user's Desktop folder (when it exists) as the only output location.
  static std::shared_ptr<CT5Preset> presetWithMoniker(const std::string& moniker);
  static std::shared_ptr<CT5Preset> presetWithMoniker(
      const std::string& moniker, const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
      const std::string& codecIdentifier);
  // Predefined; a non-zero frame-rate code restricts the rate to its whole number.
  static std::shared_ptr<CT5Preset> predefinedPresetWithMoniker(
      const std::string& moniker, const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
      const std::string& codecIdentifier, uint64_t restrictOutputToFrameRate = 0);
  static std::string defaultEncoderId() { return "h264Id"; }
  static bool registryEntryForVideoCodecIsValid(const std::string& codecId, const platform::Dictionary& entry);
  static std::shared_ptr<AVCMediaConversionOptions> fixedConversionOptions(const CT5FixedOptionsSettings& settings);

  // --- archive and copy ---
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"CT5Preset", "NSObject"}; }
  // Everything but the identifier and the transcode index.
  std::shared_ptr<CT5Preset> copy() const;
  // No longer predefined, no frame-rate or frame-size restriction.
  void removePredefinedRestrictions();
  // Clears what binds a preset to one computer: watch folders, output
  // locations, the watermark image and the colour LUT (exported and
  // imported presets).
  void removeLocalResources();

  // --- codec choice (entry = mediaTranscodeRegistry[selectedVideoCodecId]) ---
  std::optional<std::string> selectedAppleVideoCodec() const;
  uint32_t selectedVideoCodecCode() const;
  uint32_t selectedApplePixelFormat() const;
  // nullopt when the entry has no FFmpeg codec.
  std::optional<int64_t> ffmpegCodec() const;
  std::optional<std::string> selectedFileExtension() const;
  bool selectedExtensionRequiresFFmpeg() const;
  void updateSelectedExtensionForVideoCodecId(const std::string& codecId, uint64_t indexOfExtension);
  uint32_t selectedPixelFormatType() const;
  uint32_t selectedYUV422PixelFormatType() const;
  uint32_t selectedH264PixelFormatType() const { return 32; }
  bool presetHasOverlays() const;
  // ProRes 422 ('apcn') from 'y416' frames into '2vuy', eight bits, GPU on, no audio.
  std::shared_ptr<AVCMediaConversionOptions> defaultEightBitProResOutputWithOverlays() const;
  platform::Array activeColorCorrectionDictionaries() const;
  platform::Dictionary selectedTranscodeDimensionsDictioanry() const;
  platform::Size previewDimensionsForSelectedTranscodeDimensionsIndex() const;
  static std::vector<std::string> codecIdsKnownToNeedFFmpegForOutput();

  // --- conversion options of one transcode ---
  // The options record for the sources, from a copy of the item's preset.
  // Writes the output essence into the preset's stored audio options: pass
  // a copy. nullptr when the preset has no stored options.
  static std::shared_ptr<AVCMediaConversionOptions> conversionOptionsForPreset(const std::shared_ptr<CT5Preset>& preset,
                                                                               const CT5MediaFileList& files);
  static CT5PresetAudioOutput audioOutputOfPreset(const CT5Preset& preset);
  // Each distinct "Dimensions" size of the files once, in list order.
  static void enumerateUniqueNativeVideoDimensionsFoundInListOfMediaFiles(
      const CT5MediaFileList& files, const std::function<void(double width, double height)>& block);
  static bool presetHasValidExpressedDimensions(const CT5Preset& preset);
  static platform::Size expressedDimensionsForPreset(const CT5Preset& preset);
  // Editor cell 0-8 (row by row from the top left) → anchor bits; 18 above 8.
  static AVCOverlayAnchorType anchorTypeForIndex(CT5OverlayAnchorIndex index);

  // --- locations ---
  // Existing entries whose path is among `paths` are activated (when asked);
  // folders not yet listed are appended once. YES when a path was found or added.
  static bool addListOfPaths(const std::vector<std::string>& paths, CT5EntryList& list, bool activateExistingPaths);
  static bool addListOfPaths(const std::vector<std::string>& paths, CT5EntryList& list) {
    return addListOfPaths(paths, list, true);
  }
  bool addWatchFolders(const std::vector<std::string>& paths);
  bool addListOfPathsToOutputLocations(const std::vector<std::string>& paths);
  static std::vector<std::string> activePathsInLocationDictionaryList(const CT5EntryList& list);
  std::vector<std::string> activeOutputPaths() const;
  std::vector<std::string> activeWatchFolders() const;
  // Active watch folders that hold the path: equal to it or a parent of it
  // by whole path components, letters compared without regard to case.
  std::vector<std::string> activeWatchFoldersContainingMediaFilePath(const std::string& path) const;

  // --- format groups ---
  static CT5EntryList mediaFormatDictionaries();
  void updateSelectionStatusForAllActiveFormats(bool active);
  bool atLeastOneActiveFormatMatchesUtilitiesInList(const HDFUtilityList& utilities) const;
  void updateActiveStausEntriesToMatchThoseInFormatDictionaries(const platform::Array& archivedGroups);

  // --- properties (atomic) ---
#define CT5_PRESET_PROPERTY(Type, name, Setter) \
  Type name() const;                            \
  void Setter(Type value);
#include "app/control/CT5PresetProperties.inc"
#undef CT5_PRESET_PROPERTY

  // Not archived, copied or read.
  uint64_t transcodeIndex() const;
  void setTranscodeIndex(uint64_t value);

 private:
  struct Fields;
  mutable std::mutex mutex_;
  std::unique_ptr<Fields> fields_;
};

// Whether `path` is `folder` or lies below it, by whole path components;
// letters are compared without regard to case when asked.
bool CT5PathIsWithinFolder(const std::string& path, const std::string& folder, bool ignoreCase);
