/*
 * Exercises PixelBuffer on its own: the plane layout and alignment of allocated buffers, refused
 * arguments, the release of caller memory, lock counting and attachments. The layout test runs a
 * table of formats through the same checks, using small odd sizes to show the rounding, while the
 * lock test is one sequence in which each result depends on the calls before it.
 */
#include "platform/media/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform {
namespace {

TEST(PixelBufferTest, CreateLaysOutPlanesWithPaddedRows) {
  struct Case {
    uint32_t format;
    size_t width, height;
    std::vector<size_t> minimumRowBytes;
    std::vector<size_t> planeHeights;
    bool planar;
  };
  // Row bytes are the sizes before padding. A 2vuy row of 5 pixels rounds up to 6 pixels at 2
  // bytes, 12 in all; a v210 row of 1920 pixels is 320 groups of 6 pixels at 16 bytes, 5120; and
  // 420v at 5 x 3 needs 3 Cb/Cr pairs, 6 bytes, in 2 rows.
  const Case cases[] = {
      {FourCharCode("2vuy"), 5, 3, {12}, {3}, false},           {FourCharCode("v210"), 1920, 2, {5120}, {2}, false},
      {FourCharCode("y420"), 5, 5, {5, 3, 3}, {5, 3, 3}, true}, {FourCharCode("420v"), 5, 3, {5, 6}, {3, 2}, true},
      {FourCharCode("P210"), 3, 2, {6, 4, 4}, {2, 2, 2}, true}, {kPixelFormatType_32ARGB, 3, 1, {12}, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto buffer = PixelBuffer::create(c.width, c.height, c.format);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->isPlanar(), c.planar);
    EXPECT_EQ(buffer->planeCount(), c.planar ? c.minimumRowBytes.size() : 0u);
    for (size_t i = 0; i < c.minimumRowBytes.size(); ++i) {
      EXPECT_GE(buffer->bytesPerRowOfPlane(i), c.minimumRowBytes[i]);
      // With the checks on either side this leaves one possible value, the next multiple of 16: 12
      // must become 16, and 5120 must stay 5120.
      EXPECT_LT(buffer->bytesPerRowOfPlane(i), c.minimumRowBytes[i] + 16);
      EXPECT_EQ(buffer->bytesPerRowOfPlane(i) % 16, 0u);
      EXPECT_EQ(buffer->heightOfPlane(i), c.planeHeights[i]);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->baseAddressOfPlane(i)) % 64, 0u);
    }
    // One past the last plane has to give null, not read beyond the list.
    EXPECT_EQ(buffer->baseAddressOfPlane(c.minimumRowBytes.size()), nullptr);
    // Planes do not overlap and the memory is zeroed and writable to its end.
    for (size_t i = 0; i + 1 < c.minimumRowBytes.size(); ++i) {
      auto* end = static_cast<uint8_t*>(buffer->baseAddressOfPlane(i)) +
                  buffer->bytesPerRowOfPlane(i) * buffer->heightOfPlane(i);
      EXPECT_LE(end, static_cast<uint8_t*>(buffer->baseAddressOfPlane(i + 1)));
    }
    auto* last = static_cast<uint8_t*>(buffer->baseAddressOfPlane(c.minimumRowBytes.size() - 1));
    size_t lastSize =
        buffer->bytesPerRowOfPlane(c.minimumRowBytes.size() - 1) * buffer->heightOfPlane(c.minimumRowBytes.size() - 1);
    // This is the last padding byte of the last plane, so it shows that the block was sized and
    // cleared with the padded rows.
    EXPECT_EQ(last[lastSize - 1], 0);
    last[lastSize - 1] = 1;
  }
}

