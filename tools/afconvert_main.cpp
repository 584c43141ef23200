// The system's audio converter tool: afconvert -f WAVE -d I16|I24|I32 source destination.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/audio_file_conversion.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  const int status = RunAudioConverterCommand(arguments, &error);
  if (status != 0) std::fprintf(stderr, "afconvert: %s\n", error.c_str());
  return status;
}
