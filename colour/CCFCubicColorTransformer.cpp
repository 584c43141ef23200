/*
 * Builds a colour transformer from a cube of RGB entries and applies it to single colours or whole
 * ARGB buffers. Each channel value is brought to the shaper's depth and mapped to a low and a high
 * lattice index with a weight; the two corners these indices name are then blended channel by
 * channel. The tables depend on one another: the shaper's values and depth must be set before the
 * low/high table is built, and the axis order must come from the same list that filled the cube.
 * Buffers use a cached form of the tables with one entry per 8-bit value and are corrected in
 * parallel bands of rows.
 */
#include "colour/CCFCubicColorTransformer.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour/CCFCubicColorAssistant.h"
#include "utilities/ORVMathUtility.h"
#include "utilities/ORVPixelTransformerKeys.h"

namespace {

bool PairIsSet(const CCFLowHighPair& pair) {
  return pair.lowValue != kCCFLowHighValueUnset && pair.highValue != kCCFLowHighValueUnset;
}

// A value of `from` bits at `to` bits: widened by repeating its top bits,
// narrowed by dropping its low bits (signed 32-bit shifts).
int32_t ChangeDepth(int32_t x, int64_t from, int64_t to) {
  const int64_t change = to - from;
  if (change > 0) {
    // From 8 to 10 bits 255 becomes 1020 | 3 = 1023, so full scale stays full scale, and 0 stays
    // 0. The bits are repeated once, which fills the gap as long as the depth at most doubles.
    return CCFShiftLeft(x, change) | CCFShiftRight(CCFShiftLeft(x, change), from);
  }
  if (change < 0) {
    return CCFShiftRight(x, -change);
  }
  return x;
}

// A table value of `tableDepth` bits at the input depth (unsigned 64-bit
// shifts), limited to the input range.
uint64_t TableValueAtInputDepth(uint64_t v, int64_t tableDepth, int64_t inputDepth) {
  const int64_t d = tableDepth - inputDepth;
  if (d > 0) {
    // The mask keeps the count below 64, as a longer shift would be undefined. From 10 to 8 bits
    // 1023 becomes 255.
    v >>= (d & 63);
  } else if (d < 0) {
    const int64_t u = -d;
    v = (v << (u & 63)) | ((v << (u & 63)) >> (inputDepth & 63));
  }
  // A shift by 64 is undefined, hence the separate case. The limit matters for table entries
  // larger than their stated depth: at 8 bits 256 comes out as 255 and does not wrap to 0 when
  // stored in a byte.
  const uint64_t limit = inputDepth >= 64 ? UINT64_MAX : (uint64_t{1} << inputDepth);
  return v >= limit ? limit - 1 : v;
}

// One channel along the cell's diagonal: the low corner's value weighted by
// 1 − w and the high corner's by w, truncated.
inline uint64_t Blend(uint64_t low, uint64_t high, double w) {
  // Corners 100 and 103 with weight 0.5 give 101.5 and so 101. The 8-bit path truncates in the
  // same way; a change to rounding here would make the two disagree.
  return CCFUnsignedIntegerFromDouble(static_cast<double>(low) * (1.0 - w) + static_cast<double>(high) * w);
}

}  // namespace

// The assistant starts without a format. The blocks cannot be made here, since weak_from_this is
// still empty inside a constructor.
CCFCubicColorTransformer::CCFCubicColorTransformer() : assistant_(std::make_shared<CCFCubicColorAssistant>()) {}

CCFCubicColorTransformer::~CCFCubicColorTransformer() {
  tearDownShaperTable();
  tearDownLowHighTable();
}

