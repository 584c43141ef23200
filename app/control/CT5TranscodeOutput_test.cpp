/*
 * Checks, on real files in temporary folders, how a converted file gets from a private scratch
 * folder to its destinations. The tests follow that path: a scratch folder is made, an output
 * object built on it tells its own files from others, delivery moves the former and copies the
 * latter under free numbered names, and the scratch is removed at the end. What counts as inside
 * the scratch matters most, since it decides whether a source file disappears or stays.
 */
#include "app/control/CT5TranscodeOutput.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vardelune_testing::TemporaryFolder;

// The stream is a temporary, so the file is flushed and closed when the statement ends and later
// reads see the whole text.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened reads as an empty string, so comparing the result with some
// expected text also proves that the file exists.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CT5TranscodeOutput, ScratchFoldersArePrivateAndNeverShared) {
  TemporaryFolder base;
  // The test does not create this folder or its parent; making the scratch has to create both.
  const std::string inside = base.file("made/later");
  const std::string first = CT5TranscodeOutput::makeScratchFolderInFolder(inside);
  const std::string second = CT5TranscodeOutput::makeScratchFolderInFolder(inside);
  ASSERT_NE(first, second);
  for (const auto& folder : {first, second}) {
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(inside));
    // Searching backwards from position 0 can match only at the start, so 0 means the name begins
    // with the prefix.
    EXPECT_EQ(fs::path(folder).filename().string().rfind("CTCommDaemon-", 0), 0u) << folder;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits. What remains must let the owner in and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST(CT5TranscodeOutput, CopiesBesideAFileGetTheNextNumberedNameNoOneHolds) {
  // The index counts from zero and the first name carries no number: index 0 gives clip.mov, index
  // 1 gives clip-2.mov.
  EXPECT_EQ(CT5TranscodeOutput::numberedFileName("clip", "mov", 0), "clip.mov");
  EXPECT_EQ(CT5TranscodeOutput::numberedFileName("clip", "mov", 1), "clip-2.mov");
  EXPECT_EQ(CT5TranscodeOutput::numberedFileName("clip", "", 2), "clip-3");

  TemporaryFolder base;
  // Only the last extension is split off, so the number goes before .tiff and a.mov stays whole as
  // the base name.
  const std::string poster = base.file("a.mov.tiff");
  WriteText(poster, "poster");
  WriteText(base.file("a.mov-2.tiff"), "taken");
  // A link, even one that leads nowhere, holds its name.
  fs::create_symlink(base.file("nowhere"), base.file("a.mov-3.tiff"));
  // The search passes a.mov.tiff, the taken number 2 and the link at number 3, and so ends at 4.
  const auto first = CT5TranscodeOutput::reserveNumberedNameBesideFile(poster, 0644);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, base.file("a.mov-4.tiff"));
  EXPECT_EQ(fs::file_size(*first), 0u);
  // The empty file made by the first call is the reservation, so the same request now moves on to
  // 5.
  EXPECT_EQ(CT5TranscodeOutput::reserveNumberedNameBesideFile(poster, 0644), base.file("a.mov-5.tiff"));
  EXPECT_EQ(ReadText(base.file("a.mov-2.tiff")), "taken");
  // Creating a file through the dangling link would have made its target, so the target's absence
  // shows the link was not followed.
  EXPECT_FALSE(fs::exists(base.file("nowhere")));
  // A folder that cannot hold a new file gives no name, at once.
  EXPECT_FALSE(CT5TranscodeOutput::reserveNumberedNameBesideFile(base.file("missing/a.tiff"), 0644));
}

TEST(CT5TranscodeOutput, HoldsOnlyFilesInsideItsScratch) {
  TemporaryFolder base;
  const std::string scratch = CT5TranscodeOutput::makeScratchFolderInFolder(base.path());
  WriteText(base.file("outside.mov"), "x");
  fs::create_symlink(base.file("outside.mov"), scratch + "/link.mov");
  CT5TranscodeOutput output(scratch);
  // Conversion-1 does not exist here: a path can belong to the scratch before anything is written
  // there.
  EXPECT_TRUE(output.holdsFile(scratch + "/Conversion-1/out.mov"));
  EXPECT_FALSE(output.holdsFile(scratch));
  // The link's own path lies in the scratch but its target does not. Comparing path prefixes alone
  // would accept it.
  EXPECT_FALSE(output.holdsFile(scratch + "/link.mov"));
  EXPECT_FALSE(output.holdsFile(base.file("outside.mov")));
  EXPECT_FALSE(CT5TranscodeOutput("").holdsFile(scratch + "/Conversion-1/out.mov"));
}

