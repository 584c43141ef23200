/*
 * Works out where a picture goes in an output frame: the scaled size and origin for the types with
 * bars, or the source area to cut for a crop. The factories store the sizes, type and anchor first
 * and then run the calculation, which reads them all and fills in the derived fields. Setters do
 * not repeat it, and neither copying nor unarchiving does, so derived values travel as they are.
 * One mutex per object guards the fields.
 */
#include "media/time_imaging/image/AVMImageResizeDetails.h"

#include <cmath>

namespace {

// Source size divided by the smallest power of two that makes both sides fit.
platform::Size halvedToFit(platform::Size size, const platform::Size& output) {
  // Nothing fits an empty or negative frame.
  if (!(output.width > 0) || !(output.height > 0)) return {0, 0};
  // Bounded, so that no input can keep it halving for ever.
  for (int i = 0; i < 64 && (size.width > output.width || size.height > output.height); ++i) {
    // Both sides are halved together, which keeps the aspect ratio. A picture that already fits is
    // returned unchanged and never enlarged. Sides can become fractional: 1080 halved four times
    // is 67.5.
    size.width *= 0.5;
    size.height *= 0.5;
  }
  return size;
}

// Keeps the conversion defined: NaN and negative values give 0, and values from 1.8e19, just below
// 2^64, give the largest integer.
uint64_t toUnsigned(double value) {
  if (!(value > 0)) return 0;
  if (value >= 1.8e19) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// Half of a − b rounded down to an even number; a picture larger than the
// frame is not centred (offset 0).
double centring(double outputExtent, double pictureExtent) {
  const uint64_t a = toUnsigned(outputExtent);
  const uint64_t b = toUnsigned(pictureExtent);
  // Compared before subtracting, because the unsigned difference would wrap to a huge offset.
  if (a < b) return 0;
  // A difference of 6 gives 3, and clearing the lowest bit makes it 2; the spare rows or columns
  // then fall on the far side.
  return static_cast<double>(((a - b) >> 1) & ~uint64_t(1));
}

// Truncates towards zero, so −0.5 becomes 0. The limits lie just inside the int64_t range, beyond
// which the cast is undefined; infinity and NaN become 0.
int64_t truncatedForArchive(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// The anchor is a set of bits tested in a fixed order: near wins over centre, centre over far, and
// no match means 0. With source 1920 and output 1280 the far offset is 640.
double cropOffset(double source, double output, int64_t anchor, int64_t near, int64_t centre, int64_t far) {
  if (anchor & near) return 0;
  if (anchor & centre) {
    // Each half is truncated on its own, so the offset is a whole number: 1920 and 1279 give 960 −
    // 639 = 321. An output larger than the source gives a negative offset.
    return static_cast<double>(truncatedForArchive(source * 0.5) - truncatedForArchive(output * 0.5));
  }
  if (anchor & far) return source - output;
  return 0;
}

}  // namespace

// Reads and writes the fields directly, because the accessors take the same mutex and would
// deadlock here.
void AVMImageResizeDetails::configureAspectRatioPreservationDimensions() {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (resizeType_) {
    case kAVMImageResizeTypeFitWithBars: {
      // For example, 3840 × 2160 in 1920 × 1200 becomes 1920 × 1080 with origin (0, 60).
      preservedRatioDimensions_ = halvedToFit(originalImageDimensions_, outputDimensions_);
      preservedImageOrigin_ = {centring(outputDimensions_.width, preservedRatioDimensions_.width),
                               centring(outputDimensions_.height, preservedRatioDimensions_.height)};
      break;
    }
    case kAVMImageResizeTypeFitWidthWithBars: {
      // Only the height is halved; the width is set to the output's, so the aspect ratio can
      // change. 1440 × 1080 in 1280 × 720 becomes 1280 × 540 with origin (0, 90).
      double height = originalImageDimensions_.height;
      for (int i = 0; i < 64 && height > outputDimensions_.height; ++i) height *= 0.5;
      preservedRatioDimensions_ = {outputDimensions_.width, height};
      preservedImageOrigin_ = {0, centring(outputDimensions_.height, height)};
      break;
    }
    case kAVMImageResizeTypeCrop: {
      const double x =
          cropOffset(originalImageDimensions_.width, outputDimensions_.width, cropAnchor_, kAVMImageCropAnchorLeft,
                     kAVMImageCropAnchorHorizontalCentre, kAVMImageCropAnchorRight);
      const double y = cropOffset(originalImageDimensions_.height, outputDimensions_.height, cropAnchor_,
                                  kAVMImageCropAnchorTop, kAVMImageCropAnchorVerticalCentre, kAVMImageCropAnchorBottom);
      // The area has the output's size and is not clipped to the source, so it can start at
      // negative coordinates or reach past the edges. Whoever copies from it must clip it.
      originalImageBoundingBox_ = platform::RectMake(x, y, outputDimensions_.width, outputDimensions_.height);
      break;
    }
    case kAVMImageResizeTypeHalveToFit: {
      const platform::Size halved = halvedToFit(originalImageDimensions_, outputDimensions_);
      // The output shrinks to the picture, so no bars remain. Running the calculation again
      // changes nothing, since the halved size already fits itself.
      outputDimensions_ = halved;
      preservedRatioDimensions_ = halved;
      break;
    }
    default:
      // Every other type value lands here, unknown ones included: the picture is stretched over
      // the full output.
      preservedRatioDimensions_ = outputDimensions_;
      break;
  }
}

std::shared_ptr<AVMImageResizeDetails> AVMImageResizeDetails::resizeDetailsWithOriginalImageDimensions(
    const platform::Size& originalDimensions, const platform::Size& outputDimensions, int64_t resizeType,
    int64_t cropAnchor) {
  auto details = std::make_shared<AVMImageResizeDetails>();
  details->setOriginalImageDimensions(originalDimensions);
  details->setOutputDimensions(outputDimensions);
  details->setResizeType(resizeType);
  // The crop, halving and default cases leave the origin alone, so it is set to zero here.
  details->setPreservedImageOrigin({0, 0});
  details->setCropAnchor(cropAnchor);
  // Must come after the setters, since it reads the sizes, the type and the anchor.
  details->configureAspectRatioPreservationDimensions();
  return details;
}

std::shared_ptr<AVMImageResizeDetails> AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(
    const platform::Size& originalDimensions, const platform::Size& outputDimensions, int64_t cropAnchor) {
  return resizeDetailsWithOriginalImageDimensions(originalDimensions, outputDimensions, kAVMImageResizeTypeCrop,
                                                  cropAnchor);
}

std::shared_ptr<AVMImageResizeDetails> AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(
    const platform::Size& originalDimensions, const platform::Size& outputDimensions, int64_t resizeType) {
  // Anchor 0 matches no bit, so a crop made this way starts at the source's top left corner.
  return resizeDetailsWithOriginalImageDimensions(originalDimensions, outputDimensions, resizeType, 0);
}

bool AVMImageResizeDetails::resizeTypeNeedsBoundingBox(int64_t resizeType) {
  // These are the two types for which the calculation can set an origin other than zero.
  return resizeType == kAVMImageResizeTypeFitWithBars || resizeType == kAVMImageResizeTypeFitWidthWithBars;
}

std::shared_ptr<AVMImageResizeDetails> AVMImageResizeDetails::copy() const {
  auto copy = std::make_shared<AVMImageResizeDetails>();
  // Only this object is locked; no other thread can know the new one yet. A single lock over all
  // the fields keeps the copy consistent.
  std::lock_guard<std::mutex> lock(mutex_);
  copy->resizeType_ = resizeType_;
  copy->cropAnchor_ = cropAnchor_;
  copy->originalImageDimensions_ = originalImageDimensions_;
  copy->outputDimensions_ = outputDimensions_;
  copy->preservedRatioDimensions_ = preservedRatioDimensions_;
  copy->preservedImageOrigin_ = preservedImageOrigin_;
  copy->originalImageBoundingBox_ = originalImageBoundingBox_;
  return copy;
}

void AVMImageResizeDetails::encodeWithCoder(platform::KeyedArchiver& coder) const {
  // Values are stored as integers, so a height of 67.5 comes back as 67. The keys must match those
  // in initWithCoder.
  std::lock_guard<std::mutex> lock(mutex_);
  coder.encodeInteger(truncatedForArchive(originalImageDimensions_.width), "originalW");
  coder.encodeInteger(truncatedForArchive(originalImageDimensions_.height), "originalH");
  coder.encodeInteger(truncatedForArchive(originalImageBoundingBox_.origin.x), "originalStartX");
  coder.encodeInteger(truncatedForArchive(originalImageBoundingBox_.origin.y), "originalStartY");
  coder.encodeInteger(truncatedForArchive(originalImageBoundingBox_.size.width), "boundingW");
  coder.encodeInteger(truncatedForArchive(originalImageBoundingBox_.size.height), "boundingH");
  coder.encodeInteger(truncatedForArchive(outputDimensions_.width), "outW");
  coder.encodeInteger(truncatedForArchive(outputDimensions_.height), "outH");
  coder.encodeInteger(truncatedForArchive(preservedRatioDimensions_.width), "preservedW");
  coder.encodeInteger(truncatedForArchive(preservedRatioDimensions_.height), "preservedH");
  coder.encodeInteger(truncatedForArchive(preservedImageOrigin_.x), "preservedX");
  coder.encodeInteger(truncatedForArchive(preservedImageOrigin_.y), "preservedY");
  coder.encodeInteger(resizeType_, "resizeType");
  coder.encodeInteger(cropAnchor_, "cropAnchor");
}

bool AVMImageResizeDetails::initWithCoder(platform::KeyedUnarchiver& coder) {
  auto read = [&](const char* key) { return static_cast<double>(coder.decodeIntegerForKey(key)); };
  std::lock_guard<std::mutex> lock(mutex_);
  originalImageDimensions_ = {read("originalW"), read("originalH")};
  // The order in which these arguments are evaluated is not fixed, which does no harm because each
  // value is found by its key.
  originalImageBoundingBox_ =
      platform::RectMake(read("originalStartX"), read("originalStartY"), read("boundingW"), read("boundingH"));
  outputDimensions_ = {read("outW"), read("outH")};
  preservedRatioDimensions_ = {read("preservedW"), read("preservedH")};
  preservedImageOrigin_ = {read("preservedX"), read("preservedY")};
  resizeType_ = coder.decodeIntegerForKey("resizeType");
  cropAnchor_ = coder.decodeIntegerForKey("cropAnchor");
  // Failure is checked once, after all the reads. When the result is false, the fields have
  // already been overwritten.
  return !coder.failed();
}

void AVMImageResizeDetails::registerArchiveClass() {
  static std::once_flag once;
  // call_once lets several threads or repeated calls arrive here while the class is registered a
  // single time.
  std::call_once(once, [] { platform::RegisterArchivableClass<AVMImageResizeDetails>("AVMImageResizeDetails"); });
}

// The getter returns a copy made under the lock. Each access locks separately, so two getters in a
// row can see values from before and after another thread's change.
#define AVM_LOCKED_PROPERTY(Type, getter, setter, field)  \
  Type AVMImageResizeDetails::getter() const {            \
    std::lock_guard<std::mutex> lock(mutex_);             \
    return field;                                         \
  }                                                       \
  void AVMImageResizeDetails::setter(const Type& value) { \
    std::lock_guard<std::mutex> lock(mutex_);             \
    field = value;                                        \
  }

AVM_LOCKED_PROPERTY(platform::Size, originalImageDimensions, setOriginalImageDimensions, originalImageDimensions_)
AVM_LOCKED_PROPERTY(platform::Rect, originalImageBoundingBox, setOriginalImageBoundingBox, originalImageBoundingBox_)
AVM_LOCKED_PROPERTY(platform::Size, outputDimensions, setOutputDimensions, outputDimensions_)
AVM_LOCKED_PROPERTY(platform::Size, preservedRatioDimensions, setPreservedRatioDimensions, preservedRatioDimensions_)
AVM_LOCKED_PROPERTY(platform::Point, preservedImageOrigin, setPreservedImageOrigin, preservedImageOrigin_)

int64_t AVMImageResizeDetails::resizeType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resizeType_;
}
void AVMImageResizeDetails::setResizeType(int64_t value) {
  // Changing the type leaves the derived sizes and origin as they were until
  // configureAspectRatioPreservationDimensions runs again.
  std::lock_guard<std::mutex> lock(mutex_);
  resizeType_ = value;
}
int64_t AVMImageResizeDetails::cropAnchor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cropAnchor_;
}
void AVMImageResizeDetails::setCropAnchor(int64_t value) {
  // As with the type, a new anchor does not move the existing bounding box.
  std::lock_guard<std::mutex> lock(mutex_);
  cropAnchor_ = value;
}
