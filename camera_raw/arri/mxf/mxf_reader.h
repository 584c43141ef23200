/* Reader of MXF clips that hold one clip of frame-wrapped ARRIRAW picture
 * essence, optionally with frame-wrapped AES3 audio, one content package per
 * edit unit. All file access goes through a read callback that the caller
 * supplies; every operation returns one of the status codes below. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. Callers rely on the exact numbers; there is no -8. */
enum {
  MXF_OK = 0,
  MXF_ERR_ARGUMENT = -1,     /* missing argument or object not set up */
  MXF_ERR_RANGE = -2,        /* number out of range */
  MXF_ERR_MEMORY = -3,       /* allocation failed */
  MXF_ERR_READ = -4,         /* the read callback reported an error */
  MXF_ERR_NO_HEADER = -5,    /* no header partition at the start of the file */
  MXF_ERR_NOT_FOUND = -6,    /* key mismatch, end of range, tag absent */
  MXF_ERR_NOT_SMPTE = -7,    /* the bytes at a key position are not a SMPTE label */
  MXF_ERR_MALFORMED = -9,    /* bad length, inconsistent sizes */
  MXF_ERR_NOT_INIT = -10,    /* index or content-package layout missing */
  MXF_ERR_UNAVAILABLE = -11, /* duration, index entries or optional metadata absent */
  MXF_ERR_TOO_SMALL = -12,   /* a fixed buffer is too small */
  MXF_ERR_NO_PICTURE = -13   /* no picture essence this library can read */
};

/* State flags of a clip. */
enum { MXF_STATE_DURATION_MISSING = 1u << 0, MXF_STATE_INDEX_IN_MEMORY = 1u << 2, MXF_STATE_INDEX_ENTRIES = 1u << 3 };

#define MXF_SCRATCH_SIZE 131072u
#define MXF_ARRI_HEADER_SIZE 4096u
#define MXF_ARRI_LOOK_BLOCK_SIZE 1048576u
#define MXF_ARRI_DYNAMIC_BLOCK_SIZE 256u
#define MXF_UMID_SIZE 32u

/* One known universal label: a candidate matches when (candidate AND mask)
 * equals key, byte for byte. */
typedef struct mxf_match_key {
  uint8_t key[16];
  uint8_t mask[16];
  uint8_t local_tag[2]; /* static local tag, most significant byte first */
  int32_t length;       /* expected value length of an item; -1 variable */
  uint32_t type;        /* descriptive flags, not read by any operation */
  const char* name;
} mxf_match_key_t;

typedef struct buffer_spec {
  uint8_t* ptr;
  uint64_t len;
} buffer_spec_t;

/* Batch or array as stored: big-endian item count, big-endian item length,
 * then the items. */
typedef struct mxf_batch {
  uint8_t count[4];
  uint8_t item_length[4];
  uint8_t items[];
} mxf_batch;

/* Delivers up to count bytes at the file offset into dest; the number of
 * bytes delivered, 0 at the end of the file, negative on error. */
typedef int64_t (*mxf_read_callback_t)(void* dest, uint64_t offset, uint64_t count, void* user_data);

typedef struct mxf_recovery {
  uint8_t umid[MXF_UMID_SIZE];
  uint64_t frame_count;
} mxf_recovery_t;

typedef struct mxf_file {
  void* user_data;
  mxf_read_callback_t read;
  uint32_t options;
  uint32_t state;
  int64_t position;
  uint64_t header_partition_offset;
  uint8_t* scratch;
  uint32_t scratch_size;
  uint32_t header_kag_size;
  uint8_t header_partition_status;
  uint64_t footer_partition_offset;
  const mxf_match_key_t* picture_wrapping_key;
  const mxf_match_key_t* sound_wrapping_key;
  const mxf_match_key_t* picture_descriptor_key;
  const mxf_match_key_t* sound_descriptor_key;
  buffer_spec_t header_metadata;
  buffer_spec_t index_data;
  uint64_t index_duration;
  uint32_t index_segment_stride;
  uint32_t index_entry_array_offset;
  uint64_t header_byte_count;
  const uint8_t* primer_pack; /* an mxf_batch inside the header metadata */
  const uint8_t* identifications;
  buffer_spec_t identification_set;
  const uint8_t* this_generation_uid;
  uint32_t index_in_header_partition;
  uint64_t edit_unit_byte_count;
  uint32_t body_kag_size;
  uint64_t body_index_byte_count;
  buffer_spec_t delta_entry_array; /* owned copy of an mxf_batch */
  uint64_t duration;
  uint64_t start_timecode;
  uint32_t layout_ready;
  uint8_t package_umid[MXF_UMID_SIZE];
  uint32_t edit_rate_numerator;
  uint32_t edit_rate_denominator;
  uint32_t video_offset;
  uint32_t video_kl_size;
  uint32_t stored_width;
  uint32_t stored_height;
  uint32_t audio_present;
  uint32_t audio_kl_size;
  uint32_t audio_rate;
  uint32_t quantization_bits;
  uint32_t audio_channel_count;
  uint32_t audio_base_samples;
  uint32_t audio_sequence_length;
  uint32_t audio_sequence_mask;
  /* ARRI metadata, filled when the clip is opened. */
  uint8_t* arri_header;             /* owned, MXF_ARRI_HEADER_SIZE bytes */
  buffer_spec_t arri_header_source; /* the item it came from */
  uint8_t* arri_lut[4];             /* owned mxf_arri_lut_t records */
  uint64_t arri_lut_size[4];        /* 0 = absent */
  uint8_t* arri_video_params;       /* owned mxf_arri_video_params_t */
  uint64_t arri_video_params_size;
  uint8_t* arri_lut_design_data;
  uint64_t arri_lut_design_data_size;
  uint8_t* arri_look_info; /* owned mxf_arri_look_info_t */
  uint64_t arri_look_info_size;
  uint8_t* arri_look_block; /* MXF_ARRI_LOOK_BLOCK_SIZE bytes */
  uint64_t arri_look_block_used;
  /* Whether header_metadata was allocated here (not a caller's buffer). */
  uint32_t header_metadata_owned;
  /* Byte lengths of the batches referenced above, for bounds checks. */
  uint64_t primer_pack_length;
  uint64_t identifications_length;
  /* Offset of the first index table segment's key within the search range
   * (index_data when the index is held in memory). */
  uint64_t index_first_segment_offset;
} mxf_file_t;

