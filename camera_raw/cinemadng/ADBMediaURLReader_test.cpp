/*
 * Runs the CinemaDNG reader on DNG folders written for each test, going the way a client would:
 * open the folder, ask for the essence, pass it back as the input option, attach the output and
 * pull buffers. The fixture's helpers cover the steps in that order, so a test can start from a
 * clip or from an attached output. Damaged frames are truncated copies of good ones, which lets
 * the tests tell a failed read from the end of a clip.
 */
#include "camera_raw/cinemadng/ADBMediaURLReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "camera_raw/cinemadng/ADBMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/media/sample_buffer.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// Only the pixel format is set, as this essence serves as a conversion target and not as a
// measured source.
std::shared_ptr<AVMFoundationVideoMediaEssence> OutputEssence(uint32_t format) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setPixelFormat(format);
  return essence;
}

// A new fixture object is made for each test, so clips of the same default name do not meet across
// tests.
class ADBMediaURLReaderTest : public ::testing::Test {
 protected:
  // A clip folder of `frames` frames of the given size.
  platform::URL clip(int frames, uint32_t width = 64, uint32_t height = 32, const std::string& name = "clip") {
    const std::string path = folder.file(name);
    std::filesystem::create_directories(path);
    for (int i = 0; i < frames; ++i) {
      DNGTestFrameSpec spec;
      spec.width = width;
      spec.height = height;
      // Red rises by 0.05 a frame, from 0.05 at frame 0 to 1.0 at frame 19, and is capped there.
      // Later frames of a long clip, such as the one with 48, share the same red.
      spec.red = std::min(1.0, 0.05 + 0.05 * i);
      char file[32];
      // Zero padding makes name order equal frame order: F_0010 sorts after F_0009.
      std::snprintf(file, sizeof file, "/F_%04d.dng", i);
      // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
      // method returns a URL.
      EXPECT_TRUE(WriteDNGTestFrame(path + file, spec));
    }
    return platform::URL::fileURLWithPath(path);
  }
  static std::shared_ptr<ADBVideoMediaEssence> videoEssence(const std::shared_ptr<ADBMediaURLReader>& reader,
                                                            const platform::Dictionary& options = {}) {
    std::shared_ptr<ADBVideoMediaEssence> found;
    // The result is read right after this call, so the block has to run before the enumeration
    // returns. If it is not called, or gets an empty list, the helper returns nullptr.
    reader->enumerateMediaEssenceListForMediaTypes(
        {platform::kAVMediaTypeVideo}, &options, [&](const std::string& type, const AVMMediaEssenceList& list, bool*) {
          EXPECT_EQ(type, platform::kAVMediaTypeVideo);
          if (!list.empty()) found = std::dynamic_pointer_cast<ADBVideoMediaEssence>(list.front());
        });
    return found;
  }
  // An attached video output for the reader's own essence.
  static std::shared_ptr<ADBVideoMediaReaderOutput> attachedOutput(const std::shared_ptr<ADBMediaURLReader>& reader,
                                                                   platform::Dictionary options = {}) {
    // The options are a copy, so adding the input essence leaves the caller's dictionary alone.
    // The essence is measured without options, hence at full size even when the output is to be
    // converted.
    options.set(kAVMInputEssenceKey, platform::Value(videoEssence(reader)));
    const auto outputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &options);
    EXPECT_EQ(outputs.size(), 1u);
    // A failed size check above does not stop the helper, so the empty list needs its own guard
    // before outputs[0].
    auto output = outputs.empty() ? nullptr : std::dynamic_pointer_cast<ADBVideoMediaReaderOutput>(outputs[0]);
    // Attaching is what gives the output its volume; without a reader it would count zero frames.
    EXPECT_TRUE(output && reader->addOutput(output));
    return output;
  }
  TemporaryFolder folder;
};

