// Feeds arbitrary bytes to the keyed unarchiver and the property-list
// reader. Every input must be refused or decoded without a crash, a hang or
// unbounded memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/foundation/property_list.h"
#include "testing/seams/log_capture.h"

namespace {

// A registered class that reads every kind of key, so that the typed
// decoders see hostile values too.
class FuzzRecord : public platform::Archivable {
 public:
  std::vector<std::string> archiveClassNames() const override { return {"FuzzRecord", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver&) const override {}
  bool initWithCoder(platform::KeyedUnarchiver& coder) {
    (void)coder.decodeIntegerForKey("i");
    (void)coder.decodeInt32ForKey("s");
    (void)coder.decodeBoolForKey("b");
    (void)coder.decodeFloatForKey("f");
    (void)coder.decodeDoubleForKey("d");
    (void)coder.decodeBytesForKey("bytes");
    (void)coder.decodeObjectForKey("object");
    (void)coder.decodeObjectOfClassesForKey({"FuzzRecord", "NSArray"}, "child");
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::SetLogSinkForTesting([](const std::string&) {});
    platform::RegisterArchivableClass<FuzzRecord>("FuzzRecord");
  });
  const platform::Data data(bytes, bytes + length);
  const platform::Value any = platform::KeyedUnarchiver::unarchiveObjectWithData(data);
  (void)any.description();
  (void)platform::KeyedUnarchiver::unarchivedObjectOfClasses({"FuzzRecord"}, data);
  (void)platform::ValueWithBinaryPropertyList(data);
  return 0;
}
