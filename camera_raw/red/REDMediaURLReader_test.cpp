/*
 * Checks the RED reader from the factory to the decoded pixels, on small clips written into a
 * temporary folder. A test describes a clip, opens a reader on it and then asks for essences or
 * pulls buffers. The fixture's videoOutput follows the order the reader needs: get the video
 * essence, hand it back as the input essence, make the output and add it to the reader. Expected
 * values follow from the clip's spec, such as its frame count, size and rate.
 */
#include "camera_raw/red/REDMediaURLReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "camera_raw/red/REDMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/four_char_code.h"
#include "testing/media_fixtures.h"
#include "testing/red_test_clip.h"

using namespace vardelune_testing;

namespace {

constexpr uint32_t kB48R = platform::FourCharCode("b48r");
constexpr uint32_t kBGRA = platform::FourCharCode("BGRA");
constexpr uint32_t kB64A = platform::FourCharCode("b64a");

// The format matters as well as the size: the reader takes its decode depth from this essence, so
// kB64A leads to b48r frames and 32 to BGRA.
std::shared_ptr<AVMFoundationVideoMediaEssence> OutputEssence(double width, double height, uint32_t format) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setDimensions(platform::SizeMake(width, height));
  essence->setPixelFormat(format);
  return essence;
}

class REDMediaURLReaderTest : public ::testing::Test {
 protected:
  // A second call with the same name in one test writes to the same path, so a test that needs two
  // clips has to name them apart.
  platform::URL clip(const REDTestClipSpec& spec, const std::string& name = "A001_C001.R3D") {
    const std::string path = folder.file(name);
    EXPECT_TRUE(WriteREDTestClip(path, spec));
    return platform::URL::fileURLWithPath(path);
  }

  std::shared_ptr<REDVideoMediaEssence> videoEssence(const std::shared_ptr<REDMediaURLReader>& reader,
                                                     const platform::Dictionary& options) {
    // Stays null when no video list is reported, when the list is empty or when its first essence
    // is not a RED one. Callers check for that.
    std::shared_ptr<REDVideoMediaEssence> found;
    reader->enumerateMediaEssenceListForMediaTypes(
        {platform::kAVMediaTypeVideo}, &options, [&](const std::string& type, const AVMMediaEssenceList& list, bool*) {
          EXPECT_EQ(type, platform::kAVMediaTypeVideo);
          if (!list.empty()) found = std::dynamic_pointer_cast<REDVideoMediaEssence>(list.front());
        });
    return found;
  }

  // A video output that decodes in the essence's own format.
  std::shared_ptr<REDMediaReaderOutput> videoOutput(const std::shared_ptr<REDMediaURLReader>& reader,
                                                    const std::shared_ptr<AVMMediaEssence>& outputEssence = nullptr) {
    platform::Dictionary options;
    if (outputEssence) options.set(kAVMOutputEssenceKey, platform::Value(outputEssence));
    // The output essence is already in the options here, so its size and depth shape the input
    // essence.
    const auto input = videoEssence(reader, options);
    EXPECT_NE(input, nullptr);
    // Without an input essence the reader makes no video output. The cast stores it under the base
    // type that the reader asks the dictionary for.
    options.set(kAVMInputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(input)));
    const auto outputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &options);
    EXPECT_EQ(outputs.size(), 1u);
    auto output = outputs.empty() ? nullptr : std::dynamic_pointer_cast<REDMediaReaderOutput>(outputs.front());
    // The fatal ASSERT macros return without a value and cannot be used in a helper that returns
    // one, so failures are recorded here and the tests check the pointer themselves.
    EXPECT_NE(output, nullptr);
    if (output) {
      EXPECT_TRUE(reader->addOutput(output));
    }
    return output;
  }

  // The framework builds a new fixture for each test, so clips with the same default name do not
  // meet across tests.
  TemporaryFolder folder;
};

TEST_F(REDMediaURLReaderTest, FactoryRefusesWhatIsNoClipAndExtractsSound) {
  const std::string garbage = folder.file("A002_C003.R3D");
  // The name has the clip extension but the content is no clip, so the refusal has to come from
  // looking into the file.
  ASSERT_TRUE(WriteGarbageFile(garbage, 65536, "RED2"));
  EXPECT_EQ(REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(garbage), nullptr),
            nullptr);

  REDTestClipSpec spec;
  spec.channelMask = 3;
  spec.audioBlockCount = 4;
  spec.audioBlockSize = 4000;  // 500 stereo frames of 32-bit samples each
  const platform::URL url = clip(spec);
  const std::string temporary = folder.file("scratch/audio");
  // A folder is given along with the omit flag, so only the flag can be what stops the extraction.
  // This case must come before the one that extracts, because it checks that the folder does not
  // exist.
  const platform::Dictionary omit = {{kAVMTempDirectory, temporary}, {kAVMOmitAudioKey, true}};
  const auto silent = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &omit);
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(silent->audioURLReader(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(temporary));

  const platform::Dictionary options = {{kAVMTempDirectory, temporary}};
  // Neither "scratch" nor "audio" exists yet, so the factory has to make both levels.
  const auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->audioURLReader(), nullptr);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  // The rest of the name is the time of the extraction, so only the prefix can be compared.
  EXPECT_EQ(names[0].rfind("ExtractedR3DAudio-", 0), 0u);
  const platform::MediaTimeRange audioRange =
      reader->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeAudio, nullptr);
  // Four blocks of 500 frames make 2000 frames, about 0.042 s at 48000 per second.
  EXPECT_NEAR(platform::MediaTimeGetSeconds(audioRange.duration), 2000.0 / 48000.0, 1e-3);
  std::vector<std::string> types;
  reader->enumerateMediaEssenceListForMediaTypes(
      {platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio},
      [&](const std::string& type, const AVMMediaEssenceList&, bool*) { types.push_back(type); });
  EXPECT_EQ(types, (std::vector<std::string>{platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio}));
}

