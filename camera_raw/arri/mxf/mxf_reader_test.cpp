/*
 * Exercises the MXF reader's C interface on clips assembled in memory and compares what it reports
 * with what the clip builder recorded. BuildMxfTestClip turns options into bytes and fills a
 * layout with absolute file offsets; the reader gets those bytes through MxfMemoryRead, whose user
 * data is the byte vector. Some tests go through the set-up by hand (init, then callback and user
 * data, then synchronise, header and index, then release), others let mxf_test::OpenClip do it and
 * look at its file, status, bytes and layout. The captured log is shared by the tests, so the
 * fixture resets it before each one.
 */
#include "camera_raw/arri/mxf/mxf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/mxf_test_support.h"

using vardelune_testing::BuildMxfTestClip;
using vardelune_testing::MxfMemoryRead;
using vardelune_testing::MxfTestClipLayout;
using vardelune_testing::MxfTestClipOptions;

namespace {

class MxfReaderTest : public ::testing::Test {
 protected:
  // Logged() searches the lines captured since the last reset. Without this reset a test could
  // pass on a message that an earlier test had caused.
  void SetUp() override { mxf_test::ResetLog(); }
};

// One row of the length-field table. The expected length and size are compared only when the
// result is MXF_OK, so in the refused rows they carry no meaning.
struct BerCase {
  std::vector<uint8_t> bytes;
  uint32_t width;  // 0 for BER
  int32_t result;
  uint64_t length;
  uint32_t size;
};

// In the BER rows the low seven bits of a first byte above 0x80 give the number of length bytes
// that follow: 82 01 00 has two, so the length is 0x0100 = 256 and the field takes 3 bytes. 87 is
// the longest form accepted; 88 is refused although its eight bytes are present, and 80, which
// gives no length, is refused too. With a fixed width of 2, the bytes 01 02 give 0x0102 = 258. A
// width of 9 is a range error even with nine bytes available.
TEST_F(MxfReaderTest, ParsesLengthFields) {
  const BerCase cases[] = {
      {{0x05}, 0, MXF_OK, 5, 1},
      {{0x82, 0x01, 0x00}, 0, MXF_OK, 256, 3},
      {{0x87, 1, 2, 3, 4, 5, 6, 7}, 0, MXF_OK, 0x01020304050607ull, 8},
      {{0x80}, 0, MXF_ERR_MALFORMED, 0, 0},
      {{0x88, 0, 0, 0, 0, 0, 0, 0, 0}, 0, MXF_ERR_MALFORMED, 0, 0},
      {{0xFF}, 0, MXF_ERR_MALFORMED, 0, 0},
      // A BER length that claims more bytes than remain is refused, never
      // read past the end.
      {{0x83, 0x01}, 0, MXF_ERR_MALFORMED, 0, 0},
      {{}, 0, MXF_ERR_MALFORMED, 0, 0},
      {{0x01, 0x02}, 2, MXF_OK, 0x0102, 2},
      {{0x01}, 2, MXF_ERR_MALFORMED, 0, 2},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, MXF_ERR_RANGE, 0, 9},
  };
  for (const BerCase& c : cases) {
    uint64_t length = 0;
    // Size goes in as the field width and comes back as the number of bytes used, so it has to be
    // set afresh for each row.
    uint32_t size = c.width;
    // data() of an empty vector may be null. Pointing at a real byte while passing 0 available
    // bytes makes the empty row test the length bound and not the handling of a null pointer.
    const uint8_t dummy = 0;
    const uint8_t* bytes = c.bytes.empty() ? &dummy : c.bytes.data();
    EXPECT_EQ(mxf_parse_length(bytes, c.bytes.size(), &length, &size), c.result)
        << int(c.bytes.empty() ? 0 : c.bytes[0]);
    if (c.result == MXF_OK) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(size, c.size);
    }
  }
}

// A candidate matches when (candidate AND mask) equals the key, so a key bit outside its mask
// would make the record impossible to match. For example, key byte 02 under mask F8 could only be
// compared with 00, 08, 10 and so on. Checking each key against its own record shows the same rule
// through mxf_check_key.
TEST_F(MxfReaderTest, KeyTableRecordsAreConsistentWithTheirMasks) {
  // Keeps the loop from passing on an empty or shortened table. The 40 pinned records and the MPEG
  // picture container label together make 41.
  ASSERT_GT(mxf_key_table_count, 40u);
  for (size_t i = 0; i < mxf_key_table_count; ++i) {
    const mxf_match_key_t* key = mxf_key_table[i];
    EXPECT_EQ(mxf_check_key(key->key, key), MXF_OK) << key->name;
    for (int b = 0; b < 16; ++b) EXPECT_EQ(key->key[b] & ~key->mask[b], 0) << key->name << " byte " << b;
    // The first four bytes are the prefix common to SMPTE labels, so no record may leave any of
    // their bits open.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(key->mask[b], 0xFF) << key->name;
  }
}

// The labels the readers depend on, written out byte for byte: a record
// that drifts from these bytes stops matching the files cameras write.
struct PinnedKey {
  const mxf_match_key_t* record;
  const char* key;                            // 16 bytes in hexadecimal
  // Pairs of byte index and mask value; positions not listed are expected to be FF. {14, 0xF8}
  // therefore lets the low three bits of byte 14 vary and fixes everything else.
  std::vector<std::pair<int, uint8_t>> mask;  // bytes whose mask is not FF
  const char* tag;                            // nullptr when not pinned
  std::optional<int32_t> length;              // nullopt when not pinned
};

// Turns text such as "3C 09" into the bytes 3C and 09. Spaces are skipped between bytes only, and
// two characters are consumed per byte, so each byte must be written with both digits.
std::vector<uint8_t> HexBytes(const char* text) {
  std::vector<uint8_t> bytes;
  for (const char* c = text; *c;) {
    if (*c == ' ') {
      ++c;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::strtoul(std::string(c, 2).c_str(), nullptr, 16)));
    c += 2;
  }
  return bytes;
}

