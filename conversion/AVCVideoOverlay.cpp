/*
 * Places, draws, counts and archives the overlays put on converted video: picture files, lines of
 * text and burnt-in timecodes, along with the settings of a timecode track. The base overlay keeps
 * an origin and anchor bits, and the picture classes add their own state to its copying and
 * coding. Text and timecode overlays are set up first and drawn later for a given output pixel
 * format, so that drawing step has to come before their pictures are used. A burnt-in timecode
 * draws one picture per glyph, then builds each frame's series from those glyphs while a shared
 * counter moves the timecode on.
 */
#include "conversion/AVCVideoOverlay.h"

#include <algorithm>
#include <cmath>

#include "conversion/AVCMediaConversionOptions.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/log.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

// Used for both the output text picture and its ARGB source, so a blend map built from the source
// follows the same edges as the picture that receives it.
constexpr double kEdgeSmoothing = 8.0;
// Largest text picture drawn outside fitting: 16 million pixels (64 MB).
constexpr double kMaximumSourceImagePixels = 16.0 * 1024 * 1024;
constexpr AVMVideoFrameRate k30Progressive = 0x4001E;

// A missing colour becomes transparent black. Its alpha of 0 matters later: the glyph drawing
// treats such a background as clear and asks for blend maps.
platform::Color ColorOf(const std::shared_ptr<platform::ArchivableColor>& color) {
  if (!color) return {0, 0, 0, 0};
  return {color->redComponent(), color->greenComponent(), color->blueComponent(), color->alphaComponent()};
}

constexpr platform::Color kClear{0, 0, 0, 0};

// Keyed objects of one kind; another kind refuses the archive.
std::optional<std::string> DecodeOptionalString(KeyedUnarchiver& coder, const char* key) {
  // Three outcomes: a string is returned, a null value is simply absent, and anything else marks
  // the coder as failed. The last two both return nullopt, so callers must look at coder.failed()
  // to tell them apart.
  const Value value = coder.decodeObjectForKey(key);
  if (value.isString()) return value.stringValue();
  if (!value.isNull()) coder.failWithReason(std::string("the value for key \"") + key + "\" is not a string");
  return std::nullopt;
}

// Works like the string reader: absence is allowed, while a value of the wrong kind fails the
// coder and is reported only through coder.failed().
std::optional<platform::Dictionary> DecodeOptionalDictionary(KeyedUnarchiver& coder, const char* key) {
  const Value value = coder.decodeObjectForKey(key);
  if (value.isDictionary()) return value.dictionaryValue();
  if (!value.isNull()) coder.failWithReason(std::string("the value for key \"") + key + "\" is not a dictionary");
  return std::nullopt;
}

std::shared_ptr<platform::ArchivableColor> DecodeColor(KeyedUnarchiver& coder, const char* key) {
  // The class list names the one kind of object accepted under this key. The encoders leave the
  // key out when there is no colour, so callers have to cope with a null result.
  const Value value = coder.decodeObjectOfClassesForKey({"NSColor"}, key);
  return value.objectAs<platform::ArchivableColor>();
}

void EncodeAttributes(KeyedArchiver& coder, const std::optional<platform::Dictionary>& attributes) {
  // Absent attributes write no "atts" key at all. On reading, that comes back as nullopt without
  // failing the archive, so having no attributes survives a round trip and stays distinct from an
  // empty dictionary.
  if (const auto compliant = AVCOverlayCodingCompliance::codingCompliantTextAttributesFromTextAttributes(attributes)) {
    coder.encodeObject(Value(*compliant), "atts");
  }
}

}  // namespace

// --- Timecode counting -----------------------------------------------------------

void AVCTimecodeOverlay::countRetrievedFrame() {
  // Counts frames handed out and moves the timecode on after each full group. With
  // framesPerTimecodeValue at 2 and a count starting from 0, the first call leaves the timecode
  // alone (1 % 2 is 1) and the second adds one (2 % 2 is 0).
  framesRetrieved += 1;
  // Zero is read as one frame per value; without this the remainder below would divide by zero.
  const uint64_t perValue = framesPerTimecodeValue == 0 ? 1 : framesPerTimecodeValue;
  if (framesRetrieved % perValue == 0) {
    // A day's timecode starts again at midnight.
    bcdCurrentTimecode = AVMTimeCode::bcdTimecodeWrappedAtMidnight(
        AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(1, bcdCurrentTimecode, timecodeFrameRate));
  }
}

// --- Base overlay -------------------------------------------------------------------

AVCVideoOverlay::AVCVideoOverlay() { AVCRegisterConversionArchiveClasses(); }

bool AVCVideoOverlay::initWithCoder(KeyedUnarchiver& coder) {
  // Fields are filled before the failure check, so an overlay whose decoding returned false may
  // already hold partly read values and should be discarded.
  overlayXOrigin = coder.decodeFloatForKey("xOrigin");
  overlayYOrigin = coder.decodeFloatForKey("yOrigin");
  originAnchorType = coder.decodeIntegerForKey("overlayAnchorType");
  return !coder.failed();
}

