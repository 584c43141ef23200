#include "platform/media/probed_input.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace platform::ffmpeg {

namespace {

// What identifies one state of a file: a probe made of another is stale.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileState& other) const noexcept {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<FileState> StateOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileState{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

struct Probe {
  FileState state;
  ProbedInput input;  // null when the file did not open
  std::string failure;
};

struct HeldPath {
  size_t holds = 0;
  std::optional<Probe> probe;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, HeldPath> held;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: holds may end while the process exits
  return *registry;
}

// The path as the registry keys it: absolute, "." and ".." resolved in the text.
std::string KeyOf(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  return absolute.lexically_normal().string();
}

ProbedInput Opened(const std::string& path, std::string* failure) {
  FormatContextPtr context = OpenInputFile(path, failure);
  if (!context) return nullptr;
  // Reading the stream information leaves its packets buffered for a
  // demuxer; nobody demuxes a probe, so they are let go at once.
  avformat_flush(context.get());
  // Closed as every opened input is: the file's own I/O context with it.
  return ProbedInput(context.release(), [](const AVFormatContext* opened) {
    FormatContextCloser()(const_cast<AVFormatContext*>(opened));
  });
}

// Gives a context opened from its header the stream information of a probe
// of the same file: false, with nothing changed, when its streams are not
// the probe's.
bool AdoptStreamInformation(const AVFormatContext& probe, AVFormatContext& context) {
  if (probe.nb_streams != context.nb_streams) return false;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVCodecParameters& from = *probe.streams[i]->codecpar;
    const AVCodecParameters& to = *context.streams[i]->codecpar;
    if (from.codec_type != to.codec_type || from.codec_id != to.codec_id ||
        av_cmp_q(probe.streams[i]->time_base, context.streams[i]->time_base) != 0)
      return false;
  }
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& from = *probe.streams[i];
    AVStream& to = *context.streams[i];
    // A stream not read yet takes its parameters into the demuxer's own
    // decoding context on its first packet, so the parsers see them too.
    if (avcodec_parameters_copy(to.codecpar, from.codecpar) < 0) return false;
    to.avg_frame_rate = from.avg_frame_rate;
    to.r_frame_rate = from.r_frame_rate;
    to.sample_aspect_ratio = from.sample_aspect_ratio;
    to.start_time = from.start_time;
    to.duration = from.duration;
  }
  context.start_time = probe.start_time;
  context.duration = probe.duration;
  context.bit_rate = probe.bit_rate;
  return true;
}

}  // namespace

FormatContextPtr OpenInputFileForReading(const std::string& path, std::string* errorText) {
  const ProbedInput probe = HeldProbedInput(path);
  if (!probe) return OpenInputFile(path, errorText);
  FormatContextPtr context = OpenInputFile(path, errorText, InputProbe::HeaderOnly);
  if (!context || AdoptStreamInformation(*probe, *context)) return context;
  return OpenInputFile(path, errorText);
}

ProbedInput ProbedInputFile(const std::string& path, std::string* errorText) {
  const std::string key = KeyOf(path);
  Registry& registry = TheRegistry();
  auto state = key.empty() ? std::nullopt : StateOf(key);
  if (state) {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.held.find(key);
    if (found == registry.held.end()) {
      state.reset();  // not held: nothing is kept
    } else if (found->second.probe && found->second.probe->state == *state) {
      if (!found->second.probe->input && errorText) *errorText = found->second.probe->failure;
      return found->second.probe->input;
    }
  }
  std::string failure;
  ProbedInput input = Opened(path, &failure);
  if (!input && errorText) *errorText = failure;
  if (!state) return input;
  // Kept only when the file is still as it was before it was opened.
  const auto after = StateOf(key);
  std::lock_guard lock(registry.mutex);
  const auto found = registry.held.find(key);
  if (found != registry.held.end() && after && *after == *state) {
    // Two first looks at one file may open it side by side: the first kept wins.
    if (!found->second.probe || !(found->second.probe->state == *state))
      found->second.probe = Probe{*state, input, failure};
    return found->second.probe->input;
  }
  return input;
}

ProbedInput HeldProbedInput(const std::string& path) {
  const std::string key = KeyOf(path);
  const auto state = key.empty() ? std::nullopt : StateOf(key);
  if (!state) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.held.find(key);
  if (found == registry.held.end() || !found->second.probe || !(found->second.probe->state == *state)) return nullptr;
  return found->second.probe->input;
}

ProbedInputHold::ProbedInputHold(const std::string& path) {
  std::string key = KeyOf(path);
  if (key.empty()) return;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.held.find(key);
  if (found == registry.held.end()) {
    if (registry.held.size() >= kMaximumHeldInputs) return;
    found = registry.held.emplace(key, HeldPath{}).first;
  }
  ++found->second.holds;
  key_ = std::move(key);
}

ProbedInputHold::~ProbedInputHold() {
  if (key_.empty()) return;
  ProbedInput released;
  Registry& registry = TheRegistry();
  {
    std::lock_guard lock(registry.mutex);
    const auto found = registry.held.find(key_);
    if (found == registry.held.end()) return;
    if (--found->second.holds > 0) return;
    if (found->second.probe) released = std::move(found->second.probe->input);
    registry.held.erase(found);
  }
  // The probe is closed outside the lock (closing frees FFmpeg's buffers).
  released.reset();
}

size_t HeldProbedInputCount() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.held.size();
}

}  // namespace platform::ffmpeg
