/* Set-up of an MXF clip: reading through the callback, finding the header
 * partition, the header metadata and the index table, and the search
 * primitives over KLVs and local sets. Every length taken from the file is
 * checked against what remains before it is used. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camera_raw/arri/mxf/mxf_internal.h"

/* Bytes read once to find the header partition, and the most run-in before
 * it that can be skipped (65,560 less the 11 bytes searched for). */
#define SYNC_READ_SIZE 65560u
/* Sized for the longest pack the parser accepts: 16 key bytes, up to 8 length bytes, 88 fixed
   bytes and three 16-byte container labels make 160. */
#define PARTITION_READ_SIZE 160u
#define EMPTY_READ_RETRIES 10
/* Header metadata larger than this is refused before anything is allocated
 * for it; real clips hold well under a few megabytes. */
#define HEADER_METADATA_BUDGET (256ull * 1024 * 1024)
/* Header metadata is read in pieces that grow, so a short file never costs
 * much more memory than its size. */
#define HEADER_READ_STEP (1024ull * 1024)

/* Jumps between occurrences of the needle's first byte with memchr and compares the full needle
   only there. An empty needle, or one longer than the haystack, finds nothing. */
const uint8_t* mxf_memmem(const uint8_t* haystack, size_t length, const uint8_t* needle, size_t needle_length) {
  if (!haystack || !needle || needle_length == 0 || needle_length > length) return NULL;
  /* The last place where the needle still fits: with 10 bytes and a needle of 4 it is offset 6, so
     memcmp stays within the haystack. */
  const uint8_t* last = haystack + (length - needle_length);
  for (const uint8_t* p = haystack; p <= last; ++p) {
    p = memchr(p, needle[0], (size_t)(last - p) + 1);
    if (!p) return NULL;
    if (memcmp(p, needle, needle_length) == 0) return p;
  }
  return NULL;
}

/* Calls the callback until count bytes have arrived, and returns how many did. A short result is
   not an error here, so callers that need the full amount must compare it with count. */
int64_t mxf_file_read(mxf_file_t* file, uint8_t* buffer, uint64_t offset, uint64_t count) {
  if (!file || !buffer) {
    mxf_log(0, "Error: %s called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  if (!file->read) {
    mxf_log(0, "Error: %s no read callback set", __func__);
    return MXF_ERR_ARGUMENT;
  }
  file->position = (int64_t)offset;
  uint64_t done = 0;
  int empty = 0;
  while (done < count) {
    uint64_t at;
    /* An offset that would pass 64 bits ends the read just as the end of the file does, with the
       bytes so far counted and the rest zeroed. */
    if (!mxf_add(offset, done, &at)) break;
    int64_t got = file->read(buffer + done, at, count - done, file->user_data);
    /* A callback that claims more than it was asked for would push done past count, so it is
       refused as an I/O error; errno is used only for a negative result. */
    if (got < 0 || (uint64_t)got > count - done) {
      int error = got < 0 ? errno : EIO;
      mxf_log(0, "error during read (%d/%s)", error, strerror(error));
      return MXF_ERR_READ;
    }
    if (got == 0) {
      if (++empty >= EMPTY_READ_RETRIES) {
        mxf_log(0, "%s: retry count reached}n", __func__);
        break;
      }
      continue;
    }
    empty = 0;
    done += (uint64_t)got;
  }
  /* What the file did not deliver is zero, never bytes of an earlier read. */
  if (done < count) memset(buffer + done, 0, (size_t)(count - done));
  return (int64_t)done;
}

/* *size goes in as the field's fixed width, or 0 for BER, and comes out as the number of bytes the
   field took. It must therefore be set again before each call, and both outputs are meaningful
   only on MXF_OK. */
int32_t mxf_parse_length(const uint8_t* bytes, uint64_t available, uint64_t* length, uint32_t* size) {
  if (!bytes || !length || !size) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint32_t width = *size;
  if (width > 8) return MXF_ERR_RANGE;
  const uint8_t* digits = bytes;
  if (width == 0) {
    if (available < 1) return MXF_ERR_MALFORMED;
    if (bytes[0] < 0x80) {
      *length = bytes[0];
      *size = 1;
      return MXF_OK;
    }
    /* 0x80 is BER's indefinite form, which gives no length to skip by, and more than seven length
       bytes are refused. 0x83 00 01 00 is accepted as length 256 with a size of 4. */
    if (bytes[0] == 0x80 || bytes[0] > 0x87) return MXF_ERR_MALFORMED;
    width = bytes[0] & 0x7F;
    digits = bytes + 1;
    if (available < 1 + (uint64_t)width) return MXF_ERR_MALFORMED;
    *size = 1 + width;
  } else if (available < width) {
    return MXF_ERR_MALFORMED;
  }
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) value = (value << 8) | digits[i];
  *length = value;
  return MXF_OK;
}

/* Only the file's bytes are masked, not the record's, so a record must hold zero bits wherever its
   mask does or it can match nothing. */
int mxf_key_matches(const uint8_t* bytes, const mxf_match_key_t* key) {
  for (int i = 0; i < 16; ++i)
    if ((bytes[i] & key->mask[i]) != key->key[i]) return 0;
  return 1;
}

