// The contracts every frame-volume reader keeps, stated once as typed test
// suites: a test program gives one traits struct per reader and
// instantiates the suites over them.
//
// FrameVolumeReaderContract, for every reader of frames by index, needs of
// its traits: kName, Reader, Output, WriteClip(folder, frames) (a clip at 25
// frames per second whose frames each have a picture of their own),
// Open(url) (the reader without sound), kReadsTheEndFrame (whether a range's
// end frame is read) and kStampsTheClipsOwnTime (whether buffers carry the
// time of their frame index rather than counting from 0).
//
// CameraRawEssenceContract, for the camera-raw essences, needs Essence,
// kEssenceClass and FillOwnFields / ExpectOwnFields / ExpectFreshOwnFields
// for the fields only that essence has.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/media/four_char_code.h"
#include "testing/frame_reading_fixtures.h"
#include "testing/media_fixtures.h"

namespace vardelune_testing {

template <class Traits>
class FrameVolumeReaderContract : public ::testing::Test {
 protected:
  using Reader = typename Traits::Reader;
  using Output = typename Traits::Output;

  // A video output for the reader's own essence, attached.
  static std::shared_ptr<Output> AttachedOutput(const std::shared_ptr<Reader>& reader) {
    platform::Dictionary options;
    std::shared_ptr<AVMMediaEssence> input;
    reader->enumerateMediaEssenceListForMediaTypes({platform::kAVMediaTypeVideo}, &options,
                                                   [&](const std::string&, const AVMMediaEssenceList& list, bool*) {
                                                     if (!list.empty()) input = list.front();
                                                   });
    EXPECT_NE(input, nullptr);
    options.set(kAVMInputEssenceKey, platform::Value(input));
    const auto outputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &options);
    EXPECT_EQ(outputs.size(), 1u);
    auto output = outputs.empty() ? nullptr : std::dynamic_pointer_cast<Output>(outputs.front());
    EXPECT_NE(output, nullptr);
    if (output) {
      EXPECT_TRUE(reader->addOutput(output));
    }
    return output;
  }

  // Reads the whole clip without range or converter and answers which frame
  // each picture digest belongs to; every frame has to be told apart.
  std::map<uint64_t, int> frameOfDigest(const platform::URL& url, uint32_t frames) {
    const auto reader = Traits::Open(url);  // outputs hold their reader weakly
    EXPECT_NE(reader, nullptr);
    const auto output = reader ? AttachedOutput(reader) : nullptr;
    std::map<uint64_t, int> found;
    int n = 0;
    while (output) {
      const auto buffer = output->nextMediaBuffer();
      if (!buffer) break;
      EXPECT_TRUE(found.emplace(PictureDigest(buffer), n++).second) << "frame " << n - 1 << " repeats a picture";
    }
    EXPECT_EQ(n, int(frames)) << "without a range every frame goes out";
    return found;
  }

  struct Reading {
    std::vector<int> frames;  // -1 for a picture of no frame
    std::vector<double> seconds;
  };
  static Reading ReadAll(Output& output, const std::map<uint64_t, int>& frameOf) {
    Reading reading;
    while (const auto buffer = output.nextMediaBuffer()) {
      const auto found = frameOf.find(PictureDigest(buffer));
      reading.frames.push_back(found == frameOf.end() ? -1 : found->second);
      reading.seconds.push_back(platform::MediaTimeGetSeconds(buffer->pts()));
    }
    return reading;
  }

  // Buffer i of a reading of these frames is stamped as the reader does:
  // one frame period per delivered buffer, or at the clip's frame index (a
  // repeat at the index after it).
  static void ExpectStamps(const Reading& reading) {
    ASSERT_EQ(reading.seconds.size(), reading.frames.size());
    for (size_t i = 0; i < reading.frames.size(); ++i) {
      const bool repeat = i > 0 && reading.frames[i] == reading.frames[i - 1];
      const double slot = Traits::kStampsTheClipsOwnTime ? reading.frames[i] + (repeat ? 1 : 0) : double(i);
      EXPECT_DOUBLE_EQ(reading.seconds[i], slot / 25.0) << i;
    }
  }

  TemporaryFolder folder;
};

TYPED_TEST_SUITE_P(FrameVolumeReaderContract);

// A range from 0.4 s lasting 0.4 s over a clip of 24 frames: reading starts
// with frame 10 and stops at the end frame, 20 (read or not, as the reader
// does), and the track lasts its frames at 25 per second.
TYPED_TEST_P(FrameVolumeReaderContract, RangeOfInterestSelectsFrames) {
  const platform::URL url = TypeParam::WriteClip(this->folder, 24);
  const auto frameOf = this->frameOfDigest(url, 24);
  ASSERT_EQ(frameOf.size(), 24u);

  const auto reader = TypeParam::Open(url);
  ASSERT_NE(reader, nullptr);
  EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(
                       reader->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeVideo, nullptr).duration),
                   24 / 25.0);
  const auto output = this->AttachedOutput(reader);
  ASSERT_NE(output, nullptr);
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(400, 1000), platform::MediaTimeMake(400, 1000)));
  const auto reading = this->ReadAll(*output, frameOf);
  const int last = TypeParam::kReadsTheEndFrame ? 20 : 19;
  std::vector<int> expected;
  for (int n = 10; n <= last; ++n) expected.push_back(n);
  EXPECT_EQ(reading.frames, expected);
  this->ExpectStamps(reading);
  EXPECT_EQ(output->lastIndexToDecode(), 20u);
  EXPECT_EQ(output->nextIndexToDecode(), uint64_t(last + 1));
  EXPECT_TRUE(output->isFinished());
  EXPECT_EQ(output->readingError(), nullptr) << "the end of the range is no failure";
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
}

