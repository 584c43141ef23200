// The transcode manager's task assembly: the distributed task a transcode
// service runs for a queue item, its source groups and audio omissions, and
// the ids of tasks and items.
#include "app/control/CT5TranscodeManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/crypto/digest.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"

namespace {

// Microseconds since the reference date, strictly rising within the process,
// so that ids and folder names made in a loop never repeat.
std::string UniqueReferenceSecondsText() {
  // Shared by all callers. The clock is read before the lock, so a later caller may hold the
  // earlier time; the comparison with last under the lock still gives each caller a value of its
  // own.
  static std::mutex mutex;
  static int64_t last = 0;
  int64_t now = static_cast<int64_t>(platform::TimeIntervalSinceReferenceDate() * 1e6);
  std::lock_guard lock(mutex);
  // With last at 5000000 and the clock still at 5000000, this call gets 5000001. A clock set back
  // is met the same way: the values go on rising by one until the clock has passed them.
  if (now <= last) now = last + 1;
  last = now;
  char text[48];
  // The fraction is padded to six digits, so 2000042 microseconds become "2.000042" and not
  // "2.42", which would read as another time.
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, now / 1000000, now % 1000000);
  return text;
}

}  // namespace

// --- task assembly ---

bool CT5TranscodeManager::configureTranscodeForProcessing(const CT5RunnableTranscodeRef& item,
                                                          const std::optional<std::string>& taskId,
                                                          const CCSConversionOptionsObject& givenOptions) {
  // Each failure returns before setDistributedTask, so an item that cannot be assembled keeps
  // whatever task it had. The caller has to act on false.
  if (!item || !env_.presets) return false;
  auto wrapper = item->presetInterface();
  auto original = wrapper ? wrapper->preset() : nullptr;
  // The timecode and colour settings of a single file are written into the preset below. They go
  // into a copy, because the original may serve other queue items as well.
  auto preset = original ? original->copy() : nullptr;
  if (!preset) return false;

  std::vector<CT5TranscodeSourceFile> files;
  if (auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item)) {
    for (const auto& member : group->transcodeFileInterfaces()) {
      files.push_back({member->mediaFileDetail(), member->mediaInformation()});
    }
  } else if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item)) {
    files.push_back({single->mediaFileDetail(), single->mediaInformation()});
  }

  CCSConversionOptionsObject options = givenOptions;
  // Options handed in by the caller are used as they are: the file's own timecode and colour
  // settings are then not looked at. The preset copy still decides which audio tracks are left
  // out.
  if (!options) {
    auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item);
    if (auto information = single ? single->mediaInformation() : nullptr) {
      if (!information->timecodeMatchesPreset) preset->setTcInterface(information->customTimecodeInterface);
      if (!information->colorCorrectionMatchesPreset) {
        const auto& lut = information->customColorLUTFile;
        // A custom table counts only if it is switched on, named and present on disk. Otherwise
        // the path is cleared, so the preset's own table is not applied to a file that departs
        // from the preset.
        bool usable =
            information->customActiveColorCorrection && lut && !lut->empty() && platform::ExistsNoFollow(*lut);
        preset->setColorLUTPath(usable ? lut : std::nullopt);
      }
    }
    options = env_.presets->conversionOptionsForPreset(preset, item->sourceMediaFileDetails());
  }
  if (!options) return false;

  const std::string id = taskId ? *taskId : "taskId-" + UniqueReferenceSecondsText();
  std::string signature = env_.communication ? env_.communication->broadcastSignature() : std::string();

  std::vector<CCSFileConversionSourceList> groups;
  platform::Dictionary registry;
  // The block runs before this call returns, which is why it may fill the two locals by reference
  // and the lines below can use them at once.
  constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
      files, preset, [&](const std::vector<CCSFileConversionSourceList>& g, const platform::Dictionary& r) {
        groups = g;
        registry = r;
      });
  env_.presets->setAudioTrackOmissionRegistry(options, registry);
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      id, signature, groups, std::nullopt, options);

  platform::Array ranges;
  bool anyRange = false;
  for (const auto& detail : item->sourceMediaFileDetails()) {
    auto information = detail ? detail->additionalInformation() : nullptr;
    const platform::Value* in = information ? information->find("inSecondKey") : nullptr;
    if (!in) {
      // A source without an in-point still takes a place, as a null value, so that the position in
      // ranges stays the position of the source in the item.
      ranges.push_back(platform::Value());
      continue;
    }
    const platform::Value* duration = information->find("durationKey");
    // Times are counted in 600ths of a second: an in-point of 10 becomes 6000 with scale 600.
    // Without a duration, kNSNotFound is passed on unmultiplied as the mark for none given.
    ranges.push_back(platform::Value(platform::Dictionary{
        {"inTime", platform::Value(in->integerValue() * 600)},
        {"duration", platform::Value(duration ? duration->integerValue() * 600 : platform::kNSNotFound)},
        {"scale", platform::Value(static_cast<int32_t>(600))}}));
    anyRange = true;
  }
  if (anyRange) env_.presets->setTimeRangeDictionaries(options, ranges);
  item->setDistributedTask(task);
  return true;
}

