/*
 * Checks the frame-sequence readers from the choice of a rate to the pixels that come out. The
 * first tests use volumes of made-up file names, since rates and ranges need only a frame count.
 * The tests on a temporary folder write real images, open the folder, attach a video output and
 * pull buffers until the first null. The fixtures paint each image with its frame number, so a
 * test can tell which file a buffer came from apart from the time it is stamped with. The shared
 * contract for frame-volume readers is run on an image folder at the end.
 */
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"

#include <gtest/gtest.h>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationVideoFrameMediaReaderOutput.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "testing/camera_raw_contract.h"
#include "testing/frame_reading_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/read_fixtures.h"

namespace {

using platform::kAVMediaTypeAudio;
using platform::kAVMediaTypeVideo;
using read_fixtures::TemporaryFolder;

platform::URL FolderURL(const TemporaryFolder& folder) { return platform::URL::fileURLWithPath(folder.path(), true); }

// A WAV file of `seconds` of tone.
void WriteSound(const std::string& path, int seconds) {
  // Clearing the video encoder and the timecode leaves a file with sound alone. Its length is
  // still given in frames at 25 per second, so 4 seconds are 100 frames.
  vardelune_testing::TestMovieOptions sound;
  sound.videoEncoder.clear();
  sound.timecode.clear();
  sound.audioEncoder = "pcm_s16le";
  sound.container = "wav";
  sound.frameCount = 25 * seconds;
  std::string error;
  // A failed ASSERT returns from this helper only; the test that called it is marked as failed but
  // runs on.
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(path, sound, &error)) << error;
}

// The files need not exist, because the tests that use this volume count frames and decode none.
std::shared_ptr<AVMFrameVolume> VolumeOfFrames(size_t count) {
  AVMURLList frames;
  for (size_t i = 0; i < count; ++i) frames.push_back(platform::URL::fileURLWithPath("/frames/f" + std::to_string(i)));
  return AVMFrameVolume::volumeForURL(platform::URL::fileURLWithPath("/frames", true), frames, platform::URL(),
                                      platform::URL());
}

TEST(AVMFrameSequenceMediaURLReader, SettlesThePresentationRate) {
  struct Case {
    const char* name;
    std::optional<double> numericRate;
    std::optional<bool> dropFrame;
    uint64_t expected;
  };
  // Expected codes come from the same conversion the reader uses, so these cases check which rate
  // and drop-frame flag reach it. A missing flag must act like false, and with neither rate nor
  // sound the reader falls back to 25 fps.
  const Case cases[] = {
      {"29.97 drop frame", 29.97, true, AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97, true)},
      {"29.97 non-drop", 29.97, false, AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97, false)},
      {"29.97 without the flag", 29.97, std::nullopt, AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97, false)},
      {"nothing to go by", std::nullopt, std::nullopt, 0x70019},
  };
  for (const auto& c : cases) {
    platform::Dictionary options;
    if (c.numericRate) options.set(kAVMNumericFrameRateKey, *c.numericRate);
    if (c.dropFrame) options.set(kAVMDropFrameKey, *c.dropFrame);
    // Settling writes the rate into the volume, so each case takes a new one.
    auto volume = VolumeOfFrames(10);
    auto reader = AVMFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume(volume, &options);
    ASSERT_TRUE(reader) << c.name;
    EXPECT_EQ(volume->presentationFrameRate(), c.expected) << c.name;
    // The reader's own option must hold the same rate as the volume, in its numeric form.
    EXPECT_DOUBLE_EQ(reader->options().doubleForKey(kAVMNumericFrameRateKey),
                     AVMFrameRate::numericFrameRateForVideoFrameRate(c.expected))
        << c.name;
  }
  // Shows that the flag really changes the code; otherwise the drop and non-drop cases above could
  // not be told apart.
  EXPECT_TRUE(AVMFrameRate::isDropframe(AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97, true)));
  EXPECT_FALSE(AVMFrameRate::isDropframe(AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97, false)));
  EXPECT_EQ(AVMFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume(nullptr, nullptr), nullptr);
}

