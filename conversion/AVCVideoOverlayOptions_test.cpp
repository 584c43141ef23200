/*
 * Checks how a set of overlays is fitted to a frame, drawn and counted, using small synthetic
 * frames and pictures written to a temporary folder. Most tests follow one path: build overlays,
 * hand them to a set, fit the set to a frame size and pixel format, then blend or read back what
 * fitting chose. Because a set copies what it is given, results are read through the set's getters
 * and not from the overlay passed in. Pixel effects are judged by comparing the bytes of a frame
 * before and after a blend, and timecodes advance by one for each blend.
 */
#include "conversion/AVCVideoOverlayOptions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "media/time_imaging/time/AVMTimeCode.h"
#include "testing/keyed_archive_surgery.h"
#include "testing/overlay_fixtures.h"

using platform::Value;

namespace {

// Text attributes with a chosen size. Fitting writes the size it settled on under the same key,
// which is how the shrinking test reads its result.
platform::Dictionary Font(double size) {
  return platform::Dictionary{{kCTFontAttributeName, Value("Helvetica")}, {kCTFontSizeAttributeName, Value(size)}};
}

// Gives each test its own folder for pictures. A picture's name is built from its size, so
// different sizes can coexist in one test while a second picture of the same size reuses the first
// one's path.
class AVCVideoOverlayOptionsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing_overlay::TemporaryFolder();
    // A fatal failure here keeps the test body from running. With an empty folder the paths below
    // would start at the root of the file system.
    ASSERT_FALSE(folder_.empty());
  }
  platform::URL Picture(size_t width, size_t height) {
    const std::string path = folder_ + "/mark-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a URL.
    EXPECT_TRUE(testing_overlay::WritePNG(path, width, height));
    return platform::URL::fileURLWithPath(path);
  }
  // A FIFO that nobody writes: opening it for reading would block.
  platform::URL Fifo() {
    const std::string path = folder_ + "/mark.png";
    // mkfifo fails when the path already exists, and the name is fixed, so a test can call this
    // once.
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return platform::URL::fileURLWithPath(path);
  }
  static std::shared_ptr<AVCVideoOverlayOptions> WatermarkSet(const platform::URL& url, AVCOverlayAnchorType anchor) {
    return AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
        AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(url, 1.0, anchor, false), nullptr, nullptr, nullptr);
  }
  std::string folder_;
};

// A frame whose first plane is filled with one byte value, so that drawing shows up as a
// difference. The fill covers whole rows including their padding. Only plane 0 is written, which
// is enough for the packed formats the tests ask for.
platform::PixelBufferRef Frame(size_t width, size_t height, uint32_t format) {
  auto buffer = platform::PixelBuffer::create(width, height, format);
  buffer->lockBaseAddress(0);
  std::memset(buffer->baseAddressOfPlane(0), 0x10, buffer->bytesPerRowOfPlane(0) * height);
  buffer->unlockBaseAddress(0);
  return buffer;
}

// Copies the first plane, row padding included, so a comparison also notices a write past the
// visible end of a row. The copy is made while the buffer is locked and stays valid when the frame
// is blended into again.
std::vector<uint8_t> Bytes(const platform::PixelBufferRef& buffer) {
  buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* base = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(0));
  std::vector<uint8_t> bytes(base, base + buffer->bytesPerRowOfPlane(0) * buffer->height());
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return bytes;
}

}  // namespace

