// Camera formats and cards through the running application: sources made
// at test time as cameras and scanners leave them are opened in the
// application (its real managers, its metadata and transcode services),
// with four presets set up as the editor sets them (ProRes 422 in QuickTime,
// H.264 in MPEG-4, DNxHD, MPEG-2), each with a timecode track. Every preset
// must deliver exactly one file per clip or span, each with the frames, the
// size and the start timecode of its source as ffprobe reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/foundation/notification_center.h"

#include "app/control/AppDelegate.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "app/control/CT5TranscodeManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "testing/CT5ApplicationTestSupport.h"
#include "testing/card_fixtures.h"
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
  // The editor's further choices for this preset, when it has any.
  std::function<void(CT5Preset&)> choose = nullptr;
};
using RoadPresets = std::vector<RoadPreset>;

// Every container keeps the start timecode: a timecode track (ProRes,
// MPEG-4), MXF's timecode component (DNxHD), the GOP headers (MPEG-2).
const RoadPreset kRoadPresets[] = {
    {"ProRes", kCT5ProRes422Id, std::nullopt},
    {"H.264 MPEG-4", kCT5H264Id, 1},
    {"DNxHD", kCT5AvidDNxHDId, std::nullopt},
    {"MPEG-2", kCT5MPEG2Id, std::nullopt},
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
  std::map<std::string, std::vector<Delivered>> convert(const std::vector<std::string>& paths, size_t expectedItems,
                                                        const RoadPresets& roads = {std::begin(kRoadPresets),
                                                                                    std::end(kRoadPresets)}) {
    // The application's main queue and connection run once per process (the
    // tests run one process each).
    static bool ranBefore = false;
    if (ranBefore) {
      ADD_FAILURE() << "the application already ran in this process; run each road test in a process of its own";
      return {};
    }
    ranBefore = true;
    auto defaults = std::make_shared<platform::UserDefaults>("test.cardroads", folder.path());
    Vardelune::AppDelegate::initialize(*defaults);
    auto presets = CT5PresetManager::managerWithDefaults(defaults);
    for (const auto& road : roads) {
      auto preset = CT5Preset::presetWithMoniker(road.moniker);
      preset->setSelectedVideoCodecId(std::string(road.codecId));
      if (road.extensionIndex) preset->updateSelectedExtensionForVideoCodecId(road.codecId, *road.extensionIndex);
      preset->setAddQTTimecodeTrack(true);
      if (road.choose) road.choose(*preset);
      presets->copyPresetAndAddToUserDefinedPresets(preset);
    }
    for (const auto& preset : presets->userDefinedPresets()) {
      const std::string output = folder.file("out-" + preset->moniker());
      fs::create_directories(output);
      preset->setOutputLocationDictionaries({});
      preset->addListOfPathsToOutputLocations({output});
      preset->setActive(true);
    }

    bool launched = false;
    std::string message;
    auto application = CT5LaunchTestApplication(defaults, presets, folder.file("crash"), &launched, &message);
    EXPECT_TRUE(launched) << message;

    bool ended = false;
    // Woken by every status change; the analysis ends without one, so a
    // second's wait at most looks again.
    auto changed = std::make_shared<platform::DispatchSemaphore>(0);
    platform::NotificationCenter::defaultCenter()->addObserver(
        this, [changed](const platform::Notification&) { changed->signal(); },
        kCT5TranscodeStatusDidChangeNotification);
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
        changed->wait(1.0);
      }
      for (const auto& item : manager->queuedTranscodes())
        EXPECT_EQ(item->status(), 5) << item->moniker().value_or("") << " with "
                                     << item->presetInterface()->preset()->moniker() << " did not end Complete";
      EXPECT_EQ(manager->queuedTranscodes().size(), expectedItems);
    });
    platform::RunMainQueue();
    user.join();
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
    application->applicationWillTerminate();
    EXPECT_TRUE(ended) << "the queue did not end in time";

    std::map<std::string, std::vector<Delivered>> delivered;
    for (const auto& road : roads) {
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
                       const std::vector<Expected>& expected,
                       const RoadPresets& roads = {std::begin(kRoadPresets), std::end(kRoadPresets)}) {
    for (const auto& road : roads) {
      SCOPED_TRACE(road.moniker);
      const auto found = delivered.find(road.moniker);
      ASSERT_NE(found, delivered.end());
      const auto& files = found->second;
      ASSERT_EQ(files.size(), expected.size());
      std::vector<bool> matched(expected.size(), false);
      for (const auto& file : files) {
        bool matchedOne = false;
        for (size_t i = 0; i < expected.size() && !matchedOne; ++i) {
          const Expected& want = expected[i];
          const auto [width, height] = std::string(road.codecId) == kCT5AvidDNxHDId
                                           ? DNxHDRaster(want.width, want.height)
                                           : std::pair<int, int>{want.width, want.height};
          if (!matched[i] && file.video.frames == want.frames && file.video.width == width &&
              file.video.height == height && file.timecode == want.timecode) {
            matched[i] = matchedOne = true;
          }
        }
        EXPECT_TRUE(matchedOne) << file.path << ": " << file.video.frameRate << " fps " << file.video.frames
                                << " frames of " << file.video.width << " x " << file.video.height << ", timecode "
                                << file.timecode;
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

// The start timecode a file keeps itself, as ffprobe reads it; a timecode
// track of a file without one starts at 00:00:00:00.
std::string OwnTimecode(const std::string& path) {
  const std::string timecode = ProbeStartTimecode(path);
  return timecode.empty() ? "00:00:00:00" : timecode;
}

// XDCAM EX, Canon XF and JVC cards, each with a recording the camera split
// into two files: the span is delivered once, joined, and its parts are
// never delivered alone; the cards' other clips are delivered on their own.
// On the XDCAM EX card the single clip comes first, so the span is not the
// partner of the first clip analysed.
TEST_F(CardRoad, SpannedRecordingsOnCardsAreDeliveredOnceAsTheirSpan) {
  const std::string cards = folder.file("cards");
  ASSERT_TRUE(BuildCardTree(
      cards + "/EX", {{"BPAV/CLPR/100_0001_01/100_0001_01.MP4", CardMedia::Mp4},
                      {"BPAV/CLPR/100_0001_01/100_0001_01M01.XML", CardMedia::Text, LtcSidecar("00000001", "25")},
                      {"BPAV/CLPR/100_0002_01/100_0002_01.MP4", CardMedia::Mp4},
                      {"BPAV/CLPR/100_0002_01/100_0002_01M01.XML", CardMedia::Text, LtcSidecar("12000002", "25")},
                      {"BPAV/CLPR/100_0002_02/100_0002_02.MP4", CardMedia::Mp4},
                      {"BPAV/CLPR/100_0002_02/100_0002_02M01.XML", CardMedia::Text, LtcSidecar("17000002", "25")}}));
  ASSERT_TRUE(BuildCardTree(cards + "/XF", {{"CONTENTS/CLIPS001/AA0001/AA0001XF01.MXF", CardMedia::Mxf},
                                            {"CONTENTS/CLIPS001/AA0001/AA0001XF02.MXF", CardMedia::Mxf},
                                            {"CONTENTS/CLIPS001/AA0002/AA0002XF01.MXF", CardMedia::Mxf}}));
  ASSERT_TRUE(BuildCardTree(
      cards + "/JVC",
      {{"PRIVATE/JVC/BPAV/CLPR/JVC_0001_01/JVC_0001_01.MP4", CardMedia::Mp4},
       {"PRIVATE/JVC/BPAV/CLPR/JVC_0001_01/JVC_0001_01M01.XML", CardMedia::Text, LtcSidecar("10302010", "25")},
       {"PRIVATE/JVC/BPAV/CLPR/JVC_0001_02/JVC_0001_02.MP4", CardMedia::Mp4},
       {"PRIVATE/JVC/BPAV/CLPR/JVC_0001_02/JVC_0001_02M01.XML", CardMedia::Text, LtcSidecar("15302010", "25")}}));
  const std::string xfTimecode = OwnTimecode(cards + "/XF/CONTENTS/CLIPS001/AA0001/AA0001XF01.MXF");
  // The JVC utility's metadata is the movie's own (its sidecar's LTC is not read into it).
  const std::string jvcTimecode = OwnTimecode(cards + "/JVC/PRIVATE/JVC/BPAV/CLPR/JVC_0001_01/JVC_0001_01.MP4");

  const auto delivered = convert({cards + "/EX", cards + "/XF", cards + "/JVC"}, 5 * std::size(kRoadPresets));
  expectDelivered(delivered, {{"XDCAM EX clip", 5, 64, 64, "01:00:00:00"},
                              {"XDCAM EX span", 10, 64, 64, "02:00:00:12"},
                              {"Canon XF span", 10, 720, 576, xfTimecode},
                              {"Canon XF clip", 5, 720, 576, xfTimecode},
                              {"JVC span", 10, 64, 64, jvcTimecode}});
}

// The card rules that lost or doubled frames: an AVCHD clip whose MDPM
// frames byte is 0x42 starts on frame 02; the chapters GOPR0001 and GP010001
// are one recording; an XDCAM HD card's Sub proxies are delivered only for a
// clip whose full-resolution file is missing.
TEST_F(CardRoad, AvchdFramesByteGoProChaptersAndXdcamHdProxies) {
  const std::string cards = folder.file("cards");
  ASSERT_TRUE(BuildCardTree(cards + "/AVCHD", {{"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", CardMedia::CanonMts},
                                               {"PRIVATE/AVCHD/BDMV/CLIPINF/00000.CPI", CardMedia::Empty},
                                               {"PRIVATE/AVCHD/CANON", CardMedia::Folder}}));
  ASSERT_TRUE(BuildCardTree(cards + "/GOPRO", {{"DCIM/100GOPRO/GOPR0001.MP4", CardMedia::Mp4},
                                               {"DCIM/100GOPRO/GP010001.MP4", CardMedia::Mp4},
                                               {"DCIM/100GOPRO/GOPR0001.THM", CardMedia::Empty}}));
  ASSERT_TRUE(BuildCardTree(cards + "/XDCAMHD",
                            {{"Clip/Clip0001.MXF", CardMedia::Mxf}, {"Clip/Clip0002.MXF", CardMedia::Mxf}}));
  TestMovieOptions proxy;
  proxy.width = 352;
  proxy.height = 288;
  proxy.frameCount = 5;
  proxy.videoEncoder = "mpeg2video";
  proxy.audioEncoder = "pcm_s16le";
  proxy.channels = 1;
  proxy.container = "mxf";
  fs::create_directories(cards + "/XDCAMHD/Sub");
  for (const char* name : {"Clip0001S01.MXF", "Clip0002S01.MXF", "Clip0003S01.MXF"}) {
    std::string error;
    ASSERT_TRUE(WriteTestMovie(cards + "/XDCAMHD/Sub/" + name, proxy, &error)) << error;
  }
  const std::string goproTimecode = OwnTimecode(cards + "/GOPRO/DCIM/100GOPRO/GOPR0001.MP4");
  const std::string hdTimecode = OwnTimecode(cards + "/XDCAMHD/Clip/Clip0001.MXF");
  const std::string proxyTimecode = OwnTimecode(cards + "/XDCAMHD/Sub/Clip0003S01.MXF");

  const auto delivered = convert({cards + "/AVCHD", cards + "/GOPRO", cards + "/XDCAMHD"}, 5 * std::size(kRoadPresets));
  expectDelivered(delivered, {{"AVCHD clip", 10, 64, 64, "12:45:21:02"},
                              {"GoPro recording", 10, 64, 64, goproTimecode},
                              {"XDCAM HD clip 1", 5, 720, 576, hdTimecode},
                              {"XDCAM HD clip 2", 5, 720, 576, hdTimecode},
                              {"XDCAM HD proxy without its clip", 5, 352, 288, proxyTimecode}});
}

// The mean difference of two pictures' luma (255 when their sizes differ).
double LumaDifference(const PlanarPicture& a, const PlanarPicture& b) {
  if (a.width != b.width || a.height != b.height || a.y.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.y.size(); ++i) sum += std::abs(int(a.y[i]) - int(b.y[i]));
  return sum / double(a.y.size());
}

// An XDCAM HD disc as the camera leaves it (Clip, Sub, General and Edit
// folders, clips C0001 …) and the same layout inside an XDROOT folder, as
// memory cards hold it: each card's 320 × 180 Sub proxies are left out
// while their full clips are there.
TEST_F(CardRoad, SubProxiesOfXdcamDiscsAndCardsAreLeftOutBesideTheirClips) {
  const std::string cards = folder.file("cards");
  std::string error;
  FFmpegMovieOptions clip;
  clip.videoCodec = "mpeg2video";
  clip.seconds = 1;
  clip.timecode = "11:00:00:00";
  clip.extraArguments = {"-s", "1280x720"};
  FFmpegMovieOptions proxy = clip;
  proxy.videoCodec = "libx264";
  proxy.extraArguments = {};
  for (const std::string& root : {cards + "/DISC", cards + "/CARD/XDROOT"}) {
    ASSERT_TRUE(BuildCardTree(root, {{"MEDIAPRO.XML", CardMedia::Text, "<?xml version=\"1.0\"?><MediaProfile/>"},
                                     {"General", CardMedia::Folder},
                                     {"Edit", CardMedia::Folder},
                                     {"Clip", CardMedia::Folder},
                                     {"Sub", CardMedia::Folder}}));
    for (const char* name : {"C0001", "C0002"}) {
      ASSERT_TRUE(WriteFFmpegMovie(root + "/Clip/" + name + ".MXF", clip, &error)) << error;
      ASSERT_TRUE(WriteFFmpegMovie(root + "/Sub/" + name + "S03.MXF", proxy, &error)) << error;
    }
  }

  const auto delivered = convert({cards + "/DISC", cards + "/CARD"}, 4 * std::size(kRoadPresets));
  expectDelivered(delivered, {{"disc clip 1", 25, 1280, 720, "11:00:00:00"},
                              {"disc clip 2", 25, 1280, 720, "11:00:00:00"},
                              {"card clip 1", 25, 1280, 720, "11:00:00:00"},
                              {"card clip 2", 25, 1280, 720, "11:00:00:00"}});
}

// DPX scans of 8, 10 and 16 bits with their film and television headers
// convert with ProRes presets whose editor chose 10 or 16 bits, keeping
// their frames, size and start timecode; the deep choices write 10-bit
// pictures.
TEST_F(CardRoad, DeepDpxScansConvertWithTheDepthChoicesOfProRes) {
  const std::string media = folder.file("media");
  std::string error;
  std::vector<Expected> expected;
  std::vector<std::string> paths;
  for (const int depth : {8, 10, 16}) {
    DPXScanOptions scan;
    scan.frames = 6;
    scan.bitDepth = depth;
    scan.timecode = "02:00:00:0" + std::to_string(depth % 10);
    const std::string name = "S" + std::to_string(depth);
    ASSERT_TRUE(WriteDPXScan(media + "/" + name, scan, &error)) << error;
    paths.push_back(media + "/" + name);
    expected.push_back({name, 6, 320, 180, scan.timecode});
  }
  const RoadPresets roads = {
      {"ProRes 10-bit", kCT5ProRes422Id, std::nullopt, [](CT5Preset& p) { p.setProRes422BitDepthIndex(1); }},
      {"ProRes HQ 16-bit", kCT5ProRes422HQId, std::nullopt, [](CT5Preset& p) { p.setVideoBitDepth(16); }},
  };
  const auto delivered = convert(paths, paths.size() * roads.size(), roads);
  expectDelivered(delivered, expected, roads);
  for (const auto& [moniker, files] : delivered) {
    for (const auto& file : files) {
      EXPECT_EQ(ProbeFlat(file.path, {"-select_streams", "v:0", "-show_streams"})["streams.stream.0.pix_fmt"],
                "yuv422p10le")
          << moniker << ": " << file.path;
    }
  }
}

// The usual namings of frames (name.0000000, name_0001, name0001, whatever
// the folder's name) make one clip each.
TEST_F(CardRoad, FrameNamingsMakeOneClipEach) {
  const std::string media = folder.file("media");
  std::string error;
  const auto write = [&](const std::string& pattern, int frames, int start) {
    return RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-frames:v", std::to_string(frames),
                      "-pix_fmt", "rgb48be", "-start_number", std::to_string(start), media + "/" + pattern},
                     &error);
  };
  for (const char* name : {"dot", "under", "bare"}) fs::create_directories(media + "/" + name);
  ASSERT_TRUE(write("dot/NAME.%07d.dpx", 8, 0)) << error;
  ASSERT_TRUE(write("under/shot_%04d.dpx", 9, 1)) << error;
  ASSERT_TRUE(write("bare/shot%04d.dpx", 10, 1)) << error;

  const RoadPresets roads = {{"ProRes", kCT5ProRes422Id, std::nullopt}, {"MPEG-2", kCT5MPEG2Id, std::nullopt}};
  const auto delivered = convert({media}, 3 * roads.size(), roads);
  expectDelivered(delivered,
                  {{"dot", 8, 320, 180, "00:00:00:00"},
                   {"under", 9, 320, 180, "00:00:00:00"},
                   {"bare", 10, 320, 180, "00:00:00:00"}},
                  roads);
}

// A missing frame of a DPX scan or a still sequence holds the picture
// before it for its place, so every later frame keeps its own time.
TEST_F(CardRoad, AMissingFrameOfASequenceKeepsItsPlace) {
  const std::string media = folder.file("media");
  std::string error;
  const auto write = [&](const std::string& pattern, int frames, int start, const char* pixels = "rgb48be") {
    return RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-frames:v", std::to_string(frames),
                      "-pix_fmt", pixels, "-start_number", std::to_string(start), media + "/" + pattern},
                     &error);
  };
  for (const char* name : {"gap", "stills"}) fs::create_directories(media + "/" + name);
  ASSERT_TRUE(write("gap/gap_%04d.dpx", 101, 0)) << error;
  ASSERT_TRUE(fs::remove(media + "/gap/gap_0051.dpx"));
  ASSERT_TRUE(write("stills/still.%04d.png", 101, 0, "rgb24")) << error;
  ASSERT_TRUE(fs::remove(media + "/stills/still.0051.png"));

  const RoadPresets roads = {{"ProRes", kCT5ProRes422Id, std::nullopt}, {"MPEG-2", kCT5MPEG2Id, std::nullopt}};
  const auto delivered = convert({media}, 2 * roads.size(), roads);
  expectDelivered(delivered, {{"gap", 101, 320, 180, "00:00:00:00"}, {"stills", 101, 320, 180, "00:00:00:00"}}, roads);

  // The ProRes file of the gap: picture 51 is picture 50 again, and the
  // pictures after it are their own frames.
  const auto& files = delivered.at("ProRes");
  const auto gap = std::find_if(files.begin(), files.end(), [](const Delivered& d) {
    return d.video.frames == 101 && d.path.find("/gap.") != std::string::npos;
  });
  ASSERT_NE(gap, files.end());
  const auto pictures = DecodeVideoDirectly(gap->path);
  ASSERT_EQ(pictures.size(), 101u);
  const auto source = [&](int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/gap/gap_%04d.dpx", number);
    const auto decoded = DecodeVideoDirectly(media + name);
    return decoded.empty() ? PlanarPicture() : decoded.front().picture;
  };
  EXPECT_LT(LumaDifference(pictures[51].picture, pictures[50].picture), 0.5) << "the gap holds picture 50";
  for (const int number : {50, 52, 100}) {
    const PlanarPicture own = source(number), before = source(number - 1);
    EXPECT_LT(LumaDifference(pictures[size_t(number)].picture, own),
              LumaDifference(pictures[size_t(number)].picture, before))
        << "picture " << number << " is its own frame";
  }
}

