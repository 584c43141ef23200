/*
 * Checks when a folder counts as a sequence, what a sidecar and a DPX header contribute to its
 * rate, timecode and size, and that posters come out scaled. The input is made on the spot: folder
 * trees for the detection tests, header bytes in memory for the parser, and written scans for the
 * full path from file to metadata. Plain stills need at least 91 entries, hence the large folders,
 * while DPX folders pass with two frames. Poster handlers write into locals that are read straight
 * after the call, so these tests depend on handlers running before it returns.
 */
#include "format_detection/HDFRawImageSequenceUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFDPXUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/graphics/bitmap.h"
#include "testing/card_tree_fixtures.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"

using hdf_testing::Card;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// The first list is taken by value, so the caller's copy isn't changed by the insertion.
std::vector<CardEntry> Join(std::vector<CardEntry> a, const std::vector<CardEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Text files count as folder entries but never as frames, so adding them lowers the share of
// pictures.
std::vector<CardEntry> Others(const std::string& folder, int count) {
  std::vector<CardEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({folder + "/note" + std::to_string(i) + ".txt"});
  return entries;
}

TEST(ImageSequence, NinetyPercentOfAtLeastNinetyOneEntries) {
  struct Case {
    std::vector<CardEntry> entries;
    HDFFormatNodeType nodeType;
  };
  // In order: 91 of 91 passes; 90 alone misses the entry minimum; 90 of 91 is about 98.9 % and
  // passes; 90 of 101 is about 89.1 % and fails; 50 and 50 fail because the two spellings of the
  // extension are counted apart.
  const Case cases[] = {
      {FrameFolder("S", 91, "JPG"), 65544},
      {FrameFolder("S", 90, "JPG"), 0},
      {Join(FrameFolder("S", 90, "jpg"), Others("S", 1)), 65544},
      {Join(FrameFolder("S", 90, "JPG"), Others("S", 11)), 0},
      {Join(FrameFolder("S", 50, "jpg"), FrameFolder("S", 50, "jpeg")), 0},
  };
  HDFRawImageSequenceUtility utility;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Card card(cases[i].entries, false);
    EXPECT_EQ(NodeType(utility, card.path("S")), cases[i].nodeType) << i;
    // A path to a single frame answers 0 even where its folder is a sequence.
    EXPECT_EQ(NodeType(utility, card.path("S/S_0000001.JPG")), 0u) << i;
  }
}

TEST(ImageSequence, DpxFramesByName) {
  // Two files in SCAN should be kept, with the extension in either case. The name with six digits
  // and the one with another prefix must be left out, and ONE has a single frame, too few for a
  // sequence.
  Card card({{"SCAN/SCAN_0000001.dpx"},
             {"SCAN/SCAN_0000002.DPX"},
             {"SCAN/SCAN_000001.dpx"},
             {"SCAN/OTHER_0000001.dpx"},
             {"ONE/ONE_0000001.dpx"}},
            false);
  HDFDPXUtility dpx;
  EXPECT_EQ(NodeType(dpx, card.path("SCAN")), 65544u);
  EXPECT_EQ(NodeType(dpx, card.path("ONE")), 0u);
  EXPECT_EQ(NodeType(dpx, card.path("SCAN/SCAN_0000001.dpx")), 0u);
  const auto frames = dpx.orderedRawImageSequenceFilesAtURL(card.url("SCAN"));
  ASSERT_TRUE(frames);
  EXPECT_EQ(*frames, (HDFFrameList{card.path("SCAN/SCAN_0000001.dpx"), card.path("SCAN/SCAN_0000002.DPX")}));
  // The DPX utility applies the limit, which the plain stills utility ignores.
  EXPECT_EQ(dpx.orderedRawImageSequenceFilesAtURL(card.url("SCAN"), 1)->size(), 1u);
  // A missing folder gives a list that is present but empty here, where plain stills would give no
  // list at all.
  EXPECT_TRUE(dpx.orderedRawImageSequenceFilesAtURL(card.url("missing"))->empty());
  // Frames that cannot be read give no posters and no dimensions.
  std::vector<platform::Data> tiff = {platform::Data{1}};
  dpx.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(card.url("SCAN"), {0.0}, 100,
                                                              [&](const auto& list) { tiff = list; });
  EXPECT_TRUE(tiff.empty());
  EXPECT_EQ(dpx.metadataDictionaryForFileAtURL(card.url("SCAN"), nullptr).stringForKey("Dimensions"), "Unknown");
}

