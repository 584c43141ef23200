// The colour transformer of three-dimensional LUTs: a cube of n × n × n
// lattice points found through a shaper table of sample values per axis and
// interpolated between two corners of the cell around the input colour.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "colour/CCFColorTransformer.h"
#include "platform/foundation/not_found.h"

// For an input value at the shaper's depth: the shaper sample at or below it
// and its lattice index, and the next sample above it and its index (both
// the sample itself when the value is one).
struct CCFLowHighPair {
  uint64_t lowValue = 0;
  uint64_t lowIndex = 0;
  uint64_t highValue = 0;
  uint64_t highIndex = 0;
};

inline constexpr uint64_t kCCFLowHighValueUnset = platform::kNSNotFound;

// The low/high table holds 2^S + 1 pairs: deeper shapers are refused.
inline constexpr uint64_t kCCFMaximumShaperBitDepth = 20;

class CCFCubicColorAssistant;

class CCFCubicColorTransformer : public CCFColorTransformer {
 public:
  // Interpolation: inputs and outputs are red, green, blue; maximum limits
  // the outputs. Row block: buffer base address, first row, end row.
  using InterpolationBlock = std::function<void(const int32_t* input, int32_t* output, int32_t maximum)>;
  using ConversionMethodCallBlock = std::function<void(uint8_t* base, int32_t firstRow, int32_t endRow)>;

  // nullptr when the dictionary count is no cube, the table depth is 0 or
  // above 32, or the shaper is empty, of depth 0 or deeper than the budget.
  static std::shared_ptr<CCFCubicColorTransformer> cubicColorTransformerFromRGBDictionaries(
      const CCFColorDictionaries& dictionaries, uint64_t withColorTransformationBitDepth,
      const std::vector<int32_t>& andShaperColorValues, uint64_t withShaperColorBitDepth);
  static std::shared_ptr<CCFCubicColorTransformer> colorTransformerFromRGBDictionaries(
      const CCFColorDictionaries& dictionaries, uint64_t withColorTransformationBitDepth);
  static std::vector<int32_t> defaultCubicShaperValues();
  static uint64_t defaultCubicShaperBitDepth() { return 10; }
  // The label of the queue each band of a banded transform runs on: "color
  // transform queue %d" formatted with 0, the same for every band.
  static std::string bandQueueLabel();

  CCFCubicColorTransformer();
  ~CCFCubicColorTransformer() override;

  std::vector<std::string> archiveClassNames() const override {
    return {"CCFCubicColorTransformer", "CCFColorTransformer", "NSObject"};
  }

  const int32_t* oneDimensionalShaperLookupTable() const { return shaper_.get(); }
  uint64_t numberOfEntriesInShaperTable() const { return shaperCount_; }
  uint64_t shaperTableColorBitDepth() const { return shaperDepth_; }
  void setShaperTableColorBitDepth(uint64_t depth) { shaperDepth_ = depth; }
  const CCFLowHighPair* lowHighPairsForShaperTable() const { return pairs_.get(); }
  uint64_t numberOfLowHighEntries() const { return pairCount_; }
  uint64_t cubicFaceLength() const { return faceLength_; }
  uint64_t redSlowestDeltaToFastestIndex() const { return redSlot_; }
  uint64_t greenSlowestDeltaToFastestIndex() const { return greenSlot_; }
  uint64_t blueSlowestDeltaToFastestIndex() const { return blueSlot_; }
  std::shared_ptr<CCFCubicColorAssistant> assistant() const;
  void setAssistant(std::shared_ptr<CCFCubicColorAssistant> assistant);
  int64_t squaredDimensions() const { return squaredDimensions_; }
  const InterpolationBlock& interpolationBlock() const { return interpolationBlock_; }
  const ConversionMethodCallBlock& conversionMethodCallBlock() const { return conversionMethodCallBlock_; }

  bool interpolateTransformationTablesWithCubicDimensions() const { return false; }
  std::vector<int32_t> cubicShaperValues() const { return defaultCubicShaperValues(); }
  uint64_t cubicShaperBitDepth() const { return defaultCubicShaperBitDepth(); }

  bool allNeededTablesHaveBeenConstructed() const override;
  // Sets cubicFaceLength to the cube root of a count that is a cube, else 0.
  void constructTransformationTableOfSize(uint64_t count) override;
  void constructShaperTableOfSize(uint64_t count);
  int32_t* mutableShaperTable() { return shaper_.get(); }
  void tearDownShaperTable();
  void tearDownLowHighTable();
  void tearDownTransformer() override;
  void constructLowHighTable();
  // Takes the red, green and blue slots from the order in which the
  // channels first change through the dictionaries.
  void assignAxisOrderFromRGBDictionaries(const CCFColorDictionaries& dictionaries);