TEST(AVCVideoOverlayOptions, TimecodeQuestionsOfSparseSets) {
  AVCVideoOverlayOptions empty;
  // Without any timecode overlay the two questions differ: the start falls back to a default,
  // while the current timecode is reported as invalid.
  EXPECT_EQ(empty.initialBCDTimecode(), kDefaultStartBCDTimecode);
  EXPECT_EQ(empty.currentBCDTimecode(), kInvalidBCDTimecode);
  EXPECT_FALSE(empty.timecodeOverlayNeeded());

  const AVMBCDTimecode start = AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0);
  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, nullptr, nullptr, AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(start, 0x40019));
  // A timecode track draws nothing, so it does not count as an existing overlay, yet it still
  // makes the timecode needed.
  EXPECT_FALSE(set->overlaysExist());
  EXPECT_TRUE(set->timecodeOverlayNeeded());
  EXPECT_EQ(set->initialBCDTimecode(), start);
  // Blending with only a timecode track changes no pixel and advances the track.
  auto frame = Frame(64, 32, kAVMImageFormat_32ARGB);
  const auto before = Bytes(frame);
  set->blendAllOverlaysIntoPixelBuffer(frame, kAVMImageFormat_32ARGB);
  EXPECT_EQ(Bytes(frame), before);
  // This set was never fitted, so its track counts from zero and not from the start of one hour:
  // one blend gives 00:00:00:01.
  EXPECT_EQ(set->currentBCDTimecode(), AVMTimeCode::bcdTimecodeFromHours(0, 0, 0, 1));

  // A new start changes both starts but no running timecode.
  set->setTimecodeOverlay(
      AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x40019, Font(20), nullptr, 0));
  const AVMBCDTimecode later = AVMTimeCode::bcdTimecodeFromHours(5, 0, 0, 0);
  set->updateInitialBCDTimecode(later);
  EXPECT_EQ(set->avTimecodeTrackOverlay()->bcdStartTimecode, later);
  EXPECT_EQ(set->timecodeOverlay()->bcdStartTimecode, later);
  // The set still answers with the count its track reached in the single blend above, although
  // both starts are now five hours.
  EXPECT_EQ(set->currentBCDTimecode(), AVMTimeCode::bcdTimecodeFromHours(0, 0, 0, 1));
}

// The set's current timecode is what the next part of a span starts at: a
// fitted set with burnt-in digits and a timecode track runs on from its
// start, not from the track's 00:00:00:00.
TEST(AVCVideoOverlayOptions, FittedTimecodesRunOnFromTheirStart) {
  const AVMBCDTimecode start = AVMTimeCode::bcdTimecodeFromHours(2, 0, 0, 12);
  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, nullptr,
      AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x70019, Font(20), nullptr, 0),
      AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(0, 0x70019));
  // The start goes in before fitting and blending, because an update alone does not move a
  // timecode that is already running.
  set->updateInitialBCDTimecode(start);
  set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, {320, 240}, {320, 240});
  ASSERT_TRUE(set->timecodeOverlay()->overlayIsConfigured());
  auto frame = Frame(320, 240, kAVMImageFormat_32ARGB);
  // At 25 counts per second, 25 blends are exactly one second, so 02:00:00:12 becomes 02:00:01:12.
  // The odd 12 frames make both a lost start and a wrong carry into the seconds visible.
  for (int i = 0; i < 25; ++i) set->blendAllOverlaysIntoPixelBuffer(frame, kAVMImageFormat_32ARGB);
  EXPECT_EQ(set->currentBCDTimecode(), AVMTimeCode::bcdTimecodeFromHours(2, 0, 1, 12));
  EXPECT_EQ(set->timecodeOverlay()->bcdCurrentTimecode, set->currentBCDTimecode());
}

TEST(AVCVideoOverlayOptions, PixelFormatsAndNaturalRates) {
  EXPECT_EQ(AVCVideoOverlayOptions::preferredOutputPixelFormatForPixelFormat(kAVMImageFormat_v216),
            kAVMImageFormat_v216);
  // Formats outside the valid list are mapped to one inside it: 'b64a' goes to 'y416' and '420v'
  // to 32-bit ARGB, whereas 'v216' above is kept.
  EXPECT_EQ(AVCVideoOverlayOptions::preferredOutputPixelFormatForPixelFormat(kAVMImageFormat_b64a),
            kAVMImageFormat_y416);
  EXPECT_EQ(AVCVideoOverlayOptions::preferredOutputPixelFormatForPixelFormat(platform::FourCharCode("420v")),
            kAVMImageFormat_32ARGB);
  std::vector<std::pair<uint32_t, bool>> seen;
  // Stopping at the third format must keep 'v216', the last one, from being reported. The order of
  // the calls is part of what is checked.
  AVCVideoOverlayOptions::enumerateValidPixelFormats([&](uint32_t format, bool alpha, bool* stop) {
    seen.emplace_back(format, alpha);
    *stop = format == kAVMImageFormat_y416;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, bool>>{
                      {kAVMImageFormat_32ARGB, true}, {kAVMImageFormat_2vuy, false}, {kAVMImageFormat_y416, true}}));

  auto timecode = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x40019, Font(20), nullptr, 0);
  // Set before the set is built, so the set's copy has to carry it. At 50 written frames per
  // second and two frames per timecode value, the timecode counts 25 per second while the video
  // rate stays 50.
  timecode->framesPerTimecodeValue = 2;
  auto track = std::make_shared<AVCTimecodeTrackOverlay>();
  track->framesPerTimecodeValue = 0;  // as from an archive without the key
  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecode, track);
  set->updateTimecodeOverlaysWithNaturalOutputFPS({50000, 1000, 1000});
  EXPECT_EQ(set->timecodeOverlay()->timecodeFrameRate, 0x70019u);
  EXPECT_EQ(set->timecodeOverlay()->videoFrameRate, 0x40032u);
  // A count of 0 frames per value must not be used as a divisor: the track takes the full 50, as
  // if the count were one.
  EXPECT_EQ(set->avTimecodeTrackOverlay()->timecodeFrameRate, 0x40032u);
}

