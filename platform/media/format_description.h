// Format descriptions of the platform media layer: what a track or a sample
// buffer holds. Video descriptions carry a codec type, dimensions and
// extensions (colour tags); audio descriptions the stream basic description,
// an optional channel layout and the codec's magic cookie; timecode
// descriptions the timecode record. Descriptions made from a file also carry
// the codec parameters the demuxer found, so that samples can be decoded or
// muxed again unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/media/media_records.h"

struct AVCodecParameters;

namespace platform {

// Media types as four-character codes and as the platform's media type texts.
inline constexpr uint32_t kMediaType_Video = FourCharCode("vide");
inline constexpr uint32_t kMediaType_Audio = FourCharCode("soun");
inline constexpr uint32_t kMediaType_Muxed = FourCharCode("muxx");
inline constexpr uint32_t kMediaType_Text = FourCharCode("text");
inline constexpr uint32_t kMediaType_ClosedCaption = FourCharCode("clcp");
inline constexpr uint32_t kMediaType_Subtitle = FourCharCode("sbtl");
inline constexpr uint32_t kMediaType_Metadata = FourCharCode("meta");

inline constexpr const char* kAVMediaTypeVideo = "vide";
inline constexpr const char* kAVMediaTypeAudio = "soun";
inline constexpr const char* kAVMediaTypeTimecode = "tmcd";
inline constexpr const char* kAVMediaTypeMuxed = "muxx";
inline constexpr const char* kAVMediaTypeText = "text";
inline constexpr const char* kAVMediaTypeClosedCaption = "clcp";
inline constexpr const char* kAVMediaTypeSubtitle = "sbtl";
inline constexpr const char* kAVMediaTypeMetadata = "meta";

// The four characters of a code, most significant first.
std::string FourCharCodeString(uint32_t code);
// The code of a four-character text; 0 when the text is not four bytes long.
uint32_t FourCharCodeFromString(const std::string& text) noexcept;
// A media type text ("vide", "soun", ...) from its code and back.
std::string MediaTypeString(uint32_t mediaType);

// Audio format IDs.
inline constexpr uint32_t kAudioFormatLinearPCM = FourCharCode("lpcm");
inline constexpr uint32_t kAudioFormatMPEG4AAC = FourCharCode("aac ");
inline constexpr uint32_t kAudioFormatMPEG4AAC_HE = FourCharCode("aach");
inline constexpr uint32_t kAudioFormatAppleLossless = FourCharCode("alac");
inline constexpr uint32_t kAudioFormatMPEGLayer3 = FourCharCode(".mp3");
inline constexpr uint32_t kAudioFormatAC3 = FourCharCode("ac-3");
inline constexpr uint32_t kAudioFormatEnhancedAC3 = FourCharCode("ec-3");
inline constexpr uint32_t kAudioFormatULaw = FourCharCode("ulaw");
inline constexpr uint32_t kAudioFormatALaw = FourCharCode("alaw");
inline constexpr uint32_t kAudioFormatFLAC = FourCharCode("flac");
inline constexpr uint32_t kAudioFormatOpus = FourCharCode("opus");

// Linear PCM format flags.
enum AudioFormatFlags : uint32_t {
  kAudioFormatFlagIsFloat = 1u << 0,
  kAudioFormatFlagIsBigEndian = 1u << 1,
  kAudioFormatFlagIsSignedInteger = 1u << 2,
  kAudioFormatFlagIsPacked = 1u << 3,
  kAudioFormatFlagIsAlignedHigh = 1u << 4,
  kAudioFormatFlagIsNonInterleaved = 1u << 5,
};

// The stream basic description record: 40 bytes, stored as raw bytes.
struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  uint32_t mFormatID = 0;
  uint32_t mFormatFlags = 0;
  uint32_t mBytesPerPacket = 0;
  uint32_t mFramesPerPacket = 0;
  uint32_t mBytesPerFrame = 0;
  uint32_t mChannelsPerFrame = 0;
  uint32_t mBitsPerChannel = 0;
  uint32_t mReserved = 0;

  friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioChannelDescription {
  uint32_t mChannelLabel = 0;
  uint32_t mChannelFlags = 0;
  float mCoordinates[3] = {0, 0, 0};
};

// A channel layout record with room for one channel description: 32 bytes.
struct AudioChannelLayout {
  uint32_t mChannelLayoutTag = 0;
  uint32_t mChannelBitmap = 0;
  uint32_t mNumberChannelDescriptions = 0;
  AudioChannelDescription mChannelDescriptions[1];
};
static_assert(sizeof(AudioChannelLayout) == 32);

constexpr uint32_t AudioChannelLayoutTagMake(uint32_t family, uint32_t channels) noexcept {
  return (family << 16) | channels;
}
inline constexpr uint32_t kAudioChannelLayoutTag_UseChannelDescriptions = 0;
inline constexpr uint32_t kAudioChannelLayoutTag_UseChannelBitmap = 1u << 16;
inline constexpr uint32_t kAudioChannelLayoutTag_Mono = AudioChannelLayoutTagMake(100, 1);
inline constexpr uint32_t kAudioChannelLayoutTag_Stereo = AudioChannelLayoutTagMake(101, 2);
inline constexpr uint32_t kAudioChannelLayoutTag_Quadraphonic = AudioChannelLayoutTagMake(108, 4);
inline constexpr uint32_t kAudioChannelLayoutTag_Pentagonal = AudioChannelLayoutTagMake(109, 5);
inline constexpr uint32_t kAudioChannelLayoutTag_Hexagonal = AudioChannelLayoutTagMake(110, 6);
inline constexpr uint32_t kAudioChannelLayoutTag_Octagonal = AudioChannelLayoutTagMake(111, 8);
inline constexpr uint32_t kAudioChannelLayoutTag_MPEG_5_1_A = AudioChannelLayoutTagMake(121, 6);
inline constexpr uint32_t kAudioChannelLayoutTag_MPEG_7_1_A = AudioChannelLayoutTagMake(126, 8);
inline constexpr uint32_t kAudioChannelLayoutTag_DiscreteInOrder = AudioChannelLayoutTagMake(147, 0);

// A layout record made from a tag alone.
AudioChannelLayout AudioChannelLayoutWithTag(uint32_t tag) noexcept;

// Extension keys of video descriptions (values are texts).
inline constexpr const char* kFormatDescriptionExtension_ColorPrimaries = "CVImageBufferColorPrimaries";
inline constexpr const char* kFormatDescriptionExtension_TransferFunction = "CVImageBufferTransferFunction";
inline constexpr const char* kFormatDescriptionExtension_YCbCrMatrix = "CVImageBufferYCbCrMatrix";
// A dictionary of "HorizontalSpacing" and "VerticalSpacing" (integers).
inline constexpr const char* kFormatDescriptionExtension_PixelAspectRatio = "CVPixelAspectRatio";
// A dictionary of "Width", "Height", "HorizontalOffset" and "VerticalOffset".
inline constexpr const char* kFormatDescriptionExtension_CleanAperture = "CVCleanAperture";
// Interlaced pictures: which field comes first in time (the pixel buffer's
// kFieldDetail_… texts); absent for progressive ones.
inline constexpr const char* kFormatDescriptionExtension_FieldDetail = "CVFieldDetail";

// Colour tag values.
inline constexpr const char* kColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kColorPrimaries_EBU_3213 = "EBU_3213";
inline constexpr const char* kColorPrimaries_SMPTE_C = "SMPTE_C";
inline constexpr const char* kColorPrimaries_ITU_R_2020 = "ITU_R_2020";
inline constexpr const char* kColorPrimaries_P3_D65 = "P3_D65";
inline constexpr const char* kTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kTransferFunction_SMPTE_240M_1995 = "SMPTE_240M_1995";
inline constexpr const char* kTransferFunction_UseGamma = "UseGamma";
inline constexpr const char* kTransferFunction_ITU_R_2020 = "ITU_R_2020";
inline constexpr const char* kTransferFunction_SMPTE_ST_2084_PQ = "SMPTE_ST_2084_PQ";
inline constexpr const char* kTransferFunction_ITU_R_2100_HLG = "ITU_R_2100_HLG";
inline constexpr const char* kTransferFunction_Linear = "Linear";
inline constexpr const char* kYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
inline constexpr const char* kYCbCrMatrix_SMPTE_240M_1995 = "SMPTE_240M_1995";
inline constexpr const char* kYCbCrMatrix_ITU_R_2020 = "ITU_R_2020";

struct VideoDimensions {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const VideoDimensions&, const VideoDimensions&) = default;
};

