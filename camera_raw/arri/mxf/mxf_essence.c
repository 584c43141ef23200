/* Where each frame's picture and audio bytes lie: the content-package
 * layout, offsets and spans, the audio sample sequence, completeness checks
 * and the recovery of a duration that was never written. */
#include <stdlib.h>
#include <string.h>

#include "camera_raw/arri/mxf/mxf_internal.h"

/* The searched key has to lie within this many bytes of the computed position, and file->scratch
   must hold as many. */
#define LAYOUT_READ_SIZE 512u
/* A 16-byte key and 8 bytes for the length field behind it. */
#define CHECK_READ_SIZE 24u
/* Two single bytes, then a four-byte big-endian offset. */
#define DELTA_ENTRY_LENGTH 6u
/* The eight-byte stream offset takes up bytes 3 to 10 of an entry. */
#define INDEX_ENTRY_LENGTH 15u

/* Audio samples per frame for 48 kHz audio, by edit rate × 1000. */
typedef struct {
  /* Edit rate times 1000, cut to an integer: 30000/1001 gives 29970. */
  uint32_t rate_key;
  uint32_t base_samples;
  /* Length of the repeating pattern in frames; 0 means that each frame has exactly base_samples. */
  uint32_t sequence_length;
  /* Bit i set means one extra sample in frame i of the pattern. */
  uint32_t sequence_mask;
} audio_sequence_t;

/* At 29.97 a frame lasts 1601.6 samples. Mask 0x15 sets bits 0, 2 and 4, so five frames hold 1602,
   1601, 1602, 1601 and 1602, together 8008 = 5 * 1601.6. At 59.94, mask 0x1B gives four frames of
   801 and one of 800, together 4004. */
static const audio_sequence_t audio_sequences[] = {
    {23976, 2002, 0, 0}, {24000, 2000, 0, 0}, {25000, 1920, 0, 0},   {29970, 1601, 5, 0x15}, {30000, 1600, 0, 0},
    {48000, 1000, 0, 0}, {50000, 960, 0, 0},  {59940, 800, 5, 0x1B}, {60000, 800, 0, 0},
};

static uint32_t delta_entry_count(const mxf_file_t* file) { return mxf_be32(file->delta_entry_array.ptr); }

/* The entries follow an 8-byte head of count and entry length. The index is not checked here;
   callers keep it below the count that build_layout accepted. */
static const uint8_t* delta_entry(const mxf_file_t* file, uint32_t index) {
  return file->delta_entry_array.ptr + 8 + (uint64_t)index * DELTA_ENTRY_LENGTH;
}

static uint32_t element_delta(const mxf_file_t* file, uint32_t index) { return mxf_be32(delta_entry(file, index) + 2); }

/* Tells whether frames can be located at all. That takes the delta entry array and either a
   constant size per frame or index entries. */
int32_t mxf_prepare_index_entry(mxf_file_t* file) {
  if (!file) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  if ((file->edit_unit_byte_count == 0 && !(file->state & MXF_STATE_INDEX_ENTRIES)) || !file->delta_entry_array.ptr) {
    mxf_log(0, "%s: not initialized!", __func__);
    return MXF_ERR_NOT_INIT;
  }
  return MXF_OK;
}

/* Needs the edit rate and audio_present to be set already. On an unknown rate the sequence fields
   are left as they were, and the caller has to give up audio. */
int32_t mxf_setup_audio_sample_sequence_from_rate(mxf_file_t* file) {
  if (!file || !file->audio_present) {
    mxf_log(0, "Error: %s called for uninitialized file", __func__);
    return MXF_ERR_NOT_INIT;
  }
  if (file->edit_rate_denominator != 0) {
    /* Widened before the multiplication, because a numerator above 4294967 would overflow 32 bits. */
    uint64_t rate_key = (uint64_t)file->edit_rate_numerator * 1000 / file->edit_rate_denominator;
    for (size_t i = 0; i < sizeof audio_sequences / sizeof audio_sequences[0]; ++i) {
      if (audio_sequences[i].rate_key == rate_key) {
        file->audio_base_samples = audio_sequences[i].base_samples;
        file->audio_sequence_length = audio_sequences[i].sequence_length;
        file->audio_sequence_mask = audio_sequences[i].sequence_mask;
        return MXF_OK;
      }
    }
  }
  mxf_log(0, "Error: %s does not know edit rate %lu/%lu", __func__, (unsigned long)file->edit_rate_numerator,
          (unsigned long)file->edit_rate_denominator);
  return MXF_ERR_RANGE;
}

