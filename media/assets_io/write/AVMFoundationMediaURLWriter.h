// The writer of every QuickTime and MPEG-4 output: one movie file through
// the platform's asset writer. It registers platform writer inputs, starts
// the session at time zero and finishes the file; a failure of the platform
// writer is kept in error() before the finishing completion runs.
#pragma once

#include <memory>

#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/media/asset_writer.h"

class AVMFoundationMediaURLWriter : public AVMMediaURLWriter {
 public:
  // The file type is kAVMFileTypeKey, or a QuickTime movie. nullptr when
  // the platform refuses the URL or the file type.
  static std::shared_ptr<AVMFoundationMediaURLWriter> mediaWriterWithURL(const platform::URL& url,
                                                                         const platform::Dictionary* options);

  bool canAddInput(const std::shared_ptr<AVMMediaWriterInput>& input) override;
  bool addWriterInput(const std::shared_ptr<AVMMediaWriterInput>& input) override;
  bool beginWritingMedia() override;
  void finishMediaWritingWithCompletionHandler(AVMCompletionBlock completion) override;
  // One new platform writer input, not yet added.
  std::shared_ptr<AVMMediaWriterInput> unattachedWriterInputsForMediaType(const std::string& mediaType,
                                                                          const platform::Dictionary* options) override;

  platform::AssetWriterRef avAssetWriter() const;
  void setAvAssetWriter(platform::AssetWriterRef writer);

 private:
  platform::AssetWriterRef avAssetWriter_;
};
