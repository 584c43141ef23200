// The ARRI raw, CinemaDNG and ARRI MXF utilities over fake decoders.
#include <gtest/gtest.h>

#include "format_detection/HDFARRIRawUtility.h"
#include "format_detection/HDFAdobeCinemaDNGUtility.h"
#include "format_detection/HDFArriMXFUtility.h"
#include "format_detection/HDFCameraRawDecoding.h"
#include "testing/HDFCardTesting.h"
#include "platform/foundation/boxed_value.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/graphics/bitmap.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// Only the dimensions matter to the tests, so the pixels are left as the bitmap creates them.
platform::ImageRef Picture(size_t width, size_t height) {
  return platform::Image::withBitmap(platform::Bitmap::rgba8(width, height));
}

// Stands in for an opened clip. It records the indexes it was asked for and returns a picture for
// each one before returning, which is what the poster code relies on.
class FakeMXFClip : public HDFARRIMXFClip {
 public:
  int64_t frameCount() const override { return frames; }
  platform::Dictionary headerMetadata() const override { return header; }
  void decodeRawFramesAtIndexes(const std::set<uint64_t>& indexes,
                                const std::function<void(const HDFDecodedFramesByIndex&)>& completion) override {
    asked = indexes;
    HDFDecodedFramesByIndex images;
    // The width depends on the index, so a test can tell which frame it got: frame 0 is 64 wide
    // and frame 49 is 113 wide.
    for (const uint64_t index : indexes) images[index] = Picture(64 + index, 32);
    completion(images);
  }
  int64_t frames = 50;
  platform::Dictionary header;
  std::set<uint64_t> asked;
};

// Stands in for the ARRI decoders without reading files. Tests set the header and the clip, then
// check which frame was sampled and how many frames were sent for decoding.
class FakeARRI : public HDFARRIRawDecoding {
 public:
  platform::Dictionary metadataForRawVolumeWithSampleFileURL(const platform::URL& frame) override {
    sampled = frame.lastPathComponent();
    return header;
  }
  void decodeFrameURLs(std::vector<platform::URL> frames,
                       std::function<void(const HDFDecodedFramesByPath&)> completion) override {
    HDFDecodedFramesByPath images;
    // Results are keyed by path, as the interface requires, and no frame ever fails here.
    for (const auto& frame : frames) images[frame.path()] = Picture(128, 64);
    decoded = frames.size();
    completion(images);
  }
  // Recognition goes by this exact name, so the contents of a test file do not influence it.
  bool isAnArriMXFMediaFile(const platform::URL& url) override { return url.lastPathComponent() == "ARRI.MXF"; }
  std::shared_ptr<HDFARRIMXFClip> openMXFClip(const platform::URL& url) override {
    // Each open returns the same clip object, so tests can prepare it beforehand and read its
    // record afterwards.
    return isAnArriMXFMediaFile(url) ? clip : nullptr;
  }
  platform::Dictionary header;
  std::string sampled;
  size_t decoded = 0;
  std::shared_ptr<FakeMXFClip> clip = std::make_shared<FakeMXFClip>();
};

// Stands in for the CinemaDNG decoders. The readable flag switches all of its answers between
// success and failure at once.
class FakeDNG : public HDFCinemaDNGDecoding {
 public:
  std::vector<platform::URL> volumeFrameURLs(const platform::URL& folder, uint64_t limit) override {
    std::vector<platform::URL> frames;
    for (const auto& name : {"CLIP_0001_0000000.dng", "CLIP_0001_0000001.dng", "CLIP_0001_0000002.dng"}) {
      // The fake stops at the limit itself, where the real volume walk goes one frame past it. An
      // unreadable volume lists no frames at all.
      if (frames.size() < limit && readable) frames.push_back(folder.URLByAppendingPathComponent(name));
    }
    return frames;
  }
  bool frameURLCanBeRead(const platform::URL&) override { return readable; }
  std::optional<platform::Size> frameSizeForDNGFrameAtURL(const platform::URL&) override {
    return readable ? std::optional<platform::Size>(platform::Size{4096, 2160}) : std::nullopt;
  }
  platform::ImageRef imageForDNGFrameAtURL(const platform::URL& frame) override {
    // The name is recorded before the flag is looked at, so failed requests show up in the list
    // too.
    decodedFrames.push_back(frame.lastPathComponent());
    return readable ? Picture(200, 100) : nullptr;
  }
  uint64_t frameRateForDNGFrameAtURL(const platform::URL&) override { return readable ? frameRate : 0; }
  bool readable = true;
  uint64_t frameRate = 0;
  std::vector<std::string> decodedFrames;
};

