/*
 * Prepares sound for the list conversion: it merges the channels of several files into one WAVE
 * file, writes silence, describes the audio tracks of a reader and derives the output format for a
 * track. Merging decodes the first audio track of each file to float at a common rate, queues the
 * samples per file and interleaves them block by block, padding the shorter files with silence.
 * Both writers build their file through the same helper and delete it when a step after its
 * creation fails. The format function works on a copy of the task's essence and follows a separate
 * path for FFmpeg and for platform essences.
 */
#include "services/transcode/ORVListAudioTracks.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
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
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/audio_file.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"

namespace {

// Tells a real request from an open field. The unset marker, zero and values above INT32_MAX count
// as no request, so an accepted value fits a signed 32-bit integer.
bool Requested(uint64_t value) { return value != kAVCUnsetConversionValue && value > 0 && value <= INT32_MAX; }

// A WAVE file of interleaved linear PCM, little-endian: 32-bit float or
// 16-bit signed integers. The file is the caller's scratch, its owner's only.
std::unique_ptr<platform::AudioFile> CreateWave(const std::string& path, int64_t sampleRate, int64_t channels,
                                                bool isFloat) {
  platform::AudioStreamBasicDescription format;
  format.mSampleRate = double(sampleRate);
  format.mFormatID = platform::kAudioFormatLinearPCM;
  format.mFormatFlags = (isFloat ? platform::kAudioFormatFlagIsFloat : platform::kAudioFormatFlagIsSignedInteger) |
                        platform::kAudioFormatFlagIsPacked;
  format.mBitsPerChannel = isFloat ? 32 : 16;
  format.mChannelsPerFrame = uint32_t(channels);
  // For stereo float this is 2 * 32 / 8 = 8 bytes, for stereo 16-bit integers 4. In linear PCM a
  // packet is one frame, so the packet size below is the same.
  format.mBytesPerFrame = format.mChannelsPerFrame * format.mBitsPerChannel / 8;
  format.mFramesPerPacket = 1;
  format.mBytesPerPacket = format.mBytesPerFrame;
  return platform::AudioFile::create(platform::URL::fileURLWithPath(path), platform::kAudioFileWAVEType, format, 0600);
}

// One file's sound, read as interleaved 32-bit float at a rate, a piece at
// a time.
struct FloatSound {
  // The asset, reader and output are kept together as members because reading continues over many
  // calls of fill.
  platform::AssetRef asset;
  std::shared_ptr<platform::AssetReader> reader;
  platform::AssetReaderTrackOutputRef output;
  int channels = 0;
  std::deque<float> waiting;  // samples read and not yet written
  bool ended = false;

  bool open(const platform::URL& url, int64_t sampleRate) {
    asset = platform::Asset::assetWithURL(url);
    // Just the first audio track of a file is used. A file that cannot be opened, has no audio
    // track or lacks a format description is refused.
    const auto tracks =
        asset ? asset->tracksWithMediaType(platform::kAVMediaTypeAudio) : std::vector<platform::AssetTrackRef>{};
    if (tracks.empty() || tracks.front()->formatDescriptions().empty()) return false;
    const auto* stream = tracks.front()->formatDescriptions().front()->streamBasicDescription();
    if (!stream || stream->mChannelsPerFrame == 0 || stream->mChannelsPerFrame > 64) return false;
    // The track's own channel count is requested from the decoder, while the sample rate is the
    // caller's. That puts all files on a common time base and lets their frames be matched by
    // index.
    channels = int(stream->mChannelsPerFrame);
    reader = platform::AssetReader::assetReaderWithAsset(asset);
    output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        tracks.front(), platform::Dictionary{{platform::kAVFormatIDKey, uint64_t(platform::kAudioFormatLinearPCM)},
                                             {platform::kAVSampleRateKey, double(sampleRate)},
                                             {platform::kAVNumberOfChannelsKey, uint64_t(channels)},
                                             {platform::kAVLinearPCMBitDepthKey, uint64_t(32)},
                                             {platform::kAVLinearPCMIsFloatKey, true},
                                             {platform::kAVLinearPCMIsBigEndianKey, false},
                                             {platform::kAVLinearPCMIsNonInterleaved, false}});
    if (!reader || !output || !reader->canAddOutput(output)) return false;
    reader->addOutput(output);
    return reader->startReading();
  }

