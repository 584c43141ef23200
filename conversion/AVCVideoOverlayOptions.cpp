/*
 * Holds the overlays of one conversion, sizes and places them for the frame that receives them,
 * and draws them into each picture. Fitting comes first: it leaves a rendered image or glyph set
 * and an origin in each overlay that fits, and blending draws just what fitting left there. The
 * fitting steps write into the overlay objects themselves, including their text attributes, so a
 * fitted set no longer has its original font sizes. The burnt-in timecode and the timecode track
 * each keep a running timecode, started by the configure step and advanced by blending. When both
 * exist, the track's values are the ones reported.
 */
#include "conversion/AVCVideoOverlayOptions.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "conversion/AVCMediaConversionOptions.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/log.h"
#include "platform/graphics/image.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

// The scale and factor steps of the fitting loops: 0.1 taken as a 32-bit float.
constexpr double kFittingStep = static_cast<double>(0.1f);
// No fitting loop runs longer than this, whatever the numbers say.
constexpr int kMaximumFittingTries = 200;
// Points taken off the text font after each failed try. The overlay never goes below 1 point, so a
// 12 point font is tried at 12, 7, 2 and 1.
constexpr double kFontReductionPoints = 5;

// Halves away from zero, taken as an unsigned whole number (negative values
// become 0); x is raised to the next even value.
double RoundedCoordinate(double value, bool even) {
  // With even set, 12.5 rounds to 13 and is raised to 14; -10 gives 0. NaN and infinity also give
  // 0, because converting them to an integer is undefined.
  const double rounded = std::round(value);
  uint64_t whole = rounded <= 0 || !std::isfinite(rounded) ? 0 : static_cast<uint64_t>(rounded);
  if (even && (whole & 1) != 0) whole += 1;
  return static_cast<double>(whole);
}

// A null value is accepted and gives nullptr, since every overlay is optional. A value of another
// type marks the whole decoding as failed, and nullptr is returned then too.
template <class T>
std::shared_ptr<T> DecodeOverlay(KeyedUnarchiver& coder, const char* className, const char* key) {
  const Value value = coder.decodeObjectOfClassesForKey({className}, key);
  auto overlay = value.objectAs<T>();
  if (!value.isNull() && !overlay) {
    coder.failWithReason(std::string("the value for key \"") + key + "\" is not a " + className);
  }
  return overlay;
}

}  // namespace

// Runs in the constructor, so the call has been made before initWithCoder can decode nested
// overlays through this object.
AVCVideoOverlayOptions::AVCVideoOverlayOptions() { AVCRegisterConversionArchiveClasses(); }

std::shared_ptr<AVCVideoOverlayOptions> AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
    const std::shared_ptr<AVCVideoImageFileOverlay>& watermark,
    const std::shared_ptr<AVCVideoTextualImageOverlay>& text,
    const std::shared_ptr<AVCVideoTimecodeImageOverlay>& timecode,
    const std::shared_ptr<AVCTimecodeTrackOverlay>& timecodeTrack) {
  auto set = std::make_shared<AVCVideoOverlayOptions>();
  set->setWatermakOverlay(watermark);
  set->setTextualOverlay(text);
  set->setTimecodeOverlay(timecode);
  set->setAvTimecodeTrackOverlay(timecodeTrack);
  return set;
}

// Hands the overlays held here to the factory without calling copy() on any of them.
std::shared_ptr<AVCVideoOverlayOptions> AVCVideoOverlayOptions::copy() const {
  auto set = videoOverlayOptionsWithImageFileOverlay(watermakOverlay(), textualOverlay(), timecodeOverlay(),
                                                     avTimecodeTrackOverlay());
  // The factory takes no configured flag, so it is carried over separately. Without it
  // burntInTimecodeFailure would stay silent on the copy.
  set->configuredBasedOnSampleInput = configuredBasedOnSampleInput;
  return set;
}

