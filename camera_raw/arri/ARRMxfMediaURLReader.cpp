/*
 * Turns ARRI MXF clips into decoded frames. The factory probes the file, then builds a reader that
 * keeps one descriptor and one MXF library object for the clip, both shared by later frame
 * requests under a mutex. For each frame the library only locates the picture; the bytes are read
 * from the descriptor directly and joined with a patched header copy and a look block. That image
 * goes to a CPU decode queue, either through the output, which serves playback, or through the
 * batch decoder, which also makes the poster image. Frame count, header and playback rate are
 * settled in buildEssence, so it must succeed before anything else is asked.
 */
#include "camera_raw/arri/ARRMxfMediaURLReader.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camera_raw/arri/ARRDecodedRGBFrame.h"
#include "camera_raw/arri/ARRMediaURLReader.h"
#include "camera_raw/arri/ARRRawDecoder.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/log.h"

namespace Offset = ArriRawMeta::Offset;

namespace {

constexpr uint64_t kPieceSize = 1048576;
// Marks an absent offset or size, both in the look header the library returns and in the blocks
// and headers written here.
constexpr uint32_t kNoValue = 0xFFFFFFFF;
// How long a poster decode may take before it counts as failed.
constexpr double kFrameDecodeTimeoutSeconds = 60;

// The library reads the clip through this function. The user data is a pointer to the descriptor,
// not its value, so that int must stay at its address while the library object is open.
int64_t read_callback(void* dest, uint64_t offset, uint64_t count, void* user_data) {
  const int* fd = static_cast<const int*>(user_data);
  if (!dest || !fd || *fd < 0) {
    std::fprintf(stderr, "[%s:%d] called with zero pointer\n", "read_callback", 40);
    return -1;
  }
  const off_t landed = ::lseek(*fd, off_t(offset), SEEK_SET);
  if (landed < 0 || uint64_t(landed) != offset) {
    std::fprintf(stderr, "[%s:%d] seek failed, %lld should be %lld\n", "read_callback", 50, (long long)landed,
                 (long long)offset);
    return -1;
  }
  // A read may return fewer bytes than asked, so the loop continues until the count is met, the
  // file ends or an error other than EINTR occurs. A short result is returned as the number of
  // bytes obtained, not as -1.
  uint64_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(*fd, static_cast<uint8_t*>(dest) + done, size_t(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += uint64_t(got);
  }
  if (done != count)
    std::fprintf(stderr, "[%s:%d] unexpected read result, %lld should be %lld\n", "read_callback", 60, (long long)done,
                 (long long)count);
  return int64_t(done);
}

bool HasMxfExtension(const platform::URL& url) { return ::strcasecmp(url.pathExtension().c_str(), "mxf") == 0; }

// Writes the lowest byte first whatever the host's byte order: 0x00001000 becomes 00 10 00 00.
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

// The look block of the clip (LUT 2, else LUT 0), laid out as frame files
// carry it after their picture; empty when the clip has neither LUT, nullopt
// when it would not fit.
std::optional<platform::Data> LookBlock(mxf_file_t* file) {
  mxf_arri_look_header_t look{};
  const mxf_arri_lut_t* lut = nullptr;
  int index = 2;
  if (mxf_get_clip_lut(file, 2, &lut, &look) != MXF_OK || !lut) {
    index = 0;
    if (mxf_get_clip_lut(file, 0, &lut, &look) != MXF_OK || !lut) return platform::Data();
  }
  // The extra data size has two ways of saying none, zero and kNoValue. Both become 0 here, so the
  // sums below can't be inflated by the marker.
  const uint64_t extra = (look.extra_data_size != 0 && look.extra_data_size != kNoValue) ? look.extra_data_size : 0;
  // The 192 is the fixed part of the block. The parts follow it in the order extra data, LUT,
  // video parameters; the sum is made in 64 bits so that large sizes can't wrap before the limit
  // is checked.
  const uint64_t total = 192 + extra + uint64_t(look.lut_size) + look.video_params_size;
  if (total > MXF_ARRI_LOOK_BLOCK_SIZE) {
    std::fprintf(stderr, "%s: not enough space for lut %d (%lu)\n",
                 "+[ARRMxfMediaURLReader frameDataForArriMxfFile:header:frameIndex:fileHandleId:]", index,
                 (unsigned long)total);
    return std::nullopt;
  }
  // A working buffer of this call: readers of different clips build at once.
  platform::Data block(size_t(total), 0);
  // The block starts zero-filled, and bytes that are not written below stay zero, such as 12 to 15
  // and 188 to 191 of the fixed part.
  std::memcpy(block.data(), look.magic, 8);
  Put32(&block[8], look.version);
  Put32(&block[16], uint32_t(total));
  std::memcpy(&block[36], look.look_file_name, 64);
  // Both names are copied as full 64-byte fields, so the last byte of each is cleared to guarantee
  // a terminator: 36 + 63 = 99 here and 100 + 63 = 163 for the LUT name.
  block[99] = 0;
  std::memcpy(&block[100], look.lut_name, 64);
  block[163] = 0;
  // With 5 bytes of extra data and a 60-byte LUT, the LUT starts at 197 and the video parameters
  // at 257; without extra data they start at 192 and 252.
  const auto lutOffset = uint32_t(192 + extra);
  const uint32_t videoOffset = lutOffset + look.lut_size;
  Put32(&block[164], lutOffset);
  Put32(&block[168], look.lut_size);
  Put32(&block[172], videoOffset);
  Put32(&block[176], look.video_params_size);
  Put32(&block[180], extra ? 192 : kNoValue);
  Put32(&block[184], extra ? uint32_t(extra) : kNoValue);
  const mxf_arri_look_info_t* info = nullptr;
  // The copy is limited by both the size in the look header and the length the library reports. If
  // the information can't be had, the space stays zero but keeps its place, so the later offsets
  // still hold.
  if (extra && mxf_get_clip_look_information(file, &info) == MXF_OK && info)
    std::memcpy(&block[192], info->extra_data, size_t(std::min<uint64_t>(extra, info->extra_data_length)));
  // The LUT part has a 12-byte prefix: cube size, value12 and four bytes left zero. The 16-bit
  // values come after it.
  uint8_t* lutBlock = &block[lutOffset];
  Put32(lutBlock, lut->cube_size);
  Put32(lutBlock + 4, lut->value12);
  // A cube of edge n has n * n * n entries of three values each; an edge of 2 gives 24 values, or
  // 48 bytes.
  const uint64_t valueCount = uint64_t(lut->cube_size) * lut->cube_size * lut->cube_size * 3;
  const auto* values = reinterpret_cast<const uint8_t*>(lut) + mxf_arriraw_get_lut_data_offset(lut);
  // The second condition keeps the last byte of each value inside the LUT part. With an edge of 2
  // and a lut_size of 60, the last value (i = 23) ends at byte 59 and just fits; a smaller
  // lut_size cuts the table short.
  for (uint64_t i = 0; i < valueCount && 12 + 2 * i + 1 < look.lut_size; ++i) {
    uint16_t v;
    std::memcpy(&v, values + 2 * i, 2);
    lutBlock[12 + 2 * i] = uint8_t(v);
    lutBlock[12 + 2 * i + 1] = uint8_t(v >> 8);
  }
  const uint32_t* params = nullptr;
  // The identifier sits at the start of this part and the 19 numbers begin 64 bytes in, so a part
  // of 64 bytes or less has no room for them and stays zero.
  if (look.video_params_size > 64 && mxf_get_clip_video_params(file, &params) == MXF_OK && params) {
    std::memcpy(&block[videoOffset], MXF_ARRI_VIDEO_PARAMS_IDENTIFIER, sizeof MXF_ARRI_VIDEO_PARAMS_IDENTIFIER - 1);
    for (int i = 0; i < 19; ++i) Put32(&block[videoOffset + 64 + 4 * i], params[i]);
  }
  md5_context_t md5;
  md5_reset(&md5);
  // The digest covers everything from byte 36 to the end and is stored in the 16 bytes before
  // that. It has to come last: any later change to a name, an offset or the tables would leave it
  // stale.
  md5_add(&md5, &block[36], size_t(total - 36));
  md5_get_hash_bytes(&md5, &block[20]);
  return block;
}

}  // namespace

// ---- ARRMxfVideoMediaReaderOutput

std::shared_ptr<ARRMxfVideoMediaReaderOutput> ARRMxfVideoMediaReaderOutput::mediaReaderOutputWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  if (!mediaType.empty() && mediaType != platform::kAVMediaTypeVideo) return nullptr;
  auto output = AVMMediaReaderOutput::mediaReaderOutputWithMediaType<ARRMxfVideoMediaReaderOutput>(mediaType, options);
  auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
  const platform::Dictionary* proxy = options ? options->dictionaryForKey(kARRProxyOptionsKey) : nullptr;
  const auto mxf = options ? options->objectForKeyAs<platform::BoxedValue>(kARRMxfStructKey) : nullptr;
  const auto header = options ? options->objectForKeyAs<platform::BoxedValue>(kARRHeaderStructKey) : nullptr;
  // The queue is configured only when all three entries are present. Otherwise the output still
  // gets a queue, but one that knows nothing of the clip.
  if (proxy && mxf && header) queue->configureSettingsBasedOnWrappedMXFStruct(mxf, header, proxy);
  output->setDecodeQueue(queue);
  return output;
}

