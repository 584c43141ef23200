/*
 * Checks the encoding helpers without a real encoder: pixel buffers are built in memory, and
 * compression properties go to a recording setter. The option tests share one helper that runs a
 * settings dictionary, refuses chosen keys and returns the attempted properties in call order,
 * along with the log lines if asked for. Comparing that list with the expected one shows both the
 * order and the properties held back after a refusal. The remaining tests call the predicates, the
 * buffer copy and the scaling lookup directly.
 */
#include "media/assets_io/write/AVMFoundationVideoEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/log.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"
#include "testing/seams/log_capture.h"

namespace {

using platform::FourCharCode;

TEST(AVMFoundationVideoEncodingTest, CleanCopyAndResizingFormats) {
  EXPECT_TRUE(AVMOutputPixelFormatNeedsExplicitResizing(FourCharCode("y416")));
  EXPECT_TRUE(AVMOutputPixelFormatNeedsExplicitResizing(FourCharCode("b64a")));
  EXPECT_FALSE(AVMOutputPixelFormatNeedsExplicitResizing(FourCharCode("2vuy")));
  // Each codec is tried with two pixel formats, which shows that the codec alone does not decide
  // the answer.
  for (const char* codec : {"avc1", "mp4v", "apch", "apcn", "apco", "apcs", "2vuy"}) {
    SCOPED_TRACE(codec);
    EXPECT_TRUE(AVMVideoOutputRequiresCleanVideoFrame(FourCharCode("y416"), platform::FourCharCodeFromString(codec)));
    EXPECT_FALSE(AVMVideoOutputRequiresCleanVideoFrame(FourCharCode("2vuy"), platform::FourCharCodeFromString(codec)));
  }
  // 'ap4h' is a ProRes codec outside the 422 family, so it marks the edge of the ProRes check.
  EXPECT_FALSE(AVMVideoOutputRequiresCleanVideoFrame(FourCharCode("y416"), FourCharCode("ap4h")));
  EXPECT_FALSE(AVMVideoOutputRequiresCleanVideoFrame(FourCharCode("y416"), FourCharCode("jpeg")));
}

// Covers padding between rows, the lifetime of the copied memory, the colour attachments and null
// input in one run.
TEST(AVMFoundationVideoEncodingTest, CleanCopyHonoursBothRowSizesAndOutlivesTheSource) {
  // A 'y416' source over caller memory with a row pitch wider than the copy's.
  const size_t width = 5, height = 3, rowBytes = width * 8, pitch = rowBytes + 24;
  // With 40 pixel bytes and a pitch of 64, each row ends in 24 bytes of 0xEE. A copy that ignored
  // the pitch would pull this padding into the second row.
  std::vector<uint8_t> memory(pitch * height, 0xEE);
  // Values differ along a row and between rows; the largest is 2 * 50 + 39 = 139, so none wraps in
  // a byte.
  for (size_t row = 0; row < height; ++row)
    for (size_t i = 0; i < rowBytes; ++i) memory[row * pitch + i] = static_cast<uint8_t>(row * 50 + i);
  bool released = false;
  // Declared outside the inner scope so that it survives the source, whose last reference goes at
  // the closing brace.
  platform::PixelBufferRef copy;
  {
    // The buffer uses the caller's memory directly, and the callback reports when it lets go of
    // it.
    auto source = platform::PixelBuffer::createWithBytes(width, height, FourCharCode("y416"), memory.data(), pitch,
                                                         [&](const auto&) { released = true; });
    ASSERT_TRUE(source);
    copy = AVMCleanCopyOfPixelBuffer(source);
  }
  ASSERT_TRUE(copy);
  // This would fail if the copy still held a reference to the source.
  EXPECT_TRUE(released);                       // the source is gone ...
  // Zeroing the old memory would show up in the comparison below if the copy still pointed into
  // it.
  std::fill(memory.begin(), memory.end(), 0);  // ... and its memory reused
  ASSERT_EQ(copy->lockBaseAddress(platform::kPixelBufferLockReadOnly), 0);
  const auto* pixels = static_cast<const uint8_t*>(copy->baseAddress());
  // Rows are located with the copy's own stride, and only the 40 pixel bytes are compared because
  // padding content carries no meaning.
  for (size_t row = 0; row < height; ++row)
    for (size_t i = 0; i < rowBytes; ++i)
      ASSERT_EQ(pixels[row * copy->bytesPerRow() + i], static_cast<uint8_t>(row * 50 + i)) << row << "," << i;
  copy->unlockBaseAddress(platform::kPixelBufferLockReadOnly);

  AVMAttachRec709ColorAttachments(*copy);
  EXPECT_EQ(copy->attachment(platform::kPixelBufferYCbCrMatrixKey), "ITU_R_709_2");
  EXPECT_EQ(copy->attachment(platform::kPixelBufferColorPrimariesKey), "ITU_R_709_2");
  EXPECT_EQ(copy->attachment(platform::kPixelBufferTransferFunctionKey), "ITU_R_709_2");
  EXPECT_EQ(AVMCleanCopyOfPixelBuffer(nullptr), nullptr);
}

TEST(AVMFoundationVideoEncodingTest, ScalingModeTable) {
  struct Case {
    // An empty optional stands for a missing setting and is passed on as a null pointer.
    std::optional<int64_t> type;
    const char* mode;
  };
  // Types 1 and 4 stand for numbers without a case of their own, which must give the same mode as
  // no value.
  const Case cases[] = {{std::nullopt, platform::kAVVideoScalingModeResizeAspect},
                        {4, platform::kAVVideoScalingModeResizeAspect},
                        {1, platform::kAVVideoScalingModeResizeAspect},
                        {0, platform::kAVVideoScalingModeResize},
                        {5, platform::kAVVideoScalingModeResize},
                        {3, platform::kAVVideoScalingModeResizeAspectFill}};
  for (const auto& c : cases) {
    platform::Value value = c.type ? platform::Value(*c.type) : platform::Value();
    // The -1 only labels the case without a value in a failure message.
    EXPECT_STREQ(AVMScalingModeForResizeType(c.type ? &value : nullptr), c.mode) << (c.type ? *c.type : -1);
  }
}

// One attempted property, kept whether or not the setter accepted it.
struct RecordedProperty {
  std::string key;
  platform::Value value;
};

// Runs the options against a setter that refuses the keys in `refused` and returns the attempts in
// order.
std::vector<RecordedProperty> apply(const platform::Dictionary& settings, const std::set<std::string>& refused,
                                    std::vector<std::string>* logs = nullptr) {
  std::vector<RecordedProperty> recorded;
  std::vector<std::string> lines;
  // The sink writes to a local vector by reference, so it has to be removed before this function
  // returns.
  platform::SetLogSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  AVMApplyCompressionSessionOptions(settings, [&](const std::string& key, const platform::Value& value) {
    // Recording comes before the refusal, so a refused key still counts in the sizes the tests
    // expect.
    recorded.push_back({key, value});
    // Any status other than zero counts as a refusal.
    return refused.count(key) ? -12900 : 0;
  });
  platform::SetLogSinkForTesting(nullptr);
  if (logs) *logs = lines;
  return recorded;
}

// Looks for a substring, so extra text around the message in a log line does no harm.
bool logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(AVMFoundationVideoEncodingTest, BitRateSetsAverageAndOneSecondLimit) {
  // Both rates must give 1250000 bytes: 10000007 / 8 is 1250000.875, and the fraction is dropped.
  // The average still keeps the exact rate.
  for (int64_t bitRate : {int64_t{10000000}, int64_t{10000007}}) {
    auto props = apply(platform::Dictionary{{kAVMRestrictedVideoBitRateKey, bitRate}}, {});
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(props[0].key, "AverageBitRate");
    EXPECT_EQ(props[0].value.integerValue(), bitRate);
    EXPECT_EQ(props[1].key, "DataRateLimits");
    ASSERT_EQ(props[1].value.arrayValue().size(), 2u);
    EXPECT_EQ(props[1].value.arrayValue()[0].integerValue(), 1250000);
    EXPECT_EQ(props[1].value.arrayValue()[1].integerValue(), 1);
  }
}

TEST(AVMFoundationVideoEncodingTest, TransferFunctionWinsOverGammaEvenWhenRefused) {
  std::vector<std::string> logs;
  auto props =
      apply(platform::Dictionary{{kAVMEncoderTransferFunctionKey, "SMPTE_240M_1995"}, {kAVMEncoderGammaLevelKey, 2.2}},
            {"TransferFunction"}, &logs);
  // A single attempt shows that the refused text did not make the code fall back to the gamma
  // level.
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].value.stringValue(), "SMPTE_240M_1995");
  EXPECT_TRUE(logged(logs, "Transfer function problem"));
}