// Builds one group per file, headed by the file itself and followed by the extra audio files that
// stay in use. The registry maps a source path to the track numbers to leave out. Both reach the
// caller only through the block, which is called once, even for an empty list.
void CT5TranscodeManager::constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
    const std::vector<CT5TranscodeSourceFile>& files, const CT5TranscodePresetRef& preset,
    const SourceGroupsBlock& block) const {
  if (!block) return;
  std::vector<CCSFileConversionSourceList> groups;
  platform::Dictionary registry;
  for (const auto& file : files) {
    if (!file.mediaFileDetail) continue;
    const std::string ownPath = file.mediaFileDetail->filePath().value_or("");
    CCSFileConversionSourceList group{
        CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(file.mediaFileDetail, nullptr, nullptr)};
    // Missing media information gives an empty list, so the loop body below can use
    // file.mediaInformation without testing it again.
    CT5AudioSourceList sources =
        file.mediaInformation ? file.mediaInformation->audioSourceDictionaries : CT5AudioSourceList{};
    for (const auto& source : sources) {
      if (!source) continue;
      const std::string path = source->stringForKey("filePath");
      // Only the presence of the key counts here, not its value; the value is read further down,
      // where custom omission is handled.
      bool include = source->contains("inUse");
      try {
        const platform::Array* tracks = source->arrayForKey("tracks");
        if (file.mediaInformation->customAudioTrackOmission) {
          platform::Array omitted;
          size_t entries = tracks ? tracks->size() : 0;
          bool sourceInUse = source->boolForKey("inUse");
          for (size_t i = 0; i < entries; ++i) {
            if (!(*tracks)[i].isDictionary()) continue;
            const auto& track = (*tracks)[i].dictionaryValue();
            const platform::Value* number = track.find("trackNum");
            if (!number) continue;
            // A source that is switched off as a whole has all its numbered tracks omitted,
            // whatever the tracks themselves say.
            if (!sourceInUse || !track.boolForKey("inUse")) {
              int64_t value = number->isString() ? std::strtoll(number->stringValue().c_str(), nullptr, 10)
                                                 : number->integerValue();
              omitted.push_back(platform::Value(value));
            }
          }
          if (!omitted.empty()) registry.set(path, platform::Value(omitted));
          // One track of three omitted gives 1 < 3 and the source stays; two of two gives 2 < 2
          // and it drops out. A source without tracks gives 0 < 0 and drops out too.
          include = omitted.size() < entries && source->contains("inUse");
        } else if (preset && preset->excludeCertainAudioTracks()) {
          auto externals = file.mediaFileDetail->externalAudioDictionaries().value_or(platform::Array{});
          std::optional<uint64_t> position;
          for (size_t i = 0; i < externals.size(); ++i) {
            if (externals[i].isDictionary() && externals[i].dictionaryValue().stringForKey("path") == path) {
              // Positions count from 1 to match the preset's track numbers. With track 2 excluded,
              // the second external file is dropped whole, while a source that is not external
              // keeps its place and gets the number in the registry.
              position = i + 1;
              break;
            }
          }
          platform::Array excluded;
          for (const auto& entry : preset->excludedAudioTrackDictionaries()) {
            if (!entry.isDictionary()) continue;
            const platform::Value* number = entry.dictionaryValue().find("trackNumber");
            if (!number) continue;
            if (position && number->unsignedIntegerValue() == *position) include = false;
            excluded.push_back(*number);
          }
          if (!position && !excluded.empty()) registry.set(path, platform::Value(excluded));
        }
      } catch (const std::exception&) {
        platform::Log("Audio source omission attempt failed");
        // A source whose entries cannot be read is kept rather than lost, and the loop goes on
        // with the next one.
        include = true;
      }
      // The file already heads its own group, so its own path must not be added a second time.
      if (path != ownPath && include) {
        group.push_back(CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
            HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, nullptr), nullptr, nullptr));
      }
    }
    groups.push_back(std::move(group));
  }
  block(groups, registry);
}

// --- ids ---

std::string CT5TranscodeManager::md5ValueForStrings(const std::vector<std::string>& strings) {
  // The texts are joined without a separator, so {"a", "bc"} and {"ab", "c"} give the same digest.
  // Callers that need to tell such lists apart must add a separator themselves.
  std::string joined;
  for (const auto& text : strings) joined += text;
  return platform::MD5Hex(std::string_view(joined));
}

std::string CT5TranscodeManager::randomTaskId() { return md5ValueForStrings({UniqueReferenceSecondsText()}); }
