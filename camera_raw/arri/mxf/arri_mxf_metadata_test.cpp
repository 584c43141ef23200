/*
 * Opens synthetic clips built from MxfTestClipOptions and compares what the metadata calls return,
 * byte for byte, with values worked out by hand. A test describes a clip, opens it through
 * mxf_test::OpenClip, then reads the look block, LUTs, raw header, dynamic metadata or timecode.
 * Expected failures are checked twice where a message matters: by status code and by the text left
 * in the shared test log. The MD5 routines are tested on their own first, because the look block
 * tests rely on a digest stored inside the block.
 */
#include "camera_raw/arri/mxf/arri_mxf_metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/mxf_test_support.h"
#include "platform/crypto/digest.h"

using vardelune_testing::MxfTestClipOptions;
using vardelune_testing::MxfTestColourSet;
using vardelune_testing::MxfTestLut;

namespace {

class ArriMxfMetadataTest : public ::testing::Test {
 protected:
  // The log is shared by all tests, so it is emptied here; otherwise a message from an earlier
  // test could satisfy a Logged check.
  void SetUp() override { mxf_test::ResetLog(); }
};

// The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Replaces the whole default list, so the clip carries exactly one colour set.
MxfTestClipOptions WithColourSet(const MxfTestColourSet& set) {
  MxfTestClipOptions options;
  options.colourSets = {set};
  return options;
}

std::string Hex(const uint8_t* bytes, size_t length) { return platform::HexString(bytes, length); }

// Known digests pin the algorithm, including the empty input and an 80-byte text that is longer
// than one 64-byte MD5 block. The second half checks that splitting the input does not change the
// result.
TEST_F(ArriMxfMetadataTest, Md5FollowsRfc1321) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    md5_context_t md5;
    md5_reset(&md5);
    md5_add(&md5, c.text.data(), c.text.size());
    uint8_t digest[16];
    md5_get_hash_bytes(&md5, digest);
    EXPECT_EQ(Hex(digest, 16), c.digest) << c.text;
  }
  // Added in uneven pieces, a long input gives the same digest as OpenSSL.
  std::vector<uint8_t> bytes(100000);
  // Adding i >> 8 keeps the pattern from repeating every 256 bytes, so a piece dropped or taken
  // twice would alter the digest.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  md5_context_t md5;
  md5_reset(&md5);
  // Piece sizes run 1, 4, 13, 40, 121, 364, 96 and so on. The + 1 keeps a piece from becoming
  // zero, which would stop the loop from advancing, and std::min trims the last piece to what is
  // left.
  for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 997 + 1)
    md5_add(&md5, bytes.data() + at, std::min(piece, bytes.size() - at));
  uint8_t digest[16];
  md5_get_hash_bytes(&md5, digest);
  EXPECT_EQ(Hex(digest, 16), platform::MD5Hex(bytes.data(), bytes.size()));
}