// Without a reader or a queue the output reports no frames, and a negative count is raised to 0
// before it becomes unsigned.
uint64_t ARRMxfVideoMediaReaderOutput::frameCount() {
  const auto parent = reader();
  return parent && decodeQueue() ? uint64_t(std::max<int64_t>(parent->frameCount(), 0)) : 0;
}

// Fetches the raw frame image from the reader, decodes it and hands out a copy of the pixels. Each
// step that fails returns a message naming the frame, such as "ARRI frame 7 could not be decoded",
// rather than an empty picture.
AVMFrameVolumeMediaReaderOutput::Picture ARRMxfVideoMediaReaderOutput::pictureAtIndex(uint64_t index) {
  const auto parent = reader();
  const auto queue = decodeQueue();
  const std::string name = "ARRI frame " + std::to_string(index);
  if (!parent || !queue) return {.failure = name + " is gone"};
  const auto data = parent->frameDataAtIndex(index);
  const auto image = data ? queue->imageForRawFrameData(*data) : nullptr;
  if (!image) return {.failure = name + " could not be decoded"};
  platform::PixelBufferRef picture;
  if (!AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), &picture) || !picture)
    return {.failure = name + " could not be copied"};
  return {.pixels = picture};
}

// ---- ARRMxfMediaURLReader: class operations