// A failed overlay does not stop the decoding: the remaining keys are still read and the failure
// is reported once, at the end. On false the object may be partly filled and should be dropped.
bool AVCVideoOverlayOptions::initWithCoder(KeyedUnarchiver& coder) {
  watermark_.set(DecodeOverlay<AVCVideoImageFileOverlay>(coder, "AVCVideoImageFileOverlay", "watermarkOverlay"));
  text_.set(DecodeOverlay<AVCVideoTextualImageOverlay>(coder, "AVCVideoTextualImageOverlay", "textOverlay"));
  timecode_.set(DecodeOverlay<AVCVideoTimecodeImageOverlay>(coder, "AVCVideoTimecodeImageOverlay", "tcOverlay"));
  track_.set(DecodeOverlay<AVCTimecodeTrackOverlay>(coder, "AVCTimecodeTrackOverlay", "avTcTrackOverlay"));
  configuredBasedOnSampleInput = coder.decodeBoolForKey("config");
  return !coder.failed();
}

void AVCVideoOverlayOptions::encodeWithCoder(KeyedArchiver& coder) const {
  if (auto overlay = watermakOverlay()) coder.encodeObject(Value(overlay), "watermarkOverlay");
  if (auto overlay = textualOverlay()) coder.encodeObject(Value(overlay), "textOverlay");
  if (auto overlay = timecodeOverlay()) coder.encodeObject(Value(overlay), "tcOverlay");
  const auto track = avTimecodeTrackOverlay();
  // A missing track is written as an explicit null, while the other three overlays simply leave
  // their key out. DecodeOverlay takes a null without failing.
  coder.encodeObject(track ? Value(track) : Value(), "avTcTrackOverlay");
  coder.encodeBool(configuredBasedOnSampleInput, "config");
}

bool AVCVideoOverlayOptions::timecodeOverlayNeeded() const { return avTimecodeTrackOverlay() || timecodeOverlay(); }

// The timecode track is not counted, because blending draws nothing for it. Use
// timecodeOverlayNeeded where the track matters.
bool AVCVideoOverlayOptions::overlaysExist() const {
  return watermakOverlay() || textualOverlay() || timecodeOverlay();
}

AVMBCDTimecode AVCVideoOverlayOptions::initialBCDTimecode() const {
  if (const auto track = avTimecodeTrackOverlay()) return track->bcdStartTimecode;
  if (const auto timecode = timecodeOverlay()) return timecode->bcdStartTimecode;
  return kDefaultStartBCDTimecode;
}

// With neither timecode present this returns the invalid value, whereas initialBCDTimecode falls
// back to the default start.
AVMBCDTimecode AVCVideoOverlayOptions::currentBCDTimecode() const {
  if (const auto track = avTimecodeTrackOverlay()) return track->bcdCurrentTimecode;
  if (const auto timecode = timecodeOverlay()) return timecode->bcdCurrentTimecode;
  return kInvalidBCDTimecode;
}

// Changes both starts together so that track and picture agree. The running timecodes are not
// touched here.
void AVCVideoOverlayOptions::updateInitialBCDTimecode(AVMBCDTimecode timecode) {
  if (!timecodeOverlayNeeded()) return;
  if (const auto track = avTimecodeTrackOverlay()) track->bcdStartTimecode = timecode;
  if (const auto overlay = timecodeOverlay()) overlay->bcdStartTimecode = timecode;
}

// Derives two rates for each overlay: the video rate from the output itself, and the counting rate
// from the output divided by the frames per timecode value. At 60 frames in 1 second with 2 frames
// per value, the video rate comes from 60/1 and the timecode counts at 30/1. Overlays with
// useNaturalOutputFrameRate off keep their rates and their start.
void AVCVideoOverlayOptions::updateTimecodeOverlaysWithNaturalOutputFPS(AVMFramesPerSeconds outputFPS) {
  const auto timecode = timecodeOverlay();
  const auto track = avTimecodeTrackOverlay();
  if (!timecode && !track) return;
  auto update = [&](AVCTimecodeOverlay& overlay) {
    if (!overlay.useNaturalOutputFrameRate) return;
    // A drop-frame timecode keeps counting drop-frame where the new rate has
    // it, and its start becomes the same label at the new rate.
    const bool dropFrame = AVMFrameRate::isDropframe(overlay.timecodeFrameRate);
    const AVMVideoFrameRate code = AVMFrameRate::timecodeFrameRateForFramesPerSeconds(outputFPS, dropFrame);
    // A frames-per-value of 0 (an archive without the key) counts as 1.
    const uint64_t perValue = overlay.framesPerTimecodeValue == 0 ? 1 : overlay.framesPerTimecodeValue;
    const AVMVideoFrameRate counted =
        perValue == 1 ? code
                      : AVMFrameRate::timecodeFrameRateForFramesPerSeconds(
                            {outputFPS.frames / perValue, outputFPS.realSeconds, outputFPS.nominalSeconds}, dropFrame);
    // Must come before timecodeFrameRate is overwritten: the conversion needs the old rate to read
    // the start label and the new one to express it.
    overlay.bcdStartTimecode =
        AVMTimeCode::bcdTimecodeCountedAtVideoFrameRate(overlay.bcdStartTimecode, overlay.timecodeFrameRate, counted);
    overlay.timecodeFrameRate = counted;
    overlay.videoFrameRate = code;
  };
  if (timecode) update(*timecode);
  if (track) update(*track);
}

