// Format utilities: one singleton per media format or camera-card structure
// answers, for a file or folder, whether it belongs to its format (the node
// type) and reads the format's metadata, start timecode, clip groupings and
// poster images. HDFUtility is their base: it holds the five identity fields
// every utility carries, archives them so that utilities can travel between
// processes inside media file details, and gives the neutral answer to every
// question, which the concrete utilities override where their format knows
// better. This header also holds the shared vocabulary of format detection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "media/assets_io/model/AVMMediaEssence.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"

// Format node type: the bit set a utility reports for one item; 0 is "not recognised".
using HDFFormatNodeType = uint64_t;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeVideo = 0x1;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeAudio = 0x2;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeStillImage = 0x4;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeDecodableVideo = 0x8;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeVideoEssence = 0x10;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeCameraClip = 0x80;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeSubClip = 0x100;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeREDOneProxy = 0x200;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeCardThumbnail = 0x400;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeCardAudio = 0x800;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeClipMetadata = 0x1000;
inline constexpr HDFFormatNodeType kHDFFormatNodeTypeImageSequenceFolder = 0x10000;

// Native playback engine ("engine").
using HDFPlaybackEngine = uint64_t;
inline constexpr HDFPlaybackEngine kHDFPlaybackEngineNone = 0;
inline constexpr HDFPlaybackEngine kHDFPlaybackEngineFFmpeg = 2;
inline constexpr HDFPlaybackEngine kHDFPlaybackEngineVendor = 4;  // Panasonic P2, RED and RED ONE
inline constexpr HDFPlaybackEngine kHDFPlaybackEngineAVFoundation = 5;

// Manufacturer ("manu"), one bit per maker.
using HDFManufacturer = uint64_t;
inline constexpr HDFManufacturer kHDFManufacturerNone = 0;
inline constexpr HDFManufacturer kHDFManufacturerARRI = 1;
inline constexpr HDFManufacturer kHDFManufacturerCanon = 4;
inline constexpr HDFManufacturer kHDFManufacturerGoPro = 8;
inline constexpr HDFManufacturer kHDFManufacturerJVC = 16;
inline constexpr HDFManufacturer kHDFManufacturerPanasonic = 32;
inline constexpr HDFManufacturer kHDFManufacturerRED = 64;
inline constexpr HDFManufacturer kHDFManufacturerSony = 128;
inline constexpr HDFManufacturer kHDFManufacturerAdobe = 256;

// Media file format ("mediaFormat").
using HDFMediaFileFormat = uint64_t;
inline constexpr HDFMediaFileFormat kHDFMediaFileFormatNone = 0;
inline constexpr HDFMediaFileFormat kHDFMediaFileFormatMovie = 1;
inline constexpr HDFMediaFileFormat kHDFMediaFileFormatAVCHD = 4;
inline constexpr HDFMediaFileFormat kHDFMediaFileFormatMXF = 8;
inline constexpr HDFMediaFileFormat kHDFMediaFileFormatXDCAMEX = 16;
inline constexpr HDFMediaFileFormat kHDFMediaFileFormatXDCAMHD = 24;
inline constexpr HDFMediaFileFormat kHDFMediaFileFormatImageSequence = 32;

// The families of formats whose files are read and converted by readers and
// converters of their own; every other utility's files are movies, read by
// the platform's or FFmpeg's reader. A family is the utility class's, so a
// subclass is of its base's family unless it says otherwise. What each family
// is read and converted with is one table of the conversion engine.
enum class HDFFormatFamily : uint8_t {
  Movie,
  ImageSequence,   // folders of still frames (DPX, TIFF, ...)
  ARRIRaw,         // ARRI raw frame folders
  ArriMXF,         // ARRI raw in MXF
  CinemaDNG,       // CinemaDNG frame folders
  BlackMagicURSA,  // CinemaDNG frame folders of URSA cameras
  Red,             // RED R3D clips
  PanasonicP2,     // P2 cards, sound in the card's audio files
};

