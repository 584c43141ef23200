/* ARRI metadata of an MXF clip: the colour processing set of the clip's
 * current generation, the look block built from it, and per-frame dynamic
 * metadata and headers. */
#include "camera_raw/arri/mxf/arri_mxf_metadata.h"

#include <stdlib.h>
#include <string.h>

#include "camera_raw/arri/mxf/mxf_internal.h"

/* Copies a clip's recorded metadata out of the MXF header into buffers owned by the file, turns
   the numbers it interprets from big-endian to host order, and packs a LUT with its companions
   into one little-endian look block. mxf_open runs the library's set-up steps and then
   mxf_read_arri_metadata, which fills the buffers and builds the block last. The clip getters lend
   pointers into those buffers or copy from them, so a borrowed pointer dies when the metadata is
   read again or the clip is closed. Per-frame headers start as a copy of the clip header, overlaid
   with values read from that frame's content package. */
_Static_assert(sizeof(mxf_arri_look_header_t) == 192, "look header is 192 bytes");
_Static_assert(sizeof(mxf_arri_raw_header_t) == MXF_ARRI_HEADER_SIZE, "raw header is 4096 bytes");
/* Header fields are reached through offsetof, so padding or a miscounted reserved array would
   silently move reads and writes to other bytes; these checks stop the build instead. */
_Static_assert(MXF_ARRI_HEADER_FIELD(ImageDataOffset) == 68 && MXF_ARRI_HEADER_FIELD(LookLutSize) == 244 &&
                   MXF_ARRI_HEADER_FIELD(ImageDataChecksum) == 312 && MXF_ARRI_HEADER_FIELD(ExposureTime) == 396 &&
                   MXF_ARRI_HEADER_FIELD(Master_TC.TimeBase) == 432 && MXF_ARRI_HEADER_FIELD(FocusDistance) == 888 &&
                   MXF_ARRI_HEADER_FIELD(Aperture) == 900 && MXF_ARRI_HEADER_FIELD(LdsLagValue) == 989,
               "raw header fields at their offsets");
/* The readers swap fields by literal byte offset and then view the same bytes through the struct,
   so both must agree on where the fixed part ends. */
_Static_assert(offsetof(mxf_arri_lut_t, text) == 28, "LUT text at 28");
_Static_assert(offsetof(mxf_arri_video_params_t, text) == 86, "video parameter text at 86");
_Static_assert(offsetof(mxf_arri_look_info_t, extra_data) == 76, "extra look data at 76");

#define LOOK_HEADER_SIZE 192u
/* Cube size and value12 fill the first eight bytes; the last four stay zero from the clearing of
   the block. */
#define LUT_BLOCK_HEADER_SIZE 12u
#define VIDEO_BLOCK_IDENTIFIER_SIZE 64u
#define VIDEO_PARAMS_COUNT 19u
/* 64 + 4 * 19 = 140 bytes. */
#define VIDEO_BLOCK_SIZE_WITH_PARAMS (VIDEO_BLOCK_IDENTIFIER_SIZE + 4 * VIDEO_PARAMS_COUNT)
#define DYNAMIC_READ_SIZE 512u
/* Marks an absent offset or size in a look header, where 0 could be read as a real value. */
#define NO_VALUE 0xFFFFFFFFu

/* Pointers are reset as well as freed because the getters take a non-null pointer to mean that the
   item is present. The look block's allocation is kept for reuse; setting its used length to 0
   makes mxf_get_look_meta_buffer report it unavailable until it is rebuilt. */
static void free_arri_buffers(mxf_file_t* file) {
  free(file->arri_header);
  file->arri_header = NULL;
  for (int i = 0; i < 4; ++i) {
    free(file->arri_lut[i]);
    file->arri_lut[i] = NULL;
    file->arri_lut_size[i] = 0;
  }
  free(file->arri_video_params);
  file->arri_video_params = NULL;
  file->arri_video_params_size = 0;
  free(file->arri_lut_design_data);
  file->arri_lut_design_data = NULL;
  file->arri_lut_design_data_size = 0;
  free(file->arri_look_info);
  file->arri_look_info = NULL;
  file->arri_look_info_size = 0;
  file->arri_look_block_used = 0;
}

/* The item of the colour processing set whose label is exactly the key's
 * (with byte 15 set to the LUT number for LUTs). */
static int32_t colour_item(mxf_file_t* file, const buffer_spec_t* set, const mxf_match_key_t* key, int lut_index,
                           buffer_spec_t* value) {
  /* The change is made on a copy, since the key passed in is a shared constant. A lut_index of -1
     leaves byte 15 as the key has it. */
  mxf_match_key_t exact = *key;
  memset(exact.mask, 0xFF, sizeof exact.mask);
  if (lut_index >= 0) exact.key[15] = (uint8_t)lut_index;
  return mxf_find_local_tag_via_key(file, value, set, &exact, 0, 1);
}