/* Offset of the body partition pack that follows the header metadata. */
static int body_partition_offset(const mxf_file_t* file, uint64_t* offset) {
  /* The header partition pack is taken to fill one header_kag_size, with the metadata after it.
     The result is nonzero only if neither sum overflows. */
  return mxf_add(file->header_partition_offset, file->header_kag_size, offset) &&
         mxf_add(*offset, file->header_byte_count, offset);
}

/* An item of the picture or sound descriptor (through the primer, 2-byte
 * lengths) of the key record's expected length. */
static int32_t descriptor_item(mxf_file_t* file, const buffer_spec_t* set, const mxf_match_key_t* key,
                               const uint8_t** value, const char* invalid_message) {
  buffer_spec_t item;
  int32_t result = mxf_find_local_tag_via_key(file, &item, set, key, 2, 1);
  /* A negative key length accepts items of varying size. Otherwise the length must match exactly,
     because the callers read fixed four or eight bytes from the value without checking again. */
  if (result == MXF_OK && key->length >= 0 && item.len != (uint64_t)key->length) {
    mxf_log(0, invalid_message, "mxf_init_content_package");
    return MXF_ERR_MALFORMED;
  }
  if (result == MXF_OK) *value = item.ptr;
  /* A missing item is passed on without a message, so that the caller decides whether it is
     optional. *value is set only on success. */
  return result;
}

/* Works out once where picture and audio sit inside a content package. It reads the body partition
   pack, then the start of the first picture element, then the picture and sound descriptors. Each
   failure returns before layout_ready is set, so the next call starts over. */