TEST(ImageSequence, SidecarRateAndTimecode) {
  struct Case {
    const char* xml;
    uint64_t rate;
    const char* timecode;
  };
  // The cases cover a rate and timecode together, a rate with spaces and a line break around it, a
  // project rate given in thousandths, and a timecode without a rate, which must still be read.
  const Case cases[] = {
      {"<clip><input_rate>25</input_rate><start_tc>01:00:00:00</start_tc></clip>", 0x70019, "01:00:00:00"},
      {"<clip><input_rate> 29.97\n</input_rate></clip>", 0x4501E, nullptr},
      {"<clip><project_rate>24000</project_rate><start_tc>10:00:00:05</start_tc></clip>", 0x40018, "10:00:00:05"},
      {"<clip><start_tc>10:00:00:05</start_tc></clip>", 0, "10:00:00:05"},
  };
  HDFRawImageSequenceUtility utility;
  for (const bool otherCase : {false, true}) {
    for (const auto& c : cases) {
      // Two DPX files are no sequence for the plain stills utility, which shows that reading the
      // sidecar doesn't depend on the frames.
      Card card(FrameFolder("A001C003", 2, "dpx", CardMedia::Empty, c.xml), otherCase);
      const auto folder = card.url("A001C003");
      EXPECT_EQ(utility.videoFrameRateForFileAtURL(folder), c.rate) << c.xml;
      const uint64_t tc = utility.bcdStartTimecodeForVideoFileAtURL(folder);
      if (c.timecode) {
        // Compared as text after a round trip through the encoded form, so the test doesn't fix
        // the encoding itself.
        EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(tc), c.timecode);
      } else {
        EXPECT_EQ(tc, kInvalidBCDTimecode);
      }
    }
  }
  // Without a sidecar the rate is 0, not the default; the default enters only when the metadata
  // dictionary is built.
  Card bare(FrameFolder("B", 2, "dpx"), false);
  EXPECT_EQ(utility.videoFrameRateForFileAtURL(bare.url("B")), 0u);
  EXPECT_FALSE(utility.metadataFileCorrespondingToVideoFile(bare.url("B")).isValid());
}

TEST(ImageSequence, PostersAndDimensionsOfStills) {
  // The smallest folder that qualifies: 91 frames and nothing else, each a real picture because
  // its size is read and posters are made from it.
  Card card(FrameFolder("P", 91, "png", CardMedia::Png), false);
  HDFRawImageSequenceUtility utility;
  const auto d = utility.metadataDictionaryForFileAtURL(card.url("P"), nullptr);
  const auto size = d.find("Dimensions")->objectAs<platform::BoxedValue>();
  // Stops here if the entry holds another type, since the next line reads through the pointer.
  ASSERT_TRUE(size);
  EXPECT_EQ(size->sizeValue(), (platform::Size{64, 32}));
  // The rate the sequence is written at: the default without a sidecar, else the sidecar's.
  EXPECT_EQ(d.unsignedIntegerForKey("Frame Rate"), kHDFImageSequenceDefaultFrameRate);
  Card rated(FrameFolder("R", 91, "png", CardMedia::Png, "<clip><input_rate>25</input_rate></clip>"), false);
  EXPECT_EQ(utility.metadataDictionaryForFileAtURL(rated.url("R"), nullptr).unsignedIntegerForKey("Frame Rate"),
            0x70019u);
  std::vector<platform::Data> tiff;
  // The locations are the two ends of the range. The second works only because the index is held
  // at the last frame, and two results show that both frames opened.
  utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(card.url("P"), {0.0, 1.0}, 32,
                                                                  [&](const auto& list) { tiff = list; });
  EXPECT_EQ(tiff.size(), 2u);
  platform::ImageRef poster;
  utility.asynchronuslyCreatePosterImageForVideoFileAtURL(card.url("P"), 32,
                                                          [&](const platform::ImageRef& image) { poster = image; });
  ASSERT_TRUE(poster);
  // The pictures are 64 wide, so a maximum of 32 forces scaling.
  EXPECT_EQ(poster->width(), 32u);
  // 1.0 × 91 is one past the end and becomes 90; 0.5 × 91 = 45.5 is cut to 45, not rounded up.
  EXPECT_EQ(HDFRawImageSequenceUtility::frameIndexForLocation(1.0, 91), 90u);
  EXPECT_EQ(HDFRawImageSequenceUtility::frameIndexForLocation(0.5, 91), 45u);
}