// Walks the whole look block at fixed offsets, once without and once with video parameters,
// because that part changes the total size and the digest.
TEST_F(ArriMxfMetadataTest, LookBlockOfA33PointLut) {
  for (bool videoParams : {false, true}) {
    MxfTestColourSet set;
    // The name starts after 29 bytes of text, so the 'h' filler must not show up in the block.
    set.luts = {MxfTestLut{0, 33, std::string(29, 'h') + "Rec709 look", 0xCAFEF00D}};
    set.videoParams = videoParams;
    mxf_test::OpenClip clip(WithColourSet(set));
    ASSERT_NE(clip.file, nullptr);
    const uint8_t* block = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(mxf_get_look_meta_buffer(clip.file, &block, &size), MXF_OK);
    // 33 * 33 * 33 * 3 values of two bytes are 215622 bytes, padded to 215624. With the 192-byte
    // header, 12 bytes before the values and a 64-byte empty video part this gives 215892; a full
    // video part of 140 bytes gives 215968.
    const uint32_t expected = videoParams ? 215968 : 215892;
    ASSERT_EQ(size, expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 8), "ARILUT3D");
    EXPECT_EQ(Le32(block + 8), 1u);
    EXPECT_EQ(Le32(block + 12), 0u);
    EXPECT_EQ(Le32(block + 16), expected);
    // The digest covers everything after itself, from byte 36 to the end, so the magic, version,
    // total size and the digest field stay outside it.
    EXPECT_EQ(Hex(block + 20, 16), platform::MD5Hex(block + 36, expected - 36));
    EXPECT_EQ(block[36], 0);  // no look file information
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 100), "Rec709 look");
    // The next four fields are offset and size of the LUT part, then offset and size of the video
    // part, which follows the LUT directly.
    EXPECT_EQ(Le32(block + 164), 192u);
    EXPECT_EQ(Le32(block + 168), 12u + 215624);
    EXPECT_EQ(Le32(block + 172), 192u + 12 + 215624);
    // The video part is a 64-byte identifier and 19 four-byte values, 64 + 76 = 140. Without
    // parameters only the identifier space remains, filled with zeros.
    EXPECT_EQ(Le32(block + 176), videoParams ? 140u : 64u);
    // Absent extra look data is marked by all ones in both its offset and its size, not by zero.
    EXPECT_EQ(Le32(block + 180), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(block + 184), 0xFFFFFFFFu);
    const uint8_t* lut = block + 192;
    EXPECT_EQ(Le32(lut), 33u);
    EXPECT_EQ(Le32(lut + 4), 0xCAFEF00Du);
    EXPECT_EQ(Le32(lut + 8), 0u);
    // Samples the first two values and the last one, index 107810 of 107811, to catch a wrong
    // start, byte order or length.
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{107810}})
      EXPECT_EQ(lut[12 + 2 * v] | (lut[13 + 2 * v] << 8), vardelune_testing::MxfTestLutValue(0, v));
    EXPECT_EQ(lut[12 + 215622], 0);  // fill up to a multiple of four
    const uint8_t* video = block + Le32(block + 172);
    if (videoParams) {
      EXPECT_STREQ(reinterpret_cast<const char*>(video), MXF_ARRI_VIDEO_PARAMS_IDENTIFIER);
      EXPECT_EQ(Le32(video + 64), 100u);
      EXPECT_EQ(Le32(video + 64 + 18 * 4), 118u);
    } else {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(video[i], 0);
    }
  }
}

// A 65-point LUT needs 65 * 65 * 65 * 6 = 1647750 bytes. The size is judged while opening, so the
// caller gets no file at all instead of a later error from the look block call.
TEST_F(ArriMxfMetadataTest, LookBlockTooLargeRefusesTheClip) {
  MxfTestColourSet set;
  set.luts = {MxfTestLut{0, 65, "", 0}};
  mxf_test::OpenClip clip(WithColourSet(set));
  EXPECT_EQ(clip.file, nullptr);
  EXPECT_EQ(clip.status, MXF_ERR_TOO_SMALL);
  EXPECT_TRUE(mxf_test::Logged("not enough space for lut 0"));
}

// LUT slots run from 0 to 3. The look block is built from slots 0 and 2 only, while
// mxf_get_clip_lut reaches each slot that is filled.
TEST_F(ArriMxfMetadataTest, LutSelectionAndMissingLuts) {
  MxfTestColourSet oddOnly;
  oddOnly.luts = {MxfTestLut{1, 2, "", 1}, MxfTestLut{3, 3, "", 3}};
  mxf_test::OpenClip odd(WithColourSet(oddOnly));
  ASSERT_NE(odd.file, nullptr);
  const uint8_t* block = nullptr;
  // Starts at 1 to prove that the failing call sets the size to 0.
  uint64_t size = 1;
  EXPECT_EQ(mxf_get_look_meta_buffer(odd.file, &block, &size), MXF_ERR_UNAVAILABLE);
  EXPECT_EQ(size, 0u);
  const mxf_arri_lut_t* lut = nullptr;
  EXPECT_EQ(mxf_get_clip_lut(odd.file, 0, &lut, nullptr), MXF_ERR_UNAVAILABLE);
  ASSERT_EQ(mxf_get_clip_lut(odd.file, 3, &lut, nullptr), MXF_OK);
  EXPECT_EQ(lut->cube_size, 3);
  EXPECT_EQ(lut->value12, 3u);
  const uint8_t* values = reinterpret_cast<const uint8_t*>(lut) + mxf_arriraw_get_lut_data_offset(lut);
  uint16_t first;
  std::memcpy(&first, values, 2);
  EXPECT_EQ(first, vardelune_testing::MxfTestLutValue(3, 0));
  // Slot 4 is outside the range and an argument error, unlike an empty slot, which is merely
  // unavailable.
  EXPECT_EQ(mxf_get_clip_lut(odd.file, 4, &lut, nullptr), MXF_ERR_ARGUMENT);
  EXPECT_EQ(mxf_arriraw_get_lut_data_offset(nullptr), 0u);

  MxfTestColourSet evenOnly;
  evenOnly.luts = {MxfTestLut{0, 2, "", 0x1000}, MxfTestLut{2, 3, "", 0x2000}};
  mxf_test::OpenClip even(WithColourSet(evenOnly));
  ASSERT_NE(even.file, nullptr);
  ASSERT_EQ(mxf_get_look_meta_buffer(even.file, &block, &size), MXF_OK);
  // With slots 0 and 2 both filled, slot 2 wins: its cube size 3 and value 0x2000 appear, not 2
  // and 0x1000.
  EXPECT_EQ(Le32(block + 192), 3u);
  EXPECT_EQ(Le32(block + 196), 0x2000u);
}

