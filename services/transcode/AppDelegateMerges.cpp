// The two file merges of the remote interface. Both run FFmpeg's program
// (by absolute path, with an argument vector) and copy every stream as it
// is. Each writes only under private names of its own and replaces nothing
// but its output, once the merged file is complete.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/media/asset.h"
#include "platform/process/process.h"
#include "services/transcode/AppDelegate.h"

namespace fs = std::filesystem;

namespace {

// A merge may copy hours of media; it still never waits for ever.
constexpr double kMergeTimeLimitSeconds = 4 * 3600;

// Resolves against the current directory and folds "." and ".." by text alone, so "/a/b/../c.mov"
// becomes "/a/c.mov"; links are not followed. If the directory cannot be read, the path comes back
// unchanged.
std::string Absolute(const std::string& path) {
  std::error_code error;
  const auto absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// The text comparison comes first because it also works when neither file exists. fs::equivalent
// then catches links to one file; its error, as for an output not yet made, counts as "different".
bool SameFile(const std::string& a, const std::string& b) {
  if (Absolute(a) == Absolute(b)) return true;
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// Reserves a new file under a private name: `<folder>/<stem>XXXXXX<suffix>`.
std::optional<std::string> ReservePrivateFile(const std::string& folder, const std::string& stem,
                                              const std::string& suffix) {
  std::string pattern = (fs::path(folder) / (stem + "XXXXXX" + suffix)).string();
  // mkstemps rewrites the six X in place, so the pattern must be a writable string, and it needs
  // the suffix length to find them: 4 for ".txt". The empty file stays behind to hold the name,
  // and the caller must move or remove it.
  const int descriptor = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (descriptor < 0) return std::nullopt;
  close(descriptor);
  return pattern;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  // Without O_CREAT the file must already exist, which ReservePrivateFile sees to; O_NOFOLLOW
  // refuses a link put in its place.
  const int descriptor = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return false;
  size_t written = 0;
  // write may take fewer bytes than asked, so each pass resumes at `written`. A zero or negative
  // count ends the loop, and the size test below turns that into a failure.
  while (written < text.size()) {
    const ssize_t count = write(descriptor, text.data() + written, text.size() - written);
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  const bool complete = written == text.size() && fsync(descriptor) == 0;
  // close stands first so that the descriptor is released even when the text is incomplete.
  return close(descriptor) == 0 && complete;
}

void RemoveQuietly(const std::string& path) {
  std::error_code error;
  fs::remove(path, error);
}

// Compares inputs with the output only; whether an input exists is not tested here. Both merges
// call it before they create a file.
bool InputsAreUsable(const std::vector<std::string>& inputs, const std::string& output) {
  for (const auto& input : inputs) {
    if (SameFile(input, output)) {
      platform::Log("Refusing to merge %s into itself", input.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// "/m/it's.mov" becomes the line file '/m/it'\''s.mov'. An empty list gives empty text, not an
// absent value, which mergeFilesInList relies on when no input has video.
std::optional<std::string> ORVConcatListText(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) {
    // The concat list is read line by line: a line break cannot be quoted.
    if (path.find_first_of("\n\r") != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
    text += "file '";
    for (const char c : path) {
      // Inside single quotes everything is literal, backslashes included;
      // a quote closes, is escaped and reopens.
      if (c == '\'')
        text += "'\\''";
      else
        text += c;
    }
    text += "'\n";
  }
  return text;
}

bool AppDelegate::runFFmpeg(const std::vector<std::string>& arguments) {
  // -y is needed because the scratch output already exists as a reserved empty file, and with
  // -nostdin FFmpeg could not ask about overwriting it.
  std::vector<std::string> full = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  const auto result = platform::RunAndCapture(ffmpegProgramPath_, full, std::nullopt, kMergeTimeLimitSeconds);
  if (!result.launched) return false;
  // A time-out, an end by signal and a non-zero status all count as failure, so callers drop the
  // scratch file.
  if (result.timedOut || result.terminationReason != platform::ProcessTerminationReason::Exit ||
      result.terminationStatus != 0) {
    platform::Log("ffmpeg failed: %s", result.standardError.c_str());
    return false;
  }
  return true;
}

bool AppDelegate::nonNativeMergeFilesInList(const std::vector<std::string>& inputs, const std::string& outputFile,
                                            const std::string& tempFolder) {
  if (ffmpegProgramPath_.empty() || access(ffmpegProgramPath_.c_str(), X_OK) != 0) return false;
  if (inputs.empty() || outputFile.empty() || tempFolder.empty()) return false;
  if (!isInsidePrivateBase(tempFolder)) {
    platform::Log("Refusing a merge scratch folder outside the private base: %s", tempFolder.c_str());
    return false;
  }
  if (!InputsAreUsable(inputs, outputFile)) return false;
  std::vector<std::string> absolute;
  // FFmpeg resolves relative entries against the list file's folder, not the current directory, so
  // the paths are made absolute first.
  for (const auto& input : inputs) absolute.push_back(Absolute(input));
  const auto listText = ORVConcatListText(absolute);
  if (!listText) {
    platform::Log("A path of the merge holds a line break; nothing merged");
    return false;
  }
  std::error_code error;
  // The error is not examined: if the folder is missing, reserving the list file fails and ends
  // the merge.
  fs::create_directories(tempFolder, error);
  const auto listFile = ReservePrivateFile(tempFolder, "mergeText-", ".txt");
  if (!listFile) return false;
  bool merged = false;
  if (WriteWholeFile(*listFile, *listText)) {
    const std::string output = Absolute(outputFile);
    const fs::path outputPath(output);
    // The scratch file lies beside the output, so the final move stays within one folder. It keeps
    // the extension because FFmpeg picks the container from it here: "/m/A.mov" gives
    // "/m/.A-XXXXXX.mov".
    const auto scratch = ReservePrivateFile(outputPath.parent_path().string(), "." + outputPath.stem().string() + "-",
                                            outputPath.extension().string());
    if (scratch) {
      // "-safe 0" lets the list name absolute paths, and "-map 0" keeps every stream where FFmpeg
      // would otherwise choose one per kind.
      if (runFFmpeg({"-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", *listFile, "-map", "0", "-c",
                     "copy", *scratch}) &&
          platform::IsRegularFile(*scratch)) {
        merged = platform::MoveFileIntoPlaceOrDiscard(*scratch, output) && platform::IsRegularFile(output);
      } else {
        RemoveQuietly(*scratch);
      }
    }
  }
  RemoveQuietly(*listFile);
  return merged;
}

bool AppDelegate::mergeFilesInList(const std::vector<std::string>& inputs, const std::string& outputFile) {
  if (inputs.empty() || outputFile.empty()) return false;
  if (!InputsAreUsable(inputs, outputFile)) return false;
  const std::string output = Absolute(outputFile);
  const fs::path outputPath(output);
  const std::string folder = outputPath.parent_path().string();

  // A single input needs no FFmpeg, so this copy comes before the program check and works without
  // it.
  if (inputs.size() == 1) {
    return platform::CopyFileIntoPlace(inputs.front(), output) && platform::IsRegularFile(output);
  }

  if (ffmpegProgramPath_.empty() || access(ffmpegProgramPath_.c_str(), X_OK) != 0) return false;
  // The video of every input back to back in list order; every other track
  // of every input (sound, subtitles, timecode and other data) a track of
  // its own from time zero.
  std::vector<std::string> videoInputs;
  // A file with video goes into both lists. For A.mov with video and B.wav, input 0 is the list, 1
  // is A.mov and 2 is B.wav, mapped as 0:v, 1 without 1:v, 2 without 2:v.
  std::vector<std::string> otherInputs;
  for (const auto& input : inputs) {
    const std::string path = Absolute(input);
    auto asset = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(path));
    // An unreadable or trackless input is left out and the others still merge; the merge fails
    // below if none remains.
    if (!asset || asset->tracks().empty()) continue;  // not merged
    if (!asset->tracksWithMediaType("vide").empty()) videoInputs.push_back(path);
    otherInputs.push_back(path);
  }
  if (videoInputs.empty() && otherInputs.empty()) return false;

  const auto listText = ORVConcatListText(videoInputs);
  if (!listText) {
    platform::Log("A path of the merge holds a line break; nothing merged");
    return false;
  }
  std::vector<std::string> arguments;
  std::optional<std::string> listFile;
  // Counts the -i arguments in the order FFmpeg numbers them. Without video there is no list, and
  // the first other input is 0.
  int inputIndex = 0;
  std::vector<std::string> maps;
  if (!videoInputs.empty()) {
    listFile = ReservePrivateFile(folder, "." + outputPath.stem().string() + "-mergeText-", ".txt");
    if (!listFile || !WriteWholeFile(*listFile, *listText)) {
      if (listFile) RemoveQuietly(*listFile);
      return false;
    }
    arguments.insert(arguments.end(), {"-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", *listFile});
    maps.insert(maps.end(), {"-map", "0:v"});
    ++inputIndex;
  }
  for (const auto& path : otherInputs) {
    arguments.insert(arguments.end(), {"-protocol_whitelist", "file", "-i", path});
    // Every stream of the input but its video (which the list above holds);
    // the removal touches only this input's own streams.
    const std::string index = std::to_string(inputIndex);
    // The order matters: the negative map removes streams from those already mapped, so it must
    // follow the positive one.
    maps.insert(maps.end(), {"-map", index, "-map", "-" + index + ":v"});
    ++inputIndex;
  }
  // Maps are output options, so they go after the last input and before the output path.
  arguments.insert(arguments.end(), maps.begin(), maps.end());
  bool merged = false;
  const auto scratch = ReservePrivateFile(folder, "." + outputPath.stem().string() + "_Audio-", ".mov");
  if (scratch) {
    // The container is QuickTime whatever the output's extension, as "-f mov" fixes it.
    arguments.insert(arguments.end(), {"-c", "copy", "-f", "mov", *scratch});
    if (runFFmpeg(arguments) && platform::IsRegularFile(*scratch))
      merged = platform::MoveFileIntoPlaceOrDiscard(*scratch, output) && platform::IsRegularFile(output);
    else
      RemoveQuietly(*scratch);
  }
  if (listFile) RemoveQuietly(*listFile);
  return merged;
}