ARRMxfMediaURLReader::~ARRMxfMediaURLReader() { closeClip(); }

// The library object goes first because it reads through fd_. Both members are reset, so the
// destructor can run this again after the recovery path in buildEssence has already closed the
// clip.
void ARRMxfMediaURLReader::closeClip() {
  if (mxfFile_) mxf_close(mxfFile_);
  mxfFile_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ARRMxfMediaURLReader::isAnArriMXFMediaFile(const platform::URL& url) {
  if (!url.isValid() || !HasMxfExtension(url)) return false;
  // Never waits on a pipe or a device; the reads below then find no clip.
  int fd = ::open(url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int32_t status = 0;
  mxf_file_t* file = mxf_open(read_callback, &fd, &status);
  // A positive status still counts as an ARRI clip: buildEssence takes it as a sign that recovery
  // should be tried. Only a negative status or a missing object refuses the file.
  const bool opened = file != nullptr && status >= 0;
  mxf_close(file);
  ::close(fd);
  return opened;
}

std::shared_ptr<ARRMxfMediaURLReader> ARRMxfMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  // The probe opens and closes the file on its own; buildEssence then opens it again for the
  // reader's lifetime.
  if (!isAnArriMXFMediaFile(url)) return nullptr;
  auto reader = readerOfClass<ARRMxfMediaURLReader>(url, options);
  if (!reader->buildEssence()) return nullptr;
  // Sound is optional. The result of opening the platform reader is not checked here, so a clip
  // whose sound can't be opened still gives a working video reader.
  if (!(options && options->boolForKey(kAVMOmitAudioKey)))
    reader->setAudioURLReader(AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, options));
  return reader;
}

