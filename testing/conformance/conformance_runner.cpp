// The conformance runner: `--list` prints the source rows and the preset
// columns; `--row NAME --work DIR` makes that row's source in DIR, runs the
// application on it (its real preset, grouping and queue code, its real
// metadata and transcode services) with every preset of the table active,
// as a user opens files with File › Open, and prints one line per cell:
//   CELL<TAB>row<TAB>preset<TAB>ok|known|fail<TAB>differing properties<TAB>details
// followed by KNOWN and UNJUDGED lines. The application runs once per
// process, so scripts/conformance runs one process per row.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "app/control/AppDelegate.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5Preferences.h"
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5TranscodeInterface.h"
#include "app/control/CT5TranscodeManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "testing/CT5ApplicationTestSupport.h"
#include "testing/conformance/conformance_judge.h"

namespace fs = std::filesystem;
using namespace vardelune_conformance;

namespace {

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// Tabs and line ends would break the machine-readable lines.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

int List() {
  // Each row with a rough weight (its pictures' pixels, a fixed share for
  // its items, more for the raw frames the project's own decoders develop
  // and for cards of several clips), so that the heavy ones can start first.
  for (const SourceRow& row : SourceRows()) {
    const double rate =
        std::atof(row.rate) / (std::strchr(row.rate, '/') ? std::atof(std::strchr(row.rate, '/') + 1) : 1);
    double weight = double(row.width) * row.height * row.seconds * rate / 1e5 + 20;
    if (row.layout == Layout::ARRI || row.layout == Layout::CinemaDNG) weight *= 4;
    if (row.layout == Layout::ARRISibling || row.layout == Layout::XDCAMHDProxy) weight *= 8;
    std::cout << "ROW\t" << row.name << "\t" << int64_t(weight) << "\n";
  }
  for (const PresetRow& preset : PresetRows()) std::cout << "PRESET\t" << preset.key << "\t" << preset.moniker << "\n";
  return 0;
}

struct RunResult {
  std::map<std::string, std::vector<ItemEnd>> items;  // by preset moniker
  bool ended = false;
  std::string problem;
};

// Runs the application over the opened paths with every preset of the
// table, each delivering into its own folder, until the analysis is idle
// and every queued item has ended (or the time is up).
RunResult RunApplication(const std::string& work, const std::vector<std::string>& paths, size_t expectedItems,
                         int transcodes, int seconds) {
  RunResult result;
  auto defaults = std::make_shared<platform::UserDefaults>("conformance", work + "/settings");
  Vardelune::AppDelegate::initialize(*defaults);
  auto presets = CT5PresetManager::managerWithDefaults(defaults);
  for (const PresetRow& row : PresetRows())
    if (row.make) presets->copyPresetAndAddToUserDefinedPresets(row.make());
  int column = 0;
  for (const PresetRow& row : PresetRows()) {
    const auto& list = row.builtIn ? presets->standardPresets() : presets->userDefinedPresets();
    std::shared_ptr<CT5Preset> preset;
    for (const auto& candidate : list)
      if (candidate->moniker() == row.moniker) preset = candidate;
    if (!preset) {
      result.problem = std::string("no preset ") + row.moniker;
      return result;
    }
    const std::string output = work + "/out/" + std::to_string(column++);
    fs::create_directories(output);
    preset->setOutputLocationDictionaries({});
    preset->addListOfPathsToOutputLocations({output});
    preset->setActive(true);
  }

  bool launched = false;
  std::string message;
  auto application = CT5LaunchTestApplication(defaults, presets, work + "/crash", &launched, &message);
  if (!launched) {
    result.problem = "the application did not start: " + message;
    return result;
  }
  // The machine runs several rows at once: each application converts only a
  // few items at a time, set as the preferences window sets it.
  defaults->setInteger(transcodes, kCT5MaximumConcurrentTranscodesKey);
  // Woken by every status change; the analysis ends without one, so a
  // second's wait at most looks again.
  auto changed = std::make_shared<platform::DispatchSemaphore>(0);
  int observer = 0;
  platform::NotificationCenter::defaultCenter()->addObserver(
      &observer, [changed](const platform::Notification&) { changed->signal(); },
      kCT5TranscodeStatusDidChangeNotification);
  std::thread user([&] {
    struct StopAtEnd {
      ~StopAtEnd() { platform::StopMainQueue(); }
    } stop;
    for (const auto& path : paths) application->applicationOpenFile(path);
    const auto manager = application->transcodeManager();
    const auto analysis = application->formatAnalysisManager();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Fewer items than clips × presets (a source the system passes over) end
    // the run once nothing has moved for a while after the analysis ran; an
    // analysis too quick to be seen running is given half a minute.
    const auto started = std::chrono::steady_clock::now();
    auto settledSince = started;
    bool analysed = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto items = manager->queuedTranscodes();
      const bool allEnded = std::all_of(items.begin(), items.end(), [](const auto& item) {
        const int64_t status = item->status();
        return status == 3 || status == 4 || status == 5;
      });
      const auto now = std::chrono::steady_clock::now();
      const bool idle = analysis->isIdle();
      analysed = analysed || !idle || !items.empty();
      if (!idle || !allEnded) settledSince = now;
      const bool settled =
          now - settledSince > std::chrono::seconds(8) && (analysed || now - started > std::chrono::seconds(30));
      if (idle && allEnded && (items.size() >= expectedItems || settled)) {
        result.ended = true;
        break;
      }
      changed->wait(1.0);
    }
    for (const auto& item : manager->queuedTranscodes()) {
      ItemEnd end;
      end.status = item->status();
      end.reason = item->failureReason().value_or("");
      end.moniker = item->moniker().value_or("");
      const auto preset = item->presetInterface() ? item->presetInterface()->preset() : nullptr;
      result.items[preset ? preset->moniker() : std::string()].push_back(end);
    }
  });
  platform::RunMainQueue();
  user.join();
  platform::NotificationCenter::defaultCenter()->removeObserver(&observer);
  application->applicationWillTerminate();
  return result;
}