TEST_F(ADBMediaURLReaderTest, FactoriesAcceptOnlyCinemaDNGVolumes) {
  const platform::URL url = clip(3);
  const auto reader = ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<ADBCinemaDNGVolume>(reader->frameVolume()), nullptr);
  EXPECT_EQ(reader->frameVolume()->presentationFrameRate(), 0x70019u);
  EXPECT_EQ(reader->mediaFileURL(), url);
  // An empty audio URL is accepted, since this overload does not use it.
  EXPECT_NE(ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, platform::URL(), nullptr), nullptr);
  EXPECT_EQ(ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(folder.file("no")),
                                                                   nullptr),
            nullptr);
  // Opened through the base class, the same folder does not give a CinemaDNG volume, so the class
  // of the volume decides and not the folder's content.
  EXPECT_EQ(ADBMediaURLReader::mediaFileReaderWithFrameVolume(AVMFrameVolume::volumeForURL(url), nullptr), nullptr);
  EXPECT_EQ(ADBMediaURLReader::mediaFileReaderWithFrameVolume(nullptr, nullptr), nullptr);

  EXPECT_TRUE(reader->canAutoScaleVideo());
  EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(platform::kAVMediaTypeVideo), 8u);
  // INT64_MAX is the platform's not-found value seen as an unsigned number.
  EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(platform::kAVMediaTypeAudio), uint64_t(INT64_MAX));
  std::vector<uint64_t> formats;
  reader->enumerateReaderSupportedPixelFormatsWithBlock([&](uint64_t format, bool*) { formats.push_back(format); });
  // The decoder's one native format, the same value the essences report as pixelFormat.
  EXPECT_EQ(formats, std::vector<uint64_t>{24});
  EXPECT_EQ(reader->readerOutputClassForMediaType(platform::kAVMediaTypeVideo), &typeid(ADBVideoMediaReaderOutput));

  // Outputs of another class, and outputs without an input essence, are refused.
  EXPECT_FALSE(reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType<AVMFoundationMediaReaderOutput>(
      platform::kAVMediaTypeVideo)));
  // Without options there is no input essence, so no queue width is known and no output can be
  // made.
  EXPECT_TRUE(reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr).empty());
  // This clip has no WAV file, so there is no sound to make an output for.
  EXPECT_TRUE(reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr).empty());
  // The class's own factory does make an output without options or a reader, though one that has
  // no queue yet.
  EXPECT_NE(std::dynamic_pointer_cast<ADBVideoMediaReaderOutput>(
                ADBVideoMediaReaderOutput::mediaReaderOutputWithMediaType(platform::kAVMediaTypeVideo, nullptr)),
            nullptr);
}

TEST_F(ADBMediaURLReaderTest, EssencesAreMeasuredByDevelopingTheFirstFrame) {
  const auto reader = ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip(2, 256, 128), nullptr);
  ASSERT_NE(reader, nullptr);
  const auto whole = videoEssence(reader);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->pixelFormat(), 24);
  EXPECT_EQ(whole->formatId(), 24);
  EXPECT_EQ(whole->dimensions(), platform::SizeMake(256, 128));
  EXPECT_EQ(whole->queueDimensions(), platform::SizeMake(256, 128));
  EXPECT_EQ(whole->nativeDimensions(), platform::SizeMake(256, 128));
  EXPECT_EQ(whole->scaleFactor(), 1);
  EXPECT_EQ(whole->pixelBitDepth(), 8);
  // With no rate option the essence takes the volume's presentation rate, here 25 frames per
  // second.
  EXPECT_EQ(whole->frameRate(), AVMFramesPerSecondsMakeWithRealAndNominal(25000, 1000, 1000));

  // A divisor of 2 turns 256x128 into 128x64, and the numeric rate replaces the clip's 25 with
  // 30000/1001.
  const auto half = videoEssence(reader, {{kAVMScaleFactorKey, 2}, {kAVMNumericFrameRateKey, 29.97}});
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->queueDimensions(), platform::SizeMake(128, 64));
  EXPECT_EQ(half->dimensions(), platform::SizeMake(128, 64));
  EXPECT_EQ(half->scaleFactor(), 2);
  EXPECT_EQ(half->frameRate(), AVMFramesPerSecondsMakeWithRealAndNominal(30000, 1000, 1001));

  // A first frame that does not develop: no video essence at all.
  const std::string cut = folder.file("cut.dng");
  // Despite its name this is the URL of an intact frame and has nothing to do with audio.
  const auto sound = reader->frameVolume()->orderedFrameURLs().front();
  ASSERT_TRUE(WriteTruncatedCopy(sound.path(), cut, 4000));
  // The volume is put together by hand with the damaged frame first and a good one second. That
  // shows the reader measures the first frame only and does not fall back to the next.
  const auto damaged = ADBMediaURLReader::mediaFileReaderWithFrameVolume(
      AVMFrameVolume::volumeForURL<ADBCinemaDNGVolume>(
          reader->mediaFileURL(), {platform::URL::fileURLWithPath(cut), sound}, platform::URL(), platform::URL()),
      nullptr);
  ASSERT_NE(damaged, nullptr);
  int calls = 0;
  damaged->enumerateMediaEssenceListForMediaTypes(
      {platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio},
      [&](const std::string&, const AVMMediaEssenceList&, bool*) { ++calls; });
  // Not even a call with an empty list: a type without essences is skipped altogether.
  EXPECT_EQ(calls, 0);
}