void AVCVideoOverlay::encodeWithCoder(KeyedArchiver& coder) const {
  // Origins are narrowed to float in the archive. A value such as 0.1 has no exact float and comes
  // back slightly changed, so exact comparison with the original double can fail after a round
  // trip. Key names here must match those in initWithCoder.
  coder.encodeFloat(static_cast<float>(overlayXOrigin), "xOrigin");
  coder.encodeFloat(static_cast<float>(overlayYOrigin), "yOrigin");
  coder.encodeInteger(originAnchorType, "overlayAnchorType");
}

// Subclasses override this to create their own type; running this version on a subclass object
// would drop everything except the placement.
std::shared_ptr<AVCVideoOverlay> AVCVideoOverlay::copyOverlay() const {
  auto result = std::make_shared<AVCVideoOverlay>();
  copyBaseInto(*result);
  return result;
}

// Carries just the three placement fields. Each copyOverlay calls it first and then adds its own
// fields, so a new base field belongs here to reach all the copies.
void AVCVideoOverlay::copyBaseInto(AVCVideoOverlay& target) const {
  target.overlayXOrigin = overlayXOrigin;
  target.overlayYOrigin = overlayYOrigin;
  target.originAnchorType = originAnchorType;
}

// Computes a position from the anchor bits alone; the origin passed in with the frame and the
// stored overlay origin play no part. The two axes are decided separately. On each axis the first
// matching bit wins, so left beats right if both are set, and an axis with no bit stays at 0.
platform::Rect AVCVideoOverlay::properlyPositionedFrameForOverlayFrame(const platform::Rect& frame,
                                                                       const platform::Rect& box) const {
  const double w = frame.size.width;
  const double h = frame.size.height;
  const double boxX = box.origin.x, boxY = box.origin.y, boxW = box.size.width, boxH = box.size.height;
  double x = 0;
  if (originAnchorType & kAVCOverlayAnchorLeft) {
    x = boxX + kAVCOverlayMargin;
  } else if (originAnchorType & kAVCOverlayAnchorCentre) {
    x = (boxW + boxX) * 0.5 - 0.5 * w;
  } else if (originAnchorType & kAVCOverlayAnchorRight) {
    // The overlay's own width is taken off so that its right edge, not its left, ends one margin
    // inside the box. For a box from 0 to 1920 and a width of 300, x is 1620 minus the margin.
    x = boxX + boxW - w - kAVCOverlayMargin;
  }
  double y = 0;
  if (originAnchorType & kAVCOverlayAnchorTop) {
    y = boxY + kAVCOverlayMargin;
  } else if (originAnchorType & kAVCOverlayAnchorMiddle) {
    y = (boxH + boxY) * 0.5 - 0.5 * h;
  } else if (originAnchorType & kAVCOverlayAnchorBottom) {
    // A larger y is treated as further towards the bottom: the top anchor adds the margin to the
    // box origin, and this one works back from the far edge.
    y = boxY + boxH - h - kAVCOverlayMargin;
  }
  // Only the position is rounded to whole pixels, with halves going away from zero, so 10.5
  // becomes 11. The size passes through unrounded, and a fractional width can therefore still end
  // between pixels.
  return {{std::round(x), std::round(y)}, {w, h}};
}

platform::Rect AVCVideoOverlay::properlyPositionedFrameForOverlayImage(const AVMImageRef& image,
                                                                       const platform::Rect& box) const {
  // A null image is placed as if it had zero size, which still gives a valid rectangle. Callers
  // that need a real picture must test for null themselves, as properlyPositionedOverlayImage
  // does.
  const platform::Size size = image ? image->dimensions() : platform::Size{0, 0};
  return properlyPositionedFrameForOverlayFrame({{0, 0}, size}, box);
}

bool AVCVideoOverlay::properlyPositionedOverlayFrame(const platform::Rect& frame, const platform::Rect& box) const {
  // Written as a negated comparison so that a NaN width or height is refused along with zero and
  // negative ones.
  if (!(frame.size.width > 0) || !(frame.size.height > 0)) return false;
  const platform::Rect placed = properlyPositionedFrameForOverlayFrame(frame, box);
  // Edges may touch: a 100 wide frame placed at x 0 fits a box 100 wide. An overlay larger than
  // its box fails because at least one of its edges falls outside.
  return placed.origin.x >= box.origin.x && placed.origin.y >= box.origin.y &&
         placed.origin.x + placed.size.width <= box.origin.x + box.size.width &&
         placed.origin.y + placed.size.height <= box.origin.y + box.size.height;
}

