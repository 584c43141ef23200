/*
 * Checks overlays laid over video frames: where an anchor places them, how text and timecode
 * glyphs are sized and advanced, and which settings survive copying and archiving. The timecode
 * tests follow one path: build an overlay from a start code and a rate, create its glyph images
 * for a pixel format, then fetch the current series, which also steps the code. Tests that fetch a
 * series create the glyphs first, because a new overlay has none. The archive tests encode an
 * object, sometimes alter one key of the archive, then decode it and compare fields.
 */
#include "conversion/AVCVideoOverlay.h"

#include <gtest/gtest.h>

#include <functional>

#include "media/time_imaging/time/AVMTimeCode.h"
#include "testing/keyed_archive_surgery.h"

using platform::Value;

namespace {

// Holds only a font name and a size in points. Tests that need a colour add it to the returned
// dictionary.
platform::Dictionary Font(double size) {
  return platform::Dictionary{{kCTFontAttributeName, Value("Helvetica")}, {kCTFontSizeAttributeName, Value(size)}};
}

// Encodes the object as the archive's root and decodes it as the named class, so the result is a
// separate object built from the archived keys alone. T and className must name the same class.
// Callers assert that the result is not null before they use it.
template <class T>
std::shared_ptr<T> RoundTrip(const std::shared_ptr<T>& object, const char* className) {
  const auto data = platform::KeyedArchiver::archivedDataWithRootObject(Value(object));
  return platform::KeyedUnarchiver::unarchivedObjectOfClass<T>(className, data);
}

// Reads the displayed timecode back as text: for each image of the current series it looks for the
// character whose glyph is that same image. The glyphs must have been created first, since the map
// is dereferenced unchecked.
std::string GlyphText(const AVCVideoTimecodeImageOverlay& overlay) {
  const auto glyphs = overlay.timecodeComponentImages();
  std::string text;
  for (const auto& image : overlay.currentTimecodeImageSeries()) {
    for (const auto& [character, glyph] : *glyphs) {
      if (glyph == image) text += character;
    }
  }
  return text;
}

}  // namespace

TEST(AVCVideoOverlay, AnchoredPositions) {
  struct Case {
    AVCOverlayAnchorType anchor;
    platform::Size box;
    platform::Size size;
    platform::Point origin;
  };
  // The anchor is a set of bits: 1, 2 and 4 place x at the left, centre and right, and 8, 16 and
  // 32 do likewise for y from its low end. Edges keep a margin of 10, so 36 gives x = 1920 - 200 -
  // 10 = 1710 and y = 1080 - 50 - 10 = 1020. An axis without a bit goes to 0. With anchor 10 the
  // centre of the 1919 box is 859.5, and the expected 860 is a whole pixel.
  const Case cases[] = {
      {36, {1920, 1080}, {200, 50}, {1710, 1020}}, {18, {1920, 1080}, {200, 50}, {860, 515}},
      {0, {1920, 1080}, {200, 50}, {0, 0}},        {9, {1920, 1080}, {200, 50}, {10, 10}},
      {10, {1919, 1080}, {200, 50}, {860, 10}},    {5, {1920, 1080}, {200, 50}, {10, 0}},  // left wins
  };
  for (const auto& c : cases) {
    AVCVideoOverlay overlay;
    overlay.originAnchorType = c.anchor;
    // The incoming origin of 300, 300 appears in no expected result: only the size, the box and
    // the anchor decide the place.
    const auto placed = overlay.properlyPositionedFrameForOverlayFrame({{300, 300}, c.size}, {{0, 0}, c.box});
    EXPECT_EQ(placed.origin.x, c.origin.x) << c.anchor;
    EXPECT_EQ(placed.origin.y, c.origin.y) << c.anchor;
  }
  // A rectangle as wide as the box fits centred, not at the margins.
  const platform::Rect box{{0, 0}, {1920, 1080}};
  const platform::Rect wide{{0, 0}, {1920, 50}};
  // Centring gives x = (1920 - 1920) / 2 = 0, which fits. Anchor 1 moves the rectangle to x = 10,
  // so it ends at 1930, and anchor 4 moves it to -10; both leave the box.
  for (const auto& [anchor, fits] : {std::pair{2, true}, {1, false}, {4, false}}) {
    AVCVideoOverlay overlay;
    overlay.originAnchorType = anchor;
    EXPECT_EQ(overlay.properlyPositionedOverlayFrame(wide, box), fits) << anchor;
  }
  AVCVideoOverlay overlay;
  // A rectangle without area is refused although it lies inside the box, and a missing image is
  // refused in the same way.
  EXPECT_FALSE(overlay.properlyPositionedOverlayFrame({{0, 0}, {0, 0}}, box));
  EXPECT_FALSE(overlay.properlyPositionedOverlayImage(nullptr, box));
}

