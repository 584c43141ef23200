// The file-level audio operations: encoders on offer, file types, silent LPCM
// files and combining the audio of several files into one WAVE file.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "media/assets_io/model/AVMAudioConversions.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/asset_writer.h"
#include "platform/media/audio_mix.h"
#include "platform/media/audio_format.h"
#include "platform/media/media_settings.h"

namespace {

using platform::FourCharCode;

constexpr const char* kAVFileTypeAC3 = "public.ac3-audio";

// A writer that makes no progress for this long is given up on.
constexpr double kStallSeconds = 15.0;

constexpr int64_t kBlankBufferFrames = 1024;
constexpr int64_t kLargestBlankBlockBytes = 1048576;

int64_t OrDefault(int64_t value, int64_t fallback) { return value == kAVMAudioUnsetArgument ? fallback : value; }

// duration − start of the range at the rate's timescale: the number of
// frames a blank file covers (peers rely on duration minus start).
int64_t FramesCovered(const platform::MediaTimeRange& range, int64_t rate) {
  if (rate <= 0 || rate > INT32_MAX) return 0;
  const auto method = platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero;
  const platform::MediaTime start = platform::MediaTimeConvertScale(range.start, int32_t(rate), method);
  const platform::MediaTime duration = platform::MediaTimeConvertScale(range.duration, int32_t(rate), method);
  if (!platform::MediaTimeIsNumeric(start) || !platform::MediaTimeIsNumeric(duration)) return 0;
  return std::max<int64_t>(duration.value - start.value, 0);
}

void RemoveFile(const platform::URL& url) {
  std::error_code ignored;
  std::filesystem::remove(url.path(), ignored);
}

// State shared between the caller, the feeding block on the audio queue and
// the writer's completion; it outlives a caller that gave up waiting.
struct Feed {
  std::shared_ptr<platform::AssetWriter> writer;
  std::shared_ptr<platform::AssetWriterInput> input;
  std::function<platform::SampleBufferRef()> next;  // nullptr sample: the end
  // Answered once, when the feed ends: whether the file was completed.
  std::shared_ptr<platform::CallbackAnswer<bool>> end = platform::CallbackAnswer<bool>::create();
  std::atomic<int64_t> appended{0};
  std::atomic<bool> ended{false};
};

void EndFeed(const std::shared_ptr<Feed>& feed, bool finishFile) {
  if (feed->ended.exchange(true)) return;
  auto ends = feed->end->reply();
  if (!finishFile) {
    feed->writer->cancelWriting();
    ends(false);
    return;
  }
  feed->input->markAsFinished();
  feed->writer->finishWritingWithCompletionHandler(
      [writer = feed->writer, ends] { ends(writer->status() == platform::AssetWriterStatus::Completed); });
}

// Feeds the writer's one input on a serial "audio queue" until `next` runs
// dry and waits for the file to be finished. A writer that fails, or stops
// taking samples, ends the wait with NO instead of blocking for ever.
bool WriteThroughAudioQueue(std::shared_ptr<platform::AssetWriter> writer,
                            std::shared_ptr<platform::AssetWriterInput> input,
                            std::function<platform::SampleBufferRef()> next) {
  auto feed = std::make_shared<Feed>();
  feed->writer = std::move(writer);
  feed->input = std::move(input);
  feed->next = std::move(next);
  if (!feed->writer->startWriting()) {
    platform::Log("Could not start writing the audio file: %s",
                  feed->writer->error() ? feed->writer->error()->localizedDescription().c_str() : "unknown error");
    return false;
  }
  feed->writer->startSessionAtSourceTime(platform::kMediaTimeZero);
  auto queue = platform::DispatchQueue::serial("audio queue");
  // The input keeps its block: the block holds the feed weakly so that
  // neither keeps the other alive.
  feed->input->requestMediaDataWhenReadyOnQueue(queue, [weakFeed = std::weak_ptr<Feed>(feed)] {
    auto feed = weakFeed.lock();
    if (!feed) return;
    while (!feed->ended && feed->input->isReadyForMoreMediaData()) {
      platform::SampleBufferRef sample = feed->next();
      if (!sample) {
        EndFeed(feed, true);
        return;
      }
      if (!feed->input->appendSampleBuffer(sample)) {
        EndFeed(feed, false);
        return;
      }
      ++feed->appended;
    }
  });
  // Waited for as long as samples go on being appended.
  int64_t seen = -1;
  while (!feed->end->waitFor(kStallSeconds)) {
    const int64_t now = feed->appended.load();
    if (now == seen) {
      platform::Log("Audio file writing stalled; giving up");
      EndFeed(feed, false);
      feed->end->settle();
      return false;
    }
    seen = now;
  }
  const auto completed = feed->end->settle();
  return completed && std::get<0>(*completed);
}

platform::AudioStreamBasicDescription PcmDescription(int64_t rate, int64_t channels, int64_t bits, bool isFloat,
                                                     uint32_t flags) {
  platform::AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = double(rate);
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mFormatFlags = flags | (isFloat ? platform::kAudioFormatFlagIsFloat : 0u);
  asbd.mBitsPerChannel = uint32_t(bits);
  asbd.mChannelsPerFrame = uint32_t(channels);
  asbd.mBytesPerFrame = uint32_t(channels * (bits / 8));
  asbd.mBytesPerPacket = asbd.mBytesPerFrame;
  asbd.mFramesPerPacket = 1;
  return asbd;
}

// A sample buffer of `frames` frames of silence at `firstFrame`.
platform::SampleBufferRef SilentSamples(const platform::FormatDescriptionRef& description, int64_t frames,
                                        int64_t firstFrame) {
  const platform::AudioStreamBasicDescription& asbd = *description->streamBasicDescription();
  const int32_t rate = int32_t(asbd.mSampleRate);
  return platform::SampleBuffer::createWithData(
      description, platform::Data(size_t(frames) * asbd.mBytesPerFrame, 0), frames,
      {{platform::MediaTimeMake(1, rate), platform::MediaTimeMake(firstFrame, rate), platform::kMediaTimeInvalid}},
      {asbd.mBytesPerFrame});
}

std::shared_ptr<platform::AssetWriter> WaveWriter(const platform::URL& url) {
  std::shared_ptr<platform::Error> error;
  auto writer = platform::AssetWriter::assetWriterWithURL(url, platform::kAVFileTypeWAVE, &error);
  if (!writer) {
    platform::Log("Could not make an audio file at %s: %s", url.path().c_str(),
                  error ? error->localizedDescription().c_str() : "unknown error");
  }
  return writer;
}

// The asset-writer method of the blank file: signed integer LPCM in blocks
// of at most 1 MB.
bool WriteBlankWithAssetWriter(const platform::URL& url, const platform::MediaTimeRange& range, int64_t rateArg,
                               int64_t channelsArg, int64_t depthArg) {
  const int64_t rate = OrDefault(rateArg, 48000);
  const int64_t channels = OrDefault(channelsArg, 2);
  const int64_t depth = OrDefault(depthArg, 32);
  if (rate <= 0 || rate > INT32_MAX || channels <= 0 || channels > 64 || depth < 8 || depth > 64) return false;
  const int64_t bytesPerFrame = channels * (depth / 8);
  const int64_t total = FramesCovered(range, rate) * bytesPerFrame;
  if (total <= 0) return false;  // nothing to write: no block size to divide by
  int64_t blockBytes = total;
  while (blockBytes > kLargestBlankBlockBytes) blockBytes /= 2;
  const int64_t blocks = total / blockBytes;
  const int64_t framesPerBlock = blockBytes / bytesPerFrame;
  if (framesPerBlock <= 0) return false;
  // Signed integer, the packed flag not set.
  auto description = platform::FormatDescription::createAudio(
      PcmDescription(rate, channels, depth, false, platform::kAudioFormatFlagIsSignedInteger));
  if (!description) return false;

  auto writer = WaveWriter(url);
  if (!writer) return false;
  const platform::Dictionary settings{
      {platform::kAVFormatIDKey, platform::kAudioFormatLinearPCM},
      {platform::kAVLinearPCMIsBigEndianKey, false},
      {platform::kAVLinearPCMIsFloatKey, false},
      {platform::kAVLinearPCMBitDepthKey, depth},
      {platform::kAVLinearPCMIsNonInterleaved, false},
      {platform::kAVSampleRateKey, double(rate)},
      {platform::kAVNumberOfChannelsKey, channels},
      {platform::kAVChannelLayoutKey, AVMChannelLayoutData(AVMChannelLayoutForChannelCount(uint64_t(channels)))},
  };
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeAudio, settings);
  if (!input || !writer->canAddInput(input)) return false;
  writer->addInput(input);
  auto appended = std::make_shared<int64_t>(0);
  return WriteThroughAudioQueue(writer, input, [=]() -> platform::SampleBufferRef {
    if (*appended == blocks) return nullptr;
    auto sample = SilentSamples(description, framesPerBlock, *appended * framesPerBlock);
    ++*appended;
    return sample;
  });
}

}  // namespace