TEST(AVCVideoOverlayOptions, TimecodesCountAtTheWrittenRateFromTheSameStart) {
  using T = AVMTimeCode;
  // One conversion of a start timecode: the start and rate before, the written rate, and the start
  // and rate expected afterwards.
  struct Case {
    const char* name;
    AVMBCDTimecode start;
    AVMVideoFrameRate rate;
    AVMFramesPerSeconds written;
    AVMBCDTimecode writtenStart;
    AVMVideoFrameRate writtenRate;
  };
  // Hours, minutes and seconds stay, and the frame number is scaled within its second and rounded
  // down. Frame 12 of 25 becomes 12 × 30 / 25 = 14.4, so 14. From drop frame to 25 the nominal 30
  // is used: 20 × 25 / 30 = 16.7, so 16.
  const Case cases[] = {
      {"25 to 30",
       T::bcdTimecodeFromHours(10, 0, 0, 12),
       0x70019,
       {30000, 1000, 1000},
       T::bcdTimecodeFromHours(10, 0, 0, 14),
       0x4001E},
      {"drop frame kept",
       T::bcdTimecodeFromHours(0, 0, 59, 20),
       0x4301E,
       {30000, 1000, 1001},
       T::bcdTimecodeFromHours(0, 0, 59, 20),
       0x4301E},
      {"drop frame to 25",
       T::bcdTimecodeFromHours(0, 0, 59, 20),
       0x4301E,
       {25000, 1000, 1000},
       T::bcdTimecodeFromHours(0, 0, 59, 16),
       0x70019},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto timecode =
        AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(c.start, c.rate, Font(20), nullptr, 0);
    auto track = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(c.start, c.rate);
    auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecode, track);
    set->updateTimecodeOverlaysWithNaturalOutputFPS(c.written);
    // The burnt-in timecode and the track must convert alike, so one loop checks both through
    // their base class. The raw pointers outlive the temporary shared pointers because the set
    // holds the overlays.
    for (const AVCTimecodeOverlay* overlay : {static_cast<AVCTimecodeOverlay*>(set->timecodeOverlay().get()),
                                              static_cast<AVCTimecodeOverlay*>(set->avTimecodeTrackOverlay().get())}) {
      EXPECT_EQ(overlay->timecodeFrameRate, c.writtenRate);
      // Compares the timecodes as they read at their rates, not their raw values.
      EXPECT_EQ(T::textualTimecodeFromBCDTimecode(overlay->bcdStartTimecode, overlay->timecodeFrameRate),
                T::textualTimecodeFromBCDTimecode(c.writtenStart, c.writtenRate));
    }
  }
}