int RunRow(const std::string& name, const std::string& work, int transcodes, int seconds) {
  const SourceRow* row = FindSourceRow(name);
  if (!row) {
    std::cerr << "conformance_runner: no row " << name << "\n";
    return 2;
  }
  fs::create_directories(work);
  // What the application and its services log (they inherit the standard
  // error) is kept for the judge and for reading afterwards.
  const std::string logPath = work + "/log.txt";
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log >= 0) {
    ::dup2(log, STDERR_FILENO);
    ::close(log);
  }

  MadeSource made;
  std::string error;
  if (!MakeSource(*row, work + "/source", &made, &error)) {
    std::cout << "ROW-ERROR\t" << name << "\tthe source cannot be made: " << OneLine(error) << std::endl;
    return 1;
  }
  std::vector<ClipTruth> truths;
  for (const Clip& clip : made.clips) truths.push_back(ReadClipTruth(clip));

  CT5Preset::registerArchiveClasses();
  const RunResult run =
      RunApplication(work, made.openPaths, made.clips.size() * PresetRows().size(), transcodes, seconds);
  if (!run.problem.empty()) {
    std::cout << "ROW-ERROR\t" << name << "\t" << OneLine(run.problem) << std::endl;
    return 1;
  }
  std::stringstream logText;
  logText << std::ifstream(logPath).rdbuf();

  int column = 0;
  bool failed = !run.ended;
  if (!run.ended) std::cout << "ROW-ERROR\t" << name << "\tthe queue did not end in " << seconds << " s" << std::endl;
  for (const PresetRow& preset : PresetRows()) {
    CellInput input;
    input.row = row;
    input.preset = &preset;
    input.clips = truths;
    input.log = logText.str();
    const auto found = run.items.find(preset.moniker);
    if (found != run.items.end()) input.items = found->second;
    const std::string output = work + "/out/" + std::to_string(column++);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(output, ignored))
      if (entry.is_regular_file()) input.outputs.push_back(entry.path().string());
    std::sort(input.outputs.begin(), input.outputs.end());
    const Cell cell = JudgeCell(input);
    failed = failed || cell.verdict == "fail";
    std::cout << "CELL\t" << cell.row << "\t" << cell.preset << "\t" << cell.verdict << "\t"
              << Joined(cell.differs, ",") << "\t" << OneLine(Joined(cell.details, " | ")) << "\n";
    for (const auto& reason : cell.knownReasons)
      std::cout << "KNOWN\t" << cell.row << "\t" << cell.preset << "\t" << OneLine(reason) << "\n";
    for (const auto& what : cell.unjudged)
      std::cout << "UNJUDGED\t" << cell.row << "\t" << cell.preset << "\t" << OneLine(what) << "\n";
    std::cout.flush();
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string row, work;
  int transcodes = 2, seconds = 270;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--list") {
      list = true;
    } else if (argument == "--row" && i + 1 < argc) {
      row = argv[++i];
    } else if (argument == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (argument == "--read-burn-in" && i + 2 < argc) {
      // What the judge reads from one picture of a file (yellow digits in a blue box).
      const std::string file = argv[++i];
      const int index = std::atoi(argv[++i]);
      std::cout << ReadBurntInTimecodeOfFile(file, index) << "\n";
      return 0;
    } else if (argument == "--transcodes" && i + 1 < argc) {
      transcodes = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::cerr << "usage: conformance_runner --list | --row NAME --work DIR [--transcodes N] [--seconds S]\n";
      return 2;
    }
  }
  if (list) return List();
  if (row.empty() || work.empty()) {
    std::cerr << "usage: conformance_runner --list | --row NAME --work DIR [--transcodes N] [--seconds S]\n";
    return 2;
  }
  return RunRow(row, fs::absolute(work).string(), transcodes, seconds);
}