/* Goes through a local and memcpy, so p may have any alignment. Running it twice on the same bytes
   would undo the swap on a little-endian host, so each field must be converted once. */
static void host16(uint8_t* p) {
  uint16_t v = mxf_be16(p);
  memcpy(p, &v, 2);
}

static void host32(uint8_t* p) {
  uint32_t v = mxf_be32(p);
  memcpy(p, &v, 4);
}

/* Three 16-bit values per cube point: N = 33 gives 35937 * 6 = 215622 bytes. The cast comes first
   so that the product is formed in 64 bits; a 16-bit N cannot overflow it. */
static uint64_t lut_value_bytes(uint32_t cube_size) { return (uint64_t)cube_size * cube_size * cube_size * 3 * 2; }

uint32_t mxf_arriraw_get_lut_data_offset(const mxf_arri_lut_t* lut) {
  if (!lut) return 0;
  /* The 28 fixed bytes plus the text, rounded up to a multiple of 4: a text of 29 bytes ends at 57
     and the values start at 60. text_length must already be in host order. */
  return ((uint32_t)lut->text_length + 31) & ~3u;
}

static int32_t read_lut(mxf_file_t* file, const buffer_spec_t* value, int index) {
  const char* name = "mxf_read_arri_metadata";
  if (value->len < sizeof(mxf_arri_lut_t)) return MXF_ERR_MALFORMED;
  uint8_t* copy = malloc((size_t)value->len);
  if (!copy) {
    mxf_log(0, "%s: alloc for lut buffer failed", name);
    return MXF_ERR_MEMORY;
  }
  memcpy(copy, value->ptr, (size_t)value->len);
  /* Offsets of the 32-bit and 16-bit fields of mxf_arri_lut_t. The text is bytes and is not
     swapped. */
  static const uint8_t words[] = {0, 4, 12, 16, 20};
  static const uint8_t halves[] = {8, 10, 24, 26};
  for (size_t i = 0; i < sizeof words; ++i) host32(copy + words[i]);
  for (size_t i = 0; i < sizeof halves; ++i) host16(copy + halves[i]);
  const mxf_arri_lut_t* lut = (const mxf_arri_lut_t*)copy;
  /* Needs the swaps above, as both the text length and the cube size come from the copy. */
  uint64_t data_offset = mxf_arriraw_get_lut_data_offset(lut);
  uint64_t data_bytes = lut_value_bytes(lut->cube_size);
  /* Comparing against the remainder, after the offset is known to fit, keeps the test free of
     overflow and unsigned wrap. It also proves that the text lies inside the item, which
     copy_lut_name relies on. */
  if (data_offset > value->len || data_bytes > value->len - data_offset) {
    free(copy);
    return MXF_ERR_MALFORMED;
  }
  for (uint64_t at = data_offset; at < data_offset + data_bytes; at += 2) host16(copy + at);
  /* The file takes ownership here. The slot must be empty beforehand, which free_arri_buffers sees
     to at the start of each read. */
  file->arri_lut[index] = copy;
  file->arri_lut_size[index] = value->len;
  return MXF_OK;
}

static int32_t read_video_params(mxf_file_t* file, const buffer_spec_t* value) {
  const char* name = "mxf_read_arri_metadata";
  /* Uses the offset of the text, 86, because sizeof is padded to 88 and would turn away an item
     with no text. */
  if (value->len < offsetof(mxf_arri_video_params_t, text)) return MXF_ERR_MALFORMED;
  uint8_t* copy = malloc((size_t)value->len);
  if (!copy) {
    mxf_log(0, "%s: alloc for video parameter buffer failed", name);
    return MXF_ERR_MEMORY;
  }
  memcpy(copy, value->ptr, (size_t)value->len);
  host32(copy);
  host16(copy + 4);
  host16(copy + 6);
  /* The 19 parameters occupy bytes 8 to 83, directly before the text length at 84. */
  for (uint32_t i = 0; i < VIDEO_PARAMS_COUNT; ++i) host32(copy + 8 + 4 * i);
  host16(copy + 84);
  mxf_arri_video_params_t* params = (mxf_arri_video_params_t*)copy;
  uint64_t room = value->len - offsetof(mxf_arri_video_params_t, text);
  /* A text length beyond the item is cut rather than refused: an item of 100 bytes leaves room for
     14. */
  if (params->text_length > room) params->text_length = (uint16_t)room;
  file->arri_video_params = copy;
  file->arri_video_params_size = value->len;
  return MXF_OK;
}

