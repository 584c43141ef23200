/*
 * Maps FFmpeg pixel formats to their AVM counterparts through one table, and turns decoded frames
 * into video frames that hold AVM images. A factory takes a stream and a pixel converter, fixes
 * the output format, decides whether to scale and sets the decoder. For each decoded frame,
 * transformedMediaFramesFromDecodedAVFrame then converts directly, scales or crops, and wraps the
 * image with its time range. Colour correction comes last on every one of these paths and runs
 * once per image. The scaler is made from the first frame that needs it and is kept in the object.
 */
#include "ffmpeg_access/FFMVideoMediaTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMDecoder.h"
#include "ffmpeg_access/FFMImageTransformer.h"
#include "platform/foundation/log.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "media/time_imaging/image/AVMImage.h"

namespace {

// One row per FFmpeg format the decoding side knows; columns as the
// operations below are listed. FFmpeg formats by name.
struct Equivalence {
  // Compared as text with the name FFmpeg gives the format, so the spelling must match exactly,
  // byte-order suffix included.
  const char* ffmpegName;
  AVMPixelFormat equivalent;
  AVMPixelFormat compliant;
  // In the three AVM columns 0 means there is no such format. yuv411p, for example, has a
  // compliant format but no playable one.
  AVMPixelFormat playable;
  // This column and the next hold FFmpeg names that are resolved at lookup. Null means no format
  // and comes out as AV_PIX_FMT_NONE.
  const char* convertable;
  const char* convertablePlayable;
  bool canBeHandled;
};
// For yuv422p10le the compliant column says v210 and the playable one 2vuy; likewise it is
// convertable as itself but playable as yuyv422. The little-endian and big-endian forms are
// separate rows, because they can differ in every column.
constexpr Equivalence kEquivalences[] = {
    {"yuv420p", kAVMPixelFormat_y420, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, "yuyv422", "yuyv422", true},
    {"yuyv422", 0, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, nullptr, nullptr, false},
    {"rgb24", kAVMPixelFormat_24RGB, kAVMPixelFormat_24RGB, kAVMPixelFormat_24RGB, "bgra", "bgra", true},
    {"bgr24", kAVMPixelFormat_24BG, kAVMPixelFormat_24BG, kAVMPixelFormat_24BG, "bgra", "bgra", true},
    {"yuv422p", kAVMPixelFormat_p442, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, "yuyv422", "yuyv422", true},
    {"yuv410p", kAVMPixelFormat_pyv8, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, "yuyv422", "yuyv422", true},
    {"yuv411p", kAVMPixelFormat_p411, kAVMPixelFormat_2vuy, 0, "yuyv422", "yuyv422", true},
    {"yuvj420p", kAVMPixelFormat_y420, 0, 0, "yuyv422", "yuyv422", true},
    {"bgra", kAVMPixelFormat_32ARGB, kAVMPixelFormat_32ARGB, kAVMPixelFormat_32ARGB, "bgra", "bgra", true},
    {"yuva420p", kAVMPixelFormat_y420, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, "yuyv422", "yuyv422", true},
    {"rgb555le", kAVMPixelFormat_L555, kAVMPixelFormat_2vuy, 0, "bgra", "bgra", true},
    {"yuv422p16le", 0, kAVMPixelFormat_v216, 0, "yuv422p16le", nullptr, false},
    {"yuv422p16be", 0, kAVMPixelFormat_v216, 0, nullptr, nullptr, false},
    {"yuv422p10be", 0, kAVMPixelFormat_v210, 0, nullptr, nullptr, false},
    {"yuv422p10le", kAVMPixelFormat_P210, kAVMPixelFormat_v210, kAVMPixelFormat_2vuy, "yuv422p10le", "yuyv422", true},
    {"yuv444p10le", kAVMPixelFormat_P410, 0, 0, "yuyv422", "yuyv422", true},
    {"gbrp10le", kAVMPixelFormat_p30g, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, "yuyv422", "yuyv422", true},
    {"yuv444p12be", 0, kAVMPixelFormat_y416, 0, nullptr, nullptr, false},
    {"yuv444p12le", kAVMPixelFormat_P412, kAVMPixelFormat_y416, 0, nullptr, nullptr, false},
};

// Null covers both a number FFmpeg has no name for and a named format without a row. The pointer
// leads into the constant table, so it stays valid and must not be freed.
const Equivalence* Find(AVPixelFormat pixelFormat) {
  const char* name = av_get_pix_fmt_name(pixelFormat);
  if (!name) return nullptr;
  for (const auto& entry : kEquivalences)
    if (std::strcmp(entry.ffmpegName, name) == 0) return &entry;
  return nullptr;
}

AVPixelFormat Named(const char* name) { return name ? av_get_pix_fmt(name) : AV_PIX_FMT_NONE; }

// Formats whose foundation equivalent stores the same samples in another
// byte order: their pictures are reordered into the equivalent's own FFmpeg
// layout.
constexpr const char* kReorderedFormats[] = {"bgra"};

}  // namespace

