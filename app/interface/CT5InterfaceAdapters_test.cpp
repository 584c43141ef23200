#include "app/interface/CT5InterfaceAdapters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/control/AppDelegate.h"
#include "app/interface/CT5InterfaceTestSupport.h"
#include "app/interface/CT5MainWindow.h"
#include "testing/media_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The whole road of the running application on real services: a movie the
// `ffmpeg` command made is dropped on the main window's drop rule, analysed
// by a metadata service, queued with the one active preset and converted by
// a transcode service until its processing row reads Complete.
TEST(CT5InterfaceAdapters, DroppedMovieReachesCompleteThroughTheRealManagers) {
  CT5TestApplication();
  vardelune_testing::TemporaryFolder scratch;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string folder = scratch.file(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    setenv(name, folder.c_str(), 1);
  }
  const std::string output = scratch.file("Output");
  ASSERT_EQ(mkdir(output.c_str(), 0700), 0);
  const std::string movie = scratch.file("clip.mov");
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 2;
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, options, &error)) << error;

  auto defaults = platform::UserDefaults::standard();
  Vardelune::AppDelegate::initialize(*defaults);
  Vardelune::AppDelegateEnvironment environment;
  environment.defaults = defaults;
  auto delegate = Vardelune::AppDelegate::create(std::move(environment));
  delegate->awakeFromNib();
  // One active preset, writing into the test's folder.
  for (const auto& preset : delegate->presetManager()->allPresets()) preset->setActive(false);
  auto road = CT5PresetManager::h264Preset();
  road->setMoniker("Road");
  road->setActive(true);
  road->addListOfPathsToOutputLocations({output});
  delegate->presetManager()->copyListOfPresetsAndAddToUserDefinedPresets({road});
  std::string message;
  ASSERT_TRUE(delegate->applicationDidFinishLaunching(&message)) << message;

  auto source = std::make_shared<CT5TranscodeQueueSourceAdapter>(delegate->transcodeManager());
  auto sink = std::make_shared<CT5FormatAnalysisSinkAdapter>(delegate->formatAnalysisManager());
  CT5DragPasteboard pasteboard;
  pasteboard.fileNames = std::vector<std::string>{movie};
  ASSERT_TRUE(CT5PerformDropRule(pasteboard, *sink));

  std::vector<CT5QueueItemSnapshot> rows;
  const bool ended = CT5RunEventsUntil(
      [&] {
        rows = source->queuedTranscodes();
        return !rows.empty() && rows[0].status >= kCT5StatusCanceled;
      },
      240);
  ASSERT_TRUE(ended) << "the row did not finish; rows: " << rows.size();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].moniker, "clip.mov");
  EXPECT_EQ(rows[0].presetMoniker, "Road");
  EXPECT_EQ(rows[0].status, kCT5StatusComplete);
  size_t delivered = 0;
  for (const auto& entry : fs::recursive_directory_iterator(output)) delivered += entry.is_regular_file();
  EXPECT_EQ(delivered, 1u) << "the converted movie is in the preset's folder";
  EXPECT_TRUE(source->isIdle() || CT5RunEventsUntil([&] { return source->isIdle(); }, 10));

  // Rows named by the snapshot reach the manager's own items.
  source->removeTranscodes({0});
  EXPECT_TRUE(CT5RunEventsUntil([&] { return source->queuedTranscodes().empty(); }, 10));
}

}  // namespace