  // Reads until `frames` frames wait or the sound ends; false on failure.
  bool fill(size_t frames) {
    // The queue counts samples, not frames: 4096 frames of stereo need 8192. A decoded buffer is
    // queued whole, so more may wait than was asked for, and the surplus serves the next block.
    while (!ended && waiting.size() < frames * size_t(channels)) {
      const auto sample = output->copyNextSampleBuffer();
      if (!sample) {
        // A missing buffer means either the end or an error, and the reader's status tells them
        // apart. Taking an error for the end would give a file that is short but looks complete.
        if (reader->status() == platform::AssetReaderStatus::Failed) return false;
        ended = true;
        break;
      }
      const platform::Data& bytes = sample->dataBuffer();
      const size_t count = bytes.size() / sizeof(float);
      for (size_t i = 0; i < count; ++i) {
        float value;
        // Copied bytewise because the buffer is raw bytes with no promise of alignment for a
        // float.
        std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof value);
        waiting.push_back(value);
      }
    }
    return true;
  }
};

}  // namespace

bool ORVWriteChannelsOfFilesIntoWave(const std::vector<platform::URL>& files, const std::string& path,
                                     int64_t sampleRate) {
  // The rate's upper bound keeps it within a signed 32-bit integer.
  if (files.empty() || sampleRate <= 0 || sampleRate > INT32_MAX) return false;
  std::vector<FloatSound> sounds(files.size());
  int channels = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // All sources are opened before the output is created, so a bad one leaves no file behind.
    if (!sounds[i].open(files[i], sampleRate)) return false;
    channels += sounds[i].channels;
  }
  // Each file may hold up to 64 channels by itself; this limits their sum.
  if (channels > 64) return false;
  // The header's sizes are written when the file is closed.
  const auto wave = CreateWave(path, sampleRate, channels, true);
  if (!wave) return false;
  bool written = true;
  uint64_t dataBytes = 0;
  constexpr size_t kFramesAtOnce = 4096;
  std::vector<float> block;
  while (written) {
    bool any = false;
    for (auto& sound : sounds) {
      // After this loop a sound has at least a full block waiting, unless it has ended.
      if (!sound.fill(kFramesAtOnce)) written = false;
      any = any || !sound.waiting.empty();
    }
    if (!written || !any) break;
    size_t frames = 0;
    // The longest queue sets the block's length, up to 4096 frames, so the output lasts as long as
    // the longest file.
    for (const auto& sound : sounds) frames = std::max(frames, sound.waiting.size() / size_t(sound.channels));
    frames = std::min(frames, kFramesAtOnce);
    // Filled with zeros first; a sound that has run out simply leaves its channels silent in this
    // block.
    block.assign(frames * size_t(channels), 0.0f);
    int first = 0;
    for (auto& sound : sounds) {
      const size_t available = std::min(frames, sound.waiting.size() / size_t(sound.channels));
      for (size_t f = 0; f < available; ++f)
        for (int c = 0; c < sound.channels; ++c) {
          // The channels of a file sit next to each other, in the order of the files. With two
          // stereo files, frame 3 of the second file's right channel lands at 3 * 4 + 2 + 1 = 15.
          block[f * size_t(channels) + size_t(first + c)] = sound.waiting.front();
          sound.waiting.pop_front();
        }
      first += sound.channels;
    }
    const size_t bytes = block.size() * sizeof(float);
    // Checked before the write, so the file does not grow past the limit even for a moment.
    if (dataBytes + bytes > platform::kAudioFileLargestDataByteCount) {
      written = false;  // beyond what a WAVE header can state
      break;
    }
    written = wave->writeBytes(dataBytes, block.data(), bytes);
    dataBytes += bytes;
  }
  // The close comes first in the expression so that it runs even after a failed write. Sources
  // that yielded no samples at all count as a failure too.
  written = wave->close() && written && dataBytes > 0;
  if (!written) ::unlink(path.c_str());
  return written;
}