/* Tells two failures apart: a mismatch in the first four bytes means the data is not a SMPTE key
   at all and is logged at a more urgent level, while a difference further on only means another
   key. */
int32_t mxf_check_key(const uint8_t* bytes, const mxf_match_key_t* key) {
  if (!bytes || !key) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  for (int i = 0; i < 4; ++i) {
    if ((bytes[i] & key->mask[i]) != key->key[i]) {
      mxf_log(2, "%s: mismatch in SMPTE header", __func__);
      return MXF_ERR_NOT_SMPTE;
    }
  }
  if (!mxf_key_matches(bytes, key)) {
    mxf_log(6, "%s: key does not match", __func__);
    return MXF_ERR_NOT_FOUND;
  }
  return MXF_OK;
}

/* Steps from KLV to KLV by their lengths, so the range must begin on a key; it does not scan for
   one at other offsets. The section searches below are built on this walk. */
int32_t mxf_find_klv(const buffer_spec_t* range, const mxf_match_key_t* key, uint8_t** klv, uint8_t** value,
                     uint64_t* value_length, uint32_t* ber_size) {
  if (!range || !key) return MXF_ERR_ARGUMENT;
  if (!range->ptr || range->len == 0) return MXF_ERR_NOT_FOUND;
  uint64_t position = 0;
  while (position < range->len) {
    uint64_t remaining = range->len - position;
    uint8_t* here = range->ptr + position;
    if (remaining < 17) return MXF_ERR_NOT_FOUND;
    uint64_t length = 0;
    uint32_t size = 0;
    int32_t result = mxf_parse_length(here + 16, remaining - 16, &length, &size);
    /* A length field cut by the end of the range counts as the end of the search, not as bad data.
       With 19 bytes left and 0x83 at byte 16, four length bytes are needed and three are there. */
    if (result == MXF_ERR_MALFORMED && remaining - 16 < 9 && here[16] >= 0x81 && here[16] <= 0x87) {
      mxf_log(4, "%s: reached end of search range", "mxf_find_section");
      return MXF_ERR_NOT_FOUND;
    }
    if (result != MXF_OK) return result;
    uint64_t header = 16 + (uint64_t)size;
    /* The length bytes were found inside the range, so header cannot exceed remaining and the
       subtraction cannot wrap. Adding length to header instead could overflow for a huge length. */
    int fits = length <= remaining - header;
    /* The key is tested before the fit is acted on, so a matching KLV that is cut short is still
       reported, with 1, and the caller decides whether its start is enough. */
    if (mxf_key_matches(here, key)) {
      if (klv) *klv = here;
      if (value) *value = here + header;
      if (value_length) *value_length = length;
      if (ber_size) *ber_size = size;
      return fits ? 0 : 1;
    }
    mxf_log(6, "%s: key does not match", "mxf_check_key");
    if (!fits) {
      mxf_log(4, "%s: reached end of search range", "mxf_find_section");
      return MXF_ERR_NOT_FOUND;
    }
    /* fits holds here, so position stays at or below range->len, and it grows by at least 17,
       which ends the loop. */
    position += header + length;
  }
  return MXF_ERR_NOT_FOUND;
}

/* Returns everything from the matching key to the end of the range, key included, not just the one
   KLV. A value that runs past the range is accepted. */
int32_t mxf_find_section(mxf_file_t* file, buffer_spec_t* found, const buffer_spec_t* range,
                         const mxf_match_key_t* key) {
  if (!file || !found || !range || !key) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint8_t* klv = NULL;
  int32_t result = mxf_find_klv(range, key, &klv, NULL, NULL, NULL);
  if (result < 0) return result;
  found->ptr = klv;
  found->len = range->len - (uint64_t)(klv - range->ptr);
  return MXF_OK;
}

/* Returns the value alone and treats one cut by the end of the range as not found. *value points
   into the range's memory and lasts only as long. */
int32_t mxf_find_section_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* ber_size,
                                  const buffer_spec_t* range, const mxf_match_key_t* key) {
  if (!file || !value || !range || !key) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint8_t* start = NULL;
  uint64_t length = 0;
  uint32_t size = 0;
  int32_t result = mxf_find_klv(range, key, NULL, &start, &length, &size);
  if (result < 0) return result;
  if (result == 1) {
    mxf_log(4, "%s: reached end of search range", __func__);
    return MXF_ERR_NOT_FOUND;
  }
  value->ptr = start;
  value->len = length;
  if (ber_size) *ber_size = size;
  return MXF_OK;
}

int32_t mxf_set_length_width(const uint8_t* set_key, uint32_t* width) {
  /* Indexed by bits 5 and 6 of the byte: 0x53 gives 2 and so 2-byte lengths, 0x13 gives 0 and so
     BER lengths. */
  static const uint32_t widths[4] = {0, 1, 2, 4};
  if (set_key[5] & 0x80) return MXF_ERR_MALFORMED;
  *width = widths[(set_key[5] >> 5) & 3];
  return MXF_OK;
}

/* Looks the key up in the primer, which maps 2-byte tags to 16-byte labels for this one file.
   Without a primer, or when no entry matches, the tag stored in the key record is used, so a
   missing entry is no error. */