std::shared_ptr<CCFCubicColorTransformer> CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(
    const CCFColorDictionaries& dictionaries, uint64_t tableDepth, const std::vector<int32_t>& shaperValues,
    uint64_t shaperDepth) {
  // Refuses what the later steps could not index: a list that is no full cube (35,937 entries are,
  // as 33 × 33 × 33), depths of zero or beyond the limits, and an empty shaper. A single entry
  // passes as a cube of one point, but tableIsUsable then keeps it from being applied.
  if (!ORVMathUtility::integerIsPerfectCube(dictionaries.size()) || tableDepth == 0 ||
      tableDepth > kCCFMaximumTransformationBitDepth || shaperValues.empty() || shaperDepth == 0 ||
      shaperDepth > kCCFMaximumShaperBitDepth) {
    return nullptr;
  }
  auto transformer = std::make_shared<CCFCubicColorTransformer>();
  transformer->constructTransformationTableOfSize(dictionaries.size());
  fillColorTransformerColorTransformationTable(*transformer, dictionaries);
  transformer->setColorBitDepthOfTransformationTable(tableDepth);
  // The order matters: building the shaper table resets its depth to 0, so the depth is set
  // afterwards, and constructLowHighTable needs both the depth and the copied values.
  transformer->constructShaperTableOfSize(shaperValues.size());
  transformer->setShaperTableColorBitDepth(shaperDepth);
  std::copy(shaperValues.begin(), shaperValues.end(), transformer->mutableShaperTable());
  transformer->constructLowHighTable();
  // Without this step the order would remain as it was initialised, and a list running fastest
  // along another channel would be read with its axes exchanged.
  transformer->assignAxisOrderFromRGBDictionaries(dictionaries);
  return transformer;
}

// Shaper sample i stands for lattice point i, so the 17 default samples correspond to a cube with
// 17 points per axis.
std::shared_ptr<CCFCubicColorTransformer> CCFCubicColorTransformer::colorTransformerFromRGBDictionaries(
    const CCFColorDictionaries& dictionaries, uint64_t depth) {
  return cubicColorTransformerFromRGBDictionaries(dictionaries, depth, defaultCubicShaperValues(),
                                                  defaultCubicShaperBitDepth());
}

std::vector<int32_t> CCFCubicColorTransformer::defaultCubicShaperValues() {
  // 1023, not 1024, is the last sample.
  return {0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1023};
}

std::shared_ptr<CCFCubicColorAssistant> CCFCubicColorTransformer::assistant() const {
  std::lock_guard lock(assistantMutex_);
  return assistant_;
}

void CCFCubicColorTransformer::setAssistant(std::shared_ptr<CCFCubicColorAssistant> assistant) {
  std::lock_guard lock(assistantMutex_);
  assistant_ = std::move(assistant);
}

bool CCFCubicColorTransformer::allNeededTablesHaveBeenConstructed() const {
  return CCFColorTransformer::allNeededTablesHaveBeenConstructed() && shaper_ != nullptr && pairs_ != nullptr;
}

// Needed although eightBitLattice compares its sources: it compares addresses, and a new table may
// be allocated where the old one was. Call it before a table is replaced or freed. A pass already
// running keeps its own reference to the lattice.
void CCFCubicColorTransformer::forgetEightBitLattice() {
  std::lock_guard lock(latticeMutex_);
  lattice_.reset();
}

void CCFCubicColorTransformer::constructTransformationTableOfSize(uint64_t count) {
  // A count that is no cube leaves the face length at 0, which makes tableIsUsable fail, so such a
  // table is not applied.
  forgetEightBitLattice();
  CCFColorTransformer::constructTransformationTableOfSize(count);
  // The rounded root, checked: a floating-point root of 35,937 may truncate
  // to 32.
  faceLength_ = ORVMathUtility::integerIsPerfectCube(count) ? ORVMathUtility::cubeRootOfInteger(count) : 0;
}

// The samples start as zeros and are filled in by the caller. The low/high table is separate and
// derived from them, so a new shaper has to be followed by constructLowHighTable.
void CCFCubicColorTransformer::constructShaperTableOfSize(uint64_t count) {
  tearDownShaperTable();
  if (count == 0) {
    return;
  }
  shaper_ = std::make_unique<int32_t[]>(count);
  shaperCount_ = count;
}

void CCFCubicColorTransformer::tearDownShaperTable() {
  shaper_.reset();
  shaperCount_ = 0;
  // Depth 0 makes constructLowHighTable return early, so no pairs can be built before a new depth
  // is set.
  shaperDepth_ = 0;
}

void CCFCubicColorTransformer::tearDownLowHighTable() {
  forgetEightBitLattice();
  pairs_.reset();
  pairCount_ = 0;
}

void CCFCubicColorTransformer::tearDownTransformer() {
  forgetEightBitLattice();
  tearDownShaperTable();
  tearDownLowHighTable();
  CCFColorTransformer::tearDownTransformer();
}