// Returns 0 for a format without a row and also for a row without an equivalent, such as yuyv422,
// so a caller cannot tell the two apart.
AVMPixelFormat FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat) {
  const Equivalence* entry = Find(pixelFormat);
  return entry ? entry->equivalent : 0;
}

AVMPixelFormat FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(
    AVPixelFormat pixelFormat) {
  const Equivalence* entry = Find(pixelFormat);
  return entry ? entry->compliant : 0;
}

AVMPixelFormat FFMVideoMediaTransformer::coreVideoCompliantPlayableConversionPixelFormatForFFmpegPixelFormat(
    AVPixelFormat pixelFormat) {
  const Equivalence* entry = Find(pixelFormat);
  return entry ? entry->playable : 0;
}

// Can return the format it was given: yuv422p10le maps to itself here, while the playable variant
// below turns it into yuyv422.
AVPixelFormat FFMVideoMediaTransformer::coreVideoConvertableFFmpegPixelFormatForFFmpegPixelFormat(
    AVPixelFormat pixelFormat) {
  const Equivalence* entry = Find(pixelFormat);
  return entry ? Named(entry->convertable) : AV_PIX_FMT_NONE;
}

AVPixelFormat FFMVideoMediaTransformer::coreVideoConvertableAndPlayableFFmpegPixelFormatForFFmpegPixelFormat(
    AVPixelFormat pixelFormat) {
  const Equivalence* entry = Find(pixelFormat);
  return entry ? Named(entry->convertablePlayable) : AV_PIX_FMT_NONE;
}

AVPixelFormat FFMVideoMediaTransformer::outputFFmpegPixelFormatInputFFmpegPixelFormat(AVPixelFormat pixelFormat) {
  return coreVideoConvertableAndPlayableFFmpegPixelFormatForFFmpegPixelFormat(pixelFormat);
}

// Having a row is not enough: yuyv422 is in the table and still gives false.
bool FFMVideoMediaTransformer::inputFFmpegPixelFormatCanBeHandled(AVPixelFormat pixelFormat) {
  const Equivalence* entry = Find(pixelFormat);
  return entry && entry->canBeHandled;
}

// The key is the AVM format and the value the FFmpeg number, the opposite direction to the table
// lookups above.
std::map<AVMPixelFormat, int64_t> FFMVideoMediaTransformer::ffmpegPixelFormatAVMPixelFormatEquivalenceRegistry() {
  return {{kAVMPixelFormat_r55p, FFMPixelFormatNumberForName("rgb555le")}};
}

// Keeps the encoders that have both a codec id and a non-empty list of pixel formats. An entry
// that is not a dictionary, or lacks either of these, is left out.
platform::Dictionary FFMVideoMediaTransformer::videoEncoderRegistryWithValidOutputPixelConversionMethods() {
  platform::Dictionary result;
  for (const auto& [name, value] : FFMBase::videoEncoderRegistry()) {
    const platform::Dictionary* entry = value.ifDictionary();
    if (!entry || !entry->find(kFFMEncoderCodecIdKey)) continue;
    const platform::Array* formats = entry->arrayForKey(kFFMEncoderPixelFormatsKey);
    if (!formats || formats->empty()) continue;
    platform::Dictionary copy = *entry;
    copy.set(kFFMEncoderPixelFormatsKey, platform::Array(*formats));
    result.set(name, copy);
  }
  return result;
}

platform::PixelBufferRef FFMVideoMediaTransformer::cvPixelBufferRefFromNSImage(const platform::ImageRef& image) {
  return image ? AVMImage::pixelBufferFromCGImage(image) : nullptr;
}

std::optional<platform::Dictionary> FFMVideoMediaTransformer::pixelDetailsForCVPixelFormat(uint32_t) {
  return std::nullopt;
}

