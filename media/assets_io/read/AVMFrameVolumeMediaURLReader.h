// The media reader of a frame-volume family (ARRI frame folders and MXF
// clips, RED clips, CinemaDNG folders, image sequences), over the family's
// own base reader class, which keeps its place in the class tree. Video is
// one output of the family's class, attached to this reader; sound, when
// there is a sound reader, is that reader's: its essences, its outputs and
// the range of interest go to it. A family supplies its video essence and a
// new video output for the options it is asked with.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/assets_io/read/AVMMediaReader.h"

template <class Base, class VideoOutput>
class AVMFrameVolumeMediaURLReader : public Base {
 public:
  using Base::Base;

  void setMediaRangeOfInterest(const platform::MediaTimeRange& range) override {
    Base::setMediaRangeOfInterest(range);
    if (const auto sound = soundReader()) sound->setMediaRangeOfInterest(range);
  }
  // A video output of the family's class belongs to this reader from now
  // on; a sound output joins only when the sound reader takes it.
  bool addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) override {
    if (const auto video = std::dynamic_pointer_cast<VideoOutput>(output)) {
      video->setParentReader(this->shared_from_this());
      videoOutputAdded(*video);
      return AVMMediaReader::addOutput(output);
    }
    if (output && output->mediaType() == platform::kAVMediaTypeAudio) {
      const auto sound = soundReader();
      if (sound && sound->addOutput(output)) return AVMMediaReader::addOutput(output);
    }
    return false;
  }
  // Video first, when the family has an essence; then the sound reader's
  // essences, when there is a sound reader.
  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                              const platform::Dictionary* options,
                                              const AVMMediaEssenceListBlock& block) override {
    if (!block) return;
    const auto wanted = [&](const char* type) {
      return std::find(mediaTypes.begin(), mediaTypes.end(), type) != mediaTypes.end();
    };
    std::vector<std::pair<std::string, AVMMediaEssenceList>> lists;
    if (wanted(platform::kAVMediaTypeVideo)) {
      if (auto essence = videoEssence(options))
        lists.emplace_back(platform::kAVMediaTypeVideo, AVMMediaEssenceList{std::move(essence)});
    }
    if (wanted(platform::kAVMediaTypeAudio)) {
      if (const auto sound = soundReader())
        lists.emplace_back(platform::kAVMediaTypeAudio,
                           AVMMediaEssencesOfType(*sound, platform::kAVMediaTypeAudio, options));
    }
    AVMDeliverMediaEssenceLists(lists, block);
  }
  using AVMMediaURLReader::enumerateMediaEssenceListForMediaTypes;
  AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override {
    if (mediaType == platform::kAVMediaTypeVideo) {
      auto output = unattachedVideoOutput(options);
      return output ? AVMMediaReaderOutputList{std::move(output)} : AVMMediaReaderOutputList{};
    }
    if (mediaType == platform::kAVMediaTypeAudio) {
      if (const auto sound = soundReader()) return sound->unattachedReaderOutputForMediaType(mediaType, options);
    }
    return {};
  }

 protected:
  // The essence of the video, or nullptr when there is none to read.
  virtual std::shared_ptr<AVMMediaEssence> videoEssence(const platform::Dictionary* options) = 0;
  // A new video output, not yet attached; nullptr when none can be made.
  virtual std::shared_ptr<VideoOutput> unattachedVideoOutput(const platform::Dictionary* options) = 0;
  // Called as a video output of the family's class is attached.
  virtual void videoOutputAdded(VideoOutput&) {}
  // The reader of the sound: the base's audio reader where it has one.
  virtual std::shared_ptr<AVMFoundationMediaURLReader> soundReader() const {
    if constexpr (requires(const Base& base) { base.audioURLReader(); }) {
      return Base::audioURLReader();
    } else {
      return nullptr;
    }
  }
};
