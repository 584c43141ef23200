/*
 * Writes small DNG frames to a temporary folder, loads them into memory and reads them back
 * through TIFFFile. The main test stores the same image in six layouts, checks the reported layout
 * and tags, then reassembles the pixels and compares them with those of the first layout. The
 * second test feeds headers that must be refused. The byte vector is declared before the file in
 * each case, so it outlives the reader that points into it.
 */
#include "platform/graphics/tiff_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"

namespace {

using vardelune_testing::DNGTestFrameSpec;

// 64 MiB, far above the 14,000 bytes of a 100 by 70 image with 16-bit samples.
constexpr size_t kLargestAllocation = size_t(64) << 20;
constexpr uint16_t kRawImageDigest = 50972;

// A failed write is recorded but does not stop the helper; the test then goes on with whatever
// bytes could be read.
std::vector<uint8_t> FrameBytes(const std::string& path, const DNGTestFrameSpec& spec) {
  EXPECT_TRUE(vardelune_testing::WriteDNGTestFrame(path, spec));
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every sample of the image, decoded block by block and put in row order.
std::vector<uint16_t> Samples(platform::TIFFFile& file, const platform::TIFFDirectory& directory) {
  std::vector<uint16_t> samples(size_t(directory.width) * directory.height);
  // Rounds up so that a partly filled last column of tiles counts: (100 + 47) / 48 = 3. For strips
  // the block is as wide as the image, which gives 1.
  const uint32_t across = (directory.width + directory.blockWidth - 1) / directory.blockWidth;
  for (uint32_t block = 0; block < directory.blockOffsets.size(); ++block) {
    // Blocks are numbered row by row. With 3 across and 48-pixel tiles, block 4 starts at left 4 %
    // 3 * 48 = 48 and top 4 / 3 * 48 = 48.
    const uint32_t left = block % across * directory.blockWidth, top = block / across * directory.blockHeight;
    // Tiles are stored at full size even at the edges, while the last strip holds only the rows
    // that remain. readBlock demands the exact decoded size, so the two must be told apart.
    const uint32_t rows =
        directory.tiled ? directory.blockHeight : std::min(directory.blockHeight, directory.height - top);
    std::vector<uint16_t> decoded(size_t(directory.blockWidth) * rows);
    EXPECT_TRUE(file.readBlock(directory, block, reinterpret_cast<uint8_t*>(decoded.data()), decoded.size() * 2))
        << block;
    // The extra bounds drop tile padding: a 48-pixel tile starting at column 96 of a 100-pixel
    // image contributes 4 columns.
    for (uint32_t y = 0; y < rows && top + y < directory.height; ++y)
      for (uint32_t x = 0; x < directory.blockWidth && left + x < directory.width; ++x)
        samples[size_t(top + y) * directory.width + left + x] = decoded[size_t(y) * directory.blockWidth + x];
  }
  return samples;
}

// Strips and tiles of either byte order, stored or deflated with the
// predictor, read into the same samples.
TEST(TIFFFileTest, DirectoriesAndBlocksOfEveryLayout) {
  vardelune_testing::TemporaryFolder folder;
  const struct {
    const char* name;
    uint16_t compression, predictor;
    bool bigEndian;
    uint32_t tileSize;
  } cases[] = {
      {"strip.dng", 1, 1, false, 0},     {"bigstrip.dng", 1, 1, true, 0}, {"deflate.dng", 8, 2, false, 0},
      {"bigdeflate.dng", 8, 2, true, 0}, {"tiles.dng", 1, 1, false, 32},  {"bigdeflatedtiles.dng", 8, 2, true, 48},
  };
  std::vector<uint16_t> reference;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DNGTestFrameSpec spec;
    // Neither 100 nor 70 is a multiple of 32 or 48, so the tiled cases have padded tiles on the
    // right and bottom edges.
    spec.width = 100;
    spec.height = 70;
    spec.compression = c.compression;
    spec.predictor = c.predictor;
    spec.bigEndian = c.bigEndian;
    spec.tileSize = c.tileSize;
    spec.digest = DNGTestFrameSpec::Digest::Matching;
    const std::vector<uint8_t> bytes = FrameBytes(folder.file(c.name), spec);
    const auto file = platform::TIFFFile::open(bytes.data(), bytes.size(), kLargestAllocation);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->bigEndian(), c.bigEndian);
    const auto directories = file->directories(64);
    ASSERT_TRUE(directories);
    ASSERT_EQ(directories->size(), 1u);
    const platform::TIFFDirectory& raw = directories->front();
    EXPECT_EQ(raw.subfileType, 0u);
    EXPECT_EQ(raw.width, 100u);
    EXPECT_EQ(raw.height, 70u);
    EXPECT_EQ(raw.bitsPerSample, 16);
    EXPECT_EQ(raw.samplesPerPixel, 1);
    EXPECT_EQ(raw.compression, c.compression);
    EXPECT_EQ(raw.predictor, c.predictor);
    EXPECT_EQ(raw.tiled, c.tileSize != 0);
    EXPECT_EQ(raw.blockWidth, c.tileSize ? c.tileSize : 100u);
    EXPECT_EQ(raw.blockHeight, c.tileSize ? c.tileSize : 70u);
    // Both directions round up: 32-pixel tiles give 4 * 3 = 12 blocks and 48-pixel tiles 3 * 2 =
    // 6. An image in strips is expected to be one strip.
    const size_t blocks =
        c.tileSize ? size_t((100 + c.tileSize - 1) / c.tileSize) * ((70 + c.tileSize - 1) / c.tileSize) : 1;
    EXPECT_EQ(raw.blockOffsets.size(), blocks);
    EXPECT_EQ(raw.blockByteCounts.size(), blocks);
    const auto digest = file->byteValues(raw, kRawImageDigest);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size(), 16u);
    // Tags the frame does not carry: byteValues answers nullopt and valueCount answers 0.
    EXPECT_FALSE(file->byteValues(raw, 51111));
    EXPECT_EQ(file->valueCount(raw, 50712), 0u);
    EXPECT_EQ(file->valueCount(raw, kRawImageDigest), 16u);