static int32_t build_layout(mxf_file_t* file) {
  const char* name = "mxf_init_content_package";
  if (!file->header_metadata.ptr || mxf_prepare_index_entry(file) != MXF_OK || !file->scratch) {
    mxf_log(0, "%s: not initialized", name);
    return MXF_ERR_NOT_INIT;
  }
  uint64_t deltas = delta_entry_count(file);
  /* Entry 1 is the picture and the audio channels start at entry 2, so fewer than two entries
     can't describe a package. */
  if (deltas < 2 || mxf_be32(file->delta_entry_array.ptr + 4) != DELTA_ENTRY_LENGTH ||
      deltas > (file->delta_entry_array.len - 8) / DELTA_ENTRY_LENGTH) {
    mxf_log(0, "%s: error in delta entry array", name);
    return MXF_ERR_MALFORMED;
  }
  /* Byte 1 of the entry is the slice number. Only in slice 0 does the delta count from the start
     of the content package, which is how it is used below. */
  if (delta_entry(file, 1)[1] != 0) {
    mxf_log(0, "%s: error in video delta entry", name);
    return MXF_ERR_MALFORMED;
  }
  /* The entries after the first two are audio channels, one each: six entries mean four channels. */
  uint32_t channels = (uint32_t)(deltas - 2);

  uint64_t offset;
  if (!body_partition_offset(file, &offset)) return MXF_ERR_MALFORMED;
  int64_t got = mxf_file_read(file, file->scratch, offset, LAYOUT_READ_SIZE);
  if (got < 0) return (int32_t)got;
  /* Limited to the bytes really read, since a file may end before the full window. */
  buffer_spec_t range = {file->scratch, (uint64_t)got};
  uint8_t* pack = NULL;
  uint64_t pack_length = 0;
  int32_t result = mxf_find_klv(&range, &mxf_key_generic_partition_pack, NULL, &pack, &pack_length, NULL);
  if (result < 0) {
    mxf_log(2, "%s: no partition pack key found", name);
    return result;
  }
  /* The index byte count ends at byte 48 of the pack. Both the declared length and the bytes left
     in the buffer must reach that far, as the pack may begin late in the window. */
  if (pack_length < 48 || (uint64_t)got - (uint64_t)(pack - file->scratch) < 48) return MXF_ERR_MALFORMED;
  /* Copied out now, because the next read overwrites the scratch buffer that pack points into. */
  uint32_t body_kag = mxf_be32(pack + 4);
  uint64_t body_index_bytes = mxf_be64(pack + 40);

  uint64_t picture_at;
  /* Start of the first frame's picture element: past the partition pack and the index bytes to the
     first content package, then on by the picture's delta. */
  if (!mxf_add(offset, body_kag, &picture_at) || !mxf_add(picture_at, body_index_bytes, &picture_at) ||
      !mxf_add(picture_at, element_delta(file, 1), &picture_at))
    return MXF_ERR_MALFORMED;
  got = mxf_file_read(file, file->scratch, picture_at, LAYOUT_READ_SIZE);
  if (got < 0) return (int32_t)got;
  range.len = (uint64_t)got;
  uint32_t ber_size = 0;
  /* Only the size of the length field is wanted here; a 4-byte field makes key and length 20
     bytes. */
  result = mxf_find_klv(&range, file->picture_wrapping_key, NULL, NULL, NULL, &ber_size);
  if (result < 0) {
    mxf_log(2, "%s: no picture wrapping key found", name);
    return result;
  }
  uint64_t video_kl_size = 16 + (uint64_t)ber_size;

  buffer_spec_t descriptor;
  result = mxf_find_section_with_len(file, &descriptor, NULL, &file->header_metadata, file->picture_descriptor_key);
  if (result != MXF_OK) {
    mxf_log(2, "%s: no picture essence descriptor found", name);
    return result;
  }
  const uint8_t* value = NULL;
  /* This item is optional. When present, the image starts that many bytes into the element's
     value, and the distance is added to video_kl_size so that subtracting it from a picture
     position always leads back to the key. */
  result = descriptor_item(file, &descriptor, &mxf_key_picture_essence_image_start_offset, &value,
                           "%s: invalid image start offset tag");
  if (result == MXF_OK) {
    video_kl_size += mxf_be32(value);
  } else if (result != MXF_ERR_NOT_FOUND) {
    return result;
  }
  uint64_t video_offset = (uint64_t)element_delta(file, 1) + video_kl_size;
  /* Offsets within a package are stored and handed out in 32 bits. A delta of 512 and a 20-byte
     key and length give 532. */
  if (video_offset > UINT32_MAX) return MXF_ERR_MALFORMED;
  mxf_log(4, "%s: video offset 0x%08lx", name, (unsigned long)video_offset);

  const uint8_t* width = NULL;
  const uint8_t* height = NULL;
  result = descriptor_item(file, &descriptor, &mxf_key_picture_essence_stored_width, &width,
                           "%s: invalid container height tag");
  /* The height is looked up only after the width was found, so that result keeps the first
     failure. */
  if (result == MXF_OK)
    result = descriptor_item(file, &descriptor, &mxf_key_picture_essence_stored_height, &height,
                             "%s: invalid container height tag");
  if (result != MXF_OK) {
    if (result == MXF_ERR_NOT_FOUND) mxf_log(0, "%s: invalid container height tag", name);
    return result;
  }
  const uint8_t* rate = NULL;
  result =
      descriptor_item(file, &descriptor, &mxf_key_file_descriptor_sample_rate, &rate, "%s: invalid sample rate tag");
  if (result != MXF_OK) {
    if (result == MXF_ERR_NOT_FOUND) mxf_log(0, "%s: no sample rate found in picture essence descriptor", name);
    return result;
  }
  /* Picture fields are stored only after all the required picture items were found, so a failure
     above leaves the previous values in place. */
  file->video_kl_size = (uint32_t)video_kl_size;
  file->video_offset = (uint32_t)video_offset;
  file->stored_width = mxf_be32(width);
  file->stored_height = mxf_be32(height);
  mxf_log(4, "%s: video container size %lux%lu", name, (unsigned long)file->stored_width,
          (unsigned long)file->stored_height);
  /* The sample rate is a fraction: a four-byte numerator, then a four-byte denominator. */
  file->edit_rate_numerator = mxf_be32(rate);
  file->edit_rate_denominator = mxf_be32(rate + 4);
  file->body_kag_size = body_kag;
  file->body_index_byte_count = body_index_bytes;

  /* Without a sound descriptor key the clip is laid out as picture only. */
  if (file->sound_descriptor_key) {
    result = mxf_find_section_with_len(file, &descriptor, NULL, &file->header_metadata, file->sound_descriptor_key);
    if (result != MXF_OK) {
      mxf_log(2, "%s: no sound essence descriptor found", name);
      return result;
    }
    result = descriptor_item(file, &descriptor, &mxf_key_file_descriptor_sample_rate, &rate,
                             "%s: invalid sound essence sample rate tag");
    if (result != MXF_OK) {
      if (result == MXF_ERR_NOT_FOUND) mxf_log(0, "%s: invalid sound essence sample rate tag", name);
      return result;
    }
    const uint8_t* bits = NULL;
    result = descriptor_item(file, &descriptor, &mxf_key_generic_sound_essence_quantization_bits, &bits,
                             "%s: invalid sound essence quantization bits tag");
    if (result != MXF_OK) {
      if (result == MXF_ERR_NOT_FOUND) mxf_log(0, "%s: invalid sound essence quantization bits tag", name);
      return result;
    }
    file->audio_rate = mxf_be32(rate);
    file->quantization_bits = mxf_be32(bits);
    /* Must be set before the sequence setup, which refuses a file without audio, and is taken back
       if the rate is unknown. */
    file->audio_present = 1;
    /* A 16-byte key and a 4-byte length, assumed here rather than measured as for the picture. */
    file->audio_kl_size = 20;
    file->audio_channel_count = channels;
    if (mxf_setup_audio_sample_sequence_from_rate(file) != MXF_OK) {
      file->audio_present = 0;
      mxf_log(0, "%s: could not set up audio sample sequence", name);
      return MXF_ERR_MALFORMED;
    }
  }
  /* Set last, since mxf_ensure_layout skips all the work once it is 1. */
  file->layout_ready = 1;
  return MXF_OK;
}