std::string AVMAudioConversions::avAudioFileTypeForAVFormatId(uint32_t formatId) {
  if (formatId == platform::kAudioFormatAC3) return kAVFileTypeAC3;
  if (formatId == platform::kAudioFormatMPEG4AAC) return platform::kAVFileTypeAppleM4A;
  return platform::kAVFileTypeWAVE;
}

bool AVMAudioConversions::new_writeBlankLPCMAudioFileToURL(const platform::URL& url,
                                                           const platform::MediaTimeRange& timeRange,
                                                           int64_t sampleRateArg, int64_t channelsArg,
                                                           int64_t bitDepthArg) {
  const int64_t rate = OrDefault(sampleRateArg, 48000);
  const int64_t channels = OrDefault(channelsArg, 2);
  int64_t depth = OrDefault(bitDepthArg, 32);
  if (rate <= 0 || rate > INT32_MAX || channels <= 0 || channels > 64) return false;
  // Samples by bit depth: 16-bit integer; 24 bits become 32-bit float; 64-bit
  // float; any other depth a 32-bit float buffer with the depth kept.
  bool isFloat = true;
  if (depth == 16) {
    isFloat = false;
  } else if (depth == 24) {
    depth = 32;
  }
  // A float buffer at a depth floats do not have is written as integers.
  if (isFloat && depth != 32 && depth != 64) isFloat = false;
  if (depth < 8 || depth > 64 || depth % 8 != 0) return false;

  const int64_t framesPerChannel = FramesCovered(timeRange, rate) / channels;
  const int64_t blocks = framesPerChannel / kBlankBufferFrames;
  auto description = platform::FormatDescription::createAudio(
      PcmDescription(rate, channels, depth, isFloat,
                     isFloat ? platform::kAudioFormatFlagIsPacked
                             : platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked));
  if (!description) return false;

  RemoveFile(url);
  auto writer = WaveWriter(url);
  if (!writer) return false;
  const platform::Dictionary settings{
      {platform::kAVFormatIDKey, platform::kAudioFormatLinearPCM},
      {platform::kAVLinearPCMIsFloatKey, isFloat},
      {platform::kAVLinearPCMIsBigEndianKey, false},
      {platform::kAVLinearPCMIsNonInterleaved, false},
      {platform::kAVLinearPCMBitDepthKey, depth},
      {platform::kAVNumberOfChannelsKey, channels},
      {platform::kAVSampleRateKey, double(rate)},
      {platform::kAVChannelLayoutKey, AVMChannelLayoutData(AVMChannelLayoutForChannelCount(uint64_t(channels)))},
  };
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeAudio, settings);
  if (!input || !writer->canAddInput(input)) return false;
  writer->addInput(input);
  // The buffer of 1024 frames is written `blocks` times for each channel:
  // the file receives channels × blocks × 1024 frames, as stored files of
  // this kind have always held.
  auto writes = std::make_shared<int64_t>(0);
  const int64_t totalWrites = channels * blocks;
  return WriteThroughAudioQueue(writer, input, [=]() -> platform::SampleBufferRef {
    if (*writes == totalWrites) return nullptr;
    auto sample = SilentSamples(description, kBlankBufferFrames, *writes * kBlankBufferFrames);
    ++*writes;
    return sample;
  });
}