std::optional<platform::Data> ARRMxfMediaURLReader::copyFileData(int fd, uint64_t copySize) {
  platform::Data data;
  std::vector<uint8_t> piece;
  try {
    piece.resize(size_t(std::min(copySize, kPieceSize)));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "memory allocation failed (%d/%s)\n", ENOMEM, std::strerror(ENOMEM));
    return std::nullopt;
  }
  while (data.size() < copySize) {
    const auto wanted = size_t(std::min<uint64_t>(copySize - data.size(), kPieceSize));
    const ssize_t got = ::read(fd, piece.data(), wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "read failed (%d/%s)\n", errno, std::strerror(errno));
      break;
    }
    if (size_t(got) > wanted) {
      std::fprintf(stderr, "read error: %ld > %ld\n", long(got), long(wanted));
      break;
    }
    if (got == 0) break;
    data.insert(data.end(), piece.begin(), piece.begin() + got);
  }
  if (data.empty()) return std::nullopt;
  return data;
}

std::optional<platform::Data> ARRMxfMediaURLReader::frameDataForArriMxfFile(mxf_file_t* file,
                                                                            ArriRawMeta::ArriFileHeaderV3* header,
                                                                            uint64_t frameIndex, int fileHandleId) {
  if (!file || !header) return std::nullopt;
  uint64_t pictureOffset = 0, pictureSize = 0;
  if (mxf_get_video_frame_span(file, frameIndex, &pictureOffset, &pictureSize) != MXF_OK) return std::nullopt;
  // The picture size comes from the file: a span beyond what a frame can
  // hold or beyond the file is refused before anything is allocated.
  struct stat status {};
  if (pictureSize == 0 || pictureSize > kARRMaximumFrameFileBytes || ::fstat(fileHandleId, &status) != 0 ||
      pictureOffset >= uint64_t(status.st_size))
    return std::nullopt;
  // The header always states the size the clip declares. A picture cut off by the end of the file
  // therefore gives an image shorter than its header says.
  header->setU32(Offset::ImageDataOffset, ArriRawMeta::kHeaderSize);
  header->setU32(Offset::ImageDataSize, uint32_t(pictureSize));
  header->setU32(Offset::LookLutMode, 2);
  // These are the values for a frame without a look. They are overwritten below when the clip has
  // one, so nothing from the clip's stored header survives in these fields.
  header->setU32(Offset::LookLutOffset, kNoValue);
  header->setU32(Offset::LookLutSize, 0);
  const auto look = LookBlock(file);
  if (!look) return std::nullopt;
  if (!look->empty()) {
    header->setU32(Offset::LookLutOffset, uint32_t(ArriRawMeta::kHeaderSize + pictureSize));
    header->setU32(Offset::LookLutSize, uint32_t(look->size()));
  }
  // The seek and the reads that follow rely on the descriptor's position, so nobody else may use
  // the descriptor in between. frameDataAtIndex holds readerMutex_ for this.
  if (::lseek(fileHandleId, off_t(pictureOffset), SEEK_SET) < 0) return std::nullopt;
  const auto picture = copyFileData(fileHandleId, pictureSize);
  if (!picture) return std::nullopt;
  platform::Data image;
  image.reserve(ArriRawMeta::kHeaderSize + picture->size() + look->size());
  image.insert(image.end(), header->bytes, header->bytes + ArriRawMeta::kHeaderSize);
  image.insert(image.end(), picture->begin(), picture->end());
  image.insert(image.end(), look->begin(), look->end());
  return image;
}

// ---- ARRMxfMediaURLReader: building and frames

