// Figures of benchmarks that run whole processes several times on a shared
// machine: each kept as its values, quoted as the median with the minimum
// and maximum, beside the load average.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <vector>

struct Figure {
  std::vector<double> values;
  void add(double value) { values.push_back(value); }
  double median() const {
    if (values.empty()) return 0;
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// The one-minute load average; negative when it cannot be read.
inline double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A positive whole number from the environment (a run count, a clip
// length), else the fallback.
inline int PositiveSetting(const char* name, int fallback) {
  const char* set = getenv(name);
  const int value = set ? atoi(set) : 0;
  return value > 0 ? value : fallback;
}
