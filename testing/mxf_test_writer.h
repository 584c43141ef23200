// A small writer of MXF clips in the layout ARRI cameras record: run-in,
// header partition with primer pack, preface, identifications, material
// package, timecode component, ARRIRAW and AES3 descriptors and ARRI colour
// processing sets; a body partition with its index table segment; one
// content package per frame (system item with dynamic metadata, picture
// element, audio elements or fill); a footer partition. Written from the
// file layout alone, independently of the reader it tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vardelune_testing {

using MxfLabel = std::array<uint8_t, 16>;

// Essence container labels.
MxfLabel MxfArriRawContainer();
MxfLabel MxfAes3FrameWrappedContainer();
MxfLabel MxfMpeg2Container();

struct MxfTestLut {
  int index = 0;     // 0 to 3
  int cubeSize = 2;  // N points per axis
  std::string text;  // bytes 29 and up are the LUT's name
  uint32_t value12 = 0x12345678;
};

struct MxfTestColourSet {
  // Index of the identification whose ThisGenerationUID the set carries as
  // its GenerationUID; -1 for a set without one.
  int generation = -1;
  size_t rawHeaderSize = 4096;
  uint8_t rawHeaderFill = 0x11;  // tells sets apart
  uint32_t projectFps = 25000;   // frames per second × 1000
  bool dropFrame = false;
  std::vector<MxfTestLut> luts;
  bool videoParams = false;
  bool lutDesignData = false;
  bool lookInfo = false;
  std::string lookFileName = "look.aml";
  uint16_t lookFileNameLength = 0;  // 0: the name's own length
  std::vector<uint8_t> extraLookData;
};

struct MxfTestClipOptions {
  size_t runIn = 0;
  uint32_t kagSize = 512;
  uint8_t headerStatus = 0x04;  // key byte 14 of the header partition pack
  // Empty: ARRIRAW, plus AES3 when the clip has audio.
  std::vector<MxfLabel> essenceContainers;
  uint32_t essenceContainerItemLength = 16;
  uint32_t width = 16;
  uint32_t height = 8;
  uint32_t editRateNumerator = 25;
  uint32_t editRateDenominator = 1;
  uint64_t frameCount = 3;
  bool writeDuration = true;  // false: Duration 0, as a clip whose recording was cut off
  uint64_t startTimecode = 0;
  uint32_t audioChannels = 0;
  uint32_t imageStartOffset = 0;
  bool indexEntries = false;        // an IndexEntryArray and no edit unit byte count
  uint64_t indexSegmentFrames = 0;  // with index entries: frames per index table segment (0: one segment)
  int identificationCount = 1;
  std::vector<MxfTestColourSet> colourSets = {MxfTestColourSet{}};
  bool dynamicMetadata = true;
  size_t dynamicMetadataSize = 256;
  bool footer = true;
  std::array<uint8_t, 32> umid = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D,
                                  0x20, 0x13, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
                                  0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
};

// Where the writer put things (file offsets, run-in included).
struct MxfTestClipLayout {
  uint64_t headerPartitionOffset = 0;
  uint64_t firstContentPackage = 0;
  uint64_t contentPackageSize = 0;
  uint64_t footerPartitionOffset = 0;  // 0 without a footer
  uint64_t pictureSize = 0;
  std::vector<uint64_t> pictureOffsets;             // per frame
  std::vector<std::vector<uint64_t>> audioOffsets;  // per frame, per channel
  std::vector<uint32_t> audioSamples;               // per frame
};

std::vector<uint8_t> BuildMxfTestClip(const MxfTestClipOptions& options, MxfTestClipLayout* layout = nullptr);

// The picture byte i of frame n, and the dynamic metadata block of frame n
// (big-endian values as recorded).
uint8_t MxfTestPictureByte(uint64_t frame, uint64_t i);
std::vector<uint8_t> MxfTestDynamicBlock(uint64_t frame, size_t size = 256);
// The 16-bit LUT value v of a LUT as the writer fills it.
uint16_t MxfTestLutValue(int index, uint64_t v);

bool WriteBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The writer fills the clip's raw header with the first colour set's byte and
// its project rate; this writes a real ARRI frame header of the clip's size
// and rate over it, so that the clip's frames decode. False when the filled
// header is not found.
bool PutAriFrameHeaderIntoMxfTestClip(std::vector<uint8_t>& clip, const MxfTestClipOptions& options);

// A read callback over bytes in memory, for the library's callback; the user
// data is a pointer to the std::vector<uint8_t>.
int64_t MxfMemoryRead(void* destination, uint64_t offset, uint64_t count, void* userData);

}  // namespace vardelune_testing
