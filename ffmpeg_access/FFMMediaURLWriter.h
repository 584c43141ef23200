// FFMMediaURLWriter writes one output media file through FFmpeg's muxers:
// it reserves a free output name, picks the muxer from the file's extension
// and the requested codecs, opens the file (file protocol only), creates one
// stream and encoder per writer input, writes the header and, at the end,
// drains the encoders, writes the trailer and closes the file.
//
// The chosen codecs are kept in the writer (FFmpeg's muxer descriptions are
// shared and read-only). Packets of all inputs reach the one output context
// one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_access/FFMMediaWriterInput.h"
#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/media/ffmpeg_support.h"

class FFMMediaURLWriter : public AVMMediaURLWriter {
 public:
  FFMMediaURLWriter() = default;
  ~FFMMediaURLWriter() override;

  // The codec numbers under "videoFormatKey" and "audioFormatKey" (0 when
  // absent) and the extension under "preferredExtensionKey".
  static std::optional<platform::URL> mediaURLToBeWrittenAtDirectory(const std::string& directory,
                                                                     const std::string& preferredFileName,
                                                                     const platform::Dictionary* options);
  // "<name>.<ext>", else "<name>-N.<ext>" from 2, reserved by creating the
  // empty file exclusively (a file made meanwhile by someone else is never
  // taken). nullopt without an extension, for a name or extension that
  // would leave the directory, or when no name can be reserved.
  static std::optional<platform::URL> mediaURLToBeWrittenAtDirectory(const std::string& directory,
                                                                     const std::string& preferredFileName,
                                                                     const std::string& preferredExtension,
                                                                     int64_t videoFormat, int64_t audioFormat);
  // An opened writer, or nullptr (no muxer for the codecs and path, a file
  // that cannot be opened for writing). A refused URL that names an empty
  // file (the reservation of mediaURLToBeWrittenAtDirectory) loses it.
  static std::shared_ptr<FFMMediaURLWriter> mediaWriterWithURL(const platform::URL& url,
                                                               const platform::Dictionary* options);

  bool canAddInput(const std::shared_ptr<AVMMediaWriterInput>& input) override;
  bool addWriterInput(const std::shared_ptr<AVMMediaWriterInput>& input) override;
  std::shared_ptr<AVMMediaWriterInput> unattachedWriterInputsForMediaType(const std::string& mediaType,
                                                                          const platform::Dictionary* options) override;
  // "Write header opened" on success.
  bool beginWritingMedia() override;
  // Once: every encoder drained, the trailer written, the file closed. A
  // failure (of the trailer, or one an input noted) is kept in error()
  // before the completion runs, and the file is closed and removed, so that
  // no partial file stays under the output's name; the completion runs on
  // every call, before the call returns.
  void finishMediaWritingWithCompletionHandler(AVMCompletionBlock completion) override;
  // Keeps the first failure of an input (a buffer that did not encode, a
  // packet that was not written) as the writer's error. Nothing is retried
  // and later buffers are still tried, but the file is not reported as
  // written in full.
  void noteWriteFailure(const std::string& message);
  void closeOutputContext();
  // Serialised across inputs; the packet's times are in the stream's time
  // base.
  bool writePacketToOutput(AVPacket* packet);
  void duplicateContentOfStream(AVStream*) {}

  platform::URL outputURL() const { return outputURL_; }
  AVIOContext* outputIOContext() const { return formatContext_ ? formatContext_->pb : nullptr; }
  AVFormatContext* formatContext() const { return formatContext_.get(); }
  // The codecs the writer creates its encoders from.
  AVCodecID videoCodec() const { return videoCodec_; }
  AVCodecID audioCodec() const { return audioCodec_; }
  bool headerWritten() const { return headerWritten_; }
  // Whether the file lays every track out from its own start (MXF, AVI, DV):
  // a track's start against the others is not kept, only its samples.
  bool tracksStartWithTheFile() const;

 private:
  // The codec of an audio input: the writer's own, or for linear PCM the
  // word size the input's essence names where the container holds it.
  AVCodecID LinearPCMCodecOfInput(FFMMediaWriterInput& input) const;
  platform::URL outputURL_;
  // The muxer context; it owns the byte stream it writes into.
  platform::ffmpeg::OutputContextPtr formatContext_;
  AVCodecID videoCodec_ = AV_CODEC_ID_NONE;
  AVCodecID audioCodec_ = AV_CODEC_ID_NONE;
  bool headerWritten_ = false;
  bool closed_ = false;
  bool failed_ = false;
  std::mutex writeMutex_;
  std::mutex failureMutex_;
  platform::DispatchOnce closeToken;
};
