/*
 * Turns a media file that FFmpeg can open into a composition with one track for each usable audio
 * or video stream, and picks the track readers that later read them. The asset functions differ
 * only in how deeply the file is probed and how many audio frames are sampled; both end in the
 * three-argument assetForMediaFileAtURL. That one opens the file, takes the overall duration, then
 * walks the streams and lets the two add functions set time range, frame rate and channels. The
 * FFmpeg context lives only for that call, so stream pointers must not be kept beyond it.
 */
#include "ffmpeg_access/FFMAssetFileIOPipeline.h"

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMDecoder.h"
#include "platform/media/probed_input.h"

namespace {

// Opens a local file (FFmpeg's file protocol alone); with `findStreamInfo`
// the streams are probed too, or take a held probe's information.
platform::ffmpeg::FormatContextPtr OpenFile(const platform::URL& url, bool findStreamInfo) {
  // Comes before either way of opening, because FFmpeg already allocates while it reads a header.
  FFMLimitAllocations();
  if (findStreamInfo) return platform::ffmpeg::OpenInputFileForReading(url.path());
  return platform::ffmpeg::OpenInputFile(url.path(), nullptr, platform::ffmpeg::InputProbe::HeaderOnly);
}

// Start and duration stay in the stream's own ticks, and the time base goes with them. A negative
// start also becomes 0, since the unsigned cast would turn -1024 into an enormous time; the
// duration is not shortened for it.
AVMTimeRange StreamTimeRange(const AVStream* stream) {
  // A stream without a known start or duration starts at 0 and has no
  // length: FFmpeg's no-value markers are not times.
  const uint64_t start =
      stream->start_time != AV_NOPTS_VALUE && stream->start_time >= 0 ? uint64_t(stream->start_time) : 0;
  const uint64_t duration =
      stream->duration != AV_NOPTS_VALUE && stream->duration >= 0 ? uint64_t(stream->duration) : 0;
  return AVMTimeRangeMake(FFMBase::timeBaseOfStream(stream), start, duration);
}

}  // namespace

std::shared_ptr<AVMAssetTrackReader> FFMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) {
  if (mediaType == kAVMMediaTypeAudio)
    return std::make_shared<FFMAudioAssetTrackReader>(track, frameManagementDelegate);
  if (mediaType == kAVMMediaTypeVideo)
    return std::make_shared<FFMVideoAssetTrackReader>(track, frameManagementDelegate);
  // Other media types are left to the base class, unlike in
  // preferredAssetTrackReaderInstanceForMediaType, where whatever is not video gets an audio
  // reader.
  return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, frameManagementDelegate);
}

std::shared_ptr<AVMAssetTrackReader> FFMAssetTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(
    uint64_t mediaType) {
  if (mediaType == kAVMMediaTypeVideo) return std::make_shared<FFMVideoAssetTrackReader>();
  return std::make_shared<FFMAudioAssetTrackReader>();
}

// Gives nullptr both when there is no reader yet and when the reader is not one of the FFmpeg
// classes, so callers must test the result.
std::shared_ptr<FFMAssetTrackReader> FFMAssetTrackIOPipeline::ffmpegTrackReader() const {
  return std::dynamic_pointer_cast<FFMAssetTrackReader>(trackReader());
}

std::shared_ptr<AVMMutableComposition> FFMAssetFileIOPipeline::assetForMediaFileAtURL(const platform::URL& url) {
  return assetForMediaFileAtURL(url, true, 2000);
}

// Reads the header alone and samples at most 5 audio frames, against full probing and 2000 above.
// Values that FFmpeg only finds by probing may therefore be unset, and the fallbacks below apply.
std::shared_ptr<AVMMutableComposition> FFMAssetFileIOPipeline::pictureAssetForMediaFileAtURL(const platform::URL& url) {
  return assetForMediaFileAtURL(url, false, 5);
}