// Archive keys of a utility.
inline constexpr const char* kHDFUtilityNameArchiveKey = "name";
inline constexpr const char* kHDFUtilityMaskArchiveKey = "mask";
inline constexpr const char* kHDFUtilityEngineArchiveKey = "engine";
inline constexpr const char* kHDFUtilityManufacturerArchiveKey = "manu";
inline constexpr const char* kHDFUtilityMediaFormatArchiveKey = "mediaFormat";

using HDFNodeTypeCompletion = std::function<void(HDFFormatNodeType nodeType)>;
using HDFMetadataCompletion = std::function<void(const platform::Dictionary& metadata)>;
using HDFURLList = std::vector<platform::URL>;

class HDFUtility : public platform::Archivable, public std::enable_shared_from_this<HDFUtility> {
 public:
  // Name "Format", display mask the name, every code 0.
  HDFUtility();
  ~HDFUtility() override = default;
  HDFUtility(const HDFUtility&) = delete;
  HDFUtility& operator=(const HDFUtility&) = delete;

  // A new base utility (always of this class).
  static std::shared_ptr<HDFUtility> utility();
  // The base utility of the process.
  static std::shared_ptr<HDFUtility> sharedInstance();

  // --- archive (no subclass adds keys) ---
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  std::vector<std::string> archiveClassNames() const override { return {"HDFUtility", "NSObject"}; }

  // --- equality: utilities are equal when they are of one class ---
  bool isEqualToUtility(const HDFUtility* other) const;
  bool isEqualTo(const HDFUtility* other) const { return isEqualToUtility(other); }
  bool isEqual(const platform::Archivable& other) const override;
  // Agrees with the equality: the class alone.
  size_t hash() const { return std::type_index(typeid(*this)).hash_code(); }

  // --- node types ---
  virtual HDFFormatNodeType nodeTypeOfFileAtURL(const platform::URL& url);
  // Both completions are called exactly once (the base calls them with 0 at once).
  virtual void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                      HDFNodeTypeCompletion completionHandler);
  virtual void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler);
  // No utility gives the node object a meaning: nil.
  virtual std::shared_ptr<void> completeFormatVolumeFromVideoNode(const std::shared_ptr<void>& videoNode);
  virtual std::shared_ptr<void> completeFormatVolumeFromVideoFileAtURL(const platform::URL& url);
  virtual bool itemAtURLExistsAndIsAFile(const platform::URL& url);

  // --- clip facts ---
  // kInvalidBCDTimecode in the base.
  virtual uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url);
  // The empty URL in the base.
  virtual platform::URL metadataFileCorrespondingToVideoFile(const platform::URL& url);
  virtual HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url);
  virtual HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url);
  // The full clip on the card of which the file is the camera's own
  // low-resolution copy, when that clip is there; the empty URL in the base.
  virtual platform::URL fullClipURLOfProxyFile(const platform::URL& url);
  virtual std::shared_ptr<AVMMediaEssence> videoMediaEssenceForMediaFileAtURL(const platform::URL& url);
  virtual std::shared_ptr<AVMMediaEssence> audioMediaEssenceForMediaFileAtURL(const platform::URL& url);
  // A frame-rate code; 0 in the base.
  virtual uint64_t videoFrameRateForFileAtURL(const platform::URL& url);
  // The folder-path fragments that mark a card's volumes; none in the base.
  virtual std::optional<std::vector<std::string>> volumeRootsList();

  // --- metadata ---
  // Returns at once; builds metadataDictionaryForFileAtURL on the global
  // queue and calls the completion there, once.
  void loadMetadataValuesAsynchronuslyForFileAtURL(const platform::URL& url, HDFMetadataCompletion completionHandler);
  void loadMetadataValuesAsynchronuslyForFileAtURL(const platform::URL& url, std::vector<std::string> keysToLoad,
                                                   HDFMetadataCompletion completionHandler);
  // "Media File", "Size" and the two dates; empty when the item cannot be read.
  platform::Dictionary fileSystemMetadataForFileAtURL(const platform::URL& url);
  // Every default key ("Unknown" where not known), "Media Format" and the
  // file-system values. Overriding utilities start from it.
  virtual platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                              const std::vector<std::string>* keysToLoad);
  // For each key, the value of the first dictionary that knows it.
  platform::Dictionary mergeMetadataDictionariesInListOrderedByPriority(
      const std::vector<platform::Dictionary>& dictionaries);
  static std::vector<std::string> allMetadataKeys();
  static platform::Dictionary emptyMetadataDictionary();

  // --- identity ---
  // Movie in the base; not archived (it is the class's).
  virtual HDFFormatFamily formatFamily() const { return HDFFormatFamily::Movie; }
  std::string name() const;
  std::string displayMask() const;
  void setDisplayMask(std::string mask);
  HDFPlaybackEngine nativePlaybackEngine() const;
  HDFManufacturer manufacturer() const;
  HDFMediaFileFormat mediaFileFormat() const;

 protected:
  HDFUtility(std::string name, std::string displayMask, HDFPlaybackEngine engine, HDFManufacturer manufacturer,
             HDFMediaFileFormat mediaFileFormat);

 private:
  mutable std::mutex identityMutex_;
  std::string name_;
  std::string displayMask_;
  HDFPlaybackEngine nativePlaybackEngine_ = kHDFPlaybackEngineNone;
  HDFManufacturer manufacturer_ = kHDFManufacturerNone;
  HDFMediaFileFormat mediaFileFormat_ = kHDFMediaFileFormatNone;
};

