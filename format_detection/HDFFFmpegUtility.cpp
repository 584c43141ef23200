/*
 * Answers questions about one media file through FFmpeg: which streams it has, how they decode,
 * its metadata and its poster pictures. Questions about streams and metadata share a read-only
 * probed context from Probe, while posters open a context of their own, because seeking and
 * reading packets change its state. Most methods with a completion handler call it before they
 * return; the single-image poster is the exception and works on a global queue. A file that cannot
 * be opened leads to an empty answer, not to an exception.
 */
#include "format_detection/HDFFFmpegUtility.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <optional>

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "platform/media/audio_format.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/probed_input.h"

namespace md = platform::ffmpeg;

namespace {

// A file opened by FFmpeg (local files only, by absolute path) with its
// stream information read, to be looked at only: a probe held for the
// file's analysis serves every look.
md::ProbedInput Probe(const platform::URL& url) {
  if (!url.isValid()) return nullptr;
  // The error text goes no further. Callers see a null context and turn it into false, node type
  // 0, nullopt or the base class's metadata.
  std::string error;
  return md::ProbedInputFile(url.path(), &error);
}

// Stops at the first stream of the type. A null context fails the loop condition and gives false.
bool HasStreamOfType(const AVFormatContext* context, AVMediaType type) {
  for (unsigned i = 0; context && i < context->nb_streams; ++i) {
    if (context->streams[i] && context->streams[i]->codecpar->codec_type == type) return true;
  }
  return false;
}

// Boxes two numbers as a size. It also carries time bases, with the numerator as width and the
// denominator as height: 1/600 is stored as 1 by 600.
platform::Value SizeValue(double width, double height) {
  return platform::Value(platform::BoxedValue::valueWithSize(platform::SizeMake(width, height)));
}

// Without a comma, find gives npos and the whole text comes back; "Linear PCM, 16 bit" becomes
// "Linear PCM".
std::string BeforeComma(const std::string& text) { return text.substr(0, text.find(',')); }

}  // namespace

HDFFFmpegUtility::HDFFFmpegUtility()
    : HDFPlaybackEngineUtility("FFmpeg Utility", "Video", kHDFPlaybackEngineFFmpeg, kHDFManufacturerNone,
                               kHDFMediaFileFormatNone),
      metadataQueue_(platform::DispatchQueue::serial("metadata queue")) {}

bool HDFFFmpegUtility::fileAtURLHasVideoTrack(const platform::URL& url) {
  const auto context = Probe(url);
  return context && HasStreamOfType(context.get(), AVMEDIA_TYPE_VIDEO);
}

bool HDFFFmpegUtility::fileAtURLHasAudioTrack(const platform::URL& url) {
  const auto context = Probe(url);
  return context && HasStreamOfType(context.get(), AVMEDIA_TYPE_AUDIO);
}

void HDFFFmpegUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                         HDFNodeTypeCompletion completionHandler) {
  // Zero remains both for a file that cannot be opened and for one with neither kind of stream;
  // the aggregate's searches take it as "ask the next utility".
  HDFFormatNodeType nodeType = 0;
  if (const auto context = Probe(url)) {
    // Video is tested first, so a movie with sound gets 9 and 2 is left for files with sound
    // alone.
    if (HasStreamOfType(context.get(), AVMEDIA_TYPE_VIDEO)) {
      nodeType = 9;
    } else if (HasStreamOfType(context.get(), AVMEDIA_TYPE_AUDIO)) {
      nodeType = 2;
    }
  }
  if (completionHandler) completionHandler(nodeType);
}

void HDFFFmpegUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                              HDFNodeTypeCompletion completionHandler) {
  // FFmpeg's playback level is the node type itself, so both questions always give the same
  // number.
  discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

void HDFFFmpegUtility::determineIfFileAtURLHasAudio(const platform::URL& url,
                                                    std::function<void(bool)> completionHandler) {
  const bool audio = fileAtURLHasAudioTrack(url);
  if (completionHandler) completionHandler(audio);
}

std::optional<platform::Array> HDFFFmpegUtility::trackDecodingInformationForMediaVolumeAtURL(const platform::URL& url) {
  const auto context = Probe(url);
  // nullopt says the file could not be opened; an empty array says it was opened but has no
  // streams.
  if (!context) return std::nullopt;
  platform::Array streams;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (!stream) continue;
    const AVCodecParameters* codec = stream->codecpar;
    platform::Dictionary info;
    info.set("trackNumber", int64_t(stream->index));
    info.set("playable", true);
    // A negative number for an unmapped codec is raised to 0 before the cast; unsigned, -1 would
    // turn into the largest 64-bit value. The pixel format below stays signed and needs no such
    // step.
    info.set("codec", uint64_t(std::max(FFMNumberForCodecID(codec->codec_id), 0)));
    info.set("mediaType", int64_t(codec->codec_type));
    info.set("timeBase", SizeValue(stream->time_base.num, stream->time_base.den));
    // Counted in units of the time base, not seconds: 1200 with a base of 1/600 means 2 seconds.
    // An unknown duration is a large negative number in FFmpeg and is stored as 0.
    info.set("duration", uint64_t(std::max<int64_t>(stream->duration, 0)));
    const bool video = codec->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool audio = codec->codec_type == AVMEDIA_TYPE_AUDIO;
    if (video) {
      info.set("dimensions", SizeValue(codec->width, codec->height));
      info.set("pixFmt", int64_t(FFMNumberForPixelFormat(AVPixelFormat(codec->format))));
    }
    if (audio) {
      info.set("sampleRate", int64_t(codec->sample_rate));
      // FFmpeg keeps the sample format and the pixel format in the same field, so its meaning
      // depends on the stream's type; hence the different keys.
      info.set("sampleFormat", int64_t(codec->format));
    }
    // Both flags are written for every stream, so a subtitle or data stream is recognised by two
    // false values.
    info.set("audio", audio);
    info.set("video", video);
    streams.emplace_back(std::move(info));
  }
  return streams;
}

namespace {

// The length of a stream in seconds: its own duration, else the file's (a
// Matroska stream carries none); nullopt when neither is known.
std::optional<double> StreamSeconds(const AVFormatContext& context, const AVStream& stream) {
  const AVRational base = stream.time_base;
  // The stream's own figure counts only below 2^31 units; at 90000 units a second that is about
  // 6.6 hours, and anything longer takes the file's duration. The checks on the base prevent a
  // division by zero. As an example, 1500 units of 1/600 give 2.5 seconds.
  if (stream.duration != AV_NOPTS_VALUE && stream.duration >= 0 && stream.duration < (int64_t(1) << 31) &&
      base.num > 0 && base.den > 0)
    return double(stream.duration) * base.num / base.den;
  // The file's duration is in AV_TIME_BASE units, millionths of a second, whatever the streams
  // use: 5000000 gives 5.0.
  if (context.duration != AV_NOPTS_VALUE && context.duration > 0) return double(context.duration) / AV_TIME_BASE;
  return std::nullopt;
}

}  // namespace