bool AVMAudioConversions::writeBlankLPCMAudioFileToURL(const platform::URL& url,
                                                       const platform::MediaTimeRange& timeRange, int64_t sampleRate,
                                                       int64_t numberOfChannels, int64_t bitDepth) {
  if (new_writeBlankLPCMAudioFileToURL(url, timeRange, sampleRate, numberOfChannels, bitDepth)) return true;
  RemoveFile(url);
  return WriteBlankWithAssetWriter(url, timeRange, sampleRate, numberOfChannels, bitDepth);
}

bool AVMAudioConversions::combineAudioFileURLs(const std::vector<platform::URL>& urls, const platform::URL& outputURL) {
  return combineAudioFileURLs(urls, outputURL, platform::kAudioFormatLinearPCM, kAVMAudioUnsetArgument,
                              kAVMAudioUnsetArgument, kAVMAudioUnsetArgument);
}

bool AVMAudioConversions::combineAudioFileURLs(const std::vector<platform::URL>& urls, const platform::URL& outputURL,
                                               int64_t formatId, int64_t, int64_t sampleRate,
                                               int64_t numberOfChannels) {
  // Every audio track of every file, all inserted at time zero: a mix.
  auto composition = platform::AudioMixComposition::create();
  // Tracks refer to their assets weakly: the assets live as long as the mix.
  auto assets = std::make_shared<std::vector<platform::AssetRef>>();
  for (const auto& url : urls) {
    auto asset = platform::Asset::assetWithURL(url);
    if (!asset) {
      platform::Log("Could not open %s to combine its audio", url.path().c_str());
      return false;
    }
    assets->push_back(asset);
    composition->insertAudioTracksOfAsset(
        asset, platform::MediaTimeRangeMake(platform::kMediaTimeZero, asset->duration()), platform::kMediaTimeZero);
  }
  if (composition->audioTrackCount() == 0) {
    platform::Log("No audio to combine");
    return false;
  }
  auto reader = platform::AudioMixReader::readerWithComposition(composition, std::nullopt);
  if (!reader) return false;
  reader->setAudioTimePitchAlgorithm(platform::kAVAudioTimePitchAlgorithmSpectral);

  // Output channels by requested count: 2, 4, 5, 6 and 8 are kept; 3, 7, any
  // other count and unset give mono, as files made before expect.
  int64_t outChannels = 1;
  switch (numberOfChannels) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 8:
      outChannels = numberOfChannels;
      break;
    default:
      outChannels = 1;
      break;
  }
  platform::Dictionary settings{
      {platform::kAVFormatIDKey, uint64_t(formatId)},  {platform::kAVLinearPCMIsBigEndianKey, false},
      {platform::kAVLinearPCMIsFloatKey, false},       {platform::kAVLinearPCMBitDepthKey, 32},
      {platform::kAVLinearPCMIsNonInterleaved, false},
  };
  // Any given sample rate means 48 kHz, whatever its value: callers pass the
  // source's rate and rely on getting 48 kHz files. Unset leaves the rate out.
  if (sampleRate != kAVMAudioUnsetArgument) settings.set(platform::kAVSampleRateKey, 48000.0);
  settings.set(platform::kAVNumberOfChannelsKey, outChannels);
  settings.set(platform::kAVChannelLayoutKey,
               AVMChannelLayoutData(AVMChannelLayoutForChannelCount(uint64_t(outChannels))));

  auto writer = WaveWriter(outputURL);
  if (!writer) return false;
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeAudio, settings);
  if (!input || !writer->canAddInput(input)) return false;
  writer->addInput(input);
  if (!reader->startReading()) {
    platform::Log("Could not read the audio to combine: %s",
                  reader->error() ? reader->error()->localizedDescription().c_str() : "unknown error");
    return false;
  }
  const bool finished = WriteThroughAudioQueue(writer, input, [reader, assets]() -> platform::SampleBufferRef {
    if (reader->status() != platform::AssetReaderStatus::Reading) return nullptr;
    return reader->copyNextSampleBuffer();
  });
  platform::Log(std::string());
  // A mix that broke off is a failed combine, not a short file.
  if (reader->status() == platform::AssetReaderStatus::Failed) {
    platform::Log("Could not read the audio to combine: %s",
                  reader->error() ? reader->error()->localizedDescription().c_str() : "unknown error");
    RemoveFile(outputURL);
    return false;
  }
  return finished;
}

