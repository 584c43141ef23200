/*
 * Runs the decoder on frames built in memory, then the path-based reader on a frame written to a
 * temporary folder. The development tests, and the damaged-frame cases, go through one helper that
 * makes the decoder calls in the order they depend on: header, settings, setup, picture. Good
 * frames are compared sample by sample with values worked out from the frame's own specification,
 * while bad input only has to produce an error.
 */
#include "vendor_sdk/arriraw/arri_raw_sdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// Returns the first error met, so a caller learns that a frame was refused but not at which step.
ArriRaw::ErrorValue Develop(const std::vector<uint8_t>& frame, bool proxy, int factor,
                            ArriRaw::RgbImageDataTpl<uint16_t>& image, int threads = 1) {
  ArriRaw::ArriRawImageDecoder decoder;
  ArriRaw::RawImageMetadata metadata;
  if (auto error = decoder.read(metadata, frame.data(), frame.size()); error.isError()) return error;
  ArriRaw::ArriRawDecoderSettings settings;
  if (auto error = settings.setFromFileHeader(metadata); error.isError()) return error;
  // Proxy choices come after setFromFileHeader, which turns proxy mode off and would undo an
  // earlier choice.
  settings.setProxyMode(proxy);
  if (auto error = settings.setProxyFactor(factor); error.isError()) return error;
  if (auto error = decoder.setup(settings); error.isError()) return error;
  decoder.setNumberOfThreads(threads);
  return decoder.read(image, frame.data(), frame.size());
}

TEST(ArriRawSdkTest, UnpacksTheWritersPackedSamples) {
  AriTestFrameSpec spec;
  spec.pattern = AriTestFrameSpec::Pattern::Ramp;
  const std::vector<uint8_t> frame = BuildAriTestFrame(spec);
  std::vector<uint16_t> samples;
  // The picture starts right after the 4096-byte header. The assertion stops the test here on
  // failure, before the loop indexes samples that were not filled.
  ASSERT_TRUE(ArriRaw::UnpackBayer12(frame.data() + 4096, frame.size() - 4096, spec.width, spec.height, samples));
  for (uint32_t y = 0; y < spec.height; ++y)
    for (uint32_t x = 0; x < spec.width; ++x)
      ASSERT_EQ(samples[y * spec.width + x], AriTestRampSample(x, y)) << x << "," << y;
  // Ten bytes hold only six whole samples, since two samples take three bytes.
  EXPECT_FALSE(ArriRaw::UnpackBayer12(frame.data() + 4096, 10, spec.width, spec.height, samples));
  // 4095 << 4 is 65520 and 4095 >> 8 adds the missing 15, so full scale reaches 65535.
  EXPECT_EQ(ArriRaw::Expand12To16(4095), 65535);
}

// A flat frame develops into flat planes at full, half and quarter size.
TEST(ArriRawSdkTest, DevelopsFlatFrameAtEveryProxySize) {
  AriTestFrameSpec spec;
  spec.width = 32;
  spec.height = 16;
  const std::vector<uint8_t> frame = BuildAriTestFrame(spec);
  struct Case {
    bool proxy;
    int factor;
    uint32_t width, height;
  } cases[] = {{false, 2, 32, 16}, {true, 0, 32, 16}, {true, 1, 16, 8}, {true, 2, 8, 4}};
  // The first case has factor 2 with proxy off and still expects 32 × 16: the factor counts only
  // in proxy mode. Factor 2 with proxy on divides each side by four, giving 8 × 4.
  for (const Case& c : cases) {
    ArriRaw::RgbImageDataTpl<uint16_t> image;
    ASSERT_FALSE(Develop(frame, c.proxy, c.factor, image).isError());
    ASSERT_EQ(image.width(), c.width);
    ASSERT_EQ(image.height(), c.height);
    // In a flat frame every neighbour of one colour is equal, so interpolation and reduction must
    // return the exact colour, edges included.
    const uint16_t expected[3] = {AriTestTo16(spec.red), AriTestTo16(spec.green), AriTestTo16(spec.blue)};
    for (int channel = 0; channel < 3; ++channel) {
      const uint16_t* plane = image.channelData(channel);
      for (size_t i = 0; i < size_t(c.width) * c.height; ++i) ASSERT_EQ(plane[i], expected[channel]) << channel;
    }
  }
}