// Without a range the last index is the clip's last frame. Which frames a
// range or a rate converter selects is part of the readers' contract suite.
TEST_F(ADBMediaURLReaderTest, WithoutARangeTheLastIndexIsTheLastFrame) {
  const auto all = ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(clip(3, 32, 32), nullptr);
  ASSERT_NE(all, nullptr);
  const auto everything = attachedOutput(all);
  ASSERT_NE(everything, nullptr);
  size_t count = 0;
  while (everything->nextMediaBuffer()) ++count;
  EXPECT_EQ(count, 3u);
  // Three frames give a last index of 2, one less than the count.
  EXPECT_EQ(everything->lastIndexToDecode(), 2u);
}

TEST_F(ADBMediaURLReaderTest, OutputsConvertAndStopAtADamagedFrame) {
  const platform::URL url = clip(3, 32, 32);
  const auto frames = ADBCinemaDNGVolume::volumeForURL(url)->orderedFrameURLs();
  // Frame 1 is replaced by the first 300 bytes of frame 2. Frame 0 has to stay intact, because the
  // essence is measured on it and no output could be made otherwise.
  ASSERT_TRUE(WriteTruncatedCopy(frames[2].path(), frames[1].path(), 300));
  const auto reader = ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr);
  ASSERT_NE(reader, nullptr);
  // The value 32 is the number of the 32ARGB format checked below; the decoder itself delivers 24,
  // so the first buffer proves that a conversion took place.
  const auto output = attachedOutput(reader, {{kAVMOutputEssenceKey, platform::Value(OutputEssence(32))}});
  ASSERT_NE(output, nullptr);
  const auto first = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(output->nextMediaBuffer());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->sampleBuffer()->imageBuffer()->pixelFormatType(), platform::kPixelFormatType_32ARGB);
  ::testing::internal::CaptureStderr();
  // This pull asks for the damaged frame 1. Standard error is captured around it to keep the
  // expected failure out of the test log.
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(output->isFinished());
  // The error is what separates this stop from a normal end of the clip, since the output counts
  // as finished in both cases.
  EXPECT_NE(output->readingError(), nullptr);
  // The index stays on the frame that failed; good frame 2 behind it is not tried.
  EXPECT_EQ(output->nextIndexToDecode(), 1);
}

TEST_F(ADBMediaURLReaderTest, SoundComesFromTheClipsWAVFile) {
  const platform::URL url = clip(48, 32, 32);
  TestMovieOptions sound;
  // Clearing the video encoder and the timecode leaves a file with sound alone.
  sound.videoEncoder.clear();
  sound.timecode.clear();
  sound.audioEncoder = "pcm_s16le";
  sound.container = "wav";
  sound.frameCount = 50;  // two seconds
  std::string error;
  // The sound must lie in the clip folder before the reader is made, because the volume supplies
  // the audio file.
  ASSERT_TRUE(WriteTestMovie(url.path() + "/sound.wav", sound, &error)) << error;

  const auto reader = ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->audioURLReader(), nullptr);
  // 48 frames lasting as long as two seconds of sound: 24 frames per second.
  EXPECT_DOUBLE_EQ(AVMFrameRate::numericFrameRateForVideoFrameRate(reader->frameVolume()->presentationFrameRate()),
                   24.0);
  std::map<std::string, AVMMediaEssenceList> reported;
  reader->enumerateMediaEssenceListForMediaTypes(
      {platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio},
      [&](const std::string& type, const AVMMediaEssenceList& list, bool*) { reported[type] = list; });
  ASSERT_EQ(reported.size(), 2u);
  ASSERT_EQ(reported[platform::kAVMediaTypeAudio].size(), 1u);
  const auto video = std::dynamic_pointer_cast<ADBVideoMediaEssence>(reported[platform::kAVMediaTypeVideo].front());
  ASSERT_NE(video, nullptr);
  // The rate derived from the sound also reaches the essence, not just the volume.
  EXPECT_EQ(video->frameRate(), AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1000));

  // Sound outputs need no input essence, so null options are enough here, unlike for video.
  const auto audioOutputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(audioOutputs.size(), 1u);
  EXPECT_TRUE(reader->addOutput(audioOutputs.front()));
  EXPECT_NEAR(platform::MediaTimeGetSeconds(
                  reader->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeAudio, nullptr).duration),
              2.0, 0.01);

  // The WAV file is still in the folder, so the missing audio reader is due to the option alone.
  const platform::Dictionary omit{{kAVMOmitAudioKey, true}};
  EXPECT_EQ(ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &omit)->audioURLReader(), nullptr);
}

}  // namespace