ORVGroupAudioTracks ORVAudioTrackSourcesOfReader(const std::shared_ptr<AVMMediaReader>& reader,
                                                 platform::MediaTime zero, bool startsWithTheClip) {
  ORVGroupAudioTracks tracks;
  if (!reader) return tracks;
  // One entry is made per audio output, even when its format cannot be found out; the channels,
  // rate and bits then keep their defaults.
  for (const auto& output : reader->outputsOfMediaType(platform::kAVMediaTypeAudio)) {
    ORVAudioTrackSource source;
    source.reader = reader;
    source.output = output;
    source.zero = zero;
    source.startsWithTheClip = startsWithTheClip;
    auto platformOutput = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(output);
    const auto trackOutput = platformOutput ? platformOutput->avReaderOutput() : nullptr;
    // The track's format can be read only from a platform reader output. With another kind of
    // output the cast gives null and the format is skipped.
    const auto& track = trackOutput ? trackOutput->track() : nullptr;
    if (track && !track->formatDescriptions().empty()) {
      if (const auto* stream = track->formatDescriptions().front()->streamBasicDescription()) {
        source.channels = stream->mChannelsPerFrame;
        source.sampleRate = stream->mSampleRate;
        // A sample size is meaningful for linear PCM; compressed tracks leave it at its default.
        if (stream->mFormatID == platform::kAudioFormatLinearPCM) source.bits = stream->mBitsPerChannel;
      }
    }
    tracks.push_back(std::move(source));
  }
  return tracks;
}

std::shared_ptr<AVMMediaEssence> ORVAudioTrackOutputEssence(const std::shared_ptr<AVMMediaEssence>& taskEssence,
                                                            int64_t trackChannels, double trackRate,
                                                            uint64_t requestedChannels, uint64_t requestedRate,
                                                            int64_t trackBits) {
  if (!taskEssence) return nullptr;
  // The same task essence serves several tracks, so the changes are made to a copy.
  auto essence = taskEssence->copy();
  // A valid request wins over the track's own value. With 2 channels requested a track of 6 gives
  // 2; with the field open it stays at 6. The rate follows the same rule.
  const int64_t channels = Requested(requestedChannels) ? int64_t(requestedChannels) : trackChannels;
  const double rate = Requested(requestedRate) ? double(requestedRate) : trackRate;
  if (auto ffmpeg = std::dynamic_pointer_cast<FFMAudioMediaEssence>(essence)) {
    if (channels > 0 && channels <= 64) {
      ffmpeg->setChannels(channels);
      // The old layout may describe a different number of channels, so it is cleared along with
      // the change.
      ffmpeg->setChannelLayout(kAVMUnsetEssenceValue);
    }
    if (rate > 0) ffmpeg->setSampleRate(int64_t(std::lround(rate)));
    // Linear PCM (the roads' 16-bit codec) whose size the task leaves open
    // keeps the track's; the writer takes the nearest its file holds. Eight
    // bits become 16 and 64-bit floats 32-bit integers, as the platform
    // road reads them.
    constexpr int32_t kSigned16BitPCM = 0x10000;
    // A size named by the task takes precedence over the track's.
    const bool sizeNamed = ffmpeg->bitDepth() != kAVMUnsetEssenceValue && ffmpeg->bitDepth() > 0;
    if (ffmpeg->codecId() == kSigned16BitPCM && !sizeNamed &&
        (trackBits == 8 || trackBits == 16 || trackBits == 24 || trackBits == 32 || trackBits == 64))
      ffmpeg->setFFCodecId(
          FFMBase::pcmAudioCodecWithDesiredBitDepth(std::clamp<int64_t>(trackBits, 16, 32), false, false, true, false));
    // The checks come last because they have to see the final channels, rate and codec together.
    FFMBase::ensureAudioChannelsAreValid(ffmpeg);
    FFMBase::ensureAudioMediaEssenceIsValid(ffmpeg);
    return essence;
  }
  auto platformEssence = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(essence);
  // An essence of some other kind is returned as a plain copy, without the track's values.
  if (!platformEssence) return essence;
  platform::AudioStreamBasicDescription stream = platformEssence->streamDescription();
  platform::Dictionary settings = platformEssence->avAudioSettings();
  // Linear PCM of the sources' own keeps each track's sample size (the
  // task's essence holds the first track's): integers of at most 32 bits.
  if (trackBits > 0 && stream.mFormatID == platform::kAudioFormatLinearPCM && stream.mChannelsPerFrame > 0 &&
      !(stream.mFormatFlags & platform::kAudioFormatFlagIsNonInterleaved)) {
    // The sizes that depend on the bits are recomputed together. A 24-bit stereo track has 24 / 8
    // * 2 = 6 bytes per frame; a 64-bit one is held to 32 bits.
    const uint32_t bits = uint32_t(std::clamp<int64_t>(trackBits, 8, 32));
    stream.mFormatFlags &= ~platform::kAudioFormatFlagIsFloat;
    // At 8 bits the signed flag is left as the description had it.
    if (bits > 8) stream.mFormatFlags |= platform::kAudioFormatFlagIsSignedInteger;
    stream.mBitsPerChannel = bits;
    stream.mBytesPerFrame = bits / 8 * stream.mChannelsPerFrame;
    stream.mBytesPerPacket = stream.mBytesPerFrame * std::max<uint32_t>(stream.mFramesPerPacket, 1);
    // Empty settings stay empty; adding single keys would turn them into an incomplete
    // description.
    if (!settings.empty()) {
      settings.set(platform::kAVLinearPCMBitDepthKey, uint64_t(bits));
      settings.set(platform::kAVLinearPCMIsFloatKey, false);
    }
  }
  if (channels > 0 && channels <= 64) {
    const uint32_t count = uint32_t(channels);
    if (stream.mFormatID == platform::kAudioFormatLinearPCM && stream.mChannelsPerFrame > 0 &&
        !(stream.mFormatFlags & platform::kAudioFormatFlagIsNonInterleaved)) {
      // The word size has to be taken while the description still holds the old channel count,
      // which is replaced a few lines below. Six bytes for 2 channels give a word of 3, and 6
      // channels then need 18 bytes per frame.
      const uint32_t word = stream.mBytesPerFrame / stream.mChannelsPerFrame;
      stream.mBytesPerFrame = word * count;
      stream.mBytesPerPacket = stream.mBytesPerFrame * std::max<uint32_t>(stream.mFramesPerPacket, 1);
    }
    if (stream.mFormatID != 0) stream.mChannelsPerFrame = count;
    if (!settings.empty()) {
      settings.set(platform::kAVNumberOfChannelsKey, uint64_t(count));
      // The layout is rebuilt for the new count, so that the two keys agree.
      settings.set(platform::kAVChannelLayoutKey, AVMChannelLayoutData(AVMChannelLayoutForChannelCount(count)));
    }
  }
  if (rate > 0) {
    if (stream.mFormatID != 0) stream.mSampleRate = rate;
    if (!settings.empty()) settings.set(platform::kAVSampleRateKey, rate);
  }
  // A format ID of zero marks a description that was not filled in. It is neither changed above
  // nor stored here.
  if (stream.mFormatID != 0) platformEssence->setStreamDescription(stream);
  platformEssence->setAvAudioSettings(std::move(settings));
  return essence;
}

