// The video tab of the preset editor: codec and extension, frame rate,
// frame size with aspect handling and crop anchor, bit depth, colour
// primaries, bit rate, H.264 profile, the audio format, rate and channels,
// and the audio tracks to leave out. What a codec offers comes from its
// entry in the preset's encoder registry. Every control writes into the
// preset at once; a codec or channel change resynchronises the whole tab.
#pragma once

#include <QSpinBox>
#include <QTableWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/interface/CT5EditPresetViewController.h"
#include "platform/foundation/value.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CT5CropAnchorButton;

// One codec of the editor: its menu title and which encoders its output
// description offers. The platform codec, its four-character code and the
// extensions of each engine are the encoder registry's (CT5PresetMediaEncodingOptions).
struct CT5VideoCodecChoice {
  const char* codecId;
  const char* title;
  bool platformEncoder;       // the description offers the platform's encoder
  const char* ffmpegEncoder;  // the FFmpeg encoder it offers; nullptr for none
};
// The 13 codecs in menu order.
const std::array<CT5VideoCodecChoice, 13>& CT5VideoCodecChoices();

// The output format descriptions, one per codec in menu order: FFmpeg-only
// ("title", "codec", "extensions"), platform-only ("title", "codec",
// "codecType", "extensions" = ["mov"]) or both ("title", "apple", "ffmpeg",
// "extensions").
platform::Array CT5AvailableVideoOutputs();

// A codec id's extensions in the standard registry; empty for a value that
// is not a text or an id without an entry.
platform::Array CT5SelectedVideoCodecExtensionsTransformer(const platform::Value& value);

// "validBitDepths" → "validBitDepths-index".
std::string CT5IndexKeyForStandardRegistryKey(const std::string& key);
// The stored menu index of an entry: 0 when none is stored or it is not
// below the item count.
int64_t CT5StoredMenuIndex(const platform::Dictionary* entry, const std::string& key, int64_t itemCount);

// The whole part of frames ÷ nominal seconds of a frame-rate code.
int64_t CT5FrameRateKeyForCode(uint64_t code);
// The leading decimal number of a title, single precision, truncated; 0
// for a title that does not start with a number.
int64_t CT5TruncatedLeadingNumber(const std::string& title);
// A single-precision read of the text (0 for none).
float CT5LeadingFloat(const std::string& text);
// The text clamped to minimum..maximum when ending an edit; the text itself
// when it lies inside.
std::string CT5ClampedNumericText(const std::string& text, uint64_t minimum, uint64_t maximum);

// "44.100" for 44100 Hz; back to hertz, truncated.
std::string CT5SampleRateTitle(int64_t hertz);
int64_t CT5SampleRateFromTitle(const std::string& title);

// The excluded-track list after adding the smallest free track number from
// 1 upward, sorted by "trackNumber".
platform::Array CT5AddingExcludedAudioTrack(const platform::Array& tracks);
// The list without the entries at the given rows.
platform::Array CT5RemovingExcludedAudioTracks(const platform::Array& tracks, const std::vector<uint64_t>& rows);

class CT5EditPresetVideoViewController;

// The excluded-track table: the delete keys remove the selected rows when
// its delegate is the video tab.
class CT5EditPresetExcludeAudioTableView : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;
  void setVideoTab(CT5EditPresetVideoViewController* tab) { tab_ = tab; }
  std::vector<uint64_t> selectedRowIndexes() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CT5EditPresetVideoViewController* tab_ = nullptr;
};

// A row of the excluded audio tracks: the track number, which the user edits
// in place.
class CT5EditPresetExcludeAudioTableCellView : public QSpinBox {
 public:
  static constexpr const char* cellIdentifier = "excludeTrackCellView";
  explicit CT5EditPresetExcludeAudioTableCellView(QWidget* parent = nullptr) : QSpinBox(parent) {
    setObjectName(cellIdentifier);
  }
};