// Bilinear development of a ramp: own sites keep their sample, the others
// are the mean of their same-coloured neighbours; several threads agree
// with one.
TEST(ArriRawSdkTest, DevelopsRampBilinearly) {
  AriTestFrameSpec spec;
  spec.pattern = AriTestFrameSpec::Pattern::Ramp;
  spec.width = 8;
  spec.height = 256;
  const std::vector<uint8_t> frame = BuildAriTestFrame(spec);
  ArriRaw::RgbImageDataTpl<uint16_t> image, threaded;
  ASSERT_FALSE(Develop(frame, false, 0, image).isError());
  ASSERT_FALSE(Develop(frame, false, 0, threaded, 4).isError());
  // Planes have no row padding, so a sample's index is simply y * width + x.
  const auto at = [&](int channel, uint32_t x, uint32_t y) { return image.channelData(channel)[y * spec.width + x]; };
  // (2, 2) is a red site: red is its own, green the mean of four, blue of four diagonals.
  EXPECT_EQ(at(0, 2, 2), AriTestTo16(AriTestRampSample(2, 2)));
  const uint32_t green =
      AriTestRampSample(1, 2) + AriTestRampSample(3, 2) + AriTestRampSample(2, 1) + AriTestRampSample(2, 3);
  // Adding 2 before dividing by 4 rounds to nearest: a sum of 10 gives 3, not 2. The mean is taken
  // on 12-bit values and expanded afterwards; the other order could give different low bits.
  EXPECT_EQ(at(1, 2, 2), AriTestTo16(uint16_t((green + 2) / 4)));
  const uint32_t blue =
      AriTestRampSample(1, 1) + AriTestRampSample(3, 1) + AriTestRampSample(1, 3) + AriTestRampSample(3, 3);
  EXPECT_EQ(at(2, 2, 2), AriTestTo16(uint16_t((blue + 2) / 4)));
  for (int channel = 0; channel < 3; ++channel)
    EXPECT_EQ(std::memcmp(image.channelData(channel), threaded.channelData(channel), size_t(8) * 256 * 2), 0);
}

// Each damaged frame is a copy of a good one with a single change, so a refusal can be put down to
// that change.
TEST(ArriRawSdkTest, RefusesUnknownOrDamagedFrames) {
  const std::vector<uint8_t> good = BuildAriTestFrame({});
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  std::vector<uint8_t> badVersion = good;
  // Lowest byte of the little-endian version field, which turns version 3 into 2.
  badVersion[12] = 2;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> wrongSize = good;
  // Flips the lowest bit of ImageDataSize, so it no longer matches the picture size.
  wrongSize[72] ^= 1;
  std::vector<uint8_t> huge = good;
  // Byte 22 is the third byte of Width, so the width becomes at least 0xFF0000, far above the
  // limit of 16384.
  huge[22] = 0xFF;
  for (const auto* frame : {&badMagic, &badVersion, &truncated, &wrongSize, &huge}) {
    ArriRaw::RgbImageDataTpl<uint16_t> image;
    EXPECT_TRUE(Develop(*frame, false, 0, image).isError());
  }
  // Even a good frame is refused by a decoder that was never set up, and setup itself refuses
  // settings not taken from a header.
  ArriRaw::ArriRawImageDecoder unset;
  ArriRaw::RgbImageDataTpl<uint16_t> image;
  EXPECT_TRUE(unset.read(image, good.data(), good.size()).isError());
  ArriRaw::ArriRawDecoderSettings settings;
  EXPECT_TRUE(unset.setup(settings).isError());
  EXPECT_TRUE(settings.setProxyFactor(3).isError());
  EXPECT_TRUE(settings.setISO(0).isError());
}

TEST(ArriRawSdkTest, ReaderReadsHeaderFromPathAndNeedsACurrentContextForTextures) {
  TemporaryFolder folder;
  AriTestFrameSpec spec;
  spec.projectFps = 23976;
  ASSERT_TRUE(WriteAriTestFrame(folder.file("a.ari"), spec));
  ArriRaw::ArriRawImageReader reader;
  ArriRaw::RawImageMetadata metadata;
  ASSERT_FALSE(reader.read(metadata, folder.file("a.ari").c_str()).isError());
  EXPECT_EQ(metadata.arriFileHeader().u32(ArriRawMeta::Offset::ProjectFps), 23976u);
  EXPECT_EQ(metadata.arriFileHeader().text(ArriRawMeta::Offset::CameraModel, 20), "TEST CAMERA");
  EXPECT_TRUE(reader.read(metadata, folder.file("missing.ari").c_str()).isError());
  // The reader is still in render mode 0, and a context is accepted only in mode 1.
  EXPECT_TRUE(reader.setOpenGLContext({}).isError());
  unsigned int texture = 1;
  // Neither setOpenGLContext nor setup has succeeded on this reader, so a readable file is not
  // enough.
  EXPECT_TRUE(reader.read(texture, folder.file("a.ari").c_str()).isError());
}

}  // namespace
