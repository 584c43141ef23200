// The output of an asset converter: one file written by the platform's
// asset writer under its final name in the converter's temporary folder and
// moved over the requested path only once writing has succeeded. The output
// makes the track converters that feed the writer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/AVCInternalMediaAssetConverterInput.h"
#include "conversion/AVCMediaTrackConverter.h"
#include "platform/media/asset_writer.h"

class AVCMediaConversionOptions;
class AVCTimecodeMediaTrackConverter;

// The writer's colour properties that tag a picture as Rec. 709 (primaries,
// transfer function and matrix).
platform::Value AVCRec709ColorProperties();

class AVCInternalMediaAssetConversionOutput : public AVCInternalMediaAssetConverterExtremity {
 public:
  // Base: the completion gets an empty error.
  virtual void finalizeOutputWithCompletionHandler(const AVCTrackConversionCompletion& completion);
  virtual bool openAllWriteMechanisims() { return false; }

  std::string finalConvertedFileName() const { return fileName_.get(); }
  void setFinalConvertedFileName(std::string name) { fileName_.set(std::move(name)); }
  std::string finalConvertedExtension() const { return extension_.get(); }
  void setFinalConvertedExtension(std::string extension) { extension_.set(std::move(extension)); }
  platform::URL finalConvertedURL() const { return url_.get(); }
  void setFinalConvertedURL(platform::URL url) { url_.set(std::move(url)); }

 private:
  platform::AtomicProperty<std::string> fileName_;
  platform::AtomicProperty<std::string> extension_;
  platform::AtomicProperty<platform::URL> url_;
};

class AVCInternalAVMediaAssetConversionOutput : public AVCInternalMediaAssetConversionOutput {
 public:
  // nullptr with the writer's error (or "Writer config error") when the
  // writer cannot be made for the temporary file.
  static std::shared_ptr<AVCInternalAVMediaAssetConversionOutput> interalAVConversionOutputWithOutputURL(
      const platform::URL& outputURL, const std::shared_ptr<AVCMediaAssetConverter2>& converter,
      const std::shared_ptr<AVCInternalMediaAssetConverterInput>& internalAssetConverter,
      std::shared_ptr<platform::Error>* error);

  std::shared_ptr<AVCMediaTrackConverter> createVideoTrackConverter();
  std::shared_ptr<AVCTimecodeMediaTrackConverter> timecodeTrackConverterTiedToVideoTrackConverter(
      const std::shared_ptr<AVCMediaTrackConverter>& videoTrackConverter);
  std::vector<std::shared_ptr<AVCMediaTrackConverter>> createAudioTrackConvertersForInternalMediaConverterInput(
      const std::shared_ptr<AVCInternalMediaAssetConverterInput>& input);
  platform::Dictionary videoWriterOptionsForVideoTrack(const platform::AssetTrackRef& track,
                                                       const std::shared_ptr<AVCMediaConversionOptions>& options) const;
  bool openAllWriteMechanisims() override;
  // Finishes writing, then renames the temporary file over the final path
  // (one atomic step: an existing file is replaced, never removed first).
  void finalizeOutputWithCompletionHandler(const AVCTrackConversionCompletion& completion) override;

  platform::AssetWriterRef avAssetWriter() const { return writer_.get(); }
  platform::URL convertedTempDirectoryURL() const { return tempURL_.get(); }

 private:
  platform::AtomicProperty<platform::AssetWriterRef> writer_;
  platform::AtomicProperty<platform::URL> tempURL_;
};
