#include "ffmpeg_access/FFMMediaURLWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/log.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/format_description.h"
#include "utilities/ORVPathText.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/timecode.h>
}

namespace {

// Names are tried up to this number before giving up.
constexpr int kLargestNameNumber = 10000;

std::string AbsolutePath(const platform::URL& url) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(url.path(), error);
  return error ? std::string() : absolute.string();
}

// The muxer for the path and codecs: the one the extension names when it can
// carry the codecs, else the one named like the codec (with the path). A
// muxer without a codec list (the MPEG program stream's) answers "unknown"
// for every codec but its defaults: only its "no" counts against it, or an
// ".mpg" file of MPEG-2 video and sound would become a bare video stream.
const AVOutputFormat* GuessMuxer(AVCodecID video, AVCodecID audio, const std::string& path) {
  const AVOutputFormat* byPath = av_guess_format(nullptr, path.c_str(), nullptr);
  const auto holds = [byPath](AVCodecID codec) {
    return codec == AV_CODEC_ID_NONE || avformat_query_codec(byPath, codec, FF_COMPLIANCE_NORMAL) != 0;
  };
  if (byPath && holds(video) && holds(audio)) return byPath;
  const AVCodecID named = video != AV_CODEC_ID_NONE ? video : audio;
  if (named != AV_CODEC_ID_NONE)
    if (const AVOutputFormat* byName = av_guess_format(avcodec_get_name(named), path.c_str(), nullptr)) return byName;
  return byPath;
}

// Containers that lay their sound out from the file's start, whatever time
// its first packet carries: a later start is written as silence.
bool SoundStartsWithTheFile(const AVOutputFormat* muxer) {
  if (!muxer || !muxer->name) return false;
  for (const char* name : {"mxf", "mxf_d10", "mxf_opatom", "gxf", "dv", "avi", "wav"})
    if (std::strcmp(muxer->name, name) == 0) return true;
  return false;
}

// Containers that hold sound at one rate only.
int OnlySampleRateOf(const AVOutputFormat* muxer) {
  if (!muxer || !muxer->name) return 0;
  for (const char* name : {"mxf", "mxf_d10", "mxf_opatom"})
    if (std::strcmp(muxer->name, name) == 0) return 48000;
  return 0;
}

// The start timecode the writer was given, as text ("hh:mm:ss:ff", ";"
// before the frames of a drop-frame count); nullopt without one.
std::optional<std::string> StartTimecodeText(const platform::Dictionary& settings) {
  if (!settings.contains(kAVMTimecodeEncodedStartTime)) return std::nullopt;
  const uint64_t start = settings.unsignedIntegerForKey(kAVMTimecodeEncodedStartTime);
  if (start == uint64_t(kInvalidBCDTimecode)) return std::nullopt;
  const uint64_t rate = settings.unsignedIntegerForKey(kAVMTimecodeFrameRateKey);
  return rate != 0 ? AVMTimeCode::textualTimecodeFromBCDTimecode(start, rate)
                   : AVMTimeCode::textualTimecodeFromBCDTimecode(start);
}

// Whether the timecode can be counted at the picture rate: a muxer or
// encoder given one it cannot count refuses to start, so such a timecode
// is left out (with a log line) rather than failing the file.
bool TimecodeFitsRate(const std::string& text, AVRational rate) {
  AVTimecode timecode;
  if (rate.num > 0 && rate.den > 0 && av_timecode_init_from_string(&timecode, rate, text.c_str(), nullptr) == 0)
    return true;
  platform::Log("The start timecode %s cannot be counted at %d/%d frames per second; the file carries none",
                text.c_str(), rate.num, rate.den);
  return false;
}

// Encoders that keep the start timecode in the pictures themselves (the GOP
// headers of MPEG-1 and MPEG-2 video: an MPEG program stream has no
// timecode of its own), with the option that sets it.
constexpr struct {
  AVCodecID codec;
  const char* option;
} kTimecodeInPictures[] = {{AV_CODEC_ID_MPEG2VIDEO, "gop_timecode"}, {AV_CODEC_ID_MPEG1VIDEO, "gop_timecode"}};

// Removes the file at the path when it is a regular file of no bytes: the
// name reservation, never a file someone else wrote.
void RemoveEmptyReservation(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return;
  if (std::filesystem::file_size(path, error) == 0 && !error) std::filesystem::remove(path, error);
}

}  // namespace