TEST(AVMFrameSequenceMediaURLReader, RateFromTheLengthOfTheSound) {
  TemporaryFolder folder;
  WriteSound(folder.file("sound.wav"), 4);
  // 100 frames over 4 s of sound make 25 frames per second.
  auto volume = VolumeOfFrames(100);
  volume->setAudioFileURL(platform::URL::fileURLWithPath(folder.file("sound.wav")));
  // No options are passed, which is what lets the sound decide the rate.
  auto reader = AVMFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume(volume, nullptr);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->audioURLReader());
  EXPECT_EQ(volume->presentationFrameRate(), 0x70019u);
  EXPECT_DOUBLE_EQ(reader->options().doubleForKey(kAVMNumericFrameRateKey), 25.0);
  EXPECT_EQ(reader->fileURLForMediaType(kAVMediaTypeAudio).lastPathComponent(), "sound.wav");
  EXPECT_NEAR(
      platform::MediaTimeGetSeconds(reader->timeRangeOfFirstTrackWithMediaType(kAVMediaTypeAudio, nullptr).duration),
      4.0, 0.01);
}

TEST(AVMFrameSequenceMediaURLReader, VideoRangeCountsTheFramesAtTheRate) {
  auto reader = AVMFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume(VolumeOfFrames(250), nullptr);
  ASSERT_TRUE(reader);
  const platform::Dictionary at25{{kAVMNumericFrameRateKey, 25.0}};
  // Null options must give the same range as 25 fps named outright, since the reader then uses the
  // rate it settled, here the fallback.
  for (const platform::Dictionary* options : {&at25, static_cast<const platform::Dictionary*>(nullptr)}) {
    const auto range = reader->timeRangeOfFirstTrackWithMediaType(kAVMediaTypeVideo, options);
    EXPECT_EQ(range.start.value, 0);
    // 250 frames of 1000 ticks each, at 25000 ticks per second.
    EXPECT_EQ(range.duration.value, 250000);
    EXPECT_EQ(range.duration.timescale, 25000);
  }
  // The separated reader's answers without an audio file.
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(reader->timeRangeOfFirstTrackWithMediaType(kAVMediaTypeAudio, nullptr)));
  // A missing audio file has two different answers: the range is invalid, while the duration is a
  // valid zero.
  EXPECT_EQ(platform::MediaTimeCompare(reader->durationOfLongestTrackOfMediaType(kAVMediaTypeAudio),
                                       platform::kMediaTimeZero),
            0);
  // This class counts video frames but decodes none, so it names no video output class; only the
  // platform reader does.
  EXPECT_EQ(reader->readerOutputClassForMediaType(kAVMediaTypeVideo), nullptr);
}

// Gives each test a folder of its own, along with helpers to open it, attach a video output and
// read back the times and frame numbers of its buffers.
class SequenceFolder : public testing::Test {
 protected:
  // The volume is made from the folder in this call, so tests write their files first.
  std::shared_ptr<AVMFoundationFrameSequenceMediaURLReader> open(const platform::Dictionary* options = nullptr) {
    return AVMFoundationFrameSequenceMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(FolderURL(folder), options);
  }
  // The attached video output of a reader.
  std::shared_ptr<AVMFoundationVideoFrameMediaReaderOutput> videoOutput(
      const std::shared_ptr<AVMFoundationFrameSequenceMediaURLReader>& reader,
      const platform::Dictionary* options = nullptr) {
    auto outputs = reader->unattachedReaderOutputForMediaType(kAVMediaTypeVideo, options);
    // An output must be added to the reader before it is pulled, as it gets its frame volume only
    // then. A refused output gives nullptr.
    if (outputs.size() != 1 || !reader->addOutput(outputs[0])) return nullptr;
    return std::dynamic_pointer_cast<AVMFoundationVideoFrameMediaReaderOutput>(outputs[0]);
  }
  // Presentation times in frame periods of the buffers until the first nil.
  static std::vector<double> stamps(AVMMediaReaderOutput& output, double framePeriod = 0.04) {
    std::vector<double> periods;
    // A null buffer ends the list both at the end of the sequence and at a frame that fails, so
    // callers check readingError() to tell the two apart.
    while (auto buffer = output.nextMediaBuffer()) {
      periods.push_back(platform::MediaTimeGetSeconds(buffer->pts()) / framePeriod);
      // Keeps an output that never ends from hanging the test.
      if (periods.size() > 5000) break;
    }
    return periods;
  }
  // The red sample of the first pixel, which the fixtures set to the frame number.
  static int marker(const std::shared_ptr<AVMMediaBuffer>& buffer) {
    auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
    auto sample = platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
    auto pixels = sample ? sample->imageBuffer() : nullptr;
    // The base address may be read only while the buffer is locked. The -1 for a failure cannot be
    // mistaken for a sample, which lies between 0 and 255.
    if (!pixels || pixels->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess)
      return -1;
    const int red = static_cast<const uint8_t*>(pixels->baseAddress())[1];  // A, R, G, B
    pixels->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
    return red;
  }
  TemporaryFolder folder;
};