TEST(AVCVideoOverlay, FontSizeChangesKeepAtLeastOnePoint) {
  auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Hello", Font(12), nullptr, 18, false);
  EXPECT_TRUE(text->augmentFontSizeByAmount(-5));
  EXPECT_EQ(text->textAttributes()->doubleForKey(kCTFontSizeAttributeName), 7);
  // The size is 7 by now, so the sum is -43 and the minimum is stored instead. The call still
  // returns true, because the attributes hold a size to change.
  EXPECT_TRUE(text->augmentFontSizeByAmount(-50));
  EXPECT_EQ(text->textAttributes()->doubleForKey(kCTFontSizeAttributeName), kAVCMinimumFontPointSize);
  auto plain = AVCVideoTextualImageOverlay::textualOverlayWithText("Hello", platform::Dictionary{}, nullptr, 18, false);
  // Without a size attribute there is nothing to add to: the call reports false and must not
  // invent a size key.
  EXPECT_FALSE(plain->augmentFontSizeByAmount(-5));
  EXPECT_TRUE(plain->textAttributes()->empty());
}

TEST(AVCVideoOverlay, TextAndTimecodeOverlaysServeTheTwoOverlayProtocols) {
  const auto black = platform::ArchivableColor::blackColor();
  auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Hello", Font(12), black, 18, false);
  auto timecode = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x4001E, Font(12), black, 18);
  // Each case reaches one object by three routes: two protocol pointers and a function that reads
  // the flag through the concrete type. The raw pointers are borrowed from the shared pointers
  // above, which outlive the loop.
  struct Case {
    const char* name;
    AVCOverlayWithBackground* background;
    AVCOverlayWithText* glyphs;
    std::function<bool()> field;
  } cases[] = {{"text", text.get(), text.get(), [&] { return text->includeBackgroundColor(); }},
               {"timecode", timecode.get(), timecode.get(), [&] { return timecode->includeBackgroundColor(); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.background->includeBackgroundColor());
    c.background->setIncludeBackgroundColor(false);
    EXPECT_FALSE(c.field()) << "the protocol sets the overlay's own flag";
    EXPECT_FALSE(c.background->includeBackgroundColor());
    // Switching the background off must leave its colour in place, so that switching it on again
    // needs no new colour.
    EXPECT_EQ(c.background->backgroundColor(), black);
    c.background->synchronizeOverlayForOutput();
    EXPECT_TRUE(c.glyphs->augmentFontSizeByAmount(3));
    EXPECT_EQ(c.glyphs->textAttributes()->doubleForKey(kCTFontSizeAttributeName), 15);
    c.glyphs->setTextAttributes(Font(30));
    EXPECT_EQ(c.glyphs->textAttributes()->doubleForKey(kCTFontSizeAttributeName), 30);
  }
  // The box and ARGB glyph fields start empty and hold what they are given.
  EXPECT_EQ(timecode->backgroundBoxImage(), nullptr);
  EXPECT_FALSE(timecode->timecodeARGBComponentImages());
  auto box = AVMImage::imageWithWidth(8, 4, platform::FourCharCode("BGRA"));
  timecode->setBackgroundBoxImage(box);
  timecode->setTimecodeARGBComponentImages(AVCVideoTimecodeImageOverlay::GlyphImages{{"0", box}});
  EXPECT_EQ(timecode->backgroundBoxImage(), box);
  EXPECT_EQ(timecode->timecodeARGBComponentImages()->at("0"), box);
}