TEST(CT5TranscodeOutput, ItsOwnFileIsMovedAndAnyOtherCopied) {
  TemporaryFolder base;
  const std::string scratch = CT5TranscodeOutput::makeScratchFolderInFolder(base.file("cache"));
  fs::create_directories(base.file("a"));
  fs::create_directories(base.file("b"));
  CT5DeliveryDestination destination{
      .folders = {base.file("a"), base.file("b")}, .subFolder = "Card", .baseName = "clip", .extension = "mov"};
  CT5TranscodeOutput output(scratch);

  WriteText(scratch + "/out.mov", "converted");
  // Two folders are to receive one source, so a single rename cannot serve both, yet the source
  // must be gone afterwards.
  const CT5Delivery moved = output.deliverConvertedFile(scratch + "/out.mov", destination);
  EXPECT_FALSE(moved.failure);
  // The delivered paths come in the order of the destination's folders, and the Card subfolder is
  // made on the way.
  EXPECT_EQ(moved.delivered, (std::vector<std::string>{base.file("a/Card/clip.mov"), base.file("b/Card/clip.mov")}));
  EXPECT_FALSE(fs::exists(scratch + "/out.mov"));
  for (const auto& path : moved.delivered) {
    EXPECT_EQ(ReadText(path), "converted");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Delivered files are readable by everyone, unlike the scratch folder with its 0700.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }

  // A file the service did not make in this scratch stays where it is, and
  // the taken name gives the next free one in both folders.
  WriteText(base.file("elsewhere.mov"), "other");
  const CT5Delivery copied = output.deliverConvertedFile(base.file("elsewhere.mov"), destination);
  EXPECT_FALSE(copied.failure);
  EXPECT_EQ(copied.delivered,
            (std::vector<std::string>{base.file("a/Card/clip-2.mov"), base.file("b/Card/clip-2.mov")}));
  EXPECT_EQ(ReadText(base.file("elsewhere.mov")), "other");
}

TEST(CT5TranscodeOutput, ATargetThatCannotBeMadeFailsTheDeliveryAndLeavesNoPart) {
  TemporaryFolder base;
  fs::create_directories(base.file("a"));
  // A regular file stands where the second destination folder should be, so nothing can be created
  // beneath it.
  WriteText(base.file("blocked"), "a file where a folder should be");
  WriteText(base.file("source.mov"), "converted");
  CT5TranscodeOutput output("");
  const CT5Delivery delivery =
      output.deliverConvertedFile(base.file("source.mov"), {.folders = {base.file("a"), base.file("blocked")},
                                                            .subFolder = std::nullopt,
                                                            .baseName = "clip",
                                                            .extension = "mov"});
  ASSERT_TRUE(delivery.failure);
  // The first folder was served before the second failed, and its file is still reported alongside
  // the failure.
  EXPECT_EQ(delivery.delivered, std::vector<std::string>{base.file("a/clip.mov")});
  EXPECT_EQ(ReadText(base.file("source.mov")), "converted");
}

TEST(CT5TranscodeOutput, RemovingTheScratchTakesOnlyItsFolderOnce) {
  TemporaryFolder base;
  const std::string scratch = CT5TranscodeOutput::makeScratchFolderInFolder(base.path());
  fs::create_directories(base.file("kept"));
  WriteText(base.file("kept/user.mov"), "keep");
  fs::create_directories(scratch + "/Conversion-1");
  // Removal has to delete this link itself; following it would empty the kept folder outside the
  // scratch.
  fs::create_directory_symlink(base.file("kept"), scratch + "/Conversion-1/link");
  CT5TranscodeOutput output(scratch);
  output.removeScratch();
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(ReadText(base.file("kept/user.mov")), "keep");
  // A later folder of the same name is not the output's any more.
  fs::create_directories(scratch);
  // The first removal ended the output's claim on the path, so repeating it must not touch the new
  // folder.
  output.removeScratch();
  EXPECT_TRUE(fs::exists(scratch));
  CT5TranscodeOutput("").removeScratch();
  EXPECT_TRUE(fs::exists(base.path()));
}

}  // namespace