bool ARRMxfMediaURLReader::buildEssence() {
  // The mutex is held to the end and is not recursive, so header() and whatever calls it, such as
  // playbackRate(), must not be used in here.
  std::lock_guard lock(readerMutex_);
  const std::string path = mediaFileURL().path();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  int32_t status = 0;
  mxfFile_ = mxf_open(read_callback, &fd_, &status);
  setStatus(status);
  if (!mxfFile_) platform::Log("Not an arri mxf");
  // A positive status starts recovery. The first object only fills the record; the file is then
  // closed and opened afresh, and the record is applied to the new object. Recovery that fails is
  // logged, and the calls below decide whether the clip is usable.
  if (mxfFile_ && status > 0) {
    std::printf("status %ld, attempting recovery...\n", long(status));
    mxf_recovery_t record{};
    setStatus(mxf_attempt_recovery(mxfFile_, &record));
    closeClip();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) std::fprintf(stderr, "could not open file %s\n", path.c_str());
    mxfFile_ = fd_ >= 0 ? mxf_open(read_callback, &fd_, &status) : nullptr;
    std::printf("result (second open): %p\n", static_cast<void*>(mxfFile_));
    const int32_t applied = mxfFile_ ? mxf_apply_recovery(mxfFile_, &record) : int32_t(MXF_ERR_ARGUMENT);
    setStatus(applied);
    if (applied != MXF_OK) {
      std::printf("mxf_apply_recovery failed, result: %ld\n", long(applied));
    } else {
      std::printf("recovery applied successfully!\n");
    }
  }
  uint64_t count = 0;
  const int32_t durationStatus = mxf_get_duration(mxfFile_, &count);
  setStatus(durationStatus);
  if (durationStatus < 0) std::fprintf(stderr, "could not get number of frames\n");
  frameCount_ = durationStatus < 0 ? 0 : int64_t(std::min<uint64_t>(count, uint64_t(INT64_MAX)));
  // An end of -1 stands for the last frame, which is 2 in a clip of three frames.
  if (endFrame_ == -1) endFrame_ = frameCount_ - 1;
  // Compared as unsigned, a negative end turns into a huge number, so this one test catches both
  // an end below zero and one past the clip.
  if (uint64_t(endFrame_) >= uint64_t(frameCount_)) {
    std::printf("invalid end frame %lld, limiting to %lld\n", (long long)endFrame_, (long long)(frameCount_ - 1));
    endFrame_ = frameCount_ - 1;
  }
  // A start of -1 also stands for the last frame. Anything still out of range falls back to 0,
  // including the -1 that an empty clip gives.
  if (startFrame_ == -1) startFrame_ = frameCount_ - 1;
  if (startFrame_ < 0 || startFrame_ >= frameCount_) startFrame_ = 0;
  const int32_t metadataStatus = mxf_get_clip_metadata(mxfFile_, header_.bytes);
  setStatus(metadataStatus);
  // Metadata decides the outcome: without it there is no header to build frames from, and the
  // factory drops the reader. A missing duration only leaves the clip with zero frames.
  if (metadataStatus != MXF_OK) {
    std::printf("error accessing clip metadata (%d)\n", int(metadataStatus));
    return false;
  }
  // The decode queue's configuration reads the picture size from this header.
  uint64_t offset = 0, size = 0;
  if (frameCount_ > 0 && mxf_get_video_frame_span(mxfFile_, 0, &offset, &size) == MXF_OK) {
    header_.setU32(Offset::ImageDataOffset, ArriRawMeta::kHeaderSize);
    header_.setU32(Offset::ImageDataSize, uint32_t(size));
  }
  return true;
}

std::optional<platform::Data> ARRMxfMediaURLReader::frameDataAtIndex(uint64_t index) {
  std::lock_guard lock(readerMutex_);
  // The sizes of one frame are written into this copy, so the clip's own header_ keeps the values
  // set by buildEssence.
  ArriRawMeta::ArriFileHeaderV3 frameHeader = header_;
  return frameDataForArriMxfFile(mxfFile_, &frameHeader, index, fd_);
}

