/*
 * Turns a local media file into an asset with one track for each usable stream, based on what
 * FFmpeg reports when probing it. The work runs in passes: find the picture rate, build the
 * tracks, link timecode tracks to the first video track, then search metadata if no start timecode
 * was found. The order matters, since a timecode stream may borrow the picture rate and linking
 * needs the finished track IDs. The asset owns its tracks while they point back weakly, so no
 * ownership cycle forms.
 */
#include "platform/media/asset.h"

#include <cmath>

#include "platform/media/ffmpeg_support.h"
#include "platform/media/media_codecs.h"
#include "platform/media/probed_input.h"

extern "C" {
#include <libavutil/timecode.h>
}

namespace platform {

using namespace media_detail;

// Only an absolute path gets through. An invalid URL, an empty path or a relative one such as
// "clip.mov" gives an empty string, which assetWithURL reports as an error.
std::string MediaFilePath(const URL& url) {
  if (!url.isValid()) return {};
  const std::string& path = url.path();
  return !path.empty() && path.front() == '/' ? path : std::string();
}

std::vector<int32_t> AssetTrack::associatedTrackIDs(const std::string& type) const {
  std::vector<int32_t> ids;
  for (const auto& [kind, id] : associations_)
    if (kind == type) ids.push_back(id);
  return ids;
}

namespace {

std::shared_ptr<Error> MediaError(int64_t code, const std::string& reason) {
  Dictionary info;
  info.set("NSLocalizedDescription", reason);
  return Error::errorWithDomain(kAVFoundationErrorDomain, code, std::move(info));
}

// The frame number and format of a "HH:MM:SS:FF" timecode text at a rate.
bool ParseTimecode(const std::string& text, AVRational rate, int* frameNumber, bool* dropFrame) {
  AVTimecode timecode;
  // Parsing fails with a negative result, and then neither output is written. At 25 frames a
  // second "01:00:00:00" gives frame 3600 * 25 = 90000.
  if (av_timecode_init_from_string(&timecode, rate, text.c_str(), nullptr) < 0) return false;
  *frameNumber = timecode.start;
  *dropFrame = (timecode.flags & AV_TIMECODE_FLAG_DROPFRAME) != 0;
  return true;
}

}  // namespace

std::shared_ptr<Asset> Asset::assetWithURL(const platform::URL& url, const Dictionary&, std::shared_ptr<Error>* error) {
  const std::string path = MediaFilePath(url);
  if (path.empty()) {
    SetError(error, MediaError(kAVErrorFileFormatNotRecognized, "not a local file"));
    return nullptr;
  }
  std::string reason;
  // An asset only looks at the file: a probe held for its analysis serves.
  const ProbedInput context = ProbedInputFile(path, &reason);
  if (!context) {
    SetError(error, MediaError(kAVErrorFileFormatNotRecognized, reason));
    return nullptr;
  }
  // The constructor is private, so std::make_shared cannot reach it; this static member can call
  // new itself.
  std::shared_ptr<Asset> asset(new Asset);
  asset->url_ = url;
  asset->containerName_ = context->iformat && context->iformat->name ? context->iformat->name : "";
  // The container's duration counts in units of 1/AV_TIME_BASE second, so 10000000 means 10
  // seconds. If it is unknown or negative, the asset keeps its invalid default.
  if (context->duration != AV_NOPTS_VALUE && context->duration >= 0)
    asset->duration_ = MediaTimeFromTimestamp(context->duration, AVRational{1, AV_TIME_BASE});

  // A numerator of 0 stands for "no picture rate known"; later steps test for it before using the
  // rate.
  AVRational videoRate{0, 1};
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    // Cover art is stored as a video stream, but it is a still picture, so its rate must not be
    // taken for that of the film.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      videoRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
      break;
    }
  }

  int32_t firstVideoTrack = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVCodecParameters& parameters = *stream->codecpar;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    const uint32_t mediaType = MediaTypeForParameters(parameters);
    // Skipped streams make positions in tracks_ differ from stream numbers in the file, which is
    // why each track records its own stream index.
    if (mediaType == 0) continue;
    auto track = std::make_shared<AssetTrack>();
    track->asset_ = asset;
    track->streamIndex_ = static_cast<int>(i);
    // The container's ID is used when positive, otherwise the index plus one. An ID is therefore
    // never 0, which lets firstVideoTrack use 0 for "none yet".
    track->trackID_ = stream->id > 0 ? stream->id : static_cast<int32_t>(i) + 1;
    track->mediaType_ = MediaTypeString(mediaType);
    // Only a time base of the form 1/n has a whole number of ticks per second: 1/600 gives 600,
    // while 1001/30000 gives 0.
    track->naturalTimeScale_ = stream->time_base.num == 1 ? stream->time_base.den : 0;
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int64_t duration = stream->duration;
    // A stream without its own duration takes the container's, converted to stream ticks: 10
    // seconds at 1/48000 becomes 480000. If neither is known, the next step makes it 0.
    if (duration == AV_NOPTS_VALUE && context->duration != AV_NOPTS_VALUE)
      duration = av_rescale_q(context->duration, AVRational{1, AV_TIME_BASE}, stream->time_base);
    if (duration == AV_NOPTS_VALUE || duration < 0) duration = 0;
    track->timeRange_ = MediaTimeRangeMake(MediaTimeFromTimestamp(start, stream->time_base),
                                           MediaTimeFromTimestamp(duration, stream->time_base));
    track->estimatedDataRate_ = static_cast<float>(parameters.bit_rate);
    const uint32_t codecType = CodecTypeForParameters(parameters);
    const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
    track->decodable_ = decoder != nullptr;
    if (mediaType == kMediaType_Video) {
      AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
      // Pictures that keep the steps of a faster base rate with some left
      // out (a phone that dropped pictures) play at that base rate, not at
      // their average; a base rate of twice the average or more is a field
      // rate, and one within a hundredth of it is the same rate.
      const AVRational base = stream->r_frame_rate;
      // An average of 29.1 with a base of 30 becomes 30, as 30 lies between 29.39 and 55.29. An
      // average of 25 with a base of 50 stays 25, since 50 is above 47.5, and 29.97 with a base of
      // 30 stays 29.97.
      if (rate.num > 0 && rate.den > 0 && base.num > 0 && base.den > 0 && av_q2d(base) > 1.01 * av_q2d(rate) &&
          av_q2d(base) < 1.9 * av_q2d(rate))
        rate = base;
      track->nominalFrameRate_ = rate.num > 0 && rate.den > 0 ? static_cast<float>(av_q2d(rate)) : 0.0f;
      track->naturalSize_ = Size{static_cast<double>(parameters.width), static_cast<double>(parameters.height)};
      // If no description can be made, the track is still kept, with an empty list, so callers
      // must not assume a first entry.
      if (auto d = FormatDescription::createWithCodecParameters(
              mediaType, codecType, &parameters, ColorExtensions(parameters, stream->sample_aspect_ratio)))
        track->formatDescriptions_.push_back(std::move(d));
      if (firstVideoTrack == 0) firstVideoTrack = track->trackID_;
    } else if (mediaType == kMediaType_Audio) {
      if (auto d = FormatDescription::createWithCodecParameters(mediaType, codecType, &parameters))
        track->formatDescriptions_.push_back(std::move(d));
    } else if (mediaType == kMediaType_TimeCode) {
      const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "timecode", nullptr, 0);
      // A timecode stream often carries no rate of its own; it then counts at the rate of the
      // first picture stream, found before this loop.
      AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : videoRate;
      if (entry && rate.num > 0) {
        int frameNumber = 0;
        bool drop = false;
        if (ParseTimecode(entry->value, rate, &frameNumber, &drop)) {
          asset->startTimecode_ = entry->value;
          // Quanta is the whole number of frames counted per second. At 30000/1001 the rate of
          // about 29.97 rounds to 30, while the exact frame duration is kept as 1001/30000.
          const auto quanta = static_cast<uint32_t>(std::lround(av_q2d(rate)));
          auto description = TimeCodeFormatDescriptionCreate(
              kTimeCodeFormatType_TimeCode32, MediaTimeMake(rate.den, rate.num), quanta,
              drop ? kTimeCodeFlag_DropFrame | kTimeCodeFlag_24HourMax : kTimeCodeFlag_24HourMax);
          if (auto d = FormatDescription::createTimeCode(description))
            track->formatDescriptions_.push_back(std::move(d));
        }
      }
      // Timecode needs no decoder, so this overrides the lookup result above.
      track->decodable_ = true;
    }
    track->playable_ =
        mediaType == kMediaType_TimeCode || (track->decodable_ && MediaCodecIsPlatformPlayable(codecType));
    asset->tracks_.push_back(std::move(track));
  }
  // Linking waits until all tracks exist because a timecode stream may come before the video
  // stream in the file. Both sides get an entry under the same type, so either track can find the
  // other.
  for (auto& track : asset->tracks_)
    if (track->mediaType_ == kAVMediaTypeTimecode && firstVideoTrack != 0) {
      track->associations_.emplace_back("tmcd", firstVideoTrack);
      if (auto video = asset->trackWithTrackID(firstVideoTrack))
        video->associations_.emplace_back("tmcd", track->trackID_);
    }
  // MXF (and other containers without a timecode track) keep the start
  // timecode in the file's or the picture stream's metadata.
  if (asset->startTimecode_.empty() && videoRate.num > 0) {
    // The file's own metadata is searched first, then that of the video streams in file order; the
    // first text that parses wins.
    std::vector<const AVDictionary*> places{context->metadata};
    for (unsigned i = 0; i < context->nb_streams; ++i)
      if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        places.push_back(context->streams[i]->metadata);
    for (const AVDictionary* place : places) {
      const AVDictionaryEntry* entry = av_dict_get(place, "timecode", nullptr, 0);
      int frameNumber = 0;
      bool drop = false;
      if (entry && ParseTimecode(entry->value, videoRate, &frameNumber, &drop)) {
        asset->startTimecode_ = entry->value;
        break;
      }
    }
  }
  // Reached when the file opened but held nothing usable, for example only cover art. The
  // unfinished asset is released on return.
  if (asset->tracks_.empty()) {
    SetError(error, MediaError(kAVErrorFileFormatNotRecognized, "no media tracks"));
    return nullptr;
  }
  return asset;
}

std::vector<AssetTrackRef> Asset::tracksWithMediaType(const std::string& mediaType) const {
  std::vector<AssetTrackRef> tracks;
  for (const auto& track : tracks_)
    if (track->mediaType() == mediaType) tracks.push_back(track);
  return tracks;
}

// Returns the first match, or nullptr when the ID is unknown, so callers check the result before
// using it.
AssetTrackRef Asset::trackWithTrackID(int32_t trackID) const {
  for (const auto& track : tracks_)
    if (track->trackID() == trackID) return track;
  return nullptr;
}

}  // namespace platform