using HDFUtilityRef = std::shared_ptr<HDFUtility>;
using HDFUtilityList = std::vector<HDFUtilityRef>;

// The single instance of a utility class, made on first use.
template <class T>
std::shared_ptr<T> HDFSharedInstanceOf() {
  static const std::shared_ptr<T> instance = std::make_shared<T>();
  return instance;
}

// Utilities that decode media themselves.
class HDFDecoderUtility {
 public:
  virtual ~HDFDecoderUtility() = default;
  // Poster pictures; nullptr when there is none.
  using ImageCompletion = std::function<void(const platform::ImageRef& image)>;
  using TiffDataCompletion = std::function<void(const std::vector<platform::Data>& tiffData)>;

  virtual void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                               ImageCompletion completionHandler) = 0;
  virtual void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                               ImageCompletion completionHandler) = 0;
  virtual void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
      const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t maximumImageWidth,
      TiffDataCompletion completionHandler) = 0;
  virtual bool fileAtURLHasVideoTrack(const platform::URL& url) = 0;
  virtual bool fileAtURLHasAudioTrack(const platform::URL& url) = 0;
  // One dictionary per track; nullopt when the file cannot be read.
  virtual std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL& url) = 0;
};

// Utilities whose clips keep their sound in separate files.
class HDFExternalAudioUtility {
 public:
  virtual ~HDFExternalAudioUtility() = default;
  virtual HDFURLList associatedExternalAudioURLsForVideoFileAtURL(const platform::URL& url) = 0;
};

// The base of the two engine utilities (platform media framework, FFmpeg).
class HDFPlaybackEngineUtility : public HDFUtility {
 public:
  using HDFUtility::HDFUtility;
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFPlaybackEngineUtility", "HDFUtility", "NSObject"};
  }
  // A new, empty picture whatever the URL.
  virtual platform::ImageRef posterFrameForURL(const platform::URL& url);
  // Calls the completion, when given, with NO at once.
  virtual void determineIfFileAtURLHasAudio(const platform::URL& url, std::function<void(bool)> completionHandler);
};

class HDFormat {
 public:
  static bool nodeTypeConstitutesVideoEssence(HDFFormatNodeType nodeType) {
    return (nodeType & (kHDFFormatNodeTypeVideo | kHDFFormatNodeTypeDecodableVideo | kHDFFormatNodeTypeVideoEssence)) !=
           0;
  }
  static bool nodeTypeConstitutesAudioEssence(HDFFormatNodeType nodeType) {
    return (nodeType & (kHDFFormatNodeTypeAudio | kHDFFormatNodeTypeCardAudio)) != 0;
  }
  // The extensions discovery ignores by default.
  static std::vector<std::string> knownFileExtensionsMisconstruedAsVideoFiles();
};