int32_t mxf_get_local_tag(mxf_file_t* file, uint8_t tag[2], const mxf_match_key_t* key, uint32_t use_primer) {
  if (!file || !tag || !key) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  if (use_primer && file->primer_pack) {
    const uint8_t* primer = file->primer_pack;
    uint64_t count = mxf_be32(primer);
    uint64_t item_length = mxf_be32(primer + 4);
    if (item_length != 18) {
      mxf_log(0, "%s detected wrong primer pack element length %lu", __func__, (unsigned long)item_length);
      return MXF_ERR_MALFORMED;
    }
    /* The entry count comes from the file, so it is capped by what the pack can hold: 188 bytes
       leave room for (188 - 8) / 18 = 10 entries. mxf_find_primer_pack has ensured the 8 header
       bytes. */
    uint64_t room = (file->primer_pack_length - 8) / 18;
    if (count > room) count = room;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* entry = primer + 8 + i * 18;
      const uint8_t* label = entry + 2;
      for (int b = 0; b < 4; ++b)
        if ((label[b] & key->mask[b]) != key->key[b]) return MXF_ERR_NOT_SMPTE;
      if (mxf_key_matches(label, key)) {
        tag[0] = entry[0];
        tag[1] = entry[1];
        return MXF_OK;
      }
    }
  }
  tag[0] = key->local_tag[0];
  tag[1] = key->local_tag[1];
  return MXF_OK;
}

/* Walks the items of a set: on a match, *item covers the whole item and
 * *header_size the tag and length bytes. */
static int32_t find_local_item(const buffer_spec_t* set, const uint8_t tag[2], uint32_t width, buffer_spec_t* item,
                               uint64_t* header_size) {
  uint64_t position = 0;
  while (position + 2 <= set->len) {
    uint64_t remaining = set->len - position;
    const uint8_t* here = set->ptr + position;
    uint64_t length = 0;
    uint32_t size = width;
    int32_t result = mxf_parse_length(here + 2, remaining - 2, &length, &size);
    /* size and length count only if parsing succeeded, so result is tested first. One item whose
       length does not fit ends the walk with an error, as the start of the next item is then
       unknown. */
    if (result != MXF_OK || length > remaining - 2 - size) {
      mxf_log(0, "%s: found invalid local tag length %llu, remaining %llu", "mxf_find_local_tag",
              (unsigned long long)length, (unsigned long long)remaining);
      return MXF_ERR_MALFORMED;
    }
    uint64_t total = 2 + (uint64_t)size + length;
    if (here[0] == tag[0] && here[1] == tag[1]) {
      mxf_log(4, "%s: found tag %02x %02x", "mxf_find_local_tag", tag[0], tag[1]);
      item->ptr = (uint8_t*)here;
      item->len = total;
      *header_size = 2 + (uint64_t)size;
      return MXF_OK;
    }
    position += total;
  }
  return MXF_ERR_NOT_FOUND;
}

/* Gives the whole item, tag and length bytes included. size is the width of the set's length
   fields, 0 for BER. */
int32_t mxf_find_local_tag(mxf_file_t* file, buffer_spec_t* item, const buffer_spec_t* set, const uint8_t tag[2],
                           uint32_t size) {
  if (!file || !item || !set || !tag) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  if (size > 8) return MXF_ERR_RANGE;
  if (!set->ptr) return MXF_ERR_NOT_FOUND;
  uint64_t header_size = 0;
  return find_local_item(set, tag, size, item, &header_size);
}

/* Turns the key into a tag, finds its item and gives the value alone. size must suit the set's own
   length fields, or the walk loses its place. */
int32_t mxf_find_local_tag_via_key(mxf_file_t* file, buffer_spec_t* value, const buffer_spec_t* set,
                                   const mxf_match_key_t* key, uint32_t size, uint32_t use_primer) {
  if (!file || !value || !set || !key) {
    mxf_log(0, "%s: called with NULL pointer", __func__);
    return MXF_ERR_ARGUMENT;
  }
  if (size > 8) return MXF_ERR_RANGE;
  if (!set->ptr) return MXF_ERR_NOT_FOUND;
  uint8_t tag[2];
  int32_t result = mxf_get_local_tag(file, tag, key, use_primer);
  if (result != MXF_OK) return result;
  buffer_spec_t item;
  uint64_t header_size = 0;
  result = find_local_item(set, tag, size, &item, &header_size);
  if (result != MXF_OK) return result;
  value->ptr = item.ptr + header_size;
  value->len = item.len - header_size;
  return MXF_OK;
}

/* An item of a set through the primer with 2-byte lengths, whose value must
 * have the key record's expected length. */
static int32_t fixed_item(mxf_file_t* file, const buffer_spec_t* set, const mxf_match_key_t* key,
                          const uint8_t** value) {
  buffer_spec_t item;
  int32_t result = mxf_find_local_tag_via_key(file, &item, set, key, 2, 1);
  if (result != MXF_OK) return result;
  /* A negative length in the key record accepts any size. For the others this test is what lets
     callers read a fixed number of bytes from the value without checking again. */
  if (key->length >= 0 && item.len != (uint64_t)key->length) return MXF_ERR_MALFORMED;
  *value = item.ptr;
  return MXF_OK;
}