TEST_F(REDMediaURLReaderTest, EssenceScaleFromOptionsAndOutputSize) {
  REDTestClipSpec spec;
  spec.width = 4096;
  spec.height = 2160;
  spec.frames = 0;  // only the header: the essence list opens no frame
  spec.frameRate = 23.976f;
  const auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip(spec), nullptr);
  ASSERT_NE(reader, nullptr);

  // Each row gives the options and the scale and format they must lead to. With the factor 0.5 the
  // 1x1 output would allow 16, but the option wins and gives 2, while the format still follows the
  // output essence. 256x135 is exactly a sixteenth of 4096x2160, so it tests that an equal size
  // counts as covered. 5000x2000 is wider than the clip and keeps the full size, though its height
  // would fit.
  const struct {
    platform::Dictionary options;
    int64_t scale;
    uint32_t format;
  } cases[] = {
      {{}, 1, kBGRA},
      {{{kAVMScaleFactorKey, 0.3}}, 4, kBGRA},
      {{{kAVMScaleFactorKey, 0.1}}, 16, kBGRA},
      {{{kAVMScaleFactorKey, 3.7}}, 3, kBGRA},
      {{{kAVMScaleFactorKey, 0.5}, {kAVMOutputEssenceKey, platform::Value(OutputEssence(1, 1, kB64A))}}, 2, kB48R},
      {{{kAVMOutputEssenceKey, platform::Value(OutputEssence(1920, 1080, kB64A))}}, 2, kB48R},
      {{{kAVMOutputEssenceKey, platform::Value(OutputEssence(4096, 2160, 32))}}, 1, kBGRA},
      {{{kAVMOutputEssenceKey, platform::Value(OutputEssence(5000, 2000, 32))}}, 1, kBGRA},
      {{{kAVMOutputEssenceKey, platform::Value(OutputEssence(256, 135, 32))}}, 16, kBGRA},
      // An output essence without a size keeps the clip's size.
      {{{kAVMOutputEssenceKey, platform::Value(OutputEssence(0, 0, 32))}}, 1, kBGRA},
  };
  // One reader serves all rows, as the options are passed with each call.
  for (const auto& c : cases) {
    const auto essence = videoEssence(reader, c.options);
    ASSERT_NE(essence, nullptr);
    EXPECT_EQ(essence->scaleFactor(), c.scale);
    EXPECT_EQ(essence->pixelFormat(), int64_t(c.format));
    EXPECT_EQ(essence->formatId(), int64_t(c.format));
    EXPECT_EQ(essence->nativeDimensions(), platform::SizeMake(4096, 2160));
    const double expectedWidth = c.scale < 2 ? 4096 : 4096.0 / double(c.scale);
    EXPECT_DOUBLE_EQ(essence->dimensions().width, expectedWidth);
    // The clip's 23.976 is matched to the exact rate of 24000 over 1001.
    EXPECT_EQ(essence->frameRate(), AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
    // Holds for the BGRA rows too: this depth does not follow the pixel format.
    EXPECT_EQ(essence->pixelBitDepth(), 16);
  }
}

// The track and its buffers are timed in the clip's own frames (time scale
// 25000 at 25 per second), and the range's start frame is decoded first.
// Which frames a range selects is part of the readers' contract suite.
TEST_F(REDMediaURLReaderTest, RangesAreTimedInTheClipsFrames) {
  REDTestClipSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.frames = 400;
  const auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip(spec), nullptr);
  ASSERT_NE(reader, nullptr);
  const platform::MediaTimeRange whole =
      reader->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, nullptr);
  // 400 frames of 1000 ticks each are 16 s at 25000 ticks per second.
  EXPECT_EQ(whole.duration.value, 400 * 1000);
  EXPECT_EQ(whole.duration.timescale, 25000);

  const auto output = videoOutput(reader);
  ASSERT_NE(output, nullptr);
  // The range goes in before the first pull, since it decides which frame is decoded first.
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(10, 1), platform::MediaTimeMake(5, 1)));
  ASSERT_TRUE(reader->beginReading());
  int count = 0;
  while (const auto buffer = output->nextMediaBuffer()) {
    if (count == 0) {
      // The counter already points past the frame just returned, so 251 means that frame 250, at
      // 10 s, came first.
      EXPECT_EQ(output->nextFrameToDecode(), 251u);
    }
    // Buffer times start at 0 with the range, not at the 10 s where it begins in the clip.
    EXPECT_EQ(buffer->pts().value, int64_t(count) * 1000);
    EXPECT_EQ(buffer->pts().timescale, 25000);
    ++count;
  }
  // 10 s to 15 s at 25 frames per second: frames 250 to 375, the end frame included.
  EXPECT_EQ(count, 126);
  EXPECT_EQ(output->lastIndexToDecode(), 375u);
}

