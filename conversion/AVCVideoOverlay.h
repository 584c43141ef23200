// The overlays of a conversion: an anchored base, image overlays (a watermark
// loaded from a file, a line of text, a burnt-in timecode drawn from cached
// glyph images) and the settings of the timecode track written beside the
// video. Overlays archive and copy their settings, never their rendered
// images.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/atomic_property.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/archivable_color.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

// Anchor bits: horizontal 1 left, 2 centre, 4 right; vertical 8 top,
// 16 middle, 32 bottom. 0 is no anchoring (origin 0, 0).
using AVCOverlayAnchorType = int64_t;
inline constexpr AVCOverlayAnchorType kAVCOverlayAnchorLeft = 1;
inline constexpr AVCOverlayAnchorType kAVCOverlayAnchorCentre = 2;
inline constexpr AVCOverlayAnchorType kAVCOverlayAnchorRight = 4;
inline constexpr AVCOverlayAnchorType kAVCOverlayAnchorTop = 8;
inline constexpr AVCOverlayAnchorType kAVCOverlayAnchorMiddle = 16;
inline constexpr AVCOverlayAnchorType kAVCOverlayAnchorBottom = 32;

// An origin coordinate meaning "not defined".
inline constexpr double kAVCVideoOverlayUndefinedPositioning = -1.0;
// Distance kept from an anchored edge, in pixels.
inline constexpr double kAVCOverlayMargin = 10.0;
// Text attribute keys: the font under kCTFontAttributeName is its name and
// size; the foreground colour is a colour object.
inline constexpr const char* kCTFontAttributeName = platform::kTextFontNameAttribute;
inline constexpr const char* kCTFontSizeAttributeName = platform::kTextFontSizeAttribute;
inline constexpr const char* kCTForegroundColorAttributeName = platform::kTextForegroundColorAttribute;
// Smallest point size a font is reduced to.
inline constexpr double kAVCMinimumFontPointSize = 1.0;

// Shared by the burnt-in timecode and the timecode track.
class AVCTimecodeOverlay {
 public:
  virtual ~AVCTimecodeOverlay() = default;
  AVMBCDTimecode bcdStartTimecode = kDefaultStartBCDTimecode;
  AVMBCDTimecode bcdCurrentTimecode = kDefaultStartBCDTimecode;
  AVMVideoFrameRate timecodeFrameRate = 0;
  AVMVideoFrameRate videoFrameRate = 0;
  bool useNaturalOutputFrameRate = true;
  // Output frames per timecode step; 0 (an archive without the key) counts as 1.
  uint64_t framesPerTimecodeValue = 1;
  uint64_t framesRetrieved = 0;

 protected:
  // framesRetrieved + 1; the running timecode advances one frame when the
  // count is a multiple of framesPerTimecodeValue.
  void countRetrievedFrame();
};

class AVCVideoOverlay : public platform::Archivable {
 public:
  AVCVideoOverlay();
  std::shared_ptr<AVCVideoOverlay> copy() const { return copyOverlay(); }
  virtual bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"AVCVideoOverlay", "NSObject"}; }

  // The rectangle moved to its anchored position in the box (its origin is
  // ignored); both coordinates rounded, halves away from zero.
  platform::Rect properlyPositionedFrameForOverlayFrame(const platform::Rect& frame, const platform::Rect& box) const;
  platform::Rect properlyPositionedFrameForOverlayImage(const AVMImageRef& image, const platform::Rect& box) const;
  // The box completely encloses the anchored rectangle (an empty one never fits).
  bool properlyPositionedOverlayFrame(const platform::Rect& frame, const platform::Rect& box) const;
  bool properlyPositionedOverlayImage(const AVMImageRef& image, const platform::Rect& box) const;

  virtual platform::Rect overlayFrame() const;
  platform::Size overlaySize() const { return {0, 0}; }
  platform::Point overlayOrigin() const { return {overlayXOrigin, overlayYOrigin}; }

  double xPercentageOffsetFromLeftBorder = 0;
  double yPercentageOffsetFromBottomBorder = 0;
  double overlayXOrigin = 0;
  double overlayYOrigin = 0;
  AVCOverlayAnchorType originAnchorType = 0;

 protected:
  virtual std::shared_ptr<AVCVideoOverlay> copyOverlay() const;
  void copyBaseInto(AVCVideoOverlay& target) const;
};