// Prepares the search for neighbouring shaper samples: one entry for each possible value, holding
// the samples below and above it and their indices. Without shaper values or a valid depth the
// table stays empty and allNeededTablesHaveBeenConstructed reports false.
void CCFCubicColorTransformer::constructLowHighTable() {
  tearDownLowHighTable();
  if (shaper_ == nullptr || shaperDepth_ == 0 || shaperDepth_ > kCCFMaximumShaperBitDepth) {
    return;
  }
  // One more than the number of values, 1025 at depth 10, so a shaper whose last sample is 1024
  // still fits.
  const uint64_t count = (uint64_t{1} << shaperDepth_) + 1;
  pairs_ = std::make_unique<CCFLowHighPair[]>(count);
  pairCount_ = count;
  for (uint64_t j = 0; j < count; ++j) {
    pairs_[j] = {kCCFLowHighValueUnset, kCCFLowHighValueUnset, kCCFLowHighValueUnset, kCCFLowHighValueUnset};
  }
  auto inTable = [&](int64_t v) { return v >= 0 && static_cast<uint64_t>(v) < count; };
  // First the values that are samples themselves: low and high are the same sample, which later
  // gives weight 1. If a value occurs twice, the later index wins.
  for (uint64_t i = 0; i < shaperCount_; ++i) {
    const int64_t v = shaper_[i];
    if (inTable(v)) {
      pairs_[v] = {static_cast<uint64_t>(v), i, static_cast<uint64_t>(v), i};
    }
  }
  // Then the values between two samples. With samples 64 and 128 at indices 1 and 2, value 100
  // gets low 64 and high 128. Entries already set are kept, so exact samples survive this pass.
  // The last sample has no successor: w equals v and its loop does not run, so larger values stay
  // unset and are left to axisPositionForValue.
  for (uint64_t i = 0; i < shaperCount_; ++i) {
    const int64_t v = shaper_[i];
    const int64_t w = i + 1 < shaperCount_ ? shaper_[i + 1] : v;
    for (int64_t j = std::max<int64_t>(v, 0); j < w && inTable(j); ++j) {
      CCFLowHighPair& pair = pairs_[j];
      if (pair.lowValue == kCCFLowHighValueUnset) {
        pair.lowValue = static_cast<uint64_t>(v);
        pair.lowIndex = i;
      }
      if (pair.highValue == kCCFLowHighValueUnset) {
        pair.highValue = static_cast<uint64_t>(w);
        pair.highIndex = i + 1;
      }
    }
  }
}

// Finds out which channel runs fastest through the list by comparing entries with the first one.
// Slot 2 has stride 1, slot 1 the face length and slot 0 its square; in a list with red fastest
// and blue slowest red gets 2, green 1 and blue 0.
void CCFCubicColorTransformer::assignAxisOrderFromRGBDictionaries(const CCFColorDictionaries& dictionaries) {
  redSlot_ = 0, greenSlot_ = 1, blueSlot_ = 2;
  if (dictionaries.empty()) {
    return;
  }
  const char* keys[3] = {ORVPixelTransformerRedKey, ORVPixelTransformerGreenKey, ORVPixelTransformerBlueKey};
  float first[3];
  for (int k = 0; k < 3; ++k) {
    first[k] = dictionaries.front().floatForKey(keys[k]);
  }
  // Channels in the order in which they first differ. In a 33-point list with red fastest, entry 1
  // adds red and entry 33 green, and the search ends there, as the third channel can only take the
  // slot that is left.
  std::vector<int> changers;
  for (const auto& dictionary : dictionaries) {
    for (int k = 0; k < 3 && changers.size() < 2; ++k) {
      const platform::Value* value = dictionary.find(keys[k]);
      // A missing or non-numeric value counts as a difference, since it cannot be compared.
      const bool differs = value == nullptr || !value->isNumber() || value->floatValue() != first[k];
      if (differs && std::find(changers.begin(), changers.end(), k) == changers.end()) {
        changers.push_back(k);
      }
    }
    if (changers.size() >= 2) {
      break;
    }
  }
  // The fastest changer takes slot 2, the next slot 1. With fewer than two
  // changers the other channels take the free slots in ascending order, so
  // the three slots are always 0, 1 and 2.
  uint64_t slots[3] = {3, 3, 3};
  // A slot number of 3 means that none is assigned yet. Each slot must be given out exactly once:
  // interpolate fills a three-element pointer array by slot and would read a null pointer at a
  // gap.
  bool used[3] = {false, false, false};
  for (size_t position = 0; position < changers.size(); ++position) {
    slots[changers[position]] = 2 - position;
    used[2 - position] = true;
  }
  for (int k = 0; k < 3; ++k) {
    if (slots[k] != 3) continue;
    for (uint64_t slot = 0; slot < 3; ++slot) {
      if (!used[slot]) {
        slots[k] = slot;
        used[slot] = true;
        break;
      }
    }
  }
  redSlot_ = slots[0], greenSlot_ = slots[1], blueSlot_ = slots[2];
}

