// Archiving and unarchiving an object graph the size of a preset: about 100
// keys of mixed kinds and 10 nested objects.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/archivable_color.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "testing/plist_bomb_fixture.h"
#include "testing/seams/log_capture.h"

namespace {

using namespace platform;

// The small nested object of the benchmark: an integer, a string, a dictionary and a float. The
// keys in encodeWithCoder and initWithCoder have to agree, since values are looked up by key.
class BenchOptions : public Archivable {
 public:
  int64_t index = 0;
  std::string label;
  Dictionary settings;

  // The object's own class comes first and its ancestor after it. The first name is also the one
  // registered in MakePreset and asked for when decoding.
  std::vector<std::string> archiveClassNames() const override { return {"BenchOptions", "NSObject"}; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeInteger(index, "index");
    coder.encodeObject(Value(label), "label");
    coder.encodeObject(Value(settings), "settings");
    // The scale has no field behind it: a constant is written, and the reader decodes it and drops
    // it, so that a float is part of the work in both directions.
    coder.encodeFloat(0.5f, "scale");
  }
  bool initWithCoder(KeyedUnarchiver& coder) {
    index = coder.decodeIntegerForKey("index");
    label = coder.decodeObjectForKey("label").stringValue();
    settings = coder.decodeObjectForKey("settings").dictionaryValue();
    (void)coder.decodeFloatForKey("scale");
    return true;
  }
};

// Stands in for a preset with 30 integers, 20 flags, 10 floats, 25 strings, a color, a URL, a list
// and its children. With ten children that makes 98 keys.
class BenchPreset : public Archivable {
 public:
  std::vector<std::shared_ptr<BenchOptions>> children;

