/*
 * Scales pictures and changes their pixel layout between platform pixel buffers and FFmpeg frames.
 * The base class holds a swscale context and one reusable resize frame; one subclass loads a
 * platform picture into an FFmpeg frame and scales it, another scales an FFmpeg frame and runs a
 * pixel converter into a platform buffer, and a third chains the two. The factory picks among them
 * by the kinds of the two essences. A scaler is built for one input size and layout and refuses
 * frames that differ. The resize frame is overwritten by the next picture, so its contents must be
 * used before then.
 */
#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "platform/foundation/log.h"
#include "platform/media/four_char_code.h"
#include "platform/media/pixel_buffer.h"

namespace {

using platform::FourCharCode;

// How a platform picture is brought into an FFmpeg frame: the intermediate
// FFmpeg layout and the conversion into it (none: the rows are copied, the
// layouts being the same bytes).
struct PlatformIntake {
  uint32_t pixelFormatType;
  AVPixelFormat intermediate;
  AVMPixelConversionFunction conversion;
  bool fullRange = false;  // Y'CbCr samples over the whole range of their bits
};

// The table is static, so the returned pointer stays valid for the whole run. A null result means
// the layout cannot be brought in.
const PlatformIntake* IntakeFor(uint32_t pixelFormatType) {
  // Rows without a fourth value are video range. '420v' and '420f' share one conversion and differ
  // only in that flag, which later decides how the scaler reads the samples.
  static const PlatformIntake kIntakes[] = {
      {platform::kPixelFormatType_32ARGB, AV_PIX_FMT_ARGB, nullptr},
      // Developed camera raw and deep stills: 24-bit R G B, 16-bit A R G B.
      {platform::kPixelFormatType_24RGB, AV_PIX_FMT_RGB24, nullptr},
      {FourCharCode("b64a"), AV_PIX_FMT_RGBA64BE, &ARGB_64Bit_Interleaved_To_RGBA_64Bit_Interleaved},
      // '2vuy' stores Cb Y0 Cr Y1; the yuyv422 frame expects Y0 Cb Y1 Cr.
      {FourCharCode("2vuy"), AV_PIX_FMT_YUYV422, &Y422_8Bit_CbY0CrY1_Interleaved_To_Y422_8Bit_Y0CbY1Cr_Interleaved},
      {FourCharCode("yuvs"), AV_PIX_FMT_YUYV422, nullptr},
      {FourCharCode("yuvf"), AV_PIX_FMT_YUYV422, nullptr, true},
      {FourCharCode("420f"), AV_PIX_FMT_YUV420P, &YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar, true},
      {FourCharCode("420v"), AV_PIX_FMT_YUV420P, &YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar},
      {FourCharCode("BGRA"), AV_PIX_FMT_BGRA, nullptr},
      // 'b48r' holds big-endian 16-bit samples: its bytes are rgb48be's.
      {FourCharCode("b48r"), AV_PIX_FMT_RGB48BE, nullptr},
      {FourCharCode("y416"), AV_PIX_FMT_YUVA444P16LE, &YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar},
  };
  for (const auto& intake : kIntakes)
    if (intake.pixelFormatType == pixelFormatType) return &intake;
  return nullptr;
}

// Fractions are cut off, so 1919.5 becomes 1919, and the accepted results run from 1 to 65535.
// Writing the test as a negated conjunction also rejects NaN, for which every comparison is false.
// On failure the outputs are left untouched.
bool SizeToInts(const platform::Size& size, int* width, int* height) {
  if (!(size.width >= 1 && size.height >= 1 && size.width < 65536 && size.height < 65536)) return false;
  *width = int(size.width);
  *height = int(size.height);
  return true;
}

// Gives null for a missing buffer, for one that is not a foundation buffer, and for a sample
// without a picture, so callers need a single check.
platform::PixelBufferRef PixelBufferOf(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const platform::SampleBufferRef sample = foundation ? foundation->sampleBuffer() : nullptr;
  return sample ? sample->imageBuffer() : nullptr;
}

}  // namespace

// ---- FFMVideoMediaFrameTransformer

FFMVideoMediaFrameTransformer::~FFMVideoMediaFrameTransformer() {
  FFMVideoMediaFrameTransformer::tearDownTransformer();
}

// May run more than once: a subclass calls it from its own teardown and this class's destructor
// calls it again. That works because each release also nulls its pointer and accepts null.
void FFMVideoMediaFrameTransformer::tearDownTransformer() {
  resizeContext_.reset();
  // The frame only points into the separate pixel buffer and holds no reference to it, so freeing
  // the frame does not free the pixels; the next line does.
  av_frame_free(&resizeFrame_);
  av_freep(&resizeFrameBuffer_);
  bytesPerResizedFrame_ = 0;
}