/* Picks, among the sets with this key, the one whose generation UID equals this_generation_uid. A
   set without that item serves as a fallback, and the last such set wins; sets of another
   generation are passed over. The generation must have been selected first, or only a fallback can
   be returned. */
int32_t mxf_find_section_of_generation_with_len(mxf_file_t* file, buffer_spec_t* value, uint32_t* ber_size,
                                                const buffer_spec_t* range, const mxf_match_key_t* key) {
  if (!file || !value || !range || !key) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  buffer_spec_t rest = *range;
  buffer_spec_t fallback = {NULL, 0};
  uint32_t fallback_ber = 0;
  for (;;) {
    uint8_t* klv = NULL;
    uint8_t* start = NULL;
    uint64_t length = 0;
    uint32_t size = 0;
    int32_t result = mxf_find_klv(&rest, key, &klv, &start, &length, &size);
    if (result == MXF_ERR_NOT_FOUND) break;
    if (result < 0) return result;
    uint64_t left = rest.len - (uint64_t)(start - rest.ptr);
    if (result == 1) {
      mxf_log(0, "%s: length error, %llu > %llu", __func__, (unsigned long long)length, (unsigned long long)left);
      return MXF_ERR_MALFORMED;
    }
    uint32_t width = 0;
    if (mxf_set_length_width(klv, &width) != MXF_OK) return MXF_ERR_MALFORMED;
    buffer_spec_t set = {start, length};
    buffer_spec_t generation;
    result = mxf_find_local_tag_via_key(file, &generation, &set, &mxf_key_generation_uid, width, 1);
    if (result == MXF_OK) {
      if (generation.len == 16 && file->this_generation_uid &&
          memcmp(generation.ptr, file->this_generation_uid, 16) == 0) {
        *value = set;
        if (ber_size) *ber_size = size;
        return MXF_OK;
      }
    } else if (result == MXF_ERR_NOT_FOUND) {
      fallback = set;
      fallback_ber = size;
    } else {
      mxf_log(0, "%s: parse error within section", __func__);
      return result;
    }
    rest.ptr = start + length;
    rest.len = left - length;
  }
  if (!fallback.ptr) return MXF_ERR_NOT_FOUND;
  *value = fallback;
  if (ber_size) *ber_size = fallback_ber;
  return MXF_OK;
}

/* Clears the whole structure without freeing anything, so a file already in use goes through
   mxf_release first. The callback and its user_data are cleared too and have to be set after this
   call. */
int32_t mxf_file_init(mxf_file_t* file, uint32_t options) {
  if (!file) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  memset(file, 0, sizeof *file);
  file->options = options;
  file->scratch = calloc(1, MXF_SCRATCH_SIZE);
  if (!file->scratch) {
    mxf_log(0, "alloc of scratch buffer failed");
    return MXF_ERR_MEMORY;
  }
  file->scratch_size = MXF_SCRATCH_SIZE;
  return MXF_OK;
}

/* Searches from file->position for the start of the header partition key and moves position there.
   With record_offset set it compares 11 bytes and also stores the place as
   header_partition_offset, which mxf_read_init_header reads from; otherwise it compares 4. */
int32_t mxf_synchronize(mxf_file_t* file, uint32_t record_offset) {
  if (!file || !file->scratch || !file->read) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int64_t got = 0;
  for (int attempt = 0; attempt < EMPTY_READ_RETRIES && got == 0; ++attempt) {
    got = file->read(file->scratch, (uint64_t)file->position, SYNC_READ_SIZE, file->user_data);
    if (got < 0 || got > (int64_t)SYNC_READ_SIZE) {
      int error = got < 0 ? errno : EIO;
      mxf_log(0, "error during read (%d/%s)", error, strerror(error));
      return MXF_ERR_READ;
    }
  }
  if (got == 0) return MXF_ERR_NO_HEADER;
  const uint8_t* match =
      mxf_memmem(file->scratch, (size_t)got, mxf_key_header_partition_pack.key, record_offset ? 11 : 4);
  if (!match) return MXF_ERR_NO_HEADER;
  file->position += match - file->scratch;
  if (record_offset) file->header_partition_offset = (uint64_t)file->position;
  return MXF_OK;
}