class AVCVideoImageOverlay : public AVCVideoOverlay {
 public:
  std::vector<std::string> archiveClassNames() const override {
    return {"AVCVideoImageOverlay", "AVCVideoOverlay", "NSObject"};
  }
  platform::Rect overlayFrame() const override;
  AVMImageRef overlayImage() const { return overlayImage_.get(); }
  virtual void setOverlayImage(AVMImageRef image) { overlayImage_.set(std::move(image)); }

 protected:
  std::shared_ptr<AVCVideoOverlay> copyOverlay() const override;

 private:
  platform::AtomicProperty<AVMImageRef> overlayImage_;
};

class AVCVideoImageFileOverlay : public AVCVideoImageOverlay {
 public:
  AVCVideoImageFileOverlay();
  static std::shared_ptr<AVCVideoImageFileOverlay> imageFileOverlayForFileAtURL(const platform::URL& url,
                                                                                double scaleFactor,
                                                                                AVCOverlayAnchorType originAnchorType,
                                                                                bool createTheOverlayImage);
  // Anchor 0 and both origin coordinates undefined; the point is not used.
  static std::shared_ptr<AVCVideoImageFileOverlay> imageFileOverlayForFileAtURLNormalizedLocation(
      const platform::URL& url, double scaleFactor, const platform::Point& normalizedLocation,
      bool createTheOverlayImage);
  static std::shared_ptr<AVCVideoImageFileOverlay> imageFileOverlayForFileAtURLLocation(const platform::URL& url,
                                                                                        double scaleFactor,
                                                                                        const platform::Point& location,
                                                                                        bool createTheOverlayImage);

  std::shared_ptr<AVCVideoImageFileOverlay> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override {
    return {"AVCVideoImageFileOverlay", "AVCVideoImageOverlay", "AVCVideoOverlay", "NSObject"};
  }

  platform::URL imageFileURL() const { return imageFileURL_.get(); }
  void setImageFileURL(platform::URL url) { imageFileURL_.set(std::move(url)); }
  double scaleFactor = 1.0;

 protected:
  std::shared_ptr<AVCVideoOverlay> copyOverlay() const override;

 private:
  platform::AtomicProperty<platform::URL> imageFileURL_;
};

// A copy of a text attribute dictionary with its font at point size + amount
// (never below kAVCMinimumFontPointSize); nullopt when there is no font.
std::optional<platform::Dictionary> AVCTextAttributesWithFontSizeChange(const platform::Dictionary& attributes,
                                                                        double amount);
// An overlay drawn over a background colour of its own.
class AVCOverlayWithBackground {
 public:
  virtual ~AVCOverlayWithBackground() = default;
  virtual void synchronizeOverlayForOutput() = 0;
  // The background colour is drawn behind the overlay (else clear).
  virtual bool includeBackgroundColor() const = 0;
  virtual void setIncludeBackgroundColor(bool include) = 0;
  virtual std::shared_ptr<platform::ArchivableColor> backgroundColor() const = 0;
};

// An overlay of rendered text.
class AVCOverlayWithText {
 public:
  virtual ~AVCOverlayWithText() = default;
  virtual bool augmentFontSizeByAmount(int64_t amount) = 0;
  virtual std::optional<platform::Dictionary> textAttributes() const = 0;
  virtual void setTextAttributes(std::optional<platform::Dictionary> value) = 0;
};

// The same with the point size multiplied by the factor.
std::optional<platform::Dictionary> AVCTextAttributesWithFontSizeScaled(const platform::Dictionary& attributes,
                                                                        double factor);