// Checks the sizes and the placement, makes the scaling context, then allocates the resize frame
// over a tightly packed buffer. A false return can leave some of these members set; the teardown
// releases them. It expects a transformer that holds no resize frame yet, as the pointers are
// assigned without freeing earlier ones.
bool FFMVideoMediaFrameTransformer::buildScaler(const platform::Size& inputDimensions,
                                                const platform::Size& outputDimensions, AVPixelFormat inputPixelFormat,
                                                AVPixelFormat outputPixelFormat, const AVMPicturePlacement* placement) {
  int inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
  if (inputPixelFormat == AV_PIX_FMT_NONE || outputPixelFormat == AV_PIX_FMT_NONE) return false;
  if (!SizeToInts(inputDimensions, &inWidth, &inHeight) || !SizeToInts(outputDimensions, &outWidth, &outHeight))
    return false;
  // The scaler works between the placement's rectangles, which must lie
  // inside the two pictures.
  int fromWidth = inWidth, fromHeight = inHeight, toWidth = outWidth, toHeight = outHeight;
  // Cleared before the checks, so that without a placement the scaler covers both whole pictures.
  placement_.reset();
  if (placement) {
    const platform::Rect& from = placement->source;
    const platform::Rect& to = placement->destination;
    // Origin plus size must stay within each picture, because the scaler is later given bare plane
    // pointers and cannot see the edges. In an output 576 rows high, a destination at y 72 and 432
    // rows high ends at 504 and passes; at y 160 it would end at 592 and is refused.
    if (!SizeToInts(from.size, &fromWidth, &fromHeight) || !SizeToInts(to.size, &toWidth, &toHeight) ||
        from.origin.x < 0 || from.origin.y < 0 || to.origin.x < 0 || to.origin.y < 0 ||
        from.origin.x + fromWidth > inWidth || from.origin.y + fromHeight > inHeight ||
        to.origin.x + toWidth > outWidth || to.origin.y + toHeight > outHeight)
      return false;
    placement_ = *placement;
  }
  // These four sizes are kept because the context is made again from them when the colour ranges
  // change, and because their heights decide how interlaced pictures are treated.
  scaledWidth_ = fromWidth;
  scaledHeight_ = fromHeight;
  placedWidth_ = toWidth;
  placedHeight_ = toHeight;
  platform::media_detail::ScaleContextBetweenRanges(resizeContext_, fromWidth, fromHeight, inputPixelFormat,
                                                    inputRange_ == AVCOL_RANGE_JPEG, toWidth, toHeight,
                                                    outputPixelFormat, outputRange_ == AVCOL_RANGE_JPEG, SWS_BICUBIC);
  if (!resizeContext_) return false;
  // The buffer covers the whole output picture, bars included, and not just the placed rectangle.
  // Alignment 1 means rows without padding: 720 by 576 in yuv420p takes 622080 bytes. The fill
  // call below must use the same alignment for the planes to fit.
  const int bytes = av_image_get_buffer_size(outputPixelFormat, outWidth, outHeight, 1);
  if (bytes <= 0) return false;
  resizeFrameBuffer_ = static_cast<uint8_t*>(av_malloc(size_t(bytes)));
  resizeFrame_ = av_frame_alloc();
  if (!resizeFrameBuffer_ || !resizeFrame_) return false;
  bytesPerResizedFrame_ = uint64_t(bytes);
  inputWidth_ = inWidth;
  inputHeight_ = inHeight;
  inputFormat_ = inputPixelFormat;
  // Must come before configureFrame, which copies these values into the frame.
  setResizeValues(outWidth, outHeight, outputPixelFormat);
  configureFrame(resizeFrame_);
  return av_image_fill_arrays(resizeFrame_->data, resizeFrame_->linesize, resizeFrameBuffer_, outputPixelFormat,
                              outWidth, outHeight, 1) >= 0;
}

// Any range but full, an unspecified one included, counts as video range. Called before a scaler
// exists, it only stores the ranges for buildScaler to read.
void FFMVideoMediaFrameTransformer::setColorRanges(AVColorRange input, AVColorRange output) {
  inputRange_ = input == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  outputRange_ = output == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // The scaler is made anew: it converts the range only when it knows it
  // from the start.
  fieldContext_.reset();
  // Dropping the field context is enough for that one, as scale makes it again on demand with the
  // new ranges. The main context is rebuilt here because callers hand it on directly.
  if (resizeContext_)
    platform::media_detail::ScaleContextBetweenRanges(resizeContext_, scaledWidth_, scaledHeight_, inputFormat_,
                                                      inputRange_ == AVCOL_RANGE_JPEG, placedWidth_, placedHeight_,
                                                      resizeFormat_, outputRange_ == AVCOL_RANGE_JPEG, SWS_BICUBIC);
}

void FFMVideoMediaFrameTransformer::setOutputColorRange(AVColorRange range) { setColorRanges(inputRange_, range); }

// Stores numbers only; neither the scaler nor the resize buffer follows. They must therefore
// describe the output the scaler was built for whenever this object scales pictures itself.
void FFMVideoMediaFrameTransformer::setResizeValues(int64_t width, int64_t height, AVPixelFormat format) {
  resizeWidth_ = width;
  resizeHeight_ = height;
  resizeFormat_ = format;
}

// Describes the picture without giving it memory. FFmpeg's allocation and plane-filling calls read
// these three fields, so this goes first.
void FFMVideoMediaFrameTransformer::configureFrame(AVFrame* frame) const {
  if (!frame) return;
  frame->format = resizeFormat_;
  frame->width = int(resizeWidth_);
  frame->height = int(resizeHeight_);
}

bool FFMVideoMediaFrameTransformer::transformationNeededWhenGoingFromPixelFormat(AVPixelFormat from, AVPixelFormat to) {
  return from != to;
}

bool FFMVideoMediaFrameTransformer::transformationNeededWhenGoingFromDimensions(const platform::Size& from,
                                                                                const platform::Size& to) {
  return AVMFoundationVideoMediaFrameTransformer::transformationNeededWhenGoingFromDimensions(from, to);
}

bool FFMVideoMediaFrameTransformer::transformDataHeldInFrame(const AVFrame* source, AVFrame* placeInFrame) {
  return transformDataHeldInFrame(source, placeInFrame, resizeFrameBuffer_, resizeContext_.get());
}

// Points the target frame's planes at the given buffer and scales into it. The frame borrows that
// memory, which must hold a whole output picture with unpadded rows and outlive the frame's use.
// With the default buffer, a second call overwrites the first result even if another target frame
// is passed.
bool FFMVideoMediaFrameTransformer::transformDataHeldInFrame(const AVFrame* source, AVFrame* placeInFrame,
                                                             uint8_t* transformationBuffer, SwsContext* resizeContext) {
  if (!source || !placeInFrame || !transformationBuffer || !resizeContext) return false;
  // The scaler reads exactly the picture it was made for.
  if (source->width != inputWidth_ || source->height != inputHeight_ || source->format != inputFormat_) return false;
  // The resize frame was described when the scaler was built; another frame has to be described
  // before its planes can be laid out.
  if (placeInFrame != resizeFrame_) configureFrame(placeInFrame);
  if (av_image_fill_arrays(placeInFrame->data, placeInFrame->linesize, transformationBuffer,
                           AVPixelFormat(placeInFrame->format), placeInFrame->width, placeInFrame->height, 1) < 0)
    return false;
  if (!scale(resizeContext, source, placeInFrame->data, placeInFrame->linesize)) return false;
  passFieldsOn(*source, *placeInFrame);
  return true;
}

