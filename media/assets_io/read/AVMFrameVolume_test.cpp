/*
 * Checks what a folder of images becomes as a volume: which files count as frames and in what
 * order, which sound and metadata files are picked up beside them, and when there is no volume at
 * all. The tests write small files into a temporary folder, open it and compare the results by
 * file name. The last test covers the base class, which is given its contents instead of looking
 * for them.
 */
#include "media/assets_io/read/AVMFrameVolume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/read_fixtures.h"

namespace {

using read_fixtures::TemporaryFolder;

// Keeps only the last path component, so expectations do not depend on where the temporary folder
// lies.
std::vector<std::string> Names(const AVMURLList& urls) {
  std::vector<std::string> names;
  for (const auto& url : urls) names.push_back(url.lastPathComponent());
  return names;
}

platform::URL FolderURL(const TemporaryFolder& folder) { return platform::URL::fileURLWithPath(folder.path(), true); }

TEST(AVMPhotoVolume, TakesImagesOfAnyCaseInNameOrder) {
  TemporaryFolder folder;
  // Written out of order: the listing order of the file system must not matter.
  for (const char* name : {"c.txt", "b.PNG", "d.Jpeg", "a.png"}) {
    // Every file gets valid PNG bytes, c.txt included, so that one can only be left out because of
    // its extension.
    read_fixtures::WriteFile(folder.file(name), read_fixtures::MarkedPNG(4, 2, 1));
  }
  auto volume = AVMPhotoVolume::volumeForURL(FolderURL(folder));
  ASSERT_TRUE(volume);
  EXPECT_EQ(Names(volume->orderedFrameURLs()), (std::vector<std::string>{"a.png", "b.PNG", "d.Jpeg"}));
  EXPECT_FALSE(volume->audioFileURL().isValid());
  // The images alone bring no frame rate, which shows as 0, while the dimensions match the 4 by 2
  // pictures written above.
  EXPECT_EQ(volume->presentationFrameRate(), 0u);
  EXPECT_EQ(volume->nativeDimensions().width, 4);
  EXPECT_EQ(volume->nativeDimensions().height, 2);
}

TEST(AVMPhotoVolume, SortsNumberedFramesWrittenInReverse) {
  TemporaryFolder folder;
  // The decrement happens in the condition, so the body sees 29 down to 0 and writes the files in
  // reverse.
  for (int n = 30; n-- > 0;) {
    char name[32];
    // Padding to three digits makes text order equal number order; without it f10 would sort
    // before f9, and the check below would not prove the frame order.
    std::snprintf(name, sizeof name, "f%03d.png", n);
    read_fixtures::WriteFile(folder.file(name), read_fixtures::MarkedPNG(2, 2, uint8_t(n)));
  }
  auto volume = AVMPhotoVolume::volumeForURL(FolderURL(folder));
  ASSERT_TRUE(volume);
  const auto names = Names(volume->orderedFrameURLs());
  ASSERT_EQ(names.size(), 30u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(AVMPhotoVolume, FindsFirstAudioAndMetadataFiles) {
  TemporaryFolder folder;
  read_fixtures::WriteNumberedPNGs(folder, 3);
  read_fixtures::WriteText(folder.file("b_sound.wav"), "RIFF");
  // Written second but expected as the result: the choice goes by name, not by creation, and an
  // upper-case extension counts too.
  read_fixtures::WriteText(folder.file("a_sound.WAV"), "RIFF");
  read_fixtures::WriteText(folder.file("notes.xml"), "<x/>");
  auto volume = AVMPhotoVolume::volumeForURL(FolderURL(folder));
  ASSERT_TRUE(volume);
  // The sound and metadata files in the same folder are not counted as frames.
  EXPECT_EQ(volume->frameCount(), 3u);
  EXPECT_EQ(volume->audioFileURL().lastPathComponent(), "a_sound.WAV");
  EXPECT_EQ(volume->metadataFileURL().lastPathComponent(), "notes.xml");
  EXPECT_EQ(volume->volumeURL().path(), folder.path());
}

TEST(AVMPhotoVolume, SkipsHiddenFilesAndFoldersNamedLikeImages) {
  TemporaryFolder folder;
  read_fixtures::WriteFile(folder.file("real.png"), read_fixtures::MarkedPNG(2, 2, 0));
  read_fixtures::WriteFile(folder.file(".hidden.png"), read_fixtures::MarkedPNG(2, 2, 0));
  // A folder whose name ends like an image must not become a frame, and the image inside sub must
  // not be found, since only the top level counts.
  std::filesystem::create_directory(folder.file("x.png"));
  std::filesystem::create_directory(folder.file("sub"));
  read_fixtures::WriteFile(folder.file("sub/inner.png"), read_fixtures::MarkedPNG(2, 2, 0));
  auto volume = AVMPhotoVolume::volumeForURL(FolderURL(folder));
  ASSERT_TRUE(volume);
  EXPECT_EQ(Names(volume->orderedFrameURLs()), std::vector<std::string>{"real.png"});
}

TEST(AVMPhotoVolume, NoImagesOrNoFolderGiveNoVolume) {
  TemporaryFolder folder;
  read_fixtures::WriteText(folder.file("sound.wav"), "RIFF");
  // The three cases are a folder with sound but no images, a folder that does not exist, and an
  // invalid URL. Each gives nullptr rather than an empty volume.
  EXPECT_EQ(AVMPhotoVolume::volumeForURL(FolderURL(folder)), nullptr);
  EXPECT_EQ(AVMPhotoVolume::volumeForURL(platform::URL::fileURLWithPath(folder.file("missing"), true)), nullptr);
  EXPECT_EQ(AVMPhotoVolume::volumeForURL(platform::URL()), nullptr);
}

TEST(AVMPhotoVolume, MaximumFramesStopsOnceCompanionsAreKnown) {
  TemporaryFolder folder;
  read_fixtures::WriteNumberedPNGs(folder, 100, 2, 2);
  // The name sorts after all of the frame_ files, so a scan in name order meets it only after
  // passing the two-frame maximum.
  read_fixtures::WriteText(folder.file("zz.wav"), "RIFF");
  auto limited = AVMPhotoVolume::volumeForURL(FolderURL(folder), 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(Names(limited->orderedFrameURLs()), (std::vector<std::string>{"frame_00000.png", "frame_00001.png"}));
  // The scan went on past the images to find the audio file.
  EXPECT_EQ(limited->audioFileURL().lastPathComponent(), "zz.wav");

  // Without companion lists the scan stops at the maximum.
  int visited = 0;
  // The two empty lists ask for no companion files, so nothing is left to look for once two images
  // are found.
  auto onlyImages = AVMPhotoVolume::volumeForURL(FolderURL(folder), {"png"}, {}, {}, 2);
  ASSERT_TRUE(onlyImages);
  EXPECT_EQ(onlyImages->frameCount(), 2u);
  // Asking for PNG while the files end in .png shows that matching ignores case and that the
  // callback receives the spelling asked for.
  AVMPhotoVolume::enumerateContentsOfDirectoryAtURL(
      FolderURL(folder), {"PNG"}, [&](const platform::URL&, const std::string& extension, bool* stop) {
        EXPECT_EQ(extension, "PNG");  // the list's spelling
        *stop = ++visited == 5;
      });
  // Of 100 matching files only 5 may be visited; a scan that ignored the stop flag would count on
  // to 100.
  EXPECT_EQ(visited, 5);
}

TEST(AVMFrameVolume, BaseVolumeHoldsOnlyItsFolder) {
  const auto url = platform::URL::fileURLWithPath("/frames", true);
  // Given only a URL, the base class reports no frames and a width of 0; finding images is left to
  // AVMPhotoVolume.
  auto volume = AVMFrameVolume::volumeForURL(url);
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->volumeURL(), url);
  EXPECT_TRUE(volume->orderedFrameURLs().empty());
  EXPECT_EQ(volume->nativeDimensions().width, 0);

  TemporaryFolder folder;
  read_fixtures::WriteText(folder.file("broken.png"), "not an image");
  // The frame list is passed in directly, and its only file is text. The volume is still made,
  // with a height of 0 because no picture size can be read.
  auto broken = AVMFrameVolume::volumeForURL(url, {platform::URL::fileURLWithPath(folder.file("broken.png"))},
                                             platform::URL(), platform::URL());
  EXPECT_EQ(broken->nativeDimensions().height, 0);
}

}  // namespace
