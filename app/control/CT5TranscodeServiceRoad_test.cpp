// The sound and time of what users bring, through the road a queued item
// takes: the application's own preset options and source groups, sent as a
// list task to the real transcode service, the output probed with ffprobe
// and its sound decoded by ffmpeg. Every expectation comes from the source:
// its own tracks and channels (each with a tone of its own), where its sound
// starts against its pictures, its rate and its start timecode.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFMetadataKeys.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/keyed_archive.h"
#include "testing/seams/test_setting.h"
#include "platform/ipc/connection.h"
#include "platform/process/process.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "tasks/CCSFileConversionSource.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"
#include "testing/process_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "utilities/ORVApplication.h"

namespace fs = std::filesystem;
namespace sel = ccs_selector;
using vardelune_testing::RunFFmpeg;

namespace {

// The longest audio frame of the outputs' encoders (MPEG audio layer II).
constexpr double kOneAudioFrame = 1152.0 / 48000;
constexpr double kPresent = 0.015;  // amplitude of a tone that is there
constexpr double kAbsent = 0.005;   // amplitude of one that is not

// --- what ffprobe and ffmpeg tell of a file ---

using Stream = vardelune_testing::ProbedStream;
struct Probed {
  std::vector<Stream> streams;
  std::string timecode;  // where the file keeps its start timecode
  std::vector<Stream> ofType(const std::string& type) const {
    std::vector<Stream> found;
    for (const auto& stream : streams)
      if (stream.type == type) found.push_back(stream);
    return found;
  }
};

Probed Probe(const std::string& path) {
  return {vardelune_testing::ProbeStreams(path), vardelune_testing::ProbeStartTimecode(path)};
}

double RateOf(const std::string& text) {
  const size_t slash = text.find('/');
  const double numerator = std::strtod(text.c_str(), nullptr);
  const double denominator = slash == std::string::npos ? 1 : std::strtod(text.c_str() + slash + 1, nullptr);
  return denominator > 0 ? numerator / denominator : 0;
}

// The DNxHD rate nearest to a rate: DNxHD has profiles at these only.
double NearestDNxHDRate(double rate) {
  const double rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 50, 60000.0 / 1001};
  return *std::min_element(std::begin(rates), std::end(rates),
                           [rate](double a, double b) { return std::fabs(a - rate) < std::fabs(b - rate); });
}

// A track's sound as ffmpeg decodes it, and the amplitude of one of its
// tones in a channel over half a second (48 kHz throughout).
std::vector<float> DecodeSound(const std::string& path, size_t audioIndex) {
  return vardelune_testing::DecodeSoundWithFFmpeg(path, audioIndex);
}
double ToneAmplitude(const std::vector<float>& samples, int channels, int channel, double frequency, double from) {
  return vardelune_testing::ToneAmplitude(samples, channels, channel, 48000, frequency, from);
}

// Seconds into the decoded stream where the sound first and last passes a
// tenth of the tones' level; -1 when it never does.
constexpr float kAudible = 0.0125f;
double SoundOnset(const std::vector<float>& samples, int channels) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > kAudible) return double(i / size_t(std::max(channels, 1))) / 48000;
  return -1;
}
double SoundEnd(const std::vector<float>& samples, int channels) {
  for (size_t i = samples.size(); i-- > 0;)
    if (std::fabs(samples[i]) > kAudible) return double(i / size_t(std::max(channels, 1)) + 1) / 48000;
  return -1;
}

// The tone of each channel of a decoded track: the candidate the channel
// holds most of.
std::vector<double> TonesOfChannels(const std::vector<float>& samples, int channels,
                                    const std::vector<double>& candidates, double from) {
  std::vector<double> tones;
  for (int c = 0; c < channels; ++c) {
    double best = 0, loudest = 0;
    for (const double tone : candidates) {
      const double amplitude = ToneAmplitude(samples, channels, c, tone, from);
      if (amplitude > loudest) {
        loudest = amplitude;
        best = tone;
      }
    }
    tones.push_back(best);
  }
  return tones;
}