TEST_F(SequenceFolder, TenFilesStampedFromZero) {
  read_fixtures::WriteNumberedPNGs(folder, 10);
  auto reader = open();
  ASSERT_TRUE(reader);
  auto output = videoOutput(reader);
  ASSERT_TRUE(output);
  EXPECT_TRUE(reader->beginReading());
  const auto periods = stamps(*output);
  ASSERT_EQ(periods.size(), 10u);
  // The default period is 0.04 s, one frame at 25 fps, so the stamps come out as the whole numbers
  // 0 to 9.
  for (size_t i = 0; i < periods.size(); ++i) EXPECT_NEAR(periods[i], double(i), 1e-9);
  // A normal end: finished, with no error, and a further pull still gives null.
  EXPECT_TRUE(output->isFinished());
  EXPECT_EQ(output->readingError(), nullptr);
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  // 10 frames of 0.04 s each.
  EXPECT_NEAR(platform::MediaTimeGetSeconds(reader->durationOfLongestTrackOfMediaType(kAVMediaTypeVideo)), 0.4, 1e-9);
}

TEST_F(SequenceFolder, RangeOfInterestSelectsFilesAndStampsFromZero) {
  read_fixtures::WriteNumberedPNGs(folder, 120, 4, 2);
  auto reader = open();
  ASSERT_TRUE(reader);
  auto output = videoOutput(reader);
  ASSERT_TRUE(output);
  // From 2 s to 4 s at 25 fps is file 50 to file 100. The end file is included, which makes 51
  // buffers, the first of them pulled separately below.
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(2, 1), platform::MediaTimeMake(2, 1)));
  auto first = output->nextMediaBuffer();
  ASSERT_TRUE(first);
  EXPECT_EQ(marker(first), 50);
  // Stamps count from the start of the range, not from the start of the sequence.
  EXPECT_EQ(platform::MediaTimeGetSeconds(first->pts()), 0.0);
  const auto rest = stamps(*output);
  ASSERT_EQ(rest.size(), 50u);  // files 51 to 100
  // File 100 is the 51st buffer, so its stamp is 50 periods.
  EXPECT_NEAR(rest.back(), 50.0, 1e-9);

  // A range past the last file stops at the last file.
  auto late = open();
  auto lateOutput = videoOutput(late);
  // Starts at file 100 of 120 and reaches far past the end, leaving files 100 to 119.
  late->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(4, 1), platform::MediaTimeMake(60, 1)));
  EXPECT_EQ(stamps(*lateOutput).size(), 20u);
}

TEST_F(SequenceFolder, NtscRangesUseTheSecondsOfTheStamps) {
  // At 29.97 fps frame 1000 is shown from 1000 × 1001/30000 s on.
  read_fixtures::WriteNumberedPNGs(folder, 1003, 2, 2);
  const platform::Dictionary options{{kAVMNumericFrameRateKey, 29.97}};
  auto reader = open(&options);
  ASSERT_TRUE(reader);
  auto output = videoOutput(reader);
  ASSERT_TRUE(output);
  // Starts at 1001000 ticks of 1/30000 s, which divided by 1001 ticks a frame is index 1000.
  // Counting at a round 30 fps would pick file 1001 instead.
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(1000 * 1001, 30000), platform::MediaTimeMake(1001, 30000)));
  auto first = output->nextMediaBuffer();
  ASSERT_TRUE(first);
  // The marker is a single byte, so the frame number wraps at 256 and file 1000 shows 232.
  EXPECT_EQ(marker(first), 1000 % 256);
  // The range lasts one frame, and the file at its end is read as well.
  EXPECT_EQ(output->lastIndexToDecode(), 1001u);
  // The length of a frame is exact in ticks, with no rounding to a decimal fraction of a second.
  EXPECT_EQ(first->duration().value, 1001);
  EXPECT_EQ(first->duration().timescale, 30000);
}