namespace {

// The planes of a picture moved to the pixel (x, y), as FFmpeg crops frames:
// chroma planes by their subsampled position, every plane by the step of
// its first component. x and y are even.
bool PlanesAt(AVPixelFormat format, uint8_t* const planes[], const int lineSizes[], int x, int y, uint8_t* moved[4]) {
  // For yuv420p, (16, 72) moves plane 0 by 72 rows and 16 bytes, and planes 1 and 2 by 36 rows and
  // 8 bytes. In yuyv422 the first component has a step of 2, so the same x moves 32 bytes.
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  // A palette is not addressed by position, bitstream layouts count their steps in bits, and
  // hardware frames have no plain memory behind their planes, so byte offsets fit none of them.
  if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)))
    return false;
  for (int i = 0; i < 4; ++i) {
    moved[i] = planes[i];
    if (!planes[i]) continue;
    const AVComponentDescriptor* component = nullptr;
    // Components are searched by plane because several can share one: in nv12 the second plane
    // holds both chroma components, and the first of them carries the step of 2 bytes.
    for (int c = 0; c < descriptor->nb_components && !component; ++c) {
      if (descriptor->comp[c].plane == i) component = &descriptor->comp[c];
    }
    if (!component) return false;
    // Only planes 1 and 2 can be subsampled; a fourth plane is alpha at full size. RGB layouts
    // have shifts of 0, so they need no case of their own.
    const int shiftX = i == 1 || i == 2 ? descriptor->log2_chroma_w : 0;
    const int shiftY = i == 1 || i == 2 ? descriptor->log2_chroma_h : 0;
    moved[i] = planes[i] + ptrdiff_t(y >> shiftY) * lineSizes[i] + ptrdiff_t(x >> shiftX) * component->step;
  }
  return true;
}

}  // namespace

// True for an interlaced picture whose height changes. A change of width alone keeps every row in
// its field, so both fields can then be scaled together. At least two rows are needed for half the
// height to be a picture.
bool FFMVideoMediaFrameTransformer::scalesOneField(const AVFrame& source) const {
  return source.interlaced_frame && scaledHeight_ != placedHeight_ && scaledHeight_ >= 2;
}

// The fields survive only when the rows are kept: 1080 to 1080 rows stays interlaced, while 1080
// to 720 was made from one field and is marked progressive. Both flags are written in either case,
// which clears anything the target held before.
void FFMVideoMediaFrameTransformer::passFieldsOn(const AVFrame& source, AVFrame& target) const {
  const bool woven = source.interlaced_frame && scaledHeight_ == placedHeight_;
  target.interlaced_frame = woven ? 1 : 0;
  target.top_field_first = woven ? source.top_field_first : 0;
}

// Draws into the target planes in the output layout, honouring the placement and the fields. The
// context passed in is replaced when only one field is scaled.
bool FFMVideoMediaFrameTransformer::scale(SwsContext* context, const AVFrame* source, uint8_t* const target[],
                                          const int targetLineSizes[]) const {
  // Plane pointers are copied because a placement moves them and a field may shift them by a row,
  // while the source frame must stay as it was.
  uint8_t* sourcePlanes[4] = {source->data[0], source->data[1], source->data[2], source->data[3]};
  uint8_t* targetPlanes[4] = {target[0], target[1], target[2], target[3]};
  int rows = source->height;
  if (placement_) {
    // The bars first, then the picture into its rectangle.
    const platform::Rect& from = placement_->source;
    const platform::Rect& to = placement_->destination;
    // Bars exist wherever the destination does not cover the output picture. When it covers
    // everything, as with a cut, each pixel is about to be written and the fill is skipped.
    const bool bars = to.origin.x > 0 || to.origin.y > 0 || to.size.width < double(resizeWidth_) ||
                      to.size.height < double(resizeHeight_);
    if (bars) {
      const ptrdiff_t lineSizes[4] = {targetLineSizes[0], targetLineSizes[1], targetLineSizes[2], targetLineSizes[3]};
      if (av_image_fill_black(const_cast<uint8_t**>(target), lineSizes, resizeFormat_, AVCOL_RANGE_MPEG,
                              int(resizeWidth_), int(resizeHeight_)) < 0)
        return false;
    }
    // Both sides move their planes to the corner of their rectangle, so the scaler itself works as
    // if each rectangle were a complete picture.
    if (!PlanesAt(AVPixelFormat(source->format), source->data, source->linesize, int(from.origin.x), int(from.origin.y),
                  sourcePlanes) ||
        !PlanesAt(resizeFormat_, target, targetLineSizes, int(to.origin.x), int(to.origin.y), targetPlanes))
      return false;
    // Only the rows of the source rectangle are fed; the frame's full height would run past it.
    rows = int(from.size.height);
  }
  int sourceLineSizes[4] = {source->linesize[0], source->linesize[1], source->linesize[2], source->linesize[3]};
  if (scalesOneField(*source)) {
    // Woven fields scaled into other rows would show both fields' instants
    // at once: the field that comes first in time is scaled on its own,
    // every other row of every plane.
    if (!fieldContext_)
      platform::media_detail::ScaleContextBetweenRanges(fieldContext_, scaledWidth_, scaledHeight_ / 2, inputFormat_,
                                                        inputRange_ == AVCOL_RANGE_JPEG, placedWidth_, placedHeight_,
                                                        resizeFormat_, outputRange_ == AVCOL_RANGE_JPEG, SWS_BICUBIC);
    // The context is made for half the source height and kept for later pictures until the colour
    // ranges change.
    if (!fieldContext_) return false;
    // Doubling the row length steps over the other field. With 1080 rows of 1920 bytes and the
    // bottom field first, reading starts at byte 1920 and advances 3840 bytes a row, for 540 rows.
    // With the top field first it starts at byte 0.
    for (int i = 0; i < 4 && sourcePlanes[i]; ++i) {
      if (!source->top_field_first) sourcePlanes[i] += sourceLineSizes[i];
      sourceLineSizes[i] *= 2;
    }
    rows /= 2;
    context = fieldContext_.get();
  }
  // The slice starts at row 0 because the planes were already moved. swscale returns the number of
  // rows written, so zero or a negative value means failure.
  return sws_scale(context, sourcePlanes, sourceLineSizes, 0, rows, targetPlanes, targetLineSizes) > 0;
}

