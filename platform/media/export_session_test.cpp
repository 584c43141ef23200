/*
 * Exports generated movies with the pass-through preset and checks the files that result. The
 * Export helper turns the asynchronous call into a blocking one and returns the final status; the
 * tests then compare source and target packets, or check that a failed export leaves the disk as
 * it was.
 */
#include "platform/media/export_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/dispatch/dispatch.h"
#include "platform/media/media_settings.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

AssetExportSessionStatus Export(const std::string& source, const std::string& target, const std::string& fileType) {
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(source));
  EXPECT_TRUE(asset);
  auto session = AssetExportSession::exportSessionWithAsset(asset, kAVAssetExportPresetPassthrough);
  session->setOutputURL(URL::fileURLWithPath(target));
  session->setOutputFileType(fileType);
  // The handler refers to this local, so the wait has to succeed before the function returns; 120
  // bounds it if the handler never comes.
  DispatchSemaphore done(0);
  session->exportAsynchronouslyWithCompletionHandler([&] { done.signal(); });
  EXPECT_TRUE(done.wait(120));
  if (session->status() == AssetExportSessionStatus::Completed) {
    EXPECT_FLOAT_EQ(session->progress(), 1.0f);
  } else {
    EXPECT_TRUE(session->error());
  }
  return session->status();
}

TEST(AssetExportSessionTest, PassThroughIntoMPEG4KeepsSamplesAndTimecode) {
  vardelune_testing::TemporaryFolder folder;
  const std::string source = folder.file("source.mov"), target = folder.file("target.mp4");
  std::string reason;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(source, {}, &reason)) << reason;
  ASSERT_EQ(Export(source, target, kAVFileTypeMPEG4), AssetExportSessionStatus::Completed);
  for (const char* type : {"video", "audio"}) {
    const auto original = vardelune_testing::ReadPacketsDirectly(source, type);
    const auto copied = vardelune_testing::ReadPacketsDirectly(target, type);
    ASSERT_EQ(copied.size(), original.size()) << type;
    // Packets are compared one by one for each track, since a pass-through export must not change
    // any sample.
    for (size_t i = 0; i < original.size(); ++i) ASSERT_TRUE(copied[i] == original[i]) << type << " " << i;
  }
  auto copy = Asset::assetWithURL(URL::fileURLWithPath(target));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->containerFormatName().find("mp4"), std::string::npos);
  EXPECT_EQ(copy->startTimecode(), "01:00:00:00");
}

TEST(AssetExportSessionTest, TracksTheFileTypeCannotHoldFailTheExport) {
  vardelune_testing::TemporaryFolder folder;
  vardelune_testing::TestMovieOptions options;
  options.videoEncoder = "prores_ks";
  options.audioEncoder.clear();
  options.frameCount = 5;
  const std::string source = folder.file("prores.mov"), target = folder.file("prores.mp4");
  std::string reason;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(source, options, &reason)) << reason;
  // The MPEG-4 muxer has no place for ProRes and refuses the header, which happens after the
  // target was opened. The next check therefore covers the removal of that file.
  EXPECT_EQ(Export(source, target, kAVFileTypeMPEG4), AssetExportSessionStatus::Failed);
  EXPECT_FALSE(std::filesystem::exists(target));
  // Nor is a file that holds data replaced.
  const std::string existing = folder.file("existing.mov");
  std::filesystem::copy_file(source, existing);
  // The file type could hold this track, so the data already in the target is what makes the
  // export fail.
  EXPECT_EQ(Export(source, existing, kAVFileTypeQuickTimeMovie), AssetExportSessionStatus::Failed);
  EXPECT_EQ(std::filesystem::file_size(existing), std::filesystem::file_size(source));
  EXPECT_FALSE(AssetExportSession::exportSessionWithAsset(Asset::assetWithURL(URL::fileURLWithPath(source)),
                                                          "AVAssetExportPresetHighestQuality"));
}

}  // namespace