FFMMediaURLWriter::~FFMMediaURLWriter() {
  // Encoders are closed before the streams they refer to go.
  for (const auto& input : inputs())
    if (auto ff = std::dynamic_pointer_cast<FFMMediaWriterInput>(input)) {
      if (auto encoder = ff->mediaEncoder()) encoder->closeCodec();
      ff->setWriterStream(nullptr);
    }
  closeOutputContext();
}

std::optional<platform::URL> FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(const std::string& directory,
                                                                               const std::string& preferredFileName,
                                                                               const platform::Dictionary* options) {
  const platform::Dictionary empty;
  const platform::Dictionary& given = options ? *options : empty;
  return mediaURLToBeWrittenAtDirectory(directory, preferredFileName, given.stringForKey(kAVMPreferredExtensionKey),
                                        given.integerForKey(kAVMVideoFormatKey, 0),
                                        given.integerForKey(kAVMAudioFormatKey, 0));
}

std::optional<platform::URL> FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(const std::string& directory,
                                                                               const std::string& preferredFileName,
                                                                               const std::string& preferredExtension,
                                                                               int64_t, int64_t) {
  if (preferredExtension.empty()) return std::nullopt;
  if (directory.empty() || !ORVPathText::IsSafeFileName(preferredFileName) ||
      !ORVPathText::IsSafeFileName(preferredExtension)) {
    platform::Log("Refused output name \"%s.%s\"", preferredFileName.c_str(), preferredExtension.c_str());
    return std::nullopt;
  }
  const platform::URL folder = platform::URL::fileURLWithPath(directory, true);
  for (int number = 1; number <= kLargestNameNumber; ++number) {
    const std::string name = number == 1 ? preferredFileName + "." + preferredExtension
                                         : preferredFileName + "-" + std::to_string(number) + "." + preferredExtension;
    const platform::URL candidate = folder.URLByAppendingPathComponent(name);
    // Created exclusively: the name is ours once this succeeds.
    const int descriptor = ::open(candidate.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
      ::close(descriptor);
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::shared_ptr<FFMMediaURLWriter> FFMMediaURLWriter::mediaWriterWithURL(const platform::URL& url,
                                                                         const platform::Dictionary* options) {
  auto writer =
      std::static_pointer_cast<FFMMediaURLWriter>(AVMMediaWriter::mediaWriterWithURL<FFMMediaURLWriter>(url, options));
  const platform::Dictionary settings = writer->options();
  const AVCodecID video = FFMCodecIDForNumber(settings.integerForKey(kAVMVideoFormatKey, 0));
  const AVCodecID audio = FFMCodecIDForNumber(settings.integerForKey(kAVMAudioFormatKey, 0));
  const std::string path = AbsolutePath(url);
  if (path.empty()) return nullptr;
  const AVOutputFormat* muxer = GuessMuxer(video, audio, path);
  if (!muxer) {
    RemoveEmptyReservation(path);
    return nullptr;
  }
  // The codecs asked for, unless the muxer says it cannot hold them.
  const auto holds = [muxer](AVCodecID codec) {
    return codec != AV_CODEC_ID_NONE && avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) != 0;
  };
  writer->videoCodec_ = holds(video) ? video : muxer->video_codec;
  writer->audioCodec_ = holds(audio) ? audio : muxer->audio_codec;

  writer->formatContext_ = platform::ffmpeg::OpenOutputContext(path, muxer);
  if (!writer->formatContext_) {
    RemoveEmptyReservation(path);
    return nullptr;
  }
  writer->outputURL_ = url;
  return writer;
}

bool FFMMediaURLWriter::canAddInput(const std::shared_ptr<AVMMediaWriterInput>& input) {
  return std::dynamic_pointer_cast<FFMMediaWriterInput>(input) && formatContext_ && !headerWritten_;
}

std::shared_ptr<AVMMediaWriterInput> FFMMediaURLWriter::unattachedWriterInputsForMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  return AVMMediaWriterInput::mediaWriterInputWithMediaType<FFMMediaWriterInput>(mediaType, options);
}

AVCodecID FFMMediaURLWriter::LinearPCMCodecOfInput(FFMMediaWriterInput& input) const {
  // A linear-PCM file takes each track in the word size its essence names
  // (the source's, or the preset's), or the nearest the container holds.
  const auto isPCM = [](AVCodecID id) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    return descriptor && std::strncmp(descriptor->name, "pcm_", 4) == 0;
  };
  auto essence = input.writerOutputSettings().objectForKeyAs<FFMAudioMediaEssence>(kAVMOutputEssenceKey);
  if (!essence || !isPCM(audioCodec_)) return audioCodec_;
  const AVCodecID wanted = essence->ffCodecId();
  if (!isPCM(wanted) || wanted == audioCodec_) return audioCodec_;
  const AVOutputFormat* muxer = formatContext_ ? formatContext_->oformat : nullptr;
  const auto holds = [muxer](AVCodecID id) {
    if (!muxer || !avcodec_find_encoder(id)) return false;
    const int answer = avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL);
    if (answer >= 0) return answer == 1;
    // Muxers without a codec list: MXF lays out 16 and 24-bit PCM.
    const int bits = av_get_exact_bits_per_sample(id);
    return (bits == 16 || bits == 24) && std::strncmp(muxer->name, "mxf", 3) == 0 &&
           std::strcmp(avcodec_get_name(id), bits == 16 ? "pcm_s16le" : "pcm_s24le") == 0;
  };
  AVCodecID chosen = wanted;
  if (!holds(chosen)) {
    chosen = audioCodec_;
    for (const char* nearest : {"pcm_s24le", "pcm_s16le"}) {
      const AVCodec* candidate = avcodec_find_encoder_by_name(nearest);
      if (candidate && holds(candidate->id) &&
          av_get_exact_bits_per_sample(candidate->id) <= av_get_exact_bits_per_sample(wanted)) {
        chosen = candidate->id;
        break;
      }
    }
    platform::Log("%s files hold no %s sound: the track is written as %s", muxer ? muxer->name : "These",
                  avcodec_get_name(wanted), avcodec_get_name(chosen));
  }
  essence->setFFCodecId(chosen);
  FFMBase::ensureAudioMediaEssenceIsValid(essence);
  return chosen;
}