// Gives the result memory of its own, unlike transformDataHeldInFrame, so the returned buffer
// stays valid when the next picture is scaled.
std::shared_ptr<FFMMediaBuffer> FFMVideoMediaFrameTransformer::transformedFFMediaBufferFromFrame(const AVFrame* frame,
                                                                                                 AVRational timeBase) {
  if (!frame || !resizeContext_) return nullptr;
  if (frame->width != inputWidth_ || frame->height != inputHeight_ || frame->format != inputFormat_) return nullptr;
  AVFrame* scaled = av_frame_alloc();
  if (!scaled) return nullptr;
  // The layout and size must be set before av_frame_get_buffer, which allocates by them. Copying
  // the properties brings over timestamps and the like, but neither of these.
  configureFrame(scaled);
  if (av_frame_copy_props(scaled, frame) < 0 || av_frame_get_buffer(scaled, 0) < 0 ||
      !scale(resizeContext_.get(), frame, scaled->data, scaled->linesize)) {
    av_frame_free(&scaled);
    return nullptr;
  }
  // Has to follow the copied properties, which brought the source's field flags along even if its
  // rows were not kept.
  passFieldsOn(*frame, *scaled);
  auto buffer = FFMMediaBuffer::videoMediaBufferWithFrame(scaled, timeBase, false);
  // When no buffer could be made around it, the frame still belongs to this method and is freed
  // here.
  if (!buffer) av_frame_free(&scaled);
  return buffer;
}

std::shared_ptr<AVMFoundationMediaBuffer> FFMVideoMediaFrameTransformer::transformedFoundationMediaBufferFromFrame(
    const AVFrame*, AVRational) {
  return nullptr;
}

std::shared_ptr<AVMMediaBuffer> FFMVideoMediaFrameTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<AVMMediaBuffer>&) {
  return nullptr;
}

// swscale changes the layout while it scales, so no separate pixel converter is needed here. The
// subclasses that end in platform pictures answer by their converter instead.
bool FFMVideoMediaFrameTransformer::canUndertakePixelConversion() const { return true; }

// ---- Choosing a transformer

namespace {

// FFmpeg layouts a platform picture may pass through on its way to another
// platform picture, in order of preference, when the one it is completed
// with has no conversion to the output: each is read by the pixel
// conversions into every 8-bit platform layout, the deep ones also into
// the deep platform layouts.
struct WorkingLayout {
  AVPixelFormat format;
  bool deep;  // only for pictures of more than 8 bits
};
// The order matters: the first layout with a conversion wins, so even a deep picture goes through
// the 8-bit layout if that reaches the output. The deep ones serve outputs it cannot reach.
constexpr WorkingLayout kWorkingLayouts[] = {
    {AV_PIX_FMT_YUV422P, false},
    {AV_PIX_FMT_YUV422P10LE, true},
    {AV_PIX_FMT_YUV444P12LE, true},
};

// Picks the size the scaler produces. An invalid output size gives the input size; enlarging in
// either direction, or dividing evenly in both, as 1920 by 1080 to 960 by 540, gives the output
// size. Only the remaining reductions depend on the resize type.
platform::Size ChosenFFToAVSize(const platform::Size& in, const platform::Size& out, int64_t resizeType) {
  if (!AVMMediaFormat::frameDimensionsAreValid(out)) return in;
  if (out.width > in.width || out.height > in.height) return out;
  const int64_t inW = int64_t(in.width), inH = int64_t(in.height);
  const int64_t outW = int64_t(out.width), outH = int64_t(out.height);
  if (outW > 0 && outH > 0 && inW % outW == 0 && inH % outH == 0) return out;
  switch (resizeType) {
    case 3:
      platform::Log("Must implement cropping");
      return in;
    // Takes the output width and halves the height until it fits: 1920 by 1080 for 720 by 576
    // gives 720 by 540.
    case 2: {
      int64_t height = inH;
      while (height > outH) height /= 2;
      return platform::SizeMake(double(outW), double(height));
    }
    // Halves each side on its own until it fits, so the two may be halved a different number of
    // times: 1920 by 1080 for 720 by 576 gives 480 by 540.
    case 1: {
      int64_t width = inW, height = inH;
      while (width > outW) width /= 2;
      while (height > outH) height /= 2;
      return platform::SizeMake(double(width), double(height));
    }
    default:
      return out;
  }
}

// Finds a pixel converter, directly or through a working layout, and a scaler that delivers what
// the converter reads. It can return a transformer without a usable converter, so callers that
// need a picture ask canUndertakePixelConversion first.
std::shared_ptr<FFMAVVideoFrameToFoundationMediaBufferTransformer> FFToAVTransformer(
    const std::shared_ptr<FFMVideoMediaEssence>& input, const std::shared_ptr<AVMFoundationVideoMediaEssence>& output,
    const platform::Dictionary& options) {
  const AVPixelFormat format = input->ffPixelFormat();
  const auto converterFrom = [&](AVPixelFormat layout) {
    return AVMPixelConverter::pixelConverterWithInputPixelFormat(
        FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(layout),
        AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(uint32_t(output->pixelFormat())), true);
  };
  // A picture in a layout no pixel conversion reads (10-bit 4:2:0, 8-bit
  // 4:4:4, full-range "J" layouts, …) is scaled into a working layout that
  // one does.
  AVPixelFormat carrier = format;
  auto converter = converterFrom(format);
  if (!converter || !converter->conversionMethod()) {
    // Depth is taken from the input: a 10-bit picture may try all three working layouts, an 8-bit
    // one only yuv422p.
    const bool deep = FFMBase::bitDepthOfPixelFormat(format) > 8;
    for (const WorkingLayout& working : kWorkingLayouts) {
      if (working.deep && !deep) continue;
      if (auto candidate = converterFrom(working.format); candidate && candidate->conversionMethod()) {
        // Converter and carrier change together: the scaler writes the carrier and the converter
        // reads it, so a mismatch would make the converter misread the planes.
        converter = candidate;
        carrier = working.format;
        break;
      }
    }
  }
  const platform::Size in = input->dimensions(), out = output->dimensions();
  std::shared_ptr<FFMAVVideoFrameToFoundationMediaBufferTransformer> transformer;
  const int64_t placement = options.integerForKey(kAVMImageAspectPlacementKey, 0);
  // A placement matters only if the sizes differ, and without a conversion there would be no
  // picture to place.
  if (converter && converter->conversionMethod() && !AVMMediaFormat::dimensionsAreEqual(in, out) &&
      (placement == kAVMPicturePlacementBars || placement == kAVMPicturePlacementCut)) {
    // The picture keeps its aspect ratio: bars, or a cut where the anchor says.
    transformer = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerPlacingPicture<
        FFMAVVideoFrameToFoundationMediaBufferTransformer>(
        in, out, format, carrier,
        AVMPicturePlacementInFrame(
            in, out, placement,
            options.integerForKey(kAVMImageCropAnchorKey,
                                  kAVMImageCropAnchorHorizontalCentre | kAVMImageCropAnchorVerticalCentre)));
  } else if (converter && converter->conversionMethod() && !AVMMediaFormat::dimensionsAreEqual(in, out)) {
    // Without the option the type is 5, which has no case of its own in ChosenFFToAVSize and
    // therefore yields the requested output size.
    const int64_t resizeType =
        options.find(kAVMImageResizeTypeKey) ? options.integerForKey(kAVMImageResizeTypeKey, 5) : 5;
    const platform::Size chosen = ChosenFFToAVSize(in, out, resizeType);
    if (!AVMMediaFormat::dimensionsAreEqual(chosen, in))
      transformer = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerWithInputDimensions<
          FFMAVVideoFrameToFoundationMediaBufferTransformer>(in, chosen, format, carrier);
  }
  // Reached with equal sizes, with no usable conversion, when the chosen size is the input's, or
  // when an earlier attempt gave nothing. The picture keeps its size and at most changes into the
  // carrier layout.
  if (!transformer)
    transformer = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerWithInputDimensions<
        FFMAVVideoFrameToFoundationMediaBufferTransformer>(in, in, format, carrier);
  if (!transformer) return nullptr;
  transformer->setPixelConverter(converter);
  transformer->setInputEssence(input);
  transformer->setTransformedEssence(output);
  platform::Log("FF to AV");
  return transformer;
}

}  // namespace

