// Colour LUT text files for tests and benchmarks, written the way LUT tools
// write them: a title, a size keyword, comments and one entry per line.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace vardelune_testing {

struct CubeLUTTextOptions {
  int face = 33;
  // Values as decimals between 0 and 1, or as integers up to integerMaximum.
  bool decimals = true;
  int integerMaximum = 1023;
  // The "TITLE", "LUT_3D_SIZE" and comment lines of the common layout.
  bool header = true;
  // Extra three-number lines after the header (domain minimum and maximum).
  bool domainLines = false;
  // Red changes fastest through the entries (the common order), else blue.
  bool redFastest = true;
  std::string lineEnd = "\n";
};

// The colour of lattice point (r, g, b), each coordinate between 0 and 1;
// the identity when empty.
using CubeLUTMapping = std::function<std::array<double, 3>(double red, double green, double blue)>;

std::string CubeLUTText(const CubeLUTTextOptions& options, const CubeLUTMapping& mapping = {});

// Writes text to a file; false when it cannot be written.
bool WriteTextFile(const std::string& path, const std::string& text);

}  // namespace vardelune_testing
