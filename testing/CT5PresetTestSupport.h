// Test helpers of the preset tests: a filler that sets every preset property
// away from its default, and archives of chosen preset keys.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/control/CT5Preset.h"
#include "platform/foundation/keyed_archive.h"

// Every property away from its default (identifier, LUT path and primaries set).
inline void CT5FillEveryPresetProperty(CT5Preset& p, const std::string& outputFolder, const std::string& watchFolder) {
  using platform::Dictionary;
  using platform::Value;
  // Filled in before it is handed over, so the preset gets options that already differ from newly
  // made ones.
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->prepareForInternetStreaming = true;
  p.setSelectedViewIndex(3);
  p.setMoniker("Every");
  p.setPresetId("Preset-1.5");
  p.setLogSourceChecksumTypes(2);
  p.setLogOutputChecksumTypes(4);
  p.setConversionOptions(options);
  p.setActive(true);
  p.setPredefined(true);
  // Emptied first, so that the output folder added next does not join locations the preset already
  // had. The watch folders are added without such a reset.
  p.setOutputLocationDictionaries({});
  p.addListOfPathsToOutputLocations({outputFolder});
  p.addWatchFolders({watchFolder});
  p.setLimitTranscodeFormats(true);
  p.setOutputPathMaintainsVolumeStructure(true);
  p.setOutputPathMaintainsWatchFolderStructure(true);
  p.setCustomMergeAndSpanPreferences(true);
  p.setForgoLogEntries(true);
  p.setSharePreset(true);
  p.setSearchForSpanPartners(true);
  p.setSearchForMergePartners(true);
  p.setMergeMaintainsComponentTimecodes(true);
  // A few flags, such as this one, are set to false among many set to true. Keep them so: a
  // property left at its default would compare equal after a round trip even if it had not been
  // stored.
  p.setCustomTimecodeFrameRate(false);
  p.setCustomTimecodeFrameRateIndex(5);
  p.setCustomDropFrameIndex(1);
  p.setDefaultTimecodeValueIndex(2);
  p.setOutputMergedOrSpannedFileOnly(true);
  p.setUseGPUAcceleration(false);
  p.setFrameRateType(32);
  p.setCustomVideoFrameRate(0x70019);
  p.setVideoCropAnchor(9);
  p.setCustomFPSText("25");
  p.setCustomWidthText("1280");
  p.setCustomHeightText("720");
  p.setRestrictedDataRateValue(Value(5000));
  // This entry is under "h264Id" while the codec selected below is "proRes422Id", so the
  // registry's content does not follow the selection.
  p.setSelectedVideoProfileRegistry(Dictionary{{"h264Id", Value("H264_High_4_1")}});
  p.setRestrictVideoDataRate(true);
  p.setPreserveAspectRatio(false);
  p.setRestrictFPS(true);
  p.setRestrictFrameDimensions(true);
  p.setUseColorLUTFile(true);
  p.setColorLUTPath("/luts/look.cube");
  p.setVideoBitDepth(10);
  p.setDimensionType(1);
  p.setDimensionsScaleFactor(2);
  // Repeats the 1280 by 720 given as text above; the texts and these numbers are separate
  // properties and have to be set separately.
  p.setExpressedDimensionsWidth(1280);
  p.setExpressedDimensionsHeight(720);
  p.setAspectRatioPreservationType(3);
  p.setProRes422BitDepthIndex(1);
  p.setH264ColorRangeIndex(1);
  p.setSelectedVideoCodecId("proRes422Id");
  p.setOutputExtensionRegistry(Dictionary{{"h264Id", Value("mp4")}});
  p.setSelectedColorPrimaries("ITU_R_709_2");
  p.setUseGammaCorrection(true);
  p.setGammaCorrectionValue(2.2);
  // One dictionary per excluded track, with the track number held as text and not as an integer.
  p.setExcludedAudioTrackDictionaries({Value(Dictionary{{"trackNum", Value("2")}})});
  p.setExcludeCertainAudioTracks(true);
  p.setSelectedAudioFormatType(2);
  p.setSelectedAudioSampleRate(48000);
  p.setSelectedAudioSampleSize(24);
  p.setSelectedAudioChannelCount(2);
  p.setOverlayATimecodeSequence(true);
  p.setAddQTTimecodeTrack(true);
  p.setTimecodeOverlayAnchorIndex(2);
  // The four overlay colours differ (red and green here, blue and clear further down), so a mix-up
  // between two of these properties shows in a comparison.
  p.setTimecodeOverlayTextColor(platform::ArchivableColor::colorWithRed(1, 0, 0, 1));
  p.setTimecodeOverlayBackgroundColor(platform::ArchivableColor::colorWithRed(0, 1, 0, 1));
  p.setIncludeTimecodeOverlayBackgroundColor(true);
  p.setTimecodeOverlayTextSize(30);
  // The timecode source is changed before the interface is set, so the preset does not hold one in
  // its initial state.
  auto tc = CT5PresetTimecodeInterface::timecodeInterface();
  tc->setTcValueSource(3);
  p.setTcInterface(tc);
  p.setOverlayWatermarkImage(true);
  p.setWatermarkImageURL(platform::URL::fileURLWithPath("/images/logo.png"));
  p.setWatermarkImageAnchorIndex(8);
  p.setWatermarkTextAnchorIndex(0);
  p.setWatermarkImageWidth("200");
  p.setWatermarkImageHeight("100");
  // Agrees with the texts above: 200 / 100 = 2.0. Change the three together.
  p.setWatermarkImageAspectRatio(2.0f);
  p.setOverlayWatermarkText(true);
  p.setUseCustomOverlayText(true);
  p.setCustomOverlayText("Draft");
  p.setOverlayTextColor(platform::ArchivableColor::colorWithRed(0, 0, 1, 1));
  p.setOverlayTextBackgroundColor(platform::ArchivableColor::clearColor());
  p.setIncludeOverlayTextBackgroundColor(true);
  p.setOverlayTextFontSize(20);
  // The dictionary is held through a shared_ptr here, unlike the audio track entries above, which
  // are plain values.
  p.setColorCorrectionDictionaries({std::make_shared<Dictionary>(Dictionary{{"active", Value(1)}})});
}