// Null is the normal answer for a format that needs no reordering, and also the answer when a copy
// cannot be made. convertedImage then works on the frame it was given.
platform::ffmpeg::FramePtr FFMVideoMediaTransformer::frameInEquivalentLayout(const AVFrame* frame) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return nullptr;
  const char* name = av_get_pix_fmt_name(AVPixelFormat(frame->format));
  if (!name) return nullptr;
  for (const char* reordered : kReorderedFormats) {
    if (std::strcmp(reordered, name) != 0) continue;
    // The target is found in two steps: the table takes bgra to 32ARGB, and the platform's
    // definition of that type gives the FFmpeg layout.
    const AVPixelFormat layout = platform::media_detail::AVPixelFormatForPixelFormatType(
        AVMPixelFormatDefinition(avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat(frame->format))));
    if (layout == AV_PIX_FMT_NONE) return nullptr;
    platform::ffmpeg::FramePtr result(av_frame_alloc());
    if (!result) return nullptr;
    // Layout and size have to be in place before av_frame_get_buffer, which allocates the planes
    // from them. av_frame_copy_props then carries over the metadata, such as the time stamps, but
    // no pixels.
    result->format = layout;
    result->width = frame->width;
    result->height = frame->height;
    if (av_frame_get_buffer(result.get(), 0) < 0 || av_frame_copy_props(result.get(), frame) < 0) return nullptr;
    // Source and target are the same size, so no pixel has to be interpolated and the
    // nearest-point method is enough; just the layout changes.
    const platform::ffmpeg::SwsContextPtr context(
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height, layout,
                       SWS_POINT, nullptr, nullptr, nullptr));
    if (!context) return nullptr;
    const int rows =
        sws_scale(context.get(), frame->data, frame->linesize, 0, frame->height, result->data, result->linesize);
    // sws_scale returns the number of rows written. The move has to be spelled out, because a
    // conditional expression does not move a local by itself.
    return rows > 0 ? std::move(result) : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Decoding: pictures to images

FFMVideoMediaTransformer::FFMVideoMediaTransformer() = default;
FFMVideoMediaTransformer::~FFMVideoMediaTransformer() = default;

// Needs a stream with codec parameters and a converter that has a conversion method; otherwise it
// returns null before anything is created. Without resize options the output keeps the stream's
// size.
std::shared_ptr<FFMVideoMediaTransformer> FFMVideoMediaTransformer::transformerForStream(
    const AVStream* stream, const std::shared_ptr<AVMPixelConverter>& pixelConverter,
    const std::shared_ptr<AVMImageResizeDetails>& resizeOptions) {
  if (!stream || !stream->codecpar || !pixelConverter || !pixelConverter->conversionMethod()) return nullptr;
  auto transformer = std::make_shared<FFMVideoMediaTransformer>();
  transformer->pixelConverter_ = pixelConverter;
  const AVCodecParameters* parameters = stream->codecpar;
  // A negative size is raised to 0 first, as it would turn into a huge number when made unsigned.
  transformer->outputImageBufferWidth_ = uint64_t(std::max(parameters->width, 0));
  transformer->outputImageBufferHeight_ = uint64_t(std::max(parameters->height, 0));
  transformer->cvCompliantOutputFormat_ =
      AVMPixelConverter::coreVideoPixelFormatForPixelFormat(pixelConverter->outputPixelFormat());
  // A plain pointer that is not owned: the stream has to outlive this object, since
  // frameIsTrulyInterlaced reads its rates later.
  transformer->videoStream_ = stream;
  if (resizeOptions) {
    transformer->resizeOptions_ = resizeOptions->copy();
    // For a 1920 x 1080 stream, 1280 x 720 is scaled while 1280 x 1080 is not. The tests for at
    // least 1 also turn down sizes that are not numbers, because such a comparison is false.
    const platform::Size requested = resizeOptions->outputDimensions();
    // A change of only one dimension leaves the picture unscaled.
    if (requested.width != double(parameters->width) && requested.height != double(parameters->height) &&
        requested.width >= 1 && requested.height >= 1) {
      transformer->mustScale_ = true;
      transformer->outputImageBufferWidth_ = uint64_t(requested.width);
      transformer->outputImageBufferHeight_ = uint64_t(requested.height);
      if (AVMImageResizeDetails::resizeTypeNeedsBoundingBox(resizeOptions->resizeType()))
        transformer->cachedBlackImage_ =
            AVMImage::blackImageWithDimensions(requested, transformer->cvCompliantOutputFormat_);
    }
  }
  // Its readers take one picture per packet.
  transformer->setDecoder(FFMOpenDecoderForStream(stream, FFMDecoderThreads::callingThread));
  return transformer;
}

