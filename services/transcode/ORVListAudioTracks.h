// The sound of a media-list task, track by track. Every audio track of a
// group's sources stays a track of its own in the output, with its own
// channels; the tracks of successive groups follow one another on the
// output's time line, each placed against its group's pictures; a group
// without a track that other groups have is filled with silence as long as
// its pictures. Nothing is mixed: a track changes its channel count only
// when the task asks for another count (or its encoder cannot write its
// own), and then the writer's resampler downmixes with its standard levels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/media/media_time.h"

class AVMMediaEssence;
class AVMMediaReader;
class AVMMediaReaderOutput;
class AVMMediaWriterInput;

// One audio track of a source group as it is read. `zero` is where the
// reader's time zero lies on the time line of the group's source: zero for a
// reader of the source itself (which keeps the source's own times), the
// first sample's time for a file extracted from the source. A separate sound
// file (a card's channel file, a camera's WAVE file, silence) starts with
// its clip: its zero is the group's time origin (`startsWithTheClip`).
struct ORVAudioTrackSource {
  std::shared_ptr<AVMMediaReader> reader;
  std::shared_ptr<AVMMediaReaderOutput> output;
  platform::MediaTime zero = platform::kMediaTimeZero;
  bool startsWithTheClip = false;
  int64_t channels = 0;   // 0: not known
  double sampleRate = 0;  // 0: not known
  int64_t bits = 0;       // bits a sample of linear PCM; 0: not known or compressed
  bool silence = false;   // a fill-in, not sound of the source
};
using ORVGroupAudioTracks = std::vector<ORVAudioTrackSource>;

// One piece of an output audio track: a reader output, the time taken off
// the times of its buffers (so that they land on the output's time line) and
// the seconds it writes (for progress).
struct ORVAudioFeedEntry {
  std::shared_ptr<AVMMediaReader> reader;
  std::shared_ptr<AVMMediaReaderOutput> output;
  platform::MediaTime shift = platform::kMediaTimeZero;
  double seconds = 0;
};

// An output audio track: its writer input and its pieces, one per source
// group, in group order.
struct ORVAudioTrackFeed {
  std::shared_ptr<AVMMediaWriterInput> input;
  std::vector<ORVAudioFeedEntry> entries;
};

// The tracks a reader's attached audio outputs read, in output order, with
// the channel count and rate of the platform track each output reads (not
// known for other outputs).
ORVGroupAudioTracks ORVAudioTrackSourcesOfReader(const std::shared_ptr<AVMMediaReader>& reader,
                                                 platform::MediaTime zero, bool startsWithTheClip);

// The writer's essence for one output track, a copy of the task's audio
// output essence: the channel count and rate the task's options ask for,
// else the track's own (unknown values stay as the task's essence has
// them); linear PCM through FFmpeg in the word size the task's essence
// names, else the track's own; platform linear PCM in `trackBits` where
// given (the sources' own sound), else as the essence has it. An FFmpeg
// essence is then made valid for its
// encoder (rate, sample format and a channel count the encoder writes).
std::shared_ptr<AVMMediaEssence> ORVAudioTrackOutputEssence(const std::shared_ptr<AVMMediaEssence>& taskEssence,
                                                            int64_t trackChannels, double trackRate,
                                                            uint64_t requestedChannels, uint64_t requestedRate,
                                                            int64_t trackBits = 0);

// Writes a WAVE file of 16-bit linear PCM silence exactly `frames` frames
// long (of the given rate and channels); false when it cannot be written.
bool ORVWriteSilentWave(const std::string& path, int64_t frames, int64_t sampleRate, int64_t channels);

// Lays the sound of the files side by side as the channels of one WAVE file
// (32-bit float at the rate): file 1's channels first, then file 2's, ...,
// each sample kept as it is (nothing is mixed). The file is as long as the
// longest input, shorter ones end in silence. False when a file cannot be
// read or the output written.
bool ORVWriteChannelsOfFilesIntoWave(const std::vector<platform::URL>& files, const std::string& path,
                                     int64_t sampleRate);

// The frames of `duration` at the rate, rounded to the nearest frame.
int64_t ORVFramesInDuration(const platform::MediaTime& duration, int64_t sampleRate);