/* Known labels. */
extern const mxf_match_key_t mxf_key_header_partition_pack;
extern const mxf_match_key_t mxf_key_generic_partition_pack;
extern const mxf_match_key_t mxf_key_primer_pack;
extern const mxf_match_key_t mxf_key_preface_set;
extern const mxf_match_key_t mxf_key_identification_set;
extern const mxf_match_key_t mxf_key_structural_metadata_material_package;
extern const mxf_match_key_t mxf_key_structural_metadata_timecode_component;
extern const mxf_match_key_t mxf_key_index_table;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_container;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_frame_wrapping;
extern const mxf_match_key_t mxf_key_arriraw_picture_essence_descriptor;
extern const mxf_match_key_t mxf_key_aes_audio_frame_wrapped_container;
extern const mxf_match_key_t mxf_key_aes_audio_frame_wrapping;
extern const mxf_match_key_t mxf_key_aes3_sound_essence_descriptor;
extern const mxf_match_key_t mxf_key_fill_item;
extern const mxf_match_key_t mxf_key_generation_uid;
extern const mxf_match_key_t mxf_key_this_generation_uid;
extern const mxf_match_key_t mxf_key_identifications;
extern const mxf_match_key_t mxf_key_instance_uid;
extern const mxf_match_key_t mxf_key_package_uid;
extern const mxf_match_key_t mxf_key_structural_component_duration;
extern const mxf_match_key_t mxf_key_timecode_component_start_timecode;
extern const mxf_match_key_t mxf_key_edit_unit_byte_count;
extern const mxf_match_key_t mxf_key_delta_entry_array;
extern const mxf_match_key_t mxf_key_index_duration;
extern const mxf_match_key_t mxf_key_index_entry_array;
extern const mxf_match_key_t mxf_key_picture_essence_image_start_offset;
extern const mxf_match_key_t mxf_key_picture_essence_stored_width;
extern const mxf_match_key_t mxf_key_picture_essence_stored_height;
extern const mxf_match_key_t mxf_key_file_descriptor_sample_rate;
extern const mxf_match_key_t mxf_key_generic_sound_essence_quantization_bits;
extern const mxf_match_key_t mxf_key_arriraw_color_processing_metadata_set;
extern const mxf_match_key_t mxf_key_arriraw_binary_metadata_wrapping;
extern const mxf_match_key_t mxf_key_arri_look_3d_lut_data;
extern const mxf_match_key_t mxf_key_arri_look_video_parameters_v2;
extern const mxf_match_key_t mxf_key_arri_look_lut_design_data;
extern const mxf_match_key_t mxf_key_arri_look_information;
extern const mxf_match_key_t mxf_key_picture_metadata_set;
extern const mxf_match_key_t mxf_key_rdd18_lens_unit_metadata_set;
extern const mxf_match_key_t mxf_key_arriraw_dynamic_binary_metadata_wrapping;
extern const mxf_match_key_t mxf_key_picture_essence_container_mpeg;

/* Every known label, for walking the whole table. */
extern const mxf_match_key_t* const mxf_key_table[];
extern const size_t mxf_key_table_count;

/* Reads count bytes at offset into buffer through the callback. Returns the
 * bytes delivered (count unless the file ended; the rest of the buffer is
 * then zeroed so that no earlier bytes stay in use), or a negative code. */
int64_t mxf_file_read(mxf_file_t* file, uint8_t* buffer, uint64_t offset, uint64_t count);