int64_t ORVFramesInDuration(const platform::MediaTime& duration, int64_t sampleRate) {
  // Invalid, indefinite, zero and negative durations all give 0 frames, a count that the silent
  // writer below refuses.
  if (!platform::MediaTimeIsNumeric(duration) || duration.timescale <= 0 || duration.value <= 0 || sampleRate <= 0)
    return 0;
  // Rounded to the nearest frame: 1001/24000 of a second at 48000 is 2002 frames.
  return int64_t(std::llround(platform::MediaTimeGetSeconds(duration) * double(sampleRate)));
}

bool ORVWriteSilentWave(const std::string& path, int64_t frames, int64_t sampleRate, int64_t channels) {
  if (frames <= 0 || sampleRate <= 0 || sampleRate > INT32_MAX || channels <= 0 || channels > 64) return false;
  // Two bytes per sample, as the file is created with 16-bit integers. One second of stereo at
  // 48000 takes 48000 * 2 * 2 = 192000 bytes.
  const uint64_t dataBytes = uint64_t(frames) * uint64_t(channels) * 2;
  if (dataBytes > platform::kAudioFileLargestDataByteCount) return false;  // beyond what a WAVE header can state
  const auto wave = CreateWave(path, sampleRate, channels, false);
  if (!wave) return false;
  bool written = true;
  // One block of zeros is written repeatedly, so memory use does not grow with the duration. The
  // 192000 bytes above go out as 65536, 65536 and 60928.
  const std::vector<uint8_t> zeros(1 << 16, 0);
  for (uint64_t at = 0; written && at < dataBytes;) {
    const size_t count = size_t(std::min<uint64_t>(dataBytes - at, zeros.size()));
    written = wave->writeBytes(at, zeros.data(), count);
    at += count;
  }
  // Closed even after a failed write, and before the file is removed.
  written = wave->close() && written;
  if (!written) ::unlink(path.c_str());
  return written;
}
