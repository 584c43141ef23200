// Converts the first sound stream of a media file into a WAVE file of
// signed integer samples, keeping its rate and channels: what the system's
// audio converter tool does for the conversion engine.
#pragma once

#include <string>
#include <vector>

// Bits per sample of the output: 16, 24 or 32. False with the reason in
// *error; the destination is then left without a file (a partial output is
// removed).
bool ConvertAudioFileToWave(const std::string& source, const std::string& destination, int bitsPerSample,
                            std::string* error);

// The tool's command line: "-f" WAVE "-d" I16|I24|I32 source destination.
// Returns the process exit status (0 on success) and writes the reason of a
// failure to *error.
int RunAudioConverterCommand(const std::vector<std::string>& arguments, std::string* error);