TEST_F(SequenceFolder, UndecodableFileIsReportedAndReadingCanGoOn) {
  read_fixtures::WriteNumberedPNGs(folder, 5);
  // Replaces the third of the five images, index 2, with bytes that do not decode.
  read_fixtures::WriteText(folder.file("frame_00002.png"), "not a picture");
  auto reader = open();
  auto output = videoOutput(reader);
  ASSERT_TRUE(output);
  // Files 0 and 1 are delivered, and the failure at file 2 ends the loop with a null buffer.
  EXPECT_EQ(stamps(*output).size(), 2u);
  // isFinished() is true after a failure too, though the output can still be pulled.
  EXPECT_TRUE(output->isFinished());
  ASSERT_TRUE(output->readingError());  // not a normal end
  // The next pull moves on to file 3 and does not try the broken file again.
  auto fourth = output->nextMediaBuffer();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(marker(fourth), 3);
  // The failed file takes up no time: file 3 gets the stamp 2 × 0.04 s that file 2 would have had.
  EXPECT_NEAR(platform::MediaTimeGetSeconds(fourth->pts()), 0.08, 1e-9);  // the third slot
}

TEST_F(SequenceFolder, FrameRateConverterDropsAndRepeatsFiles) {
  read_fixtures::WriteNumberedPNGs(folder, 6);
  {
    auto reader = open();
    auto output = videoOutput(reader);
    // The pattern says how many times each file is delivered and starts over when it runs out.
    // With 1, 0 every second file is dropped, leaving 0, 2 and 4.
    output->setFrameRateConverter(
        std::make_shared<vardelune_testing::PatternRateConverter>(std::vector<int64_t>{1, 0}));
    std::vector<int> markers;
    while (auto buffer = output->nextMediaBuffer()) markers.push_back(marker(buffer));
    EXPECT_EQ(markers, (std::vector<int>{0, 2, 4}));
  }
  {
    auto reader = open();
    auto output = videoOutput(reader);
    // Each file is delivered twice, so 6 files give 12 buffers.
    output->setFrameRateConverter(std::make_shared<vardelune_testing::PatternRateConverter>(std::vector<int64_t>{2}));
    std::vector<int> markers;
    std::vector<double> periods;
    while (auto buffer = output->nextMediaBuffer()) {
      markers.push_back(marker(buffer));
      periods.push_back(platform::MediaTimeGetSeconds(buffer->pts()) / 0.04);
      // Stops a converter that would repeat without end; the expected count is 12.
      if (markers.size() > 20) break;
    }
    EXPECT_EQ(markers, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    ASSERT_EQ(periods.size(), 12u);
    // Repeated buffers get stamps of their own, so the twelfth stands at period 11 although it
    // shows file 5.
    EXPECT_NEAR(periods[11], 11.0, 1e-9);
  }
  {
    auto reader = open();
    auto output = videoOutput(reader);
    // When the pattern drops every file, the first pull must run through to the end and give null
    // rather than wait for a frame.
    output->setFrameRateConverter(std::make_shared<vardelune_testing::PatternRateConverter>(std::vector<int64_t>{0}));
    EXPECT_EQ(output->nextMediaBuffer(), nullptr);
    EXPECT_TRUE(output->isFinished());
  }
}

// Makes a real transformer, counts the requests and keeps the latest one, so a test can check both
// how often the output asks and that it uses the very object it was given.
class CountingDelegate : public AVMMediaReaderOutputDelegate {
 public:
  std::shared_ptr<AVMMediaTransformer> mediaTransformerForInputEssence(const std::shared_ptr<AVMMediaEssence>& input,
                                                                       const std::shared_ptr<AVMMediaEssence>& output,
                                                                       const platform::Dictionary& options) override {
    ++calls;
    made = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, output, options);
    return made;
  }
  int calls = 0;
  std::shared_ptr<AVMMediaTransformer> made;
};