bool AVCVideoOverlay::properlyPositionedOverlayImage(const AVMImageRef& image, const platform::Rect& box) const {
  if (!image) return false;
  // The anchor decides the origin here, and the image itself then judges whether it fits the box
  // from that point.
  return image->imageCanFitWithinBoundingBox(box, properlyPositionedFrameForOverlayImage(image, box).origin);
}

// The base class has no picture to measure, so it reports its origin with an empty size; image
// overlays replace this with the picture's dimensions.
platform::Rect AVCVideoOverlay::overlayFrame() const { return {overlayOrigin(), {0, 0}}; }

// --- Image overlay ----------------------------------------------------------------------

platform::Rect AVCVideoImageOverlay::overlayFrame() const {
  const auto image = overlayImage();
  return {overlayOrigin(), image ? image->dimensions() : platform::Size{0, 0}};
}

// The copy takes the placement but is not given the overlay picture, so whoever uses the copy has
// to set one.
std::shared_ptr<AVCVideoOverlay> AVCVideoImageOverlay::copyOverlay() const {
  auto result = std::make_shared<AVCVideoImageOverlay>();
  copyBaseInto(*result);
  return result;
}

// --- Image file overlay -----------------------------------------------------------------

AVCVideoImageFileOverlay::AVCVideoImageFileOverlay() = default;

// The picture is read from the file only on request. Without that, the overlay holds just the URL
// and scale, and its frame has no size until an image is set.
std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(
    const platform::URL& url, double scaleFactor, AVCOverlayAnchorType originAnchorType, bool createTheOverlayImage) {
  auto overlay = std::make_shared<AVCVideoImageFileOverlay>();
  overlay->setImageFileURL(url);
  overlay->scaleFactor = scaleFactor;
  overlay->originAnchorType = originAnchorType;
  if (createTheOverlayImage) overlay->setOverlayImage(AVMImage::imageFromFileAtURL(url, scaleFactor));
  return overlay;
}

std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::imageFileOverlayForFileAtURLNormalizedLocation(
    const platform::URL& url, double scaleFactor, const platform::Point& /*normalizedLocation*/,
    bool createTheOverlayImage) {
  auto overlay = imageFileOverlayForFileAtURL(url, scaleFactor, 0, createTheOverlayImage);
  overlay->overlayXOrigin = kAVCVideoOverlayUndefinedPositioning;
  overlay->overlayYOrigin = kAVCVideoOverlayUndefinedPositioning;
  return overlay;
}

std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::imageFileOverlayForFileAtURLLocation(
    const platform::URL& url, double scaleFactor, const platform::Point& location, bool createTheOverlayImage) {
  // Anchor 0 sets no anchor bit; the position is carried by the explicit origin instead.
  auto overlay = imageFileOverlayForFileAtURL(url, scaleFactor, 0, createTheOverlayImage);
  overlay->overlayXOrigin = location.x;
  overlay->overlayYOrigin = location.y;
  return overlay;
}

std::shared_ptr<AVCVideoImageFileOverlay> AVCVideoImageFileOverlay::copy() const {
  // The cast is unchecked, and holds because copyOverlay below creates exactly this type. A
  // subclass that overrides copyOverlay must keep returning something derived from this class.
  return std::static_pointer_cast<AVCVideoImageFileOverlay>(copyOverlay());
}

// Takes over the URL and scale, which are enough to load the picture again, but not a picture
// already loaded.
std::shared_ptr<AVCVideoOverlay> AVCVideoImageFileOverlay::copyOverlay() const {
  auto result = std::make_shared<AVCVideoImageFileOverlay>();
  copyBaseInto(*result);
  result->setImageFileURL(imageFileURL());
  result->scaleFactor = scaleFactor;
  return result;
}

bool AVCVideoImageFileOverlay::initWithCoder(KeyedUnarchiver& coder) {
  if (!AVCVideoOverlay::initWithCoder(coder)) return false;
  const Value url = coder.decodeObjectForKey("url");
  // A null value is accepted because the encoder skips an invalid URL. Only a value of another
  // kind makes the archive fail.
  if (url.isURL()) {
    setImageFileURL(url.urlValue());
  } else if (!url.isNull()) {
    coder.failWithReason("the value for key \"url\" is not a URL");
  }
  scaleFactor = coder.decodeFloatForKey("scale");
  return !coder.failed();
}

void AVCVideoImageFileOverlay::encodeWithCoder(KeyedArchiver& coder) const {
  const platform::URL url = imageFileURL();
  if (url.isValid()) coder.encodeObject(Value(url), "url");
  coder.encodeFloat(static_cast<float>(scaleFactor), "scale");
  AVCVideoOverlay::encodeWithCoder(coder);
}

// --- Font sizes ------------------------------------------------------------------------------