// ---- Encoders

namespace {

// A property's bytes for a specifier, or none when the query fails.
std::optional<platform::Data> PropertyBytes(uint32_t property, uint32_t specifierSize, const void* specifier) {
  uint32_t size = 0;
  if (platform::AudioFormatGetPropertyInfo(property, specifierSize, specifier, &size) != 0) return std::nullopt;
  platform::Data bytes(size);
  uint32_t written = size;
  if (platform::AudioFormatGetProperty(property, specifierSize, specifier, &written,
                                       bytes.empty() ? nullptr : bytes.data()) != 0) {
    return std::nullopt;
  }
  bytes.resize(std::min<size_t>(written, bytes.size()));
  return bytes;
}

platform::Array UnsignedWords(const platform::Data& bytes) {
  platform::Array values;
  for (size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, 4);
    values.push_back(word);
  }
  return values;
}

}  // namespace

std::optional<platform::Array> AVMAudioConversions::availableSystemAudioEncoders() {
  auto bytes = PropertyBytes(platform::kAudioFormatProperty_EncodeFormatIDs, 0, nullptr);
  if (!bytes) return std::nullopt;
  return UnsignedWords(*bytes);
}

std::optional<platform::Array> AVMAudioConversions::listOfAudioValueRangesForAudioFormatProperty(uint32_t property,
                                                                                                 uint32_t formatId) {
  auto bytes = PropertyBytes(property, sizeof formatId, &formatId);
  if (!bytes) return std::nullopt;
  return AVMAudioValueRangesFromPropertyBytes(*bytes);
}