// The target comes from the table row of outputPixelFormat, not from the stream's format, which
// supplies the converter's input side. Asking for yuv422p10le gives 2vuy when restricted to
// playable output and v210 otherwise.
std::shared_ptr<FFMVideoMediaTransformer> FFMVideoMediaTransformer::transformerForStream(
    const AVStream* stream, AVPixelFormat outputPixelFormat, bool useGPUAcceleration, bool restrictToPlayableOutput,
    const std::shared_ptr<AVMImageResizeDetails>& resizeOptions) {
  // Checked here as well as in the overload it calls, because the next line already reads the
  // codec parameters.
  if (!stream || !stream->codecpar) return nullptr;
  const AVMPixelFormat input = avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat(stream->codecpar->format));
  const AVMPixelFormat output =
      restrictToPlayableOutput ? coreVideoCompliantPlayableConversionPixelFormatForFFmpegPixelFormat(outputPixelFormat)
                               : coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(outputPixelFormat);
  return transformerForStream(
      stream, AVMPixelConverter::pixelConverterWithInputPixelFormat(input, output, useGPUAcceleration), resizeOptions);
}

// The row of yuyv422 has 2vuy in both the compliant and the playable column, so the output is 2vuy
// whether or not it is restricted to playable formats.
std::shared_ptr<FFMVideoMediaTransformer> FFMVideoMediaTransformer::transformerForStream(const AVStream* stream) {
  return transformerForStream(stream, AV_PIX_FMT_YUYV422);
}

// Compares the length of a frame at the stream's rate with the packet's duration. At 25 frames a
// second a frame lasts 0.04 s; a packet of 0.02 s gives a ratio of 2, so the picture is a field
// and the answer is true. A packet of 0.04 s gives 1 and false.
bool FFMVideoMediaTransformer::frameIsTrulyInterlaced(const AVFrame* frame) const {
  if (!frame || frame->pkt_duration == 0 || !videoStream_) return false;
  const AVRational rate = videoStream_->r_frame_rate;
  const AVRational timeBase = videoStream_->time_base;
  if (rate.num <= 0 || rate.den <= 0 || timeBase.den <= 0) return false;
  const double frameSeconds = double(rate.den) / rate.num;
  const double pictureSeconds = double(frame->pkt_duration) * timeBase.num / timeBase.den;
  // The first test keeps a zero or negative duration out of the division. Rounding puts the limit
  // at a ratio of 1.5.
  return pictureSeconds > 0 && std::lround(frameSeconds / pictureSeconds) > 1;
}

// Changes the image's pixels in place, so a second call on the same image would apply the
// correction twice. Without a colour transformer or a pixel buffer it does nothing.
void FFMVideoMediaTransformer::correctColours(const AVMImageRef& image) const {
  if (image && colorTransformer_ && image->pixelBuffer()) {
    colorTransformer_->transformColorsInPixelBuffer(image->pixelBuffer(), image->pixelFormat());
  }
}

AVMImageRef FFMVideoMediaTransformer::convertedAVMImageFromAVFrame(const AVFrame* frame) {
  AVMImageRef image = convertedImage(frame);
  correctColours(image);
  return image;
}

// Leaves the colours uncorrected on purpose: the cropping path calls this for its working image
// and corrects just the final one.
AVMImageRef FFMVideoMediaTransformer::convertedImage(const AVFrame* frame) const {
  if (!frame || !pixelConverter_ || !pixelConverter_->conversionMethod()) return nullptr;
  // A picture whose own layout differs from its foundation equivalent (bgra
  // for ARGB) is reordered first.
  platform::ffmpeg::FramePtr reordered = frameInEquivalentLayout(frame);
  // The reordered copy is owned by the local above and has to live until the conversion has run,
  // because source points into it.
  const AVFrame* source = reordered ? reordered.get() : frame;
  // The picture's own size where it differs from the stream's: the
  // conversion never reads past the picture.
  uint64_t width = outputImageBufferWidth_, height = outputImageBufferHeight_;
  // A 1280 x 720 frame in a 1920 x 1080 stream gives a 1280 x 720 image. This also matters for
  // cropping, where the stored size is the requested output but the whole picture has to be
  // converted.
  if (source->width > 0 && source->height > 0 &&
      (uint64_t(source->width) != width || uint64_t(source->height) != height)) {
    width = uint64_t(source->width);
    height = uint64_t(source->height);
  }
  AVMImageRef image = AVMImage::imageWithWidth(width, height, cvCompliantOutputFormat_);
  if (!image) return nullptr;
  std::vector<void*> targets = image->dataPlanes();
  std::vector<uint64_t> lineSizes = image->lineSizesOfDataPlanes();
  // Makes sure there is one line size for each plane, with 0 for any that is missing. Both vectors
  // must stay alive and unchanged until the conversion returns, since the essence is given
  // pointers to their data.
  lineSizes.resize(targets.size());
  AVMPixelConversionEssence essence;
  AVMPixelConversionEssenceMakeWithAVFrame(&essence, source, targets.data(), lineSizes.data(), nullptr, width, height,
                                           kAVMPixelConversionBytesPerPixelUnset);
  pixelConverter_->conversionMethod()(&essence, true, nullptr);
  return image;
}