// Puts both fakes in place before each test. GoogleTest builds a new fixture object for every
// test, so settings and records do not carry over from one to the next.
class CameraRawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HDFInstallARRIRawDecoding(arri);
    HDFInstallCinemaDNGDecoding(dng);
  }
  // The installed decoders are shared by the whole process. Without this reset, the fakes would
  // still answer in tests that expect the default decoders.
  void TearDown() override {
    HDFInstallARRIRawDecoding(nullptr);
    HDFInstallCinemaDNGDecoding(nullptr);
  }
  std::shared_ptr<FakeARRI> arri = std::make_shared<FakeARRI>();
  std::shared_ptr<FakeDNG> dng = std::make_shared<FakeDNG>();
};

TEST_F(CameraRawTest, ArriRawFoldersAudioAndTimecode) {
  // The second round uses a card whose names are in the other letter case, so recognition and
  // timecode must not depend on case, while the audio names do.
  for (const bool otherCase : {false, true}) {
    Card card(ArriRawCard(), otherCase);
    HDFARRIRawUtility utility;
    // 65544 is 65536 + 8, and the CinemaDNG folder further down gives the same number.
    EXPECT_EQ(NodeType(utility, card.path("CARD/A001C003")), 65544u);
    EXPECT_EQ(NodeType(utility, card.path("CARD/A002C001")), 0u);  // one frame
    // ".wav" in the name, exact case (TAKE2.WAV only counts once copied in
    // lower case); then the sibling "wav" folder.
    const std::vector<std::string> audio =
        otherCase ? std::vector<std::string>{"a001c003.wav", "take1.wav.bak", "take2.wav", "a001c003_sound.wav"}
                  : std::vector<std::string>{"A001C003.wav", "take1.wav.bak", "A001C003_sound.wav"};
    EXPECT_EQ(Names(utility.associatedExternalAudioURLsForVideoFileAtURL(card.url("CARD/A001C003"))), audio);
    EXPECT_TRUE(utility.associatedExternalAudioURLsForVideoFileAtURL(card.url("CARD/missing")).empty());
    // The utility returns the start timecode as BCD digits; turning it into text makes the
    // expected value readable.
    EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(
                  utility.bcdStartTimecodeForVideoFileAtURL(card.url("CARD/A001C003"))),
              "01:02:03:04");
  }
}

