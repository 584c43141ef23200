/*
 * Joins FFmpeg to the platform's media types. The first part opens and closes containers, with
 * deleters that match how each context got its I/O. The second translates pixel formats, codec
 * types, times, colours, channel layouts and field orders through tables, and reports an unknown
 * value with an empty or zero result. The third moves pictures between PixelBuffer and AVFrame:
 * wrapped without a copy, converted directly, through libswscale or through the v210 coders. Scale
 * contexts are kept in a cache the caller owns and passes in, so repeated conversions of one kind
 * reuse the set-up.
 */
#include "platform/media/ffmpeg_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/media_codecs.h"
#include "platform/media/pixel_formats.h"

namespace platform::ffmpeg {

namespace {

// The file OpenInputFile reads: its descriptor, which FFmpeg reads through
// an I/O context of its own (see OpenInputFile).
struct InputFile {
  // Owned by this struct's holder: CloseInputFile closes it and deletes the struct.
  int fd = -1;
};

// Read callback of the I/O context. A short read is passed on as it is. The end of the file has to
// be reported as AVERROR_EOF, not as 0, and a read interrupted by a signal is tried again instead
// of failing the whole file.
int ReadInputFile(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<InputFile*>(opaque);
  while (true) {
    const ssize_t got = ::read(file->fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t SeekInputFile(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<InputFile*>(opaque);
  // With AVSEEK_SIZE FFmpeg asks for the file's size and expects the position to stay where it is.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return ::fstat(file->fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a flag FFmpeg may add to whence; lseek knows nothing of it, so it is masked
  // out and SEEK_SET, SEEK_CUR or SEEK_END remains.
  const off_t position = ::lseek(file->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

// Frees the I/O context of an input file and closes its descriptor.
void CloseInputFile(AVIOContext* io) {
  if (!io) return;
  // Fetched first, because freeing the context below sets io to null. The buffer is freed through
  // io->buffer and not through the pointer once allocated, since FFmpeg may have replaced it, and
  // avio_context_free does not free it.
  auto* file = static_cast<InputFile*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
  if (file) {
    if (file->fd >= 0) ::close(file->fd);
    delete file;
  }
}

// Recognises a context made by OpenInputFile by the address of its read callback, so the closer
// below needs no extra mark to tell it from other custom I/O.
bool IsInputFileIO(const AVIOContext* io) { return io && io->read_packet == &ReadInputFile; }

}  // namespace

void FormatContextCloser::operator()(AVFormatContext* context) const noexcept {
  // The I/O context of OpenInputFile is the caller's to free (FFmpeg leaves
  // custom I/O alone); any other custom I/O stays with its owner.
  AVIOContext* io = (context->flags & AVFMT_FLAG_CUSTOM_IO) && IsInputFileIO(context->pb) ? context->pb : nullptr;
  // This frees the context, which is why io was read from it above. The I/O goes last, as the
  // demuxer may still refer to it while it closes.
  avformat_close_input(&context);
  CloseInputFile(io);
}
// avformat_free_context leaves pb open, so it is closed first. No trailer is written here: a file
// that is to be complete needs av_write_trailer before the context is released.
void OutputContextCloser::operator()(AVFormatContext* context) const noexcept {
  if (context->pb) avio_closep(&context->pb);
  avformat_free_context(context);
}
void SwsContextCloser::operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
void SwrContextCloser::operator()(SwrContext* context) const noexcept { swr_free(&context); }

std::string AVErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

// The absolute form of a local path, "file:" before it so that a name with
// a colon cannot name another protocol; empty when there is none.
std::string FileProtocolURL(const std::string& path) {
  // A NUL inside the string would end the path early for the C functions, so that "a.mov", NUL,
  // "b" would open a.mov. Such a path is refused like an empty one.
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error || absolute.empty()) return {};
  // For example "clip:1.mov" in /tmp becomes "file:/tmp/clip:1.mov", in which the colon of the
  // name has no meaning of its own.
  return "file:" + absolute.string();
}

}  // namespace

namespace {

// A local static is set up on first use, also when several threads come at once, and does not
// depend on the order in which source files are initialised.
std::atomic<uint64_t>& StreamInformationReadCount() {
  static std::atomic<uint64_t> count{0};
  return count;
}

}  // namespace

// Counts the opens that went on to read stream information; header-only opens and those that
// failed before that are not in it. Relaxed order is enough because no other data is published
// through the number.
uint64_t StreamInformationReads() { return StreamInformationReadCount().load(std::memory_order_relaxed); }

// Opens a local media file for demuxing and returns an empty pointer on failure, with the reason
// in errorText if one was given. The work goes from path to checked descriptor, to I/O context, to
// format context, and each step that fails releases what the steps before it made.
FormatContextPtr OpenInputFile(const std::string& path, std::string* errorText, InputProbe probe) {
  auto fail = [&](std::string text) {
    if (errorText) *errorText = std::move(text);
    return FormatContextPtr();
  };
  const std::string url = FileProtocolURL(path);
  if (url.empty()) return fail("not a local path: " + path);
  // Opened here without waiting and checked as opened: a pipe, socket or
  // device (which FFmpeg's file protocol would wait on for ever), also one
  // put in the file's place after a look at its path, is refused. FFmpeg
  // reads that very descriptor; the path still names the file for FFmpeg's
  // format probe (by extension) and for files it opens beside it.
  const int fd = OpenRegularFileForReading(url.substr(5));
  if (fd < 0) {
    if (errno == EINVAL) return fail("not a regular file: " + path);
    return fail("cannot open " + path + ": " + std::strerror(errno));
  }
  constexpr int kInputBufferSize = 1 << 16;
  auto* file = new InputFile{fd};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kInputBufferSize));
  AVIOContext* io =
      buffer ? avio_alloc_context(buffer, kInputBufferSize, 0, file, &ReadInputFile, nullptr, &SeekInputFile) : nullptr;
  AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
  // Two states are possible here. With an I/O context, CloseInputFile releases buffer, descriptor
  // and struct together. Without one they still belong to this function and are released singly;
  // av_free accepts the null of a failed av_malloc.
  if (!context) {
    if (io) {
      CloseInputFile(io);
    } else {
      av_free(buffer);
      ::close(fd);
      delete file;
    }
    return fail("out of memory opening " + path);
  }
  context->pb = io;
  // Tells avformat_close_input to leave pb alone. FormatContextCloser tests the same flag before
  // it frees the I/O, so the two must be set together.
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  // Limits FFmpeg to its file protocol, so a playlist or a movie that refers to other media cannot
  // make it open a network address.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // avformat_open_input frees the context itself when it fails (not the I/O).
  int status = avformat_open_input(&context, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (status < 0) {
    CloseInputFile(io);
    return fail(AVErrorText(status));
  }
  // From here the closer owns both context and I/O, so the failure path after the stream probe
  // needs no clean-up of its own.
  FormatContextPtr owned(context);
  // The full probe reads and may decode packets to fill in what the header leaves out, such as
  // frame rates. Header-only callers skip that cost and have to live with parameters the header
  // does not give.
  if (probe == InputProbe::HeaderOnly) return owned;
  StreamInformationReadCount().fetch_add(1, std::memory_order_relaxed);
  status = avformat_find_stream_info(context, nullptr);
  if (status < 0) return fail(AVErrorText(status));
  return owned;
}

// Opens a local file for writing and empties one that exists. On any failure *io is null, so an
// output context whose pb was passed here can go through OutputContextCloser without closing a
// file that was never opened.
int OpenOutputFile(const std::string& path, AVIOContext** io) {
  *io = nullptr;
  const std::string url = FileProtocolURL(path);
  if (url.empty()) return AVERROR(EINVAL);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int status = avio_open2(io, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (status < 0) *io = nullptr;
  return status;
}

// Makes the context for a named muxer without touching the disk. pb stays null until the caller
// opens the file, which lets a caller set up its tracks first and create nothing if that fails.
OutputContextPtr MakeOutputContext(const char* muxer) {
  AVFormatContext* context = nullptr;
  if (!muxer || avformat_alloc_output_context2(&context, nullptr, muxer, nullptr) < 0) return nullptr;
  return OutputContextPtr(context);
}

OutputContextPtr OpenOutputContext(const std::string& path, const AVOutputFormat* muxer) {
  if (!muxer) return nullptr;
  AVIOContext* io = nullptr;
  if (OpenOutputFile(path, &io) < 0) return nullptr;
  AVFormatContext* made = nullptr;
  if (avformat_alloc_output_context2(&made, muxer, nullptr, nullptr) < 0 || !made) {
    Log("alloc error");
    made = avformat_alloc_context();
  }
  if (!made) {
    // Until pb is set below, no context owns the open file, so it is closed by hand on this path.
    avio_closep(&io);
    return nullptr;
  }
  OutputContextPtr context(made);
  context->oformat = muxer;
  context->pb = io;
  return context;
}

namespace {

// Encoders that code pictures of whole chroma blocks only: they refuse a
// size their layout's chroma does not divide.
constexpr const char* kWholeChromaBlockEncoders[] = {"libx264", "libx265"};

}  // namespace

// Gives the size at which a picture must be coded. For the listed encoders each side is rounded up
// to whole chroma blocks: 1919 x 1079 in 4:2:0 becomes 1920 x 1080, in 4:2:2 1920 x 1079, and in
// 4:4:4 it stays. Unknown layouts, other encoders and sizes below 1 come back unchanged.
std::pair<int, int> SizeTheEncoderTakes(const AVCodec* encoder, AVPixelFormat format, int width, int height) {
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
  if (!encoder || !layout || width < 1 || height < 1) return {width, height};
  const bool wholeBlocks = std::any_of(std::begin(kWholeChromaBlockEncoders), std::end(kWholeChromaBlockEncoders),
                                       [&](const char* name) { return std::strcmp(encoder->name, name) == 0; });
  if (!wholeBlocks) return {width, height};
  const int across = 1 << layout->log2_chroma_w, down = 1 << layout->log2_chroma_h;
  const int takenWidth = (width + across - 1) / across * across, takenHeight = (height + down - 1) / down * down;
  if (takenWidth != width || takenHeight != height)
    Log("The %s encoder takes no %d x %d pictures in %s: they are written at %d x %d", encoder->name, width, height,
        layout->name, takenWidth, takenHeight);
  return {takenWidth, takenHeight};
}

}  // namespace platform::ffmpeg

namespace platform::media_detail {

namespace {

// The FFmpeg layouts of the descriptors that name one, resolved once by name.
struct PixelFormatPair {
  uint32_t pixelFormatType;
  AVPixelFormat format;
};
// The names are looked up once, on first use, and the list is read-only afterwards. Descriptors
// without an FFmpeg layout, or with a name this FFmpeg does not know, are left out, so both
// lookups below report them as having no counterpart.
const std::vector<PixelFormatPair>& ResolvedPixelFormats() {
  static const std::vector<PixelFormatPair> pairs = [] {
    std::vector<PixelFormatPair> resolved;
    for (const PixelFormatDescriptor& descriptor : PixelFormatDescriptors()) {
      if (!descriptor.ffmpegLayout) continue;
      const AVPixelFormat format = av_get_pix_fmt(descriptor.ffmpegLayout);
      if (format != AV_PIX_FMT_NONE) resolved.push_back({descriptor.code, format});
    }
    return resolved;
  }();
  return pairs;
}

}  // namespace

AVPixelFormat AVPixelFormatForPixelFormatType(uint32_t pixelFormatType) {
  for (const auto& pair : ResolvedPixelFormats())
    if (pair.pixelFormatType == pixelFormatType) return pair.format;
  return AV_PIX_FMT_NONE;
}

// Searches in descriptor order, so if two platform types shared a layout the earlier one would be
// returned. 0 means that no type matches, which PixelBufferWrappingFrameOnly takes as a reason to
// give up.
uint32_t PixelFormatTypeForAVPixelFormat(AVPixelFormat format) {
  for (const auto& pair : ResolvedPixelFormats())
    if (pair.format == format) return pair.pixelFormatType;
  return 0;
}

uint32_t MediaTypeForParameters(const AVCodecParameters& parameters) {
  switch (parameters.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return kMediaType_Video;
    case AVMEDIA_TYPE_AUDIO:
      return kMediaType_Audio;
    case AVMEDIA_TYPE_SUBTITLE:
      return kMediaType_Subtitle;
    case AVMEDIA_TYPE_DATA:
      // FFmpeg keeps tags little-endian, so 'tmcd' read from a file appears as 'dcmt'; both
      // spellings are accepted. Other data streams count as metadata.
      if (parameters.codec_tag == kMediaType_TimeCode || parameters.codec_tag == FourCharCode("dcmt"))
        return kMediaType_TimeCode;
      return kMediaType_Metadata;
    default:
      return 0;
  }
}

// Finds the platform's codec type for a stream. Timecode and linear PCM are settled first, then
// the stream's own tag is tried, and then the codec table is searched by codec name and profile. 0
// means that nothing fits.
uint32_t CodecTypeForParameters(const AVCodecParameters& parameters) {
  // Tags are stored little-endian by FFmpeg: 'avc1' reads as 0x31637661.
  const uint32_t tag = parameters.codec_tag;
  // Reverses the four bytes: 0x31637661 becomes 0x61766331, which is 'avc1' with its first letter
  // in the highest byte, as FourCharCode writes it.
  const uint32_t swapped = (tag >> 24) | ((tag >> 8) & 0xFF00) | ((tag << 8) & 0xFF0000) | (tag << 24);
  if (parameters.codec_type == AVMEDIA_TYPE_DATA && MediaTypeForParameters(parameters) == kMediaType_TimeCode)
    return kTimeCodeFormatType_TimeCode32;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
  // Linear PCM is 'lpcm' whatever the sample description's tag ('sowt',
  // 'twos', 'in24', ...): the word size and order are in the stream
  // description, as the platform reports them.
  if (descriptor && parameters.codec_type == AVMEDIA_TYPE_AUDIO && std::strncmp(descriptor->name, "pcm_", 4) == 0 &&
      parameters.codec_id != AV_CODEC_ID_PCM_MULAW && parameters.codec_id != AV_CODEC_ID_PCM_ALAW)
    return kAudioFormatLinearPCM;
  // A tag is believed if the table gives it the codec FFmpeg found in the stream. With a tag for
  // another codec or one the table lacks, the search below goes by the codec itself.
  if (const MediaCodecEntry* entry = MediaCodecForCodecType(swapped);
      entry && descriptor && std::strcmp(entry->ffmpegCodecName, descriptor->name) == 0)
    return swapped;
  if (!descriptor) return 0;
  // Raw video is one codec for many layouts, so its type comes from the pixel format. The table
  // search below could not tell them apart.
  if (parameters.codec_id == AV_CODEC_ID_RAWVIDEO) {
    if (parameters.format == AV_PIX_FMT_UYVY422) return FourCharCode("2vuy");
    if (parameters.format == AV_PIX_FMT_YUYV422) return FourCharCode("yuvs");
    return 0;
  }
  for (const auto& entry : MediaCodecTable()) {
    if (std::strcmp(entry.ffmpegCodecName, descriptor->name) != 0) continue;
    // A negative profile in the table stands for any profile. Entries with one must match exactly,
    // which separates codec types that share an FFmpeg codec, as the ProRes ones do. The first
    // match wins, so the order of the table counts.
    if (entry.ffmpegProfile >= 0 && entry.ffmpegProfile != parameters.profile) continue;
    return entry.codecType;
  }
  return 0;
}

AVCodecID CodecIDForCodecType(uint32_t codecType) {
  const MediaCodecEntry* entry = MediaCodecForCodecType(codecType);
  if (!entry) return AV_CODEC_ID_NONE;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(entry->ffmpegCodecName);
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

// Converts without loss by using the time base's denominator as the timescale. A numerator other
// than 1 is multiplied into the value: timestamp 3 in 1001/30000 becomes 3003/30000. A missing
// timestamp or a time base that is not positive gives the invalid time.
MediaTime MediaTimeFromTimestamp(int64_t timestamp, AVRational timeBase) {
  if (timestamp == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return kMediaTimeInvalid;
  if (timeBase.num == 1) return MediaTimeMake(timestamp, timeBase.den);
  return MediaTimeMake(av_rescale_q(timestamp, timeBase, AVRational{1, timeBase.den}), timeBase.den);
}

int64_t TimestampFromMediaTime(const MediaTime& time, AVRational timeBase) {
  if (!MediaTimeIsNumeric(time)) return AV_NOPTS_VALUE;
  // Rounds to the nearest tick, halves away from zero: 1/2000 s is half a tick of 1/1000 and
  // becomes 1. AV_ROUND_PASS_MINMAX hands the extreme 64-bit values through unscaled, as FFmpeg
  // uses them for special meanings.
  return av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, timeBase,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

namespace {

template <class Enum>
struct ColorName {
  Enum value;
  const char* name;
};
const std::array kPrimaries{
    ColorName<AVColorPrimaries>{AVCOL_PRI_BT709, kColorPrimaries_ITU_R_709_2},
    ColorName<AVColorPrimaries>{AVCOL_PRI_BT470BG, kColorPrimaries_EBU_3213},
    ColorName<AVColorPrimaries>{AVCOL_PRI_SMPTE170M, kColorPrimaries_SMPTE_C},
    ColorName<AVColorPrimaries>{AVCOL_PRI_BT2020, kColorPrimaries_ITU_R_2020},
    ColorName<AVColorPrimaries>{AVCOL_PRI_SMPTE432, kColorPrimaries_P3_D65},
};
const std::array kTransfers{
    ColorName<AVColorTransferCharacteristic>{AVCOL_TRC_BT709, kTransferFunction_ITU_R_709_2},
    ColorName<AVColorTransferCharacteristic>{AVCOL_TRC_SMPTE240M, kTransferFunction_SMPTE_240M_1995},
    ColorName<AVColorTransferCharacteristic>{AVCOL_TRC_BT2020_10, kTransferFunction_ITU_R_2020},
    ColorName<AVColorTransferCharacteristic>{AVCOL_TRC_SMPTE2084, kTransferFunction_SMPTE_ST_2084_PQ},
    ColorName<AVColorTransferCharacteristic>{AVCOL_TRC_ARIB_STD_B67, kTransferFunction_ITU_R_2100_HLG},
    ColorName<AVColorTransferCharacteristic>{AVCOL_TRC_LINEAR, kTransferFunction_Linear},
};
// Two FFmpeg matrices share the ITU_R_601_4 name. The search by name returns the first entry, so
// SMPTE170M comes back as BT470BG after a round trip; the two have the same coefficients. Keep
// that order if the result matters to a caller.
const std::array kMatrices{
    ColorName<AVColorSpace>{AVCOL_SPC_BT709, kYCbCrMatrix_ITU_R_709_2},
    ColorName<AVColorSpace>{AVCOL_SPC_BT470BG, kYCbCrMatrix_ITU_R_601_4},
    ColorName<AVColorSpace>{AVCOL_SPC_SMPTE170M, kYCbCrMatrix_ITU_R_601_4},
    ColorName<AVColorSpace>{AVCOL_SPC_SMPTE240M, kYCbCrMatrix_SMPTE_240M_1995},
    ColorName<AVColorSpace>{AVCOL_SPC_BT2020_NCL, kYCbCrMatrix_ITU_R_2020},
};

// Gives an empty string for a value without a name. ColorExtensions relies on that to leave the
// key out instead of writing a guess.
template <class Table, class Enum>
std::string NameOf(const Table& table, Enum value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry.name;
  return {};
}
template <class Table, class Enum>
Enum ValueOf(const Table& table, const std::string& name, Enum fallback) {
  for (const auto& entry : table)
    if (name == entry.name) return entry.value;
  return fallback;
}

}  // namespace

std::string ColorPrimariesName(AVColorPrimaries v) { return NameOf(kPrimaries, v); }
std::string TransferFunctionName(AVColorTransferCharacteristic v) { return NameOf(kTransfers, v); }
std::string YCbCrMatrixName(AVColorSpace v) { return NameOf(kMatrices, v); }
AVColorPrimaries ColorPrimariesFromName(const std::string& n) { return ValueOf(kPrimaries, n, AVCOL_PRI_UNSPECIFIED); }
AVColorTransferCharacteristic TransferFunctionFromName(const std::string& n) {
  return ValueOf(kTransfers, n, AVCOL_TRC_UNSPECIFIED);
}
AVColorSpace YCbCrMatrixFromName(const std::string& n) { return ValueOf(kMatrices, n, AVCOL_SPC_UNSPECIFIED); }

Dictionary ColorExtensions(const AVCodecParameters& parameters, AVRational sar) {
  // The ratio handed in takes precedence; without a usable one, the stream's own is used.
  if (sar.num <= 0 || sar.den <= 0) sar = parameters.sample_aspect_ratio;
  Dictionary extensions;
  if (auto name = ColorPrimariesName(parameters.color_primaries); !name.empty())
    extensions.set(kFormatDescriptionExtension_ColorPrimaries, name);
  if (auto name = TransferFunctionName(parameters.color_trc); !name.empty())
    extensions.set(kFormatDescriptionExtension_TransferFunction, name);
  if (auto name = YCbCrMatrixName(parameters.color_space); !name.empty())
    extensions.set(kFormatDescriptionExtension_YCbCrMatrix, name);
  // Square pixels need no entry, and neither does an unknown ratio. With 4:3 the horizontal
  // spacing is 4 and the vertical 3.
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
    extensions.set(kFormatDescriptionExtension_PixelAspectRatio,
                   Dictionary{{"HorizontalSpacing", Value(sar.num)}, {"VerticalSpacing", Value(sar.den)}});
  if (auto fields = FieldDetailOfFieldOrder(parameters.field_order); !fields.empty())
    extensions.set(kFormatDescriptionExtension_FieldDetail, fields);
  return extensions;
}

AVChannelLayout WrittenChannelLayout(int channels) {
  AVChannelLayout layout{};
  // FFmpeg's default for three channels is 2.1, which has a low-frequency channel. The mask chosen
  // here is left, right and centre instead.
  if (channels == 3)
    av_channel_layout_from_mask(&layout, AV_CH_LAYOUT_SURROUND);
  else
    av_channel_layout_default(&layout, channels);
  return layout;
}

uint32_t ChannelLayoutTagForChannelCount(int channels) noexcept {
  switch (channels) {
    case 2:
      return kAudioChannelLayoutTag_Stereo;
    case 4:
      return kAudioChannelLayoutTag_Quadraphonic;
    case 5:
      return kAudioChannelLayoutTag_Pentagonal;
    case 6:
      return kAudioChannelLayoutTag_Hexagonal;
    case 8:
      return kAudioChannelLayoutTag_Octagonal;
    default:
      return kAudioChannelLayoutTag_Mono;
  }
}

// Describes an audio stream in Core Audio's terms. For linear PCM one packet is one frame and the
// sizes follow from the word size: 16-bit stereo has 2 * 2 = 4 bytes per frame. Compressed audio
// has no fixed frame size in bytes, so just the frames per packet are filled in.
AudioStreamBasicDescription StreamDescriptionForParameters(const AVCodecParameters& parameters, uint32_t formatID) {
  AudioStreamBasicDescription asbd;
  asbd.mSampleRate = parameters.sample_rate;
  asbd.mFormatID = formatID;
  asbd.mChannelsPerFrame = static_cast<uint32_t>(parameters.ch_layout.nb_channels);
  if (formatID == kAudioFormatLinearPCM) {
    const int bits = av_get_bits_per_sample(parameters.codec_id);
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
    const std::string name = descriptor ? descriptor->name : "";
    asbd.mBitsPerChannel = static_cast<uint32_t>(bits);
    asbd.mFormatFlags = kAudioFormatFlagIsPacked;
    // The sample kind is read from the codec's name: "pcm_f32le" is float, "pcm_s16be" signed and
    // big-endian. Unsigned ones such as "pcm_u8" match neither test and carry neither flag.
    if (name.find("_f") != std::string::npos)
      asbd.mFormatFlags |= kAudioFormatFlagIsFloat;
    else if (name.find("_s") != std::string::npos)
      asbd.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "be") == 0)
      asbd.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    asbd.mBytesPerFrame = asbd.mChannelsPerFrame * static_cast<uint32_t>(bits / 8);
    asbd.mBytesPerPacket = asbd.mBytesPerFrame;
    asbd.mFramesPerPacket = 1;
  } else {
    // AAC falls back to its usual 1024 frames when the stream does not state a frame size. For
    // other formats 0 marks the number as unknown or variable.
    asbd.mFramesPerPacket = parameters.frame_size > 0 ? static_cast<uint32_t>(parameters.frame_size)
                                                      : (formatID == kAudioFormatMPEG4AAC ? 1024u : 0u);
  }
  return asbd;
}

std::string FieldDetailOfFieldOrder(AVFieldOrder order) {
  // The first letter names the field coded first, the one that comes first
  // in time in the files cameras and the `ffmpeg` command write.
  switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB:
      return kFieldDetail_TemporalTopFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
      return kFieldDetail_TemporalBottomFirst;
    // Progressive and unknown orders give an empty string, which ColorExtensions and
    // SetUpEncoderForFields take as no fields.
    default:
      return {};
  }
}

std::string FieldDetailOfFrame(const AVFrame& frame) {
  if (!frame.interlaced_frame) return {};
  return frame.top_field_first ? kFieldDetail_TemporalTopFirst : kFieldDetail_TemporalBottomFirst;
}

namespace {

// Encoders with a coding mode of their own for woven fields, and the flags
// that select it.
struct FieldCoding {
  const char* encoder;
  int flags;
};
constexpr FieldCoding kFieldCodings[] = {
    {"libx264", AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME},
    {"mpeg2video", AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME},
    {"mpeg4", AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME},
    {"prores_ks", AV_CODEC_FLAG_INTERLACED_DCT},
    {"dnxhd", AV_CODEC_FLAG_INTERLACED_DCT},
};

}  // namespace

// Prepares an encoder for woven fields; an empty detail leaves it progressive. It has to be called
// before avcodec_open2, because flags, field order and private options are read there. The coding
// flags are chosen by the encoder's name, so an encoder outside the table gets the field order and
// nothing more.
void SetUpEncoderForFields(AVCodecContext& context, const std::string& fieldDetail) {
  if (fieldDetail.empty()) return;
  const bool topFirst = fieldDetail != kFieldDetail_TemporalBottomFirst;
  // As the `ffmpeg` command writes it: Motion JPEG by the fields' places,
  // the others by their order in time (QuickTime's field detail 1 or 6).
  if (context.codec_id == AV_CODEC_ID_MJPEG)
    context.field_order = topFirst ? AV_FIELD_TT : AV_FIELD_BB;
  else
    context.field_order = topFirst ? AV_FIELD_TB : AV_FIELD_BT;
  for (const FieldCoding& coding : kFieldCodings)
    if (context.codec && std::strcmp(context.codec->name, coding.encoder) == 0) context.flags |= coding.flags;
  // libx264 writes top field first into its stream unless told otherwise,
  // whatever the pictures say.
  if (context.codec && std::strcmp(context.codec->name, "libx264") == 0 && context.priv_data) {
    uint8_t* held = nullptr;
    std::string parameters;
    // Parameters already set are kept and the field order is appended: "keyint=3" becomes
    // "keyint=3:tff=1". av_opt_get returns a string of its own, which is freed once it has been
    // copied.
    if (av_opt_get(context.priv_data, "x264-params", 0, &held) >= 0 && held) parameters = reinterpret_cast<char*>(held);
    av_free(held);
    parameters += std::string(parameters.empty() ? "" : ":") + (topFirst ? "tff=1" : "bff=1");
    av_opt_set(context.priv_data, "x264-params", parameters.c_str(), 0);
  }
}

void MarkFrameFields(AVFrame& frame, const std::string& fieldDetail) {
  frame.interlaced_frame = fieldDetail.empty() ? 0 : 1;
  frame.top_field_first = fieldDetail == kFieldDetail_TemporalTopFirst ? 1 : 0;
}

namespace {
PixelBufferRef PixelBufferWrappingFrameOnly(const AVFrame& frame);
}  // namespace

// Adds the field order to the wrapped picture as an attachment. FillFrameFromPixelBuffer reads it
// from there when it must scale, so the information survives the change from AVFrame to
// PixelBuffer.
PixelBufferRef PixelBufferWrappingFrame(const AVFrame& frame) {
  PixelBufferRef wrapped = PixelBufferWrappingFrameOnly(frame);
  if (wrapped) {
    if (const std::string fields = FieldDetailOfFrame(frame); !fields.empty())
      wrapped->setAttachment(kPixelBufferFieldDetailKey, fields);
  }
  return wrapped;
}

namespace {

PixelBufferRef PixelBufferWrappingFrameOnly(const AVFrame& frame) {
  const uint32_t type = PixelFormatTypeForAVPixelFormat(static_cast<AVPixelFormat>(frame.format));
  if (type == 0 || frame.width <= 0 || frame.height <= 0) return nullptr;
  // The clone takes references to the frame's buffers and copies no pixels. It keeps the memory
  // alive until the pixel buffer calls release, even if the caller unrefs its frame before that.
  // Both sides see the same bytes.
  AVFrame* held = av_frame_clone(&frame);
  if (!held) return nullptr;
  auto release = [held](const std::vector<PixelBufferPlane>&) mutable { av_frame_free(&held); };
  auto layout =
      PixelBuffer::planeLayoutForPixelFormat(type, static_cast<size_t>(frame.width), static_cast<size_t>(frame.height));
  if (layout.empty()) {
    av_frame_free(&held);
    return nullptr;
  }
  // Packed layouts are passed as one base address and row length. For planar ones the layout
  // computed above supplies the plane sizes, while address and stride are replaced by the frame's,
  // whose padding may differ.
  if (layout.size() == 1)
    return PixelBuffer::createWithBytes(static_cast<size_t>(frame.width), static_cast<size_t>(frame.height), type,
                                        held->data[0], static_cast<size_t>(held->linesize[0]), release);
  for (size_t i = 0; i < layout.size(); ++i) {
    layout[i].baseAddress = held->data[i];
    layout[i].bytesPerRow = static_cast<size_t>(held->linesize[i]);
  }
  return PixelBuffer::createWithPlanarBytes(static_cast<size_t>(frame.width), static_cast<size_t>(frame.height), type,
                                            std::move(layout), release);
}

}  // namespace

namespace {

// Pictures of at least this many rows are converted by slice threads.
constexpr int kSliceThreadedRows = 64;

// The layouts libswscale holds in place of the full-range "J" ones.
constexpr std::pair<AVPixelFormat, AVPixelFormat> kFullRangeLayouts[] = {{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
                                                                         {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
                                                                         {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
                                                                         {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
                                                                         {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};

// A layout and range as a set-up context holds them: a "J" layout becomes
// its plain one in full range, and RGB has no range.
std::pair<int64_t, int64_t> HeldLayoutAndRange(AVPixelFormat format, bool full) {
  for (const auto& [fullRange, plain] : kFullRangeLayouts)
    if (format == fullRange) return {plain, 1};
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  // RGB and palette layouts report range 0 whatever was asked for. Without this a request for full
  // range would never equal the held value, and the context would be made anew for each picture.
  const bool ranged = descriptor && !(descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
  return {format, ranged && full ? 1 : 0};
}

// The libswscale context for a conversion with `threads` slice threads in
// `cache`: the cached one when it was made for the same, else a new one (the
// cached one is freed). Empty when libswscale cannot convert the pair. The
// ranges are given as it is set up, where libswscale takes them for every
// pair of layouts.
void CachedScaleContext(SwsContextPtr& cache, int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat,
                        bool sourceFull, int width, int height, AVPixelFormat format, bool full, int flags,
                        int threads) {
  // The values as the caller asks for them, under libswscale's option names. They serve both to
  // set up a new context and to recognise a cached one.
  const std::pair<const char*, int64_t> settings[] = {
      {"srcw", sourceWidth}, {"srch", sourceHeight}, {"src_format", sourceFormat}, {"src_range", sourceFull},
      {"dstw", width},       {"dsth", height},       {"dst_format", format},       {"dst_range", full},
      {"sws_flags", flags},  {"threads", threads}};
  if (cache) {
    const auto [heldSource, heldSourceRange] = HeldLayoutAndRange(sourceFormat, sourceFull);
    const auto [heldTarget, heldTargetRange] = HeldLayoutAndRange(format, full);
    const std::pair<const char*, int64_t> held[] = {
        {"srcw", sourceWidth}, {"srch", sourceHeight}, {"src_format", heldSource}, {"src_range", heldSourceRange},
        {"dstw", width},       {"dsth", height},       {"dst_format", heldTarget}, {"dst_range", heldTargetRange},
        {"sws_flags", flags},  {"threads", threads}};
    // A single-threaded context holds the layouts as it converted them; a
    // sliced one keeps them as they were set (its slices hold the converted
    // ones). Either is the same conversion.
    bool same = true;
    for (size_t i = 0; i < std::size(held); ++i) {
      int64_t holding = 0;
      // Each option may match in its converted or its requested form: a full-range YUVJ420P source
      // is held as YUV420P with range 1. An option that cannot be read counts as a difference and
      // leads to a new context.
      same = same && av_opt_get_int(cache.get(), held[i].first, 0, &holding) >= 0 &&
             (holding == held[i].second || holding == settings[i].second);
    }
    if (same) return;
  }
  cache.reset(sws_alloc_context());
  if (!cache) return;
  for (const auto& [name, value] : settings) av_opt_set_int(cache.get(), name, value, 0);
  // A pair libswscale refuses leaves the cache empty, which is how callers learn of the failure.
  if (sws_init_context(cache.get(), nullptr, nullptr) < 0) cache.reset();
}

}  // namespace

void ScaleContextBetweenRanges(SwsContextPtr& cache, int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat,
                               bool sourceFull, int width, int height, AVPixelFormat format, bool full, int flags) {
  CachedScaleContext(cache, sourceWidth, sourceHeight, sourceFormat, sourceFull, width, height, format, full, flags, 1);
}

namespace {

// '2vuy' into 10-bit 4:2:2 planes of the same size and range: each 8-bit
// code moves up two bits, which is exactly what libswscale writes for the
// pair (the table test holds the two side by side), at a third of its time
// and without its staging rows.
bool FillYUV422P10FromUYVY(const PixelBuffer& buffer, AVFrame& frame) {
  const auto* base = static_cast<const uint8_t*>(buffer.baseAddress());
  if (!base) return false;
  const size_t width = buffer.width();
  // Chroma samples per row, rounded up: a width of 5 has 3, of which 2 belong to whole pairs and
  // the last to the single pixel handled at the end.
  const size_t pairs = (width + 1) / 2;
  for (size_t y = 0; y < buffer.height(); ++y) {
    const uint8_t* row = base + y * buffer.bytesPerRow();
    // linesize counts bytes and may be negative, so the offset is worked out on the byte pointer
    // in a signed type before the cast to 16-bit samples.
    auto* luma = reinterpret_cast<uint16_t*>(frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0]);
    auto* cb = reinterpret_cast<uint16_t*>(frame.data[1] + static_cast<ptrdiff_t>(y) * frame.linesize[1]);
    auto* cr = reinterpret_cast<uint16_t*>(frame.data[2] + static_cast<ptrdiff_t>(y) * frame.linesize[2]);
    const size_t wholePairs = width / 2;
    size_t x = 0;
#if defined(__SSE2__)
    // Eight pairs at a time: as 16-bit words the bytes are chroma | luma << 8,
    // and two words chroma Cb | Cr << 16 as 32-bit ones.
    const __m128i lowByte = _mm_set1_epi16(0xFF), lowWord = _mm_set1_epi32(0xFFFF);
    // One round reads 32 bytes and writes 16 luma, 8 Cb and 8 Cr samples. The condition counts
    // whole pairs, so no load or store goes past the row's pixels; what is left goes to the scalar
    // loop.
    for (; x + 8 <= wholePairs; x += 8) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x + 16));
      // The right shift drops the chroma byte and leaves the luma, the left one widens it to 10
      // bits. The word 0xEB80 has luma 0xEB = 235, which becomes 940.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 2 * x), _mm_slli_epi16(_mm_srli_epi16(first, 8), 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 2 * x + 8), _mm_slli_epi16(_mm_srli_epi16(second, 8), 2));
      const __m128i chromaFirst = _mm_and_si128(first, lowByte), chromaSecond = _mm_and_si128(second, lowByte);
      // Packing two registers of four 32-bit values gives eight 16-bit ones in order. The signed
      // saturation of the pack never acts, as the values are at most 255.
      const __m128i blue = _mm_packs_epi32(_mm_and_si128(chromaFirst, lowWord), _mm_and_si128(chromaSecond, lowWord));
      const __m128i red = _mm_packs_epi32(_mm_srli_epi32(chromaFirst, 16), _mm_srli_epi32(chromaSecond, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x), _mm_slli_epi16(blue, 2));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x), _mm_slli_epi16(red, 2));
    }
#endif
    // Takes the pairs the vector loop left over, or the whole row where SSE2 is not available,
    // with the same result: 128 becomes 512.
    for (; x < wholePairs; ++x) {
      const uint8_t* p = row + 4 * x;
      cb[x] = static_cast<uint16_t>(p[0] << 2);
      luma[2 * x] = static_cast<uint16_t>(p[1] << 2);
      cr[x] = static_cast<uint16_t>(p[2] << 2);
      luma[2 * x + 1] = static_cast<uint16_t>(p[3] << 2);
    }
    if (wholePairs < pairs) {  // an odd width's last pixel with its own chroma
      const uint8_t* p = row + 4 * wholePairs;
      cb[wholePairs] = static_cast<uint16_t>(p[0] << 2);
      luma[2 * wholePairs] = static_cast<uint16_t>(p[1] << 2);
      cr[wholePairs] = static_cast<uint16_t>(p[2] << 2);
    }
  }
  return true;
}

}  // namespace

// Converts a pixel buffer into a frame whose format, size, colour range and planes the caller has
// set up. 'v210' goes through its decoder and '2vuy' of equal size into 10-bit 4:2:2 through the
// direct copy; the rest goes through libswscale and the cache. False means that the frame's
// contents must not be used.
bool FillFrameFromPixelBuffer(const PixelBuffer& buffer, AVFrame& frame, SwsContextPtr& cache) {
  if (buffer.pixelFormatType() == FourCharCode("v210")) return FrameFromV210PixelBuffer(buffer, frame, cache);
  if (buffer.pixelFormatType() == FourCharCode("2vuy") && frame.format == AV_PIX_FMT_YUV422P10LE &&
      frame.color_range != AVCOL_RANGE_JPEG && static_cast<int>(buffer.width()) == frame.width &&
      static_cast<int>(buffer.height()) == frame.height && !buffer.isPlanar()) {
    // Locking is not a const operation, although the read-only lock changes no pixels. Every way
    // out after a successful lock has to unlock again.
    auto& mutableBuffer = const_cast<PixelBuffer&>(buffer);
    if (mutableBuffer.lockBaseAddress(kPixelBufferLockReadOnly) != kPixelBufferSuccess) return false;
    const bool filled = FillYUV422P10FromUYVY(buffer, frame);
    mutableBuffer.unlockBaseAddress(kPixelBufferLockReadOnly);
    return filled;
  }
  // 16-bit ARGB has no layout in FFmpeg: its alpha word moves behind the
  // colour words (16-bit RGBA, big-endian as well) before the scaler reads it.
  const bool argb64 = buffer.pixelFormatType() == FourCharCode("b64a") && !buffer.isPlanar();
  const AVPixelFormat source = argb64 ? AV_PIX_FMT_RGBA64BE : AVPixelFormatForPixelFormatType(buffer.pixelFormatType());
  if (source == AV_PIX_FMT_NONE) return false;
  auto& mutableBuffer = const_cast<PixelBuffer&>(buffer);
  if (mutableBuffer.lockBaseAddress(kPixelBufferLockReadOnly) != kPixelBufferSuccess) return false;
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  const size_t planeCount = buffer.isPlanar() ? buffer.planeCount() : 1;
  for (size_t i = 0; i < planeCount && i < 4; ++i) {
    planes[i] = static_cast<const uint8_t*>(buffer.isPlanar() ? buffer.baseAddressOfPlane(i) : buffer.baseAddress());
    strides[i] = static_cast<int>(buffer.isPlanar() ? buffer.bytesPerRowOfPlane(i) : buffer.bytesPerRow());
  }
  const int width = static_cast<int>(buffer.width());
  int height = static_cast<int>(buffer.height());
  std::vector<uint8_t> rgba;
  if (argb64) {
    const size_t rowBytes = static_cast<size_t>(width) * 8;
    // Each pixel takes 8 bytes, so a shorter row would make the loop below read past it.
    if (!planes[0] || static_cast<size_t>(strides[0]) < rowBytes) {
      mutableBuffer.unlockBaseAddress(kPixelBufferLockReadOnly);
      return false;
    }
    rgba.resize(rowBytes * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = planes[0] + static_cast<size_t>(y) * static_cast<size_t>(strides[0]);
      uint8_t* out = rgba.data() + static_cast<size_t>(y) * rowBytes;
      for (int x = 0; x < width; ++x, in += 8, out += 8) {
        // The bytes A A R R G G B B become R R G G B B A A. Words move whole, so their big-endian
        // order is kept, as RGBA64BE expects.
        std::memcpy(out, in + 2, 6);
        std::memcpy(out + 6, in, 2);
      }
    }
    planes[0] = rgba.data();
    strides[0] = static_cast<int>(rowBytes);
  }
  // Woven fields are not scaled into other rows, which would show both
  // fields' instants at once: the field that comes first in time is.
  const std::string fields = buffer.attachment(kPixelBufferFieldDetailKey);
  // Doubling the stride makes libswscale see every second row, starting at row 0 or, for bottom
  // first, at row 1. A 1080-row picture is then a source of 540 rows. With equal heights the rows
  // map one to one and both fields pass. This has to come before the context is chosen, which
  // depends on height.
  if (!fields.empty() && frame.height != height && height >= 2) {
    const bool bottomFirst = fields == kFieldDetail_TemporalBottomFirst;
    for (size_t i = 0; i < planeCount && i < 4; ++i) {
      if (bottomFirst && planes[i]) planes[i] += strides[i];
      strides[i] *= 2;
    }
    height /= 2;
  }
  // Whole pictures into a frame with its own buffer are converted by
  // libswscale's slice threads where their output is the same as one
  // thread's (targets whose chroma has every row; a target with fewer chroma
  // rows than the source gets its last row otherwise at odd heights): the
  // caller (an encoder's feed) then waits a fraction of the time.
  const AVPixFmtDescriptor* target = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const bool everyChromaRow = target && target->log2_chroma_h == 0;
  // The thread count is also part of the cache's key, so a picture that changes from one path to
  // the other gets a fresh context. At most eight threads are used.
  const int threads = height >= kSliceThreadedRows && frame.buf[0] && everyChromaRow ? std::min(av_cpu_count(), 8) : 1;
  const PixelFormatDescriptor* layout = PixelFormatDescriptorFor(buffer.pixelFormatType());
  const bool sourceFull = layout && layout->fullRange;
  const bool full = frame.color_range == AVCOL_RANGE_JPEG;
  CachedScaleContext(cache, width, height, source, sourceFull, frame.width, frame.height,
                     static_cast<AVPixelFormat>(frame.format), full,
                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, threads);
  bool ok = false;
  if (cache) {
    // The buffer's own matrix is used, BT.709 when it names none, and the same one on both sides,
    // so that YCbCr to YCbCr changes range but not matrix. It is set for each picture because a
    // cached context keeps the details of the picture before. 1 << 16 is 1.0 in fixed point for
    // contrast and saturation.
    const AVColorSpace matrix = YCbCrMatrixFromName(buffer.attachment(kPixelBufferYCbCrMatrixKey));
    const int* coefficients = sws_getCoefficients(matrix == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : matrix);
    sws_setColorspaceDetails(cache.get(), coefficients, sourceFull ? 1 : 0, coefficients, full ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    if (threads > 1) {
      // The source planes as a frame of their own, lent for the call.
      FramePtr lent(av_frame_alloc());
      lent->format = source;
      lent->width = width;
      lent->height = height;
      for (int i = 0; i < 4; ++i) {
        lent->data[i] = const_cast<uint8_t*>(planes[i]);
        lent->linesize[i] = strides[i];
      }
      static uint8_t borrowed;
      // sws_scale_frame wants a reference-counted source and would otherwise have the pixels
      // copied. This one-byte buffer with an empty free function satisfies it, while the pixels
      // stay with the locked buffer or with rgba. The lent frame must therefore not outlive this
      // block.
      lent->buf[0] = av_buffer_create(
          &borrowed, 1, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
      ok = lent->buf[0] && sws_scale_frame(cache.get(), &frame, lent.get()) >= 0;
    } else {
      ok = sws_scale(cache.get(), planes, strides, 0, height, frame.data, frame.linesize) > 0;
    }
  }
  // Comes after the conversion, because planes point into the locked memory.
  mutableBuffer.unlockBaseAddress(kPixelBufferLockReadOnly);
  return ok;
}

// Packs a frame into a 'v210' buffer in three steps: libswscale brings it to planar 10-bit 4:2:2,
// FFmpeg's v210 encoder packs it, and the rows are copied out of the packet. A null result stands
// for a failure in any of them.
PixelBufferRef V210PixelBufferFromFrame(const AVFrame& frame, SwsContextPtr& cache) {
  const AVCodec* codec = avcodec_find_encoder_by_name("v210");
  if (!codec || frame.width < 1) return nullptr;
  // FFmpeg's v210 coder takes even widths only; an odd-width picture is
  // coded with its last column repeated, which its 'v210' rows (whole
  // groups of 48 pixels) hold, and the buffer keeps the picture's width.
  const int codedWidth = (frame.width + 1) & ~1;
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = codedWidth;
  encoder->height = frame.height;
  encoder->pix_fmt = AV_PIX_FMT_YUV422P10LE;
  // avcodec_open2 demands a time base; for a single picture its value has no influence on the
  // bytes.
  encoder->time_base = AVRational{1, 25};
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return nullptr;
  FramePtr planar(av_frame_alloc());
  planar->format = AV_PIX_FMT_YUV422P10LE;
  planar->width = codedWidth;
  planar->height = frame.height;
  if (av_frame_get_buffer(planar.get(), 0) < 0) return nullptr;
  // sws_getCachedContext either returns the context it is given or frees it and makes another. The
  // cache has to give up ownership for the call, or the old context would be freed twice.
  cache.reset(sws_getCachedContext(cache.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                   frame.width, frame.height, AV_PIX_FMT_YUV422P10LE, SWS_BICUBIC | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr));
  if (!cache ||
      sws_scale(cache.get(), frame.data, frame.linesize, 0, frame.height, planar->data, planar->linesize) <= 0)
    return nullptr;
  if (codedWidth != frame.width) {
    // Chroma of 4:2:2 already covers the repeated column.
    for (int y = 0; y < frame.height; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(planar->data[0] + static_cast<ptrdiff_t>(y) * planar->linesize[0]);
      // Fills the column the rounding added, which the scaler above did not write. A width of 5 is
      // coded as 6, with sample 5 a copy of sample 4.
      row[frame.width] = row[frame.width - 1];
    }
  }
  planar->pts = 0;
  PacketPtr packet(av_packet_alloc());
  if (avcodec_send_frame(encoder.get(), planar.get()) < 0 || avcodec_receive_packet(encoder.get(), packet.get()) < 0)
    return nullptr;
  auto buffer =
      PixelBuffer::create(static_cast<size_t>(frame.width), static_cast<size_t>(frame.height), FourCharCode("v210"));
  if (!buffer) return nullptr;
  // 48 pixels take 128 bytes and rows are whole groups: 1920 pixels make 40 groups or 5120 bytes,
  // and 50 pixels make 2 groups or 256 bytes.
  const size_t stride = static_cast<size_t>((frame.width + 47) / 48 * 128);
  // Guards the copy below, which reads this many bytes from the packet.
  if (static_cast<size_t>(packet->size) < stride * static_cast<size_t>(frame.height)) return nullptr;
  buffer->lockBaseAddress(0);
  for (int y = 0; y < frame.height; ++y)
    std::memcpy(static_cast<uint8_t*>(buffer->baseAddress()) + static_cast<size_t>(y) * buffer->bytesPerRow(),
                packet->data + static_cast<size_t>(y) * stride, std::min(stride, buffer->bytesPerRow()));
  buffer->unlockBaseAddress(0);
  return buffer;
}

// The way back from V210PixelBufferFromFrame: the rows go into a packet, the v210 decoder unpacks
// them, and libswscale brings the picture to the frame's own format and size.
bool FrameFromV210PixelBuffer(const PixelBuffer& buffer, AVFrame& frame, SwsContextPtr& cache) {
  const AVCodec* codec = avcodec_find_decoder_by_name("v210");
  if (!codec || buffer.width() < 1) return false;
  // Decoded at the even width FFmpeg's v210 coder takes; an odd-width
  // picture is read without the repeated column.
  const int width = static_cast<int>(buffer.width());
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  decoder->width = (width + 1) & ~1;
  decoder->height = static_cast<int>(buffer.height());
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return false;
  const size_t stride = (buffer.width() + 47) / 48 * 128;
  PacketPtr packet(av_packet_alloc());
  if (av_new_packet(packet.get(), static_cast<int>(stride * buffer.height())) < 0) return false;
  auto& mutableBuffer = const_cast<PixelBuffer&>(buffer);
  if (mutableBuffer.lockBaseAddress(kPixelBufferLockReadOnly) != kPixelBufferSuccess) return false;
  // The decoder expects rows packed at the 'v210' stride, whereas the buffer may have longer ones,
  // so they are copied row by row.
  for (size_t y = 0; y < buffer.height(); ++y)
    std::memcpy(packet->data + y * stride, static_cast<const uint8_t*>(buffer.baseAddress()) + y * buffer.bytesPerRow(),
                std::min(stride, buffer.bytesPerRow()));
  mutableBuffer.unlockBaseAddress(kPixelBufferLockReadOnly);
  FramePtr planar(av_frame_alloc());
  if (avcodec_send_packet(decoder.get(), packet.get()) < 0 || avcodec_receive_frame(decoder.get(), planar.get()) < 0)
    return false;
  // The source width given is the picture's and not the decoded one, so the extra column of an odd
  // width is never read.
  cache.reset(sws_getCachedContext(cache.release(), width, planar->height, static_cast<AVPixelFormat>(planar->format),
                                   frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                   SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  return cache &&
         sws_scale(cache.get(), planar->data, planar->linesize, 0, planar->height, frame.data, frame.linesize) > 0;
}

// Names that are not listed, the empty one among them, give Resize, which stretches the picture to
// the target.
ScalingMode ScalingModeFromName(const std::string& name) {
  if (name == "AVVideoScalingModeResizeAspect" || name == "AVVideoScalingModeFit") return ScalingMode::ResizeAspect;
  if (name == "AVVideoScalingModeResizeAspectFill") return ScalingMode::ResizeAspectFill;
  return ScalingMode::Resize;
}

namespace {

// One black pixel (two for 4:2:2 layouts) of a packed layout.
std::vector<uint8_t> BlackPattern(uint32_t type) {
  const PixelFormatDescriptor* descriptor = PixelFormatDescriptorFor(type);
  // A layout without a black pixel of its own yields one zero byte. The pattern must not be empty,
  // because the fill loop takes a remainder by its size.
  if (!descriptor || descriptor->blackPixelSize == 0) return {0};
  return {descriptor->blackPixel.begin(), descriptor->blackPixel.begin() + descriptor->blackPixelSize};
}

}  // namespace

// Scales a packed picture into a new buffer of the same pixel format. ResizeAspect shrinks the
// target rectangle and leaves black bars, ResizeAspectFill crops the source rectangle, and Resize
// uses both in full. Planar sources and formats without an FFmpeg layout give null.
PixelBufferRef ScaledPixelBuffer(const PixelBuffer& source, int width, int height, ScalingMode mode) {
  const AVPixelFormat format = AVPixelFormatForPixelFormatType(source.pixelFormatType());
  if (format == AV_PIX_FMT_NONE || source.isPlanar() || width < 1 || height < 1) return nullptr;
  auto target = PixelBuffer::create(static_cast<size_t>(width), static_cast<size_t>(height), source.pixelFormatType());
  if (!target) return nullptr;
  const int sw = static_cast<int>(source.width()), sh = static_cast<int>(source.height());
  // Source rectangle and target rectangle, x kept even for 4:2:2 layouts.
  int sx = 0, sy = 0, cw = sw, ch = sh, tx = 0, ty = 0, tw = width, th = height;
  const double sourceAspect = static_cast<double>(sw) / sh, targetAspect = static_cast<double>(width) / height;
  if (mode == ScalingMode::ResizeAspect) {
    // 1920 x 1080 into 640 x 480 is wider than the target, so the height follows from the width:
    // 640 / 1.778 = 360 rows, starting at ty = 60, with tx = 0.
    if (sourceAspect > targetAspect)
      th = std::max(1, static_cast<int>(std::lround(width / sourceAspect)));
    else
      tw = std::max(2, static_cast<int>(std::lround(height * sourceAspect)));
    // Pixels of a 4:2:2 layout share chroma in pairs, so an odd width or offset would split a pair
    // and swap Cb with Cr.
    tw &= ~1;
    tx = ((width - tw) / 2) & ~1;
    ty = (height - th) / 2;
  } else if (mode == ScalingMode::ResizeAspectFill) {
    // Here the same 1920 x 1080 into 640 x 480 loses width: 1080 * 1.333 = 1440 columns are kept,
    // starting at sx = 240.
    if (sourceAspect > targetAspect)
      cw = std::max(2, static_cast<int>(std::lround(sh * targetAspect)));
    else
      ch = std::max(1, static_cast<int>(std::lround(sw / targetAspect)));
    cw &= ~1;
    sx = ((sw - cw) / 2) & ~1;
    sy = (sh - ch) / 2;
  }
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  const int bytesPerPixel = av_get_padded_bits_per_pixel(descriptor) / 8;
  target->lockBaseAddress(0);
  auto* out = static_cast<uint8_t*>(target->baseAddress());
  const auto pattern = BlackPattern(source.pixelFormatType());
  // The whole target is painted black first, and the picture then covers its rectangle, so the
  // bars need no separate step. The pattern starts afresh in each row, which keeps it in phase
  // with the pixels.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out + static_cast<size_t>(y) * target->bytesPerRow();
    for (size_t x = 0; x < target->bytesPerRow(); ++x) row[x] = pattern[x % pattern.size()];
  }
  auto& mutableSource = const_cast<PixelBuffer&>(source);
  mutableSource.lockBaseAddress(kPixelBufferLockReadOnly);
  bool ok = false;
  if (const SwsContextPtr sws{
          sws_getContext(cw, ch, format, tw, th, format, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr)}) {
    // libswscale has no notion of a crop, so the first pixel of the rectangle is passed as the
    // plane's start with the full row stride. In '2vuy' a pixel takes 2 bytes, so sx = 240 moves
    // the start by 480.
    const uint8_t* in[1] = {static_cast<const uint8_t*>(source.baseAddress()) +
                            static_cast<size_t>(sy) * source.bytesPerRow() + static_cast<size_t>(sx * bytesPerPixel)};
    const int inStride[1] = {static_cast<int>(source.bytesPerRow())};
    uint8_t* dst[1] = {out + static_cast<size_t>(ty) * target->bytesPerRow() + static_cast<size_t>(tx * bytesPerPixel)};
    const int dstStride[1] = {static_cast<int>(target->bytesPerRow())};
    ok = sws_scale(sws.get(), in, inStride, 0, ch, dst, dstStride) > 0;
  }
  mutableSource.unlockBaseAddress(kPixelBufferLockReadOnly);
  target->unlockBaseAddress(0);
  if (!ok) return nullptr;
  // Carries over the attachments, such as the colour matrix, so a later conversion treats the
  // scaled picture like its source.
  for (const auto& [key, value] : source.attachments()) target->setAttachment(key, value);
  return target;
}

}  // namespace platform::media_detail
