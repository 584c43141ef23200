// Export sessions: copy an asset into a new file of another type. Only the
// pass-through preset is offered: every video and audio sample is copied
// as it is, and a timecode track's start timecode is carried over.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/media/asset.h"

namespace platform {

inline constexpr const char* kAVAssetExportPresetPassthrough = "AVAssetExportPresetPassthrough";
// A preset name that options may carry; sessions are not made with it.
inline constexpr const char* kAVAssetExportPreset640x480 = "AVAssetExportPreset640x480";

enum class AssetExportSessionStatus {
  Unknown = 0,
  Waiting = 1,
  Exporting = 2,
  Completed = 3,
  Failed = 4,
  Cancelled = 5
};

class AssetExportSession : public std::enable_shared_from_this<AssetExportSession> {
 public:
  // nullptr for a preset other than pass-through or no asset.
  static std::shared_ptr<AssetExportSession> exportSessionWithAsset(AssetRef asset, const std::string& presetName);

  const AssetRef& asset() const noexcept { return asset_; }
  const std::string& presetName() const noexcept { return preset_; }
  void setOutputURL(const URL& url) { url_ = url; }
  const URL& outputURL() const noexcept { return url_; }
  // One of the writer's file types (QuickTime movie, MPEG-4, ...).
  void setOutputFileType(const std::string& fileType) { fileType_ = fileType; }
  const std::string& outputFileType() const noexcept { return fileType_; }
  void setShouldOptimizeForNetworkUse(bool optimize) noexcept { optimizeForNetwork_ = optimize; }

  // Copies on another thread, then calls the handler; status() tells how it ended.
  void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
  void cancelExport();

  AssetExportSessionStatus status() const;
  std::shared_ptr<Error> error() const;
  float progress() const;

 private:
  AssetExportSession() = default;
  void run();
  void finish(AssetExportSessionStatus status, std::shared_ptr<Error> error);

  AssetRef asset_;
  std::string preset_;
  URL url_;
  std::string fileType_;
  bool optimizeForNetwork_ = false;
  mutable std::mutex mutex_;
  AssetExportSessionStatus status_ = AssetExportSessionStatus::Unknown;
  std::shared_ptr<Error> error_;
  float progress_ = 0;
  bool cancelled_ = false;
};

}  // namespace platform
