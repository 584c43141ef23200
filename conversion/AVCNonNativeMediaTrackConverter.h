// Converts a track the platform reader cannot read: decoded frames come from
// a media-foundation track pipeline (FFmpeg, camera raw, image volumes). A
// small pipeline of serial queues reads frames (dropping or repeating them
// for the output rate), processes them (resizing, colour table, overlays)
// and keeps about one ready frame ahead of the writer, whose data-request
// block re-times every frame at a constant output frame duration.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "colour/CCFColorTransformer.h"
#include "conversion/AVCFrameRateConverter.h"
#include "conversion/AVCMediaTrackConverter.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "media/time_imaging/image/AVMImageResampler.h"

class AVCNonNativeMediaTrackConverter : public AVCMediaTrackConverter,
                                        public std::enable_shared_from_this<AVCNonNativeMediaTrackConverter> {
 public:
  using FrameList = std::vector<std::shared_ptr<AVMMediaFrame>>;

  AVCNonNativeMediaTrackConverter();
  ~AVCNonNativeMediaTrackConverter() override;

  // The converter of the output: an MPEG-4 writer gets a compressing writer
  // input (frames go through a pixel adaptor); every other file type a
  // pass-through input fed by a compression session. nullptr when the
  // writer input or, for video, the session cannot be made.
  template <class T>
  static std::shared_ptr<T> trackConverterForAssetTrackIOPipeline(
      const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline, const platform::AssetWriterRef& writer,
      const std::shared_ptr<AVCMediaConversionOptions>& options, const platform::MediaTime& outputFrameDuration,
      const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
    auto converter = std::make_shared<T>();
    if (!converter->configureForPipeline(pipeline, writer, options, outputFrameDuration, delegate)) return nullptr;
    return converter;
  }
  static std::shared_ptr<AVCNonNativeMediaTrackConverter> trackConverterWithAssetTrackIOPipeline(
      const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline, const platform::AssetWriterInputRef& input,
      const platform::MediaTime& frameDuration);
  // Writer settings carrying the description's clean aperture and pixel
  // aspect ratio; nullopt when it has neither.
  static std::optional<platform::Dictionary> convertedFormatDescription(
      const platform::FormatDescriptionRef& description);

  bool hasVideo() const override;
  void convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) override;
  void asynchronusFrameReadingConvertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) {
    convertMediaTrackWithCompletionHandler(std::move(completion));
  }

  // The append step: the end time of the batch, or the invalid time when
  // nothing was appended. The base appends nothing.
  virtual platform::MediaTime appendFullyProcessedMediaFramesToTheWriterInput(const FrameList& frames,
                                                                              const platform::MediaTimeRange& range);
  platform::MediaTime appendMediaFramesToTheWriterInput(const FrameList& frames) {
    return appendMediaFramesToTheWriterInput(frames, platform::kMediaTimeRangeInvalid);
  }
  virtual platform::MediaTime appendMediaFramesToTheWriterInput(const FrameList&, const platform::MediaTimeRange&) {
    return platform::kMediaTimeInvalid;
  }
  // Up to n processed frames from the head of the ready list; each taken
  // frame is replaced by a newly read one. Empty at the end of the track.
  FrameList retrieveNumberOfEnqueuedFrames(uint64_t count);
  void asynchronuslyReadProcessAndEnqueueNumberOfFrames(uint64_t count,
                                                        std::function<void(uint64_t, uint64_t)> completionHandler);
  // Processes the frames (resizing, colour table, overlays) on the frame
  // process queue, then calls the completion there, exactly once.
  void asynchronuslyProcessReadFrames(FrameList frames, std::function<void()> completionHandler);
  void eliminateHeadOfFramesBeingCompressedQueue();

  // Output size of the compression session and of resized frames: the
  // desired size, the decoded size where one side is unset (keeping the
  // aspect when only one side is given).
  static platform::Size outputDimensionsForDecodedDimensions(const platform::Size& decoded, uint64_t desiredWidth,
                                                             uint64_t desiredHeight);

  std::shared_ptr<AVMAssetTrackIOPipeline> trackIOPipeline() const { return pipeline_.get(); }
  platform::MediaTime outputFrameDuration() const { return outputFrameDuration_.get(); }
  platform::MediaTime lastWrittenTime() const { return lastWrittenTime_.get(); }
  void setLastWrittenTime(const platform::MediaTime& time) { lastWrittenTime_.set(time); }
  platform::MediaTime initialImageTime() const { return initialImageTime_.get(); }
  void setInitialImageTime(const platform::MediaTime& time) { initialImageTime_.set(time); }
  std::shared_ptr<AVMImageResampling> imageTransformer() const { return imageTransformer_.get(); }
  std::shared_ptr<CCFColorTransformer> colorTransformer() const { return colorTransformer_.get(); }
  size_t framesBeingCompressedCount() const;
  // Made empty and not otherwise used.
  FrameList duplicateOfLastFrameBeforeCompression() const;
  void setDuplicateOfLastFrameBeforeCompression(FrameList frames);

  bool frameReadingComplete = false;  // on frameReadQueue only
  uint32_t pixelBufferPixelFormat = 0;
  uint64_t maximumNumberOfReadyFrames = 1;
  uint64_t outputWidth = static_cast<uint64_t>(INT64_MAX);
  uint64_t outputHeight = static_cast<uint64_t>(INT64_MAX);
  uint64_t nativeWidth = static_cast<uint64_t>(INT64_MAX);
  uint64_t nativeHeight = static_cast<uint64_t>(INT64_MAX);
  uint64_t truncatedNativeToOutputWidthRatio = 1;
  double actualNativeToOutputWidthRatio = 1.0;
  uint64_t truncatedNativeToOutputHeightRatio = 1;
  double actualNativeToOutputHeightRatio = 1.0;

 protected:
  // Media type of the writer input the subclass makes ("vide", "soun"), or empty.
  virtual std::string writerMediaType() const { return {}; }

 public:
  virtual bool configureForPipeline(const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline,
                                    const platform::AssetWriterRef& writer,
                                    const std::shared_ptr<AVCMediaConversionOptions>& options,
                                    const platform::MediaTime& outputFrameDuration,
                                    const std::shared_ptr<AVCMediaConverterDelegate>& delegate);

 protected:
  void holdFramesForCompression(const FrameList& frames);
  void setPipelineAndFrameDuration(const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline,
                                   const platform::MediaTime& frameDuration) {
    pipeline_.set(pipeline);
    outputFrameDuration_.set(frameDuration);
  }
  // Records a failure of the session's output callback; the run ends with it.
  void noteOutputFailure(std::shared_ptr<platform::Error> error);

  platform::AtomicProperty<std::shared_ptr<CCFColorTransformer>> colorTransformer_;

 private:
  struct Run;
  void readFrames(uint64_t count);
  void processFrames(FrameList frames);
  void configureForFirstFrame(const std::shared_ptr<AVMVideoMediaFrame>& frame);
  void writerBlock();
  void finishRun(std::shared_ptr<platform::Error> error);

  platform::AtomicProperty<std::shared_ptr<AVMAssetTrackIOPipeline>> pipeline_;
  platform::AtomicProperty<platform::MediaTime> outputFrameDuration_{platform::kMediaTimeInvalid};
  platform::AtomicProperty<platform::MediaTime> lastWrittenTime_{platform::kMediaTimeZero};
  platform::AtomicProperty<platform::MediaTime> initialImageTime_{platform::kMediaTimeInvalid};
  platform::AtomicProperty<std::shared_ptr<AVMImageResampling>> imageTransformer_;
  std::function<void(const platform::PixelBufferRef&)> yuvPixelConversionBlock_;
  std::shared_ptr<AVCFrameRateExtender> frameRateExtender_;
  std::shared_ptr<AVCFrameRateReducer> frameRateReducer_;
  std::once_flag processingConfigToken_;

  std::shared_ptr<platform::DispatchQueue> eliminationQueue_;
  std::shared_ptr<platform::DispatchQueue> frameAdditionQueue_;
  std::shared_ptr<platform::DispatchQueue> frameReadQueue_;
  std::shared_ptr<platform::DispatchQueue> frameProcessQueue_;

  // The ready list and its end mark, guarded by readyMutex_; retrieval
  // waits on readyChanged_.
  mutable std::mutex readyMutex_;
  std::condition_variable readyChanged_;
  std::deque<std::shared_ptr<AVMMediaFrame>> framesReadyToBeCompressed_;
  bool frameQueueingComplete_ = false;

  mutable std::mutex compressingMutex_;
  std::deque<std::shared_ptr<AVMMediaFrame>> framesBeingCompressed_;
  FrameList duplicateOfLastFrameBeforeCompression_;
  std::mutex failureMutex_;
  std::shared_ptr<platform::Error> outputFailure_;
  std::shared_ptr<Run> run_;
};