namespace {

// Returns a changed copy and leaves the given attributes as they were. A size of 24 becomes 30
// with a change of +6, or 12 when scaled by 0.5, as long as the result is not under the minimum.
std::optional<platform::Dictionary> WithPointSize(const platform::Dictionary& attributes,
                                                  const std::function<double(double)>& change) {
  const Value* font = attributes.find(kCTFontAttributeName);
  // Without a font name stored as a string there is nothing to resize, and nullopt tells the
  // caller to keep its attributes.
  if (font == nullptr || !font->isString()) return std::nullopt;
  // When the attributes carry no size, the change starts from the default point size of
  // TextAttributes.
  const double size = attributes.doubleForKey(kCTFontSizeAttributeName, platform::TextAttributes{}.pointSize);
  double changed = change(size);
  // NaN and infinity also end at the minimum, including positive infinity, so an overflowing scale
  // factor shrinks the text rather than producing an endless size.
  if (!std::isfinite(changed) || changed < kAVCMinimumFontPointSize) changed = kAVCMinimumFontPointSize;
  platform::Dictionary result = attributes;
  result.set(kCTFontSizeAttributeName, Value(changed));
  return result;
}

}  // namespace

std::optional<platform::Dictionary> AVCTextAttributesWithFontSizeChange(const platform::Dictionary& attributes,
                                                                        double amount) {
  return WithPointSize(attributes, [amount](double size) { return size + amount; });
}

std::optional<platform::Dictionary> AVCTextAttributesWithFontSizeScaled(const platform::Dictionary& attributes,
                                                                        double factor) {
  return WithPointSize(attributes, [factor](double size) { return size * factor; });
}

// --- Text overlay -------------------------------------------------------------------------------

AVCVideoTextualImageOverlay::AVCVideoTextualImageOverlay()
    : backgroundColor_(platform::ArchivableColor::clearColor()) {}

// Stores the settings and draws nothing. The output picture is made by
// configureOverlayForOutputPixelFormat once the pixel format is known.
std::shared_ptr<AVCVideoTextualImageOverlay> AVCVideoTextualImageOverlay::textualOverlayWithText(
    const std::string& text, const std::optional<platform::Dictionary>& attributes,
    const std::shared_ptr<platform::ArchivableColor>& backgroundColor, AVCOverlayAnchorType originAnchorType,
    bool /*createTheOverlayImage*/) {
  auto overlay = std::make_shared<AVCVideoTextualImageOverlay>();
  overlay->setOverlayText(text);
  overlay->setTextAttributes(attributes);
  overlay->setBackgroundColor(backgroundColor);
  overlay->setIncludeBackgroundColor(true);
  overlay->originAnchorType = originAnchorType;
  return overlay;
}

std::shared_ptr<AVCVideoTextualImageOverlay> AVCVideoTextualImageOverlay::textualOverlayWithTextLocation(
    const std::string& text, const std::optional<platform::Dictionary>& attributes,
    const std::shared_ptr<platform::ArchivableColor>& backgroundColor, const platform::Point& location,
    bool createTheOverlayImage) {
  auto overlay = textualOverlayWithText(text, attributes, backgroundColor, 0, createTheOverlayImage);
  overlay->overlayXOrigin = location.x;
  overlay->overlayYOrigin = location.y;
  // This variant also draws the ARGB source at once, after text and attributes are in place
  // because the drawing reads both.
  overlay->renderArgbSourceImage();
  return overlay;
}

void AVCVideoTextualImageOverlay::renderArgbSourceImage() {
  const auto text = overlayText();
  if (!text) return;
  // Decoding renders this image from archived text and font size alone: a
  // line whose picture would exceed the budget is measured, not drawn.
  const platform::Dictionary attributes = textAttributes().value_or(platform::Dictionary{});
  const auto line = platform::TextLine::create(*text, platform::TextAttributesFromDictionary(attributes));
  const double pixels = line ? (line->typographicWidth() + 2) * (line->ascent() + line->descent() + 2) : 0;
  // The negated test refuses a NaN estimate too. Returning here leaves any earlier source image in
  // place.
  if (!(pixels <= kMaximumSourceImagePixels)) {
    platform::Log("Text overlay picture of %.0f pixels is over the budget; it is not drawn", pixels);
    return;
  }
  setArgbSourceImage(AVMImage::imageFromText(
      *text, kAVMImageFormat_32ARGB, textAttributes().value_or(platform::Dictionary{}), kClear, kEdgeSmoothing, false));
}

// Draws a fresh picture and returns it without storing it, so the overlay's own image is
// unaffected. Without text the result is null.
AVMImageRef AVCVideoTextualImageOverlay::textImageWithOutputPixelFormat(uint32_t pixelFormat) const {
  const auto text = overlayText();
  if (!text) return nullptr;
  const platform::Color background = includeBackgroundColor() ? ColorOf(backgroundColor()) : kClear;
  return AVMImage::imageFromText(*text, pixelFormat, textAttributes().value_or(platform::Dictionary{}), background,
                                 kEdgeSmoothing, false);
}