// Gives a rate only to a burnt-in timecode that has none; an existing rate is kept. Call it before
// the fitting, which leaves out a timecode without a rate.
void AVCVideoOverlayOptions::countRatelessBurntInTimecodeAtWrittenRate(AVMFramesPerSeconds writtenFPS) {
  const auto timecode = timecodeOverlay();
  if (!timecode || (timecode->timecodeFrameRate & kAVMFrameRateMask) != 0 || !AVMFramesPerSecondsIsValid(writtenFPS))
    return;
  timecode->timecodeFrameRate = AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(writtenFPS);
}

// Missing glyphs count as a failure only once the configure step has run; before that they are
// merely not made yet. An unusable frame size also sets the configured flag, so it is reported
// here as well.
std::optional<std::string> AVCVideoOverlayOptions::burntInTimecodeFailure() const {
  const auto timecode = timecodeOverlay();
  if (!timecode || !configuredBasedOnSampleInput || timecode->overlayIsConfigured()) return std::nullopt;
  return std::string("The burnt-in timecode cannot be drawn into the pictures");
}

// The four formats listed are kept as they are. Any other format is replaced: 16 bits per sample
// goes to y416, every other depth to 32ARGB.
uint32_t AVCVideoOverlayOptions::preferredOutputPixelFormatForPixelFormat(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case kAVMImageFormat_32ARGB:
    case kAVMImageFormat_2vuy:
    case kAVMImageFormat_v216:
    case kAVMImageFormat_y416:
      return pixelFormat;
    default:
      return AVMMediaFormat::bitsPerCVPixelFormatSample(pixelFormat) == 16 ? kAVMImageFormat_y416
                                                                           : kAVMImageFormat_32ARGB;
  }
}

// Passes each format with whether it has alpha. The stop flag is read after each call, so a block
// that sets it on the second format sees 32ARGB and 2vuy only.
void AVCVideoOverlayOptions::enumerateValidPixelFormats(const std::function<void(uint32_t, bool, bool*)>& block) {
  if (!block) return;
  static constexpr std::pair<uint32_t, bool> kFormats[] = {{kAVMImageFormat_32ARGB, true},
                                                           {kAVMImageFormat_2vuy, false},
                                                           {kAVMImageFormat_y416, true},
                                                           {kAVMImageFormat_v216, false}};
  for (const auto& [format, hasAlpha] : kFormats) {
    bool stop = false;
    block(format, hasAlpha, &stop);
    if (stop) return;
  }
}

// --- Fitting ------------------------------------------------------------------------------

void AVCVideoOverlayOptions::configureOverlayOptionsBasedOnPixelBufferWithFormat(
    uint32_t pixelFormat, const platform::Size& sizeOfFrameReceivingOverlays,
    const platform::Size& sizeOfFrameAfterTranscode) {
  // The running timecodes start at their starts: the burnt-in one's when
  // its glyphs are made, the track's here. The set's current timecode (the
  // track's when there is one) carries a span's timecode on to its next part.
  if (const auto track = avTimecodeTrackOverlay()) track->bcdCurrentTimecode = track->bcdStartTimecode;
  const platform::Size& frame = sizeOfFrameReceivingOverlays;
  // Compensates for scaling after the blend: a 1920 wide frame written 960 wide gives 2, so
  // watermark and timecode start at double size. A zero output width gives infinity or NaN, which
  // the next check catches.
  const double ratio = frame.width / sizeOfFrameAfterTranscode.width;
  // The comparisons are negated so that NaN sizes, for which every comparison is false, are
  // refused too.
  if (!(frame.width >= 1) || !(frame.height >= 1) || !std::isfinite(ratio) || !(ratio > 0)) {
    // Nothing can be placed in an empty frame or scaled by a zero or endless
    // ratio: the overlays stay without images and nothing is drawn.
    platform::Log("Overlays are left unfitted: frame %gx%g, output width %g", frame.width, frame.height,
                  sizeOfFrameAfterTranscode.width);
    // Set although nothing was placed: the fitting has been attempted, and burntInTimecodeFailure
    // depends on this flag to report the missing glyphs.
    configuredBasedOnSampleInput = true;
    return;
  }
  const platform::Rect box{{0, 0}, frame};
  fitWatermark(pixelFormat, box, ratio);
  fitText(pixelFormat, box);
  fitTimecode(pixelFormat, box, ratio);
  configuredBasedOnSampleInput = true;
}