class AVCVideoTextualImageOverlay : public AVCVideoImageOverlay,
                                    public AVCOverlayWithBackground,
                                    public AVCOverlayWithText {
 public:
  AVCVideoTextualImageOverlay();
  // The create flag is not used: the image is rendered when the set is fitted.
  static std::shared_ptr<AVCVideoTextualImageOverlay> textualOverlayWithText(
      const std::string& text, const std::optional<platform::Dictionary>& attributes,
      const std::shared_ptr<platform::ArchivableColor>& backgroundColor, AVCOverlayAnchorType originAnchorType,
      bool createTheOverlayImage);
  // Sets the origin instead of an anchor and renders argbSourceImage.
  static std::shared_ptr<AVCVideoTextualImageOverlay> textualOverlayWithTextLocation(
      const std::string& text, const std::optional<platform::Dictionary>& attributes,
      const std::shared_ptr<platform::ArchivableColor>& backgroundColor, const platform::Point& location,
      bool createTheOverlayImage);

  std::shared_ptr<AVCVideoTextualImageOverlay> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override {
    return {"AVCVideoTextualImageOverlay", "AVCVideoImageOverlay", "AVCVideoOverlay", "NSObject"};
  }

  // The text drawn on the background colour (or clear), smoothing 8.0, no
  // blend map; nullptr without text or when it cannot be rendered.
  AVMImageRef textImageWithOutputPixelFormat(uint32_t pixelFormat) const;
  // The font at point size + amount (at least 1 point); NO when the
  // attributes hold no font.
  bool augmentFontSizeByAmount(int64_t amount) override;
  void configureOverlayForOutputPixelFormat(uint32_t pixelFormat);
  void synchronizeOverlayForOutput() override;

  std::optional<std::string> overlayText() const { return overlayText_.get(); }
  void setOverlayText(std::optional<std::string> text) { overlayText_.set(std::move(text)); }
  std::optional<platform::Dictionary> textAttributes() const override { return textAttributes_.get(); }
  void setTextAttributes(std::optional<platform::Dictionary> value) override { textAttributes_.set(std::move(value)); }
  bool includeBackgroundColor() const override { return includeBackgroundColor_; }
  void setIncludeBackgroundColor(bool include) override { includeBackgroundColor_ = include; }
  std::shared_ptr<platform::ArchivableColor> backgroundColor() const override { return backgroundColor_.get(); }
  void setBackgroundColor(std::shared_ptr<platform::ArchivableColor> color) { backgroundColor_.set(std::move(color)); }
  AVMImageRef argbSourceImage() const { return argbSourceImage_.get(); }
  void setArgbSourceImage(AVMImageRef image) { argbSourceImage_.set(std::move(image)); }

 protected:
  std::shared_ptr<AVCVideoOverlay> copyOverlay() const override;

 private:
  void renderArgbSourceImage();

  std::atomic<bool> includeBackgroundColor_{true};
  platform::AtomicProperty<std::optional<std::string>> overlayText_;
  platform::AtomicProperty<std::optional<platform::Dictionary>> textAttributes_;
  platform::AtomicProperty<std::shared_ptr<platform::ArchivableColor>> backgroundColor_;
  platform::AtomicProperty<AVMImageRef> argbSourceImage_;
};