class CT5EditPresetVideoViewController : public CT5EditPresetViewController {
 public:
  explicit CT5EditPresetVideoViewController(QWidget* parent = nullptr);

  void setPresetToEdit(std::shared_ptr<CT5Preset> preset) override;

  void conformInterfaceToSelectionsMadeForPreset(const std::shared_ptr<CT5Preset>& preset);
  void activeAudioFormatChangedForPreset(const std::shared_ptr<CT5Preset>& preset);
  void updateInterfaceDependenciesBasedOnCurrentSelectionsForPreset(const std::shared_ptr<CT5Preset>& preset,
                                                                    bool synchronizeDefaults);
  // Titles of the Baseline, Main, Extended and High groups; the flag is true
  // while more groups follow.
  void enumerateH264Groupings(const std::function<void(const std::vector<std::string>&, bool, bool*)>& block) const;

  // Actions of the controls, reading their current selection.
  void popupFrameRateSelectionChanged();
  void updateSelectedOutputExtension();
  void anchorButtonPressed(QObject* sender);
  void selectedVideoCodecChanged();
  void selectedVideoDimensionsChanged();
  void videoAspectRatioPopupChanged();
  void genericInterfaceItemTriggeredNeedForGUIRefresh();
  void selectedAudioFormatPopupChanged();
  void audioSampleRatePopupSelectionChanged();
  void audioChannelsSelectionChanged();
  void selectedVideoBitRateOptionDidChange();
  void selectedVideoProfileDidChange();
  void selectedVideoBitDepthDidChange();
  void selectedColorPrimariesDidChange();
  void addExludedAudioTrackToPreset();
  void removeExcludedAudioTrackFromPreset();
  void controlTextDidChange(QLineEdit* field);
  void controlTextDidEndEditing(QLineEdit* field);
  void highlightAnchorButton(QPushButton* button);

  // Flags that the controls follow.
  bool hideCustomFPSItems() const { return hideCustomFPSItems_; }
  bool customDimensionsSelected() const { return customDimensionsSelected_; }
  bool scaledDimensionsSelected() const { return scaledDimensionsSelected_; }
  const platform::Array& availableVideoOutputs() const { return availableVideoOutputs_; }

  QComboBox* popupVideoCodecs() const { return popupVideoCodecs_; }
  QComboBox* popupVideoExtensions() const { return popupVideoExtensions_; }
  QComboBox* popupVideoFrameRate() const { return popupVideoFrameRate_; }
  QLineEdit* textCustomFPS() const { return textCustomFPS_; }
  QComboBox* popupVideoDimensions() const { return popupVideoDimensions_; }
  QLineEdit* textCustomWidth() const { return textCustomWidth_; }
  QLineEdit* textCustomHeight() const { return textCustomHeight_; }
  QCheckBox* preserveAspectRatioSwitch() const { return preserveAspectRatio_; }
  QComboBox* popupAspectRatioPreservation() const { return popupAspectRatioPreservation_; }
  QGroupBox* boxCropAnchor() const { return boxCropAnchor_; }
  // Cells 0 to 8, row by row from the top left.
  CT5CropAnchorButton* anchorButton(size_t cell) const { return anchorButtons_.at(cell); }
  QComboBox* popupVideoBitDepths() const { return popupVideoBitDepths_; }
  QComboBox* popupVideoColorSpace() const { return popupVideoColorSpace_; }
  QComboBox* popupVideoBitRate() const { return popupVideoBitRate_; }
  QComboBox* popupVideoProfile() const { return popupVideoProfile_; }
  QComboBox* popupProRes422BitDepth() const { return popupProRes422BitDepth_; }
  QComboBox* popupH264ColorRange() const { return popupH264ColorRange_; }
  QLineEdit* textRestrictedDataRate() const { return textRestrictedDataRate_; }
  QComboBox* audioFormatPopup() const { return audioFormatPopup_; }
  QComboBox* audioSampleRatePopup() const { return audioSampleRatePopup_; }
  QLineEdit* audioSampleRateCustomText() const { return audioSampleRateCustomText_; }
  QComboBox* audioChannelsPopup() const { return audioChannelsPopup_; }
  QLineEdit* audioChannelsCustomChannelsText() const { return audioChannelsCustomChannelsText_; }
  CT5EditPresetExcludeAudioTableView* audioTrackOmissionTable() const { return audioTrackOmissionTable_; }