static int32_t read_look_info(mxf_file_t* file, const buffer_spec_t* value) {
  const char* name = "mxf_read_arri_metadata";
  size_t fixed = offsetof(mxf_arri_look_info_t, extra_data);
  /* An item shorter than the 76 fixed bytes is accepted. The buffer still covers the whole fixed
     part and calloc leaves the absent fields 0, so a 40-byte item reads as having no extra data.
     arri_look_info_size keeps the item's own length, not the allocated one. */
  size_t size = value->len > fixed ? (size_t)value->len : fixed;
  file->arri_look_info_size = value->len;
  uint8_t* copy = calloc(1, size);
  if (!copy) {
    file->arri_look_info_size = 0;
    mxf_log(0, "%s: alloc for look file information buffer failed", name);
    return MXF_ERR_MEMORY;
  }
  memcpy(copy, value->ptr, (size_t)value->len);
  host32(copy);
  host16(copy + 4);
  host16(copy + 6);
  host16(copy + 8);
  host16(copy + 74);
  mxf_arri_look_info_t* info = (mxf_arri_look_info_t*)copy;
  /* The extra look data is carried only as far as the item holds it. */
  uint64_t room = value->len > fixed ? value->len - fixed : 0;
  if (info->extra_data_length > room) info->extra_data_length = (uint16_t)room;
  file->arri_look_info = copy;
  return MXF_OK;
}

/* The look file name field: at most 64 bytes of the name, the 64th byte
 * always 0. */
static void copy_look_file_name(const mxf_file_t* file, char field[64], const char* name) {
  memset(field, 0, 64);
  const mxf_arri_look_info_t* info = (const mxf_arri_look_info_t*)file->arri_look_info;
  if (!info) return;
  uint32_t length = info->look_file_name_length;
  /* The source field is 64 bytes too, so the limit bounds the read as well as the write. A stated
     length of 70 is logged, and 63 characters survive the final zero. */
  if (length > 64) {
    mxf_log(2, "%s: look file name length too long (%u)", name, length);
    length = 64;
  }
  memcpy(field, info->look_file_name, length);
  field[63] = 0;
}

static void copy_lut_name(const mxf_arri_lut_t* lut, char field[64]) {
  memset(field, 0, 64);
  uint32_t length = lut->text_length;
  /* The first 29 text bytes are not part of the name. A text of 45 bytes gives a 16-byte name; one
     of 29 or fewer gives an empty name, and so does a name over 63 bytes, which is dropped whole
     instead of cut. The limit of 63 keeps the last byte zero. */
  if (length > 29 && length - 29 <= 63) memcpy(field, lut->text + 29, length - 29);
}

static uint32_t extra_length(const mxf_file_t* file) {
  const mxf_arri_look_info_t* info = (const mxf_arri_look_info_t*)file->arri_look_info;
  return info ? info->extra_data_length : 0;
}

static uint64_t lut_block_size(const mxf_arri_lut_t* lut) {
  /* The values are padded to a multiple of 4, which adds two bytes when N is odd: for N = 33,
     215622 becomes 215624 and the block 215636. */
  return LUT_BLOCK_HEADER_SIZE + ((lut_value_bytes(lut->cube_size) + 3) & ~(uint64_t)3);
}

static uint32_t video_block_size(const mxf_file_t* file) {
  /* Without parameters the 64 identifier bytes are still reserved, and they remain zero in the
     look block. */
  return file->arri_video_params ? VIDEO_BLOCK_SIZE_WITH_PARAMS : VIDEO_BLOCK_IDENTIFIER_SIZE;
}