TEST_F(ArriMxfMetadataTest, LutNameNeedsOneTo63BytesAfterByte29) {
  struct Case {
    size_t textLength;
    size_t nameLength;
  };
  // The name is what follows byte 29, so 30 bytes leave one character and 92 leave 63. At 93 bytes
  // the name would be 64 long with no room for its terminator, and it is dropped rather than
  // shortened.
  const Case cases[] = {{0, 0}, {29, 0}, {30, 1}, {92, 63}, {93, 0}};
  for (const Case& c : cases) {
    MxfTestColourSet set;
    std::string text(c.textLength, 'n');
    set.luts = {MxfTestLut{0, 2, text, 0}};
    mxf_test::OpenClip clip(WithColourSet(set));
    ASSERT_NE(clip.file, nullptr) << c.textLength;
    const uint8_t* block = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(mxf_get_look_meta_buffer(clip.file, &block, &size), MXF_OK);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(block + 100)), c.nameLength) << c.textLength;
    const mxf_arri_lut_t* lut = nullptr;
    ASSERT_EQ(mxf_get_clip_lut(clip.file, 0, &lut, nullptr), MXF_OK);
    // The values start at 28 plus the text length, rounded up to a multiple of four: 29 bytes of
    // text give 57, hence 60.
    EXPECT_EQ(mxf_arriraw_get_lut_data_offset(lut), (c.textLength + 31) / 4 * 4);
  }
}

TEST_F(ArriMxfMetadataTest, LookFileInformationAndProvisionalHeader) {
  MxfTestColourSet set;
  set.luts = {MxfTestLut{2, 2, std::string(29, ' ') + "name", 0}};
  set.lookInfo = true;
  set.lookFileName = "my_look.aml";
  set.extraLookData = {1, 2, 3, 4, 5, 6, 7};
  set.videoParams = true;
  set.lutDesignData = true;
  mxf_test::OpenClip clip(WithColourSet(set));
  ASSERT_NE(clip.file, nullptr);
  const uint8_t* block = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(mxf_get_look_meta_buffer(clip.file, &block, &size), MXF_OK);
  // A 2-point cube has 24 values in 48 bytes, already a multiple of four, so the block is 192 + 7
  // + 12 + 48 + 140 = 399 bytes.
  const uint32_t d = (2 * 2 * 2 * 3 * 2 + 3) / 4 * 4;
  EXPECT_EQ(size, 192u + 7 + 12 + d + 140);
  EXPECT_STREQ(reinterpret_cast<const char*>(block + 36), "my_look.aml");
  // Extra look data sits between the header and the LUT, so its 7 bytes move the LUT from 192 to
  // 199, without padding.
  EXPECT_EQ(Le32(block + 164), 199u);
  EXPECT_EQ(Le32(block + 180), 192u);
  EXPECT_EQ(Le32(block + 184), 7u);
  EXPECT_EQ(std::vector<uint8_t>(block + 192, block + 199), set.extraLookData);
  EXPECT_EQ(Hex(block + 20, 16), platform::MD5Hex(block + 36, size - 36));

  const mxf_arri_lut_t* lut = nullptr;
  mxf_arri_look_header_t header;
  // The header handed out with a single LUT belongs to no assembled block: the part sizes are
  // filled in, but the offsets stay all ones and the total counts just the 192 header bytes.
  ASSERT_EQ(mxf_get_clip_lut(clip.file, 2, &lut, &header), MXF_OK);
  EXPECT_EQ(std::string(header.magic, 8), "ARILUT3D");
  EXPECT_EQ(header.version, 1u);
  EXPECT_EQ(header.total_size, 192u);
  EXPECT_STREQ(header.look_file_name, "my_look.aml");
  EXPECT_STREQ(header.lut_name, "name");
  EXPECT_EQ(header.lut_offset, 0xFFFFFFFFu);
  EXPECT_EQ(header.lut_size, 12 + d);
  EXPECT_EQ(header.video_params_offset, 0xFFFFFFFFu);
  EXPECT_EQ(header.video_params_size, 140u);
  EXPECT_EQ(header.extra_data_offset, 0xFFFFFFFFu);
  EXPECT_EQ(header.extra_data_size, 7u);

  const mxf_arri_look_info_t* info = nullptr;
  ASSERT_EQ(mxf_get_clip_look_information(clip.file, &info), MXF_OK);
  EXPECT_EQ(info->extra_data_length, 7);
  // The 11 characters of the file name, without a terminator.
  EXPECT_EQ(info->look_file_name_length, 11);
  const uint32_t* values = nullptr;
  ASSERT_EQ(mxf_get_clip_video_params(clip.file, &values), MXF_OK);
  EXPECT_EQ(values[0], 100u);
  EXPECT_EQ(values[18], 118u);
  const uint8_t* design = nullptr;
  uint64_t designLength = 0;
  ASSERT_EQ(mxf_get_clip_lut_design_data(clip.file, &design, &designLength), MXF_OK);
  EXPECT_EQ(std::vector<uint8_t>(design, design + designLength), (std::vector<uint8_t>{0xD1, 0xD2, 0xD3, 0xD4, 0xD5}));

  // A name length above 64 is warned about and cut at 64 bytes, the last 0.
  set.lookFileName = std::string(64, 'L');
  set.lookFileNameLength = 70;
  mxf_test::OpenClip longName(WithColourSet(set));
  ASSERT_NE(longName.file, nullptr);
  ASSERT_EQ(mxf_get_look_meta_buffer(longName.file, &block, &size), MXF_OK);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(block + 36)), 63u);
  EXPECT_TRUE(mxf_test::Logged("look file name length too long (70)"));
}

