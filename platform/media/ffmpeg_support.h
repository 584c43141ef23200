// FFmpeg glue shared by the media layer's files, the FFmpeg media access
// layer (ffmpeg_access/) and the parts that call FFmpeg directly: the one
// way to open a local file for FFmpeg, the owners that free what FFmpeg
// allocates, and the media layer's own translations between FFmpeg and the
// platform's types (platform::media_detail).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include "platform/media/format_description.h"
#include "platform/media/media_records.h"

struct SwsContext;
struct SwrContext;

namespace platform::ffmpeg {

// Owners of what FFmpeg allocates; each frees with FFmpeg's own function.
// A format context is one opened for input (OpenInputFile); an output
// context is a muxer's (MakeOutputContext, OpenOutputContext), and closing
// it closes the file it writes into when one is open.
struct FormatContextCloser {
  void operator()(AVFormatContext* context) const noexcept;
};
struct OutputContextCloser {
  void operator()(AVFormatContext* context) const noexcept;
};
struct CodecContextCloser {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct SwsContextCloser {
  void operator()(SwsContext* context) const noexcept;
};
struct SwrContextCloser {
  void operator()(SwrContext* context) const noexcept;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextCloser>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextCloser>;

std::string AVErrorText(int code);

// Whether OpenInputFile reads the streams' information (which decodes the
// first packets) or only the container's header.
enum class InputProbe { StreamInfo, HeaderOnly };

// Opens a local file for demuxing: the path is made absolute and opened
// with the file protocol alone ("file:" before it, protocol_whitelist=file),
// so a name cannot make FFmpeg read a URL or another protocol; the format is
// probed from the file and, unless `probe` says otherwise, the streams'
// information read. nullptr on failure (nothing is left open), with the
// reason in *errorText.
FormatContextPtr OpenInputFile(const std::string& path, std::string* errorText,
                               InputProbe probe = InputProbe::StreamInfo);
// How many times this process has read a file's stream information (the
// dearest part of opening a movie: it decodes its first pictures), for
// tests that a look at a file does not open it again.
uint64_t StreamInformationReads();

// Opens a local file for writing by the same rule (absolute, file protocol
// alone). FFmpeg's status: negative on failure, with *io left null.
int OpenOutputFile(const std::string& path, AVIOContext** io);

// The output context of the muxer named `muxer` (FFmpeg's short name), with
// no file opened yet; nullptr when FFmpeg has no such muxer or cannot make it.
OutputContextPtr MakeOutputContext(const char* muxer);

// Opens `path` for writing (as OpenOutputFile) and makes the output context
// of `muxer` that writes into it. When FFmpeg cannot make the muxer's
// context, "alloc error" is logged and a bare context that carries the muxer
// is taken instead. nullptr, with nothing left open, when the file cannot be
// opened or no context can be made.
OutputContextPtr OpenOutputContext(const std::string& path, const AVOutputFormat* muxer);

// The picture size the encoder takes for pictures of `width` x `height` in
// `format`: the same size, or the nearest larger one for an encoder that
// codes whole chroma blocks only (H.264 and HEVC in 4:2:0 take even widths
// and heights). Other encoders keep any size. Logs the size it writes when
// it is not the one asked for.
std::pair<int, int> SizeTheEncoderTakes(const AVCodec* encoder, AVPixelFormat format, int width, int height);

}  // namespace platform::ffmpeg

namespace platform::media_detail {

// The media layer's files name the owners and the opener unqualified.
using namespace platform::ffmpeg;

// The platform code of a stream's codec (codec tag when the table knows it,
// else by codec, profile and pixel/sample format); 0 when unknown.
uint32_t CodecTypeForParameters(const AVCodecParameters& parameters);
uint32_t MediaTypeForParameters(const AVCodecParameters& parameters);

// The FFmpeg codec of a platform code; AV_CODEC_ID_NONE when unknown.
AVCodecID CodecIDForCodecType(uint32_t codecType);

// Pixel formats both sides name; AV_PIX_FMT_NONE / 0 when one side lacks it.
AVPixelFormat AVPixelFormatForPixelFormatType(uint32_t pixelFormatType);
uint32_t PixelFormatTypeForAVPixelFormat(AVPixelFormat format);

// Times in a stream's time base as media times at a timescale of the base's
// denominator (exact when the numerator is 1).
MediaTime MediaTimeFromTimestamp(int64_t timestamp, AVRational timeBase);
int64_t TimestampFromMediaTime(const MediaTime& time, AVRational timeBase);

// Colour tags between FFmpeg and the platform's texts; empty / unspecified
// when one side has no name.
std::string ColorPrimariesName(AVColorPrimaries primaries);
std::string TransferFunctionName(AVColorTransferCharacteristic transfer);
std::string YCbCrMatrixName(AVColorSpace matrix);
AVColorPrimaries ColorPrimariesFromName(const std::string& name);
AVColorTransferCharacteristic TransferFunctionFromName(const std::string& name);
AVColorSpace YCbCrMatrixFromName(const std::string& name);

// Colour and field extensions of a stream, for its format description.
// The pixel aspect ratio is the parameters' unless `sampleAspectRatio` is given.
Dictionary ColorExtensions(const AVCodecParameters& parameters, AVRational sampleAspectRatio = AVRational{0, 1});

// A stream basic description and a channel layout of decoded audio parameters.
AudioStreamBasicDescription StreamDescriptionForParameters(const AVCodecParameters& parameters, uint32_t formatID);
uint32_t ChannelLayoutTagForChannelCount(int channels) noexcept;
// The layout written for a track that names only its channel count:
// FFmpeg's default order, except three channels, which are left, right and
// centre (FFmpeg's default of three, 2.1, makes the third a low-frequency
// channel, which AAC keeps only below 120 Hz).
AVChannelLayout WrittenChannelLayout(int channels);

// Wraps a frame's picture as a pixel buffer without copying when the
// platform names its layout (the buffer keeps a reference to the frame).
// An interlaced frame gives a buffer with its field detail.
PixelBufferRef PixelBufferWrappingFrame(const AVFrame& frame);

// The field detail (kFieldDetail_…) of a stream's field order or of a
// decoded frame's flags: which woven field comes first in time; empty for
// progressive or unknown pictures.
std::string FieldDetailOfFieldOrder(AVFieldOrder order);
std::string FieldDetailOfFrame(const AVFrame& frame);
// Sets an encoder up for pictures of woven fields, the first in time given
// by the field detail: the stream's field order, and interlaced coding where
// the encoder has such a mode. Nothing for an empty detail.
void SetUpEncoderForFields(AVCodecContext& context, const std::string& fieldDetail);
// Marks a picture for the encoder as interlaced with the detail's field
// first, or as progressive for an empty detail.
void MarkFrameFields(AVFrame& frame, const std::string& fieldDetail);

// A libswscale context in `cache` from one size and layout to another whose
// samples go from one range to the other (true: full range): the cached one
// when it was made for the same, else a new one; empty when libswscale
// cannot convert the pair. libswscale converts the range only when it knows
// it as it is set up: a same-size conversion told afterwards copies the
// samples unchanged.
void ScaleContextBetweenRanges(SwsContextPtr& cache, int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat,
                               bool sourceFull, int width, int height, AVPixelFormat format, bool full, int flags);

// Copies or converts a pixel buffer into a frame of the given format, size
// and range with libswscale; false when the buffer's layout is unknown.
bool FillFrameFromPixelBuffer(const PixelBuffer& buffer, AVFrame& frame, SwsContextPtr& cache);

// 10-bit 4:2:2 'v210' pictures, which libswscale does not write or read:
// made and unpacked with FFmpeg's v210 codec. nullptr / false on failure.
PixelBufferRef V210PixelBufferFromFrame(const AVFrame& frame, SwsContextPtr& cache);
bool FrameFromV210PixelBuffer(const PixelBuffer& buffer, AVFrame& frame, SwsContextPtr& cache);

// How a picture is brought to another frame size.
enum class ScalingMode { Resize, ResizeAspect, ResizeAspectFill };
ScalingMode ScalingModeFromName(const std::string& name);

// A copy of a one-plane picture at another size: stretched, fitted inside
// with black bars, or filling the frame with the overflow cut off (centred).
// nullptr for a layout libswscale does not know or a planar one.
PixelBufferRef ScaledPixelBuffer(const PixelBuffer& source, int width, int height, ScalingMode mode);

}  // namespace platform::media_detail
