/*
 * Exercises the reader on small synthetic clips written to a temporary folder. Most tests shape a
 * clip through its options, open it through the factory without sound, and compare rebuilt frame
 * images, timing or decoded buffers with values known from the options. Where look data matters,
 * the library's own look buffer serves as the reference for the block that the reader assembles.
 * The fixture's layout is refilled for every clip written, so it describes the latest one only.
 */
#include "camera_raw/arri/ARRMxfMediaURLReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "camera_raw/arri/ARRMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"
#include "testing/mxf_test_writer.h"

using namespace vardelune_testing;
namespace Offset = ArriRawMeta::Offset;

namespace {

// Reads the four bytes lowest first, matching how the expected header fields are stored.
uint32_t Le32(const platform::Data& bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

class ARRMxfMediaURLReaderTest : public ::testing::Test {
 protected:
  // With decodable set, a frame header that the decoder accepts is put into the clip; tests that
  // only compare bytes turn it off. The cut removes bytes from the end after the clip is complete,
  // and 0 leaves it whole.
  platform::URL clip(const MxfTestClipOptions& options, const std::string& name = "A001C001.mxf", bool decodable = true,
                     size_t cut = 0) {
    std::vector<uint8_t> bytes = BuildMxfTestClip(options, &layout);
    if (decodable) {
      EXPECT_TRUE(PutAriFrameHeaderIntoMxfTestClip(bytes, options)) << "raw header not found in the clip";
    }
    if (cut) bytes.resize(bytes.size() - cut);
    EXPECT_TRUE(WriteBytesToFile(folder.file(name), bytes));
    return platform::URL::fileURLWithPath(folder.file(name));
  }
  std::shared_ptr<ARRMxfMediaURLReader> reader(const platform::URL& url) {
    const platform::Dictionary options{{kAVMOmitAudioKey, true}};
    return ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
  }
  // Returns the output already added to the reader, or nullptr. Expectations are used because a
  // fatal assertion can't return from a function with a result, so callers must assert the pointer
  // themselves.
  std::shared_ptr<ARRMxfVideoMediaReaderOutput> output(const std::shared_ptr<ARRMxfMediaURLReader>& source) {
    const auto outputs = source->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr);
    EXPECT_EQ(outputs.size(), 1u);
    auto video = outputs.empty() ? nullptr : std::dynamic_pointer_cast<ARRMxfVideoMediaReaderOutput>(outputs.front());
    if (video) {
      EXPECT_TRUE(source->addOutput(video));
    }
    return video;
  }
  TemporaryFolder folder;
  MxfTestClipLayout layout;
};

TEST_F(ARRMxfMediaURLReaderTest, RecognisesArriClipsOnly) {
  // The extension is matched without regard to case.
  EXPECT_TRUE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(clip({}, "CAPS.MXF")));
  MxfTestClipOptions mpeg;
  mpeg.essenceContainers = {MxfMpeg2Container()};
  // The extension fits here, so the refusal has to come from the library, which finds no ARRI
  // essence.
  EXPECT_FALSE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(clip(mpeg, "mpeg.mxf", false)));
  ASSERT_TRUE(WriteBytesToFile(folder.file("empty.mxf"), {}));
  EXPECT_FALSE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(platform::URL::fileURLWithPath(folder.file("empty.mxf"))));
  // The content is a valid ARRI clip; the extension alone rules it out.
  EXPECT_FALSE(ARRMxfMediaURLReader::isAnArriMXFMediaFile(clip({}, "clip.mov")));
  EXPECT_EQ(reader(platform::URL::fileURLWithPath(folder.file("empty.mxf"))), nullptr);
}