bool CCFCubicColorTransformer::tableIsUsable() const {
  // A table of one lattice point (the default table) is no real table.
  return allNeededTablesHaveBeenConstructed() && faceLength_ >= 2 &&
         numberOfEntriesInTransformationTable() == faceLength_ * faceLength_ * faceLength_ &&
         colorBitDepthOfTransformationTable() <= kCCFMaximumTransformationBitDepth;
}

// Turns a value at the shaper depth into two lattice indices and the weight of the high one. Call
// it only after tableIsUsable, since the limits at the end subtract 1 from faceLength_.
CCFCubicColorTransformer::AxisPosition CCFCubicColorTransformer::axisPositionForValue(int64_t value) const {
  // The starting position is the first lattice point, which is what negative values and values
  // below the first sample end up with.
  AxisPosition position{0, 0, 1.0};
  if (value >= 0 && static_cast<uint64_t>(value) < pairCount_ && PairIsSet(pairs_[value])) {
    const CCFLowHighPair& pair = pairs_[value];
    position.lowIndex = pair.lowIndex;
    position.highIndex = pair.highIndex;
    // Equal samples would divide 0 by 0. Otherwise value 100 between 64 and 128 gets 36 / 64 =
    // 0.5625.
    position.weight = pair.highValue == pair.lowValue
                          ? 1.0
                          : static_cast<double>(value - static_cast<int64_t>(pair.lowValue)) /
                                static_cast<double>(pair.highValue - pair.lowValue);
  } else if (shaperCount_ > 0 && value >= shaper_[shaperCount_ - 1]) {
    // Outside the shaper's samples: the nearest edge of the lattice.
    position.lowIndex = position.highIndex = shaperCount_ - 1;
  }
  // Shaper samples beyond the lattice read its last point.
  position.lowIndex = std::min(position.lowIndex, faceLength_ - 1);
  position.highIndex = std::min(position.highIndex, faceLength_ - 1);
  return position;
}

// Reads two lattice points, the corner of all low indices and the corner of all high ones, not the
// eight corners of the cell. Positions arrive in the order red, green, blue, and the slots put
// them into the order of the table.
void CCFCubicColorTransformer::interpolate(const AxisPosition positions[3], uint64_t squared,
                                           uint64_t results[3]) const {
  const AxisPosition* slots[3] = {nullptr, nullptr, nullptr};
  slots[redSlot_] = &positions[0];
  slots[greenSlot_] = &positions[1];
  slots[blueSlot_] = &positions[2];
  const uint64_t n = faceLength_;
  // For 33 points the slot indices 1, 2 and 3 give 1089 + 66 + 3 = 1158. The indices were limited
  // to the face and tableIsUsable checked the entry count, so the sum stays inside the table.
  const uint64_t low = slots[0]->lowIndex * squared + slots[1]->lowIndex * n + slots[2]->lowIndex;
  const uint64_t high = slots[0]->highIndex * squared + slots[1]->highIndex * n + slots[2]->highIndex;
  const CCFRGBTriplet& L = transformationLookupTable()[low];
  const CCFRGBTriplet& H = transformationLookupTable()[high];
  const uint64_t lowValues[3] = {L.red, L.green, L.blue};
  const uint64_t highValues[3] = {H.red, H.green, H.blue};
  for (int k = 0; k < 3; ++k) {
    // Each channel is weighted by its own position, so the channels may sit at different places
    // along the diagonal.
    results[k] = Blend(lowValues[k], highValues[k], positions[k].weight);
  }
}