// A DPX header of either byte order with the fields the scan's metadata
// reads; a field given as nullopt is left undefined (all bits set).
std::vector<uint8_t> DPXHeaderBytes(bool bigEndian, uint32_t dataOffset, std::optional<float> filmRate,
                                    std::optional<float> televisionRate, std::optional<uint32_t> timecode) {
  // Filling with set bits first makes every field that isn't written below count as undefined.
  std::vector<uint8_t> bytes(2048, 0xFF);
  const auto put = [&](size_t at, uint32_t value) {
    // For 2048, which is 0x800, big-endian order stores 00 00 08 00 and little-endian order 00 08
    // 00 00.
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (bigEndian ? 8 * (3 - i) : 8 * i));
  };
  const auto rate = [](float value) {
    uint32_t word;
    // Copies the bits of the float unchanged, so that it can be stored through the same byte-order
    // routine as the integers.
    std::memcpy(&word, &value, 4);
    return word;
  };
  put(0, 0x53445058);  // "SDPX" read in the file's order
  put(4, dataOffset);
  put(772, 1828);
  put(776, 1556);
  // A rate left out keeps its set bits, which read as a float are not a number.
  if (filmRate) put(1724, rate(*filmRate));
  if (televisionRate) put(1940, rate(*televisionRate));
  if (timecode) put(1920, *timecode);
  return bytes;
}

TEST(DPXHeader, SizeRateAndTimecodeOfBothByteOrders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<double> rate;
    const char* timecode;  // nullptr: none
  };
  // With both rates given, the film rate of 24 must win over the television rate of 25. Rates of 0
  // and 2000 are both refused. In the flags case the frames byte 0x62 must read as 22, with the
  // bit 0x40 ignored, and the hour byte 0x1A makes the whole timecode invalid because A is no
  // decimal digit.
  const Case cases[] = {
      {"big-endian", DPXHeaderBytes(true, 2048, 24.f, 25.f, 0x10203004), 24.0, "10:20:30:04"},
      {"little-endian", DPXHeaderBytes(false, 2048, 23.976f, std::nullopt, 0x01000000), 23.976, "01:00:00:00"},
      {"television rate only", DPXHeaderBytes(true, 2048, std::nullopt, 29.97f, std::nullopt), 29.97, nullptr},
      {"flags of the frames byte", DPXHeaderBytes(true, 2048, 25.f, std::nullopt, 0x12452162), 25.0, "12:45:21:22"},
      {"digits that are no BCD", DPXHeaderBytes(true, 2048, 0.f, 2000.f, 0x1A000000), std::nullopt, nullptr},
      // Picture data right after the generic header: no film or television header.
      {"generic header only", DPXHeaderBytes(true, 1664, 25.f, 25.f, 0x01000000), std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const auto header = HDFDPXHeaderFromBytes(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(header) << c.name;
    EXPECT_EQ(header->width, 1828u) << c.name;
    EXPECT_EQ(header->height, 1556u) << c.name;
    // Presence is compared first and stops the test on a mismatch, because the value is read
    // through the optional below.
    ASSERT_EQ(header->framesPerSecond.has_value(), c.rate.has_value()) << c.name;
    if (c.rate) {
      // The header holds single precision, so 23.976 comes back slightly off and needs a
      // tolerance.
      EXPECT_NEAR(*header->framesPerSecond, *c.rate, 1e-3) << c.name;
    }
    ASSERT_EQ(header->bcdTimecode.has_value(), c.timecode != nullptr) << c.name;
    if (c.timecode) {
      EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(*header->bcdTimecode), c.timecode);
    }
  }
  std::vector<uint8_t> other = DPXHeaderBytes(true, 2048, 25.f, 25.f, 0);
  // One wrong byte in the opening mark is enough for the header to be refused.
  other[0] = 'X';
  EXPECT_FALSE(HDFDPXHeaderFromBytes(other.data(), other.size()));
  // Starts one byte late and ends before the size fields at offsets 772 and 776, so no header may
  // be returned.
  EXPECT_FALSE(HDFDPXHeaderFromBytes(other.data() + 1, 700));
  const auto cut = DPXHeaderBytes(true, 2048, 25.f, 25.f, 0x01000000);
  // 1800 bytes take in the film rate at offset 1724 but end before the timecode at 1920, so the
  // header is accepted without a timecode.
  const auto shortHeader = HDFDPXHeaderFromBytes(cut.data(), 1800);
  ASSERT_TRUE(shortHeader) << "a header cut before the television header";
  EXPECT_FALSE(shortHeader->bcdTimecode);
}