int32_t mxf_get_arriraw_look_info(mxf_file_t* file) {
  const char* name = __func__;
  if (!file) {
    mxf_log(0, "%s: called with NULL pointer", name);
    return MXF_ERR_ARGUMENT;
  }
  /* The block is allocated once at its full size and overwritten by later builds, so a pointer to
     it survives a rebuild though its contents change. */
  if (!file->arri_look_block) {
    file->arri_look_block = calloc(1, MXF_ARRI_LOOK_BLOCK_SIZE);
    if (!file->arri_look_block) {
      mxf_log(0, "%s: failed to allocate metadata buffer", name);
      return MXF_ERR_MEMORY;
    }
  }
  file->arri_look_block_used = 0;
  /* LUT 2 is preferred and LUT 0 is the substitute; 1 and 3 can be had through mxf_get_clip_lut
     but never go into the block. A clip with neither is no error: the block just stays empty. */
  int index = file->arri_lut[2] ? 2 : file->arri_lut[0] ? 0 : -1;
  if (index < 0) return MXF_OK;
  const mxf_arri_lut_t* lut = (const mxf_arri_lut_t*)file->arri_lut[index];
  uint32_t extra = extra_length(file);
  uint64_t lut_size = lut_block_size(lut);
  /* The parts lie back to back: header, extra data, LUT, video parameters. With no extra data, N =
     33 and parameters present this is 192 + 215636 + 140 = 215968. The sum is 64-bit, and the test
     below must pass before it is narrowed or anything is written. */
  uint64_t total = LOOK_HEADER_SIZE + extra + lut_size + video_block_size(file);
  if (total > MXF_ARRI_LOOK_BLOCK_SIZE) {
    mxf_log(0, "%s: not enough space for lut %d (%lu)", name, index, (unsigned long)total);
    return MXF_ERR_TOO_SMALL;
  }
  uint8_t* block = file->arri_look_block;
  /* Clears what an earlier build left, so that reserved fields, padding and an absent video block
     are zero and the hash is repeatable. */
  memset(block, 0, (size_t)total);
  memcpy(block, "ARILUT3D", 8);
  mxf_put_le32(block + 8, 1);
  mxf_put_le32(block + 16, (uint32_t)total);
  copy_look_file_name(file, (char*)block + 36, name);
  copy_lut_name(lut, (char*)block + 100);
  /* No alignment is added after the extra data: 10 extra bytes put the LUT at 202, which is why
     numbers are stored bytewise. */
  uint32_t lut_offset = LOOK_HEADER_SIZE + extra;
  uint32_t video_offset = lut_offset + (uint32_t)lut_size;
  mxf_put_le32(block + 164, lut_offset);
  mxf_put_le32(block + 168, (uint32_t)lut_size);
  mxf_put_le32(block + 172, video_offset);
  mxf_put_le32(block + 176, video_block_size(file));
  mxf_put_le32(block + 180, extra ? LOOK_HEADER_SIZE : NO_VALUE);
  mxf_put_le32(block + 184, extra ? extra : NO_VALUE);
  if (extra) memcpy(block + LOOK_HEADER_SIZE, ((const mxf_arri_look_info_t*)file->arri_look_info)->extra_data, extra);

  uint8_t* lut_block = block + lut_offset;
  mxf_put_le32(lut_block, lut->cube_size);
  mxf_put_le32(lut_block + 4, lut->value12);
  const uint8_t* values = (const uint8_t*)lut + mxf_arriraw_get_lut_data_offset(lut);
  uint64_t count = lut_value_bytes(lut->cube_size) / 2;
  /* The stored values are in host order by now, so they are written out again as little-endian one
     at a time instead of being copied in bulk. */
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t v;
    memcpy(&v, values + 2 * i, 2);
    mxf_put_le16(lut_block + LUT_BLOCK_HEADER_SIZE + 2 * i, v);
  }
  if (file->arri_video_params) {
    uint8_t* video_block = block + video_offset;
    memcpy(video_block, MXF_ARRI_VIDEO_PARAMS_IDENTIFIER, sizeof MXF_ARRI_VIDEO_PARAMS_IDENTIFIER - 1);
    const mxf_arri_video_params_t* params = (const mxf_arri_video_params_t*)file->arri_video_params;
    for (uint32_t i = 0; i < VIDEO_PARAMS_COUNT; ++i)
      mxf_put_le32(video_block + VIDEO_BLOCK_IDENTIFIER_SIZE + 4 * i, params->values[i]);
  }
  /* The hash has to come after the last write. It covers byte 36, the look file name, to the end,
     leaving out the magic, version, total size and the hash's own field at 20 to 35. */
  md5_context_t md5;
  md5_reset(&md5);
  md5_add(&md5, block + 36, (size_t)(total - 36));
  md5_get_hash_bytes(&md5, block + 20);
  /* Set last, so a build that failed earlier leaves the block marked empty. */
  file->arri_look_block_used = total;
  return MXF_OK;
}