/* Parses a header partition pack held in bytes[0, available). */
static int32_t parse_header_partition_pack(mxf_file_t* file, const uint8_t* bytes, uint64_t available) {
  if (available < 16) return MXF_ERR_NOT_FOUND;
  int32_t result = mxf_check_key(bytes, &mxf_key_header_partition_pack);
  if (result != MXF_OK) return result;
  uint64_t length = 0;
  uint32_t size = 0;
  result = mxf_parse_length(bytes + 16, available - 16, &length, &size);
  if (result != MXF_OK) return result;
  const uint8_t* value = bytes + 16 + size;
  uint64_t present = available - 16 - size;
  /* length is what the pack claims and present what was read; both must cover the 88 fixed bytes,
     since either can be the smaller. */
  if (length < 88 || present < 88) return MXF_ERR_MALFORMED;
  /* The fixed fields are big-endian at set offsets: alignment grid size at 4, footer offset at 24,
     header byte count at 32, index byte count at 40. An index byte count above 0 sets
     index_in_header_partition. */
  file->header_kag_size = mxf_be32(value + 4);
  file->footer_partition_offset = mxf_be64(value + 24);
  file->header_byte_count = mxf_be64(value + 32);
  file->index_in_header_partition = mxf_be64(value + 40) != 0;
  file->header_partition_status = bytes[14];

  uint32_t count = mxf_be32(value + 80);
  uint32_t item_length = mxf_be32(value + 84);
  /* Two labels need 88 + 32 = 120 bytes in both length and present. These limits keep the label
     loop inside the bytes read. */
  if (count < 1 || count > 3 || item_length != 16 || 88 + 16ull * count > length || 88 + 16ull * count > present) {
    mxf_log(0, "%s: error setting up essence containers", "mxf_read_init_header");
    return MXF_ERR_MALFORMED;
  }
  file->picture_wrapping_key = file->sound_wrapping_key = NULL;
  file->picture_descriptor_key = file->sound_descriptor_key = NULL;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* label = value + 88 + 16 * i;
    if (!file->picture_wrapping_key && mxf_key_matches(label, &mxf_key_arriraw_picture_essence_container)) {
      file->picture_wrapping_key = &mxf_key_arriraw_picture_essence_frame_wrapping;
      file->picture_descriptor_key = &mxf_key_arriraw_picture_essence_descriptor;
      mxf_log(4, "%s: detected ARRIRAW picture essence", "mxf_read_init_header");
    } else if (!file->sound_wrapping_key && mxf_key_matches(label, &mxf_key_aes_audio_frame_wrapped_container)) {
      file->sound_wrapping_key = &mxf_key_aes_audio_frame_wrapping;
      file->sound_descriptor_key = &mxf_key_aes3_sound_essence_descriptor;
      mxf_log(4, "%s: detected AES3 sound essence", "mxf_read_init_header");
    }
  }
  if (!file->picture_wrapping_key) {
    mxf_log(0, "%s: can not handle video essence", "mxf_read_init_header");
    return MXF_ERR_NO_PICTURE;
  }
  return MXF_OK;
}

/* Reads the header metadata through the callback in growing pieces; a file
 * that ends before HeaderByteCount bytes is malformed. */
static int32_t read_header_metadata(mxf_file_t* file, uint64_t offset) {
  uint64_t total = file->header_byte_count;
  if (total > HEADER_METADATA_BUDGET) {
    mxf_log(0, "%s: header byte count %llu too large", "mxf_read_init_header", (unsigned long long)total);
    return MXF_ERR_MALFORMED;
  }
  /* primer_pack, identifications and this_generation_uid point into this block, so
     mxf_parse_header has to run again after it is replaced. */
  if (file->header_metadata_owned) free(file->header_metadata.ptr);
  file->header_metadata.ptr = NULL;
  file->header_metadata.len = 0;
  file->header_metadata_owned = 0;
  uint8_t* buffer = NULL;
  uint64_t filled = 0;
  uint64_t step = HEADER_READ_STEP;
  while (filled < total) {
    /* A header of 5 MiB is read as 1, 2 and 2 MiB: the step doubles and the last piece is cut to
       what is left. */
    uint64_t piece = total - filled < step ? total - filled : step;
    uint64_t at;
    if (!mxf_add(offset, filled, &at)) {
      free(buffer);
      return MXF_ERR_MALFORMED;
    }
    /* The result goes to grown first, so that on failure buffer still names the old block and it
       can be freed. */
    uint8_t* grown = realloc(buffer, (size_t)(filled + piece));
    if (!grown) {
      free(buffer);
      mxf_log(0, "alloc of header buffer failed");
      return MXF_ERR_MEMORY;
    }
    buffer = grown;
    int64_t got = mxf_file_read(file, buffer + filled, at, piece);
    if (got < 0) {
      free(buffer);
      return (int32_t)got;
    }
    if ((uint64_t)got < piece) {
      free(buffer);
      mxf_log(0, "%s: header metadata incomplete", "mxf_read_init_header");
      return MXF_ERR_MALFORMED;
    }
    filled += piece;
    step *= 2;
  }
  file->header_metadata.ptr = buffer;
  file->header_metadata.len = total;
  file->header_metadata_owned = 1;
  return MXF_OK;
}

int32_t mxf_read_init_header(mxf_file_t* file) {
  if (!file || !file->scratch) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  file->position = (int64_t)file->header_partition_offset;
  int64_t got = mxf_file_read(file, file->scratch, file->header_partition_offset, PARTITION_READ_SIZE);
  if (got < 0) return (int32_t)got;
  int32_t result = parse_header_partition_pack(file, file->scratch, (uint64_t)got);
  if (result != MXF_OK) return result;
  uint64_t offset;
  /* The metadata is taken to start one alignment unit after the start of the pack: a partition at
     100 with a grid of 512 puts it at 612. */
  if (!mxf_add(file->header_partition_offset, file->header_kag_size, &offset)) return MXF_ERR_MALFORMED;
  result = read_header_metadata(file, offset);
  if (result != MXF_OK) return result;
  return mxf_parse_header(file);
}