// In the rows, an empty length {} means that the length is not checked, whereas -1 is a checked
// value meaning variable length. A null tag likewise leaves the record's local tag unchecked.
TEST_F(MxfReaderTest, KeyRecordsKeepTheirPublishedBytes) {
  const PinnedKey cases[] = {
      {&mxf_key_header_partition_pack, "06 0E 2B 34 02 05 01 01 0D 01 02 01 01 02 00 00", {{14, 0xF8}}, nullptr, {}},
      {&mxf_key_generic_partition_pack,
       "06 0E 2B 34 02 05 01 01 0D 01 02 01 01 00 00 00",
       {{13, 0xF8}, {14, 0xF8}},
       nullptr,
       {}},
      {&mxf_key_primer_pack, "06 0E 2B 34 02 05 01 00 0D 01 02 01 01 05 01 00", {{7, 0x00}}, nullptr, {}},
      {&mxf_key_preface_set, "06 0E 2B 34 02 00 01 00 0D 01 01 01 01 01 2F 00", {{5, 0x00}, {7, 0x00}}, nullptr, {}},
      {&mxf_key_identification_set, "06 0E 2B 34 02 53 01 01 0D 01 01 01 01 01 30 00", {}, nullptr, {}},
      {&mxf_key_structural_metadata_material_package,
       "06 0E 2B 34 02 00 01 00 0D 01 01 01 01 01 36 00",
       {{5, 0x00}, {7, 0x00}},
       nullptr,
       {}},
      {&mxf_key_structural_metadata_timecode_component,
       "06 0E 2B 34 02 53 01 00 0D 01 01 01 01 01 14 00",
       {{7, 0x00}},
       nullptr,
       {}},
      {&mxf_key_index_table, "06 0E 2B 34 02 00 01 01 0D 01 02 01 01 10 01 00", {{5, 0x00}}, nullptr, {}},
      {&mxf_key_arriraw_picture_essence_container, "06 0E 2B 34 04 01 01 0D 0F 01 02 01 01 01 01 00", {}, nullptr, {}},
      {&mxf_key_arriraw_picture_essence_frame_wrapping,
       "06 0E 2B 34 01 02 01 0D 0F 01 03 01 01 01 01 00",
       {},
       nullptr,
       {}},
      {&mxf_key_arriraw_picture_essence_descriptor, "06 0E 2B 34 02 53 01 0D 0F 01 01 01 01 01 01 00", {}, nullptr, {}},
      {&mxf_key_aes_audio_frame_wrapped_container, "06 0E 2B 34 04 01 01 01 0D 01 03 01 02 06 03 00", {}, nullptr, {}},
      {&mxf_key_aes_audio_frame_wrapping,
       "06 0E 2B 34 01 02 01 01 0D 01 03 01 16 00 03 00",
       {{13, 0x00}, {15, 0x00}},
       nullptr,
       {}},
      {&mxf_key_aes3_sound_essence_descriptor,
       "06 0E 2B 34 02 53 01 00 0D 01 01 01 01 01 47 00",
       {{7, 0x00}},
       nullptr,
       {}},
      {&mxf_key_fill_item, "06 0E 2B 34 01 01 01 02 03 01 02 10 01 00 00 00", {}, "FF FF", -1},
      {&mxf_key_generation_uid, "06 0E 2B 34 01 01 01 02 05 20 07 01 08 00 00 00", {}, "01 02", 16},
      {&mxf_key_this_generation_uid, "06 0E 2B 34 01 01 01 02 05 20 07 01 01 00 00 00", {}, "3C 09", 16},
      {&mxf_key_identifications, "06 0E 2B 34 01 01 01 02 06 01 01 04 06 04 00 00", {}, "3B 06", -1},
      {&mxf_key_instance_uid, "06 0E 2B 34 01 01 01 01 01 01 15 02 00 00 00 00", {}, "3C 0A", 16},
      {&mxf_key_package_uid, "06 0E 2B 34 01 01 01 01 01 01 15 10 00 00 00 00", {}, "44 01", 32},
      {&mxf_key_structural_component_duration, "06 0E 2B 34 01 01 01 02 07 02 02 01 01 03 00 00", {}, "02 02", 8},
      {&mxf_key_timecode_component_start_timecode, "06 0E 2B 34 01 01 01 02 07 02 01 03 01 05 00 00", {}, "15 01", 8},
      {&mxf_key_edit_unit_byte_count, "06 0E 2B 34 01 01 01 04 04 06 02 01 00 00 00 00", {}, "3F 05", 4},
      {&mxf_key_delta_entry_array, "06 0E 2B 34 01 01 01 05 04 04 04 01 06 00 00 00", {}, "3F 09", -1},
      {&mxf_key_index_duration, "06 0E 2B 34 01 01 01 05 07 02 02 01 01 02 00 00", {}, "3F 0D", 8},
      {&mxf_key_index_entry_array, "06 0E 2B 34 01 01 01 05 04 04 04 02 05 00 00 00", {}, "3F 0A", -1},
      {&mxf_key_picture_essence_image_start_offset, "06 0E 2B 34 01 01 01 02 04 18 01 02 00 00 00 00", {}, "32 13", 4},
      {&mxf_key_picture_essence_stored_width, "06 0E 2B 34 01 01 01 01 04 01 05 02 02 00 00 00", {}, "32 03", 4},
      {&mxf_key_picture_essence_stored_height, "06 0E 2B 34 01 01 01 01 04 01 05 02 01 00 00 00", {}, "32 02", 4},
      {&mxf_key_file_descriptor_sample_rate, "06 0E 2B 34 01 01 01 01 04 06 01 01 00 00 00 00", {}, "30 01", 8},
      {&mxf_key_generic_sound_essence_quantization_bits,
       "06 0E 2B 34 01 01 01 04 04 02 03 03 04 00 00 00",
       {},
       "3D 01",
       4},
      {&mxf_key_arriraw_color_processing_metadata_set,
       "06 0E 2B 34 02 13 01 0D 0F 01 04 02 01 01 01 00",
       {},
       nullptr,
       -1},
      {&mxf_key_arriraw_binary_metadata_wrapping, "06 0E 2B 34 01 01 01 0D 0F 01 04 01 01 01 01 00", {}, "00 00", -1},
      {&mxf_key_arri_look_3d_lut_data, "06 0E 2B 34 02 04 01 0D 0F 01 05 02 03 01 01 00", {{15, 0x00}}, nullptr, -1},
      {&mxf_key_arri_look_video_parameters_v2, "06 0E 2B 34 02 04 01 0D 0F 01 05 02 04 01 01 00", {}, nullptr, -1},
      {&mxf_key_arri_look_lut_design_data, "06 0E 2B 34 02 04 01 0D 0F 01 05 02 02 01 01 00", {}, nullptr, -1},
      {&mxf_key_arri_look_information, "06 0E 2B 34 02 04 01 0D 0F 01 05 02 07 01 01 00", {}, nullptr, -1},
      {&mxf_key_picture_metadata_set, "06 0E 2B 34 02 43 01 01 0D 01 03 01 04 01 03 00", {{15, 0x00}}, nullptr, -1},
      {&mxf_key_rdd18_lens_unit_metadata_set, "06 0E 2B 34 02 53 01 01 0C 02 01 01 01 01 00 00", {}, nullptr, 0},
      {&mxf_key_arriraw_dynamic_binary_metadata_wrapping,
       "06 0E 2B 34 01 01 01 0D 0F 01 04 03 01 01 01 00",
       {},
       "82 00",
       -1},
  };
  // A row lost in editing would silently stop pinning its label, so the number of rows is pinned
  // as well.
  ASSERT_EQ(std::size(cases), 40u);
  for (const auto& c : cases) {
    const mxf_match_key_t& record = *c.record;
    SCOPED_TRACE(record.name);
    const std::vector<uint8_t> key = HexBytes(c.key);
    ASSERT_EQ(key.size(), 16u);
    std::vector<uint8_t> mask(16, 0xFF);
    // Starts from a mask that compares all bits and loosens only the listed bytes, so an
    // unexpected opening anywhere else in the record's mask fails the comparison below.
    for (const auto& [index, value] : c.mask) mask[index] = value;
    EXPECT_EQ(std::vector<uint8_t>(record.key, record.key + 16), key);
    EXPECT_EQ(std::vector<uint8_t>(record.mask, record.mask + 16), mask);
    if (c.tag) {
      EXPECT_EQ(std::vector<uint8_t>(record.local_tag, record.local_tag + 2), HexBytes(c.tag));
    }
    if (c.length) {
      EXPECT_EQ(record.length, *c.length);
    }
    // Every pinned record is one of the table's.
    EXPECT_NE(std::find(mxf_key_table, mxf_key_table + mxf_key_table_count, c.record),
              mxf_key_table + mxf_key_table_count);
  }
}