/* Does not check file for null, so callers must. After a success it costs nothing, but a failed
   layout is tried again on each call. */
int32_t mxf_ensure_layout(mxf_file_t* file) { return file->layout_ready ? MXF_OK : build_layout(file); }

int32_t mxf_get_duration(mxf_file_t* file, uint64_t* count) {
  if (!file || !count) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  /* A duration that was never written is an error with a count of 0, so that it is not mistaken
     for an empty clip. */
  if (file->state & MXF_STATE_DURATION_MISSING) {
    *count = 0;
    return MXF_ERR_UNAVAILABLE;
  }
  *count = file->duration;
  return MXF_OK;
}

/* With an unknown duration each frame number passes. mxf_count_frames depends on this to probe
   beyond what is known. */
static int frame_in_range(const mxf_file_t* file, uint64_t frame) {
  return (file->state & MXF_STATE_DURATION_MISSING) || frame < file->duration;
}

/* Offset of frame n from its index table entry held in memory. */
static int32_t indexed_offset(mxf_file_t* file, uint64_t frame, uint64_t* stream_offset) {
  const char* name = "mxf_get_content_package_offset";
  if (!(file->state & MXF_STATE_INDEX_IN_MEMORY) || !file->index_data.ptr || file->index_duration == 0) {
    mxf_log(0, "%s: can not load yet!", name);
    return MXF_ERR_UNAVAILABLE;
  }
  /* Segments hold index_duration frames each: with 100, frame 250 is entry 50 of segment 2. */
  uint64_t segment = frame / file->index_duration;
  uint64_t position = frame % file->index_duration;
  /* The first segment can be found without a stride; later ones can't, and a zero stride would
     silently lead back to the first. */
  if (segment > 0 && file->index_segment_stride == 0) {
    mxf_log(0, "%s: can not load yet!", name);
    return MXF_ERR_UNAVAILABLE;
  }
  uint64_t at;
  /* Segments are taken to lie at equal distances. 17 bytes cover the key and the first byte of the
     length, the least needed to go on parsing. */
  if (!mxf_mul(segment, file->index_segment_stride, &at) || !mxf_add(at, file->index_first_segment_offset, &at) ||
      at > file->index_data.len || file->index_data.len - at < 17) {
    mxf_log(0, "%s: can not load yet!", name);
    return MXF_ERR_UNAVAILABLE;
  }
  const uint8_t* key = file->index_data.ptr + at;
  /* Confirms that the computed position really starts an index segment before its bytes are read
     as one. */
  int32_t result = mxf_check_key(key, &mxf_key_index_table);
  if (result != MXF_OK) return result;
  uint64_t length = 0;
  uint32_t ber = 0;
  result = mxf_parse_length(key + 16, file->index_data.len - at - 16, &length, &ber);
  if (result != MXF_OK) return result;
  /* The entry array's offset counts from the segment's value, so the key and the measured length
     field are added first. The same array offset serves for all segments. */
  uint64_t array_at = at + 16 + ber + (uint64_t)file->index_entry_array_offset;
  if (array_at > file->index_data.len || file->index_data.len - array_at < 8) {
    mxf_log(0, "%s: can not load yet!", name);
    return MXF_ERR_UNAVAILABLE;
  }
  const uint8_t* array = file->index_data.ptr + array_at;
  uint64_t count = mxf_be32(array);
  uint64_t entry_length = mxf_be32(array + 4);
  if (entry_length != INDEX_ENTRY_LENGTH) {
    mxf_log(0, "%s: can not handle index array element length %lu!", name, (unsigned long)entry_length);
    return MXF_ERR_MALFORMED;
  }
  /* A segment may hold fewer entries than index_duration suggests, so position is compared with
     the count stored in this one. */
  if (count <= position) {
    mxf_log(0, "%s: element count %lu, need index %lu!", name, (unsigned long)count, (unsigned long)position);
    return MXF_ERR_MALFORMED;
  }
  /* Skips the 8-byte head of the array: position 50 lies 8 + 750 bytes in. The count comes from
     the file, so the entry itself is checked against the loaded data too. */
  uint64_t entry_at = array_at + 8 + position * INDEX_ENTRY_LENGTH;
  if (entry_at > file->index_data.len || file->index_data.len - entry_at < INDEX_ENTRY_LENGTH) {
    mxf_log(0, "%s: can not load yet!", name);
    return MXF_ERR_UNAVAILABLE;
  }
  *stream_offset = mxf_be64(file->index_data.ptr + entry_at + 3);
  return MXF_OK;
}

