// Discovery end to end, the way the application asks for it: the real
// ORVMetadataDaemon is started, asked for the groupings of one dropped card
// or folder (deep search) by a fake application and timed from its launch to
// its final count, beside the commands doing the same work over the same
// media files: `ffprobe` of every file, side by side (`xargs -P` with the
// processor count) and, when VARDELUNE_BENCH_SEQUENTIAL is set, one after
// the other; with posters, each file's `ffprobe` followed by `ffmpeg -ss 0
// … -frames:v 1` writing a poster of the first picture.
//
// The cards and the folder are laid out as cameras write them, each holding
// VARDELUNE_BENCH_CLIPS clips (50 unless set) of VARDELUNE_BENCH_CLIP_SECONDS
// seconds (10 unless set) of 1080p25 made by the `ffmpeg` command (its test
// pattern with moving noise), one clip file made per card and linked under
// each clip's name:
//   XDCAM EX   BPAV/CLPR/<clip>/<clip>.MP4, MPEG-2 35 Mbit/s + PCM, M01.XML
//   P2         CONTENTS/VIDEO/<clip>.MXF, AVC-Intra 100, with four mono PCM
//              files CONTENTS/AUDIO/<clip>0N.MXF and CONTENTS/CLIP/<clip>.XML
//   Canon XF   CONTENTS/CLIPS001/<clip>/<clip>XF01.MXF, MPEG-2 4:2:2 50 Mbit/s
//   AVCHD      PRIVATE/AVCHD/BDMV/STREAM/<clip>.MTS, H.264 24 Mbit/s + AC-3
//              with the cameras' stream marks, CLIPINF/<clip>.CPI
//   movies     a plain folder of QuickTime movies, H.264 + PCM + timecode
// The commands probe every media file of the clips (a P2 clip's audio files
// too), as the service reads them all.
//
// VARDELUNE_BENCH_RUNS runs (5 unless set); the side that goes first takes
// turns. Every file is read once before the first run, so that both sides
// find the same warm file cache. Each figure is printed as the median with
// its minimum and maximum, wall and processor time of both sides, the ratios
// of the medians (ours / theirs, below 1 is better) and the load average
// before and after; each service run is checked to have found every clip.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "bench/bench_figures.h"
#include "bench/bench_processes.h"
#include "platform/process/process.h"
#include "tasks/ORVMetadataProtocols.h"
#include "testing/card_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/programs/metadata_test_service/fake_application.h"
#include "testing/runtime_fixtures.h"

namespace {

namespace fs = std::filesystem;

int Runs() { return PositiveSetting("VARDELUNE_BENCH_RUNS", 5); }
int Clips() { return PositiveSetting("VARDELUNE_BENCH_CLIPS", 50); }
int ClipSeconds() { return PositiveSetting("VARDELUNE_BENCH_CLIP_SECONDS", 10); }
bool Sequential() { return std::getenv("VARDELUNE_BENCH_SEQUENTIAL") != nullptr; }
std::string Processors() { return std::to_string(std::max(1u, std::thread::hardware_concurrency())); }

vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

// Runs the `ffmpeg` command; false when it failed.
bool FFmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"-v", "error", "-nostdin", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  Usage unused;
  return InChild("/usr/bin/ffmpeg", all, &unused);
}

// The camera-like picture and a tone, `ClipSeconds()` long.
std::vector<std::string> Sources(bool sound = true) {
  const std::string length = std::to_string(ClipSeconds());
  std::vector<std::string> sources{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=" + length};
  if (sound)
    sources.insert(sources.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + length});
  sources.insert(sources.end(), {"-vf", "noise=alls=12:allf=t"});
  return sources;
}

