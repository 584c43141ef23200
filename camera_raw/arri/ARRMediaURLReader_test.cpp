/*
 * Runs the ARRI reader on small frame folders written for each test, from opening a folder to the
 * last buffer of its output. Every test frame carries its number in its red value, so the tests
 * can tell which frame a buffer holds and in what order frames come. The fixture's helpers write
 * the folder, open a reader on it, fetch its video essence and attach its video output; most tests
 * chain them in that order. Other tests cover the choice of proxy size, sound files and the
 * volumes the reader refuses.
 */
#include "camera_raw/arri/ARRMediaURLReader.h"

#include <gtest/gtest.h>

#include "camera_raw/arri/ARRDecodedRGBFrame.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// The frame number a buffer shows: its 8-bit red is 16 + n (mod 256).
int FrameOf(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  const auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  // The result is -1 without pixels, which no frame can give, since real numbers are wrapped to 0
  // to 255.
  if (!foundation || !foundation->sampleBuffer()) return -1;
  const auto& pixels = foundation->sampleBuffer()->imageBuffer();
  if (!pixels) return -1;
  pixels->lockBaseAddress(1);
  // The pixels are 32-bit ARGB, so byte 0 is alpha and byte 1 is red.
  const int red = static_cast<const uint8_t*>(pixels->baseAddress())[1];
  pixels->unlockBaseAddress(1);
  // Adding 256 keeps the value from going negative once red has wrapped: frame 250 has red 10, and
  // 10 − 16 + 256 gives 250 again.
  return (red - 16 + 256) % 256;
}

class ARRMediaURLReaderTest : public ::testing::Test {
 protected:
  // Writes the frames before opening the folder, since the volume is made from what is there.
  // Sound is left out by default; a test that wants it passes its own options.
  std::shared_ptr<ARRMediaURLReader> reader(uint32_t frames, const AriTestFrameSpec& spec = {},
                                            platform::Dictionary options = {{kAVMOmitAudioKey, true}}) {
    EXPECT_TRUE(WriteAriTestFolder(folder.path(), frames, spec));
    return ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(folder.path()),
                                                                  &options);
  }
  std::shared_ptr<ARRVideoMediaEssence> essence(const std::shared_ptr<ARRMediaURLReader>& source,
                                                const std::shared_ptr<AVMMediaEssence>& output = nullptr) {
    platform::Dictionary options;
    if (output) options.set(kAVMOutputEssenceKey, output);
    // Stays null when the reader lists no video essence, so callers check the result before using
    // it.
    std::shared_ptr<ARRVideoMediaEssence> found;
    source->enumerateMediaEssenceListForMediaTypes(
        {platform::kAVMediaTypeVideo}, &options, [&](const std::string&, const AVMMediaEssenceList& list, bool*) {
          if (!list.empty()) found = std::dynamic_pointer_cast<ARRVideoMediaEssence>(list.front());
        });
    return found;
  }
  std::shared_ptr<ARRVideoMediaReaderOutput> output(const std::shared_ptr<ARRMediaURLReader>& source) {
    const auto outputs = source->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr);
    EXPECT_EQ(outputs.size(), 1u);
    auto video = outputs.empty() ? nullptr : std::dynamic_pointer_cast<ARRVideoMediaReaderOutput>(outputs.front());
    if (video) {
      // The output finds its volume through its reader, so it must be added before the first
      // buffer is pulled.
      EXPECT_TRUE(source->addOutput(video));
    }
    return video;
  }
  // Frames are decoded from their files as they are pulled, so the folder has to last as long as
  // the test does.
  TemporaryFolder folder;
};

TEST_F(ARRMediaURLReaderTest, DeliversEveryFrameInOrderThenEnds) {
  const auto source = reader(5);
  ASSERT_NE(source, nullptr);
  const auto video = output(source);
  ASSERT_NE(video, nullptr);
  for (int n = 0; n < 5; ++n) {
    const auto buffer = video->nextMediaBuffer();
    ASSERT_NE(buffer, nullptr) << n;
    EXPECT_EQ(FrameOf(buffer), n);
    // The default test frames run at 25 per second, so frame 3 starts at 0.12 s and each one lasts
    // 0.04 s.
    EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(buffer->pts()), n / 25.0);
    EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(buffer->duration()), 1 / 25.0);
  }
  EXPECT_EQ(video->nextMediaBuffer(), nullptr);
  // A finished output without an error is what tells a normal end from the broken one in the next
  // test, as both return a null buffer.
  EXPECT_TRUE(video->isFinished());
  EXPECT_EQ(video->readingError(), nullptr) << "the end of the clip is no failure";
  // The proxy default quarters the frame; the output is 32-bit ARGB.
  const auto range = source->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, nullptr);
  EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(range.duration), 5 / 25.0);
}