/* Gives the absolute file position of a frame's content package, on which the span and length
   functions build. A caller that gets MXF_OK may rely on the layout fields being filled in. */
int32_t mxf_get_content_package_offset(mxf_file_t* file, uint64_t frame, uint64_t* offset) {
  if (!file || !offset) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  /* Comes first because the base below uses body_kag_size and body_index_byte_count, which the
     layout fills in. */
  int32_t result = mxf_ensure_layout(file);
  if (result != MXF_OK) return result;
  if (!frame_in_range(file, frame)) {
    mxf_log(0, "%s: frame requested %llu, duration %llu", __func__, (unsigned long long)frame,
            (unsigned long long)file->duration);
    return MXF_ERR_RANGE;
  }
  uint64_t base;
  /* The same base as in build_layout: the first content package follows the body partition pack
     and its index bytes. */
  if (!body_partition_offset(file, &base) || !mxf_add(base, file->body_kag_size, &base) ||
      !mxf_add(base, file->body_index_byte_count, &base))
    return MXF_ERR_MALFORMED;
  uint64_t relative = 0;
  /* Index entries are used when frames vary in size. Otherwise frame times size is enough: frame 3
     at 1000000 bytes starts 3000000 behind the base. */
  if (file->state & MXF_STATE_INDEX_ENTRIES) {
    result = indexed_offset(file, frame, &relative);
    if (result != MXF_OK) return result;
  } else if (!mxf_mul(frame, file->edit_unit_byte_count, &relative)) {
    return MXF_ERR_MALFORMED;
  }
  if (!mxf_add(base, relative, offset)) return MXF_ERR_MALFORMED;
  return MXF_OK;
}