  void correctRedValue(int32_t* red, int32_t* green, int32_t* blue, int32_t inputBitDepth) const override;
  // Inputs at the shaper depth, outputs at the table depth; only on a
  // configured assistant (otherwise the outputs are the inputs).
  void interpolateRGBValues(const int32_t* input, int32_t* output) const;

  using CCFColorTransformer::transformColorsInPixelBuffer;
  // Banded 8-bit ARGB transform: rows split by the processor count, bands
  // run in parallel.
  void transformColorsInPixelBuffer(const platform::PixelBufferRef& buffer) override;
  void asynchronuslyTransformColorsInPixelBuffer(const platform::PixelBufferRef& buffer,
                                                 std::function<void()> completionHandler) override;
  std::shared_ptr<CCFColorTransformer> configuredColorTransformer() const override;

  // Row interface by pixel format (see CCFCubicColorAssistant.cpp).
  void configureAssistantWithPixelFormat(uint32_t pixelFormat, uint64_t imageWidth, uint64_t bytesPerRow);

  // The cube prepared for 8-bit pictures: per 8-bit value and channel the
  // lattice index parts of the two corners, per 8-bit value the corners'
  // weights (narrowing to 8 bits folded in where the table is deeper), and
  // the lattice values, 16-bit where they fit, else as doubles.
  struct EightBitLattice {
    const CCFRGBTriplet* table = nullptr;  // what it was made from
    uint64_t entries = 0;
    uint64_t tableDepth = 0;
    const CCFLowHighPair* shaper = nullptr;
    uint64_t axisSlots[3] = {0, 1, 2};
    bool narrowed = false;
    uint32_t low[3][256] = {};
    uint32_t high[3][256] = {};
    std::array<double, 2> weights[256] = {};  // 1 − w, w
    std::vector<std::array<uint16_t, 4>> smallValues;
    std::vector<std::array<double, 4>> values;
  };
  void argbTransformation(uint8_t* base, int32_t inRow, int32_t outRow);
  void yuv4444Transformation(uint8_t* base, int32_t inRow, int32_t outRow);
  void yuv422Transformation(uint8_t* base, int32_t inRow, int32_t outRow);

 protected:
  // 8-bit ARGB goes to the banded transform.
  bool transformColorsInBands(const platform::PixelBufferRef& buffer, uint32_t pixelType) override;

 private:
  // Where an input value at the shaper depth falls: lattice indexes of the
  // cell's low and high corner along one axis, and the weight of the high one.
  struct AxisPosition {
    uint64_t lowIndex;
    uint64_t highIndex;
    double weight;
  };
  bool tableIsUsable() const;
  AxisPosition axisPositionForValue(int64_t value) const;
  // Steps 2 to 5 of the lookup: table-depth values for three positions.
  void interpolate(const AxisPosition positions[3], uint64_t squared, uint64_t results[3]) const;
  void transformBandedARGB(const platform::PixelBufferRef& buffer, size_t pixelStep);
  // Made once and kept while the tables it was made from stay.
  std::shared_ptr<const EightBitLattice> eightBitLattice() const;
  void forgetEightBitLattice();
  // The interpolation block's work: shifts around interpolateRGBValues and
  // the limit.
  void interpolateWithShifts(const int32_t* input, int32_t* output, int32_t maximum) const;
  void interpolateWithShifts(const int32_t* input, int32_t* output, int32_t maximum,
                             const std::function<void(int32_t*, int32_t*, int32_t*)>& toTable,
                             const std::function<void(int32_t*, int32_t*, int32_t*)>& toOriginal) const;

  std::unique_ptr<int32_t[]> shaper_;
  uint64_t shaperCount_ = 0;
  uint64_t shaperDepth_ = 0;
  std::unique_ptr<CCFLowHighPair[]> pairs_;
  uint64_t pairCount_ = 0;
  uint64_t faceLength_ = 0;
  uint64_t redSlot_ = 0;
  uint64_t greenSlot_ = 1;
  uint64_t blueSlot_ = 2;
  mutable std::mutex assistantMutex_;
  std::shared_ptr<CCFCubicColorAssistant> assistant_;
  int64_t squaredDimensions_ = 0;
  InterpolationBlock interpolationBlock_;
  ConversionMethodCallBlock conversionMethodCallBlock_;
  mutable std::mutex latticeMutex_;
  mutable std::shared_ptr<const EightBitLattice> lattice_;
};