// Tries scales downwards from the ratio in steps of about 0.1 and keeps the first picture that
// fits at its anchored position. An overlay that already has an image is left alone, so repeated
// configuring does not reload it.
void AVCVideoOverlayOptions::fitWatermark(uint32_t pixelFormat, const platform::Rect& box, double ratio) {
  const auto watermark = watermakOverlay();
  if (!watermark || watermark->overlayImage()) return;
  const platform::URL url = watermark->imageFileURL();
  // Above scale 1 the loader doubles the picture until it is at least as wide
  // as asked; a scale at which that is wider than the frame is skipped unread.
  // Only regular files are read: a FIFO or device named by a preset would
  // block the fitting or never end.
  std::error_code error;
  // The error_code form does not throw: a missing or unreachable path gives false and ends in the
  // log line below.
  const bool regular = url.isFileURL() && std::filesystem::is_regular_file(url.path(), error);
  // Loaded only to prove the file readable and to learn its unscaled width for the check in the
  // loop.
  const auto native = regular ? platform::Image::withContentsOfFile(url.path()) : nullptr;
  if (!native) {
    platform::Log("Watermark %s cannot be read; it is left out", url.path().c_str());
    return;
  }
  const bool yuv = AVMImage::pixelFormatIsYUV(pixelFormat);
  double scale = ratio;
  for (int tries = 0; scale > 0 && tries < kMaximumFittingTries; ++tries, scale -= kFittingStep) {
    // A 1000 pixel wide picture for a 1920 wide frame is skipped at scale 2.0 (2000) and first
    // loaded at 1.9 (1900). The continue still lowers the scale.
    if (scale > 1.0 && static_cast<double>(native->width()) * scale > box.size.width) continue;
    auto image = AVMImage::imageFromFileAtURL(url, scale, platform::ImageFilter::gaussianBlur(1.0), pixelFormat, false);
    if (!image) {
      platform::Log("Watermark %s cannot be read; it is left out", url.path().c_str());
      return;
    }
    if (!watermark->properlyPositionedOverlayImage(image, box)) continue;
    const platform::Point origin = watermark->properlyPositionedFrameForOverlayImage(image, box).origin;
    // 4:2:2 formats store one chroma pair for two neighbouring pixels, so x must be even to keep
    // the picture's chroma aligned with the frame's. Lines have no such pairing, so y is only made
    // whole.
    watermark->overlayXOrigin = yuv ? RoundedCoordinate(origin.x, true) : origin.x;
    watermark->overlayYOrigin = yuv ? RoundedCoordinate(origin.y, false) : origin.y;
    // Stored last, after the origin: the presence of the image is what marks the watermark as
    // fitted, both for the check at the top and for blending.
    watermark->setOverlayImage(image);
    return;
  }
  platform::Log("Watermark %s does not fit a %gx%g frame at any scale; it is left out", url.path().c_str(),
                box.size.width, box.size.height);
}

