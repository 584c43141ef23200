// Asset readers: read the samples of an asset's tracks through track
// outputs, either as stored (no output settings) or decoded (pictures in a
// requested pixel format, audio as linear PCM in requested settings).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/media/asset.h"
#include "platform/media/media_settings.h"
#include "platform/media/sample_buffer.h"

namespace platform {

enum class AssetReaderStatus { Unknown = 0, Reading = 1, Completed = 2, Failed = 3, Cancelled = 4 };

// A converter higher layers may register in place of libswscale: given a
// decoded picture and the wanted pixel format, a converted buffer, or
// nullptr when it does not convert that pair (libswscale is used then).
using PixelBufferConversionFunction =
    std::function<PixelBufferRef(const PixelBufferRef& source, uint32_t destinationPixelFormat)>;
void SetPixelBufferConversionFunction(PixelBufferConversionFunction function);
bool HasPixelBufferConversionFunction();

class AssetReader;

class AssetReaderTrackOutput {
 public:
  // Settings nullopt: samples as stored. Video settings hold
  // kCVPixelBufferPixelFormatTypeKey (a number, or a list whose first
  // number is used); audio settings hold kAVFormatIDKey 'lpcm' and the
  // LPCM keys. nullptr without a track.
  static std::shared_ptr<AssetReaderTrackOutput> assetReaderTrackOutputWithTrack(
      AssetTrackRef track, std::optional<Dictionary> outputSettings);

  const AssetTrackRef& track() const noexcept { return track_; }
  const std::string& mediaType() const;
  const std::optional<Dictionary>& outputSettings() const noexcept { return settings_; }

  // For a few pictures (a poster, a thumbnail) rather than a whole track:
  // the decoder's threads then share each picture instead of keeping one
  // picture per thread in flight, so the first picture comes out without
  // one per thread being decoded before it. Set before reading starts.
  void setDecodesFewPictures(bool few) noexcept { fewPictures_ = few; }
  bool decodesFewPictures() const noexcept { return fewPictures_; }

  // The next sample, or nullptr at the end or on failure (the reader's
  // status tells which).
  SampleBufferRef copyNextSampleBuffer();

 private:
  friend class AssetReader;
  AssetReaderTrackOutput() = default;
  AssetTrackRef track_;
  std::optional<Dictionary> settings_;
  std::weak_ptr<AssetReader> reader_;
  size_t index_ = 0;
  bool fewPictures_ = false;
};

using AssetReaderTrackOutputRef = std::shared_ptr<AssetReaderTrackOutput>;

class AssetReader : public std::enable_shared_from_this<AssetReader> {
 public:
  static std::shared_ptr<AssetReader> assetReaderWithAsset(AssetRef asset, std::shared_ptr<Error>* error = nullptr);
  ~AssetReader();

  const AssetRef& asset() const noexcept { return asset_; }
  // Outputs can be added before reading starts, one per track, for tracks of this asset.
  bool canAddOutput(const AssetReaderTrackOutputRef& output) const;
  void addOutput(const AssetReaderTrackOutputRef& output);
  std::vector<AssetReaderTrackOutputRef> outputs() const;

  // The part of the asset to read; set before startReading. The default
  // is everything.
  void setTimeRange(const MediaTimeRange& range);
  MediaTimeRange timeRange() const;

  bool startReading();
  void cancelReading();
  AssetReaderStatus status() const;
  std::shared_ptr<Error> error() const;

 private:
  friend class AssetReaderTrackOutput;
  struct Impl;
  AssetReader();
  SampleBufferRef nextSample(size_t outputIndex);

  AssetRef asset_;
  std::unique_ptr<Impl> impl_;
};

using AssetReaderRef = std::shared_ptr<AssetReader>;

}  // namespace platform