bool FFMMediaURLWriter::addWriterInput(const std::shared_ptr<AVMMediaWriterInput>& input) {
  if (!canAddInput(input) || !formatContext_->oformat) return false;
  auto ff = std::static_pointer_cast<FFMMediaWriterInput>(input);
  const AVCodec* codec = nullptr;
  std::shared_ptr<FFMInternalMediaEncoder> encoder;
  if (ff->ffMediaType() == AVMEDIA_TYPE_VIDEO && videoCodec_ != AV_CODEC_ID_NONE) {
    codec = avcodec_find_encoder(videoCodec_);
    encoder = std::make_shared<FFMInternalVideoMediaEncoder>();
  } else if (ff->ffMediaType() == AVMEDIA_TYPE_AUDIO && audioCodec_ != AV_CODEC_ID_NONE) {
    codec = avcodec_find_encoder(LinearPCMCodecOfInput(*ff));
    auto audio = std::make_shared<FFMInternalAudioMediaEncoder>();
    audio->setSoundStartsWithTheFile(SoundStartsWithTheFile(formatContext_->oformat));
    encoder = audio;
  } else {
    return false;
  }
  ff->setMediaEncoder(encoder);
  if (!codec) return false;
  // The encoder is set up and opened before its stream is made: a refused
  // input leaves no stream without parameters behind.
  if (!encoder->configureOutputStream(nullptr, codec, ff->writerOutputSettings())) {
    encoder->closeCodec();
    return false;
  }
  // A container that holds one rate only gets the track at that rate: the
  // encoder's resampler converts the source's.
  if (AVCodecContext* context = encoder->codecContext(); context && context->codec_type == AVMEDIA_TYPE_AUDIO) {
    const int only = OnlySampleRateOf(formatContext_->oformat);
    if (only > 0 && context->sample_rate != only) {
      platform::Log("%s files hold sound at %d Hz only: a track of %d Hz is written at %d Hz",
                    formatContext_->oformat->name, only, context->sample_rate, only);
      context->sample_rate = only;
      context->time_base = AVRational{1, only};
    }
  }
  // The start timecode in the pictures, where the encoder keeps one.
  for (const auto& row : kTimecodeInPictures) {
    if (row.codec != codec->id) continue;
    AVCodecContext* context = encoder->codecContext();
    const auto text = StartTimecodeText(options());
    if (context && text && TimecodeFitsRate(*text, context->framerate))
      av_opt_set(context->priv_data, row.option, text->c_str(), 0);
  }
  if (!encoder->openCodec(codec, (formatContext_->oformat->flags & AVFMT_GLOBALHEADER) != 0)) {
    encoder->closeCodec();
    return false;
  }
  std::lock_guard lock(writeMutex_);
  AVStream* stream = avformat_new_stream(formatContext_.get(), nullptr);
  if (!stream) return false;
  const AVCodecContext* context = encoder->codecContext();
  if (avcodec_parameters_from_context(stream->codecpar, context) < 0) return false;
  stream->time_base = context->time_base;
  if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
    stream->r_frame_rate = context->framerate;
    stream->avg_frame_rate = context->framerate;
  }
  ff->setWriterStream(stream);
  ff->setMediaWriter(std::static_pointer_cast<FFMMediaURLWriter>(shared_from_this()));
  registerInput(input);
  return true;
}

