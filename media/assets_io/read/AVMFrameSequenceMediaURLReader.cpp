/*
 * Pairs the pictures of a frame volume with the sound of a separate audio file. The audio reader
 * is attached first, then the volume, and only then is the presentation rate settled, because that
 * step may need both the sound's length and the frame count. The settled rate is written to the
 * volume and to the reader's own options, from which later time ranges and the video essence take
 * it. Audio questions go to the audio reader; video is answered from the volume, with the output
 * class named only by the platform reader.
 */
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFoundationVideoFrameMediaReaderOutput.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/graphics/bitmap.h"

namespace {

// 25 fps, progressive.
constexpr uint64_t kFallbackPresentationFrameRate = 0x70019;

// The rate the caller's options name, else the one the reader settled (its
// own options), else the default.
double NumericFrameRate(const platform::Dictionary* options, const platform::Dictionary& readerOptions) {
  // An entry that is not a number is passed over like a missing one, so the search goes on to the
  // reader's options.
  for (const platform::Dictionary* given : {options, &readerOptions}) {
    if (!given) continue;
    if (const platform::Value* rate = given->find(kAVMNumericFrameRateKey); rate && rate->isNumber()) {
      return rate->doubleValue();
    }
  }
  return kAVMDefaultNumericFrameRate;
}

}  // namespace

void AVMSeperatedAudioVideoMediaURLReader::attachAudioFile(const platform::URL& audioFileURL,
                                                           const platform::Dictionary* options) {
  // Without options the audio is kept; only an explicit flag leaves it out.
  if (options && options->boolForKey(kAVMOmitAudioKey, false)) return;
  if (!audioFileURL.isValid()) return;
  setAudioURLReader(AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(audioFileURL, options));
}

const std::type_info* AVMSeperatedAudioVideoMediaURLReader::readerOutputClassForMediaType(
    const std::string& mediaType) {
  if (mediaType != platform::kAVMediaTypeAudio) return nullptr;
  const auto audio = audioURLReader();
  if (!audio) return nullptr;
  const auto outputs = audio->outputs();
  // An audio reader that has no output yet gives nullptr, the same answer as no audio reader at
  // all.
  if (outputs.empty() || !outputs.front()) return nullptr;
  const auto& first = *outputs.front();
  // typeid of the object, not of the pointer, gives the class the output really has. The type_info
  // lives as long as the program, so its address outlasts the local list of outputs.
  return &typeid(first);
}

void AVMSeperatedAudioVideoMediaURLReader::updateReaderForMediaType(const std::string& mediaType,
                                                                    const platform::URL& url) {
  if (mediaType != platform::kAVMediaTypeAudio) return;
  // Puts a new reader in place of the current one; nothing set up on the earlier reader is carried
  // over here.
  setAudioURLReader(AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url));
}

platform::URL AVMSeperatedAudioVideoMediaURLReader::fileURLForMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeAudio) {
    const auto audio = audioURLReader();
    return audio ? audio->mediaFileURL() : platform::URL();
  }
  return mediaFileURL();
}

platform::MediaTime AVMSeperatedAudioVideoMediaURLReader::durationOfLongestTrackOfMediaType(
    const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    // The call is virtual. This class names no output class for video and so reports zero, while a
    // subclass that names one gets the length of its video range: 10 frames at 25 fps give 0.4 s.
    if (readerOutputClassForMediaType(mediaType)) {
      const platform::Dictionary ownOptions = options();
      const platform::MediaTimeRange range = timeRangeOfFirstTrackWithMediaType(mediaType, &ownOptions);
      if (platform::MediaTimeRangeIsValid(range)) return range.duration;
    }
  } else if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto audio = audioURLReader())
      return audio->durationOfLongestTrackOfMediaType(platform::kAVMediaTypeAudio);
  }
  return platform::kMediaTimeZero;
}

platform::MediaTimeRange AVMSeperatedAudioVideoMediaURLReader::timeRangeOfFirstTrackWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto audio = audioURLReader()) {
      return audio->timeRangeOfFirstTrackWithMediaType(platform::kAVMediaTypeAudio, options);
    }
  }
  // Also the answer for video here; the frame-sequence reader overrides this method to supply a
  // video range.
  return platform::kMediaTimeRangeInvalid;
}

bool AVMSeperatedAudioVideoMediaURLReader::beginReading() {
  // At least one output has to be added before reading starts, even when there is no audio to
  // start.
  if (outputs().empty()) return false;
  if (const auto audio = audioURLReader()) return audio->beginReading();
  return true;
}