// Duplicates show up as a failed set insertion. Two records sharing a static tag would make a
// lookup by tag ambiguous, and a repeated key would do the same for a lookup by label. Only key
// bytes are compared, not masks: the header and generic partition records overlap in what they
// match, yet count as distinct because byte 13 is 02 in one and 00 in the other.
TEST_F(MxfReaderTest, KeyTableNamesEachLabelAndStaticTagOnce) {
  std::set<std::string> names;
  std::set<std::vector<uint8_t>> keys;
  std::set<std::vector<uint8_t>> tags;
  for (size_t i = 0; i < mxf_key_table_count; ++i) {
    const std::vector<uint8_t> tag(mxf_key_table[i]->local_tag, mxf_key_table[i]->local_tag + 2);
    // Sets, packs and fill items have no tag of their own (00 00, FF FF).
    if (tag != std::vector<uint8_t>{0x00, 0x00} && tag != std::vector<uint8_t>{0xFF, 0xFF}) {
      EXPECT_TRUE(tags.insert(tag).second) << mxf_key_table[i]->name;
    }
    EXPECT_TRUE(names.insert(mxf_key_table[i]->name).second) << mxf_key_table[i]->name;
    EXPECT_TRUE(keys.insert(std::vector<uint8_t>(mxf_key_table[i]->key, mxf_key_table[i]->key + 16)).second)
        << mxf_key_table[i]->name;
  }
}

// The mask F8 on byte 14 clears the low three bits, so the values 0 to 7 all reduce to 0 and
// match, while 8 keeps its bit and does not. Byte 13 behaves the same way in the generic record,
// but is compared in full by the header record.
TEST_F(MxfReaderTest, MasksMatchEveryPartitionStatusAndAudioElement) {
  uint8_t key[16];
  std::memcpy(key, mxf_key_header_partition_pack.key, 16);
  for (int status = 0; status <= 7; ++status) {
    key[14] = static_cast<uint8_t>(status);
    EXPECT_EQ(mxf_check_key(key, &mxf_key_header_partition_pack), MXF_OK) << status;
    EXPECT_EQ(mxf_check_key(key, &mxf_key_generic_partition_pack), MXF_OK) << status;
  }
  key[14] = 8;
  EXPECT_EQ(mxf_check_key(key, &mxf_key_header_partition_pack), MXF_ERR_NOT_FOUND);
  // Byte 14 goes back to a matching value, so that the results below depend on byte 13 alone.
  // Kinds 2, 3 and 4 all satisfy the generic record, but only 2 is a header partition.
  key[14] = 4;
  for (int kind : {2, 3, 4}) {
    key[13] = static_cast<uint8_t>(kind);
    EXPECT_EQ(mxf_check_key(key, &mxf_key_generic_partition_pack), MXF_OK) << kind;
    EXPECT_EQ(mxf_check_key(key, &mxf_key_header_partition_pack), kind == 2 ? MXF_OK : MXF_ERR_NOT_FOUND);
  }
  // The audio element record ignores bytes 13 and 15, so one record matches elements that differ
  // in those two numbers.
  std::memcpy(key, mxf_key_aes_audio_frame_wrapping.key, 16);
  key[13] = 8;
  key[15] = 5;
  EXPECT_EQ(mxf_check_key(key, &mxf_key_aes_audio_frame_wrapping), MXF_OK);
  // A damaged prefix has its own code, MXF_ERR_NOT_SMPTE, so callers can tell bytes that are no
  // label at all from a valid label that is merely a different one.
  key[0] = 0x07;
  EXPECT_EQ(mxf_check_key(key, &mxf_key_aes_audio_frame_wrapping), MXF_ERR_NOT_SMPTE);
}

// The haystack holds 2, 3 twice. The full needle fails at index 1, where 1 follows, and matches at
// index 4; its first two bytes already match at index 1. A needle longer than the haystack gives
// NULL.
TEST_F(MxfReaderTest, MemmemFindsTheFirstOccurrence) {
  const uint8_t hay[] = {1, 2, 3, 1, 2, 3, 4};
  const uint8_t needle[] = {2, 3, 4};
  EXPECT_EQ(mxf_memmem(hay, sizeof hay, needle, 3), hay + 4);
  EXPECT_EQ(mxf_memmem(hay, sizeof hay, needle, 2), hay + 1);
  EXPECT_EQ(mxf_memmem(hay, 2, needle, 3), nullptr);
  const uint8_t absent[] = {9};
  EXPECT_EQ(mxf_memmem(hay, sizeof hay, absent, 1), nullptr);
}