// Chooses by the kinds of the two essences. A null result covers failure as well as the case of
// two FFmpeg essences that already agree, so a caller cannot take it as an error by itself.
std::shared_ptr<FFMVideoMediaFrameTransformer> FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
    const std::shared_ptr<AVMMediaEssence>& inputEssence, const std::shared_ptr<AVMMediaEssence>& outputEssence,
    const platform::Dictionary& options) {
  if (!inputEssence || !outputEssence) return nullptr;
  auto foundationIn = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(inputEssence);
  auto foundationOut = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(outputEssence);
  auto ffmpegIn = std::dynamic_pointer_cast<FFMVideoMediaEssence>(inputEssence);
  auto ffmpegOut = std::dynamic_pointer_cast<FFMVideoMediaEssence>(outputEssence);

  // A platform picture on its way to an FFmpeg frame gets its transformer from the factory of
  // FFMVideoMediaFrameFromAVFrameTransformer, which takes sizes and layouts instead of essences;
  // the chain below uses it as well.
  if (foundationIn && ffmpegOut) {
    platform::Log("AV to FF");
    return nullptr;
  }
  if (foundationIn && foundationOut) {
    // Through an FFmpeg picture of the input's size in the layout the input
    // is completed with, or else in the first working layout that the
    // output is made from ('2vuy' is completed with yuyv422, which no
    // pixel conversion reads: such a transformer would give no picture).
    auto middle = FFMVideoMediaEssence::mediaEssence();
    middle->updateUninitializedAttributesToMatchEssence(foundationIn);
    std::shared_ptr<FFMAVVideoFrameToFoundationMediaBufferTransformer> ffToAV;
    const bool deep = AVMMediaFormat::bitsPerCVPixelFormatSample(uint32_t(foundationIn->pixelFormat())) > 8;
    // The layout the input was completed with comes first. It may be unset, which the loop passes
    // over, and the working layouts follow in their order of preference.
    std::vector<AVPixelFormat> layouts = {middle->ffPixelFormat()};
    for (const WorkingLayout& working : kWorkingLayouts)
      if (deep || !working.deep) layouts.push_back(working.format);
    for (const AVPixelFormat layout : layouts) {
      if (layout == AV_PIX_FMT_NONE) continue;
      // FFToAVTransformer reads the layout from this essence, so it is set before each attempt.
      // After the loop it still holds the layout that worked, and the first half of the chain is
      // then built to produce exactly that one.
      middle->setFFPixelFormat(layout);
      ffToAV = FFToAVTransformer(middle, foundationOut, options);
      // A transformer alone is not enough: one without a conversion would return no pictures, so
      // it is dropped and the next layout is tried.
      if (ffToAV && ffToAV->canUndertakePixelConversion()) break;
      ffToAV = nullptr;
    }
    if (!ffToAV) return nullptr;
    // This half goes to the middle picture's size, so the resizing and placement asked for by the
    // options are left to the second half.
    auto avToFF = FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
        foundationIn->dimensions(), middle->dimensions(), uint32_t(foundationIn->pixelFormat()),
        middle->ffPixelFormat());
    if (!avToFF) return nullptr;
    auto chain = AVMMediaTransformer::mediaTransformerWithInputEssence<
        FFMFoundationMediaBufferToFoundationMediaBufferTransformer>(inputEssence, outputEssence);
    chain->setTransformers(std::move(avToFF), std::move(ffToAV));
    return chain;
  }
  if (ffmpegIn && foundationOut) return FFToAVTransformer(ffmpegIn, foundationOut, options);
  if (ffmpegIn && ffmpegOut) {
    // Writes into the caller's output essence: a missing size or layout is taken from the input.
    // This has to precede the comparison below, so that an output with nothing set counts as equal
    // and needs no transformer.
    if (!AVMMediaFormat::frameDimensionsAreValid(ffmpegOut->dimensions()))
      ffmpegOut->setDimensions(ffmpegIn->dimensions());
    if (ffmpegOut->pixelFormat() == kFFMUnsetPixelFormat) ffmpegOut->setPixelFormat(ffmpegIn->pixelFormat());
    if (AVMMediaFormat::dimensionsAreEqual(ffmpegIn->dimensions(), ffmpegOut->dimensions()) &&
        ffmpegIn->pixelFormat() == ffmpegOut->pixelFormat())
      return nullptr;
    auto transformer = videoMediaFrameTransformerWithInputDimensions(
        ffmpegIn->dimensions(), ffmpegOut->dimensions(), ffmpegIn->ffPixelFormat(), ffmpegOut->ffPixelFormat());
    if (transformer) {
      transformer->setInputEssence(inputEssence);
      transformer->setTransformedEssence(outputEssence);
    }
    return transformer;
  }
  return nullptr;
}