void AVMFrameSequenceMediaURLReader::settlePresentationFrameRate(const platform::Dictionary* options) {
  const auto volume = frameVolume();
  uint64_t code = 0;
  // A rate given by the caller rules out the sound: the audio is not consulted even if the given
  // rate converts to 0, which ends in the fallback below.
  if (options && options->contains(kAVMNumericFrameRateKey)) {
    code = AVMFrameRate::videoFrameRateFromFloatingPointRate(options->doubleForKey(kAVMNumericFrameRateKey),
                                                             options->boolForKey(kAVMDropFrameKey, false));
  } else if (const auto audio = audioURLReader()) {
    // The well-defined rate at which the frames last as long as the sound.
    const auto outputs = audio->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
    // This output is never added to the reader; it serves only to reach the audio track and its
    // time range.
    const auto first =
        outputs.empty() ? nullptr : std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(outputs[0]);
    const auto trackOutput = first ? first->avReaderOutput() : nullptr;
    if (trackOutput && trackOutput->track()) {
      const platform::MediaTimeRange range = trackOutput->track()->timeRange();
      // An empty volume has no rate that would fit the sound, so the code stays 0. With 100 frames
      // and 4 s of sound the rate is 25 fps.
      if (platform::MediaTimeRangeIsValid(range) && volume && volume->frameCount() > 0) {
        code = AVMFrameRate::nearestVideoFrameRateForTimeRange(range, volume->frameCount());
      }
    }
  }
  if (code == 0) code = kFallbackPresentationFrameRate;
  if (volume) volume->setPresentationFrameRate(code);
  // Stored as a number so that callers who pass no rate get ranges and essences that agree with
  // the code given to the volume.
  setOption(kAVMNumericFrameRateKey, AVMFrameRate::numericFrameRateForVideoFrameRate(code));
}

platform::MediaTimeRange AVMFrameSequenceMediaURLReader::timeRangeOfFirstTrackWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  if (mediaType != platform::kAVMediaTypeVideo) {
    return AVMSeperatedAudioVideoMediaURLReader::timeRangeOfFirstTrackWithMediaType(mediaType, options);
  }
  const AVMFramesPerSeconds fps =
      AVMFrameRate::fpsForFloatingPointFrameRate(NumericFrameRate(options, this->options()));
  const auto volume = frameVolume();
  // A missing volume counts as no frames and gives a range of zero length, not an invalid one.
  const uint64_t frames = volume ? volume->frameCount() : 0;
  const auto timescale = static_cast<int32_t>(fps.frames);
  if (timescale <= 0) return platform::kMediaTimeRangeInvalid;
  return platform::MediaTimeRangeMake(
      platform::MediaTimeMake(0, timescale),
      platform::MediaTimeMake(static_cast<int64_t>(frames * fps.nominalSeconds), timescale));
}

std::shared_ptr<AVMFoundationFrameSequenceMediaURLReader>
AVMFoundationFrameSequenceMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                              const platform::Dictionary* options) {
  const auto volume = AVMPhotoVolume::volumeForURL(url);
  if (!volume) return nullptr;
  return frameSequenceReader<AVMFoundationFrameSequenceMediaURLReader>(volume, options);
}

const std::type_info* AVMFoundationFrameSequenceMediaURLReader::readerOutputClassForMediaType(
    const std::string& mediaType) {
  // Naming a class here is also what makes durationOfLongestTrackOfMediaType report a video length
  // for this reader.
  if (mediaType == platform::kAVMediaTypeVideo) return &typeid(AVMFoundationVideoFrameMediaReaderOutput);
  return AVMFrameSequenceMediaURLReader::readerOutputClassForMediaType(mediaType);
}

std::shared_ptr<AVMMediaEssence> AVMFoundationFrameSequenceMediaURLReader::videoEssence(
    const platform::Dictionary* options) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  const auto volume = frameVolume();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  if (!frames.empty()) {
    // Only the first file is decoded, and its size and depth stand for the whole sequence.
    if (const auto bitmap = platform::DecodeImageFile(frames.front().path())) {
      essence->setDimensions(platform::Size{static_cast<double>(bitmap->width), static_cast<double>(bitmap->height)});
      // 8-bit pictures are rendered as 32-bit pixels, deeper ones as 64-bit.
      const size_t samples = bitmap->samplesPerPixel ? bitmap->samplesPerPixel : 1;
      // Depth is judged per sample: 32 bits over 4 samples is 8 and counts as 8-bit, 64 bits over
      // 4 is 16 and does not. The count of samples is at least 1 here, so the division cannot be
      // by zero.
      const bool eightBit = bitmap->bitsPerPixel / samples <= 8;
      essence->setPixelFormat(eightBit ? 32 : platform::FourCharCode("b64a"));
    }
  }
  // Set even when there is no first image or it does not decode, so the essence then carries a
  // rate without a size.
  essence->setFrameRate(AVMFrameRate::fpsForFloatingPointFrameRate(NumericFrameRate(options, this->options())));
  return essence;
}

std::shared_ptr<AVMFoundationVideoFrameMediaReaderOutput>
AVMFoundationFrameSequenceMediaURLReader::unattachedVideoOutput(const platform::Dictionary* options) {
  return AVMMediaReaderOutput::mediaReaderOutputWithMediaType<AVMFoundationVideoFrameMediaReaderOutput>(
      platform::kAVMediaTypeVideo, options);
}

void AVMFoundationFrameSequenceMediaURLReader::videoOutputAdded(AVMFoundationVideoFrameMediaReaderOutput& output) {
  // Until this has run the output has no volume and reports zero frames.
  output.setFrameVolume(frameVolume());
}