int32_t mxf_get_content_package_length(mxf_file_t* file, uint64_t frame, uint32_t* length) {
  if (!file || !length) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint64_t start = 0;
  int32_t result = mxf_get_content_package_offset(file, frame, &start);
  if (result != MXF_OK) return result;
  uint64_t end = 0;
  /* The last frame has no successor, so it ends at the footer partition. With an unknown duration
     the next frame's offset is used in each case. */
  if (!(file->state & MXF_STATE_DURATION_MISSING) && frame + 1 == file->duration) {
    /* Partition offsets count from the header partition, after any run-in. */
    if (!mxf_add(file->footer_partition_offset, file->header_partition_offset, &end)) return MXF_ERR_MALFORMED;
  } else {
    result = mxf_get_content_package_offset(file, frame + 1, &end);
    if (result != MXF_OK) return result;
  }
  /* An end before the start would wrap to a huge length, and the result has to fit 32 bits. */
  if (end < start || end - start > UINT32_MAX) return MXF_ERR_MALFORMED;
  *length = (uint32_t)(end - start);
  return MXF_OK;
}

/* The picture lies at the same place in each package, so the frame number is neither used nor
   checked. */
int32_t mxf_get_video_relative_offset(mxf_file_t* file, uint64_t frame, uint32_t* offset) {
  (void)frame;
  if (!file || !offset) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = mxf_ensure_layout(file);
  if (result != MXF_OK) return result;
  *offset = file->video_offset;
  return MXF_OK;
}

int32_t mxf_get_number_of_audio_channels(mxf_file_t* file, uint32_t* count) {
  if (!file || !count) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = mxf_ensure_layout(file);
  if (result != MXF_OK) return result;
  /* Tells a clip without a sound descriptor from one whose count is zero. */
  if (!file->audio_present) return MXF_ERR_UNAVAILABLE;
  *count = file->audio_channel_count;
  return MXF_OK;
}

/* Like the picture's offset, this is the same for each frame, so an out-of-range frame is not
   noticed here. */
int32_t mxf_get_audio_relative_offset(mxf_file_t* file, uint64_t frame, uint32_t channel, uint32_t* offset) {
  (void)frame;
  if (!file || !offset) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = mxf_ensure_layout(file);
  if (result != MXF_OK) return result;
  if (!file->audio_present) return MXF_ERR_UNAVAILABLE;
  /* Also keeps the delta entry lookup below inside the array. */
  if (channel >= file->audio_channel_count) return MXF_ERR_RANGE;
  /* Channel 0 is entry 2, behind the first two entries. Adding audio_kl_size moves from the key to
     the first sample. */
  uint64_t relative = (uint64_t)element_delta(file, channel + 2) + file->audio_kl_size;
  if (relative > UINT32_MAX) return MXF_ERR_MALFORMED;
  *offset = (uint32_t)relative;
  return MXF_OK;
}

int32_t mxf_get_audio_samples(mxf_file_t* file, uint64_t frame, uint32_t* samples) {
  if (!file || !samples) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = mxf_ensure_layout(file);
  if (result != MXF_OK) return result;
  if (!file->audio_present) {
    mxf_log(0, "Error: %s called for uninitialized file", __func__);
    return MXF_ERR_NOT_INIT;
  }
  if (!frame_in_range(file, frame)) {
    mxf_log(0, "Error: %s frame id out of range (%llu)", __func__, (unsigned long long)frame);
    return MXF_ERR_RANGE;
  }
  uint32_t count = file->audio_base_samples;
  /* The pattern repeats from frame 0. At 29.97, frame 6 uses bit 1 of 0x15 and has 1601 samples,
     frame 7 uses bit 2 and has 1602. The length test also avoids a modulo by zero. */
  if (file->audio_sequence_length) count += (file->audio_sequence_mask >> (frame % file->audio_sequence_length)) & 1;
  *samples = count;
  return MXF_OK;
}

