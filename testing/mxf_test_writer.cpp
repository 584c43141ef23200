/*
 * Builds a complete MXF clip in memory from a set of options, using byte patterns a test can
 * recompute, and reports where the parts landed. BuildMxfTestClip encodes header metadata and
 * index table first, because the partition packs hold offsets that depend on their sizes, then
 * appends the partitions and one equally sized content package per frame. The small encoders nest:
 * numbers go into items, items into sets, sets into key-length-value packets. Other functions
 * serve the finished bytes to a reader, save them to disk or overwrite the raw header inside them.
 */
#include "testing/mxf_test_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "testing/ari_test_frame.h"

namespace vardelune_testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Also the template for the body and footer keys: PartitionKey replaces bytes 13 and 14.
constexpr MxfLabel kHeaderPartition = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                       0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
constexpr MxfLabel kPrimer = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                              0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
constexpr MxfLabel kFill = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                            0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
constexpr MxfLabel kPreface = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                               0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2F, 0x00};
constexpr MxfLabel kIdentification = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                      0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x30, 0x00};
constexpr MxfLabel kMaterialPackage = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                       0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x36, 0x00};
constexpr MxfLabel kTimecodeComponent = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                         0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00};
constexpr MxfLabel kArriRawDescriptor = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x0D,
                                         0x0F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00};
constexpr MxfLabel kAes3Descriptor = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                      0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x47, 0x00};
constexpr MxfLabel kColourSet = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x13, 0x01, 0x0D,
                                 0x0F, 0x01, 0x04, 0x02, 0x01, 0x01, 0x01, 0x00};
constexpr MxfLabel kIndexTable = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                  0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
constexpr MxfLabel kSystemPack = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                  0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};
constexpr MxfLabel kPictureMetadataSet = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01,
                                          0x0D, 0x01, 0x03, 0x01, 0x04, 0x01, 0x03, 0x00};
constexpr MxfLabel kLensUnitSet = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                   0x0C, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
constexpr MxfLabel kPictureElement = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x0D,
                                      0x0F, 0x01, 0x03, 0x01, 0x01, 0x01, 0x01, 0x00};
// Bytes 13 and 15 are replaced for each channel when the sound elements are written.
constexpr MxfLabel kSoundElement = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x03, 0x00};

// Item labels, each with the local tag the writer gives it in the primer.
struct TaggedLabel {
  uint16_t tag;
  MxfLabel label;
};
// Labels listed with fewer than 16 bytes are filled up with zeros by the initializer.
constexpr TaggedLabel kInstanceUid = {0x3C0A, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x02}};
constexpr TaggedLabel kIdentifications = {
    0x3B06, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01, 0x04, 0x06, 0x04}};
constexpr TaggedLabel kThisGeneration = {
    0x3C09, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x01}};
constexpr TaggedLabel kGenerationUid = {0x0102,
                                        {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x08}};
constexpr TaggedLabel kPackageUid = {0x4401, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x10}};
constexpr TaggedLabel kDuration = {
    0x0202, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x02, 0x01, 0x01, 0x03}};
constexpr TaggedLabel kStartTimecode = {
    0x1501, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x03, 0x01, 0x05}};
constexpr TaggedLabel kImageStartOffset = {0x3213,
                                           {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x04, 0x18, 0x01, 0x02}};
constexpr TaggedLabel kStoredWidth = {0x3203,
                                      {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x02, 0x02}};
constexpr TaggedLabel kStoredHeight = {0x3202,
                                       {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x02, 0x01}};
constexpr TaggedLabel kSampleRate = {0x3001, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01, 0x01}};
constexpr TaggedLabel kQuantizationBits = {
    0x3D01, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x02, 0x03, 0x03, 0x04}};
// ARRI items carry dynamic tags.
constexpr TaggedLabel kRawHeader = {
    0xFF01, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0D, 0x0F, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x00}};
// Base entry for a family: LUT number n uses tag 0xFF10 + n, and the primer puts n in the last
// label byte. An index of 16 would run into the tag of kVideoParams.
constexpr TaggedLabel kLut = {
    0xFF10, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x03, 0x01, 0x01, 0x00}};
constexpr TaggedLabel kVideoParams = {
    0xFF20, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x04, 0x01, 0x01, 0x00}};