// A clip without LUT 0 or 2: frame images of 4096 + P bytes with the
// frame's sizes and no look block.
TEST_F(ARRMxfMediaURLReaderTest, RebuildsFrameImagesWithoutLook) {
  MxfTestClipOptions options;
  const auto source = reader(clip(options, "clip.mxf", false));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->frameCount(), 3);
  // The header holds the rate times 1000, so 25000 is 25 frames per second.
  EXPECT_EQ(source->headerMetadata().integerForKey("Playback FPS"), 25000);
  const uint64_t p = layout.pictureSize;
  for (uint64_t n = 0; n < 3; ++n) {
    const auto image = source->rawFrameDataAtIndex(n);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), 4096 + p);
    EXPECT_EQ(Le32(*image, Offset::ImageDataOffset), 4096u);
    EXPECT_EQ(Le32(*image, Offset::ImageDataSize), p);
    EXPECT_EQ(Le32(*image, Offset::LookLutMode), 2u);
    // Without a look the offset carries the no-value marker while the size is a plain 0.
    EXPECT_EQ(Le32(*image, Offset::LookLutOffset), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(*image, Offset::LookLutSize), 0u);
    // The expected byte depends on the frame as well as the position, so returning the wrong
    // frame's picture would be noticed.
    for (uint64_t i = 0; i < p; ++i) ASSERT_EQ((*image)[4096 + i], MxfTestPictureByte(n, i)) << n << "," << i;
  }
  // The clip has frames 0 to 2, so 3 is the first index past the end.
  EXPECT_FALSE(source->rawFrameDataAtIndex(3).has_value());
}

// With LUT 2 the look block follows the picture and equals the clip's own.
TEST_F(ARRMxfMediaURLReaderTest, AppendsTheClipsLookBlock) {
  MxfTestClipOptions options;
  // Both LUTs are present with different sizes, so taking LUT 0 instead of the preferred LUT 2
  // would not match the reference. Parameters and extra data are added to fill the optional parts
  // of the block too.
  options.colourSets.front().luts = {{0, 2, std::string(40, 'a')}, {2, 3, "0123456789012345678901234567890LUT"}};
  options.colourSets.front().videoParams = true;
  options.colourSets.front().lookInfo = true;
  options.colourSets.front().extraLookData = {1, 2, 3, 4, 5};
  const auto source = reader(clip(options, "look.mxf", false));
  ASSERT_NE(source, nullptr);
  const uint8_t* block = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(mxf_get_look_meta_buffer(source->mxfFile(), &block, &length), MXF_OK);
  ASSERT_GT(length, 192u);
  const uint64_t p = layout.pictureSize;
  const auto image = source->frameDataAtIndex(1);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->size(), 4096 + p + length);
  EXPECT_EQ(Le32(*image, Offset::LookLutOffset), 4096 + p);
  EXPECT_EQ(Le32(*image, Offset::LookLutSize), length);
  // The whole block is compared, so the digest, the offsets and the zero padding must agree as
  // well as the tables.
  EXPECT_EQ(std::memcmp(image->data() + 4096 + p, block, size_t(length)), 0);
}

TEST_F(ARRMxfMediaURLReaderTest, OutputDecodesEveryFrameThenEnds) {
  MxfTestClipOptions options;
  const auto source = reader(clip(options));
  ASSERT_NE(source, nullptr);
  const auto video = output(source);
  ASSERT_NE(video, nullptr);
  for (int n = 0; n < 3; ++n) {
    const auto buffer = video->nextMediaBuffer();
    ASSERT_NE(buffer, nullptr) << n;
    // At 25 frames per second the three buffers are stamped 0, 0.04 and 0.08 s.
    EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(buffer->pts()), n / 25.0);
  }
  EXPECT_EQ(video->nextMediaBuffer(), nullptr);
  EXPECT_TRUE(video->isFinished());
}