// False means that nothing was changed: either there are no attributes or they name no font. A
// negative amount shrinks the text, down to the minimum size.
bool AVCVideoTextualImageOverlay::augmentFontSizeByAmount(int64_t amount) {
  const auto attributes = textAttributes();
  if (!attributes) return false;
  auto changed = AVCTextAttributesWithFontSizeChange(*attributes, static_cast<double>(amount));
  if (!changed) return false;
  setTextAttributes(std::move(changed));
  return true;
}

void AVCVideoTextualImageOverlay::configureOverlayForOutputPixelFormat(uint32_t pixelFormat) {
  const auto text = overlayText();
  if (!text) return;
  const platform::Color background = includeBackgroundColor() ? ColorOf(backgroundColor()) : kClear;
  // The last argument asks for a blend map, wanted only when there is no background: then just the
  // letters should reach the video, while a picture with a background is laid on as a whole.
  setOverlayImage(AVMImage::imageFromText(*text, pixelFormat, textAttributes().value_or(platform::Dictionary{}),
                                          background, kEdgeSmoothing, !includeBackgroundColor()));
}

// Must follow configureOverlayForOutputPixelFormat, since it needs the output image that call
// stores. With a background, or before any image exists, it does nothing.
void AVCVideoTextualImageOverlay::synchronizeOverlayForOutput() {
  const auto image = overlayImage();
  if (includeBackgroundColor() || !image) return;
  // Draws the source again from the current text and attributes. If these were changed after the
  // output image was made, the blend map would describe different letters, so configure again
  // first.
  renderArgbSourceImage();
  const auto source = argbSourceImage();
  if (!source) return;
  // The map has to be built on the ARGB source before it can be copied. ARGB has an alpha channel
  // whatever the output format offers, which is why the map comes from there.
  source->buildBlendMap();
  image->copyBlendMapFromImage(source);
}

std::shared_ptr<AVCVideoTextualImageOverlay> AVCVideoTextualImageOverlay::copy() const {
  return std::static_pointer_cast<AVCVideoTextualImageOverlay>(copyOverlay());
}

// Passes on the ARGB source but not the output picture, so the copy must be configured for a pixel
// format before it is used for output.
std::shared_ptr<AVCVideoOverlay> AVCVideoTextualImageOverlay::copyOverlay() const {
  auto result = std::make_shared<AVCVideoTextualImageOverlay>();
  copyBaseInto(*result);
  result->setOverlayText(overlayText());
  result->setIncludeBackgroundColor(includeBackgroundColor());
  result->setTextAttributes(textAttributes());
  result->setArgbSourceImage(argbSourceImage());
  result->setBackgroundColor(backgroundColor());
  return result;
}

bool AVCVideoTextualImageOverlay::initWithCoder(KeyedUnarchiver& coder) {
  if (!AVCVideoOverlay::initWithCoder(coder)) return false;
  // A bare object: nothing of construction survives decoding.
  setOverlayText(DecodeOptionalString(coder, "text"));
  setTextAttributes(AVCOverlayCodingCompliance::nonCompliantTextAttributesFromCodingCompliantAttributes(
      DecodeOptionalDictionary(coder, "atts")));
  setBackgroundColor(DecodeColor(coder, "color"));
  setIncludeBackgroundColor(coder.decodeBoolForKey("useBGColor"));
  // Checked before any drawing, so a refused archive costs no rendering. The helpers above report
  // a wrong kind of value only through this flag.
  if (coder.failed()) return false;
  // Text without attributes is accepted but not drawn. A line over the size budget does not fail
  // the decoding either; the overlay just comes back without a source image.
  if (overlayText() && textAttributes()) renderArgbSourceImage();
  return true;
}

void AVCVideoTextualImageOverlay::encodeWithCoder(KeyedArchiver& coder) const {
  if (const auto text = overlayText()) coder.encodeObject(Value(*text), "text");
  EncodeAttributes(coder, textAttributes());
  if (const auto color = backgroundColor()) coder.encodeObject(Value(color), "color");
  coder.encodeBool(includeBackgroundColor(), "useBGColor");
  AVCVideoOverlay::encodeWithCoder(coder);
}

// --- Burnt-in timecode overlay -----------------------------------------------------------------

AVCVideoTimecodeImageOverlay::AVCVideoTimecodeImageOverlay()
    : backgroundColor_(platform::ArchivableColor::whiteColor()) {
  timecodeFrameRate = k30Progressive;
  videoFrameRate = k30Progressive;
}

