// The contracts that every camera-raw reader keeps, stated once and run over
// each of them: ARRI raw frame folders, ARRI MXF clips, RED clips and
// CinemaDNG folders. A traits struct per reader writes its test clip, opens
// its reader and names its essence; what only one reader does stays in that
// reader's own tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "camera_raw/arri/ARRMediaEssence.h"
#include "camera_raw/arri/ARRMediaURLReader.h"
#include "camera_raw/arri/ARRMxfMediaURLReader.h"
#include "camera_raw/cinemadng/ADBMediaEssence.h"
#include "camera_raw/cinemadng/ADBMediaURLReader.h"
#include "camera_raw/red/REDMediaEssence.h"
#include "camera_raw/red/REDMediaURLReader.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/media/four_char_code.h"
#include "testing/ari_test_frame.h"
#include "testing/camera_raw_contract.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"
#include "testing/mxf_test_writer.h"
#include "testing/red_test_clip.h"

using namespace vardelune_testing;

namespace {

// Every test clip runs at 25 frames per second, and each of its frames has a
// picture of its own. Readers open without sound.
const platform::Dictionary kWithoutSound{{kAVMOmitAudioKey, true}};

struct ARRFrameFolder {
  static constexpr const char* kName = "ARRFrameFolder";
  using Reader = ARRMediaURLReader;
  using Output = ARRVideoMediaReaderOutput;
  using Essence = ARRVideoMediaEssence;
  static constexpr const char* kEssenceClass = "ARRVideoMediaEssence";
  // Frames run from the range's start up to, not including, its end frame.
  static constexpr bool kReadsTheEndFrame = false;
  static constexpr bool kStampsTheClipsOwnTime = false;

  static platform::URL WriteClip(const TemporaryFolder& folder, uint32_t frames) {
    const std::string path = folder.file("A001C001");
    std::filesystem::create_directories(path);
    EXPECT_TRUE(WriteAriTestFolder(path, frames));
    return platform::URL::fileURLWithPath(path);
  }
  static std::shared_ptr<Reader> Open(const platform::URL& url) {
    return Reader::mediaFileReaderWithMediaVolumeAtURL(url, &kWithoutSound);
  }
  static uint64_t NextIndex(const Output& output) { return output.nextIndexToDecode(); }
  static void FillOwnFields(Essence&) {}
  static void ExpectOwnFields(const Essence&, const Essence&) {}
  static void ExpectFreshOwnFields(const Essence&) {}
};

struct ARRMxfClip {
  static constexpr const char* kName = "ARRMxfClip";
  using Reader = ARRMxfMediaURLReader;
  using Output = ARRMxfVideoMediaReaderOutput;
  using Essence = ARRVideoMediaEssence;
  static constexpr const char* kEssenceClass = "ARRVideoMediaEssence";
  static constexpr bool kReadsTheEndFrame = false;
  // Buffers carry the time of the clip's frame index, and a repeat that of
  // the index after it; the other readers count the buffers they deliver.
  static constexpr bool kStampsTheClipsOwnTime = true;

  static platform::URL WriteClip(const TemporaryFolder& folder, uint32_t frames) {
    MxfTestClipOptions options;
    options.frameCount = frames;
    std::vector<uint8_t> bytes = BuildMxfTestClip(options);
    EXPECT_TRUE(PutAriFrameHeaderIntoMxfTestClip(bytes, options));
    EXPECT_TRUE(WriteBytesToFile(folder.file("A001C001.mxf"), bytes));
    return platform::URL::fileURLWithPath(folder.file("A001C001.mxf"));
  }
  static std::shared_ptr<Reader> Open(const platform::URL& url) {
    return Reader::mediaFileReaderWithMediaVolumeAtURL(url, &kWithoutSound);
  }
  static uint64_t NextIndex(const Output& output) { return output.nextIndexToDecode(); }
  static void FillOwnFields(Essence&) {}
  static void ExpectOwnFields(const Essence&, const Essence&) {}
  static void ExpectFreshOwnFields(const Essence&) {}
};

struct REDClip {
  static constexpr const char* kName = "REDClip";
  using Reader = REDMediaURLReader;
  using Output = REDMediaReaderOutput;
  using Essence = REDVideoMediaEssence;
  static constexpr const char* kEssenceClass = "REDVideoMediaEssence";
  // The range's end frame is read too.
  static constexpr bool kReadsTheEndFrame = true;
  static constexpr bool kStampsTheClipsOwnTime = false;

  static platform::URL WriteClip(const TemporaryFolder& folder, uint32_t frames) {
    REDTestClipSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.frames = frames;
    EXPECT_TRUE(WriteREDTestClip(folder.file("A001_C001.R3D"), spec));
    return platform::URL::fileURLWithPath(folder.file("A001_C001.R3D"));
  }
  static std::shared_ptr<Reader> Open(const platform::URL& url) {
    return Reader::mediaFileReaderWithMediaVolumeAtURL(url, &kWithoutSound);
  }
  static uint64_t NextIndex(const Output& output) { return output.nextFrameToDecode(); }
  static void FillOwnFields(Essence&) {}
  static void ExpectOwnFields(const Essence&, const Essence&) {}
  static void ExpectFreshOwnFields(const Essence&) {}
};

struct ADBCinemaDNGFolder {
  static constexpr const char* kName = "ADBCinemaDNGFolder";
  using Reader = ADBMediaURLReader;
  using Output = ADBVideoMediaReaderOutput;
  using Essence = ADBVideoMediaEssence;
  static constexpr const char* kEssenceClass = "ADBVideoMediaEssence";
  static constexpr bool kReadsTheEndFrame = true;
  static constexpr bool kStampsTheClipsOwnTime = false;