std::optional<platform::Data> ARRMxfMediaURLReader::rawFrameDataAtIndex(uint64_t index) {
  if (index >= uint64_t(std::max<int64_t>(frameCount_, 0))) return std::nullopt;
  return frameDataAtIndex(index);
}

void ARRMxfMediaURLReader::decodeRawFramesAtIndexes(
    const std::set<uint64_t>& indexes, const platform::Dictionary* decoderSettings,
    const std::function<void(const ARRDecodedFramesByIndex&)>& completionHandler) {
  if (!completionHandler || indexes.empty()) return;
  // Each call makes its own queue, so these settings don't disturb a queue that belongs to an
  // output.
  auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
  ArriRawMeta::ArriFileHeaderV3 clipHeader = header();
  queue->configureSettingsBasedOnWrappedMXFStruct(platform::BoxedValue::valueWithPointer(mxfFile_),
                                                  platform::BoxedValue::valueWithPointer(&clipHeader), decoderSettings);
  ARRDecodedFramesByIndex images;
  // Frames are decoded one after the other in ascending order. One that can't be read, fails or
  // times out is left out of the map, so callers must look images up by index and not by position.
  for (const uint64_t index : indexes) {
    auto frame = rawFrameDataAtIndex(index);
    if (!frame) continue;
    // The bytes are handed over through a shared pointer, so they need not die with this loop pass
    // when the wait ends before the decode does.
    auto data = std::make_shared<const platform::Data>(std::move(*frame));
    const auto decoded = platform::WaitForCallback<const std::shared_ptr<AVMImage>&>(
        kFrameDecodeTimeoutSeconds, [&](std::function<void(const std::shared_ptr<AVMImage>&)> reply) {
          queue->asynchronuslyDecodeRawFrameData(data, std::move(reply));
        });
    if (decoded && std::get<0>(*decoded)) images[index] = std::get<0>(*decoded);
  }
  completionHandler(images);
}

platform::Dictionary ARRMxfMediaURLReader::headerMetadata() const {
  ArriRawMeta::ArriFileHeaderV3 copy = header();
  return ARRDecodeQueue::metadataForRawVolumeHeader(&copy);
}

std::optional<AVMFramesPerSeconds> ARRMxfMediaURLReader::playbackRate() const {
  return ARRPlaybackRate(headerMetadata());
}

// ---- ARRMxfMediaURLReader: the reader's answers

bool ARRMxfMediaURLReader::audioNeedsToBeExtracted() const {
  return mxfFile_ && mxfFile_->sound_descriptor_key && !audioURLReader();
}

void ARRMxfMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) {
  if (!block) return;
  // There is a single format to offer, so the block's stop flag has nothing left to cut short and
  // is not read.
  bool stop = false;
  block(ARRDecodedRGBFrame::nativelyDecodedPixelFormat(), &stop);
}

uint64_t ARRMxfMediaURLReader::bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) {
  return mediaType == platform::kAVMediaTypeVideo ? 16 : uint64_t(INT64_MAX);
}

platform::URL ARRMxfMediaURLReader::fileURLForMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) return mediaFileURL();
  if (mediaType == platform::kAVMediaTypeAudio && mxfFile_ && mxfFile_->sound_descriptor_key) return mediaFileURL();
  return platform::URL();
}

void ARRMxfMediaURLReader::updateReaderForMediaType(const std::string& mediaType, const platform::URL& url) {
  if (mediaType == platform::kAVMediaTypeAudio)
    setAudioURLReader(AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, nullptr));
}

platform::MediaTime ARRMxfMediaURLReader::durationOfLongestTrackOfMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    // The reader's own options are passed on, so a frame rate given when the reader was made also
    // sets this duration. The invalid range of an empty clip becomes zero.
    const platform::Dictionary own = options();
    const auto range = timeRangeOfFirstTrackWithMediaType(mediaType, &own);
    return platform::MediaTimeRangeIsValid(range) ? range.duration : platform::kMediaTimeZero;
  }
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto audio = audioURLReader()) return audio->durationOfLongestTrackOfMediaType(mediaType);
  }
  return platform::kMediaTimeZero;
}