std::shared_ptr<AVCVideoTimecodeImageOverlay> AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
    AVMBCDTimecode startTimecode, AVMVideoFrameRate frameRate, const std::optional<platform::Dictionary>& attributes,
    const std::shared_ptr<platform::ArchivableColor>& backgroundColor, AVCOverlayAnchorType originAnchorType) {
  // The frame rate given here is used for counting timecode. videoFrameRate keeps the
  // constructor's default, and the running timecode is set to the start only when the glyphs are
  // created.
  auto overlay = std::make_shared<AVCVideoTimecodeImageOverlay>();
  overlay->bcdStartTimecode = startTimecode;
  overlay->timecodeFrameRate = frameRate;
  overlay->setTextAttributes(attributes);
  overlay->setBackgroundColor(backgroundColor);
  overlay->originAnchorType = originAnchorType;
  return overlay;
}

std::shared_ptr<AVCVideoTimecodeImageOverlay> AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecodeLocation(
    AVMBCDTimecode startTimecode, AVMVideoFrameRate frameRate, const std::optional<platform::Dictionary>& attributes,
    const std::shared_ptr<platform::ArchivableColor>& backgroundColor, const platform::Point& location) {
  auto overlay = timecodeOverlayWithStartTimecode(startTimecode, frameRate, attributes, backgroundColor, 0);
  overlay->overlayXOrigin = location.x;
  overlay->overlayYOrigin = location.y;
  return overlay;
}

std::shared_ptr<AVCVideoTimecodeImageOverlay> AVCVideoTimecodeImageOverlay::copy() const {
  return std::static_pointer_cast<AVCVideoTimecodeImageOverlay>(copyOverlay());
}

std::shared_ptr<AVCVideoOverlay> AVCVideoTimecodeImageOverlay::copyOverlay() const {
  auto result = std::make_shared<AVCVideoTimecodeImageOverlay>();
  copyBaseInto(*result);
  result->bcdStartTimecode = bcdStartTimecode;
  // The running timecode stays as construction left it; fitting sets it to
  // the start when the glyphs are made.
  result->timecodeFrameRate = timecodeFrameRate;
  result->videoFrameRate = videoFrameRate;
  result->setBackgroundColor(backgroundColor());
  result->setIncludeBackgroundColor(includeBackgroundColor());
  result->setTextAttributes(textAttributes());
  result->useNaturalOutputFrameRate = useNaturalOutputFrameRate;
  result->framesPerTimecodeValue = framesPerTimecodeValue;
  // The pixel format is carried over but the glyph pictures are not.
  // createTimcodeComponentsMatchingPixelFormat has to run on the copy before it can give a series,
  // so a matching format alone does not prove that glyphs exist.
  result->pixelFormatOfTimecodeSeries = pixelFormatOfTimecodeSeries;
  return result;
}

bool AVCVideoTimecodeImageOverlay::initWithCoder(KeyedUnarchiver& coder) {
  if (!AVCVideoOverlay::initWithCoder(coder)) return false;
  setBackgroundColor(DecodeColor(coder, "color"));
  setTextAttributes(AVCOverlayCodingCompliance::nonCompliantTextAttributesFromCodingCompliantAttributes(
      DecodeOptionalDictionary(coder, "atts")));
  setIncludeBackgroundColor(coder.decodeBoolForKey("useBGColor"));
  bcdStartTimecode = static_cast<uint64_t>(coder.decodeIntegerForKey("startTc"));
  // The running value is not archived. It becomes the start timecode when the glyphs are created.
  bcdCurrentTimecode = 0;
  timecodeFrameRate = static_cast<uint64_t>(coder.decodeIntegerForKey("frameRate"));
  videoFrameRate = static_cast<uint64_t>(coder.decodeIntegerForKey("videoFR"));
  framesPerTimecodeValue = static_cast<uint64_t>(coder.decodeIntegerForKey("framesPerTCValue"));
  useNaturalOutputFrameRate = coder.decodeBoolForKey("useNaturalFR");
  pixelFormatOfTimecodeSeries = static_cast<uint32_t>(coder.decodeIntegerForKey("pixFmt"));
  return !coder.failed();
}

void AVCVideoTimecodeImageOverlay::encodeWithCoder(KeyedArchiver& coder) const {
  if (const auto color = backgroundColor()) coder.encodeObject(Value(color), "color");
  EncodeAttributes(coder, textAttributes());
  coder.encodeBool(includeBackgroundColor(), "useBGColor");
  // The archive holds signed integers, so unsigned values are cast on the way out and cast back in
  // initWithCoder. A value with its top bit set is stored as a negative number and returns
  // unchanged.
  coder.encodeInteger(static_cast<int64_t>(bcdStartTimecode), "startTc");
  coder.encodeInteger(static_cast<int64_t>(timecodeFrameRate), "frameRate");
  coder.encodeInteger(static_cast<int64_t>(videoFrameRate), "videoFR");
  coder.encodeInteger(static_cast<int64_t>(framesPerTimecodeValue), "framesPerTCValue");
  coder.encodeBool(useNaturalOutputFrameRate, "useNaturalFR");
  coder.encodeInteger(static_cast<int64_t>(pixelFormatOfTimecodeSeries), "pixFmt");
  AVCVideoOverlay::encodeWithCoder(coder);
}