TEST_F(CameraRawTest, ArriRawHeaderMetadata) {
  Card card(ArriRawCard(), false);
  HDFARRIRawUtility utility;
  // These entries should end up under the utility's own keys: the timecode 0x01020304 reads as
  // 01:02:03:04, and the timebase 25000 is 25 frames per second in thousandths.
  arri->header = platform::Dictionary{{"Width", int64_t{2880}},
                                      {"Height", int64_t{1620}},
                                      {"TimeCode", uint64_t{0x01020304}},
                                      {"tcTimebase", uint64_t{25000}},
                                      {"DropFrameFlag", int64_t{0}},
                                      {"Camera Model", "ALEXA"},
                                      {"Reel", "A001"}};
  const auto d = utility.metadataDictionaryForFileAtURL(card.url("CARD/A001C003"), nullptr);
  // The fake noted the file it was asked about, which shows that the header comes from the
  // folder's first frame.
  EXPECT_EQ(arri->sampled, "A001C003_0000000.ari");
  EXPECT_EQ(d.urlForKey("Media File").path(), card.path("CARD/A001C003"));
  EXPECT_EQ(d.unsignedIntegerForKey("Frame Rate"), 0x70019u);
  // Three frames at 25 frames per second last 0.12 seconds.
  EXPECT_FLOAT_EQ(d.floatForKey("Duration"), 3.0f / 25.0f);
  EXPECT_EQ(d.find("Dimensions")->objectAs<platform::BoxedValue>()->sizeValue(), (platform::Size{2880, 1620}));
  EXPECT_EQ(d.stringForKey("Start Timecode"), "01:02:03:04");
  EXPECT_EQ(d.integerForKey("Drop Frame", -1), 0);
  const auto* extra = d.dictionaryForKey("Additional Metadata");
  ASSERT_TRUE(extra);
  // Seven header entries went in and two are left over here, Camera Model among them; those
  // already shown under standard keys are not repeated.
  EXPECT_EQ(extra->size(), 2u);
  EXPECT_EQ(extra->stringForKey("Camera Model"), "ALEXA");
  EXPECT_EQ(d.arrayForKey("External Audio URLs")->size(), 3u);
  EXPECT_FALSE(d.contains("Size"));

  // A timebase of 23976 thousandths must give the same code that the CinemaDNG test expects for a
  // "23.976" sidecar.
  arri->header = platform::Dictionary{{"tcTimebase", uint64_t{23976}}};
  EXPECT_EQ(
      utility.metadataDictionaryForFileAtURL(card.url("CARD/A001C003"), nullptr).unsignedIntegerForKey("Frame Rate"),
      0x45018u);
  // An unreadable header leaves the folder and its sound; no frames, nothing.
  arri->header = {};
  EXPECT_EQ(utility.metadataDictionaryForFileAtURL(card.url("CARD/A001C003"), nullptr).size(), 2u);
  EXPECT_TRUE(utility.metadataDictionaryForFileAtURL(card.url("CARD/wav"), nullptr).empty());
}

TEST_F(CameraRawTest, ArriRawPostersOnePerDistinctFrame) {
  Card card(ArriRawCard(), false);
  HDFARRIRawUtility utility;
  std::vector<platform::Data> tiff;
  utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(card.url("CARD/A001C003"), {0.0, 0.1, 1.0}, 64,
                                                                  [&](const auto& list) { tiff = list; });
  // Three files are handed to the decoder but two TIFFs come back, because locations 0.0 and 0.1
  // both fall on frame 0.
  EXPECT_EQ(arri->decoded, 3u);
  EXPECT_EQ(tiff.size(), 2u);  // frames 0 and 2
  platform::ImageRef poster;
  utility.asynchronuslyCreatePosterImageForVideoFileAtURL(card.url("CARD/A001C003"), 64,
                                                          [&](const platform::ImageRef& image) { poster = image; });
  ASSERT_TRUE(poster);
  // The fake's pictures are 128 wide, so this passes only if the poster was scaled down to the
  // requested width. The CinemaDNG and MXF posters below keep their decoded size.
  EXPECT_LE(poster->width(), 64u);
  // A null poster alone could also mean that the completion never ran, so the flag checks the call
  // separately.
  bool called = false;
  utility.asynchronuslyCreatePosterImageForVideoFileAtURL(card.url("CARD/wav"), 64,
                                                          [&](const platform::ImageRef& image) {
                                                            called = true;
                                                            EXPECT_FALSE(image);
                                                          });
  EXPECT_TRUE(called);
}