// Where a track's sound starts and ends against the pictures, by its
// samples: padding a container lays out (MXF) does not count.
struct Placement {
  double lead = 0;  // sound start less picture start
  double tail = 0;  // sound end less picture end
};
Placement PlacementOfSound(const Stream& audio, const std::vector<float>& samples, const Stream& video) {
  const double start = audio.start;
  return Placement{start + SoundOnset(samples, audio.channels) - video.start,
                   start + SoundEnd(samples, audio.channels) - (video.start + video.duration)};
}

// --- sources as users bring them ---

std::string Sine(double frequency, double seconds) {
  return "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds);
}

struct Source {
  std::string name{};
  std::string path{};  // what is dropped: a file or a folder
  // The tones of each audio track (which channel holds which is read from
  // the source itself).
  std::vector<std::vector<double>> tones{};
  // The file holding the source's pictures and sound together, probed for
  // where its sound starts and ends against its pictures; empty when they
  // live apart (a card's channel files).
  std::string soundAndPictures{};
  std::vector<std::string> separateSoundFiles{};
  bool sequence = false;
  bool burnTimecode = false;
};

constexpr size_t kSourceCount = 12;

// Makes the source of the given place in the table.
bool MakeSource(const std::string& root, size_t place, Source* made) {
  size_t next = 0;
  // Each source below is made only when it is the one asked for.
  auto wanted = [&] { return next++ == place; };
  std::vector<Source> table;
  std::vector<Source>* sources = &table;
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  auto tone = [](double frequency, double seconds = 2) {
    return std::vector<std::string>{"-f", "lavfi", "-i", Sine(frequency, seconds)};
  };
  std::string error;
  auto make = [&](const std::vector<std::string>& arguments, const std::string& path) {
    auto all = arguments;
    all.push_back(path);
    return RunFFmpeg(all, &error);
  };

  if (wanted()) {
    Source four{.name = "four mono tracks in MXF", .path = root + "/four.mxf", .tones = {{300}, {500}, {700}, {900}}};
    four.soundAndPictures = four.path;
    if (!make(join({picture,
                    tone(300),
                    tone(500),
                    tone(700),
                    tone(900),
                    {"-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-c:v", "mpeg2video", "-c:a",
                     "pcm_s16le", "-timecode", "10:00:00:00"}}),
              four.path))
      return false;
    sources->push_back(four);
  }

  if (wanted()) {
    Source stereoMono{
        .name = "stereo and mono tracks in QuickTime", .path = root + "/stereo mono.mov", .tones = {{300, 500}, {900}}};
    stereoMono.soundAndPictures = stereoMono.path;
    if (!make(join({picture,
                    tone(300),
                    tone(500),
                    tone(900),
                    {"-filter_complex", "[1:a][2:a]amerge=inputs=2[stereo]", "-map", "0:v", "-map", "[stereo]", "-map",
                     "3:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00"}}),
              stereoMono.path))
      return false;
    sources->push_back(stereoMono);
  }

  if (wanted()) {
    // The fourth channel is the low-frequency one.
    Source surround{
        .name = "5.1 in one track", .path = root + "/surround.mov", .tones = {{300, 500, 700, 80, 1100, 1300}}};
    surround.soundAndPictures = surround.path;
    if (!make(join({picture,
                    tone(300),
                    tone(500),
                    tone(700),
                    tone(80),
                    tone(1100),
                    tone(1300),
                    {"-filter_complex", "[1:a][2:a][3:a][4:a][5:a][6:a]join=inputs=6:channel_layout=5.1[sound]", "-map",
                     "0:v", "-map", "[sound]", "-c:v", "mpeg4", "-c:a", "pcm_s16le"}}),
              surround.path))
      return false;
    sources->push_back(surround);
  }

  if (wanted()) {
    // A P2 card: the clip's pictures and its four channel files.
    Source card{.name = "P2 card with four channel files",
                .path = root + "/P2/CONTENTS/VIDEO/0001AB.MXF",
                .tones = {{300}, {500}, {700}, {900}}};
    fs::create_directories(root + "/P2/CONTENTS/VIDEO");
    fs::create_directories(root + "/P2/CONTENTS/AUDIO");
    fs::create_directories(root + "/P2/CONTENTS/CLIP");
    if (!make(join({picture, {"-c:v", "mpeg2video", "-timecode", "01:00:00:00"}}), card.path)) return false;
    const double channelTones[] = {300, 500, 700, 900};
    for (int channel = 0; channel < 4; ++channel) {
      const std::string file = root + "/P2/CONTENTS/AUDIO/0001AB0" + std::to_string(channel) + ".MXF";
      // One PCM channel per OP-Atom file, as P2 cards keep their sound.
      if (!make(join({tone(channelTones[channel]), {"-c:a", "pcm_s16le", "-f", "mxf_opatom"}}), file)) return false;
      card.separateSoundFiles.push_back(file);
    }
    std::ofstream(root + "/P2/CONTENTS/CLIP/0001AB.XML")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main>\n<ClipContent>\n<ClipName>0001AB</ClipName>\n"
           "</ClipContent>\n</P2Main>\n";
    sources->push_back(card);
  }

  for (const char* extension : {"mpg", "ts"}) {
    if (!wanted()) continue;
    Source late{.name = std::string("sound 0.3 s after the pictures in .") + extension,
                .path = root + "/late." + extension,
                .tones = {{440}}};
    late.soundAndPictures = late.path;
    std::vector<std::string> arguments = join({picture, {"-itsoffset", "0.3"}, tone(440, 1.7)});
    arguments.insert(arguments.end(), {"-c:v", "mpeg2video", "-c:a", "mp2"});
    if (std::string(extension) == "ts") arguments.insert(arguments.end(), {"-f", "mpegts"});
    if (!make(arguments, late.path)) return false;
    sources->push_back(late);
  }

  struct Sequence {
    const char* name;
    const char* extension;
    const char* rate;  // the sidecar's, none when empty
    const char* timecode;
  };
  for (const Sequence& made : {Sequence{"SHOTA", "png", "24", "05:00:00:00"},
                               Sequence{"SHOTB", "tif", "23.976", "06:00:00:00"}, Sequence{"SHOTC", "png", "", ""}}) {
    if (!wanted()) continue;
    Source sequence{.name = std::string(made.extension) + " sequence" +
                            (*made.rate ? std::string(" at ") + made.rate : "") +
                            (*made.rate ? " with a sidecar" : " without a sidecar"),
                    .path = root + "/" + made.name};
    sequence.sequence = true;
    fs::create_directories(sequence.path);
    if (!RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "91",
                    sequence.path + "/" + made.name + "_%04d." + made.extension},
                   &error))
      return false;
    if (*made.rate) {
      std::ofstream(sequence.path + "/" + made.name + ".XML")
          << "<clip><input_rate>" << made.rate << "</input_rate><start_tc>" << made.timecode << "</start_tc></clip>\n";
    }
    sources->push_back(sequence);
  }

  if (wanted()) {
    // A CinemaDNG folder whose metadata names no rate, its timecode burnt in.
    Source dng{.name = "CinemaDNG folder", .path = root + "/A001C002"};
    dng.sequence = true;
    dng.burnTimecode = true;
    if (!vardelune_testing::WriteDNGTestClip(dng.path, 20)) return false;
    sources->push_back(dng);
  }

  if (wanted()) {
    // A film-rate movie: every output keeps its rate and start timecode.
    Source film{.name = "23.976 fps movie", .path = root + "/film rate.mov", .tones = {{300, 500}}};
    film.soundAndPictures = film.path;
    if (!make(join({{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=24000/1001:duration=2"},
                    tone(300),
                    tone(500),
                    {"-filter_complex", "[1:a][2:a]amerge=inputs=2[stereo]", "-map", "0:v", "-map", "[stereo]", "-c:v",
                     "mpeg4", "-c:a", "pcm_s16le", "-timecode", "01:00:00:00"}}),
              film.path))
      return false;
    sources->push_back(film);
  }

  if (wanted()) {
    Source silent{.name = "picture-only clip", .path = root + "/pictures only.mov"};
    silent.soundAndPictures = silent.path;
    if (!make(join({picture, {"-c:v", "mpeg4"}}), silent.path)) return false;
    sources->push_back(silent);
  }
  if (table.size() != 1) return false;
  *made = table.front();
  return true;
}