AVMImageRef FFMVideoMediaTransformer::resizedAndConvertedAVMImageFromAVFrame(
    const AVFrame* frame, const std::shared_ptr<AVMImageResizeDetails>& resizedOptions, int resizeAlgorithmFlags) {
  if (!frame || !resizedOptions) return nullptr;
  // Cropping does not scale, so it branches off before the scaler is created.
  if (resizedOptions->resizeType() == kAVMImageResizeTypeCrop)
    return croppedAndConvertedAVMImageFromAVFrame(frame, resizedOptions);
  // Scaled in the decoded layout, converted once at the final size; the
  // scaler state is made on the first picture and kept.
  if (!resizingTransformer_)
    resizingTransformer_ = FFMImageTransformer::imageTransformerForInputImagesWithPixelFormat(
        AVPixelFormat(frame->format), cvCompliantOutputFormat_, resizedOptions);
  if (!resizingTransformer_) return nullptr;
  // The scaler keeps the source format, output format and options of the first picture, so later
  // pictures are expected to share them. The algorithm flags are passed anew with every call.
  AVMImageRef image = resizingTransformer_->resizedAndConvertedAVMImageFromAVFrame(frame, resizeAlgorithmFlags);
  correctColours(image);
  return image;
}

AVMImageRef FFMVideoMediaTransformer::croppedAndConvertedAVMImageFromAVFrame(
    const AVFrame* frame, const std::shared_ptr<AVMImageResizeDetails>& resizeOptions) {
  if (!frame || !resizeOptions) return nullptr;
  const platform::Size output = resizeOptions->outputDimensions();
  // Written as a negated condition so that a size that is not a number is refused along with one
  // below 1.
  if (!(output.width >= 1 && output.height >= 1)) return nullptr;
  AVMImageRef result =
      AVMImage::imageWithWidth(uint64_t(output.width), uint64_t(output.height), cvCompliantOutputFormat_);
  // The whole picture converted, then the kept area copied to the origin.
  AVMImageRef work = convertedImage(frame);
  if (!result || !work) return nullptr;
  // originalImageBoundingBox is given in the coordinates of the full picture, which is why the
  // working image has to have the picture's own size and not the output's.
  if (!AVMImage::overwritePixelsInImage(result, work, resizeOptions->originalImageBoundingBox(), platform::Point{0, 0}))
    return nullptr;
  correctColours(result);
  return result;
}

std::optional<AVMMediaFrameList> FFMVideoMediaTransformer::transformedMediaFramesFromDecodedAVFrame(
    const AVFrame* frame, AVMTimeRange range) {
  // Either path returns null for a null frame, so once a video frame exists the frame itself is
  // known to be there and can be read further down.
  AVMImageRef image = mustScale_ && resizeOptions_
                          ? resizedAndConvertedAVMImageFromAVFrame(frame, resizeOptions_, SWS_LANCZOS)
                          : convertedAVMImageFromAVFrame(frame);
  auto videoFrame = image ? AVMVideoMediaFrame::videoMediaFrameWithImage(image, range) : nullptr;
  if (!videoFrame) {
    platform::Log("No video frame had");
    return std::nullopt;
  }
  // The decoder's flag alone does not decide it; the timing must also show that the packet covers
  // less than a whole frame.
  if (frame->interlaced_frame && frameIsTrulyInterlaced(frame)) videoFrame->setInterlacedFrame(true);
  return AVMMediaFrameList{videoFrame};
}