// A byte source that counts how often the reader calls it, for tests that pin the number of reads.
struct CountingReader {
  std::vector<uint8_t> bytes;
  int calls = 0;
  // Static because the reader takes a plain function pointer; the object comes back through the
  // user data. MxfMemoryRead expects a vector there, so it is handed the address of the bytes and
  // not the object itself.
  static int64_t Read(void* destination, uint64_t offset, uint64_t count, void* user) {
    auto* self = static_cast<CountingReader*>(user);
    ++self->calls;
    return MxfMemoryRead(destination, offset, count, &self->bytes);
  }
};

// The run-in is whatever precedes the header partition. 65549 is the last accepted size and 65550
// the first refused one, so the pair fixes the limit exactly.
TEST_F(MxfReaderTest, SynchronisationSkipsRunInUpToItsLimit) {
  for (size_t runIn : {size_t{0}, size_t{1000}, size_t{65549}, size_t{65550}}) {
    MxfTestClipOptions options;
    options.runIn = runIn;
    std::vector<uint8_t> bytes = BuildMxfTestClip(options);
    mxf_file_t file;
    ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
    // The struct starts out uninitialised, so the callback and its user data are filled in only
    // after mxf_file_init has succeeded.
    file.read = MxfMemoryRead;
    file.user_data = &bytes;
    const int32_t result = mxf_synchronize(&file, 1);
    if (runIn <= 65549) {
      EXPECT_EQ(result, MXF_OK) << runIn;
      EXPECT_EQ(file.header_partition_offset, runIn);
      // Carrying on with the header shows that later set-up measures from the partition that was
      // found and not from the start of the file.
      EXPECT_EQ(mxf_read_init_header(&file), MXF_OK);
    } else {
      EXPECT_EQ(result, MXF_ERR_NO_HEADER) << runIn;
    }
    // Release is also called after a failed synchronisation, since mxf_file_init had already set
    // the object up.
    mxf_release(&file);
  }
}

TEST_F(MxfReaderTest, EmptyFileGivesNoHeaderAfterTenEmptyReads) {
  CountingReader reader;
  mxf_file_t file;
  ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
  file.read = CountingReader::Read;
  file.user_data = &reader;
  EXPECT_EQ(mxf_synchronize(&file, 1), MXF_ERR_NO_HEADER);
  // Pins how persistent the reader is at the end of the data: it stops after ten empty reads
  // instead of looping for ever. The count is taken before mxf_open below uses the same reader and
  // raises it.
  EXPECT_EQ(reader.calls, 10);
  mxf_release(&file);

  int32_t status = 0;
  // mxf_open reports failure twice, by a null result and by the status it writes. The -5 in the
  // log line is MXF_ERR_NO_HEADER.
  EXPECT_EQ(mxf_open(CountingReader::Read, &reader, &status), nullptr);
  EXPECT_EQ(status, MXF_ERR_NO_HEADER);
  EXPECT_TRUE(mxf_test::Logged("mxf_synchronize failed: -5"));
}