TEST(AVMFoundationVideoEncodingTest, GammaWithoutTransferFunction) {
  auto props = apply(platform::Dictionary{{kAVMEncoderGammaLevelKey, 2.2}}, {});
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].key, "TransferFunction");
  EXPECT_EQ(props[0].value.stringValue(), "UseGamma");
  EXPECT_EQ(props[1].key, "GammaLevel");
  // The setting is given as a double, while the property must arrive as a float.
  EXPECT_EQ(props[1].value.kind(), platform::Value::Kind::Float);
  EXPECT_FLOAT_EQ(props[1].value.floatValue(), 2.2f);

  std::vector<std::string> logs;
  props = apply(platform::Dictionary{{kAVMEncoderGammaLevelKey, 2.2}}, {"TransferFunction"}, &logs);
  EXPECT_EQ(props.size(), 1u);  // no gamma level once the gamma transfer function is refused
  EXPECT_TRUE(logged(logs, "Couldn't set gamma transfer function"));
}

TEST(AVMFoundationVideoEncodingTest, ColourAndProfileInOrderWithRefusalsLogged) {
  std::vector<std::string> logs;
  // The options are listed in a different order from the expected calls, so the result has to
  // follow the function's own sequence.
  auto props = apply(platform::Dictionary{{kAVMEncoderProfileKey, "HighAutoLevel"},
                                          {kAVMEncoderYCbCrMatrixKey, "ITU_R_709_2"},
                                          {kAVMEncoderColorPrimariesKey, "ITU_R_709_2"},
                                          {kAVMEncoderTransferFunctionKey, 7}},  // not a text: skipped
                     {"ColorPrimaries", "ProfileLevel"}, &logs);
  // Two of the three attempts are refused, which shows that a refusal does not stop the later
  // options. The number 7 adds no attempt.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].key, "ColorPrimaries");
  EXPECT_EQ(props[1].key, "YCbCrMatrix");
  EXPECT_EQ(props[2].key, "ProfileLevel");
  EXPECT_TRUE(logged(logs, "Primaries error"));
  EXPECT_TRUE(logged(logs, "Profile error"));
  // The accepted matrix must leave no message.
  EXPECT_FALSE(logged(logs, "Matrix problem"));
}

}  // namespace