int32_t mxf_read_arri_metadata(mxf_file_t* file) {
  const char* name = __func__;
  if (!file || !file->header_metadata.ptr) {
    mxf_log(0, "%s called wrong", name);
    return MXF_ERR_ARGUMENT;
  }
  /* Old buffers go first, since this may run again on an open file and the readers below store
     over the pointers without freeing them. */
  free_arri_buffers(file);
  buffer_spec_t set;
  int32_t result = mxf_find_section_of_generation_with_len(file, &set, NULL, &file->header_metadata,
                                                           &mxf_key_arriraw_color_processing_metadata_set);
  if (result != MXF_OK) return result;

  buffer_spec_t value;
  /* The raw header is the one required item: when it is missing the read fails, and with it
     mxf_open. The items further down may be absent. */
  result = colour_item(file, &set, &mxf_key_arriraw_binary_metadata_wrapping, -1, &value);
  if (result != MXF_OK) return result;
  if (value.len > MXF_ARRI_HEADER_SIZE) {
    mxf_log(0, "%s: metadata block is too big (%lu > %d)", name, (unsigned long)value.len, MXF_ARRI_HEADER_SIZE);
    return MXF_ERR_MALFORMED;
  }
  if (value.len < MXF_ARRI_HEADER_SIZE)
    mxf_log(2, "%s: metadata block smaller (%lu) than expected (%d))", name, (unsigned long)value.len,
            MXF_ARRI_HEADER_SIZE);
  file->arri_header = malloc(MXF_ARRI_HEADER_SIZE);
  if (!file->arri_header) {
    mxf_log(0, "%s: alloc of arriraw header buffer failed", name);
    return MXF_ERR_MEMORY;
  }
  /* A short item leaves 0xFF in the tail, so fields past its end read as all ones rather than as a
     plausible zero. */
  memset(file->arri_header, 0xFF, MXF_ARRI_HEADER_SIZE);
  memcpy(file->arri_header, value.ptr, (size_t)value.len);
  file->arri_header_source = value;

  for (int i = 0; i < 4; ++i) {
    result = colour_item(file, &set, &mxf_key_arri_look_3d_lut_data, i, &value);
    /* Gaps in the LUT numbers are allowed, but a LUT that is present and malformed fails the whole
       read. */
    if (result == MXF_ERR_NOT_FOUND) continue;
    if (result != MXF_OK) return result;
    mxf_log(4, "%s: 3D LUT index %d found", name, i);
    result = read_lut(file, &value, i);
    if (result != MXF_OK) return result;
  }

  result = colour_item(file, &set, &mxf_key_arri_look_video_parameters_v2, -1, &value);
  if (result == MXF_ERR_NOT_FOUND) {
    mxf_log(2, "%s: no video parameters v2 found", name);
  } else if (result != MXF_OK || (result = read_video_params(file, &value)) != MXF_OK) {
    return result;
  }

  result = colour_item(file, &set, &mxf_key_arri_look_lut_design_data, -1, &value);
  if (result == MXF_ERR_NOT_FOUND) {
    mxf_log(2, "%s: no LUT3D design data found", name);
  } else if (result != MXF_OK) {
    return result;
  } else {
    /* An empty item still gets one byte, so the pointer is non-null and the getter can tell empty
       from absent. The data is kept as recorded, with no byte swapping. */
    file->arri_lut_design_data = malloc(value.len ? (size_t)value.len : 1);
    if (!file->arri_lut_design_data) {
      mxf_log(0, "%s: alloc for video parameter buffer failed", name);
      return MXF_ERR_MEMORY;
    }
    memcpy(file->arri_lut_design_data, value.ptr, (size_t)value.len);
    file->arri_lut_design_data_size = value.len;
  }

  result = colour_item(file, &set, &mxf_key_arri_look_information, -1, &value);
  if (result == MXF_ERR_NOT_FOUND) {
    mxf_log(2, "%s: no look file information found", name);
  } else if (result != MXF_OK || (result = read_look_info(file, &value)) != MXF_OK) {
    return result;
  }
  /* Runs after the optional items because the block draws on the LUTs, the video parameters and
     the look information. */
  return mxf_get_arriraw_look_info(file);
}

mxf_file_t* mxf_open(mxf_read_callback_t read, void* user_data, int32_t* status) {
  int32_t ignored;
  if (!status) status = &ignored;
  if (!read) {
    mxf_log(0, "read callback is needed");
    *status = MXF_ERR_ARGUMENT;
    return NULL;
  }
  mxf_file_t* file = calloc(1, sizeof *file);
  if (!file) {
    mxf_log(0, "allocation of administration data structure failed");
    *status = MXF_ERR_MEMORY;
    return NULL;
  }
  int32_t result = mxf_file_init(file, 0);
  /* The message is changed before each step, so the shared failure branch names the step that
     stopped the chain. */
  const char* failed = "mxf_init failed: %ld";
  if (result == MXF_OK) {
    file->read = read;
    file->user_data = user_data;
    failed = "mxf_synchronize failed: %ld";
    result = mxf_synchronize(file, 1);
  }
  if (result == MXF_OK) {
    failed = "mxf_read_init_header failed: %ld";
    result = mxf_read_init_header(file);
  }
  if (result == MXF_OK) {
    failed = "mxf_init_index_access failed: %ld";
    result = mxf_init_index_access(file);
  }
  if (result == MXF_OK) {
    failed = "mxf_read_arri_metadata failed: %ld";
    result = mxf_read_arri_metadata(file);
  }
  if (result != MXF_OK) {
    mxf_log(0, failed, (long)result);
    /* The same pair of calls as mxf_close; the caller gets NULL and has nothing to close. */
    mxf_release(file);
    free(file);
    *status = result;
    return NULL;
  }
  *status = (int32_t)(file->state & MXF_STATE_DURATION_MISSING);
  /* On success the status holds the duration-missing state bit, so callers should judge success by
     the returned pointer and not by the status alone. */
  return file;
}