TEST(AVCVideoOverlayOptions, ArchiveOfAnEmptySetHoldsTheTrackSlotAndTheFlag) {
  const auto archive =
      platform::KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<AVCVideoOverlayOptions>()));
  std::vector<std::string> keys;
  // The editing helper is used only to look at the archived object; the callback changes nothing.
  testing_archive::EditArchivedObject(archive, "AVCVideoOverlayOptions", [&](plist_t object, plist_t) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(object, &it);
    char* key = nullptr;
    plist_t value = nullptr;
    for (plist_dict_next_item(object, it, &key, &value); key != nullptr;
         plist_dict_next_item(object, it, &key, &value)) {
      // "$class" is the keyed archive's own reference to the class, not a field the set encodes.
      if (std::string(key) != "$class") keys.emplace_back(key);
      // The caller owns each key string and must free it, whereas the value still belongs to the
      // dictionary.
      free(key);
      key = nullptr;
    }
    free(it);
  });
  // Sorted so that the check does not depend on the order in which the dictionary yields its keys.
  std::sort(keys.begin(), keys.end());
  // The track slot is written even when there is no track, while the other three overlays leave no
  // key when absent.
  EXPECT_EQ(keys, (std::vector<std::string>{"avTcTrackOverlay", "config"}));

  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      AVCVideoImageFileOverlay::imageFileOverlayForFileAtURL(platform::URL::fileURLWithPath("/tmp/a.png"), 1, 36,
                                                             false),
      AVCVideoTextualImageOverlay::textualOverlayWithText("T", Font(12), nullptr, 9, false),
      AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x40019, Font(12), nullptr, 33), nullptr);
  // Set by hand, without fitting, to show that the flag itself survives the archive.
  set->configuredBasedOnSampleInput = true;
  const auto back = platform::KeyedUnarchiver::unarchivedObjectOfClass<AVCVideoOverlayOptions>(
      "AVCVideoOverlayOptions", platform::KeyedArchiver::archivedDataWithRootObject(Value(set)));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->watermakOverlay());
  EXPECT_TRUE(back->textualOverlay());
  EXPECT_TRUE(back->timecodeOverlay());
  // The slot written for a missing track must read back as no track, not as an empty one.
  EXPECT_FALSE(back->avTimecodeTrackOverlay());
  EXPECT_TRUE(back->configuredBasedOnSampleInput);
}

TEST_F(AVCVideoOverlayOptionsFiles, WatermarkIsFittedInsideTheFrame) {
  // 1000 pixels fit at scale 1.0, right-anchored at x = 1920 − 1000 − 10.
  auto fits = WatermarkSet(Picture(1000, 40), 36);
  fits->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, {1920, 1080}, {1920, 1080});
  ASSERT_TRUE(fits->watermakOverlay()->overlayImage());
  EXPECT_EQ(fits->watermakOverlay()->overlayImage()->dimensions().width, 1000);
  EXPECT_EQ(fits->watermakOverlay()->overlayXOrigin, 910);
  EXPECT_TRUE(fits->configuredBasedOnSampleInput);

  // 3000 pixels do not fit; at scale 0.9 the loader halves the picture to 1500.
  auto large = WatermarkSet(Picture(3000, 40), 36);
  large->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, {1920, 1080}, {1920, 1080});
  ASSERT_TRUE(large->watermakOverlay()->overlayImage());
  EXPECT_EQ(large->watermakOverlay()->overlayImage()->dimensions().width, 1500);
  // The origin is 410: the 10 pixel margin is measured from the 1500 pixels of the loaded picture,
  // not from the 2700 that 0.9 × 3000 would give.
  EXPECT_EQ(large->watermakOverlay()->overlayXOrigin, 1920 - 1500 - 10);

  // An anchored x of 911 is raised to the even 912 for 4:2:2 frames only.
  for (const auto& [format, x] : {std::pair{kAVMImageFormat_v216, 912.0}, {kAVMImageFormat_32ARGB, 911.0}}) {
    // A width of 999 gives 1920 − 999 − 10 = 911. In 4:2:2 two neighbouring pixels share their
    // colour samples, so an overlay has to begin on an even column. Each format gets a new set,
    // since fitting changes the overlay.
    auto odd = WatermarkSet(Picture(999, 40), 36);
    odd->configureOverlayOptionsBasedOnPixelBufferWithFormat(format, {1920, 1080}, {1920, 1080});
    ASSERT_TRUE(odd->watermakOverlay()->overlayImage());
    EXPECT_EQ(odd->watermakOverlay()->overlayXOrigin, x) << format;
  }
}