// Scans of every bit depth the DPX decoder reads: their size, rate and start
// timecode from the header of the first frame (a sidecar's values win), and
// posters of the frames.
TEST(ImageSequence, DpxScansGiveTheirHeaderValuesAndPosters) {
  TemporaryFolder folder;
  // The timecode field is what gets written into the scan, while the shown field is what the
  // metadata must report; they differ only where a sidecar overrides the header. A null shown
  // field means that no start timecode is expected.
  const struct {
    int bitDepth, framesPerSecond;
    const char* timecode;
    const char* sidecar;
    uint64_t rate;
    const char* shown;
  } cases[] = {
      {8, 24, "00:59:59:20", nullptr, 0x40018, "00:59:59:20"},
      {10, 25, "01:00:00:00", nullptr, 0x70019, "01:00:00:00"},
      {12, 30, "", nullptr, 0x4001E, nullptr},
      {16, 25, "02:00:00:00", "<clip><input_rate>24</input_rate><start_tc>03:00:00:00</start_tc></clip>", 0x40018,
       "03:00:00:00"},
  };
  HDFDPXUtility dpx;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitDepth);
    // The folder is named after the bit depth, from S8 to S16, so the cases don't share files.
    const std::string scan = folder.file("S" + std::to_string(c.bitDepth));
    DPXScanOptions options;
    options.frames = 4;
    options.bitDepth = c.bitDepth;
    options.width = 96;
    options.height = 54;
    options.framesPerSecond = c.framesPerSecond;
    options.timecode = c.timecode;
    std::string error;
    ASSERT_TRUE(WriteDPXScan(scan, options, &error)) << error;
    if (c.sidecar) {
      // The sidecar must bear its folder's name, and this fixed name fits only the 16-bit case. A
      // sidecar added to another case would need that case's name.
      ASSERT_TRUE(WriteBytes(scan + "/S16.XML", std::vector<uint8_t>(c.sidecar, c.sidecar + std::strlen(c.sidecar))));
    }
    const platform::URL url = platform::URL::fileURLWithPath(scan);
    // In the 16-bit case the header says 25 and the sidecar 24, and the sidecar's rate is
    // expected.
    EXPECT_EQ(dpx.videoFrameRateForFileAtURL(url), c.rate);
    const auto d = dpx.metadataDictionaryForFileAtURL(url, nullptr);
    EXPECT_EQ(d.unsignedIntegerForKey(kHDFMediaMetadataFrameRate), c.rate);
    const auto size = d.find(kHDFMediaMetadataDimensions)->objectAs<platform::BoxedValue>();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->sizeValue(), (platform::Size{96, 54}));
    // Duration is the four frames divided by the rate in use, for instance 4 / 24, about 0.167
    // seconds. In the sidecar case it has to follow the sidecar's rate, not the header's.
    EXPECT_NEAR(d.find(kHDFMediaMetadataDuration)->doubleValue(),
                4 / AVMFrameRate::numericFrameRateForVideoFrameRate(c.rate), 1e-6);
    if (c.shown) {
      EXPECT_EQ(d.stringForKey(kHDFMediaMetadataTextualStartTimecode), c.shown);
      // The dictionary and the direct query must agree on the encoded start.
      EXPECT_EQ(d.unsignedIntegerForKey(kHDFMediaMetadataEncodedStartTimecode),
                dpx.bcdStartTimecodeForVideoFileAtURL(url));
    } else {
      EXPECT_EQ(dpx.bcdStartTimecodeForVideoFileAtURL(url), kInvalidBCDTimecode);
      EXPECT_EQ(d.stringForKey(kHDFMediaMetadataTextualStartTimecode), "Unknown");
    }
    std::vector<platform::Data> tiff;
    dpx.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(url, {0.0, 1.0}, 48,
                                                                [&](const auto& list) { tiff = list; });
    // Both ends of the range must give a poster before the first is decoded.
    ASSERT_EQ(tiff.size(), 2u);
    const auto poster = platform::DecodeImageData(tiff[0].data(), tiff[0].size());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 48u);
    // Scaling 96 by 54 to a width of 48 gives 54 × 48 / 96 = 27.
    EXPECT_EQ(poster->height, 27u);
  }
}

}  // namespace