int32_t mxf_find_primer_pack(mxf_file_t* file) {
  if (!file) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  buffer_spec_t primer;
  int32_t result = mxf_find_section_with_len(file, &primer, NULL, &file->header_metadata, &mxf_key_primer_pack);
  /* mxf_get_local_tag reads the count and entry size from the first 8 bytes and subtracts 8 from
     the length, so a shorter pack is refused here. */
  if (result == MXF_OK && primer.len < 8) result = MXF_ERR_MALFORMED;
  if (result != MXF_OK) {
    mxf_log(2, "%s: primer pack error", __func__);
    return result;
  }
  file->primer_pack = primer.ptr;
  file->primer_pack_length = primer.len;
  return MXF_OK;
}

int32_t mxf_parse_preface(mxf_file_t* file) {
  if (!file) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  buffer_spec_t preface;
  int32_t result = mxf_find_section_with_len(file, &preface, NULL, &file->header_metadata, &mxf_key_preface_set);
  if (result != MXF_OK) {
    mxf_log(2, "%s: error in preface set", __func__);
    return result;
  }
  buffer_spec_t identifications;
  result = mxf_find_local_tag_via_key(file, &identifications, &preface, &mxf_key_identifications, 2, 1);
  if (result == MXF_OK && identifications.len < 8) result = MXF_ERR_MALFORMED;
  if (result != MXF_OK) {
    mxf_log(2, "%s: no identifications in preface set", __func__);
    return result;
  }
  file->identifications = identifications.ptr;
  file->identifications_length = identifications.len;
  return MXF_OK;
}

/* Works in two steps: the index selects a UID from the preface's list, then the metadata is
   searched for the identification set with that instance UID, and its generation UID is kept. A
   negative index takes the last entry. */
int32_t mxf_find_generation_uid_by_index(mxf_file_t* file, int64_t index) {
  if (!file || !file->identifications) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint64_t count = mxf_be32(file->identifications);
  uint64_t item_length = mxf_be32(file->identifications + 4);
  /* The count is checked by division, so a huge one cannot overflow: a list of 40 bytes allows (40
     - 8) / 16 = 2 entries. */
  if (item_length != 16 || count > (file->identifications_length - 8) / 16) {
    mxf_log(0, "%s detected wrong identification length %lu", __func__, (unsigned long)item_length);
    return MXF_ERR_MALFORMED;
  }
  /* With a count of 0 the subtraction wraps to a huge value; the test below catches that through
     count == 0. */
  uint64_t selected_index = index < 0 ? count - 1 : (uint64_t)index;
  if (count == 0 || selected_index >= count) {
    mxf_log(0, "%s index requested %ld, count %lu", __func__, (long)index, (unsigned long)count);
    return MXF_ERR_RANGE;
  }
  const uint8_t* selected = file->identifications + 8 + selected_index * 16;

  uint8_t instance_tag[2];
  int32_t result = mxf_get_local_tag(file, instance_tag, &mxf_key_instance_uid, 1);
  if (result != MXF_OK) {
    mxf_log(0, "%s: error getting instance uid local tag", __func__);
    return result;
  }
  buffer_spec_t rest = file->header_metadata;
  for (;;) {
    buffer_spec_t set;
    result = mxf_find_section_with_len(file, &set, NULL, &rest, &mxf_key_identification_set);
    if (result != MXF_OK) {
      mxf_log(2, "%s: identification set error", __func__);
      return result;
    }
    uint64_t consumed = (uint64_t)(set.ptr + set.len - rest.ptr);
    rest.ptr += consumed;
    rest.len -= consumed;
    buffer_spec_t item;
    uint64_t header_size = 0;
    result = find_local_item(&set, instance_tag, 2, &item, &header_size);
    if (result != MXF_OK) {
      mxf_log(2, "%s: no instance UID in identification set", __func__);
      return result;
    }
    if (item.len - header_size != 16 || memcmp(item.ptr + header_size, selected, 16) != 0) continue;
    const uint8_t* generation = NULL;
    result = fixed_item(file, &set, &mxf_key_this_generation_uid, &generation);
    if (result != MXF_OK) {
      mxf_log(2, "%s: no this generation uid in identification set", __func__);
      return result;
    }
    file->identification_set = set;
    file->this_generation_uid = generation;
    char text[16 * 3 + 1];
    for (int i = 0; i < 16; ++i) snprintf(text + 3 * i, 4, " %02x", generation[i]);
    mxf_log(4, "%s: selected generation uid%s", __func__, text);
    return MXF_OK;
  }
}

/* The primer comes first, because the lookups after it translate their keys through it, and the
   preface comes before the generation UID, whose search reads the identification list. */