  std::vector<std::string> archiveClassNames() const override { return {"BenchPreset", "NSObject"}; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    // The factor spreads the values from 0 to 29 × 1000003 = 29000087, so the integers differ in
    // size and no two are equal.
    for (int i = 0; i < 30; ++i) coder.encodeInteger(i * 1000003, "integer" + std::to_string(i));
    for (int i = 0; i < 20; ++i) coder.encodeBool(i % 2 == 0, "flag" + std::to_string(i));
    for (int i = 0; i < 10; ++i) coder.encodeFloat(i / 3.0f, "float" + std::to_string(i));
    for (int i = 0; i < 25; ++i) {
      coder.encodeObject(Value("text value number " + std::to_string(i)), "string" + std::to_string(i));
    }
    coder.encodeObject(Value(ArchivableColor::colorWithRed(1, 0.5, 0.25, 1)), "color");
    coder.encodeObject(Value(URL::fileURLWithPath("/Volumes/Media/LUTs/look.cube")), "url");
    coder.encodeObject(Value(Array{Value(1), Value(2), Value(3)}), "list");
    // Children are stored under numbered keys, "child0" onwards, and their count is not written to
    // the archive.
    for (size_t i = 0; i < children.size(); ++i) {
      coder.encodeObject(Value(children[i]), "child" + std::to_string(i));
    }
  }
  // Reads back every key that was written. Most results are discarded, because the lookup and
  // decoding are what is being timed; only the children are kept, for the caller to count.
  bool initWithCoder(KeyedUnarchiver& coder) {
    for (int i = 0; i < 30; ++i) (void)coder.decodeIntegerForKey("integer" + std::to_string(i));
    for (int i = 0; i < 20; ++i) (void)coder.decodeBoolForKey("flag" + std::to_string(i));
    for (int i = 0; i < 10; ++i) (void)coder.decodeFloatForKey("float" + std::to_string(i));
    for (int i = 0; i < 25; ++i) (void)coder.decodeObjectForKey("string" + std::to_string(i));
    (void)coder.decodeObjectForKey("color");
    (void)coder.decodeObjectForKey("url");
    (void)coder.decodeObjectForKey("list");
    // Ten is fixed here because the archive holds no count; it has to match the number of children
    // MakePreset adds.
    for (int i = 0; i < 10; ++i) {
      children.push_back(coder.decodeObjectOfClassForKey<BenchOptions>("BenchOptions", "child" + std::to_string(i)));
    }
    return true;
  }
};

std::shared_ptr<BenchPreset> MakePreset() {
  // The initializer of a static local runs once, so repeated calls do not register the classes
  // again. Registration sits here because both preset benchmarks get their object from this
  // function before any decoding.
  static bool registered = [] {
    RegisterArchivableClass<BenchOptions>("BenchOptions");
    RegisterArchivableClass<BenchPreset>("BenchPreset");
    return true;
  }();
  (void)registered;
  auto preset = std::make_shared<BenchPreset>();
  for (int i = 0; i < 10; ++i) {
    auto child = std::make_shared<BenchOptions>();
    child->index = i;
    child->label = "options " + std::to_string(i);
    child->settings = {{"bitRate", Value(int64_t{50000000})},
                       {"codec", Value("apcn")},
                       {"dimensions", Value(Array{Value(1920.0), Value(1080.0)})}};
    preset->children.push_back(child);
  }
  return preset;
}

void BM_ArchivePreset(benchmark::State& state) {
  // The preset is built outside the loop, so the time covers archiving alone.
  const auto preset = MakePreset();
  size_t bytes = 0;
  for (auto _ : state) {
    Data archive = KeyedArchiver::archivedDataWithRootObject(Value(preset));
    bytes = archive.size();
    benchmark::DoNotOptimize(archive);
  }
  // Reports the size of the last archive; the same preset is archived on every pass.
  state.counters["archive_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ArchivePreset);

void BM_UnarchivePreset(benchmark::State& state) {
  // The archive is made once, outside the loop, and this call also registers the classes that
  // decoding needs.
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(MakePreset()));
  for (auto _ : state) {
    auto preset = KeyedUnarchiver::unarchivedObjectOfClass<BenchPreset>("BenchPreset", archive);
    if (!preset || preset->children.size() != 10) state.SkipWithError("unarchiving failed");
    benchmark::DoNotOptimize(preset);
  }
}
BENCHMARK(BM_UnarchivePreset);

// Large collections from outside input must decode in linear time.
void BM_UnarchiveLargeCollections(benchmark::State& state) {
  const int64_t count = state.range(0);
  // The archive holds a dictionary and an array of count items each, so count 1024 means 2048
  // numbers plus 1024 distinct keys.
  std::vector<Dictionary::Entry> entries;
  Array list;
  for (int64_t i = 0; i < count; ++i) {
    entries.emplace_back("key" + std::to_string(i), Value(i));
    list.push_back(Value(i));
  }
  const Data archive = KeyedArchiver::archivedDataWithRootObject(
      Value(Array{Value(Dictionary(std::move(entries))), Value(std::move(list))}));
  for (auto _ : state) {
    Value decoded = KeyedUnarchiver::unarchiveObjectWithData(archive);
    if (!decoded.isArray()) state.SkipWithError("unarchiving failed");
    benchmark::DoNotOptimize(decoded);
  }
  // Hands the item count to the library, which fits the measured times to a growth curve.
  state.SetComplexityN(count);
}
// Runs with 1024, 4096, 16384 and 65536 items. Four times the items should take about four times
// as long; a quadratic decoder would take sixteen.
BENCHMARK(BM_UnarchiveLargeCollections)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

// Refusing a reference bomb (an 8 KB file that would expand to 16 million
// values, a 32 KB one to 268 million) costs about as much as reading it.
void BM_RefuseReferenceBomb(benchmark::State& state) {
  const Data bomb = platform::testing::TwoLevelReferenceBomb(static_cast<size_t>(state.range(0)));
  // Drops log lines during the loop, so that writing them is not part of the measured time. The
  // sink is shared by the whole process and is therefore reset after the loop.
  platform::SetLogSinkForTesting([](const std::string&) {});
  for (auto _ : state) {
    benchmark::DoNotOptimize(KeyedUnarchiver::unarchiveObjectWithData(bomb));
  }
  platform::SetLogSinkForTesting(nullptr);
  // Counts the archive's size, not the values it would expand to. From 8192 to 32768 bytes the
  // expansion grows sixteenfold, so a similar byte rate for both shows that the cost follows the
  // file size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RefuseReferenceBomb)->Arg(8192)->Arg(32768);

BENCHMARK_MAIN();