TEST_F(CameraRawTest, CinemaDngSizesAudioAndPosters) {
  Card card(CinemaDngCard(), false);
  HDFAdobeCinemaDNGUtility utility;
  const auto clip = card.url("DNG/CLIP_0001");
  EXPECT_EQ(NodeType(utility, clip.path()), 65544u);
  EXPECT_TRUE(utility.fileAtURLHasVideoTrack(clip));
  EXPECT_TRUE(utility.fileAtURLHasAudioTrack(clip));
  EXPECT_EQ(Names(utility.associatedExternalAudioURLsForVideoFileAtURL(clip)),
            (std::vector<std::string>{"CLIP_0001.wav"}));
  const auto d = utility.metadataDictionaryForFileAtURL(clip, nullptr);
  EXPECT_EQ(d.stringForKey("Media Format"), "Adobe CinemaDNG");
  // The size is the one the fake reports for a frame, not that of the 200 by 100 picture it
  // decodes.
  EXPECT_EQ(d.find("Dimensions")->objectAs<platform::BoxedValue>()->sizeValue(), (platform::Size{4096, 2160}));

  // Locations spread over n − 1: 0.5 is the middle frame, 1.0 the last.
  std::vector<platform::Data> tiff;
  utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip, {0.5, 1.0}, 100,
                                                                  [&](const auto& list) { tiff = list; });
  EXPECT_EQ(tiff.size(), 2u);
  // With three frames, 0.5 × 2 is 1 and 1.0 × 2 is 2. The record also shows that no other frame
  // had been decoded up to this point.
  EXPECT_EQ(dng->decodedFrames, (std::vector<std::string>{"CLIP_0001_0000001.dng", "CLIP_0001_0000002.dng"}));
  platform::ImageRef poster;
  utility.asynchronuslyCreatePosterImageForVideoFileAtURL(clip, 100,
                                                          [&](const platform::ImageRef& image) { poster = image; });
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->width(), 200u);  // decoded size, not scaled

  // An unreadable first frame: no video, no size, platform posters (none for these files).
  dng->readable = false;
  EXPECT_FALSE(utility.fileAtURLHasVideoTrack(clip));
  // Without a frame size the entry is still present but holds a text, so code reading it cannot
  // count on a size value.
  EXPECT_EQ(utility.metadataDictionaryForFileAtURL(clip, nullptr).stringForKey("Dimensions"), "Unknown");
  // Filled with a dummy entry first, so that an empty list afterwards proves the completion ran
  // and replaced it.
  tiff = {platform::Data{1}};
  utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(clip, {0.5}, 100,
                                                                  [&](const auto& list) { tiff = list; });
  EXPECT_TRUE(tiff.empty());
}

// A clip is written at its sidecar's rate, else at the rate its first frame
// records, else at 25 fps.
TEST_F(CameraRawTest, CinemaDngRateIsTheSidecarsElseTheFramesOwn) {
  struct Case {
    const char* sidecarRate;  // none when null
    uint64_t frameRate;       // the first frame's FrameRate as a code; 0: none
    uint64_t expected;
  };
  // The rows in turn: neither source gives a rate, the frame alone gives one (two codes), the
  // sidecar overrides the frame's rate, and the sidecar alone gives one.
  const Case cases[] = {
      {nullptr, 0, 0x70019},    {nullptr, 0x40018, 0x40018}, {nullptr, 0x45018, 0x45018},
      {"50", 0x40018, 0x40032}, {"23.976", 0, 0x45018},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sidecarRate ? c.sidecarRate : "no sidecar") + ", frames " + std::to_string(c.frameRate));
    auto entries = CinemaDngCard();
    // The sidecar is added only for rows that name a rate. It also carries a start timecode, which
    // this test does not check.
    if (c.sidecarRate) {
      entries.push_back(
          {"DNG/CLIP_0001/CLIP_0001.XML", CardMedia::Text,
           std::string("<clip><input_rate>") + c.sidecarRate + "</input_rate><start_tc>01:00:00:00</start_tc></clip>"});
    }
    Card card(entries, false);
    // The fake's code stands for what the first frame records; 0 means that it records none.
    dng->frameRate = c.frameRate;
    HDFAdobeCinemaDNGUtility utility;
    const auto clip = card.url("DNG/CLIP_0001");
    EXPECT_EQ(utility.metadataDictionaryForFileAtURL(clip, nullptr).unsignedIntegerForKey("Frame Rate"), c.expected);
    // 0x70019 is expected only in the row without any rate. There the metadata falls back to 25
    // frames per second, while this method answers 0 and leaves the fallback to its caller.
    EXPECT_EQ(utility.videoFrameRateForFileAtURL(clip), c.expected == 0x70019 ? 0u : c.expected);
  }
}

// The two utilities share a display name but not a class. Equality must tell them apart, and it is
// asked from both sides so that it stays symmetric.
TEST_F(CameraRawTest, UrsaIsCinemaDngOfItsOwnClass) {
  HDFBlackMagicURSAUtility ursa;
  EXPECT_EQ(ursa.name(), "Adobe CinemaDNG");
  EXPECT_FALSE(ursa.isEqualToUtility(HDFAdobeCinemaDNGUtility::sharedInstance().get()));
  EXPECT_FALSE(HDFAdobeCinemaDNGUtility::sharedInstance()->isEqualToUtility(&ursa));
}