TEST(AVCVideoOverlay, GlyphSeriesForDropAndNonDropCodes) {
  const AVMBCDTimecode oneHour = AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0);
  // Both codes have 0x1E, or 30, in their low twelve bits. The drop-frame code differs in the
  // higher bits, and the only visible effect at one hour is a semicolon before the frames.
  for (const auto& [code, expected] :
       {std::pair<AVMVideoFrameRate, std::string>{0x4001E, "01:00:00:00"}, {0x4301E, "01:00:00;00"}}) {
    auto overlay = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(oneHour, code, Font(20), nullptr, 36);
    EXPECT_FALSE(overlay->overlayIsConfigured());
    overlay->createTimcodeComponentsMatchingPixelFormat(kAVMImageFormat_32ARGB);
    ASSERT_TRUE(overlay->overlayIsConfigured());
    // Twelve images are enough for ten digits, the colon and the semicolon, so the count is the
    // same for both kinds of code.
    EXPECT_EQ(overlay->timecodeComponentImages()->size(), 12u);
    EXPECT_EQ(overlay->bcdCurrentTimecode, oneHour);
    EXPECT_EQ(GlyphText(*overlay), expected);
    const auto frame = overlay->frameOfConnectedCurrentTimecodeSeries();
    double width = 0;
    // The connected frame has no gaps: its width is the plain sum of the glyph widths, with
    // repeated glyphs counted each time they appear.
    for (const auto& glyph : overlay->currentTimecodeImageSeries()) width += glyph->dimensions().width;
    EXPECT_EQ(frame.size.width, width);
    EXPECT_GT(frame.size.height, 0);

    // A copy carries settings only.
    const auto copy = overlay->copy();
    EXPECT_FALSE(copy->overlayIsConfigured());
    EXPECT_EQ(copy->timecodeFrameRate, code);
    EXPECT_EQ(copy->originAnchorType, 36);
  }
}

TEST(AVCVideoOverlay, TimecodeAdvancesByFramesPerValue) {
  const AVMBCDTimecode ten = AVMTimeCode::bcdTimecodeFromHours(10, 0, 0, 0);
  auto overlay = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(ten, 0x40019, Font(20), nullptr, 0);
  overlay->framesPerTimecodeValue = 2;
  overlay->createTimcodeComponentsMatchingPixelFormat(kAVMImageFormat_32ARGB);
  std::vector<std::string> shown;
  for (int i = 0; i < 5; ++i) {
    // The code is read before the fetch because the fetch advances it afterwards. With two frames
    // per value the frame number moves on every second fetch, giving 0, 0, 1, 1, 2.
    shown.push_back(AVMTimeCode::textualTimecodeFromBCDTimecode(overlay->bcdCurrentTimecode));
    overlay->currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement();
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"10:00:00:00", "10:00:00:00", "10:00:00:01", "10:00:00:01", "10:00:00:02"}));
  // A frames-per-value of 0, from an archive without the key, counts as 1.
  AVCTimecodeTrackOverlay track;
  track.timecodeFrameRate = 0x40019;
  track.framesPerTimecodeValue = 0;
  track.incrementTimecode();
  track.incrementTimecode();
  EXPECT_EQ(track.bcdCurrentTimecode, AVMTimeCode::bcdTimecodeFromHours(0, 0, 0, 2));
}