// Corrects one colour in place at any input depth, without the assistant or a configuration. If
// the tables cannot be used, the colour stays as it was.
void CCFCubicColorTransformer::correctRedValue(int32_t* red, int32_t* green, int32_t* blue,
                                               int32_t inputBitDepth) const {
  if (!tableIsUsable()) {
    return;
  }
  const int64_t shaperDepth = static_cast<int64_t>(shaperDepth_);
  int32_t* values[3] = {red, green, blue};
  AxisPosition positions[3];
  // All three inputs are read before any result is written, because each output depends on all of
  // them.
  for (int k = 0; k < 3; ++k) {
    positions[k] = axisPositionForValue(ChangeDepth(*values[k], inputBitDepth, shaperDepth));
  }
  uint64_t results[3];
  interpolate(positions, faceLength_ * faceLength_, results);
  const auto tableDepth = static_cast<int64_t>(colorBitDepthOfTransformationTable());
  for (int k = 0; k < 3; ++k) {
    *values[k] = static_cast<int32_t>(TableValueAtInputDepth(results[k], tableDepth, inputBitDepth));
  }
}

// The lookup without depth changes: inputs are at the shaper depth and outputs at the table's
// depth. The shifts to and from the sample depth are left to interpolateWithShifts.
void CCFCubicColorTransformer::interpolateRGBValues(const int32_t* input, int32_t* output) const {
  // Squared dimensions are set by configureAssistantWithPixelFormat. A value that no longer
  // matches the face length would give wrong strides, so the colour is copied through in that
  // case.
  const bool configured =
      squaredDimensions_ > 0 && static_cast<uint64_t>(squaredDimensions_) == faceLength_ * faceLength_;
  if (!configured || !tableIsUsable()) {
    std::copy(input, input + 3, output);
    return;
  }
  AxisPosition positions[3];
  for (int k = 0; k < 3; ++k) {
    positions[k] = axisPositionForValue(input[k]);
  }
  uint64_t results[3];
  interpolate(positions, static_cast<uint64_t>(squaredDimensions_), results);
  for (int k = 0; k < 3; ++k) {
    output[k] = static_cast<int32_t>(static_cast<uint32_t>(results[k]));
  }
}

void CCFCubicColorTransformer::transformColorsInPixelBuffer(const platform::PixelBufferRef& buffer) {
  // Pixels are 4 bytes apart: the row length over the width would step
  // through padded rows (3 pixels in 16 bytes) at 5 bytes.
  transformBandedARGB(buffer, 4);
}

// False means that the buffer was not touched. True only says that the format is handled:
// transformBandedARGB may still have turned the buffer down.
bool CCFCubicColorTransformer::transformColorsInBands(const platform::PixelBufferRef& buffer, uint32_t pixelType) {
  if (pixelType != platform::kPixelFormatType_32ARGB) return false;
  transformBandedARGB(buffer, 4);
  return true;
}

void CCFCubicColorTransformer::asynchronuslyTransformColorsInPixelBuffer(const platform::PixelBufferRef& buffer,
                                                                         std::function<void()> completionHandler) {
  auto self = std::static_pointer_cast<CCFCubicColorTransformer>(weak_from_this().lock());
  auto queue = transformationQueue();
  // Without a shared owner nothing could keep the transformer alive for the queue, so the work is
  // done here and the handler runs on the calling thread before the return.
  if (!self || !queue) {
    transformBandedARGB(buffer, 4);
    if (completionHandler) completionHandler();
    return;
  }
  // The captured pointers keep the transformer and the buffer alive until the task has run. The
  // handler is called even if the buffer could not be corrected.
  queue->async([self, buffer, handler = std::move(completionHandler)] {
    self->transformBandedARGB(buffer, 4);
    if (handler) handler();
  });
}