bool FFMMediaURLWriter::tracksStartWithTheFile() const {
  return formatContext_ && SoundStartsWithTheFile(formatContext_->oformat);
}

bool FFMMediaURLWriter::beginWritingMedia() {
  std::lock_guard lock(writeMutex_);
  if (!formatContext_ || headerWritten_) return false;
  // The start timecode the writer was given, where the muxer keeps one (as
  // `ffmpeg -timecode` gives it): QuickTime and MPEG-4 in a timecode track,
  // MXF in its timecode component (00:00:00:00 otherwise), AVI in its SMPTE
  // field, ASF as a "timecode" attribute. It is counted at the pictures'
  // rate.
  if (const auto text = StartTimecodeText(options())) {
    AVRational rate{0, 0};
    for (unsigned i = 0; i < formatContext_->nb_streams; ++i)
      if (formatContext_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        rate = formatContext_->streams[i]->avg_frame_rate;
    if (rate.num == 0 || TimecodeFitsRate(*text, rate))
      av_dict_set(&formatContext_->metadata, "timecode", text->c_str(), 0);
  }
  const int written = avformat_write_header(formatContext_.get(), nullptr);
  if (written < 0) return false;
  headerWritten_ = true;
  platform::Log("Write header opened");
  return true;
}

bool FFMMediaURLWriter::writePacketToOutput(AVPacket* packet) {
  std::lock_guard lock(writeMutex_);
  if (!formatContext_ || !headerWritten_ || closed_) return false;
  return av_interleaved_write_frame(formatContext_.get(), packet) >= 0;
}

void FFMMediaURLWriter::noteWriteFailure(const std::string& message) {
  std::lock_guard lock(failureMutex_);
  if (error()) return;
  setError(platform::Error::errorWithDomain("FFMMediaURLWriter", -1, {{"NSLocalizedDescription", message}}));
}

void FFMMediaURLWriter::finishMediaWritingWithCompletionHandler(AVMCompletionBlock completion) {
  closeToken.run([this] {
    for (const auto& [number, input] : writerInputRegistry()) {
      auto ff = std::dynamic_pointer_cast<FFMMediaWriterInput>(input);
      if (!ff || !ff->mediaEncoder() || !ff->writerStream()) continue;
      ff->mediaEncoder()->flushOutputToContext(this, ff->writerStream());
      ff->mediaEncoder()->drainOutputToContext(this, ff->writerStream());
    }
    std::lock_guard lock(writeMutex_);
    if (!formatContext_ || !headerWritten_) {
      noteWriteFailure("The file's header was never written");
      failed_ = true;
      return;
    }
    const int trailer = av_write_trailer(formatContext_.get());
    if (trailer < 0) {
      std::lock_guard failureLock(failureMutex_);
      setError(platform::Error::errorWithDomain(
          "FFMMediaURLWriter", trailer,
          {{"NSLocalizedDescription", "The file could not be finished: " + platform::ffmpeg::AVErrorText(trailer)}}));
      failed_ = true;
      return;
    }
    closed_ = true;
    // A buffer or packet lost on the way: the file is not the whole source.
    failed_ = error() != nullptr;
  });
  if (closed_ || failed_) {
    for (const auto& input : inputs())
      if (auto ff = std::dynamic_pointer_cast<FFMMediaWriterInput>(input)) {
        if (auto encoder = ff->mediaEncoder()) encoder->closeCodec();
        ff->setWriterStream(nullptr);
      }
    std::lock_guard lock(writeMutex_);
    closed_ = true;
    closeOutputContext();
    if (failed_ && !outputURL_.path().empty()) {
      std::error_code ignored;
      std::filesystem::remove(AbsolutePath(outputURL_), ignored);
    }
  }
  AVMMediaURLWriter::finishMediaWritingWithCompletionHandler(std::move(completion));
}

void FFMMediaURLWriter::closeOutputContext() { formatContext_.reset(); }
