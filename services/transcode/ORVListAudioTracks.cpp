#include "services/transcode/ORVListAudioTracks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "conversion/AVCMediaConversionOptions.h"
#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMMediaReader.h"
#include "platform/media/asset_reader.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"

namespace {

bool Requested(uint64_t value) { return value != kAVCUnsetConversionValue && value > 0 && value <= INT32_MAX; }

void PutLittleEndian(std::vector<uint8_t>& bytes, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteAll(int descriptor, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(descriptor, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

ORVGroupAudioTracks ORVAudioTrackSourcesOfReader(const std::shared_ptr<AVMMediaReader>& reader,
                                                 platform::MediaTime zero, bool startsWithTheClip) {
  ORVGroupAudioTracks tracks;
  if (!reader) return tracks;
  for (const auto& output : reader->outputsOfMediaType(platform::kAVMediaTypeAudio)) {
    ORVAudioTrackSource source;
    source.reader = reader;
    source.output = output;
    source.zero = zero;
    source.startsWithTheClip = startsWithTheClip;
    auto platformOutput = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(output);
    const auto trackOutput = platformOutput ? platformOutput->avReaderOutput() : nullptr;
    const auto& track = trackOutput ? trackOutput->track() : nullptr;
    if (track && !track->formatDescriptions().empty()) {
      if (const auto* stream = track->formatDescriptions().front()->streamBasicDescription()) {
        source.channels = stream->mChannelsPerFrame;
        source.sampleRate = stream->mSampleRate;
      }
    }
    tracks.push_back(std::move(source));
  }
  return tracks;
}

std::shared_ptr<AVMMediaEssence> ORVAudioTrackOutputEssence(const std::shared_ptr<AVMMediaEssence>& taskEssence,
                                                            int64_t trackChannels, double trackRate,
                                                            uint64_t requestedChannels, uint64_t requestedRate) {
  if (!taskEssence) return nullptr;
  auto essence = taskEssence->copy();
  const int64_t channels = Requested(requestedChannels) ? int64_t(requestedChannels) : trackChannels;
  const double rate = Requested(requestedRate) ? double(requestedRate) : trackRate;
  if (auto ffmpeg = std::dynamic_pointer_cast<FFMAudioMediaEssence>(essence)) {
    if (channels > 0 && channels <= 64) {
      ffmpeg->setChannels(channels);
      ffmpeg->setChannelLayout(kAVMUnsetEssenceValue);
    }
    if (rate > 0) ffmpeg->setSampleRate(int64_t(std::lround(rate)));
    FFMBase::ensureAudioChannelsAreValid(ffmpeg);
    FFMBase::ensureAudioMediaEssenceIsValid(ffmpeg);
    return essence;
  }
  auto platformEssence = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(essence);
  if (!platformEssence) return essence;
  platform::AudioStreamBasicDescription stream = platformEssence->streamDescription();
  platform::Dictionary settings = platformEssence->avAudioSettings();
  if (channels > 0 && channels <= 64) {
    const uint32_t count = uint32_t(channels);
    if (stream.mFormatID == platform::kAudioFormatLinearPCM && stream.mChannelsPerFrame > 0 &&
        !(stream.mFormatFlags & platform::kAudioFormatFlagIsNonInterleaved)) {
      const uint32_t word = stream.mBytesPerFrame / stream.mChannelsPerFrame;
      stream.mBytesPerFrame = word * count;
      stream.mBytesPerPacket = stream.mBytesPerFrame * std::max<uint32_t>(stream.mFramesPerPacket, 1);
    }
    if (stream.mFormatID != 0) stream.mChannelsPerFrame = count;
    if (!settings.empty()) {
      settings.set(platform::kAVNumberOfChannelsKey, uint64_t(count));
      settings.set(platform::kAVChannelLayoutKey, AVMChannelLayoutData(AVMChannelLayoutForChannelCount(count)));
    }
  }
  if (rate > 0) {
    if (stream.mFormatID != 0) stream.mSampleRate = rate;
    if (!settings.empty()) settings.set(platform::kAVSampleRateKey, rate);
  }
  if (stream.mFormatID != 0) platformEssence->setStreamDescription(stream);
  platformEssence->setAvAudioSettings(std::move(settings));
  return essence;
}

int64_t ORVFramesInDuration(const platform::MediaTime& duration, int64_t sampleRate) {
  if (!platform::MediaTimeIsNumeric(duration) || duration.timescale <= 0 || duration.value <= 0 || sampleRate <= 0)
    return 0;
  return int64_t(std::llround(platform::MediaTimeGetSeconds(duration) * double(sampleRate)));
}

bool ORVWriteSilentWave(const std::string& path, int64_t frames, int64_t sampleRate, int64_t channels) {
  if (frames <= 0 || sampleRate <= 0 || sampleRate > INT32_MAX || channels <= 0 || channels > 64) return false;
  const uint64_t dataBytes = uint64_t(frames) * uint64_t(channels) * 2;
  if (dataBytes > 0xFFFFFFFFull - 36) return false;  // beyond what a WAVE header can state
  std::vector<uint8_t> header;
  const auto tag = [&header](const char* text) { header.insert(header.end(), text, text + 4); };
  tag("RIFF");
  PutLittleEndian(header, 36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  PutLittleEndian(header, 16, 4);
  PutLittleEndian(header, 1, 2);  // integer PCM
  PutLittleEndian(header, uint64_t(channels), 2);
  PutLittleEndian(header, uint64_t(sampleRate), 4);
  PutLittleEndian(header, uint64_t(sampleRate) * uint64_t(channels) * 2, 4);
  PutLittleEndian(header, uint64_t(channels) * 2, 2);
  PutLittleEndian(header, 16, 2);
  tag("data");
  PutLittleEndian(header, dataBytes, 4);
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return false;
  bool written = WriteAll(descriptor, header.data(), header.size());
  const std::vector<uint8_t> zeros(1 << 16, 0);
  for (uint64_t left = dataBytes; written && left > 0;) {
    const size_t count = size_t(std::min<uint64_t>(left, zeros.size()));
    written = WriteAll(descriptor, zeros.data(), count);
    left -= count;
  }
  written = ::close(descriptor) == 0 && written;
  if (!written) ::unlink(path.c_str());
  return written;
}