// Returns the tables prepared for 8-bit input, building them when a source has changed. The lock
// is held while building, so a second caller waits for the result and does not build its own. The
// lattice is not altered once it is stored, so bands can read it without a lock.
std::shared_ptr<const CCFCubicColorTransformer::EightBitLattice> CCFCubicColorTransformer::eightBitLattice() const {
  const CCFRGBTriplet* table = transformationLookupTable();
  const uint64_t tableDepth = colorBitDepthOfTransformationTable();
  std::lock_guard lock(latticeMutex_);
  // Tables are compared by address and size, not by content; values overwritten in place go
  // unnoticed until forgetEightBitLattice is called.
  if (lattice_ && lattice_->table == table && lattice_->entries == numberOfEntriesInTransformationTable() &&
      lattice_->tableDepth == tableDepth && lattice_->shaper == pairs_.get() && lattice_->axisSlots[0] == redSlot_ &&
      lattice_->axisSlots[1] == greenSlot_ && lattice_->axisSlots[2] == blueSlot_) {
    return lattice_;
  }
  auto lattice = std::make_shared<EightBitLattice>();
  lattice->table = table;
  lattice->entries = numberOfEntriesInTransformationTable();
  lattice->tableDepth = tableDepth;
  lattice->shaper = pairs_.get();
  lattice->axisSlots[0] = redSlot_, lattice->axisSlots[1] = greenSlot_, lattice->axisSlots[2] = blueSlot_;

  // Each 8-bit value's place along each channel's axis: the low and high
  // corner's contribution to the lattice index and the weights of the two.
  const auto shaperDepth = static_cast<int64_t>(shaperDepth_);
  const uint64_t n = faceLength_;
  // Multiplying by the strides in advance leaves three lookups and two additions per corner and
  // pixel.
  const uint64_t strideOfSlot[3] = {n * n, n, 1};
  const uint64_t strides[3] = {strideOfSlot[redSlot_], strideOfSlot[greenSlot_], strideOfSlot[blueSlot_]};
  for (int32_t x = 0; x < 256; ++x) {
    const AxisPosition position = axisPositionForValue(ChangeDepth(x, 8, shaperDepth));
    for (int k = 0; k < 3; ++k) {
      lattice->low[k][x] = static_cast<uint32_t>(position.lowIndex * strides[k]);
      lattice->high[k][x] = static_cast<uint32_t>(position.highIndex * strides[k]);
    }
    // One array serves the three channels because they share one shaper.
    lattice->weights[x] = {1.0 - position.weight, position.weight};
  }
  // Narrowing to 8 bits divides by a power of two: exact in floating point
  // and commuting with the blend's rounding, so it is folded into the
  // weights, and truncating the narrowed blend gives the bits of truncating
  // the blend and shifting it. Tables shallower than 8 bits are widened per
  // pixel instead.
  lattice->narrowed = tableDepth >= 8;
  if (lattice->narrowed) {
    // At table depth 10 the scale is 0.25: a blend of 1022.7 becomes 255.675 and so 255, the same
    // as 1022 >> 2. At depth 8 the scale is 1.
    const double scale = std::ldexp(1.0, -static_cast<int>(tableDepth - 8));
    for (auto& weights : lattice->weights) weights = {weights[0] * scale, weights[1] * scale};
  }
  // Lattice values of up to 16 bits are kept as such, 8 bytes a point, so
  // that a 33-point cube stays in the processor's cache.
  bool small = true;
  // Checks the entries and not the depth, since an entry may be larger than its depth allows. The
  // search stops at the first large one.
  for (uint64_t i = 0; i < lattice->entries && small; ++i) {
    small = table[i].red <= UINT16_MAX && table[i].green <= UINT16_MAX && table[i].blue <= UINT16_MAX;
  }
  if (small) {
    lattice->smallValues.resize(lattice->entries);
    for (uint64_t i = 0; i < lattice->entries; ++i) {
      // The fourth element is padding: it lets the SSE2 code load a point as one block of 8 bytes
      // without reading past it.
      lattice->smallValues[i] = {static_cast<uint16_t>(table[i].red), static_cast<uint16_t>(table[i].green),
                                 static_cast<uint16_t>(table[i].blue), 0};
    }
  } else {
    lattice->values.resize(lattice->entries);
    for (uint64_t i = 0; i < lattice->entries; ++i) {
      lattice->values[i] = {static_cast<double>(table[i].red), static_cast<double>(table[i].green),
                            static_cast<double>(table[i].blue), 0.0};
    }
  }
  lattice_ = lattice;
  return lattice;
}