// Renders at the present font size and shrinks the font until the line fits. The ratio plays no
// part here, and the reduced size stays in the overlay's attributes.
void AVCVideoOverlayOptions::fitText(uint32_t pixelFormat, const platform::Rect& box) {
  const auto text = textualOverlay();
  if (!text || text->overlayImage()) return;
  // One point is one pixel: a font taller than the frame never fits, so the
  // search starts at the frame's height instead of rendering larger lines.
  if (const auto attributes = text->textAttributes()) {
    const Value* font = attributes->find(kCTFontAttributeName);
    if (font != nullptr && font->isString() &&
        attributes->doubleForKey(kCTFontSizeAttributeName, 0) > box.size.height) {
      platform::Dictionary capped = *attributes;
      // The configure step guarantees a height of at least 1, so the floor cannot bring the font
      // below the smallest allowed size.
      capped.set(kCTFontSizeAttributeName, Value(std::floor(box.size.height)));
      text->setTextAttributes(std::move(capped));
    }
  }
  auto image = text->textImageWithOutputPixelFormat(pixelFormat);
  while (image && !text->properlyPositionedOverlayImage(image, box)) {
    const auto attributes = text->textAttributes();
    const double size = attributes ? attributes->doubleForKey(kCTFontSizeAttributeName, 0) : 0;
    // The font cannot shrink further (no font, or at the smallest size);
    // every step lowers it, so the loop ends.
    if (size <= kAVCMinimumFontPointSize ||
        !text->augmentFontSizeByAmount(-static_cast<int64_t>(kFontReductionPoints))) {
      // The last rendering is still too large; dropping it leads to the log and return below
      // instead of being stored.
      image = nullptr;
      break;
    }
    image = text->textImageWithOutputPixelFormat(pixelFormat);
  }
  if (!image) {
    platform::Log("Text overlay cannot be drawn inside a %gx%g frame; it is left out", box.size.width, box.size.height);
    return;
  }
  const bool yuv = AVMImage::pixelFormatIsYUV(pixelFormat);
  const platform::Point origin = text->properlyPositionedFrameForOverlayImage(image, box).origin;
  text->overlayXOrigin = yuv ? RoundedCoordinate(origin.x, true) : origin.x;
  text->overlayYOrigin = yuv ? RoundedCoordinate(origin.y, false) : origin.y;
  text->setOverlayImage(image);
}

// Each try scales the attributes the previous try stored, so the factors multiply. From 40 points
// at ratio 1 the sizes are about 40, 36 (x 0.9), 28.8 (x 0.8) and 20.2 (x 0.7).
void AVCVideoOverlayOptions::fitTimecode(uint32_t pixelFormat, const platform::Rect& box, double ratio) {
  const auto timecode = timecodeOverlay();
  if (!timecode || timecode->overlayIsConfigured()) return;
  if ((timecode->timecodeFrameRate & kAVMFrameRateMask) == 0) {
    platform::Log("Burnt-in timecode has no frame rate; it is left out");
    return;
  }
  double factor = ratio;
  std::optional<platform::Dictionary> refused;  // attributes whose glyphs did not fit
  for (int tries = 0; factor > 0 && tries < kMaximumFittingTries; ++tries, factor -= kFittingStep) {
    if (const auto attributes = timecode->textAttributes()) {
      if (auto scaled = AVCTextAttributesWithFontSizeScaled(*attributes, factor)) {
        // Glyphs taller than the frame never fit; they are not rendered larger.
        if (scaled->doubleForKey(kCTFontSizeAttributeName, 0) > box.size.height) {
          scaled->set(kCTFontSizeAttributeName, Value(std::floor(box.size.height)));
        }
        timecode->setTextAttributes(std::move(scaled));
      }
    }
    // The same attributes render the same glyphs: no need to try them again.
    if (refused && timecode->textAttributes() == refused) continue;
    // Also resets the running timecode to the start, so the series measured next is the one for
    // the first frame.
    timecode->createTimcodeComponentsMatchingPixelFormat(pixelFormat);
    const platform::Rect frame = timecode->frameOfConnectedCurrentTimecodeSeries();
    if (!timecode->properlyPositionedOverlayFrame(frame, box)) {
      refused = timecode->textAttributes();
      continue;
    }
    const platform::Point origin = timecode->properlyPositionedFrameForOverlayFrame(frame, box).origin;
    // Unlike the watermark and the text, the timecode gets an even, whole origin in every pixel
    // format, not just in YUV.
    timecode->overlayXOrigin = RoundedCoordinate(origin.x, true);
    timecode->overlayYOrigin = RoundedCoordinate(origin.y, false);
    return;
  }
  // Without glyphs the overlay counts as unconfigured and is not drawn.
  timecode->setTimecodeComponentImages(std::nullopt);
  platform::Log("Burnt-in timecode does not fit a %gx%g frame; it is left out", box.size.width, box.size.height);
}