constexpr TaggedLabel kLutDesign = {
    0xFF21, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x02, 0x01, 0x01, 0x00}};
constexpr TaggedLabel kLookInfo = {
    0xFF22, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x04, 0x01, 0x0D, 0x0F, 0x01, 0x05, 0x02, 0x07, 0x01, 0x01, 0x00}};

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void Append(Bytes& out, const MxfLabel& label) { out.insert(out.end(), label.begin(), label.end()); }
// Appends the low `bytes` bytes of value, most significant first, so 0x1234 in two bytes becomes
// 12 34. Higher bits are dropped silently, which makes the chosen width an upper limit for every
// length and offset written through here.
void Be(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// A write that would pass the end is skipped, so a very short raw header simply lacks the field.
void PutLe32(Bytes& out, size_t at, uint32_t value) {
  if (at + 4 > out.size()) return;
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// BER lengths: short form below 128, else four bytes (0x83 and three).
void Ber(Bytes& out, uint64_t length) {
  // 100 becomes the single byte 64, and 300 becomes 83 00 01 2C. From 16 MiB on, the length takes
  // 0x84 and four bytes.
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else if (length < (1u << 24)) {
    out.push_back(0x83);
    Be(out, length, 3);
  } else {
    out.push_back(0x84);
    Be(out, length, 4);
  }
}

// With longBer the key and length take exactly 20 bytes whatever the value's size, and the size
// arithmetic in BuildMxfTestClip counts on that. The three length bytes limit the value to less
// than 16 MiB. Without longBer the length is as short as Ber can make it.
Bytes Klv(const MxfLabel& key, const Bytes& value, bool longBer = true) {
  Bytes out;
  Append(out, key);
  if (longBer) {
    out.push_back(0x83);
    Be(out, value.size(), 3);
  } else {
    Ber(out, value.size());
  }
  Append(out, value);
  return out;
}

// A fill item of exactly `size` bytes (at least 20).
Bytes Fill(size_t size) {
  Bytes out;
  Append(out, kFill);
  out.push_back(0x83);
  // Key and length use 20 bytes, so a fill of 32 declares 12 and the resize adds 12 zeros. A
  // smaller size than 20 would wrap around in this subtraction.
  Be(out, size - 20, 3);
  out.resize(size, 0);
  return out;
}

// Local set items: 2-byte tag and 2-byte length, or BER length.
void Item(Bytes& set, uint16_t tag, const Bytes& value, bool berLength = false) {
  // The two-byte length holds at most 65535. Larger values need berLength: a LUT with 33 steps per
  // axis has 33 * 33 * 33 * 3 * 2 = 215622 bytes of samples alone.
  Be(set, tag, 2);
  if (berLength) {
    Ber(set, value.size());
  } else {
    Be(set, value.size(), 2);
  }
  Append(set, value);
}

Bytes Number(uint64_t value, int bytes) {
  Bytes out;
  Be(out, value, bytes);
  return out;
}

// The same kind and index give the same 16 bytes, which is how one set refers to another without a
// lookup table. Different kinds cannot collide while the index stays below 16; Uid(2, 16) would
// equal Uid(5, 0).
Bytes Uid(uint8_t kind, uint8_t index) {
  Bytes out(16, 0);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(kind * 16 + index * 3 + i);
  return out;
}

// Every field has a fixed width, so the length depends only on the number of containers and
// itemLength, not on the offsets passed in. BuildMxfTestClip needs this to measure a pack before
// its footer offset is known.
Bytes PartitionPack(const MxfLabel& key, uint32_t kag, uint64_t thisPartition, uint64_t footer, uint64_t headerBytes,
                    uint64_t indexBytes, const std::vector<MxfLabel>& containers, uint32_t itemLength) {
  Bytes value;
  Be(value, 1, 2);
  Be(value, 3, 2);
  Be(value, kag, 4);
  Be(value, thisPartition, 8);
  Be(value, 0, 8);
  Be(value, footer, 8);
  Be(value, headerBytes, 8);
  Be(value, indexBytes, 8);
  // The index stream number is 2 only when index bytes follow, matching item 0x3F06 of the index
  // segments.
  Be(value, indexBytes ? 2 : 0, 4);
  Be(value, 0, 8);
  Be(value, 1, 4);
  Bytes op = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
  Append(value, op);
  Be(value, containers.size(), 4);
  Be(value, itemLength, 4);
  for (const MxfLabel& label : containers) {
    Append(value, label);
    // An itemLength above 16 pads each label with zeros, so 24 adds eight. A value below 16 is
    // still written to the batch header, but the labels keep their full 16 bytes.
    value.resize(value.size() + (itemLength > 16 ? itemLength - 16 : 0), 0);
  }
  return Klv(key, value);
}

// Pads a partition pack with a fill item to exactly one KAG.
Bytes PadToKag(Bytes pack, uint32_t kag) {
  // The result is the first multiple of kag that leaves room for the 20-byte minimum of a fill
  // item. A 140-byte pack with a kag of 512 gets 372 bytes of fill; with a kag of 150 only 10
  // would remain, so it grows to 300. kag must not be zero, or the loop never ends.
  size_t target = kag;
  while (target < pack.size() + 20) target += kag;
  Append(pack, Fill(target - pack.size()));
  return pack;
}

// Kind is 2 for the header, 3 for the body and 4 for the footer.
MxfLabel PartitionKey(uint8_t kind, uint8_t status) {
  MxfLabel key = kHeaderPartition;
  key[13] = kind;
  key[14] = status;
  return key;
}

// The first 420 bytes stay at the fill value and the project rate follows them.
// PutAriFrameHeaderIntoMxfTestClip finds the header again by exactly this pattern, so both must
// change together. With dropFrame the word at 432 is 0x800003E8, the flag in the top bit above the
// number 1000.
Bytes RawHeader(const MxfTestColourSet& set) {
  Bytes header(set.rawHeaderSize, set.rawHeaderFill);
  PutLe32(header, 420, set.projectFps);
  PutLe32(header, 432, (set.dropFrame ? 0x80000000u : 0) | 1000u);
  return header;
}

// The fields before the text take 28 bytes. The text is then padded with zeros to a multiple of
// four, so five characters end at 33 and the samples start at 36.
Bytes LutValue(const MxfTestLut& lut) {
  Bytes value;
  Be(value, 1, 4);
  Be(value, 2, 4);
  Be(value, 3, 2);
  Be(value, 4, 2);
  Be(value, lut.value12, 4);
  Be(value, 5, 4);
  Be(value, 6, 4);
  Be(value, static_cast<uint64_t>(lut.cubeSize), 2);
  Be(value, lut.text.size(), 2);
  value.insert(value.end(), lut.text.begin(), lut.text.end());
  while (value.size() % 4) value.push_back(0);
  // The cast on the first factor makes the whole product 64-bit. A cube of 17 gives 17 * 17 * 17 *
  // 3 = 14739 samples of two bytes each.
  uint64_t count = static_cast<uint64_t>(lut.cubeSize) * lut.cubeSize * lut.cubeSize * 3;
  value.reserve(value.size() + count * 2);
  for (uint64_t v = 0; v < count; ++v) Be(value, MxfTestLutValue(lut.index, v), 2);
  return value;
}

// The numbers all differ, so a reader that takes a field from the wrong place returns a visibly
// wrong value. The 19 words run from 100 to 118, and the text length follows at offset 84.
Bytes VideoParamsValue() {
  Bytes value;
  Be(value, 7, 4);
  Be(value, 8, 2);
  Be(value, 9, 2);
  for (uint32_t i = 0; i < 19; ++i) Be(value, 100 + i, 4);
  std::string text = "video parameters";
  Be(value, text.size(), 2);
  value.insert(value.end(), text.begin(), text.end());
  return value;
}

Bytes LookInfoValue(const MxfTestColourSet& set) {
  Bytes value;
  Be(value, 10, 4);
  Be(value, 11, 2);
  Be(value, 12, 2);
  // A nonzero lookFileNameLength replaces the true length, so a clip can declare a length that
  // disagrees with the stored name.
  Be(value, set.lookFileNameLength ? set.lookFileNameLength : set.lookFileName.size(), 2);
  Bytes name(64, 0);
  // The name field always has 64 bytes: shorter names are followed by zeros, and longer ones are
  // cut here to keep the copy inside the buffer. A name of 64 or more has no terminating zero.
  std::memcpy(name.data(), set.lookFileName.data(), std::min<size_t>(64, set.lookFileName.size()));
  Append(value, name);
  Be(value, set.extraLookData.size(), 2);
  Append(value, set.extraLookData);
  return value;
}

// All items use BER lengths, since LUTs and raw headers can outgrow two bytes. The order is fixed,
// but everything except the instance id and the raw header depends on the options.
Bytes ColourSet(const MxfTestColourSet& set, uint8_t index) {
  Bytes value;
  Item(value, kInstanceUid.tag, Uid(9, index), true);
  // Generation n points to the identification set that carries the same Uid(2, n). A negative
  // number leaves the link out.
  if (set.generation >= 0) Item(value, kGenerationUid.tag, Uid(2, static_cast<uint8_t>(set.generation)), true);
  Item(value, kRawHeader.tag, RawHeader(set), true);
  for (const MxfTestLut& lut : set.luts) Item(value, static_cast<uint16_t>(kLut.tag + lut.index), LutValue(lut), true);
  if (set.videoParams) Item(value, kVideoParams.tag, VideoParamsValue(), true);
  if (set.lutDesignData) Item(value, kLutDesign.tag, Bytes{0xD1, 0xD2, 0xD3, 0xD4, 0xD5}, true);
  if (set.lookInfo) Item(value, kLookInfo.tag, LookInfoValue(set), true);
  return Klv(kColourSet, value);
}

Bytes Primer() {
  std::vector<TaggedLabel> entries = {kInstanceUid, kIdentifications, kThisGeneration, kGenerationUid,
                                      kPackageUid,  kDuration,        kStartTimecode,  kImageStartOffset,
                                      kStoredWidth, kStoredHeight,    kSampleRate,     kQuantizationBits,
                                      kRawHeader,   kVideoParams,     kLutDesign,      kLookInfo};
  // Only LUT indices 0 to 3 are declared, so a colour set that uses a higher index would carry a
  // tag the primer does not map. kLut itself is absent from the list above because the pass for 0
  // adds it.
  for (int i = 0; i < 4; ++i) {
    TaggedLabel lut = kLut;
    lut.tag = static_cast<uint16_t>(kLut.tag + i);
    lut.label[15] = static_cast<uint8_t>(i);
    entries.push_back(lut);
  }
  Bytes value;
  Be(value, entries.size(), 4);
  // Each entry is 18 bytes, a two-byte tag and a 16-byte label. With 20 entries the value is 8 +
  // 360 = 368 bytes.
  Be(value, 18, 4);
  for (const TaggedLabel& entry : entries) {
    Be(value, entry.tag, 2);
    Append(value, entry.label);
  }
  return Klv(kPrimer, value);
}

// The primer comes first because the sets after it use its local tags. Every set gets its own
// instance id kind, which keeps the ids distinct.
Bytes HeaderMetadata(const MxfTestClipOptions& options) {
  Bytes out = Primer();
  Bytes preface;
  Item(preface, kInstanceUid.tag, Uid(1, 0));
  Bytes identifications;
  Be(identifications, options.identificationCount, 4);
  Be(identifications, 16, 4);
  // These references must equal the instance ids written in the loop below, in the same order. A
  // count of zero leaves an empty batch and no identification sets.
  for (int i = 0; i < options.identificationCount; ++i) Append(identifications, Uid(3, static_cast<uint8_t>(i)));
  Item(preface, kIdentifications.tag, identifications);
  Append(out, Klv(kPreface, preface));
  for (int i = 0; i < options.identificationCount; ++i) {
    Bytes identification;
    Item(identification, kInstanceUid.tag, Uid(3, static_cast<uint8_t>(i)));
    Item(identification, kThisGeneration.tag, Uid(2, static_cast<uint8_t>(i)));
    Append(out, Klv(kIdentification, identification));
  }
  Bytes package;
  Item(package, kInstanceUid.tag, Uid(4, 0));
  Item(package, kPackageUid.tag, Bytes(options.umid.begin(), options.umid.end()));
  Append(out, Klv(kMaterialPackage, package));
  Bytes timecode;
  Item(timecode, kInstanceUid.tag, Uid(5, 0));
  // Without writeDuration the duration is present but zero, while the frames are still written.
  // The index table and the header's footer offset follow the same option.
  Item(timecode, kDuration.tag, Number(options.writeDuration ? options.frameCount : 0, 8));
  Item(timecode, kStartTimecode.tag, Number(options.startTimecode, 8));
  Append(out, Klv(kTimecodeComponent, timecode));
  Bytes picture;
  Item(picture, kInstanceUid.tag, Uid(6, 0));
  Bytes rate = Number(options.editRateNumerator, 4);
  Append(rate, Number(options.editRateDenominator, 4));
  Item(picture, kSampleRate.tag, rate);
  Item(picture, kStoredWidth.tag, Number(options.width, 4));
  Item(picture, kStoredHeight.tag, Number(options.height, 4));
  Item(picture, kImageStartOffset.tag, Number(options.imageStartOffset, 4));
  Append(out, Klv(kArriRawDescriptor, picture));
  // The sound descriptor exists only for clips with audio. Its rate counts samples per second,
  // 48000/1, unlike the picture's, which is the edit rate.
  if (options.audioChannels) {
    Bytes sound;
    Item(sound, kInstanceUid.tag, Uid(7, 0));
    Bytes audioRate = Number(48000, 4);
    Append(audioRate, Number(1, 4));
    Item(sound, kSampleRate.tag, audioRate);
    Item(sound, kQuantizationBits.tag, Number(24, 4));
    Append(out, Klv(kAes3Descriptor, sound));
  }
  for (size_t i = 0; i < options.colourSets.size(); ++i)
    Append(out, ColourSet(options.colourSets[i], static_cast<uint8_t>(i)));
  return out;
}

// Returns one count per frame, all zero without audio. With audio the edit rate numerator must not
// be zero, because it is a divisor below.
std::vector<uint32_t> SamplesPerFrame(const MxfTestClipOptions& options) {
  std::vector<uint32_t> samples(options.frameCount, 0);
  if (!options.audioChannels) return samples;
  // At 30000/1001 a frame lasts 1601.6 samples, so five frames must add up to 8008, as these
  // counts do. At 60000/1001 it is 800.8, and five frames add up to 4004.
  static const uint32_t ntsc30[5] = {1602, 1601, 1602, 1601, 1602};
  static const uint32_t ntsc60[5] = {801, 801, 800, 801, 801};
  for (uint64_t n = 0; n < options.frameCount; ++n) {
    if (options.editRateNumerator == 30000 && options.editRateDenominator == 1001) {
      samples[n] = ntsc30[n % 5];
    } else if (options.editRateNumerator == 60000 && options.editRateDenominator == 1001) {
      samples[n] = ntsc60[n % 5];
    } else {
      // Whole-number division suits rates that divide evenly: 24/1 gives 2000 and 24000/1001 gives
      // 2002. For other rates the fraction is dropped in every frame.
      samples[n] = static_cast<uint32_t>(48000ull * options.editRateDenominator / options.editRateNumerator);
    }
  }
  return samples;
}

// The length must be the same for every frame, since BuildMxfTestClip measures frame 0 and uses
// that size for all. Only the contents of the dynamic block change. Without dynamic metadata the
// item is 16 + 1 + 8 = 25 bytes.
Bytes SystemItem(const MxfTestClipOptions& options, uint64_t frame) {
  Bytes out = Klv(kSystemPack, Bytes(8, 0), false);
  if (!options.dynamicMetadata) return out;
  Bytes lens;
  Item(lens, 0x8200, MxfTestDynamicBlock(frame, options.dynamicMetadataSize));
  Bytes content = Klv(kLensUnitSet, lens);
  Bytes set;
  // One item without a lens unit set first, as recorders write other
  // picture metadata before it.
  set.push_back(0x88);
  Be(set, 4, 2);
  Append(set, Bytes{1, 2, 3, 4});
  set.push_back(0x88);
  // The lens set is the block plus 24 bytes of keys, tags and lengths, so the block can have at
  // most 65511 bytes before this two-byte length overflows.
  Be(set, content.size(), 2);
  Append(set, content);
  Append(out, Klv(kPictureMetadataSet, set));
  return out;
}

}  // namespace

MxfLabel MxfArriRawContainer() {
  return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x0F, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00};
}
MxfLabel MxfAes3FrameWrappedContainer() {
  return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x03, 0x00};
}
MxfLabel MxfMpeg2Container() {
  return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01};
}

