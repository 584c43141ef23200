// The record of one source media file as format detection describes it: its
// path, the utilities that recognised it, the utilities that can decode it,
// its merged metadata, its poster image, its separate audio files and
// information the application attaches. It crosses processes as a keyed
// archive together with the utilities it names and its metadata.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/value.h"

class HDFMediaFileDetail : public platform::Archivable, public std::enable_shared_from_this<HDFMediaFileDetail> {
 public:
  HDFMediaFileDetail();
  HDFMediaFileDetail(const HDFMediaFileDetail&) = delete;
  HDFMediaFileDetail& operator=(const HDFMediaFileDetail&) = delete;

  // The four fields given; no image, no external audio, empty additional information.
  static std::shared_ptr<HDFMediaFileDetail> mediaFileDetailForFileAtPath(
      const std::string& path, HDFUtilityList decoderUtilities, HDFUtilityList hdUtilities,
      std::shared_ptr<platform::Dictionary> metadata);

  // Same path, lists, image and audio; the same metadata object; a new copy
  // of the additional information (empty when there is none).
  std::shared_ptr<HDFMediaFileDetail> copy() const;

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  std::vector<std::string> archiveClassNames() const override { return {"HDFMediaFileDetail", "NSObject"}; }

  std::optional<std::string> filePath() const;
  void setFilePath(std::optional<std::string> path);
  HDFUtilityList hdUtilities() const;
  void setHdUtilities(HDFUtilityList utilities);
  HDFUtilityList decoderUtilities() const;
  void setDecoderUtilities(HDFUtilityList utilities);
  // Held by reference: copies share it.
  std::shared_ptr<platform::Dictionary> metadata() const;
  void setMetadata(std::shared_ptr<platform::Dictionary> metadata);
  std::optional<std::string> imageFile() const;
  void setImageFile(std::optional<std::string> path);
  std::optional<platform::Array> externalAudioDictionaries() const;
  void setExternalAudioDictionaries(std::optional<platform::Array> dictionaries);
  // Held by reference; nullptr when there is none.
  std::shared_ptr<platform::Dictionary> additionalInformation() const;
  void setAdditionalInformation(std::shared_ptr<platform::Dictionary> information);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> filePath_;
  HDFUtilityList hdUtilities_;
  HDFUtilityList decoderUtilities_;
  std::shared_ptr<platform::Dictionary> metadata_;
  std::optional<std::string> imageFile_;
  std::optional<platform::Array> externalAudioDictionaries_;
  std::shared_ptr<platform::Dictionary> additionalInformation_;
};