void AVCVideoOverlayOptions::configureOverlayOptionsBasedOnSamplePixelBuffer(
    const platform::PixelBufferRef& sample, const platform::Size& sizeOfFrameReceivingOverlays,
    const platform::Size& sizeOfFrameAfterTranscode) {
  // Returns without setting the configured flag, so a later usable sample can still configure the
  // set.
  if (!sample || sizeOfFrameAfterTranscode.width == 0) return;
  sample->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const uint32_t format = sample->pixelFormatType();
  sample->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  configureOverlayOptionsBasedOnPixelBufferWithFormat(format, sizeOfFrameReceivingOverlays, sizeOfFrameAfterTranscode);
}

void AVCVideoOverlayOptions::configureOverlayOptionsBasedOnSamplePixelBuffer(
    const platform::PixelBufferRef& sample, const platform::Size& postConversionDimensions) {
  // The same size on both sides makes the ratio 1, so watermark and timecode start at their own
  // size.
  configureOverlayOptionsBasedOnSamplePixelBuffer(sample, postConversionDimensions, postConversionDimensions);
}

// --- Blending --------------------------------------------------------------------------------

void AVCVideoOverlayOptions::blendAllOverlaysIntoPixelBuffer(const platform::PixelBufferRef& buffer,
                                                             uint32_t pixelBufferFormat) {
  // The blender clips every overlay to the buffer, so an overlay or a later,
  // wider glyph series never writes outside it.
  if (const auto watermark = watermakOverlay()) {
    if (const auto image = watermark->overlayImage(); image && buffer) {
      AVMImage::blendImage(image, buffer, pixelBufferFormat, watermark->overlayOrigin(), nullptr);
    }
  }
  if (const auto text = textualOverlay()) {
    if (const auto image = text->overlayImage(); image && buffer) {
      AVMImage::blendImage(image, buffer, pixelBufferFormat, text->overlayOrigin(), nullptr);
    }
  }
  if (const auto timecode = timecodeOverlay(); timecode && timecode->overlayIsConfigured()) {
    platform::Point point = timecode->overlayOrigin();
    // Fetching the series also counts the frame, even when the buffer is null. Call the blend once
    // per output frame and in output order, or the burnt-in timecode drifts from the video.
    for (const auto& glyph : timecode->currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement()) {
      if (buffer && point.x < static_cast<double>(buffer->width())) {
        AVMImage::blendImage(glyph, buffer, pixelBufferFormat, point, nullptr);
      }
      // Advances even for a glyph that was not drawn, so x stays the position in the whole series.
      point.x += timecode->spaceOccupiedByTimecodeComponentImage(glyph);
    }
  }
  // Counted once per call whether or not anything was drawn, which keeps the track in step with
  // the burnt-in timecode.
  if (const auto track = avTimecodeTrackOverlay()) track->incrementTimecode();
}

void AVCVideoOverlayOptions::blendAllOverlaysIntoImage(const AVMImageRef& image) {
  if (!image) return;
  blendAllOverlaysIntoPixelBuffer(image->pixelBuffer(), image->pixelFormat());
}

// Draws only the overlay's words on a copy, in a fixed font at a fixed place. The fitted images,
// watermark and timecode are not used and no running timecode advances, so it can be called
// without disturbing the frame count.
AVMImageRef AVCVideoOverlayOptions::imageAfterBlendingOverlays(const AVMImageRef& image) {
  if (!image) return nullptr;
  auto copy = image->copy();
  // The caller gets its own image back here, not a copy, so the result must not be assumed to be
  // separate from the input.
  if (!copy || !copy->pixelBuffer()) return image;
  copy->setPixelFormat(image->pixelFormat());
  const auto text = textualOverlay();
  const auto words = text ? text->overlayText() : std::nullopt;
  if (words) {
    platform::TextAttributes attributes;
    attributes.fontName = "Lucida Grande";
    attributes.pointSize = 56;
    attributes.foregroundColor = {1, 0, 0, 1};
    if (auto drawn = AVMImage::imageFromText(*words, copy->pixelFormat(), attributes, platform::Color{0, 0, 0, 0})) {
      AVMImage::blendImage(drawn, copy->pixelBuffer(), copy->pixelFormat(), {10, 10}, nullptr);
    }
  }
  return copy;
}