// --- the application's side ---

// The detail the metadata service makes of a dropped item: the format
// utility that recognises it, the decoders that find its pictures, their
// metadata merged, and the metadata of the clip's separate sound files.
std::shared_ptr<HDFMediaFileDetail> DiscoveredDetail(const std::string& path) {
  auto aggregate = HDFFormatAggregate::sharedInstance();
  const platform::URL url = platform::URL::fileURLWithPath(path);
  auto found = std::make_shared<std::promise<std::pair<HDFUtilityRef, platform::URL>>>();
  auto answered = std::make_shared<std::once_flag>();
  aggregate->discoverFormatUtilityForItemAtURL(
      url, aggregate->orderedUtilitiesByFormatDiscoverySpeed(),
      [found, answered](const HDFUtilityRef& utility, const platform::URL& item, HDFFormatNodeType) {
        std::call_once(*answered, [&] { found->set_value({utility, item}); });
      });
  auto answer = found->get_future();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return nullptr;
  const auto [utility, item] = answer.get();
  const HDFUtilityList decoders = aggregate->videoDecodersIdentifyingAVideoTrackInFileAtURL(url);
  platform::Dictionary merged;
  for (const auto& decoder : decoders) {
    const auto values = decoder->metadataDictionaryForFileAtURL(url, nullptr);
    if (!values.empty()) merged = decoder->mergeMetadataDictionariesInListOrderedByPriority({values, merged});
  }
  if (utility) {
    const auto values = utility->metadataDictionaryForFileAtURL(item.isValid() ? item : url, nullptr);
    if (!values.empty()) merged = utility->mergeMetadataDictionariesInListOrderedByPriority({values, merged});
  }
  if (const platform::Array* externals = merged.arrayForKey(kHDFMediaMetadataExternalAudioURLs)) {
    platform::Dictionary sound;
    for (const auto& value : *externals) {
      const platform::URL file = value.isURL() ? value.urlValue() : platform::URL::fileURLWithPath(value.stringValue());
      platform::Dictionary fileMetadata;
      for (const HDFUtilityRef& engine :
           HDFUtilityList{HDFAppleAVUtility::sharedInstance(), HDFFFmpegUtility::sharedInstance()}) {
        const auto values = engine->metadataDictionaryForFileAtURL(file, nullptr);
        if (!values.empty())
          fileMetadata = engine->mergeMetadataDictionariesInListOrderedByPriority({values, fileMetadata});
      }
      if (!fileMetadata.empty()) sound.set(file.path(), platform::Value(std::move(fileMetadata)));
    }
    merged.set(kHDFMediaMetadataExternalAudioInfoDictionary, platform::Value(std::move(sound)));
  }
  HDFUtilityList format;
  if (utility) format.push_back(utility);
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, decoders, format,
                                                          std::make_shared<platform::Dictionary>(merged));
}

