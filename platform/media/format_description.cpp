/*
 * Builds immutable descriptions of video, audio and time code media, and turns four-character
 * codes into text and back. Each factory checks its input, fills a fresh object and hands it out
 * as a shared pointer to const, so holders can share one without it changing under them; unusable
 * input gives nullptr. A description made from FFmpeg parameters keeps its own deep copy of them,
 * which the destructor frees.
 */
#include "platform/media/format_description.h"

#include "platform/media/ffmpeg_support.h"

namespace platform {

// The first character is the code's highest byte: 0x32767579 gives shifts of 24, 16, 8 and 0,
// hence "2vuy". Bytes are copied as they are, printable or not.
std::string FourCharCodeString(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return text;
}

// Inverse of FourCharCodeString; text that is not exactly four bytes long gives 0.
uint32_t FourCharCodeFromString(const std::string& text) noexcept {
  if (text.size() != 4) return 0;
  uint32_t code = 0;
  // Without the cast, a byte above 0x7F would sign-extend where char is signed and overwrite the
  // characters already shifted in.
  for (char c : text) code = (code << 8) | static_cast<uint8_t>(c);
  return code;
}

std::string MediaTypeString(uint32_t mediaType) { return FourCharCodeString(mediaType); }

AudioChannelLayout AudioChannelLayoutWithTag(uint32_t tag) noexcept {
  AudioChannelLayout layout{};
  layout.mChannelLayoutTag = tag;
  return layout;
}

FormatDescription::~FormatDescription() { avcodec_parameters_free(&parameters_); }

std::shared_ptr<const FormatDescription> FormatDescription::createVideo(uint32_t codecType, int32_t width,
                                                                        int32_t height, Dictionary extensions) {
  if (codecType == 0 || width < 1 || height < 1) return nullptr;
  std::shared_ptr<FormatDescription> description(new FormatDescription);
  description->mediaType_ = kMediaType_Video;
  description->mediaSubType_ = codecType;
  description->dimensions_ = {width, height};
  description->extensions_ = std::move(extensions);
  return description;
}

// The buffer's pixel format serves as the codec type, and colour tags are carried over only where
// the buffer has them.
std::shared_ptr<const FormatDescription> FormatDescription::createVideoForImageBuffer(const PixelBuffer& buffer) {
  Dictionary extensions;
  const std::pair<const char*, const char*> keys[] = {
      {kPixelBufferColorPrimariesKey, kFormatDescriptionExtension_ColorPrimaries},
      {kPixelBufferTransferFunctionKey, kFormatDescriptionExtension_TransferFunction},
      {kPixelBufferYCbCrMatrixKey, kFormatDescriptionExtension_YCbCrMatrix},
  };
  for (const auto& [attachment, extension] : keys)
    if (auto value = buffer.attachment(attachment); !value.empty()) extensions.set(extension, value);
  return createVideo(buffer.pixelFormatType(), static_cast<int32_t>(buffer.width()),
                     static_cast<int32_t>(buffer.height()), std::move(extensions));
}

std::shared_ptr<const FormatDescription> FormatDescription::createAudio(const AudioStreamBasicDescription& asbd,
                                                                        const AudioChannelLayout* layout,
                                                                        Data magicCookie) {
  // Written as a negation so that a NaN rate is refused along with zero and negative ones.
  if (!(asbd.mSampleRate > 0) || asbd.mFormatID == 0) return nullptr;
  std::shared_ptr<FormatDescription> description(new FormatDescription);
  description->mediaType_ = kMediaType_Audio;
  description->mediaSubType_ = asbd.mFormatID;
  description->asbd_ = asbd;
  if (layout) description->layout_ = *layout;
  description->magicCookie_ = std::move(magicCookie);
  return description;
}

std::shared_ptr<const FormatDescription> FormatDescription::createTimeCode(
    std::shared_ptr<const TimeCodeFormatDescription> timeCode) {
  if (!timeCode) return nullptr;
  std::shared_ptr<FormatDescription> description(new FormatDescription);
  description->mediaType_ = kMediaType_TimeCode;
  // Must be read before the next line moves the pointer away.
  description->mediaSubType_ = timeCode->mediaSubType;
  description->timeCode_ = std::move(timeCode);
  return description;
}

// Unlike createVideo and createAudio, this does not check the codes or the size: nullptr means
// null parameters or a failed copy.
std::shared_ptr<const FormatDescription> FormatDescription::createWithCodecParameters(
    uint32_t mediaType, uint32_t mediaSubType, const AVCodecParameters* parameters, Dictionary extensions) {
  if (!parameters) return nullptr;
  std::shared_ptr<FormatDescription> description(new FormatDescription);
  description->parameters_ = avcodec_parameters_alloc();
  // On failure the local owner's destructor frees whatever was allocated.
  if (!description->parameters_ || avcodec_parameters_copy(description->parameters_, parameters) < 0) return nullptr;
  description->mediaType_ = mediaType;
  description->mediaSubType_ = mediaSubType;
  description->extensions_ = std::move(extensions);
  if (mediaType == kMediaType_Video) {
    description->dimensions_ = {parameters->width, parameters->height};
  } else if (mediaType == kMediaType_Audio) {
    description->asbd_ = media_detail::StreamDescriptionForParameters(*parameters, mediaSubType);
    const int channels = parameters->ch_layout.nb_channels;
    if (channels > 0)
      description->layout_ = AudioChannelLayoutWithTag(media_detail::ChannelLayoutTagForChannelCount(channels));
    // Codec set-up bytes are also exposed as the magic cookie, for audio only.
    if (parameters->extradata_size > 0)
      description->magicCookie_.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
  }
  return description;
}

// Extensions, channel layout, magic cookie, time code details and codec parameters are not
// compared, so two videos that differ only in colour tags are equal.
bool FormatDescription::isEqual(const FormatDescription& other) const noexcept {
  return mediaType_ == other.mediaType_ && mediaSubType_ == other.mediaSubType_ && dimensions_ == other.dimensions_ &&
         asbd_ == other.asbd_;
}

}  // namespace platform