// A range without an end reads every frame, not none or only the first.
TYPED_TEST_P(FrameVolumeReaderContract, RangeWithoutAnEndReadsEveryFrame) {
  const platform::URL url = TypeParam::WriteClip(this->folder, 8);
  const auto frameOf = this->frameOfDigest(url, 8);
  const auto reader = TypeParam::Open(url);
  ASSERT_NE(reader, nullptr);
  const auto output = this->AttachedOutput(reader);
  ASSERT_NE(output, nullptr);
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(0, 1000), platform::kMediaTimeIndefinite));
  EXPECT_EQ(this->ReadAll(*output, frameOf).frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(output->readingError(), nullptr);
}

// Each frame goes out as many times as the converter says, a converter that
// drops the first frame included, and the buffers are stamped as the reader
// stamps them.
TYPED_TEST_P(FrameVolumeReaderContract, RateConvertersRepeatAndDropFrames) {
  const platform::URL url = TypeParam::WriteClip(this->folder, 6);
  const auto frameOf = this->frameOfDigest(url, 6);
  ASSERT_EQ(frameOf.size(), 6u);
  const struct {
    std::vector<int64_t> pattern;
    std::vector<int> frames;
  } cases[] = {
      {{2}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}},
      {{1, 0}, {0, 2, 4}},
      {{1, 2}, {0, 1, 1, 2, 3, 3, 4, 5, 5}},
      {{0, 1}, {1, 3, 5}},
      {{0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pattern));
    const auto reader = TypeParam::Open(url);
    ASSERT_NE(reader, nullptr);
    const auto output = this->AttachedOutput(reader);
    ASSERT_NE(output, nullptr);
    output->setFrameRateConverter(std::make_shared<PatternRateConverter>(c.pattern));
    const auto reading = this->ReadAll(*output, frameOf);
    EXPECT_EQ(reading.frames, c.frames);
    this->ExpectStamps(reading);
    EXPECT_EQ(output->nextIndexToDecode(), 6u);
    EXPECT_TRUE(output->isFinished());
    EXPECT_EQ(output->readingError(), nullptr);
  }
}

REGISTER_TYPED_TEST_SUITE_P(FrameVolumeReaderContract, RangeOfInterestSelectsFrames, RangeWithoutAnEndReadsEveryFrame,
                            RateConvertersRepeatAndDropFrames);

template <class Traits>
class CameraRawEssenceContract : public ::testing::Test {};

TYPED_TEST_SUITE_P(CameraRawEssenceContract);

// An essence travels inside conversion options as a keyed archive: every
// field comes back, a copy is equal and its own object, and a fresh essence
// keeps its unset values through the archive.
TYPED_TEST_P(CameraRawEssenceContract, EssenceArchivesKeepEveryField) {
  using Essence = typename TypeParam::Essence;
  auto essence = Essence::mediaEssence();
  essence->setScaleFactor(2);
  essence->setPixelFormat(platform::FourCharCode("b48r"));
  essence->setNativeDimensions(platform::SizeMake(4096, 2160));
  essence->setDimensions(platform::SizeMake(2048, 1080));
  essence->setFrameRate(AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
  essence->setBitRate(5);
  TypeParam::FillOwnFields(*essence);

  const auto back = platform::KeyedUnarchiver::unarchivedObjectOfClass<Essence>(
      TypeParam::kEssenceClass, platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(essence)));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->isEqual(*essence));
  EXPECT_EQ(back->scaleFactor(), 2);
  EXPECT_EQ(back->pixelFormat(), int64_t(platform::FourCharCode("b48r")));
  EXPECT_EQ(back->nativeDimensions(), platform::SizeMake(4096, 2160));
  EXPECT_EQ(back->dimensions(), platform::SizeMake(2048, 1080));
  EXPECT_EQ(back->frameRate(), AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
  EXPECT_EQ(back->frameRate().nominalSeconds, 1001u);
  EXPECT_EQ(back->bitRate(), 5);
  TypeParam::ExpectOwnFields(*back, *essence);

  const auto copy = std::dynamic_pointer_cast<Essence>(essence->copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), essence.get());
  EXPECT_TRUE(copy->isEqual(*essence));
  TypeParam::ExpectOwnFields(*copy, *essence);
  copy->setDimensions(platform::SizeMake(10, 10));
  EXPECT_EQ(essence->dimensions(), platform::SizeMake(2048, 1080));

  const auto fresh = platform::KeyedUnarchiver::unarchivedObjectOfClass<Essence>(
      TypeParam::kEssenceClass,
      platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(Essence::mediaEssence())));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->scaleFactor(), kAVMUnsetEssenceValue);
  EXPECT_EQ(fresh->frameRate(), kInvalidFramesPerSeconds);
  TypeParam::ExpectFreshOwnFields(*fresh);
}

REGISTER_TYPED_TEST_SUITE_P(CameraRawEssenceContract, EssenceArchivesKeepEveryField);
// Test programs of readers without a camera-raw essence include this header
// for the frame-volume contract alone.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CameraRawEssenceContract);

// Names the instantiated tests after the traits' kName.
struct ReaderNames {
  template <class Traits>
  static std::string GetName(int) {
    return Traits::kName;
  }
};

}  // namespace vardelune_testing