  static platform::URL WriteClip(const TemporaryFolder& folder, uint32_t frames) {
    DNGTestFrameSpec spec;
    spec.width = 32;
    spec.height = 32;
    EXPECT_TRUE(WriteDNGTestClip(folder.file("clip"), frames, spec));
    return platform::URL::fileURLWithPath(folder.file("clip"));
  }
  static std::shared_ptr<Reader> Open(const platform::URL& url) {
    return Reader::mediaFileReaderWithMediaVolumeAtURL(url, &kWithoutSound);
  }
  static uint64_t NextIndex(const Output& output) { return uint64_t(output.nextIndexToDecode()); }
  // The decode queue's size travels with the essence.
  static void FillOwnFields(Essence& essence) { essence.setQueueDimensions(platform::SizeMake(2048, 1080)); }
  static void ExpectOwnFields(const Essence& back, const Essence& original) {
    EXPECT_EQ(back.queueDimensions(), original.queueDimensions());
  }
  static void ExpectFreshOwnFields(const Essence& fresh) {
    EXPECT_EQ(fresh.queueDimensions(), kInvalidFrameDimensions);
  }
};

template <class Traits>
class CameraRawReaderContract : public ::testing::Test {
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

  TemporaryFolder folder;
};

struct ReaderNames {
  template <class Traits>
  static std::string GetName(int) {
    return Traits::kName;
  }
};

using CameraRawReaders = ::testing::Types<ARRFrameFolder, ARRMxfClip, REDClip, ADBCinemaDNGFolder>;
TYPED_TEST_SUITE(CameraRawReaderContract, CameraRawReaders, ReaderNames);

// Buffer i of a reading that delivered `frames` is stamped as the reader does:
// one frame period per delivered buffer, or at the clip's frame index (a
// repeat at the index after it).
template <class Traits>
std::vector<double> ExpectedSeconds(const std::vector<int>& frames) {
  std::vector<double> seconds;
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool repeat = i > 0 && frames[i] == frames[i - 1];
    const double slot = Traits::kStampsTheClipsOwnTime ? frames[i] + (repeat ? 1 : 0) : double(i);
    seconds.push_back(slot / 25.0);
  }
  return seconds;
}

// A range from 0.4 s lasting 0.4 s over a clip of 24 frames: reading starts
// with frame 10 and stops at the end frame, 20 (read or not, as the reader
// does), and the track lasts its frames at 25 per second.
TYPED_TEST(CameraRawReaderContract, RangeOfInterestSelectsFrames) {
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
  std::vector<int> frames;
  std::vector<double> seconds;
  while (const auto buffer = output->nextMediaBuffer()) {
    const auto found = frameOf.find(PictureDigest(buffer));
    frames.push_back(found == frameOf.end() ? -1 : found->second);
    seconds.push_back(platform::MediaTimeGetSeconds(buffer->pts()));
  }
  const int last = TypeParam::kReadsTheEndFrame ? 20 : 19;
  std::vector<int> expected;
  for (int n = 10; n <= last; ++n) expected.push_back(n);
  EXPECT_EQ(frames, expected);
  const std::vector<double> stamps = ExpectedSeconds<TypeParam>(expected);
  ASSERT_EQ(seconds.size(), stamps.size());
  for (size_t i = 0; i < seconds.size(); ++i) EXPECT_DOUBLE_EQ(seconds[i], stamps[i]) << i;
  EXPECT_EQ(output->lastIndexToDecode(), 20u);
  EXPECT_EQ(TypeParam::NextIndex(*output), uint64_t(last + 1));
  EXPECT_TRUE(output->isFinished());
  EXPECT_EQ(output->readingError(), nullptr) << "the end of the range is no failure";
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
}

// Each frame goes out as many times as the converter says, a converter that
// drops the first frame included, and the buffers are stamped as the reader
// stamps them.
TYPED_TEST(CameraRawReaderContract, RateConvertersRepeatAndDropFrames) {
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
    std::vector<int> frames;
    std::vector<double> seconds;
    while (const auto buffer = output->nextMediaBuffer()) {
      const auto found = frameOf.find(PictureDigest(buffer));
      frames.push_back(found == frameOf.end() ? -1 : found->second);
      seconds.push_back(platform::MediaTimeGetSeconds(buffer->pts()));
    }
    EXPECT_EQ(frames, c.frames);
    const std::vector<double> stamps = ExpectedSeconds<TypeParam>(c.frames);
    ASSERT_EQ(seconds.size(), stamps.size());
    for (size_t i = 0; i < seconds.size(); ++i) EXPECT_DOUBLE_EQ(seconds[i], stamps[i]) << i;
    EXPECT_EQ(TypeParam::NextIndex(*output), 6u);
    EXPECT_TRUE(output->isFinished());
    EXPECT_EQ(output->readingError(), nullptr);
  }
}

// An essence travels inside conversion options as a keyed archive: every
// field comes back, a copy is equal and its own object, and a fresh essence
// keeps its unset values through the archive.
TYPED_TEST(CameraRawReaderContract, EssenceArchivesKeepEveryField) {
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

}  // namespace