// A frame cut short in the middle ends the stream with the output's reading
// error, so that the list road fails the source instead of a short file.
TEST_F(ARRMediaURLReaderTest, ADamagedMiddleFrameEndsTheStreamWithAnError) {
  const auto source = reader(12);
  ASSERT_NE(source, nullptr);
  // Written after the reader was opened, so the first frame, which supplies the header and the
  // sample for the decode settings, is intact and only the later pull fails.
  ASSERT_TRUE(WriteGarbageFile(folder.file("A001C001_0000006.ari"), 100));
  const auto video = output(source);
  ASSERT_NE(video, nullptr);
  int delivered = 0;
  ::testing::internal::CaptureStderr();
  while (video->nextMediaBuffer()) ++delivered;
  ::testing::internal::GetCapturedStderr();
  // Counting from 0, frames 0 to 5 come out and the damaged frame 6 ends the stream, although good
  // frames follow it.
  EXPECT_EQ(delivered, 6);
  EXPECT_TRUE(video->isFinished());
  EXPECT_NE(video->readingError(), nullptr);
}

// The range's frames are counted at the project rate of the frame headers,
// here 24 per second over more frames than a red byte tells apart. Ranges at
// 25 frames per second are part of the readers' contract suite.
TEST_F(ARRMediaURLReaderTest, RangeOfInterestCountsAtTheProjectRate) {
  AriTestFrameSpec spec;
  spec.projectFps = 24000;
  const auto source = reader(290, spec);
  ASSERT_NE(source, nullptr);
  const auto video = output(source);
  ASSERT_NE(video, nullptr);
  // At 24 frames per second the start at 2 s is frame 48, and 10 s are 240 frames, so the end is
  // frame 288. The clip has 290 frames, so the range ends the reading and not the clip.
  source->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(2, 1), platform::MediaTimeMake(10, 1)));
  std::vector<int> frames;
  while (const auto buffer = video->nextMediaBuffer()) frames.push_back(FrameOf(buffer));
  ASSERT_EQ(frames.size(), 240u);
  EXPECT_EQ(frames.front(), 48);
  // The last frame is 287, since the end frame is not included. A red byte shows it as 287 − 256 =
  // 31.
  EXPECT_EQ(frames.back(), 287 % 256);
  // The index stands at the end frame itself: nothing past the range was decoded.
  EXPECT_EQ(video->nextIndexToDecode(), 288u);
}

// A 64 × 32 clip decodes to 64 × 32, 32 × 16 and 16 × 8 on the proxy ladder.
TEST_F(ARRMediaURLReaderTest, EssenceTakesSmallestDecodeCoveringTheOutput) {
  AriTestFrameSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.projectFps = 23976;
  const auto source = reader(2, spec);
  ASSERT_NE(source, nullptr);
  const auto wanted = [](double w, double h) {
    auto e = AVMFoundationVideoMediaEssence::mediaEssence();
    e->setDimensions(platform::SizeMake(w, h));
    return e;
  };
  struct Case {
    std::shared_ptr<AVMMediaEssence> output;
    double width, height;
    // Without an output the full size is taken. For 40 × 20 the half size is too narrow at 32, so
    // the full size stays. For 20 × 10 the half size is the last to cover it. 16 × 8 equals the
    // quarter size, which is enough. 100 × 100 is larger than any decode, so the full size is used
    // with factor 0.
    int64_t factor;
  } cases[] = {{nullptr, 64, 32, 0},
               {wanted(40, 20), 64, 32, 0},
               {wanted(20, 10), 32, 16, 1},
               {wanted(16, 8), 16, 8, 2},
               {wanted(100, 100), 64, 32, 0}};
  for (const Case& c : cases) {
    const auto found = essence(source, c.output);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->dimensions(), platform::SizeMake(c.width, c.height));
    EXPECT_EQ(found->scaleFactor(), c.factor);
    // The native size is that of the full decode, whichever factor was chosen.
    EXPECT_EQ(found->nativeDimensions(), platform::SizeMake(64, 32));
    EXPECT_EQ(found->pixelFormat(), int64_t(ARRDecodedRGBFrame::nativelyDecodedPixelFormat()));
    EXPECT_EQ(found->frameRate().frames, 24000u);
    EXPECT_EQ(found->frameRate().nominalSeconds, 1001u);
  }
  // The chosen factor travels back as the input essence of an output.
  const auto half = essence(source, wanted(20, 10));
  platform::Dictionary options{{kAVMInputEssenceKey, std::static_pointer_cast<AVMMediaEssence>(half)}};
  const auto outputs = source->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &options);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_TRUE(source->addOutput(outputs.front()));
  const auto first = outputs.front()->nextMediaBuffer();
  ASSERT_NE(first, nullptr);
  const auto pixels = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(first)->sampleBuffer()->imageBuffer();
  // The half factor gives 64 / 2 = 32. The default proxy factor of 2 would give 16, so this width
  // shows that the input essence was followed.
  EXPECT_EQ(pixels->width(), 32u);
  const auto range = source->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, nullptr);
  EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(range.duration), 2 * 1000 / 24000.0);
}