TEST(AVCVideoOverlay, TimecodeCountsDropFrameAndStartsAgainAtMidnight) {
  struct Case {
    AVMBCDTimecode start;
    AVMVideoFrameRate rate;
    const char* next;
  };
  // Drop-frame counting skips frame numbers 00 and 01 at the start of a minute unless the minute
  // divides by ten, so 00:00:59;29 is followed by 00:01:00;02. The other two cases pass the last
  // frame of the day, 23 at 24 frames per second and 29 at 30.
  const Case cases[] = {
      {AVMTimeCode::bcdTimecodeFromHours(0, 0, 59, 29), 0x4301E, "00:01:00;02"},
      {AVMTimeCode::bcdTimecodeFromHours(23, 59, 59, 23), 0x45018, "00:00:00:00"},
      {AVMTimeCode::bcdTimecodeFromHours(23, 59, 59, 29), 0x4301E, "00:00:00;00"},
  };
  for (const Case& c : cases) {
    auto overlay =
        AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(c.start, c.rate, Font(20), nullptr, 0);
    overlay->createTimcodeComponentsMatchingPixelFormat(kAVMImageFormat_32ARGB);
    overlay->currentTimecodeImageSeriesWithPostRetrievalTimecodeIncrement();
    EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(overlay->bcdCurrentTimecode, c.rate), c.next);
  }
}

TEST(AVCVideoOverlay, ArchivesCarrySettingsNotImages) {
  auto attributes = Font(30);
  attributes.set(kCTForegroundColorAttributeName, Value(platform::ArchivableColor::colorWithRed(0.25, 0.5, 1, 1)));
  auto text = AVCVideoTextualImageOverlay::textualOverlayWithText("Rushes", attributes,
                                                                  platform::ArchivableColor::blackColor(), 12, false);
  // The overlay is given a picture before it is archived; otherwise its absence after decoding
  // would prove nothing.
  text->setOverlayImage(text->textImageWithOutputPixelFormat(kAVMImageFormat_32ARGB));
  ASSERT_TRUE(text->overlayImage());
  const auto back = RoundTrip(text, "AVCVideoTextualImageOverlay");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->overlayText(), "Rushes");
  EXPECT_EQ(back->originAnchorType, 12);
  EXPECT_TRUE(back->includeBackgroundColor());
  EXPECT_FALSE(back->overlayImage());
  EXPECT_TRUE(back->argbSourceImage());  // text and attributes present
  const auto color = back->textAttributes()->objectForKeyAs<platform::ArchivableColor>(kCTForegroundColorAttributeName);
  ASSERT_TRUE(color);
  EXPECT_EQ(color->blueComponent(), 1);
  EXPECT_EQ(color->greenComponent(), 0.5);

  // A decoded line whose picture would be huge is not drawn.
  auto huge =
      AVCVideoTextualImageOverlay::textualOverlayWithText(std::string(3000, 'W'), Font(4000), nullptr, 0, false);
  // Decoding itself must succeed. Only the drawing is refused, since 3000 letters at 4000 points
  // would be millions of points wide.
  const auto hugeBack = RoundTrip(huge, "AVCVideoTextualImageOverlay");
  ASSERT_TRUE(hugeBack);
  EXPECT_FALSE(hugeBack->argbSourceImage());

  // Colour components given as numbers are archived as a colour object.
  auto components = Font(30);
  components.set(kCTForegroundColorAttributeName, Value(platform::Array{Value(1.0), Value(0.0), Value(0.0)}));
  const auto compliant = AVCOverlayCodingCompliance::codingCompliantTextAttributesFromTextAttributes(components);
  EXPECT_TRUE(compliant->objectForKeyAs<platform::ArchivableColor>(kCTForegroundColorAttributeName));

  auto watermark = AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(
      platform::URL::fileURLWithPath("/tmp/logo.png"), 0.5, 20, false);
  watermark->overlayXOrigin = 910;
  watermark->setOverlayImage(AVMImage::imageWithWidth(10, 10, kAVMImageFormat_32ARGB));
  const auto copy = watermark->copy();
  EXPECT_EQ(copy->imageFileURL().path(), "/tmp/logo.png");
  EXPECT_EQ(copy->scaleFactor, 0.5);
  EXPECT_EQ(copy->overlayXOrigin, 910);
  EXPECT_EQ(copy->originAnchorType, 20);
  EXPECT_FALSE(copy->overlayImage());
  const auto archivedWatermark = RoundTrip(watermark, "AVCVideoImageFileOverlay");
  ASSERT_TRUE(archivedWatermark);
  EXPECT_EQ(archivedWatermark->scaleFactor, 0.5);
  EXPECT_EQ(archivedWatermark->overlayXOrigin, 910);
}

