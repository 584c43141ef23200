/*
 * Builds a cube LUT as text in memory, entry by entry in the chosen channel order, and separately
 * writes text to disk, so that a test can alter the text in between.
 */
#include "testing/lut_fixtures.h"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace vardelune_testing {

std::string CubeLUTText(const CubeLUTTextOptions& options, const CubeLUTMapping& mapping) {
  std::string text;
  const std::string& end = options.lineEnd;
  if (options.header) {
    text += "# Created for the colour tests" + end;
    text += "TITLE \"Test cube\"" + end;
    text += "LUT_3D_SIZE " + std::to_string(options.face) + end;
    text += end;
  }
  if (options.domainLines) {
    text += "DOMAIN_MIN 0.0 0.0 0.0" + end;
    text += "DOMAIN_MAX 1.0 1.0 1.0" + end;
  }
  const int n = options.face;
  // A face of 1 would divide by zero; it gives the single entry 0 0 0 instead.
  const double last = n > 1 ? n - 1 : 1;
  char line[128];
  for (int slow = 0; slow < n; ++slow) {
    for (int middle = 0; middle < n; ++middle) {
      for (int fast = 0; fast < n; ++fast) {
        // The innermost loop changes fastest, so with face 2 and red fastest the second entry is 1
        // 0 0, otherwise 0 0 1.
        const int r = options.redFastest ? fast : slow;
        const int b = options.redFastest ? slow : fast;
        std::array<double, 3> colour = {r / last, middle / last, b / last};
        if (mapping) colour = mapping(colour[0], colour[1], colour[2]);
        if (options.decimals) {
          std::snprintf(line, sizeof line, "%.6f %.6f %.6f", colour[0], colour[1], colour[2]);
        } else {
          // Rounds to the nearest integer: 0.5 of 1023 is 511.5 and prints as 512.
          std::snprintf(line, sizeof line, "%ld %ld %ld", std::lround(colour[0] * options.integerMaximum),
                        std::lround(colour[1] * options.integerMaximum),
                        std::lround(colour[2] * options.integerMaximum));
        }
        text += line;
        text += end;
      }
    }
  }
  return text;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  // Binary mode leaves the chosen line ends as they are.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace vardelune_testing