class FormatDescription {
 public:
  ~FormatDescription();
  FormatDescription(const FormatDescription&) = delete;
  FormatDescription& operator=(const FormatDescription&) = delete;

  // A video description; nullptr for a codec type of 0 or a size below 1.
  static std::shared_ptr<const FormatDescription> createVideo(uint32_t codecType, int32_t width, int32_t height,
                                                              Dictionary extensions = {});
  // A video description of a pixel buffer: its pixel format as codec type,
  // its size and its colour attachments as extensions.
  static std::shared_ptr<const FormatDescription> createVideoForImageBuffer(const PixelBuffer& buffer);
  // An audio description; nullptr without a sample rate above 0 or a format ID.
  static std::shared_ptr<const FormatDescription> createAudio(const AudioStreamBasicDescription& asbd,
                                                              const AudioChannelLayout* layout = nullptr,
                                                              Data magicCookie = {});
  // A timecode description.
  static std::shared_ptr<const FormatDescription> createTimeCode(
      std::shared_ptr<const TimeCodeFormatDescription> timeCode);
  // A description of demuxed or encoded codec parameters (copied). The
  // media subtype is the given code; nullptr when the parameters are null.
  static std::shared_ptr<const FormatDescription> createWithCodecParameters(uint32_t mediaType, uint32_t mediaSubType,
                                                                            const AVCodecParameters* parameters,
                                                                            Dictionary extensions = {});

  uint32_t mediaType() const noexcept { return mediaType_; }
  uint32_t mediaSubType() const noexcept { return mediaSubType_; }

  // Video.
  VideoDimensions dimensions() const noexcept { return dimensions_; }
  const Dictionary& extensions() const noexcept { return extensions_; }
  std::string extension(const std::string& key) const { return extensions_.stringForKey(key); }

  // Audio; nullptr when the description is not an audio one / has no layout.
  const AudioStreamBasicDescription* streamBasicDescription() const noexcept { return asbd_ ? &*asbd_ : nullptr; }
  const AudioChannelLayout* channelLayout() const noexcept { return layout_ ? &*layout_ : nullptr; }
  const Data& magicCookie() const noexcept { return magicCookie_; }

  // Timecode; nullptr when the description is not a timecode one.
  const std::shared_ptr<const TimeCodeFormatDescription>& timeCodeDescription() const noexcept { return timeCode_; }

  // The codec parameters this description was made from, or nullptr.
  const AVCodecParameters* codecParameters() const noexcept { return parameters_; }

  // Same media type, subtype, dimensions and stream description.
  bool isEqual(const FormatDescription& other) const noexcept;

 private:
  FormatDescription() = default;

  uint32_t mediaType_ = 0;
  uint32_t mediaSubType_ = 0;
  VideoDimensions dimensions_;
  Dictionary extensions_;
  std::optional<AudioStreamBasicDescription> asbd_;
  std::optional<AudioChannelLayout> layout_;
  Data magicCookie_;
  std::shared_ptr<const TimeCodeFormatDescription> timeCode_;
  AVCodecParameters* parameters_ = nullptr;
};

using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

}  // namespace platform