platform::Dictionary HDFFFmpegUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                      const std::vector<std::string>* keysToLoad) {
  // Held in a local because keys may point to it until the method ends.
  const std::vector<std::string> defaults = allMetadataKeys();
  // A null list and an empty one both mean all keys. The choice steers the base class alone: what
  // FFmpeg finds below is stored whether or not it was asked for.
  const std::vector<std::string>* keys = keysToLoad && !keysToLoad->empty() ? keysToLoad : &defaults;
  // Runs before the probe, so what the base class gathers is returned even when FFmpeg cannot open
  // the file.
  platform::Dictionary metadata = HDFUtility::metadataDictionaryForFileAtURL(url, keys);
  const auto context = Probe(url);
  if (!context) return metadata;

  if (const AVStream* stream = FFMBase::firstVideoStreamInContext(context.get())) {
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    md::CodecContextPtr codec(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    // The decoder is opened, though nothing is decoded, because the size, pixel format and colour
    // space are read from its context. If any step fails, the details in this block are left out
    // and the rest of the metadata is still gathered.
    if (codec && avcodec_parameters_to_context(codec.get(), parameters) >= 0 &&
        avcodec_open2(codec.get(), decoder, nullptr) >= 0) {
      metadata.set(kHDFMediaMetadataDimensions, SizeValue(codec->width, codec->height));
      metadata.set(kHDFMediaMetadataVideoBitRate, int64_t(codec->bit_rate));
      if (const char* name = avcodec_get_name(parameters->codec_id))
        metadata.set(kHDFMediaMetadataVideoFormatName, name);
      // No descriptor exists for a stream whose pixel format is unknown, so the key is then
      // absent.
      if (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(codec->pix_fmt); descriptor && descriptor->name) {
        metadata.set(kHDFMediaMetadataVideoPixelFormat, descriptor->name);
      }
      if (const char* space = av_color_space_name(codec->colorspace)) {
        metadata.set(kHDFMediaMetadataVideoColorSpaceName, space);
      }
      const AVRational rate = stream->r_frame_rate;
      // An unknown rate can have a zero part and is not stored. Numerator and denominator go on as
      // whole numbers, so 30000/1001 is not rounded to 29.97 on the way.
      if (rate.num > 0 && rate.den > 0) {
        metadata.set(kHDFMediaMetadataFrameRate, uint64_t(AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
                                                     AVMFramesPerSecondsMake(uint64_t(rate.num), uint64_t(rate.den)))));
      }
      if (const auto seconds = StreamSeconds(*context, *stream)) {
        metadata.set(kHDFMediaMetadataDuration, *seconds);
      } else {
        // An unknown length is stored as the integer INT64_MAX, a known one as a double, so
        // readers of this key have to expect both.
        metadata.set(kHDFMediaMetadataDuration, int64_t(INT64_MAX));
      }
    }
    // Stands outside the decoder check: a video stream is enough for it.
    metadata.set(kHDFMediaMetadataMediaFormat, "Playable Video");
  }

  platform::Dictionary audioInfo;
  // Counts audio streams only. With video at index 0 and sound at 1 and 2, the keys are "0" and
  // "1".
  int ordinal = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodecParameters* parameters = stream->codecpar;
    platform::Dictionary entry;
    entry.set(kHDFMediaMetadataAudioBitRate, int64_t(parameters->bit_rate));
    // An audio stream of unknown length simply gets no duration, unlike the video stream above
    // with its INT64_MAX.
    if (const auto seconds = StreamSeconds(*context, *stream))
      entry.set(kHDFMediaMetadataAudioDuration, float(*seconds));
    const platform::AudioStreamBasicDescription description = FFMBase::audioStreamDescriptionFromAVStream(stream);
    entry.set(kHDFMediaMetadataAudioBitDepth, int64_t(description.mBitsPerChannel));
    entry.set(kHDFMediaMetadataAudioSampleRate, int64_t(parameters->sample_rate));
    std::optional<std::string> format;
    if (description.mFormatID != 0) {
      // The platform's name for the format is preferred, cut at its first comma; FFmpeg's codec
      // name fills in when there is no format ID or no name for it.
      if (auto name = platform::AudioFormatName(description.mFormatID)) format = BeforeComma(*name);
    }
    if (!format) {
      if (const char* name = avcodec_get_name(parameters->codec_id)) format = name;
    }
    if (format) entry.set(kHDFMediaMetadataAudioFormatName, *format);
    entry.set(kHDFMediaMetadataNumberOfAudioChannels, int64_t(parameters->ch_layout.nb_channels));
    // The ordinal of the audio stream, as the key text.
    audioInfo.set(std::to_string(ordinal++), std::move(entry));
  }
  // A file without sound gets no audio key at all, not an empty dictionary.
  if (!audioInfo.empty()) metadata.set(kHDFMediaMetadataAudioInfoDictionary, std::move(audioInfo));
  return metadata;
}

// ---- posters

