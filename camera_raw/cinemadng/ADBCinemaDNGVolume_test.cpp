/*
 * Writes small clip folders and checks what the volume makes of them: which files count as frames
 * or sound, in what order, how many under a limit, and what size is reported. Clips lie in
 * subfolders of the temporary folder, while helper files such as whole.dng stay outside them and
 * so are not listed.
 */
#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

class ADBCinemaDNGVolumeTest : public ::testing::Test {
 protected:
  std::string clipFolder(const std::string& name) {
    const std::string path = folder.file(name);
    std::filesystem::create_directories(path);
    return path;
  }
  // The assertion ends only this helper, not the test that called it; the test carries on and
  // fails at its own checks.
  void writeFrame(const std::string& path, const DNGTestFrameSpec& spec = {}) {
    ASSERT_TRUE(WriteDNGTestFrame(path, spec)) << path;
  }
  // Writes a larger frame of 128 × 64 first and cuts that, so that the copy ends before the frame
  // does.
  void writeCutFrame(const std::string& path) {
    const std::string whole = folder.file("whole.dng");
    DNGTestFrameSpec spec;
    spec.width = 128;
    spec.height = 64;
    writeFrame(whole, spec);
    ASSERT_TRUE(WriteTruncatedCopy(whole, path, 4000));
  }
  // Arbitrary bytes will do, because sound files are recognised by extension and not opened by the
  // listing.
  void writeOther(const std::string& path) { ASSERT_TRUE(WriteGarbageFile(path, 64)); }
  static platform::URL url(const std::string& path) { return platform::URL::fileURLWithPath(path); }
  static std::vector<std::string> names(const AVMURLList& urls) {
    std::vector<std::string> result;
    for (const auto& u : urls) result.push_back(u.lastPathComponent());
    return result;
  }
  TemporaryFolder folder;
};

TEST_F(ADBCinemaDNGVolumeTest, FindsFramesInNameOrderAndTheSoundFile) {
  const std::string clip = clipFolder("clip");
  // Written out of order: the listing order of the file system is not the
  // frame order.
  writeFrame(clip + "/C_0003.DNG");
  writeFrame(clip + "/C_0001.dng");
  writeFrame(clip + "/C_0002.dng");
  writeOther(clip + "/C_sound.WAV");
  writeOther(clip + "/notes.txt");
  // In byte order '.' sorts before 'C', so this file would come first if hidden names were not
  // skipped. Being cut, it would then leave the whole clip without frames.
  writeCutFrame(clip + "/._C_0001.dng");  // a resource-fork companion
  const auto volume = ADBCinemaDNGVolume::volumeForURL(url(clip));
  ASSERT_NE(volume, nullptr);
  // The upper-case extension of the third file is accepted, and the name keeps its case.
  EXPECT_EQ(names(volume->orderedFrameURLs()), (std::vector<std::string>{"C_0001.dng", "C_0002.dng", "C_0003.DNG"}));
  EXPECT_EQ(volume->audioFileURL().lastPathComponent(), "C_sound.WAV");
  EXPECT_FALSE(volume->metadataFileURL().isValid());
  EXPECT_EQ(volume->volumeURL(), url(clip));
  EXPECT_EQ(volume->presentationFrameRate(), 0x70019u);

  // A URL naming one frame gives the whole folder.
  const auto fromFrame = ADBCinemaDNGVolume::volumeForURL(url(clip + "/C_0002.dng"));
  ASSERT_NE(fromFrame, nullptr);
  EXPECT_EQ(fromFrame->frameCount(), 3u);
}

TEST_F(ADBCinemaDNGVolumeTest, LimitsListOneFrameMore) {
  const std::string clip = clipFolder("long");
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/L_%04d.dng", i);
    writeFrame(clip + name);
  }
  // A limit of 1 takes L_0000 and L_0001, because the listing stops only once it holds more than
  // the limit.
  const auto limited = ADBCinemaDNGVolume::volumeForURL(url(clip), 1);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(names(limited->orderedFrameURLs()), (std::vector<std::string>{"L_0000.dng", "L_0001.dng"}));
  const auto whole = ADBCinemaDNGVolume::volumeForURL(url(clip));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->frameCount(), 100u);
}