TEST_F(AVCVideoOverlayOptionsFiles, FittingEndsForUnreadableFilesAndEmptyFrames) {
  // Every loop ends and leaves its overlay without image: an unreadable
  // watermark, frames or outputs of size 0, and a frame in which no anchored
  // overlay fits at any size (its margins alone are wider than the frame).
  struct Case {
    platform::URL url;
    platform::Size frame, output;
    // Whether text and timecode still find room. A bad watermark file must not take them down with
    // it, but an empty or tiny frame leaves out all three.
    bool othersFit;
  };
  const Case cases[] = {
      {platform::URL::fileURLWithPath(folder_ + "/missing.png"), {1920, 1080}, {1920, 1080}, true},
      {Fifo(), {1920, 1080}, {1920, 1080}, true},
      {Picture(100, 10), {0, 0}, {1920, 1080}, false},
      {Picture(100, 10), {1920, 1080}, {0, 0}, false},
      {Picture(100, 10), {8, 8}, {8, 8}, false},
  };
  for (const auto& c : cases) {
    auto set = WatermarkSet(c.url, 36);
    set->setTextualOverlay(
        AVCVideoTextualImageOverlay::textualOverlayWithText("A long line", Font(40), nullptr, 36, false));
    set->setTimecodeOverlay(
        AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x40019, Font(40), nullptr, 36));
    set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, c.frame, c.output);
    // The flag says that fitting was carried out, not that it succeeded: it is true even where no
    // overlay got an image. Code that needs to know whether something will be drawn has to ask the
    // overlay.
    EXPECT_TRUE(set->configuredBasedOnSampleInput);
    EXPECT_FALSE(set->watermakOverlay()->overlayImage());
    EXPECT_EQ(static_cast<bool>(set->textualOverlay()->overlayImage()), c.othersFit);
    EXPECT_EQ(set->timecodeOverlay()->overlayIsConfigured(), c.othersFit);
  }
  // A burnt-in timecode without a rate is left out.
  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, nullptr, AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0, Font(20), nullptr, 36),
      nullptr);
  // The frame has ample room for this font, so the rate of 0 is what keeps the timecode out.
  set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, {1920, 1080}, {1920, 1080});
  EXPECT_FALSE(set->timecodeOverlay()->overlayIsConfigured());
}

TEST(AVCVideoOverlayOptions, TextAndTimecodeShrinkUntilTheyFit) {
  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, AVCVideoTextualImageOverlay::textualOverlayWithText("Dailies", Font(200), nullptr, 18, false),
      AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x40019, Font(120), nullptr, 36), nullptr);
  const platform::Size frame{320, 180};
  // The frame is half the output in both directions, which gives the ratio 0.5 used for the
  // timecode. Both fonts are too large on purpose: 200 is already more than the frame height of
  // 180.
  set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, frame, {640, 360});
  const auto text = set->textualOverlay();
  ASSERT_TRUE(text->overlayImage());
  EXPECT_LT(text->textAttributes()->doubleForKey(kCTFontSizeAttributeName), 200);
  // Asks the overlay itself to place its final image again, so the result must fit at its anchor,
  // margins included.
  EXPECT_TRUE(text->properlyPositionedOverlayImage(text->overlayImage(), {{0, 0}, frame}));
  // A font taller than the frame starts the search at the frame's height.
  auto huge = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, AVCVideoTextualImageOverlay::textualOverlayWithText("Huge", Font(4000), nullptr, 18, false), nullptr,
      nullptr);
  huge->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, frame, frame);
  ASSERT_TRUE(huge->textualOverlay()->overlayImage());
  EXPECT_LE(huge->textualOverlay()->textAttributes()->doubleForKey(kCTFontSizeAttributeName), frame.height);
  // An output far narrower than the frame scales the glyphs up; they are
  // never rendered taller than the frame.
  auto scaledUp = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, nullptr,
      AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x40019, Font(40), nullptr, 36), nullptr);
  // By width the ratio is 320 / 8 = 40, which would turn the font size 40 into 1600. The frame
  // height of 180 has to cap it.
  scaledUp->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, frame, {8, 8});
  EXPECT_LE(scaledUp->timecodeOverlay()->textAttributes()->doubleForKey(kCTFontSizeAttributeName), frame.height);
  const auto timecode = set->timecodeOverlay();
  ASSERT_TRUE(timecode->overlayIsConfigured());
  // The font is first scaled by the frame ratio 0.5.
  EXPECT_LE(timecode->textAttributes()->doubleForKey(kCTFontSizeAttributeName), 60);
  // The timecode is expected on an even column in this ARGB frame too, where a watermark may stay
  // on an odd one.
  EXPECT_EQ(static_cast<uint64_t>(timecode->overlayXOrigin) % 2, 0u);
  // The rectangle covers the whole series of glyphs, so the last digit has to be inside the frame
  // as well.
  EXPECT_TRUE(
      timecode->properlyPositionedOverlayFrame(timecode->frameOfConnectedCurrentTimecodeSeries(), {{0, 0}, frame}));
}