    const std::vector<uint16_t> samples = Samples(*file, raw);
    // The first layout becomes the reference, so its own comparison is trivially true; the
    // following five are the real check.
    if (reference.empty()) reference = samples;
    EXPECT_EQ(samples, reference);
    // A block is decoded whole or not at all.
    std::vector<uint8_t> tooLarge(raw.blockByteCounts.empty() ? 1 : 1 << 20);
    // The buffer of 1 MiB exceeds the largest block here, the strip of 14,000 bytes, so fewer
    // bytes are decoded than asked for.
    EXPECT_FALSE(file->readBlock(raw, 0, tooLarge.data(), tooLarge.size()));
  }
}

TEST(TIFFFileTest, BytesThatAreNoClassicTIFFOpenNothing) {
  vardelune_testing::TemporaryFolder folder;
  const std::vector<uint8_t> whole = FrameBytes(folder.file("frame.dng"), DNGTestFrameSpec{});
  const std::vector<uint8_t> bigTIFF = {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> noHeader = {'X', 'X', 42, 0, 8, 0, 0, 0};
  // The header is well formed, but its directory offset is 0xFFF0 = 65520 in a file of 8 bytes.
  const std::vector<uint8_t> directoryOutside = {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0};
  // A genuine header whose directory has been cut away, so libtiff itself has to fail.
  const std::vector<uint8_t> headerOnly(whole.begin(), whole.begin() + 8);
  for (const auto* bytes : {&bigTIFF, &noHeader, &directoryOutside, &headerOnly}) {
    EXPECT_EQ(platform::TIFFFile::open(bytes->data(), bytes->size(), kLargestAllocation), nullptr);
  }
  EXPECT_EQ(platform::TIFFFile::open(nullptr, 0, kLargestAllocation), nullptr);
  // The uncut frame must open, which shows that the refusals above come from the bytes and not
  // from the setup.
  EXPECT_NE(platform::TIFFFile::open(whole.data(), whole.size(), kLargestAllocation), nullptr);
}

}  // namespace