TEST_F(REDMediaURLReaderTest, RangeStartUsesRealSecondsAtNtscRates) {
  REDTestClipSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.frames = 300;
  spec.frameRate = 23.976f;
  const auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip(spec), nullptr);
  const auto output = videoOutput(reader);
  ASSERT_NE(output, nullptr);
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(10, 1), platform::MediaTimeMake(1, 1)));
  ASSERT_NE(output->nextMediaBuffer(), nullptr);
  // Frame 240 was decoded first: 10 s at 24 frames per second. At 24000/1001 the product is
  // 239.76, which would give 239 if it were cut down, so this value tells the two apart.
  EXPECT_EQ(output->nextFrameToDecode(), 241u);
}

TEST_F(REDMediaURLReaderTest, OutputsConvertToTheOutputEssenceFormat) {
  REDTestClipSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.frames = 2;
  const auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip(spec), nullptr);
  // Half of 64x32 makes the reader decode at scale 2, so this covers the reduced size and the
  // format conversion together.
  const auto output = videoOutput(reader, OutputEssence(32, 16, kB64A));
  ASSERT_NE(output, nullptr);
  const auto buffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(output->nextMediaBuffer());
  ASSERT_NE(buffer, nullptr);
  const auto picture = buffer->sampleBuffer()->imageBuffer();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixelFormatType(), kB64A);
  EXPECT_EQ(picture->width(), 32u);
  picture->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  // Row 5, column 20; a b64a pixel takes 8 bytes, four 16-bit channels with alpha first.
  const auto* pixel = static_cast<const uint8_t*>(picture->baseAddress()) + 5 * picture->bytesPerRow() + 20 * 8;
  uint16_t rgb[3];
  // At scale 2, pixel (20, 5) of the output corresponds to (40, 10) in the full-size clip.
  REDTestClipPixel(0, 40, 10, rgb);
  // The channels are stored high byte first, so they are put together by hand. Bytes 2 and 3 hold
  // red, bytes 6 and 7 blue.
  EXPECT_EQ(pixel[2] << 8 | pixel[3], rgb[0]);
  EXPECT_EQ(pixel[6] << 8 | pixel[7], rgb[2]);
  picture->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
}

TEST_F(REDMediaURLReaderTest, AFrameThatFailsEndsReadingWithAnError) {
  REDTestClipSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.frames = 4;
  const platform::URL url = clip(spec);
  const auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr);
  const auto output = videoOutput(reader);
  ASSERT_NE(output, nullptr);
  ASSERT_NE(output->nextMediaBuffer(), nullptr);  // loads the clip
  // The file loses its later frames while the clip is open.
  ASSERT_EQ(truncate(url.path().c_str(), off_t(R3DSDK::kTestClipHeaderSize + 2 * 16 * 16 * 6)), 0);
  // The cut keeps the header and two frames of 16 * 16 * 6 = 1536 bytes, so frame 1 can still be
  // read and frame 2 is the first one lost.
  ASSERT_NE(output->nextMediaBuffer(), nullptr);
  EXPECT_EQ(output->readingError(), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(output->isFinished());
  // A lost frame is a stream cut short, not the end of the clip.
  EXPECT_NE(output->readingError(), nullptr);
  // The index stays on the frame that failed, and the next pull tries frame 2 again and fails the
  // same way without moving on.
  EXPECT_EQ(output->nextFrameToDecode(), 2u);
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  EXPECT_EQ(output->nextFrameToDecode(), 2u);
}

TEST_F(REDMediaURLReaderTest, ReaderAnswers) {
  REDTestClipSpec spec;
  spec.frames = 1;
  const auto reader = REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip(spec), nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->canAutoScaleVideo());
  EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(platform::kAVMediaTypeVideo), 16u);
  EXPECT_EQ(*reader->readerOutputClassForMediaType(platform::kAVMediaTypeVideo), typeid(REDMediaReaderOutput));
  EXPECT_FALSE(reader->beginReading()) << "no outputs yet";
  std::vector<uint64_t> formats;
  reader->enumerateReaderSupportedPixelFormatsWithBlock([&](uint64_t format, bool*) { formats.push_back(format); });
  // The order counts as well: the block gets b48r before BGRA.
  EXPECT_EQ(formats, (std::vector<uint64_t>{kB48R, kBGRA}));
  // Null options carry no input essence, so there is no scale or depth to open a queue with and
  // the list is empty.
  EXPECT_TRUE(reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr).empty());
  EXPECT_TRUE(reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr).empty());
  EXPECT_FALSE(reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType(platform::kAVMediaTypeAudio)));
}

}  // namespace