bool AVCVideoTimecodeImageOverlay::timecodeImagesHaveBeenCreated() const {
  const auto glyphs = timecodeComponentImages();
  return glyphs && !glyphs->empty();
}

// Draws each character of kTimecodeGlyphs once and files it under a one-character string, the same
// key that currentTimecodeImageSeries looks up. Frames then reuse these pictures, and no text is
// drawn per frame.
AVCVideoTimecodeImageOverlay::GlyphImages AVCVideoTimecodeImageOverlay::timecodeComponentsWithPixelFormat(
    uint32_t pixelFormat, const std::optional<platform::Color>& backgroundColor) const {
  GlyphImages glyphs;
  const platform::Dictionary attributes = textAttributes().value_or(platform::Dictionary{});
  // Glyphs on a clear background carry a blend map: only the digits reach
  // the picture (a picture without alpha would otherwise take the clear
  // pixels as a black box).
  const bool clear = !backgroundColor || backgroundColor->alpha <= 0;
  for (const char* glyph = kTimecodeGlyphs; *glyph != '\0'; ++glyph) {
    const std::string text(1, *glyph);
    auto image = clear ? AVMImage::imageFromText(text, pixelFormat, attributes, kClear, kEdgeSmoothing, true)
                       : AVMImage::imageFromText(text, pixelFormat, attributes, backgroundColor);
    // A glyph that could not be drawn is left out, so the map holds no null pictures and the
    // series later skips that character.
    if (image) glyphs[text] = image;
  }
  return glyphs;
}

void AVCVideoTimecodeImageOverlay::createTimcodeComponentsMatchingPixelFormat(uint32_t pixelFormat) {
  // Creating glyphs also rewinds the running timecode to the start, so calling this in the middle
  // of a conversion would restart the displayed time.
  bcdCurrentTimecode = bcdStartTimecode;
  const platform::Color background = includeBackgroundColor() ? ColorOf(backgroundColor()) : kClear;
  setTimecodeComponentImages(timecodeComponentsWithPixelFormat(pixelFormat, background));
  pixelFormatOfTimecodeSeries = pixelFormat;
}

// Turns the current timecode into text and swaps each character for its glyph, without moving the
// timecode. For a text of 01:00:00:00 the one picture of 0 appears seven times. No glyphs means an
// empty series, and a character without a picture is dropped.
std::vector<AVMImageRef> AVCVideoTimecodeImageOverlay::currentTimecodeImageSeries() const {
  std::vector<AVMImageRef> series;
  const auto glyphs = timecodeComponentImages();
  if (!glyphs) return series;
  const std::string text = AVMTimeCode::textualTimecodeFromBCDTimecode(bcdCurrentTimecode, timecodeFrameRate);
  for (char character : text) {
    const auto found = glyphs->find(std::string(1, character));
    if (found != glyphs->end()) series.push_back(found->second);
  }
  return series;
}

std::vector<AVMImageRef> AVCVideoTimecodeImageOverlay::currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement() {
  // The series is taken before counting, so the first frame shows the start timecode itself. With
  // two frames per value and a fresh count, calls one and two show the start and call three shows
  // the next value.
  auto series = currentTimecodeImageSeries();
  countRetrievedFrame();
  return series;
}

bool AVCVideoTimecodeImageOverlay::augmentFontSizeByAmount(int64_t amount) {
  const auto attributes = textAttributes();
  if (!attributes) return false;
  auto changed = AVCTextAttributesWithFontSizeChange(*attributes, static_cast<double>(amount));
  if (!changed) return false;
  setTextAttributes(std::move(changed));
  return true;
}

double AVCVideoTimecodeImageOverlay::spaceOccupiedByTimecodeComponentImage(const AVMImageRef& image) const {
  // The multiplier scales the advance from one glyph to the next, not the picture. A glyph 20 wide
  // with a multiplier of 0.8 takes up 16.
  return image ? image->dimensions().width * componentImageWidthMultiplier() : 0.0;
}

// Measures the row by adding up the glyph advances: eleven glyphs taking 16 each give a width of
// 176. The origin stays at 0,0, and without glyphs the size is empty.
platform::Rect AVCVideoTimecodeImageOverlay::frameOfConnectedCurrentTimecodeSeries() const {
  double width = 0;
  double height = 0;
  for (const auto& glyph : currentTimecodeImageSeries()) {
    width += spaceOccupiedByTimecodeComponentImage(glyph);
    // The first glyph with a height sets the height of the row; later glyphs are not compared with
    // it.
    if (height == 0) height = glyph->dimensions().height;
  }
  return {{0, 0}, {width, height}};
}

// --- Timecode track overlay ----------------------------------------------------------------------