TEST_F(MxfReaderTest, ShortReadsLeaveNoStaleBytes) {
  std::vector<uint8_t> bytes(100, 0xAB);
  mxf_file_t file;
  ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
  file.read = MxfMemoryRead;
  file.user_data = &bytes;
  // Fills the buffer with a pattern that occurs neither in the data (AB) nor in the zero filling,
  // so leftover bytes would be noticed.
  std::memset(file.scratch, 0xEE, 64);
  // The source has 100 bytes, so a read of 64 at offset 90 delivers 10 and must clear the other
  // 54. A caller that ignored the short count would then parse zeros and not bytes from an earlier
  // read.
  EXPECT_EQ(mxf_file_read(&file, file.scratch, 90, 64), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(file.scratch[i], 0xAB);
  for (int i = 10; i < 64; ++i) ASSERT_EQ(file.scratch[i], 0) << i;
  EXPECT_TRUE(mxf_test::Logged("mxf_file_read: retry count reached"));

  // A lambda without captures converts to the plain function pointer the reader needs. Its -1 has
  // the same value as MXF_ERR_ARGUMENT, so expecting MXF_ERR_READ also shows that the callback's
  // own number is not passed through.
  auto failing = [](void*, uint64_t, uint64_t, void*) -> int64_t { return -1; };
  file.read = failing;
  EXPECT_EQ(mxf_file_read(&file, file.scratch, 0, 8), MXF_ERR_READ);
  EXPECT_TRUE(mxf_test::Logged("error during read ("));
  file.read = nullptr;
  EXPECT_EQ(mxf_file_read(&file, file.scratch, 0, 8), MXF_ERR_ARGUMENT);
  mxf_release(&file);
}

// The run-in, the image start offset and the small odd-shaped picture each shift positions, so a
// term left out of the offset calculation would give a mismatch against the layout.
TEST_F(MxfReaderTest, FramesLieWhereTheWriterPutThem) {
  MxfTestClipOptions options;
  options.frameCount = 4;
  options.width = 20;
  options.height = 6;
  options.imageStartOffset = 8;
  options.runIn = 300;
  mxf_test::OpenClip clip(options);
  ASSERT_NE(clip.file, nullptr);
  EXPECT_EQ(clip.status, 0);
  uint64_t duration = 0;
  EXPECT_EQ(mxf_get_duration(clip.file, &duration), MXF_OK);
  EXPECT_EQ(duration, 4u);
  for (uint64_t n = 0; n < 4; ++n) {
    uint64_t offset = 0, size = 0;
    ASSERT_EQ(mxf_get_video_frame_span(clip.file, n, &offset, &size), MXF_OK);
    EXPECT_EQ(offset, clip.layout.pictureOffsets[n]);
    // Twelve bits per pixel: 20 x 6 = 120 pixels take 120 x 3 / 2 = 180 bytes.
    EXPECT_EQ(size, 20u * 6 * 3 / 2);
    EXPECT_EQ(clip.bytes[offset], vardelune_testing::MxfTestPictureByte(n, 0));
    uint64_t package = 0;
    ASSERT_EQ(mxf_get_content_package_offset(clip.file, n, &package), MXF_OK);
    EXPECT_EQ(package, clip.layout.firstContentPackage + n * clip.layout.contentPackageSize);
    uint32_t length = 0;
    ASSERT_EQ(mxf_get_content_package_length(clip.file, n, &length), MXF_OK);
    // This includes the last frame, which has no following content package to measure the distance
    // to.
    EXPECT_EQ(length, clip.layout.contentPackageSize) << n;
    EXPECT_EQ(mxf_check_video_frame_complete(clip.file, n), MXF_OK);
  }
  uint32_t relative = 0;
  // The frame number is not checked against the duration here: 99 is accepted in a clip of four
  // frames, and the answer still fits package 0. Functions that return absolute positions do check
  // it, as the next query for frame 4 shows.
  EXPECT_EQ(mxf_get_video_relative_offset(clip.file, 99, &relative), MXF_OK);
  EXPECT_EQ(clip.layout.firstContentPackage + relative, clip.layout.pictureOffsets[0]);
  uint64_t offset = 0, size = 0;
  EXPECT_EQ(mxf_get_video_frame_span(clip.file, 4, &offset, &size), MXF_ERR_RANGE);
  uint32_t channels = 0;
  EXPECT_EQ(mxf_get_number_of_audio_channels(clip.file, &channels), MXF_ERR_UNAVAILABLE);
  EXPECT_EQ(mxf_get_audio_relative_offset(clip.file, 0, 0, &relative), MXF_ERR_UNAVAILABLE);
  uint64_t count = 0;
  // Counting goes on until a frame is refused, so a clip with a known duration ends with
  // MXF_ERR_RANGE even though the count is good. Callers need to read the count as well as the
  // code.
  EXPECT_EQ(mxf_count_frames(clip.file, &count), MXF_ERR_RANGE);
  EXPECT_EQ(count, 4u);
}

// An empty container list makes the writer use its default, which opens. Four containers are
// refused even though each is a known label, and so is an item length other than the 16 bytes of a
// label. An unknown picture type is tolerated next to ARRIRAW, but on its own means that there is
// no picture to read.
TEST_F(MxfReaderTest, RefusesBadEssenceContainerBatches) {
  struct Case {
    std::vector<vardelune_testing::MxfLabel> containers;
    uint32_t itemLength;
    int32_t status;
  };
  const auto arri = vardelune_testing::MxfArriRawContainer();
  const Case cases[] = {
      {{}, 16, MXF_OK},
      {{arri, arri, arri, arri}, 16, MXF_ERR_MALFORMED},
      {{arri}, 17, MXF_ERR_MALFORMED},
      {{vardelune_testing::MxfMpeg2Container()}, 16, MXF_ERR_NO_PICTURE},
      {{vardelune_testing::MxfMpeg2Container(), arri}, 16, MXF_OK},
  };
  for (const Case& c : cases) {
    MxfTestClipOptions options;
    options.essenceContainers = c.containers;
    options.essenceContainerItemLength = c.itemLength;
    mxf_test::OpenClip clip(options);
    EXPECT_EQ(clip.status, c.status) << c.containers.size() << " " << c.itemLength;
    EXPECT_EQ(clip.file != nullptr, c.status == MXF_OK);
  }
  // A batch of no items: the writer's default would add one, so patch it.
  MxfTestClipOptions options;
  std::vector<uint8_t> bytes = BuildMxfTestClip(options);
  // The partition pack's value starts at byte 20, after a 16-byte key and a 4-byte length, and the
  // batch lies 80 bytes into it. The count is big-endian, so adding 3 reaches its lowest byte.
  // These offsets hold because this clip has no run-in.
  bytes[20 + 80 + 3] = 0;  // count of the header partition's container batch
  mxf_test::OpenClip empty(bytes);
  EXPECT_EQ(empty.status, MXF_ERR_MALFORMED);
  EXPECT_TRUE(mxf_test::Logged("error setting up essence containers"));
}

// The patch sets the third of eight big-endian bytes to 0x10, which makes the count 0x10 shifted
// left by 40 bits, or 2^44 bytes (16 TiB). Expecting MXF_ERR_MALFORMED and not MXF_ERR_MEMORY
// shows that the size is judged before any memory is requested.
TEST_F(MxfReaderTest, RefusesHugeHeaderByteCountBeforeAllocating) {
  MxfTestClipOptions options;
  std::vector<uint8_t> bytes = BuildMxfTestClip(options);
  // HeaderByteCount of the header partition pack (value offset 32).
  for (int i = 0; i < 8; ++i) bytes[20 + 32 + i] = i == 2 ? 0x10 : 0;
  mxf_test::OpenClip huge(bytes);
  EXPECT_EQ(huge.status, MXF_ERR_MALFORMED);
  // A file that ends inside its header metadata.
  const std::vector<uint8_t> original = BuildMxfTestClip(options);
  mxf_test::OpenClip truncated(std::vector<uint8_t>(original.begin(), original.begin() + 700));
  EXPECT_EQ(truncated.status, MXF_ERR_MALFORMED);
}

// Without a duration or footer the open still succeeds, but with the positive status 1. Recovery
// then counts the complete frames, stores the result in the open clip and fills a record that can
// be applied later without counting again.
TEST_F(MxfReaderTest, RecoversTheDurationOfAClipThatWasNeverFinished) {
  MxfTestClipOptions options;
  options.frameCount = 5;
  options.writeDuration = false;
  options.footer = false;
  mxf_test::OpenClip clip(options);
  ASSERT_NE(clip.file, nullptr);
  EXPECT_EQ(clip.status, 1);
  // Starts at a value other than 0, so the check below proves that the failing query writes 0 and
  // does not leave the variable alone.
  uint64_t duration = 7;
  EXPECT_EQ(mxf_get_duration(clip.file, &duration), MXF_ERR_UNAVAILABLE);
  EXPECT_EQ(duration, 0u);
  // With the duration missing any frame number gives an offset.
  uint64_t offset = 0;
  EXPECT_EQ(mxf_get_content_package_offset(clip.file, 1000, &offset), MXF_OK);

  mxf_recovery_t record{};
  EXPECT_EQ(mxf_attempt_recovery(clip.file, &record), MXF_OK);
  EXPECT_EQ(mxf_get_duration(clip.file, &duration), MXF_OK);
  EXPECT_EQ(duration, 5u);
  EXPECT_EQ(record.frame_count, 5u);
  EXPECT_EQ(std::memcmp(record.umid, options.umid.data(), 32), 0);
  // With the duration known, range checking is back: frame 5 is refused, although frame 1000 was
  // accepted before recovery.
  EXPECT_EQ(mxf_get_content_package_offset(clip.file, 5, &offset), MXF_ERR_RANGE);

  // The record applies to a fresh open of the same clip, not to another one.
  mxf_test::OpenClip again(clip.bytes);
  EXPECT_EQ(mxf_apply_recovery(again.file, &record), MXF_OK);
  EXPECT_EQ(mxf_get_duration(again.file, &duration), MXF_OK);
  EXPECT_EQ(duration, 5u);

  MxfTestClipOptions otherOptions = options;
  // Only the last of the 32 bytes differs, so a comparison that stopped short of the full UMID
  // would wrongly accept the record.
  otherOptions.umid[31] ^= 0xFF;
  mxf_test::OpenClip other(otherOptions);
  EXPECT_EQ(mxf_apply_recovery(other.file, &record), MXF_ERR_ARGUMENT);
  EXPECT_TRUE(mxf_test::Logged("mxf_apply_recovery: UMID mismatch"));
  // A refused record must leave the clip as it was, with its duration still missing.
  EXPECT_EQ(mxf_get_duration(other.file, &duration), MXF_ERR_UNAVAILABLE);
}

// A frame counts only when its picture and its audio elements are completely present and are
// followed by what belongs there. Damage to frame 3 therefore leaves frames 0 to 2, a count of 3,
// and the undamaged clip gives 4.
TEST_F(MxfReaderTest, RecoveryStopsAtTheFirstIncompleteFrame) {
  MxfTestClipOptions options;
  options.frameCount = 4;
  options.writeDuration = false;
  options.footer = false;
  options.audioChannels = 2;
  MxfTestClipLayout layout;
  const std::vector<uint8_t> whole = BuildMxfTestClip(options, &layout);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t frames;
  };
  std::vector<Case> cases;
  // Cut inside the last frame's picture.
  cases.push_back({"cut in picture", {whole.begin(), whole.begin() + layout.pictureOffsets[3] + 5}, 3});
  // Cut inside the second audio channel of the last frame.
  cases.push_back({"cut in audio", {whole.begin(), whole.begin() + layout.audioOffsets[3][1] + 2}, 3});
  // A footer partition straight after the last frame's picture element.
  MxfTestClipOptions footerOptions = options;
  footerOptions.footer = true;
  // Without audio, the element expected after the picture is fill, which is what the spliced
  // footer takes the place of.
  footerOptions.audioChannels = 0;
  // Needs its own layout, because dropping the audio and adding a footer changes the offsets
  // recorded for the first clip.
  MxfTestClipLayout footerLayout;
  const std::vector<uint8_t> withFooter = BuildMxfTestClip(footerOptions, &footerLayout);
  // Keeps everything up to the last byte of frame 3's picture. That picture is whole, so the frame
  // is left out only because of what follows it.
  std::vector<uint8_t> footerAfterPicture(
      withFooter.begin(), withFooter.begin() + footerLayout.pictureOffsets[3] + footerLayout.pictureSize);
  footerAfterPicture.insert(footerAfterPicture.end(), withFooter.begin() + footerLayout.footerPartitionOffset,
                            withFooter.end());
  cases.push_back({"footer instead of fill", footerAfterPicture, 3});
  cases.push_back({"complete", whole, 4});

  for (Case& c : cases) {
    // Moves the bytes out of the row, which is why the loop variable is not const; the label and
    // the expected count stay usable afterwards.
    mxf_test::OpenClip clip(std::move(c.bytes));
    ASSERT_NE(clip.file, nullptr) << c.what;
    mxf_recovery_t record{};
    EXPECT_EQ(mxf_attempt_recovery(clip.file, &record), MXF_OK) << c.what;
    EXPECT_EQ(record.frame_count, c.frames) << c.what;
  }
}