// ---- FFMVideoMediaFrameFromAVFrameTransformer

FFMVideoMediaFrameFromAVFrameTransformer::~FFMVideoMediaFrameFromAVFrameTransformer() {
  FFMVideoMediaFrameFromAVFrameTransformer::tearDownTransformer();
}

// Frees this class's frame and buffer, then the base's. The base destructor repeats its own part
// afterwards, which finds only null pointers.
void FFMVideoMediaFrameFromAVFrameTransformer::tearDownTransformer() {
  av_frame_free(&avToFFFrame_);
  av_freep(&avToFFFrameBuffer_);
  FFMVideoMediaFrameTransformer::tearDownTransformer();
}

// Builds the scaler from the intermediate layout to the requested one, then a frame in the
// intermediate layout to load pictures into. A failure after the scaler was made just returns
// null, and the destructor releases whatever was allocated.
std::shared_ptr<FFMVideoMediaFrameFromAVFrameTransformer>
FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
    const platform::Size& inputDimensions, const platform::Size& outputDimensions,
    uint32_t avFoundationInputPixelFormat, AVPixelFormat ffOutputPixelFormat) {
  const PlatformIntake* intake = IntakeFor(avFoundationInputPixelFormat);
  if (!intake) return nullptr;
  auto transformer = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerWithInputDimensions<
      FFMVideoMediaFrameFromAVFrameTransformer>(inputDimensions, outputDimensions, intake->intermediate,
                                                ffOutputPixelFormat);
  if (!transformer) return nullptr;
  transformer->pixelConversionMethod_ = intake->conversion;
  transformer->platformInputPixelFormat_ = avFoundationInputPixelFormat;
  // The scaler already exists at this point with the default input range, so the call makes it
  // again for full-range samples. The output range is passed back unchanged.
  if (intake->fullRange) transformer->setColorRanges(AVCOL_RANGE_JPEG, transformer->outputColorRange());
  // The base's integer sizes are used instead of the given ones, so a fractional size is cut the
  // same way for this frame and for the scaler that reads it.
  const int width = int(transformer->inputWidth()), height = int(transformer->inputHeight());
  const int bytes = av_image_get_buffer_size(intake->intermediate, width, height, 1);
  transformer->avToFFFrame_ = av_frame_alloc();
  if (bytes <= 0 || !transformer->avToFFFrame_) return nullptr;
  transformer->avToFFFrameBuffer_ = static_cast<uint8_t*>(av_malloc(size_t(bytes)));
  if (!transformer->avToFFFrameBuffer_) return nullptr;
  AVFrame* frame = transformer->avToFFFrame_;
  frame->format = intake->intermediate;
  frame->width = width;
  frame->height = height;
  if (av_image_fill_arrays(frame->data, frame->linesize, transformer->avToFFFrameBuffer_, intake->intermediate, width,
                           height, 1) < 0)
    return nullptr;
  return transformer;
}

// Locks the picture, brings its samples into the intermediate frame, scales that into the target
// frame and unlocks. After the lock succeeds no path returns early; failures travel in ok so that
// the unlock is reached.
bool FFMVideoMediaFrameFromAVFrameTransformer::transformDataHeldInFoundationMediaBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer, AVFrame* placeInFrame) {
  const platform::PixelBufferRef pixels = PixelBufferOf(buffer);
  if (!pixels || !avToFFFrame_) return false;
  // The intermediate buffer was sized for one width, height and layout. A picture that differs is
  // refused before anything is written into it.
  if (int64_t(pixels->width()) != inputWidth() || int64_t(pixels->height()) != inputHeight() ||
      pixels->pixelFormatType() != platformInputPixelFormat_)
    return false;
  if (pixels->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) return false;
  const void* planes[4] = {};
  uint64_t bytesPerRow[4] = {};
  size_t rows[4] = {};
  // An interleaved picture is treated as one plane, and four is the limit of the local arrays.
  const size_t planeCount = pixels->isPlanar() ? std::min<size_t>(pixels->planeCount(), 4) : 1;
  for (size_t i = 0; i < planeCount; ++i) {
    planes[i] = pixels->isPlanar() ? pixels->baseAddressOfPlane(i) : pixels->baseAddress();
    bytesPerRow[i] = pixels->isPlanar() ? pixels->bytesPerRowOfPlane(i) : pixels->bytesPerRow();
    rows[i] = pixels->isPlanar() ? pixels->heightOfPlane(i) : pixels->height();
  }
  // Woven fields are told to the scaler, which scales one of them into
  // other rows.
  const std::string fields = pixels->attachment(platform::kPixelBufferFieldDetailKey);
  // The frame is reused, so both flags are set for every picture. Any field detail marks it
  // interlaced; only the temporal top-first value makes the top field the first one to be scaled,
  // and all others lead to the bottom field.
  avToFFFrame_->interlaced_frame = fields.empty() ? 0 : 1;
  avToFFFrame_->top_field_first = fields == platform::kFieldDetail_TemporalTopFirst ? 1 : 0;
  bool ok = planes[0] != nullptr;
  if (ok && pixelConversionMethod_) {
    // The planes written are counted from the intermediate layout, since they can differ from
    // those read: '420v' comes in as two planes and leaves as three.
    const int outputPlanes = av_pix_fmt_count_planes(AVPixelFormat(avToFFFrame_->format));
    void* targets[4] = {};
    uint64_t lineSizes[4] = {};
    for (int i = 0; i < outputPlanes && i < 4; ++i) {
      targets[i] = avToFFFrame_->data[i];
      lineSizes[i] = uint64_t(avToFFFrame_->linesize[i]);
    }
    AVMPixelConversionEssence essence;
    AVMPixelConversionEssenceMake(&essence, planes, bytesPerRow, targets, lineSizes, pixels->width(), pixels->height(),
                                  kAVMPixelConversionBytesPerPixelUnset);
    pixelConversionMethod_(&essence, true, nullptr);
  } else if (ok) {
    // The same bytes in both layouts: rows copied, each side's row length
    // honoured (the platform's rows may be padded, the frame's are not).
    for (size_t i = 0; i < planeCount && avToFFFrame_->data[i]; ++i) {
      // The shorter row wins. For BGRA 1918 pixels wide the frame's row is 7672 bytes; a platform
      // row padded to 7680 gives up its last 8, which hold no pixels.
      const size_t length = std::min<size_t>(bytesPerRow[i], size_t(avToFFFrame_->linesize[i]));
      const size_t count = std::min<size_t>(rows[i], size_t(inputHeight()));
      for (size_t row = 0; row < count; ++row)
        std::memcpy(avToFFFrame_->data[i] + row * size_t(avToFFFrame_->linesize[i]),
                    static_cast<const uint8_t*>(planes[i]) + row * bytesPerRow[i], length);
    }
  }
  // Runs even if size and layout stay the same, because the caller reads the result from the
  // target frame and not from the intermediate one.
  if (ok) ok = transformDataHeldInFrame(avToFFFrame_, placeInFrame);
  pixels->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return ok;
}