// A 23.976 clip lasts its frames at the integral rate unless a rate is given,
// and a range starts at the frame of its real seconds. Ranges at 25 frames
// per second are part of the readers' contract suite.
TEST_F(ARRMxfMediaURLReaderTest, NtscClipsCountTheirRangeInRealSeconds) {
  MxfTestClipOptions slow;
  slow.frameCount = 240;
  slow.colourSets.front().projectFps = 23976;
  const auto ntsc = reader(clip(slow, "ntsc.mxf"));
  ASSERT_NE(ntsc, nullptr);
  const auto range = ntsc->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, nullptr);
  // 240 frames at 24 per second last 10 s; at 23.976 they would last 10.01 s, so the check tells
  // the two rates apart.
  EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(range.duration), 10.0);
  const platform::Dictionary given{{kAVMNumericFrameRateKey, 25.0}};
  const auto at25 = ntsc->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, &given);
  EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(at25.duration), 240 / 25.0);
  const auto video24 = output(ntsc);
  ASSERT_NE(video24, nullptr);
  // The range starts at 24 * 1001 / 24000 = 1.001 s, which is the real time of frame 24 at 23.976.
  ntsc->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(24 * 1001, 24000), platform::MediaTimeMake(1001, 24000)));
  const auto frame24 = video24->nextMediaBuffer();
  ASSERT_NE(frame24, nullptr);
  // Multiplied crosswise, the comparison is exact whatever timescale the buffer uses.
  EXPECT_EQ(frame24->pts().value * 24000, 24 * 1001 * int64_t(frame24->pts().timescale));
}

TEST_F(ARRMxfMediaURLReaderTest, EssenceLadderAndPosterDecodes) {
  MxfTestClipOptions options;
  const auto source = reader(clip(options));
  ASSERT_NE(source, nullptr);
  // Asks for the essence list, with an optional output essence as the target size, and keeps the
  // first entry.
  const auto essenceFor = [&](const std::shared_ptr<AVMMediaEssence>& wanted) {
    platform::Dictionary opts;
    if (wanted) opts.set(kAVMOutputEssenceKey, wanted);
    std::shared_ptr<ARRVideoMediaEssence> found;
    source->enumerateMediaEssenceListForMediaTypes(
        {platform::kAVMediaTypeVideo}, &opts, [&](const std::string&, const AVMMediaEssenceList& list, bool*) {
          found = std::dynamic_pointer_cast<ARRVideoMediaEssence>(list.front());
        });
    return found;
  };
  const auto full = essenceFor(nullptr);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->dimensions(), platform::SizeMake(16, 8));
  EXPECT_EQ(full->scaleFactor(), 0);
  EXPECT_EQ(full->frameRate().frames, 25000u);
  auto wanted = AVMFoundationVideoMediaEssence::mediaEssence();
  wanted->setDimensions(platform::SizeMake(8, 4));
  const auto half = essenceFor(wanted);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->dimensions(), platform::SizeMake(8, 4));
  // The scale factor counts halvings: 0 keeps 16 by 8, and 1 gives the 8 by 4 that was asked for.
  EXPECT_EQ(half->scaleFactor(), 1);

  ARRDecodedFramesByIndex decoded;
  int calls = 0;
  const platform::Dictionary settings;
  // Index 7 lies beyond the clip. It must be skipped without failing the call, leaving the images
  // of 0 and 2 in a single callback.
  source->decodeRawFramesAtIndexes({0, 2, 7}, &settings, [&](const ARRDecodedFramesByIndex& images) {
    ++calls;
    decoded = images;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(decoded.size(), 2u);
  EXPECT_TRUE(decoded.count(2));
}

TEST_F(ARRMxfMediaURLReaderTest, RecoversClipWithoutDurationAndSurvivesTruncation) {
  MxfTestClipOptions unfinished;
  unfinished.frameCount = 4;
  // Leaving the duration out sends buildEssence through recovery and the second open. The frame
  // count must then be found from the clip, and the final status must be clean.
  unfinished.writeDuration = false;
  const auto recovered = reader(clip(unfinished, "open.mxf"));
  ASSERT_NE(recovered, nullptr);
  EXPECT_EQ(recovered->frameCount(), 4);
  EXPECT_EQ(recovered->status(), 0);

  MxfTestClipOptions options;
  // With no footer behind the essence, the 40 bytes removed come out of the last frame's picture.
  options.footer = false;
  const auto cut = reader(clip(options, "cut.mxf", true, 40));
  ASSERT_NE(cut, nullptr);
  const auto last = cut->rawFrameDataAtIndex(uint64_t(cut->frameCount() - 1));
  ASSERT_TRUE(last.has_value());
  // The cut frame is still returned, only shorter; it is the decoder that has to refuse it.
  EXPECT_LT(last->size(), 4096 + layout.pictureSize);
  const auto video = output(cut);
  ASSERT_NE(video, nullptr);
  int delivered = 0;
  ::testing::internal::CaptureStderr();
  while (video->nextMediaBuffer()) ++delivered;
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(delivered, int(cut->frameCount()));
  // The cut frame fails the stream: it is not a clip read to its end.
  EXPECT_TRUE(video->isFinished());
  EXPECT_NE(video->readingError(), nullptr);
}

// Sound lives in the same file; the platform reader opens it unless omitted.
TEST_F(ARRMxfMediaURLReaderTest, ClipsWithSoundNameTheFileForAudio) {
  MxfTestClipOptions options;
  options.audioChannels = 2;
  const platform::URL url = clip(options, "sound.mxf");
  // Null options leave sound enabled, unlike the fixture's reader helper.
  const auto source = ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->fileURLForMediaType(platform::kAVMediaTypeAudio), url);
  // Whether the platform reader can open this sound is left open; the test holds in both cases
  // because extraction is needed exactly when no such reader exists.
  EXPECT_EQ(source->audioNeedsToBeExtracted(), source->audioURLReader() == nullptr);
  const auto silent = reader(clip({}, "silent.mxf"));
  ASSERT_NE(silent, nullptr);
  EXPECT_FALSE(silent->fileURLForMediaType(platform::kAVMediaTypeAudio).isValid());
  EXPECT_FALSE(silent->audioNeedsToBeExtracted());
  EXPECT_FALSE(silent->beginReading());  // no outputs yet
}