/* The size follows from the stored dimensions at 12 bits per pixel, not from the element's length
   field: 2880 x 1620 gives 6998400 bytes. The product is formed in 64 bits. */
int32_t mxf_get_video_frame_span(mxf_file_t* file, uint64_t frame, uint64_t* offset, uint64_t* size) {
  if (!file || !offset || !size) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint64_t start = 0;
  /* Must precede the use of video_offset and the stored dimensions, as this call builds the
     layout. */
  int32_t result = mxf_get_content_package_offset(file, frame, &start);
  if (result != MXF_OK) return result;
  if (!mxf_add(start, file->video_offset, offset)) return MXF_ERR_MALFORMED;
  *size = (uint64_t)file->stored_width * file->stored_height * 3 / 2;
  return MXF_OK;
}

/* The size counts three bytes per sample, so 1920 samples are 5760 bytes. The channel is checked
   by the first call and the frame by the second. */
int32_t mxf_get_audio_frame_span(mxf_file_t* file, uint64_t frame, uint32_t channel, uint64_t* offset, uint64_t* size) {
  if (!file || !offset || !size) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint32_t relative = 0;
  int32_t result = mxf_get_audio_relative_offset(file, frame, channel, &relative);
  if (result != MXF_OK) return result;
  uint32_t samples = 0;
  result = mxf_get_audio_samples(file, frame, &samples);
  if (result != MXF_OK) return result;
  uint64_t start = 0;
  result = mxf_get_content_package_offset(file, frame, &start);
  if (result != MXF_OK) return result;
  if (!mxf_add(start, relative, offset)) return MXF_ERR_MALFORMED;
  *size = (uint64_t)samples * 3;
  return MXF_OK;
}

/* Reads the 24 bytes at offset and compares their key; bytes past the end of
 * the file read as zero, which never match. */
static int32_t check_key_at(mxf_file_t* file, uint64_t offset, const mxf_match_key_t* key, uint8_t bytes[24]) {
  int64_t got = mxf_file_read(file, bytes, offset, CHECK_READ_SIZE);
  if (got < 0) return (int32_t)got;
  /* The bytes stay with the caller, who can parse the length behind the key without another read. */
  return mxf_check_key(bytes, key);
}

/* Judges a frame without reading its picture: the picture key must be in place, and the element's
   own length must lead to the key expected next. A frame cut off midway fails the second test. */
int32_t mxf_check_video_frame_complete(mxf_file_t* file, uint64_t frame) {
  if (!file) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint64_t picture = 0;
  uint64_t size = 0;
  int32_t result = mxf_get_video_frame_span(file, frame, &picture, &size);
  if (result != MXF_OK) return result;
  /* video_kl_size includes the image start offset, so this lands on the key even when the image
     begins later in the value. */
  uint64_t key_at = picture - file->video_kl_size;
  uint8_t bytes[CHECK_READ_SIZE];
  result = check_key_at(file, key_at, file->picture_wrapping_key, bytes);
  if (result != MXF_OK) return result;
  uint64_t length = 0;
  uint32_t ber = 0;
  result = mxf_parse_length(bytes + 16, CHECK_READ_SIZE - 16, &length, &ber);
  if (result != MXF_OK) return result;
  uint64_t end;
  if (!mxf_add(key_at, 16 + (uint64_t)ber, &end) || !mxf_add(end, length, &end)) return MXF_ERR_MALFORMED;
  /* With audio the picture is followed directly by a sound element, otherwise by a fill item. */
  const mxf_match_key_t* next = file->audio_present ? file->sound_wrapping_key : &mxf_key_fill_item;
  return check_key_at(file, end, next, bytes);
}