TEST(PixelBufferTest, RefusesWhatItCannotMake) {
  EXPECT_EQ(PixelBuffer::create(0, 10, FourCharCode("2vuy")), nullptr);
  EXPECT_EQ(PixelBuffer::create(10, 0, FourCharCode("2vuy")), nullptr);
  EXPECT_EQ(PixelBuffer::create(10, 10, FourCharCode("zzzz")), nullptr);
  EXPECT_EQ(PixelBuffer::createWithBytes(10, 10, 32, nullptr, 40), nullptr);
  uint8_t byte = 0;
  // The first plane is valid, so this passes only if the later planes are checked too.
  EXPECT_EQ(PixelBuffer::createWithPlanarBytes(1, 1, FourCharCode("y420"), {{&byte, 1, 1, 1}, {nullptr, 1, 1, 1}}),
            nullptr);
}

TEST(PixelBufferTest, CallerMemoryIsReleasedOnceWithItsPlanes) {
  uint8_t memory[64] = {};
  int releases = 0;
  void* released = nullptr;
  {
    // Rows of 4 pixels at 4 bytes use 16 of the 32 bytes given, and the buffer must keep the
    // caller's row length: 2 rows of 32 make the 64 bytes expected below.
    auto buffer = PixelBuffer::createWithBytes(4, 2, 32, memory, 32, [&](const std::vector<PixelBufferPlane>& planes) {
      ++releases;
      released = planes[0].baseAddress;
    });
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(buffer->isPlanar());
    EXPECT_EQ(buffer->baseAddress(), memory);
    EXPECT_EQ(buffer->bytesPerRow(), 32u);
    EXPECT_EQ(buffer->dataSize(), 64u);
    // A second reference to the same buffer; both end with this block, yet the callback may run
    // only once.
    auto copy = buffer;
  }
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(released, memory);
}

TEST(PixelBufferTest, LocksNestAndUnlockMustMatch) {
  auto buffer = PixelBuffer::create(2, 2, 32);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->unlockBaseAddress(0), kPixelBufferErrorNotLocked);
  EXPECT_EQ(buffer->lockBaseAddress(kPixelBufferLockReadOnly), kPixelBufferSuccess);
  EXPECT_EQ(buffer->lockBaseAddress(kPixelBufferLockReadOnly), kPixelBufferSuccess);
  EXPECT_TRUE(buffer->isLockedReadOnly());
  // A write unlock does not match the two read-only locks and must leave both in place, so two
  // matching unlocks are still needed.
  EXPECT_EQ(buffer->unlockBaseAddress(0), kPixelBufferErrorReadOnlyLocked);
  EXPECT_EQ(buffer->unlockBaseAddress(kPixelBufferLockReadOnly), kPixelBufferSuccess);
  // One of the two nested locks remains after the first matching unlock.
  EXPECT_TRUE(buffer->isLocked());
  EXPECT_EQ(buffer->unlockBaseAddress(kPixelBufferLockReadOnly), kPixelBufferSuccess);
  EXPECT_FALSE(buffer->isLocked());
  EXPECT_EQ(buffer->lockBaseAddress(0), kPixelBufferSuccess);
  EXPECT_FALSE(buffer->isLockedReadOnly());
  EXPECT_EQ(buffer->unlockBaseAddress(0), kPixelBufferSuccess);
}

TEST(PixelBufferTest, AttachmentsTravelWithTheBuffer) {
  auto buffer = PixelBuffer::create(2, 2, FourCharCode("2vuy"));
  ASSERT_NE(buffer, nullptr);
  // An absent key reads as empty text, so attachments() is used below to show that an entry is
  // really gone.
  EXPECT_EQ(buffer->attachment(kPixelBufferYCbCrMatrixKey), "");
  buffer->setAttachment(kPixelBufferYCbCrMatrixKey, "ITU_R_709_2");
  EXPECT_EQ(buffer->attachment(kPixelBufferYCbCrMatrixKey), "ITU_R_709_2");
  EXPECT_EQ(buffer->attachments().size(), 1u);
  buffer->removeAttachment(kPixelBufferYCbCrMatrixKey);
  EXPECT_TRUE(buffer->attachments().empty());
}

}  // namespace
}  // namespace platform