struct PresetChoice {
  const char* name;
  const char* codecId;
  uint64_t extensionIndex;
};
constexpr PresetChoice kPresets[] = {{"ProRes", kCT5ProRes422Id, 0},
                                     {"H.264 .mov", kCT5H264Id, 0},
                                     {"H.264 .mp4", kCT5H264Id, 1},
                                     {"DNxHD", kCT5AvidDNxHDId, 0},
                                     {"MPEG-2", kCT5MPEG2Id, 0}};

// The task the queue sends for one item with the preset: a timecode track
// asked for (and burnt-in timecode where the source wants it tested).
std::shared_ptr<CCSInternalDistributedMediaListConversionTask> TaskFor(
    const std::shared_ptr<HDFMediaFileDetail>& detail, const PresetChoice& choice, const Source& source) {
  auto preset = std::make_shared<CT5Preset>();
  preset->setSelectedVideoCodecId(std::string(choice.codecId));
  preset->updateSelectedExtensionForVideoCodecId(choice.codecId, choice.extensionIndex);
  preset->setAddQTTimecodeTrack(true);
  preset->setOverlayATimecodeSequence(source.burnTimecode);
  auto options = CT5Preset::conversionOptionsForPreset(preset, {detail});
  if (!options) return nullptr;
  auto manager = CT5TranscodeManager::create(CT5TranscodeManagerEnvironment{});
  std::vector<CCSFileConversionSourceList> groups;
  manager->constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
      {{detail, CT5TranscodeMediaInformation::informationForMediaFileDetail(detail, nullptr)}}, nullptr,
      [&](const std::vector<CCSFileConversionSourceList>& made, const platform::Dictionary&) { groups = made; });
  return CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      std::string("taskId-road"), CT5Application::sharedInstance()->distributedId(), groups, std::nullopt, options);
}