int32_t mxf_parse_header(mxf_file_t* file) {
  if (!file) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  int32_t result = mxf_find_primer_pack(file);
  if (result != MXF_OK) return result;

  const char* step = "mxf_init_content_package";
  buffer_spec_t package;
  result = mxf_find_section_with_len(file, &package, NULL, &file->header_metadata,
                                     &mxf_key_structural_metadata_material_package);
  if (result != MXF_OK) {
    mxf_log(0, "%s: content package error", step);
    return result;
  }
  const uint8_t* umid = NULL;
  result = fixed_item(file, &package, &mxf_key_package_uid, &umid);
  if (result != MXF_OK) {
    mxf_log(0, "%s: no UMID in material package", step);
    return result;
  }
  memcpy(file->package_umid, umid, MXF_UMID_SIZE);

  buffer_spec_t timecode;
  result = mxf_find_section_with_len(file, &timecode, NULL, &file->header_metadata,
                                     &mxf_key_structural_metadata_timecode_component);
  if (result != MXF_OK) {
    mxf_log(0, "%s: content package error", step);
    return result;
  }
  const uint8_t* duration = NULL;
  result = fixed_item(file, &timecode, &mxf_key_structural_component_duration, &duration);
  if (result != MXF_OK) {
    mxf_log(0, "%s: no duration in content package/timecode", step);
    return result;
  }
  file->duration = mxf_be64(duration);
  const uint8_t* start = NULL;
  result = fixed_item(file, &timecode, &mxf_key_timecode_component_start_timecode, &start);
  if (result != MXF_OK) {
    mxf_log(0, "%s: no start timecode in content package", step);
    return result;
  }
  file->start_timecode = mxf_be64(start);

  result = mxf_parse_preface(file);
  if (result != MXF_OK) return result;
  return mxf_find_generation_uid_by_index(file, -1);
}

/* Looks for the first index segment in the header metadata, in index data held in memory, or in
   bytes read from behind the header metadata, tried in that order. It takes the unit size, delta
   entries and duration from the segment and notes where its index entries lie. The clip's duration
   is compared with the segment's, so the header is parsed first. */
int32_t mxf_init_index_access(mxf_file_t* file) {
  if (!file || !file->scratch || !file->header_metadata.ptr) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  buffer_spec_t range;
  if (file->index_in_header_partition) {
    range = file->header_metadata;
  } else if (file->index_data.ptr) {
    range = file->index_data;
  } else {
    uint64_t offset;
    if (!mxf_add(file->header_partition_offset, file->header_kag_size, &offset) ||
        !mxf_add(offset, file->header_byte_count, &offset))
      return MXF_ERR_MALFORMED;
    int64_t got = mxf_file_read(file, file->scratch, offset, file->scratch_size);
    if (got < 0) return (int32_t)got;
    range.ptr = file->scratch;
    range.len = (uint64_t)got;
  }

  uint8_t* klv = NULL;
  uint8_t* start = NULL;
  uint64_t length = 0;
  int32_t result = mxf_find_klv(&range, &mxf_key_index_table, &klv, &start, &length, NULL);
  if (result == 1) result = MXF_ERR_NOT_FOUND;
  if (result != MXF_OK) {
    mxf_log(0, "%s: index table error", __func__);
    return result;
  }
  buffer_spec_t segment = {start, length};
  /* Counted up to the key, and from the start of whichever range was searched, not from the start
     of the file. */
  file->index_first_segment_offset = (uint64_t)(klv - range.ptr);

  buffer_spec_t item;
  /* Index segments are read with 2-byte lengths and the key records' own tags; the primer is not
     consulted. */
  result = mxf_find_local_tag_via_key(file, &item, &segment, &mxf_key_edit_unit_byte_count, 2, 0);
  if (result == MXF_OK && item.len != 4) result = MXF_ERR_MALFORMED;
  if (result != MXF_OK) {
    mxf_log(0, "%s: error finding edit_unit_byte_count", __func__);
    return result;
  }
  file->edit_unit_byte_count = mxf_be32(item.ptr);

  result = mxf_find_local_tag_via_key(file, &item, &segment, &mxf_key_delta_entry_array, 2, 0);
  if (result == MXF_OK && item.len < 8) result = MXF_ERR_MALFORMED;
  if (result != MXF_OK) {
    mxf_log(0, "%s: error getting delta entry array", __func__);
    return result;
  }
  /* The array is copied because the segment may lie in scratch, which other reads overwrite. One
     from an earlier call is freed first. */
  free(file->delta_entry_array.ptr);
  file->delta_entry_array.ptr = malloc((size_t)item.len);
  if (!file->delta_entry_array.ptr) {
    file->delta_entry_array.len = 0;
    mxf_log(0, "%s: alloc for delta entry array failed", __func__);
    return MXF_ERR_MEMORY;
  }
  memcpy(file->delta_entry_array.ptr, item.ptr, (size_t)item.len);
  file->delta_entry_array.len = item.len;

  result = mxf_find_local_tag_via_key(file, &item, &segment, &mxf_key_index_duration, 2, 0);
  if (result == MXF_OK && item.len != 8) result = MXF_ERR_MALFORMED;
  if (result != MXF_OK) {
    mxf_log(0, "%s: error getting index duration", __func__);
    return result;
  }
  file->index_duration = mxf_be64(item.ptr);

  if (mxf_find_local_tag_via_key(file, &item, &segment, &mxf_key_index_entry_array, 2, 0) == MXF_OK) {
    file->state |= MXF_STATE_INDEX_ENTRIES;
    file->index_entry_array_offset = (uint32_t)(item.ptr - segment.ptr);
    /* This segment covers fewer units than the clip has, so the distance to the next one is kept.
       A next segment cut short will do, as only its start is used. */
    if (file->index_duration < file->duration) {
      buffer_spec_t rest = {segment.ptr + segment.len, range.len - (uint64_t)(segment.ptr + segment.len - range.ptr)};
      uint8_t* next = NULL;
      /* The distance runs from value to value: a value of 1000 bytes followed directly by a key of
         16 and 4 length bytes gives 1020. */
      if (mxf_find_klv(&rest, &mxf_key_index_table, NULL, &next, NULL, NULL) >= 0)
        file->index_segment_stride = (uint32_t)(next - segment.ptr);
    }
  }
  if (file->duration == 0) file->state |= MXF_STATE_DURATION_MISSING;
  return MXF_OK;
}

