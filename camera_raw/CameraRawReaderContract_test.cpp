// The frame-volume and essence contracts run over each camera-raw reader:
// ARRI raw frame folders, ARRI MXF clips, RED clips and CinemaDNG folders. A
// traits struct per reader writes its test clip, opens its reader and names
// its essence; what only one reader does stays in that reader's own tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "camera_raw/arri/ARRMediaEssence.h"
#include "camera_raw/arri/ARRMediaURLReader.h"
#include "camera_raw/arri/ARRMxfMediaURLReader.h"
#include "camera_raw/cinemadng/ADBMediaEssence.h"
#include "camera_raw/cinemadng/ADBMediaURLReader.h"
#include "camera_raw/red/REDMediaEssence.h"
#include "camera_raw/red/REDMediaURLReader.h"
#include "media/assets_io/model/AVMMediaKeys.h"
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
  // The decode queue's size travels with the essence.
  static void FillOwnFields(Essence& essence) { essence.setQueueDimensions(platform::SizeMake(2048, 1080)); }
  static void ExpectOwnFields(const Essence& back, const Essence& original) {
    EXPECT_EQ(back.queueDimensions(), original.queueDimensions());
  }
  static void ExpectFreshOwnFields(const Essence& fresh) {
    EXPECT_EQ(fresh.queueDimensions(), kInvalidFrameDimensions);
  }
};

using CameraRawReaders = ::testing::Types<ARRFrameFolder, ARRMxfClip, REDClip, ADBCinemaDNGFolder>;
INSTANTIATE_TYPED_TEST_SUITE_P(CameraRaw, FrameVolumeReaderContract, CameraRawReaders, ReaderNames);
INSTANTIATE_TYPED_TEST_SUITE_P(CameraRaw, CameraRawEssenceContract, CameraRawReaders, ReaderNames);

}  // namespace