// A CinemaDNG clip whose frames carry their SMPTE timecodes (from
// 15:00:00:12 on) keeps that start on every preset.
TEST_F(CardRoad, CinemaDngFramesTimecodeIsTheClipsStart) {
  DNGTestFrameSpec frame;
  frame.width = 320;
  frame.height = 180;
  frame.timecode = "15:00:00:12";
  ASSERT_TRUE(WriteDNGTestClip(folder.file("media/A003C001"), 8, frame));
  const auto delivered = convert({folder.file("media/A003C001")}, std::size(kRoadPresets));
  expectDelivered(delivered, {{"CinemaDNG clip", 8, 320, 180, "15:00:00:12"}});
}

// CinemaDNG clips are written at the rate they record: the rate their
// frames' FrameRate tag gives (24 fps), and over it the sidecar's (50 fps).
TEST_F(CardRoad, CinemaDngClipsAreWrittenAtTheRateTheyRecord) {
  DNGTestFrameSpec frame;
  frame.width = 320;
  frame.height = 180;
  frame.frameRate = 24;
  frame.timecode = "15:00:00:12";
  frame.timecodeFramesPerSecond = 24;
  ASSERT_TRUE(WriteDNGTestClip(folder.file("media/A004C001"), 8, frame));
  ASSERT_TRUE(WriteDNGTestClip(folder.file("media/A004C002"), 10, frame));
  std::ofstream(folder.file("media/A004C002/A004C002.XML"))
      << "<clip><input_rate>50</input_rate><start_tc>02:00:00:00</start_tc></clip>\n";
  const auto delivered =
      convert({folder.file("media/A004C001"), folder.file("media/A004C002")}, 2 * std::size(kRoadPresets));
  expectDelivered(delivered, {{"clip of 24 fps frames", 8, 320, 180, "15:00:00:12"},
                              {"clip of a 50 fps sidecar", 10, 320, 180, "02:00:00:00"}});
  for (const auto& [preset, files] : delivered) {
    for (const auto& file : files) {
      const double wanted = file.video.frames == 8 ? 24 : 50;
      int numerator = 0, denominator = 1;
      ASSERT_EQ(std::sscanf(file.video.frameRate.c_str(), "%d/%d", &numerator, &denominator), 2) << file.path;
      EXPECT_NEAR(double(numerator) / denominator, wanted, 0.01) << preset << ": " << file.path;
    }
  }
}

}  // namespace
