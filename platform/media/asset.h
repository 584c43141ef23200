// Assets: a media file opened for inspection, with its tracks. Files are
// opened by absolute path with the file protocol alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/format_description.h"
#include "platform/media/media_records.h"

namespace platform {

// Option of assetWithURL: ask for exact durations (always given here).
inline constexpr const char* kAVURLAssetPreferPreciseDurationAndTimingKey =
    "AVURLAssetPreferPreciseDurationAndTimingKey";

// Error domain and codes of the media layer.
inline constexpr const char* kAVFoundationErrorDomain = "AVFoundationErrorDomain";
inline constexpr int64_t kAVErrorUnknown = -11800;
inline constexpr int64_t kAVErrorFileFormatNotRecognized = -11828;
inline constexpr int64_t kAVErrorFileFailedToParse = -11829;
inline constexpr int64_t kAVErrorDecodeFailed = -11821;
inline constexpr int64_t kAVErrorEncoderNotFound = -11834;
inline constexpr int64_t kAVErrorFileAlreadyExists = -11823;
inline constexpr int64_t kAVErrorOperationNotAllowed = -11862;
inline constexpr int64_t kAVErrorNoDataCaptured = -11805;

class Asset;

class AssetTrack {
 public:
  std::shared_ptr<Asset> asset() const { return asset_.lock(); }
  int32_t trackID() const noexcept { return trackID_; }
  // "vide", "soun", "tmcd", ...
  const std::string& mediaType() const noexcept { return mediaType_; }
  bool hasMediaType(const std::string& type) const { return mediaType_ == type; }
  MediaTimeRange timeRange() const noexcept { return timeRange_; }
  int32_t naturalTimeScale() const noexcept { return naturalTimeScale_; }
  float nominalFrameRate() const noexcept { return nominalFrameRate_; }
  Size naturalSize() const noexcept { return naturalSize_; }
  float estimatedDataRate() const noexcept { return estimatedDataRate_; }
  const std::vector<FormatDescriptionRef>& formatDescriptions() const noexcept { return formatDescriptions_; }
  // The codec is one the platform decodes (compressed samples can always be read).
  bool isPlayable() const noexcept { return playable_; }
  bool isDecodable() const noexcept { return decodable_; }
  // The tracks associated with this one by type ("tmcd" for a timecode track).
  std::vector<int32_t> associatedTrackIDs(const std::string& type) const;
  // Index of the track's stream in the file.
  int streamIndex() const noexcept { return streamIndex_; }

 private:
  friend class Asset;
  std::weak_ptr<Asset> asset_;
  int32_t trackID_ = 0;
  int streamIndex_ = -1;
  std::string mediaType_;
  MediaTimeRange timeRange_ = kMediaTimeRangeInvalid;
  int32_t naturalTimeScale_ = 0;
  float nominalFrameRate_ = 0;
  Size naturalSize_{};
  float estimatedDataRate_ = 0;
  std::vector<FormatDescriptionRef> formatDescriptions_;
  bool playable_ = false;
  bool decodable_ = false;
  std::vector<std::pair<std::string, int32_t>> associations_;
};

using AssetTrackRef = std::shared_ptr<AssetTrack>;

class Asset : public std::enable_shared_from_this<Asset> {
 public:
  // Opens a local file. nullptr with an error when the file cannot be read
  // or holds no media.
  static std::shared_ptr<Asset> assetWithURL(const URL& url, const Dictionary& options = {},
                                             std::shared_ptr<Error>* error = nullptr);

  const platform::URL& url() const noexcept { return url_; }
  MediaTime duration() const noexcept { return duration_; }
  const std::vector<AssetTrackRef>& tracks() const noexcept { return tracks_; }
  std::vector<AssetTrackRef> tracksWithMediaType(const std::string& mediaType) const;
  AssetTrackRef trackWithTrackID(int32_t trackID) const;
  // The container's short name as FFmpeg gives it ("mov,mp4,m4a,3gp,3g2,mj2", "wav", ...).
  const std::string& containerFormatName() const noexcept { return containerName_; }
  // The start timecode of the file's timecode track, "HH:MM:SS:FF" (";" before
  // the frames when drop-frame), or empty.
  const std::string& startTimecode() const noexcept { return startTimecode_; }

 private:
  Asset() = default;
  platform::URL url_;
  MediaTime duration_ = kMediaTimeInvalid;
  std::vector<AssetTrackRef> tracks_;
  std::string containerName_;
  std::string startTimecode_;
};

using AssetRef = std::shared_ptr<Asset>;

// Absolute path of a file URL for the media layer; empty when not a file URL.
std::string MediaFilePath(const URL& url);

}  // namespace platform