// At 48000 samples per second a frame at 30000/1001 lasts 1601.6 samples, which cannot be stored.
// The sequence 1602, 1601, 1602, 1601, 1602 adds up to 8008 = 5 x 1601.6 and then repeats, so the
// sixth frame has 1602 again. At 60000/1001 the mean is 800.8 and five frames add up to 4004.
// Whole rates divide evenly: 48000 / 24 = 2000 and 48000 / 25 = 1920.
TEST_F(MxfReaderTest, AudioSampleSequencesFollowTheEditRate) {
  struct Case {
    uint32_t numerator, denominator;
    std::vector<uint32_t> samples;
  };
  const Case cases[] = {
      {30000, 1001, {1602, 1601, 1602, 1601, 1602, 1602}},
      {60000, 1001, {801, 801, 800, 801, 801, 801}},
      {24, 1, {2000, 2000, 2000, 2000, 2000, 2000}},
      {25, 1, {1920, 1920, 1920, 1920, 1920, 1920}},
  };
  for (const Case& c : cases) {
    MxfTestClipOptions options;
    options.frameCount = 6;
    options.audioChannels = 2;
    options.editRateNumerator = c.numerator;
    options.editRateDenominator = c.denominator;
    mxf_test::OpenClip clip(options);
    ASSERT_NE(clip.file, nullptr);
    uint32_t channels = 0;
    ASSERT_EQ(mxf_get_number_of_audio_channels(clip.file, &channels), MXF_OK);
    EXPECT_EQ(channels, 2u);
    for (uint64_t n = 0; n < 6; ++n) {
      uint32_t samples = 0;
      ASSERT_EQ(mxf_get_audio_samples(clip.file, n, &samples), MXF_OK);
      EXPECT_EQ(samples, c.samples[n]) << c.numerator << " frame " << n;
      for (uint32_t channel = 0; channel < 2; ++channel) {
        uint64_t offset = 0, size = 0;
        ASSERT_EQ(mxf_get_audio_frame_span(clip.file, n, channel, &offset, &size), MXF_OK);
        EXPECT_EQ(offset, clip.layout.audioOffsets[n][channel]);
        // Each sample takes 3 bytes, so a frame of 1602 samples spans 4806 bytes in one channel.
        EXPECT_EQ(size, c.samples[n] * 3u);
        EXPECT_EQ(mxf_check_audio_frame_complete(clip.file, n, channel), MXF_OK);
      }
      EXPECT_EQ(mxf_check_video_frame_complete(clip.file, n), MXF_OK);
    }
    uint32_t samples = 0;
    // Six frames and two channels are numbered from 0, so frame 6 and channel 2 are the first
    // values out of range.
    EXPECT_EQ(mxf_get_audio_samples(clip.file, 6, &samples), MXF_ERR_RANGE);
    uint32_t relative = 0;
    EXPECT_EQ(mxf_get_audio_relative_offset(clip.file, 0, 2, &relative), MXF_ERR_RANGE);
  }

  MxfTestClipOptions odd;
  odd.audioChannels = 1;
  odd.editRateNumerator = 48000;
  odd.editRateDenominator = 1001;
  mxf_test::OpenClip clip(odd);
  ASSERT_NE(clip.file, nullptr);
  uint64_t offset = 0, size = 0;
  // An edit rate with no known sample sequence does not stop the clip from opening; it surfaces in
  // the span query, and even the picture's span is refused.
  EXPECT_EQ(mxf_get_video_frame_span(clip.file, 0, &offset, &size), MXF_ERR_MALFORMED);
  EXPECT_TRUE(mxf_test::Logged("does not know edit rate 48000/1001"));
  // The flag is set by hand before the step is called directly. The step reports the unknown rate
  // as MXF_ERR_RANGE, whereas the span query above returned MXF_ERR_MALFORMED.
  clip.file->audio_present = 1;
  EXPECT_EQ(mxf_setup_audio_sample_sequence_from_rate(clip.file), MXF_ERR_RANGE);
}

