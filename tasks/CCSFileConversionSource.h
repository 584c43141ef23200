// One source of a list conversion: the media file detail of the source and
// the video and audio essences the application learned during discovery.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMMediaEssence.h"
#include "platform/foundation/keyed_archive.h"
#include "tasks/CCSNestedRecords.h"

class CCSFileConversionSource;

// One group of sources: a growable list, shared by whoever holds it.
using CCSFileConversionSourceList = std::vector<std::shared_ptr<CCSFileConversionSource>>;
using CCSFileConversionSourceGroup = std::shared_ptr<CCSFileConversionSourceList>;
// The groups of a list conversion, in order.
using CCSFileConversionSourceGroups = std::vector<CCSFileConversionSourceGroup>;

class CCSFileConversionSource : public platform::Archivable {
 public:
  // A new source has all three fields absent.
  CCSFileConversionSource() = default;
  CCSFileConversionSource(const CCSFileConversionSource&) = delete;
  CCSFileConversionSource& operator=(const CCSFileConversionSource&) = delete;

  // fileConversionSourceWithMediaFileDetail:videoEssence:audioEssence:
  static std::shared_ptr<CCSFileConversionSource> fileConversionSourceWithMediaFileDetail(
      const CCSMediaFileDetailObject& detail, const std::shared_ptr<AVMMediaEssence>& videoEssence,
      const std::shared_ptr<AVMMediaEssence>& audioEssence);

  // "mediaFileDetail", copied.
  CCSMediaFileDetailObject mediaFileDetail() const;
  void setMediaFileDetail(const CCSMediaFileDetailObject& detail);
  // "sourceVideoMediaEssence", shared; a video essence or absent.
  std::shared_ptr<AVMMediaEssence> videoMediaEssence() const;
  void setVideoMediaEssence(const std::shared_ptr<AVMMediaEssence>& essence);
  // "sourceAudioMediaEssence", shared; an audio essence or absent.
  std::shared_ptr<AVMMediaEssence> audioMediaEssence() const;
  void setAudioMediaEssence(const std::shared_ptr<AVMMediaEssence>& essence);

  // All three fields; the essences are shared with the original.
  std::shared_ptr<CCSFileConversionSource> copy() const;

  std::vector<std::string> archiveClassNames() const override { return {"CCSFileConversionSource", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  // False for a detail or essence of the wrong class or kind.
  bool initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  mutable std::mutex mutex_;
  CCSMediaFileDetailObject mediaFileDetail_;
  std::shared_ptr<AVMMediaEssence> videoMediaEssence_;
  std::shared_ptr<AVMMediaEssence> audioMediaEssence_;
};