// Readers of two clips build frames at once without touching each other.
TEST_F(ARRMxfMediaURLReaderTest, ReadersOfTwoClipsBuildFramesAtOnce) {
  MxfTestClipOptions a;
  a.colourSets.front().luts = {{2, 2, "0123456789012345678901234567890AAA"}};
  MxfTestClipOptions b;
  b.colourSets.front().luts = {{2, 3, "0123456789012345678901234567890BBB"}};
  const auto first = reader(clip(a, "a.mxf", false));
  const auto second = reader(clip(b, "b.mxf", false));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The references are copied before the threads start, because this call uses the clip object
  // without the reader's mutex.
  const auto reference = [](const std::shared_ptr<ARRMxfMediaURLReader>& source) {
    const uint8_t* block = nullptr;
    uint64_t length = 0;
    mxf_get_look_meta_buffer(source->mxfFile(), &block, &length);
    return platform::Data(block, block + length);
  };
  const platform::Data lookA = reference(first), lookB = reference(second);
  bool allMatch = true;
  std::mutex mutex;
  const auto work = [&](const std::shared_ptr<ARRMxfMediaURLReader>& source, const platform::Data& look) {
    // Each thread goes round the three frames of its own clip and compares the tail of every
    // image, where the look block sits. A buffer shared between readers could mix the two looks.
    for (int i = 0; i < 50; ++i) {
      const auto image = source->frameDataAtIndex(uint64_t(i % 3));
      const bool match = image && image->size() >= look.size() &&
                         std::equal(look.begin(), look.end(), image->end() - long(look.size()));
      // Guards only the shared result; the frames are built outside it so that the two readers
      // really overlap.
      std::lock_guard lock(mutex);
      allMatch = allMatch && match;
    }
  };
  std::thread t1(work, first, lookA), t2(work, second, lookB);
  t1.join();
  t2.join();
  EXPECT_TRUE(allMatch);
  // Confirms that the two looks differ, without which a mix-up could pass unseen.
  EXPECT_NE(lookA.size(), lookB.size());
}

}  // namespace