TEST_F(MxfReaderTest, LastIdentificationSelectsTheColourSet) {
  // Opens a clip with two identifications and the given sets, and returns the first byte of the
  // ARRI header that was chosen. 0 stands for a failed open, which is unambiguous because none of
  // the fill values used below is 0.
  auto headerFill = [](std::vector<vardelune_testing::MxfTestColourSet> sets) {
    MxfTestClipOptions options;
    options.identificationCount = 2;
    options.colourSets = std::move(sets);
    mxf_test::OpenClip clip(options);
    return clip.file ? clip.file->arri_header[0] : 0;
  };
  vardelune_testing::MxfTestColourSet untagged, first, last;
  untagged.rawHeaderFill = 0x44;
  first.generation = 0;
  first.rawHeaderFill = 0x33;
  last.generation = 1;
  last.rawHeaderFill = 0x22;
  // The set of the last generation wins whatever the order of the sets, and also against a set
  // with no generation. When only an older generation is present, the untagged set is used instead
  // (0x44).
  EXPECT_EQ(headerFill({first, last}), 0x22);
  EXPECT_EQ(headerFill({last, first}), 0x22);
  EXPECT_EQ(headerFill({untagged, last}), 0x22);
  EXPECT_EQ(headerFill({untagged, first}), 0x44);
  EXPECT_EQ(headerFill({first}), 0x00);  // no set of this generation and none without one: open fails
}

TEST_F(MxfReaderTest, GenerationIndexOutOfRange) {
  MxfTestClipOptions options;
  options.identificationCount = 2;
  mxf_test::OpenClip clip(options);
  ASSERT_NE(clip.file, nullptr);
  // Two identifications have the indexes 0 and 1, so 2 is the first one out of range. The index is
  // signed, and -1 is a valid request and not an error.
  EXPECT_EQ(mxf_find_generation_uid_by_index(clip.file, 2), MXF_ERR_RANGE);
  EXPECT_EQ(mxf_find_generation_uid_by_index(clip.file, 0), MXF_OK);
  EXPECT_EQ(mxf_find_generation_uid_by_index(clip.file, -1), MXF_OK);
}

// With index entries the position of a frame is looked up, not computed from a constant size,
// which is why edit_unit_byte_count must be 0. Five frames in segments of two give segments of 2,
// 2 and 1, so the loop crosses segment boundaries and ends in a partly filled one.
TEST_F(MxfReaderTest, SetUpFromABufferUsesTheIndexEntries) {
  MxfTestClipOptions options;
  options.frameCount = 5;
  options.indexEntries = true;
  options.audioChannels = 1;
  MxfTestClipLayout layout;
  std::vector<uint8_t> bytes;
  mxf_file_t file;
  // One index table segment, and segments of two frames each.
  for (uint64_t segmentFrames : {uint64_t{0}, uint64_t{2}}) {
    options.indexSegmentFrames = segmentFrames;
    bytes = BuildMxfTestClip(options, &layout);
    ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
    file.read = MxfMemoryRead;
    file.user_data = &bytes;
    // The set-up keeps using this buffer, so the vector must stay unchanged until mxf_release at
    // the end of the pass; the next pass assigns new bytes to it.
    ASSERT_EQ(mxf_init_header_from_buffer(&file, bytes.data(), static_cast<uint32_t>(bytes.size())), MXF_OK);
    EXPECT_TRUE(file.state & MXF_STATE_INDEX_IN_MEMORY);
    ASSERT_EQ(mxf_init_index_access(&file), MXF_OK);
    EXPECT_TRUE(file.state & MXF_STATE_INDEX_ENTRIES);
    EXPECT_EQ(file.edit_unit_byte_count, 0u);
    // The stride is needed to step from one segment to the next, so it stays 0 when a single
    // segment holds all the entries.
    EXPECT_EQ(file.index_segment_stride != 0, segmentFrames != 0);
    for (uint64_t n = 0; n < 5; ++n) {
      uint64_t offset = 0, size = 0;
      ASSERT_EQ(mxf_get_video_frame_span(&file, n, &offset, &size), MXF_OK) << segmentFrames << " " << n;
      EXPECT_EQ(offset, layout.pictureOffsets[n]);
      ASSERT_EQ(mxf_get_audio_frame_span(&file, n, 0, &offset, &size), MXF_OK);
      EXPECT_EQ(offset, layout.audioOffsets[n][0]);
    }
    uint64_t count = 0;
    EXPECT_EQ(mxf_count_frames(&file, &count), MXF_ERR_RANGE);
    EXPECT_EQ(count, 5u);
    mxf_release(&file);
  }

  // A buffer that ends inside the header metadata.
  ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
  // A header cut short in a caller's buffer counts as a bad argument. The same damage met through
  // the read callback gives MXF_ERR_MALFORMED.
  EXPECT_EQ(mxf_init_header_from_buffer(&file, bytes.data(), 600), MXF_ERR_ARGUMENT);
  EXPECT_TRUE(mxf_test::Logged("header not complete in buffer"));
  mxf_release(&file);

  // Opened through the callback, the index entries are not held in memory.
  mxf_test::OpenClip clip(bytes);
  ASSERT_NE(clip.file, nullptr);
  uint64_t offset = 0, size = 0;
  // The open itself succeeds on these bytes; the missing entries matter only once a position is
  // asked for.
  EXPECT_EQ(mxf_get_video_frame_span(clip.file, 0, &offset, &size), MXF_ERR_UNAVAILABLE);
  EXPECT_TRUE(mxf_test::Logged("can not load yet!"));
}