TEST_F(SequenceFolder, TransformerOnlyForAnotherFormatOrSize) {
  read_fixtures::WriteNumberedPNGs(folder, 3, 16, 8);
  // Builds reader options that ask for a given pixel format and size.
  auto essenceOptions = [](uint32_t format, platform::Size size) {
    auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setPixelFormat(format);
    essence->setDimensions(size);
    // The essence is put into the options as a pointer to the base class.
    return platform::Dictionary{
        {kAVMOutputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(essence))}};
  };
  {
    // Equals the 16 by 8, 32-bit pictures on disk, so the frames pass through untouched and no
    // transformer is made.
    const auto same = essenceOptions(32, {16, 8});
    auto reader = open();
    auto output = videoOutput(reader, &same);
    ASSERT_TRUE(output->nextMediaBuffer());
    EXPECT_EQ(output->transformer(), nullptr);
  }
  {
    // The same format at half the size is enough to need a transformer.
    const auto smaller = essenceOptions(32, {8, 4});
    auto reader = open();
    auto output = videoOutput(reader, &smaller);
    auto delegate = std::make_shared<CountingDelegate>();
    // Set before the first pull, since that is when the transformer is requested.
    output->setDelegate(delegate);
    auto buffer = output->nextMediaBuffer();
    ASSERT_TRUE(buffer);
    // A second frame must reuse the transformer of the first, which keeps the count at 1.
    output->nextMediaBuffer();
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_EQ(output->transformer(), delegate->made);
  }
}

TEST_F(SequenceFolder, EssencesAudioAndOutputsOfOtherKinds) {
  read_fixtures::WriteNumberedPNGs(folder, 4, 16, 8);
  // A sound file lying in the folder becomes the volume's audio file without being named in any
  // option.
  WriteSound(folder.file("sound.wav"), 1);
  auto reader = open();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->audioURLReader());
  std::map<std::string, AVMMediaEssenceList> reported;
  reader->enumerateMediaEssenceListForMediaTypes(
      {kAVMediaTypeVideo, kAVMediaTypeAudio},
      [&](const std::string& type, const AVMMediaEssenceList& list, bool*) { reported[type] = list; });
  ASSERT_EQ(reported[kAVMediaTypeVideo].size(), 1u);
  auto video = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(reported[kAVMediaTypeVideo][0]);
  // The fixture images have 8 bits a sample, which are described as 32-bit pixels.
  EXPECT_EQ(video->pixelFormat(), 32);
  EXPECT_EQ(video->dimensions().width, 16);
  // The rate the reader presents its frames at, settled from the sound's
  // length, not the default.
  EXPECT_EQ(video->frameRate(),
            AVMFrameRate::fpsForFloatingPointFrameRate(reader->options().doubleForKey(kAVMNumericFrameRateKey)));
  // 4 frames against 1 s of sound lie far from 25 fps, so the default here would mean the sound
  // was ignored.
  EXPECT_NE(video->frameRate(), (AVMFramesPerSeconds{25000, 1000, 1000}));
  EXPECT_EQ(reported[kAVMediaTypeAudio].size(), 1u);

  auto audioOutputs = reader->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(audioOutputs.size(), 1u);
  EXPECT_TRUE(reader->addOutput(audioOutputs[0]));
  EXPECT_EQ(reader->readerOutputClassForMediaType(kAVMediaTypeVideo),
            &typeid(AVMFoundationVideoFrameMediaReaderOutput));
  // A plain output for video is refused: this reader takes only the class that can be given its
  // frame volume.
  EXPECT_FALSE(reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeVideo)));
  // The audio output is already added, as beginReading() fails while the reader has none.
  EXPECT_TRUE(reader->beginReading());
  // Audio buffers come from the platform reader that beginReading() has just started.
  EXPECT_TRUE(audioOutputs[0]->nextMediaBuffer());

  // Audio left out by the options.
  const platform::Dictionary omit{{kAVMOmitAudioKey, true}};
  // The sound file is still in the folder; the flag alone keeps it from being read.
  auto silent = open(&omit);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->audioURLReader(), nullptr);
  EXPECT_TRUE(silent->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr).empty());
  EXPECT_FALSE(silent->beginReading());  // no outputs yet
  ASSERT_TRUE(videoOutput(silent));
  // With a video output and no audio reader there is nothing to start, and the call succeeds.
  EXPECT_TRUE(silent->beginReading());
}