// --- the real transcode service ---

struct Outcome {
  int64_t status = -1;
  std::string path;
  std::vector<double> progress;
  std::string log;
};

class ServiceRoad {
 public:
  ServiceRoad() {
    auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommClientSideProtocolInternal());
    root->setHandler(sel::kUpdateCompletionPercentageForTaskWithId, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex_);
      progress_.push_back(arguments[1].doubleValue());
      changed_.notify_all();
      return platform::Value();
    });
    root->setHandler(sel::kDistributedFileConversionTaskWithIDHasComeToAnEnd, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex_);
      ended_ = {arguments[1].integerValue(), arguments[2].stringValue()};
      changed_.notify_all();
      return platform::Value();
    });
    connection_ = platform::ipc::Connection::registerName(CT5Application::sharedInstance()->distributedId(), root);
  }

  bool ready() const { return connection_ != nullptr; }

  // Runs the task in a service of its own and waits for its end report.
  Outcome convert(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                  const std::string& folder) {
    {
      std::lock_guard lock(mutex_);
      progress_.clear();
      ended_.reset();
    }
    Outcome outcome;
    auto service = platform::ChildProcess::launch(std::string(VARDELUNE_BUILD_DIR) + "/tests/ORVTranscodeDaemon", {},
                                                  std::nullopt, platform::ProcessOutputMode::Capture);
    if (!service) return outcome;
    const auto name =
        CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(service->pid());
    auto proxy = platform::ipc::Proxy::lookup(name, CCSServicesCommDaemonProtocolInternal(), 50);
    if (proxy && proxy->call(sel::kForceDaemonTemporaryFolderToPath, {folder}).boolValue()) {
      proxy->call(
          sel::kInvokeEncodeVideoConversionForTask,
          {platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task)), uint64_t{0}, uint64_t{0}});
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(240), [this] { return ended_.has_value(); });
      if (ended_) {
        outcome.status = ended_->first;
        outcome.path = ended_->second;
        // The last report may be handled after the end on another thread.
        changed_.wait_for(lock, std::chrono::seconds(5),
                          [this] { return !progress_.empty() && progress_.back() >= 1.0; });
      }
      outcome.progress = progress_;
    }
    service->sendSignal(SIGKILL);
    service->waitUntilExit(10);
    outcome.log = service->standardError();
    return outcome;
  }

 private:
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> progress_;
  std::optional<std::pair<int64_t, std::string>> ended_;
};

// --- the table ---

class TranscodeServiceRoad : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() {
    HDFRegisterFormatUtilities();
    CT5Preset::registerArchiveClasses();
    ORVMediaListConversionRoad::registerArchivableClasses();
    CCSInternalDistributedTask::registerArchivableClasses();
  }
  vardelune_testing::PrivateRuntime runtime_;
  vardelune_testing::ScopedEnvironmentVariable parentWatch_{platform::kParentWatchSecondsTestSetting, "0.5"};
};