namespace {

// One row of 8-bit ARGB through the prepared lattice: per pixel the two
// corners' values blended channel by channel with the weight of each
// channel's own value, as interpolate() does, and narrowed to 8 bits.
template <typename Point>
void TransformARGBRow(uint8_t* p, size_t width, size_t step, const CCFCubicColorTransformer::EightBitLattice& lattice,
                      const Point* points, int64_t tableDepth) {
  // The red, green and blue bytes are overwritten in place; alpha at p[0] is left alone. The
  // weights are chosen by the original bytes, so these are copied before the first store.
  const auto& weights = lattice.weights;
  const auto corners = [&](uint8_t r, uint8_t g, uint8_t b) {
    // The pair holds references into the lattice, so no point is copied. The type is spelled out
    // because a deduced pair would hold copies.
    return std::pair<const Point&, const Point&>(points[lattice.low[0][r] + lattice.low[1][g] + lattice.low[2][b]],
                                                 points[lattice.high[0][r] + lattice.high[1][g] + lattice.high[2][b]]);
  };
  if (!lattice.narrowed) {
    for (size_t i = 0; i < width; ++i, p += step) {
      const uint8_t in[3] = {p[1], p[2], p[3]};
      const auto [L, H] = corners(in[0], in[1], in[2]);
      for (int k = 0; k < 3; ++k) {
        const auto& w = weights[in[k]];
        const double blended = static_cast<double>(L[k]) * w[0] + static_cast<double>(H[k]) * w[1];
        p[1 + k] = static_cast<uint8_t>(TableValueAtInputDepth(CCFUnsignedIntegerFromDouble(blended), tableDepth, 8));
      }
    }
    return;
  }
#if defined(__SSE2__)
  // Blends are limited before they become integers, since entries above the table's depth could
  // give more than 255 and a byte would keep only the low bits.
  const __m128d top = _mm_set1_pd(255.0);
  for (size_t i = 0; i < width; ++i, p += step) {
    const uint8_t r = p[1], g = p[2], b = p[3];
    const auto [L, H] = corners(r, g, b);
    __m128d lowRG, lowB, highRG, highB;
    if constexpr (std::is_same_v<Point, std::array<uint16_t, 4>>) {
      const __m128i zero = _mm_setzero_si128();
      // Interleaving with zeros turns the four 16-bit values into non-negative 32-bit ones, which
      // is what the conversion to double takes.
      const __m128i low = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(L.data())), zero);
      const __m128i high = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(H.data())), zero);
      // The conversion reads only the lower two integers, red and green; shifting by 8 bytes moves
      // blue into their place.
      lowRG = _mm_cvtepi32_pd(low), lowB = _mm_cvtepi32_pd(_mm_srli_si128(low, 8));
      highRG = _mm_cvtepi32_pd(high), highB = _mm_cvtepi32_pd(_mm_srli_si128(high, 8));
    } else {
      // Unaligned loads, because a vector of doubles does not guarantee the 16-byte alignment the
      // aligned form requires.
      lowRG = _mm_loadu_pd(L.data()), lowB = _mm_load_sd(L.data() + 2);
      highRG = _mm_loadu_pd(H.data()), highB = _mm_load_sd(H.data() + 2);
    }
    const double* wr = weights[r].data();
    const double* wg = weights[g].data();
    const double* wb = weights[b].data();
    // Lanes red and green, then blue: low × (1 − w) + high × w.
    const __m128d lowWeightsRG = _mm_loadh_pd(_mm_load_sd(wr), wg);
    const __m128d highWeightsRG = _mm_loadh_pd(_mm_load_sd(wr + 1), wg + 1);
    const __m128d rg = _mm_add_pd(_mm_mul_pd(lowRG, lowWeightsRG), _mm_mul_pd(highRG, highWeightsRG));
    const __m128d bb = _mm_add_sd(_mm_mul_sd(lowB, _mm_load_sd(wb)), _mm_mul_sd(highB, _mm_load_sd(wb + 1)));
    // The conversion truncates like Blend; the variant without the second t would round and could
    // differ by one.
    const __m128i rgInt = _mm_cvttpd_epi32(_mm_min_pd(rg, top));
    const __m128i bInt = _mm_cvttpd_epi32(_mm_min_sd(bb, top));
    // Red is the first 32-bit lane and green the second, reached by a shift of 4 bytes.
    p[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(rgInt));
    p[2] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(rgInt, 4)));
    p[3] = static_cast<uint8_t>(_mm_cvtsi128_si32(bInt));
  }