class AVCNonNativeVideoTrackConverter : public AVCNonNativeMediaTrackConverter {
 public:
  static std::shared_ptr<AVCNonNativeVideoTrackConverter> trackConverterForAssetTrackIOPipeline(
      const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline, const platform::AssetWriterRef& writer,
      const std::shared_ptr<AVCMediaConversionOptions>& options, const platform::MediaTime& outputFrameDuration,
      const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
    return AVCNonNativeMediaTrackConverter::trackConverterForAssetTrackIOPipeline<AVCNonNativeVideoTrackConverter>(
        pipeline, writer, options, outputFrameDuration, delegate);
  }

  // The configuration-options form: writer settings given directly. ProRes
  // settings give a pass-through input fed by a ProRes session of the
  // settings' size; other settings an input that compresses. No conversion
  // options are stored. nullptr when the input or the session cannot be made.
  static std::shared_ptr<AVCNonNativeVideoTrackConverter> trackConverterForAssetTrackIOPipeline(
      const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline, const platform::AssetWriterRef& writer,
      const platform::Dictionary& configurationOptions, const std::optional<platform::Dictionary>& writerOptions,
      const platform::MediaTime& outputFrameDuration, const std::shared_ptr<AVCMediaConverterDelegate>& delegate);

  platform::MediaTime appendFullyProcessedMediaFramesToTheWriterInput(const FrameList& frames,
                                                                      const platform::MediaTimeRange& range) override;
  // The single-step append, which the pipeline does not use: the same timing,
  // and on the session route also what the process step does (colour table
  // and overlays, configured once from the first frame); frames before the
  // start of a valid range are not encoded. The adaptor route only appends.
  platform::MediaTime appendMediaFramesToTheWriterInput(const FrameList& frames,
                                                        const platform::MediaTimeRange& range) override;
  using AVCNonNativeMediaTrackConverter::appendMediaFramesToTheWriterInput;
  // A test picture: a '420v' image of the size whose bytes are random values
  // from 13 to 235; nullptr for a size below one pixel.
  static AVMImageRef empty420ImageWithDimensions(const platform::Size& dimensions);
  // An 8-bit interleaved 4:2:2 image as a new '420v' bi-planar image;
  // nullptr when the source cannot be read.
  static AVMImageRef yuv422Toyuv420Experiment(const AVMImageRef& image);