TEST_F(MxfReaderTest, SearchPrimitivesStayInsideTheirRange) {
  MxfTestClipOptions options;
  mxf_test::OpenClip clip(options);
  ASSERT_NE(clip.file, nullptr);
  buffer_spec_t found;
  EXPECT_EQ(mxf_find_section(clip.file, &found, &clip.file->header_metadata, &mxf_key_preface_set), MXF_OK);
  EXPECT_EQ(mxf_check_key(found.ptr, &mxf_key_preface_set), MXF_OK);
  // A range that ends inside the preface's value does not give it.
  buffer_spec_t shortRange = {clip.file->header_metadata.ptr,
                              static_cast<uint64_t>(found.ptr - clip.file->header_metadata.ptr) + 24};
  buffer_spec_t value;
  uint32_t ber = 0;
  // The range ends 24 bytes after the start of the key, so the 16-byte key matches but the value
  // does not fit. The result is MXF_ERR_NOT_FOUND, the same as for a key that is absent.
  EXPECT_EQ(mxf_find_section_with_len(clip.file, &value, &ber, &shortRange, &mxf_key_preface_set), MXF_ERR_NOT_FOUND);
  buffer_spec_t empty = {nullptr, 0};
  // A null range of length 0 is a valid empty search and not an argument error.
  EXPECT_EQ(mxf_find_section(clip.file, &found, &empty, &mxf_key_preface_set), MXF_ERR_NOT_FOUND);

  // A local item whose length runs past the end of its set.
  uint8_t set[] = {0x3C, 0x0A, 0x00, 0x10, 1, 2, 3};
  buffer_spec_t setRange = {set, sizeof set};
  const uint8_t tag[2] = {0x3C, 0x0A};
  buffer_spec_t item;
  // The length field 00 10 claims 16 bytes where only 3 remain, so the item is refused even though
  // its tag matches.
  EXPECT_EQ(mxf_find_local_tag(clip.file, &item, &setRange, tag, 2), MXF_ERR_MALFORMED);
  EXPECT_TRUE(mxf_test::Logged("found invalid local tag length"));
  set[3] = 3;
  EXPECT_EQ(mxf_find_local_tag(clip.file, &item, &setRange, tag, 2), MXF_OK);
  // The item covers its tag and length field as well as the value: 2 + 2 + 3 = 7 bytes, the whole
  // set.
  EXPECT_EQ(item.len, 7u);
  const uint8_t other[2] = {0x3C, 0x0B};
  // The search steps over the one 7-byte item, arrives exactly at the end of the set and reports
  // the tag as absent.
  EXPECT_EQ(mxf_find_local_tag(clip.file, &item, &setRange, other, 2), MXF_ERR_NOT_FOUND);
}

TEST_F(MxfReaderTest, LogFiltersByLevelAndDumpsHex) {
  mxf_test::ResetLog(4);
  mxf_log(5, "hidden");
  mxf_log(4, "shown %d", 4);
  mxf_log_init(9, mxf_test::KeepLogLine);  // above 6: the level stays 4
  mxf_log(5, "still hidden");
  // The capturing handler puts the level and a space before each text. Comparing the whole list
  // also proves that neither of the level 5 messages got through.
  EXPECT_EQ(mxf_test::LogLines(), std::vector<std::string>{"4 shown 4"});
  // Hex dumps are written at level 5, so the level has to be raised before they reach the handler.
  mxf_test::ResetLog(5);
  const uint8_t bytes[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xAB, 0xCD};
  util_dump_hex_address(bytes, sizeof bytes, 0x1000);
  util_dump_hex(bytes + 16, 2);
  // A dump line holds 16 bytes, so 18 bytes take two lines, the second with its address advanced
  // by 0x10; the dump without addresses adds the third.
  ASSERT_EQ(mxf_test::LogLines().size(), 3u);
  EXPECT_EQ(mxf_test::LogLines()[0], "5 0x00001000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  EXPECT_EQ(mxf_test::LogLines()[1], "5 0x00001010: ab cd");
  // One of the two spaces comes from the handler's prefix, the other begins the dump line itself
  // when there is no address.
  EXPECT_EQ(mxf_test::LogLines()[2], "5  ab cd");
  mxf_test::ResetLog(2);
  const std::string longText(2000, 'x');
  mxf_log(0, "%s", longText.c_str());
  // A message is cut to 1023 characters; the 2 is the level digit and space that the handler adds.
  EXPECT_EQ(mxf_test::LogLines()[0].size(), 2 + 1023u);
  // Detaches the capturing handler and returns to the default level, so later output goes to
  // standard output again.
  mxf_log_init(2, nullptr);
}

// Files that Debian's ffmpeg writes are MXF that holds no ARRIRAW: found by
// the synchronisation and refused cleanly.
TEST_F(MxfReaderTest, FfmpegWrittenFilesAreRefusedWithNoPicture) {
  // The command is an optional tool on the test machine, so its absence skips the test and does
  // not fail it.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "the ffmpeg command is not installed";
  // mkdtemp replaces the X characters in place, so this must be a writable array, and the folder
  // name can be copied only after the call.
  char pattern[] = "/tmp/vardelune-mxf-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  struct Case {
    const char* name;
    std::string arguments;
  };
  const Case cases[] = {
      {"op1a.mxf",
       "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.4 "
       "-c:v mpeg2video -c:a pcm_s16le -f mxf"},
      {"opatom.mxf", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.4 -c:a pcm_s24le -ac 1 -f mxf_opatom"},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + c.arguments + " " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure that the refusals below come from real content and not from an empty or barely
    // started output file.
    ASSERT_GT(bytes.size(), 1000u);

    mxf_file_t file;
    ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
    file.read = MxfMemoryRead;
    file.user_data = &bytes;
    // Synchronisation only looks for a header partition, so it succeeds on MXF of any kind. The
    // refusal comes from the next step, which examines the essence containers.
    EXPECT_EQ(mxf_synchronize(&file, 1), MXF_OK) << c.name;
    EXPECT_EQ(file.header_partition_offset, 0u);
    EXPECT_EQ(mxf_read_init_header(&file), MXF_ERR_NO_PICTURE) << c.name;
    mxf_release(&file);

    mxf_test::OpenClip clip(bytes);
    EXPECT_EQ(clip.file, nullptr);
    EXPECT_EQ(clip.status, MXF_ERR_NO_PICTURE) << c.name;

    // The same struct can be used again after a release, provided it is initialised first.
    // Hand-driven set-up, mxf_open and set-up from memory must agree on the code.
    ASSERT_EQ(mxf_file_init(&file, 0), MXF_OK);
    EXPECT_EQ(mxf_init_header_from_buffer(&file, bytes.data(), static_cast<uint32_t>(bytes.size())),
              MXF_ERR_NO_PICTURE);
    mxf_release(&file);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