void mxf_close(mxf_file_t* file) {
  if (!file) return;
  mxf_release(file);
  free(file);
}

/* The getters read the ARRI metadata again when the raw header copy is
 * missing. */
static int32_t ensure_arri_metadata(mxf_file_t* file) {
  return file->arri_header ? MXF_OK : mxf_read_arri_metadata(file);
}

int32_t mxf_get_clip_metadata(mxf_file_t* file, void* header) {
  if (!file || !header) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = ensure_arri_metadata(file);
  if (result != MXF_OK) return result;
  /* The caller gets its own copy, which later reads do not touch. */
  memcpy(header, file->arri_header, MXF_ARRI_HEADER_SIZE);
  return MXF_OK;
}

int32_t mxf_get_clip_lut(mxf_file_t* file, uint32_t index, const mxf_arri_lut_t** lut,
                         mxf_arri_look_header_t* look_header) {
  const char* name = __func__;
  if (!file || !lut) {
    mxf_log(0, "%s: called with NULL pointer", name);
    return MXF_ERR_ARGUMENT;
  }
  if (index >= 4) {
    mxf_log(0, "%s: called with invalid key %d", name, (int)index);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = ensure_arri_metadata(file);
  if (result != MXF_OK) return result;
  if (!file->arri_lut[index]) {
    mxf_log(2, "%s: no LUT data for %d available", name, (int)index);
    return MXF_ERR_UNAVAILABLE;
  }
  *lut = (const mxf_arri_lut_t*)file->arri_lut[index];
  /* Describes the LUT on its own, outside a block: the sizes are those it would have in one, the
     offsets are NO_VALUE, the total is just the 192 header bytes and the hash stays zero. */
  if (look_header) {
    memset(look_header, 0, sizeof *look_header);
    memcpy(look_header->magic, "ARILUT3D", 8);
    look_header->version = 1;
    look_header->total_size = LOOK_HEADER_SIZE;
    copy_look_file_name(file, look_header->look_file_name, name);
    copy_lut_name(*lut, look_header->lut_name);
    look_header->lut_offset = NO_VALUE;
    look_header->lut_size = (uint32_t)lut_block_size(*lut);
    look_header->video_params_offset = NO_VALUE;
    look_header->video_params_size = video_block_size(file);
    look_header->extra_data_offset = NO_VALUE;
    uint32_t extra = extra_length(file);
    look_header->extra_data_size = extra ? extra : NO_VALUE;
  }
  return MXF_OK;
}

int32_t mxf_get_clip_video_params(mxf_file_t* file, const uint32_t** values) {
  if (!file || !values) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = ensure_arri_metadata(file);
  if (result != MXF_OK) return result;
  if (!file->arri_video_params) {
    mxf_log(2, "%s: no video parameter v2 data available", __func__);
    return MXF_ERR_UNAVAILABLE;
  }
  *values = ((const mxf_arri_video_params_t*)file->arri_video_params)->values;
  return MXF_OK;
}

int32_t mxf_get_clip_lut_design_data(mxf_file_t* file, const uint8_t** bytes, uint64_t* length) {
  if (!file || !bytes || !length) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = ensure_arri_metadata(file);
  if (result != MXF_OK) return result;
  if (!file->arri_lut_design_data) {
    mxf_log(2, "%s: no video parameter v2 data available", __func__);
    return MXF_ERR_UNAVAILABLE;
  }
  *bytes = file->arri_lut_design_data;
  *length = file->arri_lut_design_data_size;
  return MXF_OK;
}

int32_t mxf_get_clip_look_information(mxf_file_t* file, const mxf_arri_look_info_t** info) {
  if (!file || !info) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = ensure_arri_metadata(file);
  if (result != MXF_OK) return result;
  if (!file->arri_look_info) {
    mxf_log(2, "%s: no look file information available", __func__);
    return MXF_ERR_UNAVAILABLE;
  }
  *info = (const mxf_arri_look_info_t*)file->arri_look_info;
  return MXF_OK;
}

/* Unlike the clip getters, this does not read missing metadata again. Both outputs are set even
   when the result is MXF_ERR_UNAVAILABLE, with a length of 0 if no block was built. */
int32_t mxf_get_look_meta_buffer(mxf_file_t* file, const uint8_t** block, uint64_t* length) {
  if (!file || !block || !length) {
    mxf_log(0, "%s: called with NULL pointer!", __func__);
    return MXF_ERR_ARGUMENT;
  }
  *block = file->arri_look_block;
  *length = file->arri_look_block_used;
  return file->arri_look_block && file->arri_look_block_used ? MXF_OK : MXF_ERR_UNAVAILABLE;
}

/* Uses the file's one scratch buffer, so calls on the same file must not overlap. The caller's
   block is written only when the result is MXF_OK. */
int32_t mxf_get_frame_dyn_metadata(mxf_file_t* file, uint64_t frame, uint8_t* block) {
  const char* name = __func__;
  if (!file || !block) {
    mxf_log(0, "%s: called with NULL pointer", name);
    return MXF_ERR_ARGUMENT;
  }
  if (!file->scratch) {
    mxf_log(0, "%s: scratch buffer not initialized", name);
    return MXF_ERR_NOT_INIT;
  }
  uint64_t offset = 0;
  int32_t result = mxf_get_content_package_offset(file, frame, &offset);
  if (result != MXF_OK) return result;
  int64_t got = mxf_file_read(file, file->scratch, offset, DYNAMIC_READ_SIZE);
  if (got < 0) return (int32_t)got;
  /* Limited to the bytes actually read, since a read near the end of the clip may be short and
     scratch could still hold an earlier frame's data behind them. */
  buffer_spec_t range = {file->scratch, (uint64_t)got};
  buffer_spec_t set;
  result = mxf_find_section_with_len(file, &set, NULL, &range, &mxf_key_picture_metadata_set);
  if (result != MXF_OK) return result;
  if (set.len == 0) return MXF_ERR_NOT_FOUND;
  static const uint8_t dynamic_tag[2] = {0x82, 0x00};
  uint64_t position = 0;
  while (position < set.len) {
    uint64_t remaining = set.len - position;
    const uint8_t* item = set.ptr + position;
    /* An item is the byte 0x88, a two-byte big-endian length and the content. The test for 3 bytes
       must come first: it guards the reads of the item and keeps remaining - 3 from wrapping. */
    if (remaining < 3 || item[0] != 0x88 || mxf_be16(item + 1) > remaining - 3) {
      mxf_log(0, "%s: parse error in picture metadata set", name);
      return MXF_ERR_MALFORMED;
    }
    uint64_t length = mxf_be16(item + 1);
    /* Moved on before the content is examined, so that each continue below goes to the next item.
       A length of 260 advances by 263. */
    position += 3 + length;
    buffer_spec_t content = {(uint8_t*)item + 3, length};
    buffer_spec_t lens;
    if (mxf_find_section_with_len(file, &lens, NULL, &content, &mxf_key_rdd18_lens_unit_metadata_set) != MXF_OK)
      continue;
    buffer_spec_t found;
    result = mxf_find_local_tag(file, &found, &lens, dynamic_tag, 2);
    if (result == MXF_ERR_NOT_FOUND) continue;
    if (result != MXF_OK) return result;
    /* The found range includes the two-byte tag and its two-byte length, so the value starts at 4.
       A range shorter than that wraps to a huge number and fails the size test. */
    uint64_t value_length = found.len - 4;
    if (value_length != MXF_ARRI_DYNAMIC_BLOCK_SIZE) {
      mxf_log(0, "%s: dynamic metadata block has wrong size %lu", name, (unsigned long)value_length);
      return MXF_ERR_MALFORMED;
    }
    memcpy(block, found.ptr + 4, MXF_ARRI_DYNAMIC_BLOCK_SIZE);
    return MXF_OK;
  }
  return MXF_ERR_NOT_FOUND;
}

int32_t overlay_dynamic_metadata(void* header, const uint8_t* block) {
  if (!header || !block) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint8_t* h = header;
  /* The checksum bytes are carried over in their recorded order, unlike the words below. */
  memcpy(h + MXF_ARRI_HEADER_FIELD(ImageDataChecksum), block, 4);
  mxf_put_le32(h + MXF_ARRI_HEADER_FIELD(ImageDataChecksumType), 1);
  /* Source offsets in the dynamic block paired with header offsets; the highest, 236, needs a
     block of at least 240 bytes. */
  static const struct {
    uint16_t from;
    uint16_t to;
  } words[] = {
      {80, MXF_ARRI_HEADER_FIELD(ExposureTime)},         {164, MXF_ARRI_HEADER_FIELD(FocusDistance)},
      {168, MXF_ARRI_HEADER_FIELD(FocalLength)},         {172, MXF_ARRI_HEADER_FIELD(Aperture)},
      {232, MXF_ARRI_HEADER_FIELD(WhiteBalanceFactorR)}, {236, MXF_ARRI_HEADER_FIELD(WhiteBalanceFactorB)},
  };
  /* Big-endian to little-endian: bytes 00 00 03 20 are stored as 20 03 00 00, which is 800 either
     way. */
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i)
    mxf_put_le32(h + words[i].to, mxf_be32(block + words[i].from));
  h[MXF_ARRI_HEADER_FIELD(LdsLagType)] = block[188];
  h[MXF_ARRI_HEADER_FIELD(LdsLagValue)] = block[189];
  return MXF_OK;
}