class AVCVideoTimecodeImageOverlay : public AVCVideoImageOverlay,
                                     public AVCOverlayWithBackground,
                                     public AVCOverlayWithText,
                                     public AVCTimecodeOverlay {
 public:
  // Glyphs in the order they are rendered.
  static constexpr const char* kTimecodeGlyphs = "0123456789:;";
  using GlyphImages = std::map<std::string, AVMImageRef>;

  AVCVideoTimecodeImageOverlay();
  static std::shared_ptr<AVCVideoTimecodeImageOverlay> timecodeOverlayWithStartTimecode(
      AVMBCDTimecode startTimecode, AVMVideoFrameRate frameRate, const std::optional<platform::Dictionary>& attributes,
      const std::shared_ptr<platform::ArchivableColor>& backgroundColor, AVCOverlayAnchorType originAnchorType);
  static std::shared_ptr<AVCVideoTimecodeImageOverlay> timecodeOverlayWithStartTimecodeLocation(
      AVMBCDTimecode startTimecode, AVMVideoFrameRate frameRate, const std::optional<platform::Dictionary>& attributes,
      const std::shared_ptr<platform::ArchivableColor>& backgroundColor, const platform::Point& location);

  // Settings only: no glyphs, running timecode and frame count as new.
  std::shared_ptr<AVCVideoTimecodeImageOverlay> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override {
    return {"AVCVideoTimecodeImageOverlay", "AVCVideoImageOverlay", "AVCVideoOverlay", "NSObject"};
  }

  bool timecodeImagesHaveBeenCreated() const;
  GlyphImages timecodeComponentsWithPixelFormat(uint32_t pixelFormat,
                                                const std::optional<platform::Color>& backgroundColor) const;
  // Sets the running timecode to the start and renders the glyphs.
  void createTimcodeComponentsMatchingPixelFormat(uint32_t pixelFormat);
  std::vector<AVMImageRef> currentTimecodeImageSeries() const;
  std::vector<AVMImageRef> currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement();
  void synchronizeOverlayForOutput() override {}
  bool overlayIsConfigured() const { return timecodeComponentImages_.get().has_value(); }
  bool augmentFontSizeByAmount(int64_t amount) override;
  double componentImageWidthMultiplier() const { return 1.0; }
  double spaceOccupiedByTimecodeComponentImage(const AVMImageRef& image) const;
  platform::Rect frameOfConnectedCurrentTimecodeSeries() const;

  std::optional<platform::Dictionary> textAttributes() const override { return textAttributes_.get(); }
  void setTextAttributes(std::optional<platform::Dictionary> value) override { textAttributes_.set(std::move(value)); }
  bool includeBackgroundColor() const override { return includeBackgroundColor_; }
  void setIncludeBackgroundColor(bool include) override { includeBackgroundColor_ = include; }
  std::shared_ptr<platform::ArchivableColor> backgroundColor() const override { return backgroundColor_.get(); }
  void setBackgroundColor(std::shared_ptr<platform::ArchivableColor> color) { backgroundColor_.set(std::move(color)); }
  std::optional<GlyphImages> timecodeComponentImages() const { return timecodeComponentImages_.get(); }
  void setTimecodeComponentImages(std::optional<GlyphImages> glyphs) {
    timecodeComponentImages_.set(std::move(glyphs));
  }
  // Held for a box behind the glyphs and for 32-bit ARGB glyphs; nothing
  // fills them.
  AVMImageRef backgroundBoxImage() const { return backgroundBoxImage_.get(); }
  void setBackgroundBoxImage(AVMImageRef image) { backgroundBoxImage_.set(std::move(image)); }
  std::optional<GlyphImages> timecodeARGBComponentImages() const { return timecodeARGBComponentImages_.get(); }
  void setTimecodeARGBComponentImages(std::optional<GlyphImages> glyphs) {
    timecodeARGBComponentImages_.set(std::move(glyphs));
  }
  uint32_t pixelFormatOfTimecodeSeries = 0;

 protected:
  std::shared_ptr<AVCVideoOverlay> copyOverlay() const override;

 private:
  std::atomic<bool> includeBackgroundColor_{true};
  platform::AtomicProperty<std::optional<platform::Dictionary>> textAttributes_;
  platform::AtomicProperty<std::shared_ptr<platform::ArchivableColor>> backgroundColor_;
  platform::AtomicProperty<std::optional<GlyphImages>> timecodeComponentImages_;
  platform::AtomicProperty<AVMImageRef> backgroundBoxImage_;
  platform::AtomicProperty<std::optional<GlyphImages>> timecodeARGBComponentImages_;
};

class AVCTimecodeTrackOverlay : public platform::Archivable, public AVCTimecodeOverlay {
 public:
  AVCTimecodeTrackOverlay();
  // Start and both rate codes set to the given ones.
  static std::shared_ptr<AVCTimecodeTrackOverlay> timecodeTrackOverlayWithBCDStartTimecode(AVMBCDTimecode start,
                                                                                           AVMVideoFrameRate frameRate);
  std::shared_ptr<AVCTimecodeTrackOverlay> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"AVCTimecodeTrackOverlay", "NSObject"}; }

  void incrementTimecode() { countRetrievedFrame(); }

  bool visible = false;
  uint64_t textSize = 20;
};

// Text attributes in archivable form and back. A foreground colour given as
// its components (an array of three or four numbers from 0 to 1) becomes a
// colour object; the renderer reads the colour object itself, so the reverse
// is a plain copy.
class AVCOverlayCodingCompliance {
 public:
  static std::optional<platform::Dictionary> codingCompliantTextAttributesFromTextAttributes(
      const std::optional<platform::Dictionary>& attributes);
  static std::optional<platform::Dictionary> nonCompliantTextAttributesFromCodingCompliantAttributes(
      const std::optional<platform::Dictionary>& attributes);
};