  // State of the single-step append.
  bool startTimeEstablished = false;
  bool attemptedToConfigureColorTransformer = false;
  double startInTime = 0;

  // A session of the output size for the codec of the options, whose output
  // is appended to the writer input; false when it cannot be made.
  bool establishCompressionCallbackWithConversionOptions(const std::shared_ptr<AVCMediaConversionOptions>& options);
  // The session of the configuration-options form: the ProRes codec of the
  // writer options ('apcn', or 'ap4h' for 4444) at their width and height
  // (420 x 280 when they give none), without hardware acceleration.
  bool establishCompressionCallBackWithConfigurationOptions(const platform::Dictionary& configurationOptions,
                                                            const platform::Dictionary& writerOptions);

  std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> pixelAdaptor() const { return adaptor_.get(); }

 protected:
  std::string writerMediaType() const override { return platform::kAVMediaTypeVideo; }

 public:
  // Makes the writer input (and for non-MPEG-4 writers the session) and
  // stores what the run needs; false when either cannot be made.
  bool configureForPipeline(const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline,
                            const platform::AssetWriterRef& writer,
                            const std::shared_ptr<AVCMediaConversionOptions>& options,
                            const platform::MediaTime& outputFrameDuration,
                            const std::shared_ptr<AVCMediaConverterDelegate>& delegate) override;

 private:
  void compressedOutput(int status, platform::SampleBufferRef sample);
  platform::AtomicProperty<std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor>> adaptor_;
};

// The audio counterpart exists with its fields; it appends nothing, so it
// cannot convert a track, and no path of the system makes it.
class AVCNonNativeAudioTrackConverter : public AVCNonNativeMediaTrackConverter {
 public:
  platform::MediaTime appendMediaFramesToTheWriterInput(const FrameList& frames,
                                                        const platform::MediaTimeRange& range) override;
  uint32_t outputAudioFormat = platform::kAudioFormatLinearPCM;
  double sampleRate = 0;

 protected:
  std::string writerMediaType() const override { return platform::kAVMediaTypeAudio; }
};