TEST_P(TranscodeServiceRoad, EverySoundAndTimeOfTheSourceReachesTheOutput) {
  const std::string media = runtime_.root() + "/media";
  fs::create_directories(media);
  Source source;
  ASSERT_TRUE(MakeSource(media, GetParam(), &source));
  SCOPED_TRACE(source.name);

  // What the source holds, by ffprobe and its decoded sound: each track's
  // channels, the tone of each channel, and where the sound lies against
  // the pictures.
  std::vector<double> everyTone;
  for (const auto& track : source.tones) everyTone.insert(everyTone.end(), track.begin(), track.end());
  std::vector<int> sourceChannels;
  std::vector<std::vector<double>> sourceTones;
  std::optional<Placement> sourcePlacement;
  std::string sourceTimecode;
  double sourceRate = 0;  // of its pictures; 0 when nothing states one
  const auto learn = [&](const std::string& file, size_t index, const Stream& audio, const Stream& video) {
    const std::vector<float> sound = DecodeSound(file, index);
    sourceChannels.push_back(audio.channels);
    sourceTones.push_back(TonesOfChannels(sound, audio.channels, everyTone, SoundOnset(sound, audio.channels) + 0.2));
    sourcePlacement = PlacementOfSound(audio, sound, video);
  };
  if (!source.soundAndPictures.empty()) {
    const Probed probed = Probe(source.soundAndPictures);
    ASSERT_EQ(probed.ofType("video").size(), 1u);
    const auto audio = probed.ofType("audio");
    for (size_t k = 0; k < audio.size(); ++k) learn(source.soundAndPictures, k, audio[k], probed.ofType("video")[0]);
    sourceTimecode = probed.timecode;
    sourceRate = RateOf(probed.ofType("video")[0].frameRate);
  } else if (!source.separateSoundFiles.empty()) {
    const Probed pictures = Probe(source.path);
    sourceTimecode = pictures.timecode;
    sourceRate = RateOf(pictures.ofType("video")[0].frameRate);
    for (const auto& file : source.separateSoundFiles) {
      const Probed sound = Probe(file);
      ASSERT_EQ(sound.ofType("audio").size(), 1u) << file;
      // A channel file starts with its clip.
      Stream audio = sound.ofType("audio")[0];
      Stream video = pictures.ofType("video")[0];
      audio.start = video.start;
      learn(file, 0, audio, video);
    }
  }
  ASSERT_EQ(sourceChannels.size(), source.tones.size());

  auto detail = DiscoveredDetail(source.path);
  ASSERT_TRUE(detail);
  // The rate and start timecode the window shows for a sequence.
  if (source.sequence) {
    const platform::Value* code = detail->metadata()->find(kHDFMediaMetadataFrameRate);
    if (code && code->isNumber())
      sourceRate = AVMFrameRate::numericFrameRateForVideoFrameRate(code->unsignedIntegerValue());
    sourceTimecode = detail->metadata()->stringForKey(kHDFMediaMetadataTextualStartTimecode);
  }

  ServiceRoad road;
  ASSERT_TRUE(road.ready());
  for (const PresetChoice& choice : kPresets) {
    SCOPED_TRACE(choice.name);
    auto task = TaskFor(detail, choice, source);
    ASSERT_TRUE(task);
    const std::string folder = runtime_.scratchBase() + "/CTCommDaemon-" + choice.name;
    const Outcome outcome = road.convert(task, folder);
    ASSERT_EQ(outcome.status, kCCSConversionStatusCompleted) << outcome.log;
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_LE(*std::max_element(outcome.progress.begin(), outcome.progress.end()), 1.0);
    EXPECT_DOUBLE_EQ(outcome.progress.back(), 1.0);
    EXPECT_EQ(outcome.log.find("left out"), std::string::npos) << "every part of the preset is in the output";

    const Probed output = Probe(outcome.path);
    const auto video = output.ofType("video");
    ASSERT_EQ(video.size(), 1u) << outcome.path;
    const auto audio = output.ofType("audio");
    // Every track of the source, each its own track in its own channels
    // (MPEG audio holds at most two: more are downmixed).
    ASSERT_EQ(audio.size(), sourceChannels.size()) << outcome.path;
    const bool mpegAudio = choice.codecId == std::string(kCT5MPEG2Id);
    for (size_t k = 0; k < audio.size(); ++k) {
      SCOPED_TRACE("audio track " + std::to_string(k + 1));
      const int wanted = mpegAudio ? std::min(sourceChannels[k], 2) : sourceChannels[k];
      ASSERT_EQ(audio[k].channels, wanted);
      const std::vector<float> sound = DecodeSound(outcome.path, k);
      const double onset = SoundOnset(sound, audio[k].channels);
      ASSERT_GE(onset, 0) << "the track holds its sound";
      const double measured = onset + 0.2;  // past the encoders' first frames
      const std::vector<double>& own = sourceTones[k];
      for (const double tone : everyTone) {
        const bool mine = std::find(own.begin(), own.end(), tone) != own.end();
        if (audio[k].channels == sourceChannels[k]) {
          // Channel by channel: each holds its own tone and no other.
          for (int c = 0; c < audio[k].channels; ++c) {
            const double amplitude = ToneAmplitude(sound, audio[k].channels, c, tone, measured);
            if (own[size_t(c)] == tone) {
              EXPECT_GT(amplitude, kPresent) << tone << " Hz in channel " << c;
            } else {
              EXPECT_LT(amplitude, kAbsent) << tone << " Hz in channel " << c;
            }
          }
        } else {
          // Downmixed at a downmix's levels: the track's own tones (the
          // low-frequency channel is not carried), none of another track's.
          double loudest = 0;
          for (int c = 0; c < audio[k].channels; ++c)
            loudest = std::max(loudest, ToneAmplitude(sound, audio[k].channels, c, tone, measured));
          const bool lowFrequency = own.size() == 6 && tone == own[3];
          if (mine && !lowFrequency) {
            EXPECT_GT(loudest, kPresent) << tone << " Hz";
          } else if (!mine) {
            EXPECT_LT(loudest, kAbsent) << tone << " Hz";
          }
        }
      }
      // Placed against the pictures as in the source, and as long.
      ASSERT_TRUE(sourcePlacement);
      const Placement placed = PlacementOfSound(audio[k], sound, video[0]);
      EXPECT_NEAR(placed.lead, sourcePlacement->lead, kOneAudioFrame) << "start against the pictures";
      EXPECT_NEAR(placed.tail, sourcePlacement->tail, kOneAudioFrame) << "end against the pictures";
    }
    // The source's rate (a sequence's as the window shows it); DNxHD writes
    // a rate it has no profile for at its nearest one, and says so.
    if (sourceRate > 0) {
      const bool dnxhd = choice.codecId == std::string(kCT5AvidDNxHDId);
      const double written = dnxhd ? NearestDNxHDRate(sourceRate) : sourceRate;
      EXPECT_NEAR(RateOf(video[0].frameRate), written, 0.01) << video[0].frameRate;
      if (dnxhd && std::fabs(written - sourceRate) > 0.01) {
        // Told on the item: the line names it and both rates.
        const std::string item = fs::path(source.path).filename().string();
        char rates[64];
        std::snprintf(rates, sizeof rates, "at %.3f frames per second: %s is written at %.3f", sourceRate, item.c_str(),
                      written);
        const size_t told = outcome.log.find(rates);
        EXPECT_NE(told, std::string::npos) << "the changed rate is told: " << rates;
        EXPECT_NE(outcome.log.rfind("DNxHD has no", told), std::string::npos);
      }
    }
    // The start timecode, in every file: a timecode track, MXF's
    // component, the MPEG-2 pictures' GOP headers.
    if (!sourceTimecode.empty() && sourceTimecode != kHDFMetadataValueUnknown) {
      EXPECT_EQ(output.timecode, sourceTimecode);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, TranscodeServiceRoad, ::testing::Range<size_t>(0, kSourceCount));

}  // namespace
