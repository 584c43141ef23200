// Camera formats and cards through the running application: sources made
// at test time as cameras and scanners leave them are opened in the
// application (its real managers, its metadata and transcode services),
// with four presets set up as the editor sets them (ProRes 422 in QuickTime,
// H.264 in MPEG-4, DNxHD, MPEG-2), each with a timecode track. Every preset
// must deliver exactly one file per clip or span, each with the frames and
// the size of its source as ffprobe reads them, and the start timecode
// where the road writes one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "app/control/AppDelegate.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "app/control/CT5TranscodeManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "testing/card_tree_fixtures.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"
#include "testing/runtime_fixtures.h"

namespace fs = std::filesystem;
using namespace vardelune_testing;

namespace {

// A preset as a user makes it in the editor: its codec, the container the
// codec's extension choice gives, an output folder of its own and a
// timecode track.
struct RoadPreset {
  const char* moniker;
  const char* codecId;
  std::optional<uint64_t> extensionIndex;
  // Whether the road writes the start timecode into this container.
  bool carriesTimecode;
};

const RoadPreset kRoadPresets[] = {
    {"ProRes", kCT5ProRes422Id, std::nullopt, true},
    {"H.264 MPEG-4", kCT5H264Id, 1, false},
    {"DNxHD", kCT5AvidDNxHDId, std::nullopt, false},
    {"MPEG-2", kCT5MPEG2Id, std::nullopt, false},
};

// What one delivered file must hold: its source's frames, its size (DNxHD
// writes its own rasters) and start timecode (a timecode track of a source
// without one starts at 00:00:00:00).
struct Expected {
  std::string name;  // what the user calls the source, for messages
  int64_t frames;
  int width, height;
  std::string timecode;
};

struct Delivered {
  std::string path;
  ProbedStream video;
  std::string timecode;
};

// The size DNxHD writes a source of this size at.
std::pair<int, int> DNxHDRaster(int width, int height) {
  if (width == 1280 && height == 720) return {1280, 720};
  return {1920, 1080};
}

class CardRoad : public ::testing::Test {
 protected:
  // Runs the application with the four presets, opens every path as a user
  // opens files with it, and waits until the opened media are analysed and
  // every queued item has ended. Answers the files delivered per preset.
  std::map<std::string, std::vector<Delivered>> convert(const std::vector<std::string>& paths, size_t expectedItems) {
    auto defaults = std::make_shared<platform::UserDefaults>("test.cardroads", folder.path());
    Vardelune::AppDelegate::initialize(*defaults);
    auto presets = CT5PresetManager::managerWithDefaults(defaults);
    for (const auto& road : kRoadPresets) {
      auto preset = CT5Preset::presetWithMoniker(road.moniker);
      preset->setSelectedVideoCodecId(std::string(road.codecId));
      if (road.extensionIndex) preset->updateSelectedExtensionForVideoCodecId(road.codecId, *road.extensionIndex);
      preset->setAddQTTimecodeTrack(true);
      presets->copyPresetAndAddToUserDefinedPresets(preset);
    }
    for (const auto& preset : presets->userDefinedPresets()) {
      const std::string output = folder.file("out-" + preset->moniker());
      fs::create_directories(output);
      preset->setOutputLocationDictionaries({});
      preset->addListOfPathsToOutputLocations({output});
      preset->setActive(true);
    }

    Vardelune::AppDelegateEnvironment environment;
    environment.defaults = defaults;
    environment.presetManager = presets;
    environment.crashReportsFolder = folder.file("crash");
    auto application = Vardelune::AppDelegate::create(environment);
    application->awakeFromNib();
    std::string message;
    EXPECT_TRUE(application->applicationDidFinishLaunching(&message)) << message;

    bool ended = false;
    std::thread user([&] {
      struct StopAtEnd {
        ~StopAtEnd() { platform::StopMainQueue(); }
      } stop;
      for (const auto& path : paths) application->applicationOpenFile(path);
      const auto manager = application->transcodeManager();
      const auto analysis = application->formatAnalysisManager();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
      while (std::chrono::steady_clock::now() < deadline) {
        const auto items = manager->queuedTranscodes();
        const bool allEnded = std::all_of(items.begin(), items.end(), [](const auto& item) {
          const int64_t status = item->status();
          return status == 3 || status == 4 || status == 5;
        });
        if (analysis->isIdle() && items.size() >= expectedItems && allEnded) {
          ended = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // polling the queue, not a synchronisation
      }
      for (const auto& item : manager->queuedTranscodes())
        EXPECT_EQ(item->status(), 5) << item->moniker().value_or("") << " with "
                                     << item->presetInterface()->preset()->moniker() << " did not end Complete";
      EXPECT_EQ(manager->queuedTranscodes().size(), expectedItems);
    });
    platform::RunMainQueue();
    user.join();
    application->applicationWillTerminate();
    EXPECT_TRUE(ended) << "the queue did not end in time";

    std::map<std::string, std::vector<Delivered>> delivered;
    for (const auto& road : kRoadPresets) {
      std::vector<Delivered>& files = delivered[road.moniker];
      for (const auto& entry : fs::recursive_directory_iterator(folder.file(std::string("out-") + road.moniker))) {
        if (!entry.is_regular_file()) continue;
        Delivered file;
        file.path = entry.path().string();
        for (const auto& stream : ProbeStreams(file.path, true))
          if (stream.type == "video") file.video = stream;
        file.timecode = ProbeStartTimecode(file.path);
        files.push_back(std::move(file));
      }
      std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    }
    return delivered;
  }

  // Every preset delivered one file per expected output, each matching one
  // of them (they are told apart by their frame counts, sizes and timecodes).
  void expectDelivered(const std::map<std::string, std::vector<Delivered>>& delivered,
                       const std::vector<Expected>& expected) {
    for (const auto& road : kRoadPresets) {
      SCOPED_TRACE(road.moniker);
      const auto& files = delivered.at(road.moniker);
      ASSERT_EQ(files.size(), expected.size());
      std::vector<bool> matched(expected.size(), false);
      for (const auto& file : files) {
        bool found = false;
        for (size_t i = 0; i < expected.size() && !found; ++i) {
          const Expected& want = expected[i];
          const auto [width, height] = std::string(road.codecId) == kCT5AvidDNxHDId
                                           ? DNxHDRaster(want.width, want.height)
                                           : std::pair<int, int>{want.width, want.height};
          const bool timecodeAgrees = !road.carriesTimecode || file.timecode == want.timecode;
          if (!matched[i] && file.video.frames == want.frames && file.video.width == width &&
              file.video.height == height && timecodeAgrees) {
            matched[i] = found = true;
          }
        }
        EXPECT_TRUE(found) << file.path << ": " << file.video.frames << " frames of " << file.video.width << " x "
                           << file.video.height << ", timecode " << file.timecode;
      }
    }
  }

  PrivateRuntime runtime;
  TemporaryFolder folder;
};

// A 10-bit DPX scan with its header's rate and timecode, a CinemaDNG clip
// folder and a 1280 × 720 movie: one file each per preset.
TEST_F(CardRoad, ScansRawFoldersAndA720pMovieConvertWithEveryPreset) {
  const std::string media = folder.file("media");
  DPXScanOptions scan;
  scan.frames = 12;
  scan.timecode = "01:00:10:05";
  std::string error;
  ASSERT_TRUE(WriteDPXScan(media + "/A001R1/A001R1", scan, &error)) << error;

  DNGTestFrameSpec frame;
  frame.width = 320;
  frame.height = 180;
  ASSERT_TRUE(WriteDNGTestClip(media + "/B002C003", 8, frame));

  FFmpegMovieOptions movie;
  movie.videoCodec = "libx264";
  movie.audioCodec = "pcm_s16le";
  movie.seconds = 1;
  movie.timecode = "10:00:00:00";
  movie.extraArguments = {"-s", "1280x720"};
  ASSERT_TRUE(WriteFFmpegMovie(media + "/C003.mov", movie, &error)) << error;

  const auto delivered =
      convert({media + "/A001R1/A001R1", media + "/B002C003", media + "/C003.mov"}, 3 * std::size(kRoadPresets));
  expectDelivered(delivered, {{"DPX scan", 12, 320, 180, "01:00:10:05"},
                              {"CinemaDNG clip", 8, 320, 180, "00:00:00:00"},
                              {"720p movie", 25, 1280, 720, "10:00:00:00"}});
}

}  // namespace