namespace {

// Decodes pictures of one video stream at the given positions, scaled by
// halving to at most the maximum width, as 8-bit RGBA bitmaps.
std::vector<platform::Bitmap> PosterBitmaps(const platform::URL& url, const std::vector<double>& positions,
                                            uint64_t maximumWidth) {
  // May end up shorter than the list of positions: a failed seek skips its position, and the end
  // of the file gives up the ones that remain. Pictures therefore cannot be matched to positions
  // by index.
  std::vector<platform::Bitmap> pictures;
  // Pictures are read from the file: it is opened for this alone.
  const auto context = url.isValid() ? md::OpenInputFile(url.path(), nullptr) : nullptr;
  if (!context) {
    platform::Log("Could not open");
    return pictures;
  }
  // The last video stream whose decoder opens is the one used.
  int streamIndex = -1;
  md::CodecContextPtr codec;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
      platform::Log("NULL codec");
      continue;
    }
    // Opened as a candidate first, so a later stream whose decoder fails does not displace the one
    // already chosen.
    md::CodecContextPtr candidate(avcodec_alloc_context3(decoder));
    if (!candidate || avcodec_parameters_to_context(candidate.get(), stream->codecpar) < 0 ||
        avcodec_open2(candidate.get(), decoder, nullptr) < 0) {
      platform::Log("Failed ot open the codec context");
      continue;
    }
    streamIndex = int(i);
    codec = std::move(candidate);
  }
  // Without a positive size there is nothing to halve and no bitmap to allocate.
  if (!codec || codec->width <= 0 || codec->height <= 0) {
    platform::Log("No video stream found");
    return pictures;
  }
  int width = codec->width, height = codec->height;
  // 1920 by 1080 with a maximum of 500 goes to 960 by 540 and then 480 by 270. Neither side falls
  // below 1, so even a maximum of 0 ends the loop.
  while (uint64_t(width) > maximumWidth && width > 1) {
    width /= 2;
    height = std::max(height / 2, 1);
  }
  AVStream* stream = context->streams[streamIndex];
  const double duration = FFMBase::contextDurationInSeconds(context.get());
  md::PacketPtr packet(av_packet_alloc());
  md::FramePtr frame(av_frame_alloc());
  md::SwsContextPtr scaler;
  int64_t previous = -1;
  bool ended = false;
  for (const double position : positions) {
    if (ended) break;
    // Positions are fractions of the duration: 0.5 of a 10 second file is 5000000 microseconds,
    // which becomes 3000 in a time base of 1/600.
    const auto microseconds = int64_t(double(float(position)) * duration * 1e6);
    const int64_t target = av_rescale_q(microseconds, AVRational{1, 1000000}, stream->time_base);
    // The seek looks backward only when the target lies before the previous one; the start value
    // of -1 makes the first seek a forward one. A failed seek leaves the previous target as it
    // was.
    if (av_seek_frame(context.get(), streamIndex, target, target < previous ? AVSEEK_FLAG_BACKWARD : 0) < 0) continue;
    previous = target;
    // After a seek the decoder still holds data from the old place; without the flush, its
    // pictures could be taken for the new position.
    avcodec_flush_buffers(codec.get());
    bool got = false;
    // Bounded: a stream that never yields a picture ends at the end of the file.
    while (!got) {
      if (av_read_frame(context.get(), packet.get()) < 0) {
        ended = true;
        break;
      }
      if (packet->stream_index == streamIndex && packet->size > 0 &&
          avcodec_send_packet(codec.get(), packet.get()) >= 0) {
        // Goes on after the picture is taken, to empty the decoder of the frames it has ready;
        // those are dropped.
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
          if (got || frame->width <= 0) continue;
          // sws_getCachedContext either returns the context it was given or frees it and makes
          // another. Ownership is therefore released before the call and the result taken back, or
          // the old context would be freed twice.
          scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height, AVPixelFormat(frame->format),
                                            width, height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
          platform::Bitmap bitmap = platform::Bitmap::rgba8(size_t(width), size_t(height));
          uint8_t* planes[4] = {bitmap.bytes.data(), nullptr, nullptr, nullptr};
          int lines[4] = {int(bitmap.bytesPerRow), 0, 0, 0};
          if (scaler && sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, lines) > 0) {
            pictures.push_back(std::move(bitmap));
            // Set only after a successful conversion, so a frame that cannot be scaled is followed
            // by a try with the next one.
            got = true;
          }
        }
      }
      // Packets of other streams pass through here too; each must be released before the packet is
      // filled again.
      av_packet_unref(packet.get());
    }
  }
  return pictures;
}

}  // namespace

void HDFFFmpegUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t maximumImageWidth,
    TiffDataCompletion completionHandler) {
  // The pictures are converted straight to RGB: the platform layer's images
  // cannot show packed 4:2:2 pictures, and the TIFF data are RGB either way.
  std::vector<platform::Data> result;
  // Runs on the caller's thread, so the handler is called before this method returns. Pictures
  // that cannot be encoded are left out, and a file without pictures gives an empty list.
  for (const auto& bitmap : PosterBitmaps(url, imageLocationPercentages, maximumImageWidth)) {
    platform::Data tiff = platform::EncodeTIFF(bitmap);
    if (!tiff.empty()) result.push_back(std::move(tiff));
  }
  if (completionHandler) completionHandler(result);
}

void HDFFFmpegUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                       ImageCompletion completionHandler) {
  asynchronuslyCreatePosterImageForVideoFileAtURL(url, uint64_t(INT64_MAX), std::move(completionHandler));
}

void HDFFFmpegUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                       uint64_t maximumImageWidth,
                                                                       ImageCompletion completionHandler) {
  // Captures copies of the URL and the handler and not this object, so the job does not depend on
  // the utility's lifetime.
  platform::DispatchQueue::global()->async([url, maximumImageWidth, completion = std::move(completionHandler)] {
    // Position 0.0 asks for one picture near the start. It is decoded at full size, so the halving
    // never applies here and HDFScaledPoster alone deals with the maximum width.
    const auto pictures = PosterBitmaps(url, {0.0}, uint64_t(INT64_MAX));
    platform::ImageRef poster;
    // Without a picture the reference stays null, and the handler is still called with it.
    if (!pictures.empty()) poster = HDFScaledPoster(platform::Image::withBitmap(pictures.front()), maximumImageWidth);
    if (completion) completion(poster);
  });
}