/* Parses a header that the caller holds in memory, then looks behind it for the partition pack
   that describes the index. header_metadata and index_data point into buffer, so it must outlive
   their use, and mxf_release leaves it alone. */
int32_t mxf_init_header_from_buffer(mxf_file_t* file, uint8_t* buffer, uint32_t length) {
  if (!file || !file->scratch || !buffer) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  uint32_t head = length < PARTITION_READ_SIZE ? length : PARTITION_READ_SIZE;
  memset(file->scratch, 0, PARTITION_READ_SIZE);
  memcpy(file->scratch, buffer, head);
  int32_t result = parse_header_partition_pack(file, file->scratch, head);
  if (result != MXF_OK) return result;
  file->header_partition_offset = 0;
  uint64_t header_end = (uint64_t)file->header_kag_size + file->header_byte_count;
  /* header_byte_count is tested by itself because a value near the 64-bit limit would wrap the sum
     to a small header_end. */
  if (file->header_byte_count > length || header_end > length) {
    mxf_log(0, "header not complete in buffer");
    return MXF_ERR_ARGUMENT;
  }
  if (file->header_metadata_owned) free(file->header_metadata.ptr);
  file->header_metadata.ptr = buffer + file->header_kag_size;
  file->header_metadata.len = file->header_byte_count;
  file->header_metadata_owned = 0;
  result = mxf_parse_header(file);
  if (result != MXF_OK) return result;

  buffer_spec_t rest = {buffer + header_end, length - header_end};
  uint8_t* start = NULL;
  uint64_t pack_length = 0;
  result = mxf_find_klv(&rest, &mxf_key_generic_partition_pack, NULL, &start, &pack_length, NULL);
  if (result < 0) {
    mxf_log(2, "%s: no partition pack key found", __func__);
    return result;
  }
  uint64_t present = rest.len - (uint64_t)(start - rest.ptr);
  /* The fields read below end at byte 48, and the pack must cover them both by its own length and
     in the buffer. */
  if (pack_length < 48 || present < 48) return MXF_ERR_MALFORMED;
  file->index_data.ptr = NULL;
  file->index_data.len = 0;
  uint64_t kag = mxf_be32(start + 4);
  uint64_t index_bytes = mxf_be64(start + 40);
  if (index_bytes == 0) return MXF_OK;
  if (kag <= rest.len && index_bytes <= rest.len - kag) {
    /* The index lies wholly in the buffer, which the state flag records. kag was tested first so
       that the subtraction could not wrap. */
    file->index_data.ptr = rest.ptr + kag;
    file->index_data.len = index_bytes;
    file->state |= MXF_STATE_INDEX_IN_MEMORY;
  } else if (kag <= rest.len && mxf_find_klv(&rest, &mxf_key_index_table, NULL, NULL, NULL, NULL) >= 0) {
    /* The index does not fit in the buffer, but an index key was found there, so what is present
       is kept, without the flag and with the length cut to the buffer's end. */
    file->index_data.ptr = rest.ptr + kag;
    file->index_data.len = rest.len - kag;
  }
  return MXF_OK;
}

/* Frees what the structure owns and clears those pointers, so a second call frees nothing. The
   structure itself stays the caller's, and its callback is left in place. */
int32_t mxf_release(mxf_file_t* file) {
  if (!file) {
    mxf_log(0, "%s called wrong", __func__);
    return MXF_ERR_ARGUMENT;
  }
  free(file->arri_header);
  file->arri_header = NULL;
  file->arri_header_source.ptr = NULL;
  file->arri_header_source.len = 0;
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
  free(file->arri_look_block);
  file->arri_look_block = NULL;
  file->arri_look_block_used = 0;
  free(file->delta_entry_array.ptr);
  file->delta_entry_array.ptr = NULL;
  file->delta_entry_array.len = 0;
  if (file->header_metadata_owned) free(file->header_metadata.ptr);
  file->header_metadata.ptr = NULL;
  file->header_metadata.len = 0;
  file->header_metadata_owned = 0;
  free(file->scratch);
  file->scratch = NULL;
  file->scratch_size = 0;
  /* From here on the pointers only led into the header metadata or the caller's buffer, so they
     are cleared, not freed. */
  file->index_data.ptr = NULL;
  file->index_data.len = 0;
  file->primer_pack = NULL;
  file->primer_pack_length = 0;
  file->identifications = NULL;
  file->identifications_length = 0;
  file->identification_set.ptr = NULL;
  file->identification_set.len = 0;
  file->this_generation_uid = NULL;
  file->layout_ready = 0;
  return MXF_OK;
}
