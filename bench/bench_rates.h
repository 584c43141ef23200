// The "fps" counter of every benchmark run, by benchmark name (without a
// "/real_time" suffix), for the ratios a benchmark program prints after its
// runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

inline std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

// The console reporter that also records each run's "fps" in Rates().
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto fps = run.counters.find("fps");
      if (fps == run.counters.end() || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      if (const auto suffix = name.find("/real_time"); suffix != std::string::npos) name.erase(suffix);
      Rates()[name] = fps->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};