/* Unlike the picture check, the end comes from the expected sample count, not from the stored
   length. A channel with a different number of samples therefore misses the fill item that has to
   follow. */
int32_t mxf_check_audio_frame_complete(mxf_file_t* file, uint64_t frame, uint32_t channel) {
  if (!file) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint64_t samples_at = 0;
  uint64_t size = 0;
  int32_t result = mxf_get_audio_frame_span(file, frame, channel, &samples_at, &size);
  if (result != MXF_OK) return result;
  uint8_t bytes[CHECK_READ_SIZE];
  result = check_key_at(file, samples_at - file->audio_kl_size, file->sound_wrapping_key, bytes);
  if (result != MXF_OK) return result;
  uint64_t end;
  if (!mxf_add(samples_at, size, &end)) return MXF_ERR_MALFORMED;
  return check_key_at(file, end, &mxf_key_fill_item, bytes);
}

/* Counts from frame 0 up to the first incomplete one. It does not return MXF_OK: the result is the
   reason why counting stopped, and the caller must tell an ordinary end from a real error. */
int32_t mxf_count_frames(mxf_file_t* file, uint64_t* count) {
  if (!file || !count) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  *count = 0;
  int32_t result = mxf_ensure_layout(file);
  if (result != MXF_OK) return result;
  uint64_t frame = 0;
  /* Has no bound of its own. It ends when a check fails, at the latest when reads past the end of
     the file give zeros that match no key, or when a known duration is reached. */
  for (;; ++frame) {
    result = mxf_check_video_frame_complete(file, frame);
    /* Audio is looked at only after the picture passed, and the first failing channel rejects the
       whole frame. */
    for (uint32_t channel = 0; result == MXF_OK && file->audio_present && channel < file->audio_channel_count;
         ++channel)
      result = mxf_check_audio_frame_complete(file, frame, channel);
    if (result != MXF_OK) break;
  }
  *count = frame;
  mxf_log(4, "%s: found %llu complete frames, res %ld", __func__, (unsigned long long)frame, (long)result);
  return result;
}

int32_t mxf_attempt_recovery(mxf_file_t* file, mxf_recovery_t* record) {
  if (!file) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint64_t count = 0;
  int32_t result = mxf_count_frames(file, &count);
  /* These two codes mean that an expected key was not there, which is taken as the end of the
     recorded frames. Other codes, such as a read error, say nothing about the length, so the
     duration stays unknown. */
  if (result != MXF_ERR_NOT_FOUND && result != MXF_ERR_NOT_SMPTE) {
    mxf_log(2, "%s: failed, res %ld", __func__, (long)result);
    return result;
  }
  mxf_log(4, "%s: success, res %ld", __func__, (long)result);
  /* From here on the duration counts as known, and frame numbers are checked against it again. */
  file->state &= ~(uint32_t)MXF_STATE_DURATION_MISSING;
  file->duration = count;
  /* The record is optional. It lets mxf_apply_recovery restore the count later without scanning,
     and the UMID ties it to this clip. */
  if (record) {
    memcpy(record->umid, file->package_umid, MXF_UMID_SIZE);
    record->frame_count = count;
  }
  return MXF_OK;
}

int32_t mxf_apply_recovery(mxf_file_t* file, const mxf_recovery_t* record) {
  if (!file || !record) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  /* A record made from another clip would set a wrong duration, so it is refused before the state
     is changed. */
  if (memcmp(record->umid, file->package_umid, MXF_UMID_SIZE) != 0) {
    mxf_log(0, "%s: UMID mismatch", __func__);
    return MXF_ERR_ARGUMENT;
  }
  /* Without clearing the flag, mxf_get_duration would go on reporting the duration as unavailable.
     The frame count is taken from the record as it is, without a new scan. */
  file->state &= ~(uint32_t)MXF_STATE_DURATION_MISSING;
  file->duration = record->frame_count;
  return MXF_OK;
}
