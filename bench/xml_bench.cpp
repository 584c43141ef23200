// What reading a sidecar costs through the XML layer, for an honest card
// index and for the hostile files the layer refuses (an element with 200,000
// attributes, a 60 MB file of small elements, 15 MB of elements with 256
// attributes each), and what the sidecar readers' tag search costs over text
// nested 250 deep. Each run reports its time
// and the peak memory it added ("peak_MB"); after the runs the program prints
// how each hostile file compares with the honest index.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/xml_document.h"
#include "utilities/ORVXmlUtility.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/vardelune-xml-bench.XXXXXX";
    const char* made = mkdtemp(name);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = Folder() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

std::string HonestIndex() {
  std::string index = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaProfile>\n <Contents>\n";
  for (int clip = 0; clip < 3000; ++clip) {
    index += "  <Material uri=\"./Clip/C" + std::to_string(clip) +
             ".MXF\" type=\"MXF\" fps=\"25p\" dur=\"250\">\n"
             "   <Component uri=\"./Clip/C.MXF\" type=\"MXF\"/>\n  </Material>\n";
  }
  return index + " </Contents>\n</MediaProfile>\n";
}

std::string ManyAttributes() {
  std::string bytes = "<?xml version=\"1.0\"?>\n<Clip";
  for (int i = 0; i < 200000; ++i) bytes += " a" + std::to_string(i) + "=\"1\"";
  return bytes + "/>";
}

// Elements with as many attributes as the bound allows, 15 MB of them: within
// every count, but libxml2's tree would be sixty times the file.
std::string WideElements() {
  std::string element = "<e";
  for (int i = 0; i < 256; ++i) element += " a" + std::to_string(i) + "=\"\"";
  element += "/>";
  std::string bytes = "<r>";
  while (bytes.size() < (15u << 20)) bytes += element;
  return bytes + "</r>";
}

// A sidecar whose text sits 250 elements deep, 8 MB of it.
std::string DeepChain() {
  std::string bytes = "<?xml version=\"1.0\"?>\n<r>";
  for (int i = 0; i < 250; ++i) bytes += "<d" + std::to_string(i) + ">";
  bytes += "<start_tc>01:00:00:00</start_tc>";
  bytes.append(8u << 20, 'x');
  for (int i = 249; i >= 0; --i) bytes += "</d" + std::to_string(i) + ">";
  return bytes + "<last_tc>02:00:00:00</last_tc></r>";
}

std::string SmallElements() {
  std::string bytes = "<r>";
  bytes.reserve(60u << 20);
  while (bytes.size() < (60u << 20)) bytes += "<a/>";
  return bytes + "</r>";
}

// The process's peak resident memory, in kilobytes, since the last reset.
long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void Read(benchmark::State& state, const std::string& path) {
  long added = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = PeakKilobytes();
    const auto result = platform::ParseXmlFile(path);
    benchmark::DoNotOptimize(result.document);
    added = std::max(added, PeakKilobytes() - before);
  }
  state.counters["peak_MB"] = double(added) / 1024.0;
}

void BM_HonestIndex(benchmark::State& state) {
  static const std::string path = Write("index.xml", HonestIndex());
  Read(state, path);
}
void BM_ManyAttributes(benchmark::State& state) {
  static const std::string path = Write("attributes.xml", ManyAttributes());
  Read(state, path);
}
void BM_SmallElements(benchmark::State& state) {
  static const std::string path = Write("elements.xml", SmallElements());
  Read(state, path);
}

void BM_WideElements(benchmark::State& state) {
  static const std::string path = Write("wide.xml", WideElements());
  Read(state, path);
}
// The tag search of the sidecar readers over the deep chain, for the tag
// that comes last in the file.
void BM_DeepChainTagSearch(benchmark::State& state) {
  static const std::string path = Write("deep.xml", DeepChain());
  long added = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = PeakKilobytes();
    auto found = ORVXmlUtility::findXmlTagInfo("<last_tc>", path);
    benchmark::DoNotOptimize(found);
    if (found != std::optional<std::string>("02:00:00:00")) state.SkipWithError("the tag was not found");
    added = std::max(added, PeakKilobytes() - before);
  }
  state.counters["peak_MB"] = double(added) / 1024.0;
}

BENCHMARK(BM_HonestIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManyAttributes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallElements)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WideElements)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepChainTagSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      if (const auto suffix = name.find("/real_time"); suffix != std::string::npos) name.erase(suffix);
      if (name.rfind("BM_", 0) == 0) name.erase(0, 3);
      if (!run.error_occurred) Seconds()[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double honest = Seconds()["HonestIndex"];
  for (const char* hostile : {"ManyAttributes", "SmallElements", "WideElements", "DeepChainTagSearch"}) {
    if (honest > 0)
      std::printf("%s is refused in %.4f times the time of the honest index\n", hostile, Seconds()[hostile] / honest);
  }
  std::filesystem::remove_all(Folder());
  benchmark::Shutdown();
  return 0;
}