TEST(AVCVideoOverlay, DecodingStartsFromABareObject) {
  auto timecode = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(
      AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0), 0x40019, Font(20), platform::ArchivableColor::whiteColor(), 36);
  const auto archive = platform::KeyedArchiver::archivedDataWithRootObject(Value(timecode));
  struct Case {
    const char* key;
    std::function<void(const AVCVideoTimecodeImageOverlay&)> check;
  };
  const Case cases[] = {
      {"framesPerTCValue", [](const auto& o) { EXPECT_EQ(o.framesPerTimecodeValue, 0u); }},
      {"useNaturalFR", [](const auto& o) { EXPECT_FALSE(o.useNaturalOutputFrameRate); }},
      {"frameRate", [](const auto& o) { EXPECT_EQ(o.timecodeFrameRate, 0u); }},
      {"color", [](const auto& o) { EXPECT_FALSE(o.backgroundColor()); }},
      {"useBGColor", [](const auto& o) { EXPECT_FALSE(o.includeBackgroundColor()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto back = platform::KeyedUnarchiver::unarchivedObjectOfClass<AVCVideoTimecodeImageOverlay>(
        "AVCVideoTimecodeImageOverlay", testing_archive::WithoutKey(archive, "AVCVideoTimecodeImageOverlay", c.key));
    ASSERT_TRUE(back);
    // The start code was one hour, yet the current code is zero after decoding: the running
    // position is not restored from the start.
    EXPECT_EQ(back->bcdCurrentTimecode, 0u);
    c.check(*back);
  }
  // A key of the wrong type is treated more strictly than a missing one: a number for the
  // attributes, or a string for the colour, makes the whole decode fail.
  EXPECT_FALSE(platform::KeyedUnarchiver::unarchivedObjectOfClass<AVCVideoTimecodeImageOverlay>(
      "AVCVideoTimecodeImageOverlay",
      testing_archive::WithNumberObject(archive, "AVCVideoTimecodeImageOverlay", "atts", 3)));
  EXPECT_FALSE(platform::KeyedUnarchiver::unarchivedObjectOfClass<AVCVideoTimecodeImageOverlay>(
      "AVCVideoTimecodeImageOverlay",
      testing_archive::WithStringObject(archive, "AVCVideoTimecodeImageOverlay", "color", "white")));

  auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(
      AVMTimeCode::bcdTimecodeFromHours(2, 0, 0, 0), 0x40019);
  track->visible = true;
  const auto trackBack = RoundTrip(track, "AVCTimecodeTrackOverlay");
  ASSERT_TRUE(trackBack);
  EXPECT_EQ(trackBack->bcdStartTimecode, AVMTimeCode::bcdTimecodeFromHours(2, 0, 0, 0));
  // The start code survives, but the current code returns to the default start, not to the
  // archived two hours.
  EXPECT_EQ(trackBack->bcdCurrentTimecode, kDefaultStartBCDTimecode);
  EXPECT_EQ(trackBack->videoFrameRate, 0x40019u);
  EXPECT_TRUE(trackBack->visible);
  EXPECT_EQ(trackBack->textSize, 20u);
}