/* Two decimal digits, one per nibble, for values up to 99: 47 gives 0x47. */
static uint32_t bcd(uint64_t value) { return (uint32_t)((((value / 10) & 0xF) << 4) | (value % 10)); }

uint32_t mxf_arri_timecode_from_frame_count(uint32_t frame_count, uint32_t project_fps, int drop_frame) {
  /* Brings fractional rates up to their whole timecode rate: 23976 gives 23977 * 1001 = 24000977,
     hence 24, while 25000 gives 25. The 64-bit cast precedes the addition, so a field of all ones
     does not wrap to 0. */
  uint64_t scaled = ((uint64_t)project_fps + 1) * 1001;
  /* A ProjectFps of 998 or less would make the rate 0 and the divisions below divide by it. */
  if (scaled < 1000000) return 0;
  int64_t fps = (int64_t)(scaled / 1000000);
  int64_t per_minute = 60 * fps;
  int64_t count = frame_count;
  int64_t hours, minutes, seconds, frames;
  if (!drop_frame) {
    int64_t per_hour = 3600 * fps;
    hours = count / per_hour;
    int64_t rest = count - hours * per_hour;
    minutes = rest / per_minute;
    /* At 25 frames per second, 90061 frames are 1 hour with 61 left, so 2 seconds and 11 frames:
       0x01000211. */
    seconds = (count - per_minute * (60 * hours + minutes)) / fps;
    frames = count - (60 * (60 * hours + minutes) + seconds) * fps;
  } else {
    /* Two frame numbers are dropped at the start of every minute that is
     * not a multiple of ten, 108 an hour, at whatever rate. */
    int64_t per_hour = 3600 * fps - 108;
    hours = count / per_hour;
    int64_t rest = count - hours * per_hour;
    /* The minute is found by first adding back the numbers dropped before it, estimated from the
       undropped minute length. At 30, count 1800 becomes 1802, minute 1; count 17982 becomes
       18000, minute 10. */
    minutes = (rest + 2 * (rest / per_minute - rest / (600 * fps))) / per_minute;
    int64_t dropped = minutes - minutes / 10;
    /* Turns the count into the frame number shown, after which the ordinary split applies. Count
       1800 at 30 shows as 1802, that is 00:01:00 frame 2, as numbers 0 and 1 are skipped in that
       minute. */
    int64_t shown = count + 108 * hours + 2 * dropped;
    seconds = (shown - per_minute * (60 * hours + minutes)) / fps;
    frames = shown - (60 * (60 * hours + minutes) + seconds) * fps;
  }
  if (seconds < 0) seconds = 0;
  if (frames < 0) frames = 0;
  /* Hours wrap at 24, so a count of exactly one day gives 0. */
  return (bcd((uint64_t)(hours % 24)) << 24) | (bcd((uint64_t)minutes) << 16) | (bcd((uint64_t)seconds) << 8) |
         bcd((uint64_t)frames);
}