std::vector<std::string> With(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class Kind { xdcamEx, p2, canonXf, avchd, movies };

struct Tree {
  std::string root;                                 // the folder the user drops
  std::vector<std::string> clips;                   // each clip's picture file
  std::vector<std::vector<std::string>> clipFiles;  // each clip's media files, the picture file first
  std::string list;                                 // every media file, one a line, for xargs
  std::string posterList;                           // each clip's picture file and its poster path, a line each
  std::string posterFolder;
  int expected = 0;  // entries the service must find
};

// A link to the clip made once (a copy where links cannot be made).
bool Place(const std::string& made, const std::string& path) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  fs::create_hard_link(made, path, error);
  if (!error) return true;
  return fs::copy_file(made, path, fs::copy_options::overwrite_existing, error);
}

bool WriteText(const std::string& path, const std::string& text) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  std::ofstream out(path);
  out << text;
  return bool(out);
}

bool LayOut(Kind kind, Tree& tree) {
  const std::string made = Folder().file("made-" + std::to_string(int(kind)));
  const int clips = Clips();
  char name[64];
  switch (kind) {
    case Kind::xdcamEx: {
      tree.root = Folder().file("XDCAM_EX");
      if (!FFmpeg(With(Sources(), {"-c:v", "mpeg2video", "-b:v", "35M", "-maxrate", "35M",      "-bufsize",
                                   "9M",   "-g",         "12",   "-bf", "2",        "-pix_fmt", "yuv420p",
                                   "-c:a", "pcm_s16be",  "-ac",  "2",   "-f",       "mov",      made})))
        return false;
      for (int i = 0; i < clips; ++i) {
        std::snprintf(name, sizeof name, "851_%04d_01", i + 1);
        const std::string folder = tree.root + "/BPAV/CLPR/" + name;
        const std::string clip = folder + "/" + name + ".MP4";
        if (!Place(made, clip) ||
            !WriteText(folder + "/" + name + "M01.XML", vardelune_testing::LtcSidecar("00000010", "25")))
          return false;
        tree.clipFiles.push_back({clip});
      }
      return true;
    }
    case Kind::p2: {
      tree.root = Folder().file("P2");
      const std::string audio = made + "-audio";
      if (!FFmpeg(With(Sources(false),
                       {"-c:v", "libx264", "-avcintra-class", "100", "-pix_fmt", "yuv422p10le", "-f", "mxf", made})) ||
          !FFmpeg({"-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(ClipSeconds()), "-c:a",
                   "pcm_s16le", "-ac", "1", "-f", "mxf_opatom", audio}))
        return false;
      for (int i = 0; i < clips; ++i) {
        std::snprintf(name, sizeof name, "%04dAB", i + 1);
        const std::string contents = tree.root + "/CONTENTS/";
        std::vector<std::string> files{contents + "VIDEO/" + name + ".MXF"};
        if (!Place(made, files.back())) return false;
        for (int channel = 0; channel < 4; ++channel) {
          files.push_back(contents + "AUDIO/" + name + "0" + std::to_string(channel) + ".MXF");
          if (!Place(audio, files.back())) return false;
        }
        if (!WriteText(contents + "CLIP/" + name + ".XML",
                       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main>\n<ClipContent>\n<ClipName>") +
                           name +
                           "</ClipName>\n<VideoFormat>\n<AspectRatio>16:9</AspectRatio>\n</VideoFormat>\n"
                           "</ClipContent>\n</P2Main>\n"))
          return false;
        tree.clipFiles.push_back(files);
      }
      return true;
    }
    case Kind::canonXf: {
      tree.root = Folder().file("CANON_XF");
      if (!FFmpeg(With(Sources(), {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-maxrate",
                                   "50M",  "-bufsize",   "17M",      "-g",      "12",   "-bf", "2",
                                   "-c:a", "pcm_s16le",  "-ac",      "2",       "-f",   "mxf", made})))
        return false;
      for (int i = 0; i < clips; ++i) {
        std::snprintf(name, sizeof name, "AA%04d", i + 1);
        const std::string clip = tree.root + "/CONTENTS/CLIPS001/" + name + "/" + name + "XF01.MXF";
        if (!Place(made, clip)) return false;
        tree.clipFiles.push_back({clip});
      }
      return true;
    }
    case Kind::avchd: {
      tree.root = Folder().file("AVCHD");
      const std::string plain = made + ".ts";
      if (!FFmpeg(
              With(Sources(), {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "24M", "-maxrate", "24M", "-bufsize",
                               "20M", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-ac", "2", "-f", "mpegts", plain})))
        return false;
      auto ts = ReadAll(plain);
      if (!vardelune_testing::MakeAvchdStream(ts, vardelune_testing::MdpmSei(0x1F, 2, {0x04, 0x03, 0x02, 0x01})) ||
          !vardelune_testing::WriteBytes(made, ts))
        return false;
      for (int i = 0; i < clips; ++i) {
        std::snprintf(name, sizeof name, "%05d", i);
        const std::string bdmv = tree.root + "/PRIVATE/AVCHD/BDMV/";
        const std::string clip = bdmv + "STREAM/" + name + ".MTS";
        if (!Place(made, clip) || !WriteText(bdmv + "CLIPINF/" + name + ".CPI", "")) return false;
        tree.clipFiles.push_back({clip});
      }
      return true;
    }
    case Kind::movies: {
      tree.root = Folder().file("movies");
      if (!FFmpeg(With(Sources(), {"-c:v", "libx264",  "-preset",   "veryfast",    "-b:v",    "20M",  "-maxrate",
                                   "20M",  "-bufsize", "20M",       "-pix_fmt",    "yuv420p", "-c:a", "pcm_s16le",
                                   "-ac",  "2",        "-timecode", "01:00:00:00", "-f",      "mov",  made})))
        return false;
      for (int i = 0; i < clips; ++i) {
        std::snprintf(name, sizeof name, "A%03d_C001.mov", i + 1);
        const std::string clip = tree.root + "/" + name;
        if (!Place(made, clip)) return false;
        tree.clipFiles.push_back({clip});
      }
      return true;
    }
  }
  return false;
}

Tree* Made(Kind kind) {
  auto* tree = new Tree;
  if (!LayOut(kind, *tree)) {
    std::fprintf(stderr, "the tree of kind %d was not written\n", int(kind));
    return tree;
  }
  tree->expected = int(tree->clipFiles.size());
  tree->list = Folder().file("list-" + std::to_string(int(kind)) + ".txt");
  tree->posterList = Folder().file("posters-" + std::to_string(int(kind)) + ".txt");
  tree->posterFolder = Folder().file("posters-" + std::to_string(int(kind)));
  fs::create_directories(tree->posterFolder);
  std::ofstream list(tree->list), posters(tree->posterList);
  int index = 0;
  for (const auto& files : tree->clipFiles) {
    for (const auto& file : files) list << file << '\n';
    posters << files.front() << '\n' << tree->posterFolder << "/" << index++ << ".tiff\n";
    tree->clips.push_back(files.front());
  }
  // The same warm file cache for both sides.
  for (const auto& files : tree->clipFiles)
    for (const auto& file : files) benchmark::DoNotOptimize(ReadAll(file).size());
  return tree;
}

Tree& TreeOf(Kind kind) {
  static std::map<Kind, Tree*> trees;
  auto& tree = trees[kind];
  if (!tree) tree = Made(kind);
  return *tree;
}

// One discovery through a fresh service: its wall and processor time; false
// when it failed or found fewer entries than the tree holds.
bool DiscoveryThroughTheService(const Tree& tree, bool posters, Usage* usage) {
  const std::string daemon = platform::BundleLibexecFolder() + "/ORVMetadataDaemon";
  vardelune_testing::TemporaryFolder posterFolder;
  orv_fakes::FakeApplication application;
  const std::string broadcast = application.name() + "-bench";
  const auto start = std::chrono::steady_clock::now();
  // What the service's libraries print would bury the figures.
  auto process = platform::ChildProcess::launch(daemon, {"parent", application.name(), "broadcastName", broadcast},
                                                std::nullopt, platform::ProcessOutputMode::Discard);
  auto proxy = process ? platform::ipc::Proxy::lookup(broadcast, ORVMetadataDelegate(), 100) : nullptr;
  if (!proxy) return false;
  proxy->call(orv_selector::kDiscoverGroupings,
              {platform::Array{platform::Value(tree.root)}, platform::Value(int64_t{3}),
               platform::Value("DiscTask-bench"), platform::Array{}, platform::Array{}, platform::Value(posters),
               platform::Value(posters ? posterFolder.path() : std::string()), platform::Value(), platform::Value(),
               platform::Value(), platform::Value(true)});
  const bool counted = application.waitFor(orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine,
                                           std::chrono::seconds(600));
  usage->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ProcessUsage(process->pid(), &usage->cpuSeconds, &usage->peakMB)) usage->cpuSeconds = 0;
  process->sendSignal(SIGKILL);
  process->waitUntilExit(10);
  if (!counted) return false;
  const auto replies = application.replies();
  const auto found = static_cast<int>(replies.back().arguments[1].unsignedIntegerValue());
  if (found < tree.expected) {
    std::fprintf(stderr, "the service found %d of %d clips\n", found, tree.expected);
    return false;
  }
  if (posters) {
    size_t images = 0;
    for (const auto& entry : fs::directory_iterator(posterFolder.path())) images += entry.is_regular_file();
    if (images < size_t(tree.expected)) {
      std::fprintf(stderr, "the service wrote %zu posters for %d clips\n", images, tree.expected);
      return false;
    }
  }
  return true;
}

const std::vector<std::string> kProbe{"/usr/bin/ffprobe", "-v", "error", "-show_format", "-show_streams"};
// Probes its first argument, then writes the first picture, at most 200
// wide, to its second.
const std::vector<std::string> kProbeAndPoster{
    "/bin/sh", "-c",
    "/usr/bin/ffprobe -v error -show_format -show_streams \"$1\" >/dev/null && "
    "/usr/bin/ffmpeg -v error -nostdin -y -ss 0 -i \"$1\" -frames:v 1 -vf scale=200:-2 \"$2\"",
    "sh"};

bool CommandsSideBySide(const Tree& tree, bool posters, Usage* usage) {
  std::vector<std::string> arguments{
      "-a", posters ? tree.posterList : tree.list, "-d", "\n", "-P", Processors(), "-n", posters ? "2" : "1"};
  const auto& command = posters ? kProbeAndPoster : kProbe;
  arguments.insert(arguments.end(), command.begin(), command.end());
  return InChild("/usr/bin/xargs", arguments, usage, /*quiet=*/true);
}

bool CommandsOneAfterTheOther(const Tree& tree, bool posters, Usage* usage) {
  std::vector<std::string> arguments{
      "-a", posters ? tree.posterList : tree.list, "-d", "\n", "-n", posters ? "2" : "1"};
  const auto& command = posters ? kProbeAndPoster : kProbe;
  arguments.insert(arguments.end(), command.begin(), command.end());
  return InChild("/usr/bin/xargs", arguments, usage, /*quiet=*/true);
}

struct Side {
  Figure seconds, cpuSeconds;
  void add(const Usage& usage) {
    seconds.add(usage.seconds);
    cpuSeconds.add(usage.cpuSeconds);
  }
};

struct Comparison {
  std::string name;
  Kind kind;
  bool posters;
  Side service, parallel, sequential;
  double loadBefore = 0, loadAfter = 0;
  bool failed = false;
};

std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> comparisons = [] {
    std::vector<Comparison> made;
    const std::pair<Kind, const char*> kinds[] = {{Kind::xdcamEx, "XDCAM EX card"},
                                                  {Kind::p2, "P2 card"},
                                                  {Kind::canonXf, "Canon XF card"},
                                                  {Kind::avchd, "AVCHD card"},
                                                  {Kind::movies, "folder of movies"}};
    for (const auto& [kind, name] : kinds) {
      for (const bool posters : {false, true})
        made.push_back({std::string(name) + (posters ? ", posters" : ""), kind, posters, {}, {}, {}});
    }
    return made;
  }();
  return comparisons;
}

void BM_DiscoveryBesideFFprobe(benchmark::State& state, size_t which) {
  Comparison& c = Comparisons()[which];
  const Tree& tree = TreeOf(c.kind);
  if (tree.clips.empty()) return state.SkipWithError("no tree");
  c.loadBefore = LoadAverage();
  for (auto _ : state) {
    for (int run = 0; run < Runs(); ++run) {
      const auto ours = [&] {
        Usage usage;
        if (!DiscoveryThroughTheService(tree, c.posters, &usage)) return false;
        c.service.add(usage);
        return true;
      };
      const auto theirs = [&] {
        Usage usage;
        if (!CommandsSideBySide(tree, c.posters, &usage)) return false;
        c.parallel.add(usage);
        if (Sequential()) {
          if (!CommandsOneAfterTheOther(tree, c.posters, &usage)) return false;
          c.sequential.add(usage);
        }
        return true;
      };
      // The sides take turns at going first.
      const bool oursFirst = run % 2 == 0;
      if (!(oursFirst ? ours() : theirs()) || !(oursFirst ? theirs() : ours())) {
        c.failed = true;
        return state.SkipWithError("a side failed");
      }
    }
  }
  c.loadAfter = LoadAverage();
  state.counters["service_s"] = c.service.seconds.median();
  state.counters["commands_parallel_s"] = c.parallel.seconds.median();
  state.counters["ratio_to_parallel"] =
      c.parallel.seconds.median() > 0 ? c.service.seconds.median() / c.parallel.seconds.median() : 0;
}

std::string Spread(const Figure& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s (%.2f–%.2f)", f.median(), f.min(), f.max());
  return text;
}

double Ratio(const Figure& ours, const Figure& theirs) {
  return theirs.median() > 0 ? ours.median() / theirs.median() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The services' connections in a private folder of this run.
  vardelune_testing::PrivateRuntime runtime;
  for (size_t i = 0; i < Comparisons().size(); ++i) {
    std::string name = Comparisons()[i].name;
    std::replace(name.begin(), name.end(), ' ', '_');
    name.erase(std::remove(name.begin(), name.end(), ','), name.end());
    benchmark::RegisterBenchmark(("BM_DiscoveryBesideFFprobe/" + name).c_str(), BM_DiscoveryBesideFFprobe, i)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("%d clips of %d s a card or folder, %s processors\n", Clips(), ClipSeconds(), Processors().c_str());
  for (const auto& c : Comparisons()) {
    if (c.service.seconds.values.empty() || c.failed) continue;
    std::printf("%-26s %d runs, load %.1f → %.1f\n", c.name.c_str(), int(c.service.seconds.values.size()), c.loadBefore,
                c.loadAfter);
    std::printf("    wall      service %s, commands side by side %s, ratio %.2f\n", Spread(c.service.seconds).c_str(),
                Spread(c.parallel.seconds).c_str(), Ratio(c.service.seconds, c.parallel.seconds));
    std::printf("    processor service %s, commands side by side %s, ratio %.2f\n",
                Spread(c.service.cpuSeconds).c_str(), Spread(c.parallel.cpuSeconds).c_str(),
                Ratio(c.service.cpuSeconds, c.parallel.cpuSeconds));
    if (!c.sequential.seconds.values.empty())
      std::printf("    wall      commands one after the other %s, ratio %.2f\n", Spread(c.sequential.seconds).c_str(),
                  Ratio(c.service.seconds, c.sequential.seconds));
  }
  benchmark::Shutdown();
  return 0;
}