std::optional<platform::Array> AVMAudioConversions::listOfIntegerValuesForAudioFormatProperty(
    uint32_t property, const platform::AudioStreamBasicDescription& description) {
  auto bytes = PropertyBytes(property, sizeof description, &description);
  if (!bytes) return std::nullopt;
  return UnsignedWords(*bytes);
}

std::optional<platform::Array> AVMAudioConversions::encodedChannelLayoutTagsForAudioStreamDescriptionReference(
    const platform::AudioStreamBasicDescription& description) {
  return listOfIntegerValuesForAudioFormatProperty(platform::kAudioFormatProperty_AvailableEncodeChannelLayoutTags,
                                                   description);
}

platform::Dictionary AVMAudioConversions::encodingInformationForAudioFormat(uint32_t formatId) {
  platform::AudioStreamBasicDescription specifier{};
  specifier.mFormatID = formatId;
  platform::Dictionary information{{kAVMFormatIdKey, formatId}};
  if (auto name = PropertyBytes(platform::kAudioFormatProperty_FormatName, sizeof specifier, &specifier)) {
    std::string text(name->begin(), name->end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (!text.empty()) information.set(kAVMFormatDescriptionKey, text);
  }
  if (auto ranges = listOfAudioValueRangesForAudioFormatProperty(
          platform::kAudioFormatProperty_AvailableEncodeSampleRates, formatId)) {
    information.set(kAVMSampleRateRangesKey, *ranges);
  }
  if (auto ranges = listOfAudioValueRangesForAudioFormatProperty(platform::kAudioFormatProperty_AvailableEncodeBitRates,
                                                                 formatId)) {
    information.set(kAVMBitRateRangesKey, *ranges);
  }
  if (auto tags = encodedChannelLayoutTagsForAudioStreamDescriptionReference(specifier)) {
    information.set(kAVMChannelLayoutTagsKey, *tags);
  }
  if (auto counts = listOfIntegerValuesForAudioFormatProperty(
          platform::kAudioFormatProperty_AvailableEncodeNumberChannels, specifier)) {
    information.set(kAVMEncodableChannelsListKey, *counts);
  }
  return information;
}
