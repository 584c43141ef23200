#include "camera_raw/arri/ARRVolume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

class ARRVolumeTest : public ::testing::Test {
 protected:
  std::string make(const std::string& relative) {
    const std::string path = root.file(relative);
    std::filesystem::create_directories(path);
    return path;
  }
  void touch(const std::string& path) { ASSERT_TRUE(WriteGarbageFile(path, 16)); }
  static std::vector<std::string> names(const AVMURLList& urls) {
    std::vector<std::string> result;
    for (const auto& url : urls) result.push_back(url.lastPathComponent());
    return result;
  }
  TemporaryFolder root;
};

// Frames in name order whatever order they were written in; extension case
// does not matter; the folder's own WAV and XML are found.
TEST_F(ARRVolumeTest, ListsFramesInNameOrderWithAudioAndMetadata) {
  const std::string clip = make("A001C001");
  ASSERT_TRUE(WriteAriTestFrame(clip + "/A001C001_0000002.ari", {}));
  ASSERT_TRUE(WriteAriTestFrame(clip + "/A001C001_0000000.ARI", {}));
  ASSERT_TRUE(WriteAriTestFrame(clip + "/A001C001_0000001.ari", {}));
  touch(clip + "/.hidden.ari");
  touch(clip + "/sound.WAV");
  touch(clip + "/clip.xml");
  touch(clip + "/notes.xmlx");
  const auto volume = ARRVolume::volumeForURL(platform::URL::fileURLWithPath(clip));
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(names(volume->orderedFrameURLs()),
            (std::vector<std::string>{"A001C001_0000000.ARI", "A001C001_0000001.ari", "A001C001_0000002.ari"}));
  EXPECT_EQ(volume->audioFileURL().lastPathComponent(), "sound.WAV");
  EXPECT_EQ(volume->metadataFileURL().lastPathComponent(), "clip.xml");
  EXPECT_EQ(volume->volumeId(), "A001C001");
  EXPECT_EQ(volume->nativeDimensions().width, 16);
  EXPECT_EQ(volume->nativeDimensions().height, 8);

  const auto limited = ARRVolume::volumeForURL(platform::URL::fileURLWithPath(clip), 1);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(names(limited->orderedFrameURLs()), std::vector<std::string>{"A001C001_0000000.ARI"});
  EXPECT_TRUE(limited->audioFileURL().isValid());
}

// Sibling folders give the metadata (an "xmlx" file qualifies there) and
// the sound, preferring the sound file of this clip over another clip's.
TEST_F(ARRVolumeTest, SearchesSiblingFoldersAndPrefersThisClipsSound) {
  const std::string clip = make("A001C002");
  ASSERT_TRUE(WriteAriTestFrame(clip + "/A001C002_0000000.ari", {}));
  touch(clip + "/own.xmlx");  // not metadata inside the frame folder
  const std::string sound = make("AUDIO");
  touch(sound + "/A001C001.wav");
  touch(sound + "/A001C002.wav");
  touch(make("META") + "/A001C002.xmlx");
  const auto volume = ARRVolume::volumeForURL(platform::URL::fileURLWithPath(clip));
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->audioFileURL().lastPathComponent(), "A001C002.wav");
  EXPECT_EQ(volume->metadataFileURL().lastPathComponent(), "A001C002.xmlx");

  // Only another clip's sound: it is still taken, as the folder has no other.
  std::filesystem::remove(sound + "/A001C002.wav");
  const auto fallback = ARRVolume::volumeForURL(platform::URL::fileURLWithPath(clip));
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->audioFileURL().lastPathComponent(), "A001C001.wav");

  // A sibling that holds frames of its own is another clip, even of the same
  // clip name: its sound stays its own.
  std::filesystem::remove_all(sound);
  const std::string twin = make("A001C002_TAKE2");
  ASSERT_TRUE(WriteAriTestFrame(twin + "/A001C002_0000000.ari", {}));
  touch(twin + "/A001C002.wav");
  const auto alone = ARRVolume::volumeForURL(platform::URL::fileURLWithPath(clip));
  ASSERT_NE(alone, nullptr);
  EXPECT_FALSE(alone->audioFileURL().isValid()) << alone->audioFileURL().path();
}

TEST_F(ARRVolumeTest, FoldersWithoutFramesGiveNoVolume) {
  const std::string empty = make("empty");
  const std::string others = make("others");
  touch(others + "/sound.wav");
  touch(others + "/frame.dng");
  EXPECT_EQ(ARRVolume::volumeForURL(platform::URL::fileURLWithPath(empty)), nullptr);
  EXPECT_EQ(ARRVolume::volumeForURL(platform::URL::fileURLWithPath(others)), nullptr);
  EXPECT_EQ(ARRVolume::volumeForURL(platform::URL::fileURLWithPath(others + "/sound.wav")), nullptr);
  EXPECT_EQ(ARRVolume::volumeForURL(platform::URL()), nullptr);
  EXPECT_EQ(ARRVolume::rawImageFileExtension(), "ARI");
}

}  // namespace
