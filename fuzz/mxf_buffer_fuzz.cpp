// Feeds arbitrary bytes to the MXF library's set-up from a buffer and, over
// the same bytes, to the opening through the read callback, then asks for
// what a clip reader asks: spans, checks, recovery, ARRI metadata and
// per-frame headers. Every input must end in a status code, never a crash,
// a hang or a read outside the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera_raw/arri/mxf/arri_mxf_metadata.h"

namespace {

struct Input {
  const uint8_t* bytes;
  size_t length;
};

int64_t ReadInput(void* destination, uint64_t offset, uint64_t count, void* user) {
  const auto* input = static_cast<const Input*>(user);
  if (offset >= input->length) return 0;
  const uint64_t available = count < input->length - offset ? count : input->length - offset;
  std::memcpy(destination, input->bytes + offset, available);
  return static_cast<int64_t>(available);
}

void Quiet(const char*, int) {}

void AskAboutFrames(mxf_file_t* file) {
  for (uint64_t frame = 0; frame < 3; ++frame) {
    uint64_t offset = 0, size = 0;
    uint32_t length = 0, samples = 0, channels = 0;
    mxf_get_video_frame_span(file, frame, &offset, &size);
    mxf_get_content_package_length(file, frame, &length);
    mxf_check_video_frame_complete(file, frame);
    if (mxf_get_number_of_audio_channels(file, &channels) == MXF_OK) {
      mxf_get_audio_samples(file, frame, &samples);
      for (uint32_t channel = 0; channel < channels && channel < 4; ++channel) {
        mxf_get_audio_frame_span(file, frame, channel, &offset, &size);
        mxf_check_audio_frame_complete(file, frame, channel);
      }
    }
  }
}

void AskAboutArriMetadata(mxf_file_t* file) {
  static uint8_t header[MXF_ARRI_HEADER_SIZE];
  uint8_t block[MXF_ARRI_DYNAMIC_BLOCK_SIZE];
  mxf_get_clip_metadata(file, header);
  for (uint32_t index = 0; index < 4; ++index) {
    const mxf_arri_lut_t* lut = nullptr;
    mxf_arri_look_header_t look;
    if (mxf_get_clip_lut(file, index, &lut, &look) == MXF_OK) (void)mxf_arriraw_get_lut_data_offset(lut);
  }
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  mxf_get_look_meta_buffer(file, &bytes, &length);
  mxf_get_frame_dyn_metadata(file, 0, block);
  mxf_get_frame_metadata(file, 1, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  mxf_log_init(0, Quiet);
  if (length > UINT32_MAX) return 0;
  // A copy of exactly the input, so that a read past its end is caught.
  std::vector<uint8_t> copy(bytes, bytes + length);
  Input input{copy.data(), copy.size()};

  mxf_file_t file;
  if (mxf_file_init(&file, 0) == MXF_OK) {
    file.read = ReadInput;
    file.user_data = &input;
    if (mxf_init_header_from_buffer(&file, copy.data(), static_cast<uint32_t>(copy.size())) == MXF_OK &&
        mxf_init_index_access(&file) == MXF_OK) {
      AskAboutFrames(&file);
      if (mxf_read_arri_metadata(&file) == MXF_OK) AskAboutArriMetadata(&file);
      mxf_recovery_t record;
      mxf_attempt_recovery(&file, &record);
    }
  }
  mxf_release(&file);

  int32_t status = 0;
  mxf_file_t* clip = mxf_open(ReadInput, &input, &status);
  if (clip) {
    AskAboutFrames(clip);
    AskAboutArriMetadata(clip);
    mxf_recovery_t record;
    if (status == 1 && mxf_attempt_recovery(clip, &record) == MXF_OK) mxf_apply_recovery(clip, &record);
    mxf_close(clip);
  }
  return 0;
}