AVCTimecodeTrackOverlay::AVCTimecodeTrackOverlay() { AVCRegisterConversionArchiveClasses(); }

std::shared_ptr<AVCTimecodeTrackOverlay> AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(
    AVMBCDTimecode start, AVMVideoFrameRate frameRate) {
  auto overlay = std::make_shared<AVCTimecodeTrackOverlay>();
  overlay->bcdStartTimecode = start;
  overlay->timecodeFrameRate = frameRate;
  // The track counts and plays at the same rate here, unlike the burnt-in factory, which sets only
  // the timecode rate.
  overlay->videoFrameRate = frameRate;
  return overlay;
}

// Copies the settings but not the running timecode or the count of retrieved frames, so progress
// made by the original does not carry over.
std::shared_ptr<AVCTimecodeTrackOverlay> AVCTimecodeTrackOverlay::copy() const {
  auto result = std::make_shared<AVCTimecodeTrackOverlay>();
  result->bcdStartTimecode = bcdStartTimecode;
  result->timecodeFrameRate = timecodeFrameRate;
  result->videoFrameRate = videoFrameRate;
  result->visible = visible;
  result->textSize = textSize;
  result->useNaturalOutputFrameRate = useNaturalOutputFrameRate;
  result->framesPerTimecodeValue = framesPerTimecodeValue;
  return result;
}

bool AVCTimecodeTrackOverlay::initWithCoder(KeyedUnarchiver& coder) {
  // The tc_ prefix keeps these keys apart from those of the burnt-in overlay, such as startTc.
  // They must stay the same as in encodeWithCoder for existing archives to load.
  bcdStartTimecode = static_cast<uint64_t>(coder.decodeIntegerForKey("tc_startTc"));
  timecodeFrameRate = static_cast<uint64_t>(coder.decodeIntegerForKey("tc_frameRate"));
  videoFrameRate = static_cast<uint64_t>(coder.decodeIntegerForKey("tc_videoFR"));
  visible = coder.decodeBoolForKey("tc_visible");
  textSize = static_cast<uint64_t>(coder.decodeIntegerForKey("tc_textSize"));
  useNaturalOutputFrameRate = coder.decodeBoolForKey("tc_useNaturalFR");
  framesPerTimecodeValue = static_cast<uint64_t>(coder.decodeIntegerForKey("tc_framesPerTCValue"));
  return !coder.failed();
}

void AVCTimecodeTrackOverlay::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeInteger(static_cast<int64_t>(bcdStartTimecode), "tc_startTc");
  coder.encodeInteger(static_cast<int64_t>(timecodeFrameRate), "tc_frameRate");
  coder.encodeInteger(static_cast<int64_t>(videoFrameRate), "tc_videoFR");
  coder.encodeBool(visible, "tc_visible");
  coder.encodeInteger(static_cast<int64_t>(textSize), "tc_textSize");
  coder.encodeBool(useNaturalOutputFrameRate, "tc_useNaturalFR");
  coder.encodeInteger(static_cast<int64_t>(framesPerTimecodeValue), "tc_framesPerTCValue");
}

// --- Archivable text attributes -------------------------------------------------------------------

std::optional<platform::Dictionary> AVCOverlayCodingCompliance::codingCompliantTextAttributesFromTextAttributes(
    const std::optional<platform::Dictionary>& attributes) {
  if (!attributes) return std::nullopt;
  // Changes go into this copy, so the caller's dictionary stays intact while components still
  // points into it.
  platform::Dictionary result = *attributes;
  if (const platform::Array* components = attributes->arrayForKey(kCTForegroundColorAttributeName)) {
    // Alpha starts at 1, so three components give an opaque colour: 1, 0.5, 0 becomes red 1, green
    // 0.5, blue 0, alpha 1. A fourth component replaces the alpha.
    double c[4] = {0, 0, 0, 1};
    const size_t count = components->size();
    const bool numeric =
        std::all_of(components->begin(), components->end(), [](const Value& v) { return v.isNumber(); });
    // An array of another length, or one holding anything but numbers, is left in the result as it
    // was, and the encoding is not refused for it.
    if ((count == 3 || count == 4) && numeric) {
      for (size_t i = 0; i < count; ++i) c[i] = (*components)[i].doubleValue();
      result.set(kCTForegroundColorAttributeName,
                 Value(platform::ArchivableColor::colorWithRed(c[0], c[1], c[2], c[3])));
    }
  }
  return result;
}

std::optional<platform::Dictionary> AVCOverlayCodingCompliance::nonCompliantTextAttributesFromCodingCompliantAttributes(
    const std::optional<platform::Dictionary>& attributes) {
  // Returns the attributes as they are, so a foreground colour archived as a colour object is
  // still an object after decoding. Encoding it again leaves it alone, because only an array of
  // components is converted.
  return attributes;
}