TEST(AVCVideoOverlayOptions, BlendingStaysInsideTheFrame) {
  // A watermark wider than the frame and a glyph series running off its
  // right edge write nothing outside the buffer (checked under ASan).
  auto set = std::make_shared<AVCVideoOverlayOptions>();
  auto watermark = std::make_shared<AVCVideoImageFileOverlay>();
  set->setWatermakOverlay(watermark);
  auto wide = AVMImage::imageWithWidth(2000, 40, kAVMImageFormat_32ARGB);
  ASSERT_TRUE(wide);
  // The image must go to the set's own overlay after the setter has run, because the setter copies
  // and copies carry no image. Image and origins are placed by hand, since fitting would not
  // choose positions that overrun the frame.
  set->watermakOverlay()->setOverlayImage(wide);
  // With 40 rows from y = 1060 the watermark passes the bottom edge by 20 rows, and its 2000
  // columns pass the right edge by 80.
  set->watermakOverlay()->overlayYOrigin = 1060;
  auto timecode = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0, 0x40019, Font(40), nullptr, 0);
  set->setTimecodeOverlay(timecode);
  set->timecodeOverlay()->createTimcodeComponentsMatchingPixelFormat(kAVMImageFormat_32ARGB);
  // Leaves 20 columns and 10 rows for the glyphs, so the series is cut off on the right and at the
  // bottom.
  set->timecodeOverlay()->overlayXOrigin = 1900;
  set->timecodeOverlay()->overlayYOrigin = 1070;
  auto frame = Frame(1920, 1080, kAVMImageFormat_32ARGB);
  for (int i = 0; i < 3; ++i) set->blendAllOverlaysIntoPixelBuffer(frame, kAVMImageFormat_32ARGB);
  EXPECT_EQ(set->timecodeOverlay()->bcdCurrentTimecode, AVMTimeCode::bcdTimecodeFromHours(0, 0, 0, 3));
  // A frame of another format gets no overlays; the timecode still advances.
  auto other = Frame(64, 64, kAVMImageFormat_2vuy);
  const auto before = Bytes(other);
  // The overlay images are ARGB and cannot be blended into '2vuy'. The count goes from 3 to 4 all
  // the same, so a frame without overlays does not put later timecodes behind.
  set->blendAllOverlaysIntoPixelBuffer(other, kAVMImageFormat_2vuy);
  EXPECT_EQ(Bytes(other), before);
  EXPECT_EQ(set->timecodeOverlay()->bcdCurrentTimecode, AVMTimeCode::bcdTimecodeFromHours(0, 0, 0, 4));

  // Copies of a fitted set carry no images and draw nothing.
  const auto copy = set->copy();
  EXPECT_FALSE(copy->watermakOverlay()->overlayImage());
  EXPECT_FALSE(copy->timecodeOverlay()->overlayIsConfigured());
}

TEST(AVCVideoOverlayOptions, ImageAfterBlendingDrawsTheTextOnACopy) {
  // "Lucida Grande" is not installed here: fontconfig's fallback face draws it.
  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, AVCVideoTextualImageOverlay::textualOverlayWithText("Proof", Font(12), nullptr, 9, false), nullptr,
      nullptr);
  auto image = AVMImage::imageWithWidth(400, 120, kAVMImageFormat_32ARGB);
  ASSERT_TRUE(image);
  const auto before = Bytes(image->pixelBuffer());
  // Nothing has fitted this set yet, so the call has to fit it to the 400 × 120 image before the
  // text can appear.
  const auto drawn = set->imageAfterBlendingOverlays(image);
  ASSERT_TRUE(drawn);
  EXPECT_NE(drawn, image);
  // The input must keep its pixels. That also lets the next line use the saved bytes as the state
  // the copy started from.
  EXPECT_EQ(Bytes(image->pixelBuffer()), before);
  EXPECT_NE(Bytes(drawn->pixelBuffer()), before);
}
