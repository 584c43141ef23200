// The timecode choices of a preset, or of one queue item whose timecode was
// customised: where the start timecode and the timecode rate come from, and
// how the two are worked out from the item's source media file details.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "format_detection/HDFMediaFileDetail.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/keyed_archive.h"

// Where the start timecode comes from.
inline constexpr int64_t kCT5TimecodeSourceMetadata = 0;
inline constexpr int64_t kCT5TimecodeSourceCreationDate = 2;
inline constexpr int64_t kCT5TimecodeSourceStored = 3;

using CT5MediaFileList = std::vector<std::shared_ptr<HDFMediaFileDetail>>;

class CT5PresetTimecodeInterface : public platform::Archivable {
 public:
  CT5PresetTimecodeInterface() = default;

  static std::shared_ptr<CT5PresetTimecodeInterface> timecodeInterface();
  // Makes the unarchiver know this class (once per process).
  static void registerArchiveClass();

  std::shared_ptr<CT5PresetTimecodeInterface> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"CT5PresetTimecodeInterface", "NSObject"}; }

  AVMBCDTimecode bcdTimecodeFromListOfMediaFiles(const CT5MediaFileList& files) const;
  // 0 for none.
  AVMVideoFrameRate videoFrameRateFromListOfMediaFiles(const CT5MediaFileList& files) const;
  // Start timecode with its frames count halved until it fits the rate, and
  // the rate; the completion runs before this returns.
  void normalizedFrameRateAndBCDStartTimecodeForListOfFiles(
      const CT5MediaFileList& files,
      const std::function<void(AVMBCDTimecode bcdTimecode, AVMVideoFrameRate frameRate)>& completionHandler) const;

  AVMBCDTimecode bcdTimecode() const;
  void setBcdTimecode(AVMBCDTimecode value);
  int64_t tcValueSource() const;
  void setTcValueSource(int64_t value);
  // Stored only.
  bool forceFrameRate() const;
  void setForceFrameRate(bool value);
  bool forceDropFrame() const;
  void setForceDropFrame(bool value);
  // 1 the sources' rate, 4 half of it, 8 or 32 the custom rate; others none.
  int64_t frameRateOutputType() const;
  void setFrameRateOutputType(int64_t value);
  AVMFramesPerSeconds customFPS() const;
  void setCustomFPS(AVMFramesPerSeconds value);

 private:
  mutable std::mutex mutex_;
  AVMBCDTimecode bcdTimecode_ = kInvalidBCDTimecode;
  int64_t tcValueSource_ = kCT5TimecodeSourceMetadata;
  bool forceFrameRate_ = false;
  bool forceDropFrame_ = false;
  int64_t frameRateOutputType_ = 1;
  AVMFramesPerSeconds customFPS_ = kInvalidFramesPerSeconds;
};