int32_t mxf_get_frame_metadata(mxf_file_t* file, uint64_t frame, void* header) {
  if (!file || !header) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = ensure_arri_metadata(file);
  if (result != MXF_OK) return result;
  uint8_t block[MXF_ARRI_DYNAMIC_BLOCK_SIZE];
  /* Fetched into a local before the header is touched, so a frame without dynamic metadata leaves
     the caller's buffer as it was. */
  result = mxf_get_frame_dyn_metadata(file, frame, block);
  if (result != MXF_OK) return result;
  uint8_t* h = header;
  memcpy(h, file->arri_header, MXF_ARRI_HEADER_SIZE);
  overlay_dynamic_metadata(h, block);
  /* The clip's start count plus the frame index, cut to 32 bits: a start of 90000 and frame 61
     give 90061. */
  uint32_t counter = (uint32_t)(frame + file->start_timecode);
  mxf_put_le32(h + MXF_ARRI_HEADER_FIELD(Master_TC.FrameCounter), counter);
  /* The rate and the drop flag come from the clip header, as the overlay does not write them. The
     flag is bit 31 of the time base word. */
  uint32_t fps = mxf_le32(h + MXF_ARRI_HEADER_FIELD(ProjectFps));
  int drop = (mxf_le32(h + MXF_ARRI_HEADER_FIELD(Master_TC.TimeBase)) >> 31) & 1;
  mxf_put_le32(h + MXF_ARRI_HEADER_FIELD(Master_TC.TimeCode), mxf_arri_timecode_from_frame_count(counter, fps, drop));
  return MXF_OK;
}