TEST_F(ADBCinemaDNGVolumeTest, OnlyTheFirstFrameIsChecked) {
  const std::string badFirst = clipFolder("bad_first");
  writeCutFrame(badFirst + "/A_0001.dng");
  writeFrame(badFirst + "/A_0002.dng");
  writeOther(badFirst + "/A.wav");
  EXPECT_EQ(ADBCinemaDNGVolume::volumeForURL(url(badFirst)), nullptr);
  // The registry tells apart what the null volume cannot: the folder exists and was listed, but
  // its first frame was refused, and the good A_0002.dng does not take its place.
  const auto registry = ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(url(badFirst), 100);
  ASSERT_TRUE(registry);
  EXPECT_TRUE(registry->dngURLs.empty());

  const std::string badLater = clipFolder("bad_later");
  writeFrame(badLater + "/A_0001.dng");
  // Damage after the first frame is not noticed by the listing. The frame is still counted, and
  // whoever decodes it has to deal with the failure.
  writeCutFrame(badLater + "/A_0002.dng");
  const auto volume = ADBCinemaDNGVolume::volumeForURL(url(badLater));
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->frameCount(), 2u);
}

TEST_F(ADBCinemaDNGVolumeTest, FoldersWithoutFrames) {
  const std::string sound = clipFolder("sound_only");
  // "wave" contains "wav", and a.wave sorts before b.wav, so it is the one chosen.
  writeOther(sound + "/a.wave");
  writeOther(sound + "/b.wav");
  const auto registry = ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(url(sound), 10);
  ASSERT_TRUE(registry);
  EXPECT_TRUE(registry->dngURLs.empty());
  EXPECT_EQ(registry->audioURL.lastPathComponent(), "a.wave");
  EXPECT_EQ(ADBCinemaDNGVolume::volumeForURL(url(sound)), nullptr);

  const std::string empty = clipFolder("empty");
  EXPECT_EQ(ADBCinemaDNGVolume::volumeForURL(url(empty)), nullptr);
  // An existing but empty folder gives a registry without frames; a missing path or an invalid URL
  // gives none at all.
  EXPECT_TRUE(ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(url(empty), 10));
  EXPECT_FALSE(ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(url(folder.file("missing")), 10));
  EXPECT_FALSE(ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(platform::URL(), 10));
  // A plain file that is not a frame lists nothing.
  writeOther(folder.file("plain.txt"));
  const auto plain = ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(url(folder.file("plain.txt")), 10);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->dngURLs.empty());
}

TEST_F(ADBCinemaDNGVolumeTest, NativeDimensionsAreTheDevelopedUprightSize) {
  const std::string clip = clipFolder("portrait");
  DNGTestFrameSpec spec;
  // Orientation 8 is a quarter turn, so the stored 64 × 32 frame comes out as 32 × 64.
  spec.orientation = 8;
  writeFrame(clip + "/P_0001.dng", spec);
  const auto volume = ADBCinemaDNGVolume::volumeForURL(url(clip));
  ASSERT_NE(volume, nullptr);
  // Asked before nativeDimensions() to show that making the volume measures nothing; the first
  // call for the size fills the cache.
  EXPECT_EQ(volume->cachedDimensions(), platform::SizeMake(0, 0));
  EXPECT_EQ(volume->nativeDimensions(), platform::SizeMake(32, 64));
  EXPECT_EQ(volume->cachedDimensions(), platform::SizeMake(32, 64));

  // A first frame that cannot be developed leaves the size at 0 × 0.
  writeCutFrame(folder.file("cut.dng"));
  // The folder still holds a good frame, but the size is taken from the volume's own frame list,
  // which names only the cut one.
  const auto damaged = AVMFrameVolume::volumeForURL<ADBCinemaDNGVolume>(url(clip), {url(folder.file("cut.dng"))},
                                                                        platform::URL(), platform::URL());
  EXPECT_EQ(damaged->nativeDimensions(), platform::SizeMake(0, 0));
  // A volume without frames has nothing to measure and keeps its initial size.
  EXPECT_EQ(std::make_shared<ADBCinemaDNGVolume>()->nativeDimensions(), platform::SizeMake(0, 0));
}

}  // namespace