#else
  // The same arithmetic in plain C++, limited and truncated in the same order.
  for (size_t i = 0; i < width; ++i, p += step) {
    const uint8_t in[3] = {p[1], p[2], p[3]};
    const auto [L, H] = corners(in[0], in[1], in[2]);
    for (int k = 0; k < 3; ++k) {
      const auto& w = weights[in[k]];
      p[1 + k] =
          static_cast<uint8_t>(std::min(static_cast<double>(L[k]) * w[0] + static_cast<double>(H[k]) * w[1], 255.0));
    }
  }
#endif
}

}  // namespace

std::string CCFCubicColorTransformer::bandQueueLabel() {
  char label[32];
  std::snprintf(label, sizeof label, "color transform queue %d", 0);
  return label;
}

void CCFCubicColorTransformer::transformBandedARGB(const platform::PixelBufferRef& buffer, size_t pixelStep) {
  // The lock comes last in the condition, so when this return is taken there is nothing to unlock.
  if (!buffer || buffer->isPlanar() || buffer->lockBaseAddress(0) != platform::kPixelBufferSuccess) {
    return;
  }
  const size_t height = buffer->height();
  const size_t width = buffer->width();
  const size_t rowBytes = buffer->bytesPerRow();
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  const size_t step = pixelStep;
  // The last pixel needs only its own 4 bytes, not a full step: 3 pixels need 2 × 4 + 4 = 12 bytes
  // of a 16-byte row. The test for zero has to come first, as width − 1 would wrap around.
  const bool fits = width != 0 && step >= 4 && (width - 1) * step + 4 <= rowBytes;
  if (base == nullptr || height == 0 || !fits || !tableIsUsable()) {
    buffer->unlockBaseAddress(0);
    return;
  }
  // Built before the bands start, so they share one finished lattice. The local pointer keeps it
  // valid until the end of this call, even if the cached one is dropped meanwhile.
  const auto lattice = eightBitLattice();
  const auto tableDepth = static_cast<int64_t>(colorBitDepthOfTransformationTable());
  auto rows = [&](size_t firstRow, size_t endRow) {
    for (size_t y = firstRow; y < endRow; ++y) {
      if (!lattice->smallValues.empty()) {
        TransformARGBRow(base + y * rowBytes, width, step, *lattice, lattice->smallValues.data(), tableDepth);
      } else {
        TransformARGBRow(base + y * rowBytes, width, step, *lattice, lattice->values.data(), tableDepth);
      }
    }
  };

  // Bands of rows, each on a queue of its own that the shared workers run
  // (a thread per band and frame would cost more than the band), the first
  // on this thread.
  constexpr size_t kMinimumBandRows = 16;
  // hardware_concurrency may return 0 when the number is unknown.
  const size_t processors = std::max(1u, std::thread::hardware_concurrency());
  // A height of 100 on 8 processors gives 6 bands of 17 rows, the last with 15. Fewer than 32 rows
  // make one band, which runs wholly on this thread.
  const size_t bands = std::max<size_t>(1, std::min(processors, height / kMinimumBandRows));
  const size_t bandRows = (height + bands - 1) / bands;
  auto group = platform::DispatchGroup::create();
  const std::string label = bandQueueLabel();
  for (size_t first = bandRows; first < height; first += bandRows) {
    const size_t end = std::min(first + bandRows, height);
    // The function is captured by reference, which holds because this call waits for the group
    // before it returns; the bounds change with the loop and are captured by value. The bands
    // share no rows, so their writes need no lock.
    group->async(platform::DispatchQueue::concurrent(label), [&rows, first, end] { rows(first, end); });
  }
  rows(0, std::min(bandRows, height));
  // The bands are finite work on this process's own threads and write into
  // the locked buffer: it stays locked until every one has finished.
  group->wait(platform::kDispatchForever);
  buffer->unlockBaseAddress(0);
}

// Builds a separate transformer on each call, through the same checks as any other cube, so the
// result is null if the defaults do not pass them.
std::shared_ptr<CCFColorTransformer> CCFCubicColorTransformer::configuredColorTransformer() const {
  return cubicColorTransformerFromRGBDictionaries(defaultRGBDictionaries(), defaultTransformationColorDepth(),
                                                  defaultCubicShaperValues(), defaultCubicShaperBitDepth());
}