  // Index of the item with that tag (and value, when given); -1 for none.
  static int indexOfItem(const QComboBox* menu, const QString& tag, const QVariant& value = {});
  static QString tagOfItem(const QComboBox* menu, int index);
  static bool itemIsEnabled(const QComboBox* menu, int index);

 private:
  void buildControls();
  void reloadExcludedTracks();
  std::optional<platform::Dictionary> registryEntry(const CT5Preset& preset) const;
  bool loadFrameRate(CT5Preset& preset);
  void loadBitDepth(const CT5Preset& preset, const platform::Dictionary* entry);
  void loadColorPrimaries(CT5Preset& preset);
  void loadBitRate(CT5Preset& preset, const platform::Dictionary* entry);
  void loadProfile(CT5Preset& preset, const platform::Dictionary* entry);
  void enableDimensionItems(const platform::Dictionary* entry);
  void loadDimensions(CT5Preset& preset);
  bool loadAspect(CT5Preset& preset);
  bool loadCropAnchor(CT5Preset& preset);
  bool loadAudioFormat(CT5Preset& preset, const platform::Dictionary* entry);
  void storeCustomDimensions(CT5Preset& preset);
  // The menu's own tooltip says why its chosen item is disabled.
  void showReasonOfDisabledChoice(QComboBox* menu);
  // The ProRes 422 depth and the H.264 range: enabled for their codecs.
  void enableCodecSpecificChoices(const CT5Preset& preset);

  platform::Array availableVideoOutputs_;
  bool hideCustomFPSItems_ = true;
  bool customDimensionsSelected_ = false;
  bool scaledDimensionsSelected_ = true;
  bool loading_ = false;

  QComboBox* popupVideoCodecs_ = nullptr;
  QComboBox* popupVideoExtensions_ = nullptr;
  QComboBox* popupVideoFrameRate_ = nullptr;
  QLineEdit* textCustomFPS_ = nullptr;
  QComboBox* popupVideoDimensions_ = nullptr;
  QLineEdit* textCustomWidth_ = nullptr;
  QLineEdit* textCustomHeight_ = nullptr;
  QCheckBox* preserveAspectRatio_ = nullptr;
  QComboBox* popupAspectRatioPreservation_ = nullptr;
  QGroupBox* boxCropAnchor_ = nullptr;
  std::array<CT5CropAnchorButton*, 9> anchorButtons_{};
  QComboBox* popupVideoBitDepths_ = nullptr;
  QComboBox* popupVideoColorSpace_ = nullptr;
  QComboBox* popupVideoBitRate_ = nullptr;
  QLineEdit* textRestrictedDataRate_ = nullptr;
  QComboBox* popupVideoProfile_ = nullptr;
  QComboBox* popupProRes422BitDepth_ = nullptr;
  QComboBox* popupH264ColorRange_ = nullptr;
  QCheckBox* useGPUAcceleration_ = nullptr;
  QComboBox* audioFormatPopup_ = nullptr;
  QComboBox* audioSampleRatePopup_ = nullptr;
  QLineEdit* audioSampleRateCustomText_ = nullptr;
  QLabel* audioSampleRateCustomLabel_ = nullptr;
  QComboBox* audioChannelsPopup_ = nullptr;
  QLineEdit* audioChannelsCustomChannelsText_ = nullptr;
  QLabel* audioChannelsCustomChannelsLabel_ = nullptr;
  QCheckBox* excludeCertainAudioTracks_ = nullptr;
  CT5EditPresetExcludeAudioTableView* audioTrackOmissionTable_ = nullptr;
};