platform::MediaTimeRange ARRMxfMediaURLReader::timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                                                  const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    if (frameCount_ <= 0) return platform::kMediaTimeRangeInvalid;
    const platform::Value* given = options ? options->find(kAVMNumericFrameRateKey) : nullptr;
    AVMFramesPerSeconds fps = AVMFrameRate::fpsForFloatingPointFrameRate(kAVMDefaultNumericFrameRate);
    // A numeric rate in the options wins over the header's playback rate, and the default serves
    // only when neither exists.
    if (given && given->isNumber()) {
      fps = AVMFrameRate::fpsForFloatingPointFrameRate(given->doubleValue());
    } else if (const auto playback = playbackRate()) {
      fps = *playback;
    }
    // The rate is a fraction, frames over realSeconds. With 25000 over 1000, a clip of 3 frames
    // lasts 3 * 1000 / 25000 = 0.12 s, kept as whole numbers without rounding.
    const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
    return platform::MediaTimeRangeMake(
        platform::MediaTimeMake(0, timescale),
        platform::MediaTimeMake(int64_t(uint64_t(frameCount_) * fps.realSeconds), timescale));
  }
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto audio = audioURLReader()) return audio->timeRangeOfFirstTrackWithMediaType(mediaType, options);
  }
  return AVMMediaURLReader::timeRangeOfFirstTrackWithMediaType(mediaType, options);
}

std::shared_ptr<AVMMediaEssence> ARRMxfMediaURLReader::videoEssence(const platform::Dictionary* options) {
  if (frameCount_ <= 0) return nullptr;
  return ARRProxyDecodedVideoEssence(
      options,
      [&](const platform::Dictionary& settings) {
        std::shared_ptr<AVMImage> image;
        // The completion block runs before this call returns, which is why image can be captured
        // by reference and returned right after it.
        decodeRawFramesAtIndexes({0}, &settings, [&](const ARRDecodedFramesByIndex& images) {
          if (!images.empty()) image = images.begin()->second;
        });
        return image;
      },
      headerMetadata());
}

std::shared_ptr<ARRMxfVideoMediaReaderOutput> ARRMxfMediaURLReader::unattachedVideoOutput(
    const platform::Dictionary* options) {
  // The decoder made here is only a test that one can be had and is dropped at once.
  if (frameCount_ <= 0 || !ARRRawDecoder::decoderWithDelegate(nullptr)) return nullptr;
  platform::Dictionary outputOptions = options ? *options : platform::Dictionary();
  outputOptions.set(kARRProxyOptionsKey, ARRProxySettingsForOptions(options));
  // The entries are bare pointers into this reader and own nothing. Without a clip object the key
  // stays unset, and the output's queue is then left unconfigured.
  if (mxfFile_) outputOptions.set(kARRMxfStructKey, platform::BoxedValue::valueWithPointer(mxfFile_));
  outputOptions.set(kARRHeaderStructKey, platform::BoxedValue::valueWithPointer(&header_));
  auto output =
      ARRMxfVideoMediaReaderOutput::mediaReaderOutputWithMediaType(platform::kAVMediaTypeVideo, &outputOptions);
  if (!output) return nullptr;
  if (const auto playback = playbackRate()) output->setNativeFPS(*playback);
  return output;
}

bool ARRMxfMediaURLReader::beginReading() {
  if (outputs().empty()) return false;
  // With sound present, the audio reader's answer decides; the video side needs no start of its
  // own here.
  if (const auto audio = audioURLReader()) return audio->beginReading();
  return true;
}

ArriRawMeta::ArriFileHeaderV3 ARRMxfMediaURLReader::header() const {
  std::lock_guard lock(readerMutex_);
  return header_;
}
// Takes effect for frames built afterwards; a build in progress finishes first because it holds
// the same mutex.
void ARRMxfMediaURLReader::setHeader(const ArriRawMeta::ArriFileHeaderV3& header) {
  std::lock_guard lock(readerMutex_);
  header_ = header;
}