TEST(ARRProxySettingsTest, InputEssenceScaleFactorSelectsTheDecode) {
  struct Case {
    int64_t factor;
    bool proxy;
    bool hasFactor;
    int64_t expected;
  } cases[] = {{0, false, false, 0}, {2, true, true, 2}, {INT64_MAX, true, true, 2}};
  for (const Case& c : cases) {
    auto input = ARRVideoMediaEssence::mediaEssence();
    input->setScaleFactor(c.factor);
    const platform::Dictionary options{{kAVMInputEssenceKey, std::static_pointer_cast<AVMMediaEssence>(input)}};
    const platform::Dictionary settings = ARRProxySettingsForOptions(&options);
    EXPECT_EQ(settings.boolForKey(kARRProxyModeKey), c.proxy);
    EXPECT_EQ(settings.contains(kARRProxyFactorKey), c.hasFactor);
    if (c.hasFactor) {
      EXPECT_EQ(settings.integerForKey(kARRProxyFactorKey), c.expected);
    }
    // The ISO value comes from the defaults and shows that only the proxy entries are changed.
    EXPECT_EQ(settings.integerForKey(kARRISOFactorKey), 800);
  }
}

// The folder's WAV file is read by the audio reader, and its length settles
// the presentation rate of the frames.
TEST_F(ARRMediaURLReaderTest, ReadsTheFoldersSoundFile) {
  TestMovieOptions sound;
  sound.videoEncoder.clear();
  sound.audioEncoder = "pcm_s16le";
  sound.container = "wav";
  sound.timecode.clear();
  sound.frameRateNumerator = 24;
  sound.frameCount = 48;  // 2 s
  std::string error;
  ASSERT_TRUE(WriteTestMovie(folder.file("A001C001.wav"), sound, &error)) << error;
  AriTestFrameSpec spec;
  spec.projectFps = 24000;
  // The empty options replace the helper's default, which would leave the sound out.
  const auto source = reader(48, spec, {});
  ASSERT_NE(source, nullptr);
  ASSERT_NE(source->audioURLReader(), nullptr);
  // 48 frames over 2 s of sound make 24 frames per second, which the reader keeps in its own
  // options.
  EXPECT_DOUBLE_EQ(source->options().doubleForKey(kAVMNumericFrameRateKey), 24.0);
  size_t audioEssences = 0;
  source->enumerateMediaEssenceListForMediaTypes({platform::kAVMediaTypeAudio}, nullptr,
                                                 [&](const std::string& type, const AVMMediaEssenceList& list, bool*) {
                                                   EXPECT_EQ(type, platform::kAVMediaTypeAudio);
                                                   audioEssences += list.size();
                                                 });
  EXPECT_EQ(audioEssences, 1u);
  const auto outputs = source->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(source->addOutput(outputs.front()));
  EXPECT_TRUE(source->beginReading());
  EXPECT_NE(outputs.front()->nextMediaBuffer(), nullptr);
  EXPECT_DOUBLE_EQ(
      platform::MediaTimeGetSeconds(source->durationOfLongestTrackOfMediaType(platform::kAVMediaTypeVideo)), 2.0);
}

TEST_F(ARRMediaURLReaderTest, RefusesOtherVolumesAndOmittedAudio) {
  // No frames have been written yet, so the folder gives no ARRI volume.
  EXPECT_EQ(
      ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(folder.path()), nullptr),
      nullptr);
  // The plain volume type is refused even for the same folder, because the reader asks for an
  // ARRVolume.
  EXPECT_EQ(ARRMediaURLReader::mediaFileReaderWithFrameVolume(
                AVMFrameVolume::volumeForURL(platform::URL::fileURLWithPath(folder.path())), nullptr),
            nullptr);
  const auto source = reader(1);
  ASSERT_NE(source, nullptr);
  const auto audio = AVMMediaReaderOutput::mediaReaderOutputWithMediaType(platform::kAVMediaTypeAudio);
  // This reader was opened with sound left out, so it neither accepts an audio output nor offers
  // one.
  EXPECT_FALSE(source->addOutput(audio));
  EXPECT_TRUE(source->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr).empty());
  EXPECT_EQ(source->bitDepthOfFirstTrackOfMediaType(platform::kAVMediaTypeVideo), 16u);
  EXPECT_TRUE(source->canAutoScaleVideo());
}

}  // namespace