std::shared_ptr<AVMMediaBuffer> FFMVideoMediaFrameFromAVFrameTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<AVMMediaBuffer>&) {
  return nullptr;
}

// ---- FFMAVVideoFrameToFoundationMediaBufferTransformer

FFMAVVideoFrameToFoundationMediaBufferTransformer::FFMAVVideoFrameToFoundationMediaBufferTransformer() {
  setCanProductFoundationVideoBuffers(true);
}

bool FFMAVVideoFrameToFoundationMediaBufferTransformer::transformationNeededWhenGoingFromDimensions(
    const platform::Size&, const platform::Size&) {
  return false;
}

// A converter can exist without a method for its pair of layouts, so both are checked.
bool FFMAVVideoFrameToFoundationMediaBufferTransformer::canUndertakePixelConversion() const {
  return pixelConverter_ && pixelConverter_->conversionMethod();
}

// Scales if needed, converts into a platform picture, then attaches field marking and timing. The
// pts is counted in ticks of 1 over the time base's denominator, with the numerator already
// multiplied in.
std::shared_ptr<AVMFoundationMediaBuffer>
FFMAVVideoFrameToFoundationMediaBufferTransformer::transformedFoundationMediaBufferFromFrame(const AVFrame* frame,
                                                                                             int64_t pts,
                                                                                             AVRational timeBase) {
  if (!frame) return nullptr;
  const AVFrame* working = frame;
  // A scaler to the picture's own size and layout would only copy it.
  const bool scalerCopiesOnly = resizeWidth() == frame->width && resizeHeight() == frame->height &&
                                resizeFormat() == AVPixelFormat(frame->format) && inputWidth() == frame->width &&
                                inputHeight() == frame->height && inputFormat() == AVPixelFormat(frame->format);
  // A frame that matches neither the skipped case nor the scaler's input ends here with null, as
  // transformDataHeldInFrame checks it against the input the scaler was built for.
  if (resizeContext() && !scalerCopiesOnly) {
    if (!transformDataHeldInFrame(frame, resizeFrame())) return nullptr;
    working = resizeFrame();
  }
  if (!canUndertakePixelConversion()) return nullptr;
  const void* planes[AV_NUM_DATA_POINTERS] = {};
  uint64_t lineSizes[AV_NUM_DATA_POINTERS] = {};
  // Stops at the first plane with a row length of zero; the entries after it stay null.
  for (int i = 0; i < AV_NUM_DATA_POINTERS && working->linesize[i] != 0; ++i) {
    planes[i] = working->data[i];
    lineSizes[i] = uint64_t(working->linesize[i]);
  }
  const uint32_t outputFormat = AVMPixelFormatDefinition(pixelConverter_->outputPixelFormat());
  // Taken from the scaled frame if there is one, so the platform picture gets the size that was
  // actually produced.
  const auto width = uint64_t(working->width), height = uint64_t(working->height);
  // Null both for layouts of several planes and when the pool gives no buffer; either way the
  // AVMImage path below takes over.
  platform::PixelBufferRef picture = pooledPixelBuffer(width, height, outputFormat);
  AVMImageRef image;  // planar layouts keep the image's own plane layout
  std::vector<void*> targets;
  std::vector<uint64_t> targetLineSizes;
  if (picture) {
    if (picture->lockBaseAddress(0) != platform::kPixelBufferSuccess) return nullptr;
    targets = {picture->baseAddress()};
    targetLineSizes = {uint64_t(picture->bytesPerRow())};
  } else {
    image = AVMImage::imageWithWidth(width, height, outputFormat);
    if (!image || image->dataPlanes().empty()) return nullptr;
    targets = image->dataPlanes();
    targetLineSizes = image->lineSizesOfDataPlanes();
    // Brings the row lengths to the same count as the planes, adding zeros if there are fewer, so
    // the conversion never reads past the end of that array.
    targetLineSizes.resize(targets.size());
  }
  AVMPixelConversionEssence essence;
  AVMPixelConversionEssenceMake(&essence, planes, lineSizes, targets.data(), targetLineSizes.data(), width, height,
                                kAVMPixelConversionBytesPerPixelUnset);
  pixelConverter_->conversionMethod()(&essence, true, nullptr);
  // The pooled picture was written in place and only has to be unlocked. The other path copies the
  // image's pixels out into a pixel buffer, which becomes the result.
  if (picture) {
    picture->unlockBaseAddress(0);
  } else if (!AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), &picture) || !picture) {
    return nullptr;
  }
  const platform::PixelBufferRef& copy = picture;
  // Woven fields kept in their rows stay marked (pooled buffers are marked
  // anew for every picture).
  AVFrame fields{};
  // Works from the original frame, as it still has the source's field flags. The zeroed frame on
  // the stack serves only to carry the two resulting flags and owns nothing.
  passFieldsOn(*frame, fields);
  copy->setAttachment(platform::kPixelBufferFieldDetailKey, platform::media_detail::FieldDetailOfFrame(fields));
  platform::SampleTimingInfo timing;
  // One picture lasts one unit of the time base: at 1/25 a pts of 3 is shown at 3/25 for 1/25 of a
  // second.
  timing.duration = FFMBase::timeFromRational(timeBase);
  timing.presentationTimeStamp = platform::MediaTimeMake(pts, timeBase.den);
  timing.decodeTimeStamp = platform::kMediaTimeInvalid;
  const platform::SampleBufferRef sample = AVMMediaFormat::sampleBufferFromPixelBuffer(copy, timing);
  if (!sample) return nullptr;
  return AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(copy, sample);
}