TEST_F(SequenceFolder, DeepImagesAreDescribedAs64Bit) {
  platform::Bitmap deep;
  deep.width = 4;
  deep.height = 2;
  deep.samplesPerPixel = 4;
  // 64 bits over 4 samples are 16 bits a sample, above the limit of 8 for 32-bit pixels.
  deep.bitsPerPixel = 64;
  // 4 pixels of 8 bytes each.
  deep.bytesPerRow = 4 * 8;
  deep.hasAlpha = true;
  deep.bytes.assign(deep.bytesPerRow * deep.height, 0x7F);
  ASSERT_TRUE(read_fixtures::WriteFile(folder.file("deep.png"), platform::EncodePNG(deep)));
  auto reader = open();
  ASSERT_TRUE(reader);
  // Starts as a value that is not expected, so the test fails if the essence is never reported.
  int64_t format = 0;
  reader->enumerateMediaEssenceListForMediaTypes(
      {kAVMediaTypeVideo}, [&](const std::string&, const AVMMediaEssenceList& list, bool*) {
        format = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(list.at(0))->pixelFormat();
      });
  EXPECT_EQ(format, platform::FourCharCode("b64a"));
}

TEST_F(SequenceFolder, FolderWithoutImagesGivesNoReader) {
  // A sound file alone does not make a sequence; without an image there is no volume and so no
  // reader.
  WriteSound(folder.file("sound.wav"), 1);
  EXPECT_EQ(open(), nullptr);
}

// An image-sequence folder keeps the contract of every frame-volume reader:
// without a rate of its own it runs at 25 frames per second, reads a range's
// end frame and stamps buffers from 0.
struct ImageSequenceFolder {
  static constexpr const char* kName = "ImageSequenceFolder";
  using Reader = AVMFoundationFrameSequenceMediaURLReader;
  using Output = AVMFoundationVideoFrameMediaReaderOutput;
  // Agrees with the readsTheEndFrame setting the output passes to its base class; the two have to
  // change together.
  static constexpr bool kReadsTheEndFrame = true;
  static constexpr bool kStampsTheClipsOwnTime = false;

  static platform::URL WriteClip(const vardelune_testing::TemporaryFolder& folder, uint32_t frames) {
    for (uint32_t n = 0; n < frames; ++n) {
      char name[32];
      // Padding to five digits makes the order of the names the order of the frames. Even a
      // ten-digit number fits the buffer.
      std::snprintf(name, sizeof name, "frame_%05u.png", n);
      // The mark is one byte and repeats after 256 frames. EXPECT is used because ASSERT cannot
      // return from a function that has a result.
      EXPECT_TRUE(read_fixtures::WriteFile(folder.file(name), read_fixtures::MarkedPNG(16, 8, uint8_t(n))));
    }
    return platform::URL::fileURLWithPath(folder.path(), true);
  }
  // Opened without options, so the clip has no rate of its own and the contract's 25 fps applies.
  static std::shared_ptr<Reader> Open(const platform::URL& url) {
    return Reader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr);
  }
};

using namespace vardelune_testing;
// Runs each test of the contract suite on the types and constants of ImageSequenceFolder; another
// kind of reader joins by supplying a struct of the same shape.
INSTANTIATE_TYPED_TEST_SUITE_P(ImageSequence, FrameVolumeReaderContract, ::testing::Types<ImageSequenceFolder>,
                               ReaderNames);

}  // namespace