/* Set-up, in the order the open runs them. */
int32_t mxf_file_init(mxf_file_t* file, uint32_t options);
int32_t mxf_synchronize(mxf_file_t* file, uint32_t record_offset);
int32_t mxf_read_init_header(mxf_file_t* file);
int32_t mxf_init_index_access(mxf_file_t* file);
/* The same set-up from bytes in memory; the caller keeps the buffer for as
 * long as the clip is used. Run mxf_init_index_access afterwards. */
int32_t mxf_init_header_from_buffer(mxf_file_t* file, uint8_t* buffer, uint32_t length);
int32_t mxf_release(mxf_file_t* file);

/* Queries. */
int32_t mxf_get_duration(mxf_file_t* file, uint64_t* count);
int32_t mxf_get_content_package_offset(mxf_file_t* file, uint64_t frame, uint64_t* offset);
int32_t mxf_get_content_package_length(mxf_file_t* file, uint64_t frame, uint32_t* length);
int32_t mxf_get_video_relative_offset(mxf_file_t* file, uint64_t frame, uint32_t* offset);
int32_t mxf_get_audio_relative_offset(mxf_file_t* file, uint64_t frame, uint32_t channel, uint32_t* offset);
int32_t mxf_get_video_frame_span(mxf_file_t* file, uint64_t frame, uint64_t* offset, uint64_t* size);
int32_t mxf_get_audio_frame_span(mxf_file_t* file, uint64_t frame, uint32_t channel, uint64_t* offset, uint64_t* size);
int32_t mxf_get_audio_samples(mxf_file_t* file, uint64_t frame, uint32_t* samples);
int32_t mxf_get_number_of_audio_channels(mxf_file_t* file, uint32_t* count);
int32_t mxf_check_video_frame_complete(mxf_file_t* file, uint64_t frame);
int32_t mxf_check_audio_frame_complete(mxf_file_t* file, uint64_t frame, uint32_t channel);
int32_t mxf_count_frames(mxf_file_t* file, uint64_t* count);
int32_t mxf_attempt_recovery(mxf_file_t* file, mxf_recovery_t* record);
int32_t mxf_apply_recovery(mxf_file_t* file, const mxf_recovery_t* record);

/* Search primitives. */
/* Decodes a length field of `*size` bytes (1 to 8, most significant first)
 * or, when *size is 0, a BER length whose byte count is written to *size.
 * Never reads more than `available` bytes. */
int32_t mxf_parse_length(const uint8_t* bytes, uint64_t available, uint64_t* length, uint32_t* size);
int32_t mxf_check_key(const uint8_t* bytes, const mxf_match_key_t* key);
/* found: the whole KLV (key, length and value) of the first match. */
int32_t mxf_find_section(mxf_file_t* file, buffer_spec_t* found, const buffer_spec_t* range,
                         const mxf_match_key_t* key);
int32_t mxf_find_section_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* ber_size,
                                  const buffer_spec_t* range, const mxf_match_key_t* key);
int32_t mxf_find_section_of_generation_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* ber_size,
                                                const buffer_spec_t* range, const mxf_match_key_t* key);
int32_t mxf_get_local_tag(mxf_file_t* file, uint8_t tag[2], const mxf_match_key_t* key, uint32_t use_primer);
/* item: the whole item (tag, length field and value); size is the width of
 * the set's length fields (0 for BER). */
int32_t mxf_find_local_tag(mxf_file_t* file, buffer_spec_t* item, const buffer_spec_t* set, const uint8_t tag[2],
                           uint32_t size);
int32_t mxf_find_local_tag_via_key(mxf_file_t* file, buffer_spec_t* value, const buffer_spec_t* set,
                                   const mxf_match_key_t* key, uint32_t size, uint32_t use_primer);
int32_t mxf_find_primer_pack(mxf_file_t* file);
int32_t mxf_parse_preface(mxf_file_t* file);
int32_t mxf_find_generation_uid_by_index(mxf_file_t* file, int64_t index);
int32_t mxf_parse_header(mxf_file_t* file);
int32_t mxf_prepare_index_entry(mxf_file_t* file);
int32_t mxf_setup_audio_sample_sequence_from_rate(mxf_file_t* file);
/* First occurrence of the needle in the haystack, or NULL. */
const uint8_t* mxf_memmem(const uint8_t* haystack, size_t length, const uint8_t* needle, size_t needle_length);

/* Levelled log: 0 errors, 2 warnings, 4 progress, 5 hex dumps, 6 key
 * mismatches. Default level 2; without a handler lines go to standard output. */
typedef void (*mxf_log_handler_t)(const char* text, int level);
void mxf_log_init(int level, mxf_log_handler_t handler);
void mxf_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void util_dump_hex(const uint8_t* bytes, uint64_t length);
void util_dump_hex_address(const uint8_t* bytes, uint64_t length, uint64_t address);

#ifdef __cplusplus
}
#endif