std::shared_ptr<AVMMutableComposition> FFMAssetFileIOPipeline::assetForMediaFileAtURL(const platform::URL& url,
                                                                                      bool findStreamInfo,
                                                                                      uint64_t audioFramesToSample) {
  auto context = OpenFile(url, findStreamInfo);
  if (!context) return nullptr;
  // FFmpeg counts the container's duration in AV_TIME_BASE units, 10,000,000 for ten seconds, and
  // not in a stream's ticks, so it must go with the context time base. An unknown or negative
  // duration becomes 0.
  const uint64_t duration =
      context->duration != AV_NOPTS_VALUE && context->duration > 0 ? uint64_t(context->duration) : 0;
  auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(FFMBase::formatContextTimeBase(), duration);
  if (!composition) return nullptr;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    // A skipped stream does not renumber the rest: tracks are added under FFmpeg's stream index,
    // so when stream 1 is passed over, streams 0 and 2 keep those numbers.
    if (!FFMBase::mediaTypeIsSupported(type) || !FFMBase::timeBaseIsValid(stream->time_base)) continue;
    if (type == AVMEDIA_TYPE_AUDIO)
      addAudioTrackToComposition(composition, stream, context.get(), audioFramesToSample);
    else if (type == AVMEDIA_TYPE_VIDEO)
      addVideoTrackToComposition(composition, stream, context.get());
  }
  // A track that could not be added does not fail the file, so the composition may come back with
  // fewer tracks than streams, or with none.
  return composition;
}

std::shared_ptr<AVMMutableCompositionTrack> FFMAssetFileIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<AVMMutableComposition>& composition, const AVStream* fromStream, AVFormatContext*) {
  if (!composition || !fromStream) return nullptr;
  auto track =
      composition->addMutableTrackOfMediaType(uint64_t(FFMBase::mediaTypeForFFmpegMediaType(AVMEDIA_TYPE_VIDEO)),
                                              StreamTimeRange(fromStream), fromStream->index);
  if (!track) return nullptr;
  AVRational rate = fromStream->r_frame_rate;
  // A rate with a zero on either side is unknown and could not be divided, so 30000/1000, or 30
  // frames per second, stands in for it.
  if (rate.num == 0 || rate.den == 0) rate = AVRational{30000, 1000};
  const AVMFramesPerSeconds fps = FFMBase::frameRateFromAVFrameRate(rate);
  track->setNaturalFrameRate(fps);
  track->setPlaybackFrameRate(fps);
  return track;
}

std::shared_ptr<AVMMutableCompositionTrack> FFMAssetFileIOPipeline::addAudioTrackToComposition(
    const std::shared_ptr<AVMMutableComposition>& composition, const AVStream* fromStream, AVFormatContext* inContext,
    uint64_t framesToSample) {
  if (!composition || !fromStream) return nullptr;
  auto track =
      composition->addMutableTrackOfMediaType(uint64_t(FFMBase::mediaTypeForFFmpegMediaType(AVMEDIA_TYPE_AUDIO)),
                                              StreamTimeRange(fromStream), fromStream->index);
  if (!track) return nullptr;
  // The count is capped before the cast, as a value above INT64_MAX would turn negative.
  const AVRational sampled = FFMBase::sampledTimeBasesPerFrameForStream(
      fromStream, inContext, int64_t(std::min<uint64_t>(framesToSample, INT64_MAX)));
  const AVMFramesPerSeconds fps = FFMBase::frameRateFromAVFrameRate(FFMBase::frameRateOfStream(fromStream, sampled));
  track->setNaturalFrameRate(fps);
  track->setPlaybackFrameRate(fps);
  const int channels = fromStream->codecpar->ch_layout.nb_channels;
  // Channel ids run from 0 and stop at 63: stereo gives 0 and 1, and a stream of 80 channels gets
  // 64 of them. A count of 0 adds none.
  for (int channel = 0; channel < channels && channel < 64; ++channel) {
    // Fetched anew on each pass, so that it includes the channels added so far; an id that is
    // already registered is left as it is.
    const AVMChannelRegistry registry = track->channelRegistry();
    if (registry.count(channel) == 0) track->addMutableTrackChannelWithPreferredChannelId(channel);
  }
  return track;
}