TEST_F(ArriMxfMetadataTest, OptionalItemsAbsent) {
  mxf_test::OpenClip clip(MxfTestClipOptions{});
  ASSERT_NE(clip.file, nullptr);
  const uint32_t* values = nullptr;
  // A missing optional item is reported as unavailable and does not keep the clip from opening.
  EXPECT_EQ(mxf_get_clip_video_params(clip.file, &values), MXF_ERR_UNAVAILABLE);
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(mxf_get_clip_lut_design_data(clip.file, &bytes, &length), MXF_ERR_UNAVAILABLE);
  const mxf_arri_look_info_t* info = nullptr;
  EXPECT_EQ(mxf_get_clip_look_information(clip.file, &info), MXF_ERR_UNAVAILABLE);
  EXPECT_TRUE(mxf_test::Logged("no look file information available"));
  EXPECT_EQ(mxf_get_clip_metadata(clip.file, nullptr), MXF_ERR_ARGUMENT);

  int32_t status = 0;
  // A failed open reports through both the null result and the status, and closing null must be
  // harmless, so callers can clean up unconditionally.
  EXPECT_EQ(mxf_open(nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status, MXF_ERR_ARGUMENT);
  mxf_close(nullptr);
}

TEST_F(ArriMxfMetadataTest, RawHeaderSizes) {
  struct Case {
    size_t size;
    int32_t status;
  };
  // A full header and a short one open, but one byte too many is malformed and refuses the clip.
  for (const Case& c : {Case{4096, MXF_OK}, Case{4000, MXF_OK}, Case{4097, MXF_ERR_MALFORMED}}) {
    MxfTestColourSet set;
    set.rawHeaderSize = c.size;
    set.rawHeaderFill = 0x5C;
    mxf_test::OpenClip clip(WithColourSet(set));
    EXPECT_EQ(clip.status, c.status) << c.size;
    if (!clip.file) continue;
    std::vector<uint8_t> header(MXF_ARRI_HEADER_SIZE);
    ASSERT_EQ(mxf_get_clip_metadata(clip.file, header.data()), MXF_OK);
    EXPECT_EQ(header[0], 0x5C);
    EXPECT_EQ(header[c.size - 1], 0x5C);
    // A short header is filled up with 0xFF, so bytes 4000 to 4095 differ from the 0x5C of the
    // stored part.
    for (size_t i = c.size; i < MXF_ARRI_HEADER_SIZE; ++i) ASSERT_EQ(header[i], 0xFF) << i;
  }
  // Both messages are still in the log here, as it is cleared only between tests.
  EXPECT_TRUE(mxf_test::Logged("metadata block smaller (4000) than expected (4096))"));
  EXPECT_TRUE(mxf_test::Logged("metadata block is too big (4097 > 4096)"));
}

// A frame header is the clip header with per-frame fields laid over it. Each field is offset by n,
// so a value taken from the wrong frame is noticed.
TEST_F(ArriMxfMetadataTest, DynamicMetadataAndFrameHeader) {
  MxfTestClipOptions options;
  options.frameCount = 3;
  options.startTimecode = 90000;
  options.colourSets[0].projectFps = 25000;
  mxf_test::OpenClip clip(options);
  ASSERT_NE(clip.file, nullptr);
  for (uint64_t n = 0; n < 3; ++n) {
    std::vector<uint8_t> block(256);
    ASSERT_EQ(mxf_get_frame_dyn_metadata(clip.file, n, block.data()), MXF_OK);
    EXPECT_EQ(block, vardelune_testing::MxfTestDynamicBlock(n));
    std::vector<uint8_t> header(MXF_ARRI_HEADER_SIZE);
    ASSERT_EQ(mxf_get_frame_metadata(clip.file, n, header.data()), MXF_OK);
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(ImageDataChecksumType)]), 1u);
    EXPECT_EQ(std::vector<uint8_t>(&header[312], &header[316]), std::vector<uint8_t>(block.begin(), block.begin() + 4));
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(ExposureTime)]), 1000 + n);
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(FocusDistance)]), 2000 + n);
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(FocalLength)]), 3000 + n);
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(Aperture)]), 4000 + n);
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(WhiteBalanceFactorR)]), 5000 + n);
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(WhiteBalanceFactorB)]), 6000 + n);
    EXPECT_EQ(header[MXF_ARRI_HEADER_FIELD(LdsLagType)], block[188]);
    EXPECT_EQ(header[MXF_ARRI_HEADER_FIELD(LdsLagValue)], block[189]);
    EXPECT_EQ(header[500], 0x11);  // everything else as the clip header has it
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(Master_TC.FrameCounter)]), 90000 + n);
    // 90000 frames at 25 per second are 3600 seconds, or 01:00:00:00 in BCD. Plain addition of n
    // holds because n stays below 10.
    EXPECT_EQ(Le32(&header[MXF_ARRI_HEADER_FIELD(Master_TC.TimeCode)]), 0x01000000u + static_cast<uint32_t>(n));
  }

  options.dynamicMetadataSize = 255;
  mxf_test::OpenClip wrongSize(options);
  ASSERT_NE(wrongSize.file, nullptr);
  std::vector<uint8_t> block(256);
  // The wrong block size does not prevent opening; it comes out only when a frame's block is read.
  EXPECT_EQ(mxf_get_frame_dyn_metadata(wrongSize.file, 0, block.data()), MXF_ERR_MALFORMED);
  EXPECT_TRUE(mxf_test::Logged("dynamic metadata block has wrong size 255"));

  options.dynamicMetadata = false;
  mxf_test::OpenClip none(options);
  ASSERT_NE(none.file, nullptr);
  EXPECT_EQ(mxf_get_frame_dyn_metadata(none.file, 0, block.data()), MXF_ERR_NOT_FOUND);
  // Frame 3 of a 3-frame clip is a range error even though the clip has no dynamic metadata, so
  // the range is tested before the lookup.
  EXPECT_EQ(mxf_get_frame_dyn_metadata(none.file, 3, block.data()), MXF_ERR_RANGE);
}

TEST_F(ArriMxfMetadataTest, TimecodeFromFrameCount) {
  struct Case {
    uint32_t frames, fps;
    bool drop;
    uint32_t bcd;
  };
  // Rates are in thousandths. Drop-frame skips two numbers each minute except every tenth: frame
  // 1799 is 00:00:59:29 and 1800 is 00:01:00:02, while ten minutes hold 18000 - 18 = 17982 frames.
  // A full day of 25 * 3600 * 24 frames wraps to 0, and the rate 998 gives 0 as well.
  const Case cases[] = {
      {90000, 25000, false, 0x01000000}, {1800, 29970, true, 0x00010002},
      {17982, 29970, true, 0x00100000},  {1799, 29970, true, 0x00005929},
      {1800, 29970, false, 0x00010000},  {86399, 23976, false, 0x00595923},
      {25 * 3600 * 24, 25000, false, 0}, {100, 998, false, 0},
      {1, 59940, true, 0x00000001},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mxf_arri_timecode_from_frame_count(c.frames, c.fps, c.drop), c.bcd) << c.frames << " @" << c.fps;
}

}  // namespace