TEST_F(CameraRawTest, ArriMxfRecognitionMetadataAndPosters) {
  TemporaryFolder folder;
  // Synthetic MXF bytes: no engine opens them, so the clip counts as having sound.
  const std::string path = folder.file("ARRI.MXF");
  ASSERT_TRUE(WriteBytes(path, SyntheticMxfBytes(0, MxfClipProperties(25, false, 90000, 25, 1, 50))));
  ASSERT_TRUE(WriteBytes(folder.file("OTHER.MXF"), SyntheticMxfBytes(0, {})));
  HDFArriMXFUtility utility;
  // The platform utility reports no audio for these bytes, so FFmpeg is not consulted and the
  // answer keeps its default of having sound.
  EXPECT_EQ(NodeType(utility, path), 11u);
  // The fake does not know this name, so the answer is 0 although the file is also written as MXF.
  EXPECT_EQ(NodeType(utility, folder.file("OTHER.MXF")), 0u);
  EXPECT_TRUE(utility.fileAtURLHasAudioTrack(platform::URL::fileURLWithPath(path)));

  // Start Timecode is a key that the generic MXF reading can fill as well, which makes it the one
  // to show the order of merging.
  arri->clip->header = platform::Dictionary{{"Camera Model", "ALEXA Mini"}, {"Start Timecode", "from header"}};
  const auto d = utility.metadataDictionaryForFileAtURL(platform::URL::fileURLWithPath(path), nullptr);
  EXPECT_EQ(d.stringForKey("Camera Model"), "ALEXA Mini");
  EXPECT_EQ(d.stringForKey("Start Timecode"), "from header");  // header keys win
  // The fake header has no Duration, so this value survives from the generic MXF dictionary: 50
  // frames at 25 per second.
  EXPECT_DOUBLE_EQ(d.doubleForKey("Duration"), 2.0);

  std::vector<platform::Data> tiff;
  utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
      platform::URL::fileURLWithPath(path), {0.0, 0.001, 1.0}, 10, [&](const auto& list) { tiff = list; });
  // The last index is 49. Location 0.001 gives 0.049, which truncates to 0 and joins 0.0, so three
  // locations ask for two frames.
  EXPECT_EQ(arri->clip->asked, (std::set<uint64_t>{0, 49}));
  EXPECT_EQ(tiff.size(), 2u);
  platform::ImageRef poster;
  utility.asynchronuslyCreatePosterImageForVideoFileAtURL(platform::URL::fileURLWithPath(path), 10,
                                                          [&](const platform::ImageRef& image) { poster = image; });
  // 0.02 × 49 is 0.98, which truncates to frame 0.
  EXPECT_EQ(arri->clip->asked, (std::set<uint64_t>{0}));  // 2 % of 49 frames
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->width(), 64u);  // full decoded size

  // A clip of no frames decodes nothing and never asks for frame −1.
  EXPECT_TRUE(HDFArriMXFUtility::frameIndexesForLocations({0.0, 1.0}, 0).empty());
  arri->clip->frames = 0;
  // The poster request above left frame 0 in this record, so it must be cleared for the emptiness
  // check below to mean anything.
  arri->clip->asked.clear();
  utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(platform::URL::fileURLWithPath(path), {1.0}, 10,
                                                                  [&](const auto& list) { tiff = list; });
  // The list still held two TIFFs from the earlier request, so finding it empty shows that the
  // completion ran even with nothing to decode.
  EXPECT_TRUE(tiff.empty());
  EXPECT_TRUE(arri->clip->asked.empty());
}

// A plain test without the fixture, so the default decoders answer. The name is the one the fake
// would accept, but the real reader does not open these synthetic bytes, so there is neither a
// node type nor a video track.
TEST(CameraRawWithoutDecoders, EmptyAnswers) {
  TemporaryFolder folder;
  ASSERT_TRUE(WriteBytes(folder.file("ARRI.MXF"), SyntheticMxfBytes(0, {})));
  HDFArriMXFUtility utility;
  EXPECT_EQ(NodeType(utility, folder.file("ARRI.MXF")), 0u);
  EXPECT_FALSE(utility.fileAtURLHasVideoTrack(platform::URL::fileURLWithPath(folder.file("ARRI.MXF"))));
}

}  // namespace