// Values wrap at 256: byte 10 of frame 2 is 74 + 70 + 1 = 145. Neighbouring frames differ by 37 at
// every position, so a picture read from the wrong frame does not match.
uint8_t MxfTestPictureByte(uint64_t frame, uint64_t i) { return static_cast<uint8_t>(frame * 37 + i * 7 + 1); }

// Fills the block with a running pattern, then overwrites chosen offsets with big-endian numbers
// that contain the frame. The order matters, as the pattern would otherwise erase them. For frame
// 3 the word at 80 is 1003.
std::vector<uint8_t> MxfTestDynamicBlock(uint64_t frame, size_t size) {
  Bytes block(size, 0);
  for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(frame + i);
  auto put = [&](size_t at, uint32_t value) {
    // Fields that do not fit are skipped, so a 100-byte block keeps those at 0 and 80 and lacks
    // the rest.
    if (at + 4 > size) return;
    for (int b = 0; b < 4; ++b) block[at + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
  };
  put(0, 0xC0DE0000u + static_cast<uint32_t>(frame));
  put(80, 1000 + static_cast<uint32_t>(frame));
  put(164, 2000 + static_cast<uint32_t>(frame));
  put(168, 3000 + static_cast<uint32_t>(frame));
  put(172, 4000 + static_cast<uint32_t>(frame));
  put(232, 5000 + static_cast<uint32_t>(frame));
  put(236, 6000 + static_cast<uint32_t>(frame));
  return block;
}

// Wraps at 65536. Sample 2 of LUT 1 is 26 + 1000 + 7 = 1033.
uint16_t MxfTestLutValue(int index, uint64_t v) { return static_cast<uint16_t>(v * 13 + index * 1000 + 7); }

// Offsets inside the partition packs count from the header partition, while those in the layout
// count from the start of the returned bytes and therefore include the run-in. The layout may be
// null.
std::vector<uint8_t> BuildMxfTestClip(const MxfTestClipOptions& options, MxfTestClipLayout* layout) {
  MxfTestClipLayout where;
  std::vector<MxfLabel> containers = options.essenceContainers;
  if (containers.empty()) {
    containers.push_back(MxfArriRawContainer());
    if (options.audioChannels) containers.push_back(MxfAes3FrameWrappedContainer());
  }
  const Bytes header = HeaderMetadata(options);
  const std::vector<uint32_t> samples = SamplesPerFrame(options);
  uint32_t maxSamples = 0;
  for (uint32_t s : samples) maxSamples = std::max(maxSamples, s);

  // Content package geometry: system item, picture element, then either a
  // fill item or one fixed-size slot per audio channel (element and fill).
  const uint64_t pictureSize = static_cast<uint64_t>(options.width) * options.height * 3 / 2;
  const uint64_t systemSize = SystemItem(options, 0).size();
  const uint64_t pictureElement = 20 + options.imageStartOffset + pictureSize;
  // Sized for the frame with the most samples, so all packages are equally long and a frame's
  // place is a simple multiplication. With 1602 samples a slot is 20 + 4806 + 28 = 4854 bytes; a
  // frame of 1601 samples has three more bytes of fill.
  const uint64_t slot = 20 + maxSamples * 3ull + 20 + 8;
  const uint64_t packageSize =
      systemSize + pictureElement + (options.audioChannels ? slot * options.audioChannels : 20 + 12);

  // Index table: one segment, or with index entries one segment per
  // indexSegmentFrames frames.
  Bytes deltas;
  // One delta per element: the system item, the picture and each sound channel. Each takes six
  // bytes, two zeros and a four-byte offset from the start of the package.
  Be(deltas, 2 + options.audioChannels, 4);
  Be(deltas, 6, 4);
  auto delta = [&](uint64_t value) {
    deltas.push_back(0);
    deltas.push_back(0);
    Be(deltas, value, 4);
  };
  delta(0);
  delta(systemSize);
  for (uint32_t c = 0; c < options.audioChannels; ++c) delta(systemSize + pictureElement + c * slot);
  // With entries, 10 frames at 4 per segment give segments of 4, 4 and 2. Otherwise one segment
  // covers the whole clip.
  const uint64_t perSegment =
      options.indexEntries && options.indexSegmentFrames ? options.indexSegmentFrames : options.frameCount;
  Bytes indexSegment;
  for (uint64_t first = 0; first == 0 || first < options.frameCount; first += perSegment) {
    const uint64_t frames = std::min<uint64_t>(perSegment, options.frameCount - first);
    Bytes segment;
    Item(segment, kInstanceUid.tag, Uid(8, static_cast<uint8_t>(first)));
    Bytes editRate = Number(options.editRateNumerator, 4);
    Append(editRate, Number(options.editRateDenominator, 4));
    Item(segment, 0x3F0B, editRate);
    Item(segment, 0x3F0C, Number(first, 8));
    Item(segment, 0x3F0D, Number(options.writeDuration || options.indexEntries ? frames : 0, 8));
    // A constant package size lets a reader compute positions. With entries it is zero, and the
    // reader has to use the entry offsets instead.
    Item(segment, 0x3F05, Number(options.indexEntries ? 0 : packageSize, 4));
    Item(segment, 0x3F06, Number(2, 4));
    Item(segment, 0x3F07, Number(1, 4));
    Item(segment, 0x3F09, deltas);
    if (options.indexEntries) {
      Bytes entries;
      // Each entry takes 3 + 8 + 4 = 15 bytes. The item's two-byte length allows at most 4368
      // frames per segment.
      Be(entries, frames, 4);
      Be(entries, 15, 4);
      for (uint64_t n = first; n < first + frames; ++n) {
        Be(entries, 0, 3);
        // Counted from the first package of the clip, not of the segment, so frame 5 with packages
        // of 1000 bytes has 5000 in any segment.
        Be(entries, n * packageSize, 8);
        Be(entries, 0, 4);
      }
      Item(segment, 0x3F0A, entries);
    }
    Append(indexSegment, Klv(kIndexTable, segment));
    // An empty clip still gets one segment. Its step can be zero, so without this exit the loop
    // would not end.
    if (frames == 0) break;
  }

  // Sizes of the partitions first, then the bytes.
  const Bytes headerPackProbe =
      PadToKag(PartitionPack(PartitionKey(2, options.headerStatus), options.kagSize, 0, 0, header.size(), 0, containers,
                             options.essenceContainerItemLength),
               options.kagSize);
  // The probe was built with a footer offset of zero but has the same length as the final pack, so
  // this position holds for both.
  const uint64_t bodyAt = headerPackProbe.size() + header.size();
  const Bytes bodyPack =
      PadToKag(PartitionPack(PartitionKey(3, 4), options.kagSize, bodyAt, 0, 0, indexSegment.size(), containers, 16),
               options.kagSize);
  const uint64_t essenceAt = bodyAt + bodyPack.size() + indexSegment.size();
  const uint64_t footerAt = essenceAt + packageSize * options.frameCount;
  // Zero when the clip has no footer or no duration. A footer may still be written in the second
  // case, without the header pointing to it.
  const uint64_t footerField = options.footer && options.writeDuration ? footerAt : 0;
  const Bytes headerPack =
      PadToKag(PartitionPack(PartitionKey(2, options.headerStatus), options.kagSize, 0, footerField, header.size(), 0,
                             containers, options.essenceContainerItemLength),
               options.kagSize);

  // The run-in is filler before the header partition; nothing inside the partitions counts it.
  Bytes out(options.runIn, 0x5A);
  Append(out, headerPack);
  Append(out, header);
  Append(out, bodyPack);
  Append(out, indexSegment);
  where.headerPartitionOffset = options.runIn;
  where.firstContentPackage = options.runIn + essenceAt;
  where.contentPackageSize = packageSize;
  where.pictureSize = pictureSize;
  where.audioSamples = samples;
  out.reserve(out.size() + packageSize * options.frameCount + 1024);
  for (uint64_t n = 0; n < options.frameCount; ++n) {
    const size_t start = out.size();
    Append(out, SystemItem(options, n));
    Append(out, kPictureElement);
    out.push_back(0x83);
    // The declared length covers the zeros before the image as well as the image, and must stay
    // below 16 MiB. The recorded picture offset lies after those zeros.
    Be(out, options.imageStartOffset + pictureSize, 3);
    out.resize(out.size() + options.imageStartOffset, 0);
    where.pictureOffsets.push_back(out.size());
    for (uint64_t i = 0; i < pictureSize; ++i) out.push_back(MxfTestPictureByte(n, i));
    std::vector<uint64_t> channels;
    if (!options.audioChannels) {
      Append(out, Fill(20 + 12));
    }
    for (uint32_t c = 0; c < options.audioChannels; ++c) {
      MxfLabel key = kSoundElement;
      // Byte 13 holds the number of channels and byte 15 the channel's own number, starting at 1.
      key[13] = static_cast<uint8_t>(options.audioChannels);
      key[15] = static_cast<uint8_t>(c + 1);
      Append(out, key);
      out.push_back(0x83);
      Be(out, samples[n] * 3ull, 3);
      channels.push_back(out.size());
      // Three bytes per sample, following a byte pattern that starts 50 higher for each channel:
      // byte 10 of the second channel is 60.
      for (uint32_t s = 0; s < samples[n] * 3; ++s) out.push_back(static_cast<uint8_t>(c * 50 + s));
      // Fills the rest of the slot, so the next channel starts where its delta says.
      Append(out, Fill(slot - 20 - samples[n] * 3ull));
    }
    where.audioOffsets.push_back(channels);
    (void)start;
  }
  if (options.footer) {
    where.footerPartitionOffset = out.size();
    // footerAt was computed in advance, so it is right only if every package had exactly
    // packageSize bytes.
    Append(out, PadToKag(PartitionPack(PartitionKey(4, 4), options.kagSize, footerAt, footerAt, 0, 0, containers, 16),
                         options.kagSize));
  }
  if (layout) *layout = where;
  return out;
}

// Replaces an existing file. If it cannot be opened, the stream stays in a failed state, the write
// does nothing and the result is false.
bool WriteBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// Acts as the read callback over a vector that is only borrowed, so it must outlive the reader.
// Reads near the end are shortened: 20 bytes at offset 90 of 100 return 10, and offsets at or past
// the end return 0.
int64_t MxfMemoryRead(void* destination, uint64_t offset, uint64_t count, void* userData) {
  const auto* bytes = static_cast<const std::vector<uint8_t>*>(userData);
  if (offset >= bytes->size()) return 0;
  uint64_t available = std::min<uint64_t>(count, bytes->size() - offset);
  std::memcpy(destination, bytes->data() + offset, available);
  return static_cast<int64_t>(available);
}

namespace {

// The caller must guarantee four bytes at offset. Each byte is widened before shifting, so the top
// one cannot reach a sign bit.
uint32_t ReadLe32(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

}  // namespace

// Searches for the first colour set's raw header and overwrites it in place, so the clip keeps its
// length and its recorded offsets. Returns false and leaves the clip unchanged if there is no
// colour set or no match.
bool PutAriFrameHeaderIntoMxfTestClip(std::vector<uint8_t>& clip, const MxfTestClipOptions& options) {
  if (options.colourSets.empty()) return false;
  const MxfTestColourSet& set = options.colourSets.front();
  // The 4096-byte margin keeps the comparisons in range, and the copy too as long as the new
  // header is no longer than that.
  for (size_t i = 0; i + 4096 <= clip.size(); ++i) {
    // Checking both ends of the 420-byte run first avoids a full scan at most positions.
    if (clip[i] != set.rawHeaderFill || clip[i + 419] != set.rawHeaderFill) continue;
    if (!std::all_of(clip.begin() + long(i), clip.begin() + long(i) + 420,
                     [&](uint8_t b) { return b == set.rawHeaderFill; }))
      continue;
    // The rate must follow the run directly. If the byte before the header happens to equal the
    // fill, the run matches one position early, and this test moves the search on.
    if (ReadLe32(clip, i + 420) != set.projectFps) continue;
    // Size and rate come from the clip's own options, so the new header agrees with the
    // descriptor.
    AriTestFrameSpec spec;
    spec.width = options.width;
    spec.height = options.height;
    spec.projectFps = set.projectFps;
    const std::vector<uint8_t> header = BuildAriTestHeader(spec);
    std::copy(header.begin(), header.end(), clip.begin() + long(i));
    return true;
  }
  return false;
}

}  // namespace vardelune_testing