// An archive whose root object is of class CT5Preset holding only `keys`:
// integers, BOOLs and 32-bit reals as such, everything else as objects.
inline platform::Data CT5ArchiveOfPresetKeys(const platform::Dictionary& keys) {
  // Names itself CT5Preset in the archive, so a decoder that finds classes by name makes a preset
  // from it. A key that is not given is absent from the archive instead of stored with a default,
  // which lets a test see how decoding treats missing keys.
  class Raw : public platform::Archivable {
   public:
    explicit Raw(platform::Dictionary keys) : keys_(std::move(keys)) {}
    // The class itself comes first and its ancestor after it, the order in which keyed archives
    // list a class.
    std::vector<std::string> archiveClassNames() const override { return {"CT5Preset", "NSObject"}; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
      for (const auto& [key, value] : keys_) {
        // Tested before the integer case, so a value that answered to both would be stored as a
        // BOOL. For example, true goes through encodeBool and 5 through encodeInteger.
        if (value.isBool()) {
          coder.encodeBool(value.boolValue(), key);
        } else if (value.isInteger()) {
          coder.encodeInteger(value.integerValue(), key);
        } else if (value.kind() == platform::Value::Kind::Float) {
          // Taken only for the Float kind; a real of another kind falls through to the last branch
          // and is stored as an object.
          coder.encodeFloat(value.floatValue(), key);
        } else {
          coder.encodeObject(value, key);
        }
      }
    }

   private:
    platform::Dictionary keys_;
  };
  // Raw has its own copy of the keys and the archive is complete on return, so the caller may
  // change its dictionary afterwards.
  return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(std::make_shared<Raw>(keys)));
}