// Hands out reusable buffers for layouts of exactly one plane, so the caller can write through a
// single base address and row length.
platform::PixelBufferRef FFMAVVideoFrameToFoundationMediaBufferTransformer::pooledPixelBuffer(uint64_t width,
                                                                                              uint64_t height,
                                                                                              uint32_t pixelFormat) {
  if (platform::PixelBuffer::planeLayoutForPixelFormat(pixelFormat, size_t(width), size_t(height)).size() != 1)
    return nullptr;
  // One pool is kept and replaced as soon as the width, height or layout differs, so a steady
  // stream of like pictures keeps drawing on the same one.
  if (!pool_ || pool_->width() != width || pool_->height() != height || pool_->pixelFormatType() != pixelFormat)
    pool_ = platform::PixelBufferPool::create(size_t(width), size_t(height), pixelFormat);
  return pool_ ? pool_->createPixelBuffer() : nullptr;
}

std::shared_ptr<AVMFoundationMediaBuffer>
FFMAVVideoFrameToFoundationMediaBufferTransformer::transformedFoundationMediaBufferFromFrame(const AVFrame* frame,
                                                                                             AVRational timeBase) {
  if (!frame) return nullptr;
  // The frame counts its pts in units of the time base: the presentation
  // time is pts × num over den whatever the numerator.
  // The pts, or the best-effort timestamp without one, as media buffers
  // take it.
  int64_t pts = frame->pts < 0 ? frame->best_effort_timestamp : frame->pts;
  // The missing-value marker is negative, so a missing pts has already switched to the best-effort
  // timestamp; if that is missing as well, the picture is placed at zero.
  if (pts == AV_NOPTS_VALUE) pts = 0;
  int64_t ticks = 0;
  // With a time base of 1001/30000 a pts of 3 becomes 3003 ticks of 1/30000. A product beyond 64
  // bits gives no picture instead of a wrapped time.
  if (__builtin_mul_overflow(pts, int64_t(timeBase.num), &ticks)) return nullptr;
  return transformedFoundationMediaBufferFromFrame(frame, ticks, timeBase);
}

// Accepts FFmpeg buffers only. The buffer's duration serves as the time base, and its pts value is
// passed on unscaled as ticks of that duration's denominator.
std::shared_ptr<AVMMediaBuffer>
FFMAVVideoFrameToFoundationMediaBufferTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto ffmpeg = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
  if (!ffmpeg) return nullptr;
  return transformedFoundationMediaBufferFromFrame(ffmpeg->bufferFrame(), ffmpeg->pts().value,
                                                   FFMBase::rationalFromCMTime(ffmpeg->duration()));
}

// ---- FFMFoundationMediaBufferToFoundationMediaBufferTransformer

void FFMFoundationMediaBufferToFoundationMediaBufferTransformer::setTransformers(
    std::shared_ptr<FFMVideoMediaFrameFromAVFrameTransformer> avToFF,
    std::shared_ptr<FFMAVVideoFrameToFoundationMediaBufferTransformer> ffToAV) {
  avToFFTransformer_ = std::move(avToFF);
  ffToAVTransformer_ = std::move(ffToAV);
  // Copies the second half's output size and layout so that the chain reports the picture it
  // finally delivers. The chain itself scales nothing with them.
  if (ffToAVTransformer_)
    setResizeValues(ffToAVTransformer_->resizeWidth(), ffToAVTransformer_->resizeHeight(),
                    ffToAVTransformer_->resizeFormat());
}

bool FFMFoundationMediaBufferToFoundationMediaBufferTransformer::canUndertakePixelConversion() const {
  return ffToAVTransformer_ && ffToAVTransformer_->canUndertakePixelConversion();
}

// Runs both halves, with the first half's resize frame as the picture between them. That frame is
// reused, so one chain can work on only one picture at a time.
std::shared_ptr<AVMMediaBuffer>
FFMFoundationMediaBufferToFoundationMediaBufferTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  if (!std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer) || !avToFFTransformer_ || !ffToAVTransformer_)
    return nullptr;
  if (!avToFFTransformer_->transformDataHeldInFoundationMediaBuffer(buffer, avToFFTransformer_->resizeFrame()))
    return nullptr;
  const platform::MediaTime pts = buffer->pts();
  // The first positive presentation time is remembered as a frame duration for buffers without
  // one. In a stream of even frames starting at zero that is the second picture's time: after 0
  // comes 1/25. Once set it does not change.
  if (platform::MediaTimeIsInvalid(cachedFrameDuration_) && platform::MediaTimeIsValid(pts) && pts.value > 0)
    cachedFrameDuration_ = pts;
  const platform::MediaTime duration =
      platform::MediaTimeIsValid(buffer->duration()) ? buffer->duration() : cachedFrameDuration_;
  // Without a duration there is no time base for the second half, and a timescale of zero or less
  // cannot serve as a denominator.
  if (platform::MediaTimeIsInvalid(duration) || duration.timescale <= 0) return nullptr;
  // The presentation time counted at the duration's timescale, as the
  // picture is timed in units of the duration's denominator.
  const platform::MediaTime ptsAtScale =
      platform::MediaTimeIsValid(pts)
          ? platform::MediaTimeConvertScale(pts, duration.timescale,
                                            platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero)
          : platform::kMediaTimeZero;
  // Uses the overload that takes ticks, so the numerator is not multiplied in again. A pts of
  // 300/600 with a duration of 1/25 converts to 12.5 ticks, rounds to 13 and is shown at 13/25.
  return ffToAVTransformer_->transformedFoundationMediaBufferFromFrame(
      avToFFTransformer_->resizeFrame(), ptsAtScale.value, FFMBase::rationalFromCMTime(duration));
}
