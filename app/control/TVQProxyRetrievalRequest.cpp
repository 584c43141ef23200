/*
 * Carries proxy retrieval requests between three forms: live objects, packaged dictionaries and
 * keyed archives. The dictionary and the archive use the same key names, so a key renamed in one
 * has to be renamed in the other, for writing and reading alike. The abridged class extends each
 * conversion by calling the base version and handling its own three properties. The conversions
 * reach the properties through accessors that lock the request's mutex themselves, so they must
 * not be called with that mutex already held.
 */
#include "app/control/TVQProxyRetrievalRequest.h"

namespace {

// A null pointer, a value of another kind and an invalid URL all come out as no URL, so callers
// can pass the result of a dictionary lookup directly.
std::optional<platform::URL> URLValue(const platform::Value* value) {
  if (!value) return std::nullopt;
  if (value->isURL() && value->urlValue().isValid()) return value->urlValue();
  return std::nullopt;
}

}  // namespace

void TVQProxyRetrievalRequest::registerArchivableClasses() {
  static std::once_flag once;
  // Repeated or concurrent calls register the classes once. The lists name the ancestors from the
  // nearest upward.
  std::call_once(once, [] {
    platform::RegisterArchivableClass<TVQProxyRetrievalRequest>("TVQProxyRetrievalRequest", {"NSObject"});
    platform::RegisterArchivableClass<TVQAbridgedProxyRetrievalRequest>("TVQAbridgedProxyRetrievalRequest",
                                                                        {"TVQProxyRetrievalRequest", "NSObject"});
  });
}

// Defines a getter that returns a copy made under the lock and a setter that moves its argument in
// under the same lock. The mutex isn't recursive, so a method holding it would deadlock by calling
// one of these. The abridged class uses the inherited mutex for its own fields.
#define TVQ_ACCESSORS(Class, Type, getter, setter, field) \
  Type Class::getter() const {                            \
    std::lock_guard lock(mutex_);                         \
    return field;                                         \
  }                                                       \
  void Class::setter(Type value) {                        \
    std::lock_guard lock(mutex_);                         \
    field = std::move(value);                             \
  }

// The types have to match the header's declarations. A type with a comma between its template
// arguments would be split by the preprocessor and needs an alias first.
TVQ_ACCESSORS(TVQProxyRetrievalRequest, std::optional<platform::URL>, sourceForProxyURL, setSourceForProxyURL,
              sourceForProxyURL_)
TVQ_ACCESSORS(TVQProxyRetrievalRequest, std::optional<platform::URL>, proxyFileURL, setProxyFileURL, proxyFileURL_)
TVQ_ACCESSORS(TVQProxyRetrievalRequest, std::optional<std::string>, checksumValueForSource, setChecksumValueForSource,
              checksumValueForSource_)
TVQ_ACCESSORS(TVQProxyRetrievalRequest, uint64_t, checksumTypeForSource, setChecksumTypeForSource,
              checksumTypeForSource_)
TVQ_ACCESSORS(TVQProxyRetrievalRequest, bool, createProxyIfMissing, setCreateProxyIfMissing, createProxyIfMissing_)
TVQ_ACCESSORS(TVQAbridgedProxyRetrievalRequest, uint64_t, abridgedStartRegion, setAbridgedStartRegion,
              abridgedStartRegion_)
TVQ_ACCESSORS(TVQAbridgedProxyRetrievalRequest, uint64_t, durationOfAbridgedProxy, setDurationOfAbridgedProxy,
              durationOfAbridgedProxy_)
TVQ_ACCESSORS(TVQAbridgedProxyRetrievalRequest, bool, createFullProxy, setCreateFullProxy, createFullProxy_)
#undef TVQ_ACCESSORS

platform::Dictionary TVQProxyRetrievalRequest::packagedProxyRetrievalRequest() const {
  platform::Dictionary packaged;
  // The getter is called once and its copy is both tested and used, so a change from another
  // thread can't empty the value between the two. Absent optionals add no key, while the checksum
  // type and the creation flag are written every time, defaults included.
  if (auto url = sourceForProxyURL()) packaged.set("sourceURL", platform::Value(*url));
  if (auto url = proxyFileURL()) packaged.set("proxyURL", platform::Value(*url));
  if (auto value = checksumValueForSource()) packaged.set("checksumValue", platform::Value(*value));
  packaged.set("checksumType", platform::Value(checksumTypeForSource()));
  packaged.set("createIfMissing", platform::Value(createProxyIfMissing()));
  return packaged;
}

// The two URLs and the checksum value are assigned in every case, so a missing or unsuitable entry
// clears them. The checksum type and the creation flag keep their current value instead. A
// dictionary holding just createIfMissing = false therefore turns a new request into one without
// URLs, with kTVQNoChecksumType and with creation off.
void TVQProxyRetrievalRequest::takePackagedValues(const platform::Dictionary& packaged) {
  setSourceForProxyURL(URLValue(packaged.find("sourceURL")));
  setProxyFileURL(URLValue(packaged.find("proxyURL")));
  const platform::Value* value = packaged.find("checksumValue");
  setChecksumValueForSource(value && value->isString() ? std::optional<std::string>(value->stringValue())
                                                       : std::nullopt);
  if (const auto* type = packaged.find("checksumType"); type && type->isInteger()) {
    setChecksumTypeForSource(type->unsignedIntegerValue());
  }
  if (const auto* create = packaged.find("createIfMissing"); create && create->isNumber()) {
    setCreateProxyIfMissing(create->boolValue());
  }
}

// Both calls are virtual, which gives the copy the class of the original even through a base
// pointer. A subclass with properties of its own has to override newInstance and copyFieldsInto
// together.
std::shared_ptr<TVQProxyRetrievalRequest> TVQProxyRetrievalRequest::copy() const {
  auto other = newInstance();
  copyFieldsInto(*other);
  return other;
}

std::shared_ptr<TVQProxyRetrievalRequest> TVQProxyRetrievalRequest::newInstance() const {
  return std::make_shared<TVQProxyRetrievalRequest>();
}

void TVQProxyRetrievalRequest::copyFieldsInto(TVQProxyRetrievalRequest& target) const {
  // Each getter releases the source's lock before the setter takes the target's, so two mutexes
  // are never held at once and opposite copies can't deadlock.
  target.setSourceForProxyURL(sourceForProxyURL());
  target.setProxyFileURL(proxyFileURL());
  target.setChecksumValueForSource(checksumValueForSource());
  target.setChecksumTypeForSource(checksumTypeForSource());
  target.setCreateProxyIfMissing(createProxyIfMissing());
}

void TVQProxyRetrievalRequest::encodeWithCoder(platform::KeyedArchiver& coder) const {
  if (auto url = sourceForProxyURL()) coder.encodeObject(platform::Value(*url), "sourceURL");
  if (auto url = proxyFileURL()) coder.encodeObject(platform::Value(*url), "proxyURL");
  if (auto value = checksumValueForSource()) coder.encodeObject(platform::Value(*value), "checksumValue");
  // Goes through the signed type and is cast back on decoding, so large values survive: 2^64 - 1
  // is stored as -1 and read as 2^64 - 1 again.
  coder.encodeInteger(static_cast<int64_t>(checksumTypeForSource()), "checksumType");
  coder.encodeBool(createProxyIfMissing(), "createIfMissing");
}

bool TVQProxyRetrievalRequest::initWithCoder(platform::KeyedUnarchiver& coder) {
  auto source = coder.decodeObjectForKey("sourceURL");
  auto proxy = coder.decodeObjectForKey("proxyURL");
  auto checksum = coder.decodeObjectForKey("checksumValue");
  // The three objects are checked before anything is assigned, so a value of the wrong kind leaves
  // the request as it was. Null is accepted because the encoder leaves out absent values.
  if ((!source.isNull() && !source.isURL()) || (!proxy.isNull() && !proxy.isURL()) ||
      (!checksum.isNull() && !checksum.isString())) {
    coder.failWithReason("a proxy retrieval request holds a value of the wrong kind");
    return false;
  }
  // A value of the right kind that holds an invalid URL passes the check above and becomes no URL
  // here, without failing the decoding.
  setSourceForProxyURL(URLValue(&source));
  setProxyFileURL(URLValue(&proxy));
  setChecksumValueForSource(checksum.isString() ? std::optional<std::string>(checksum.stringValue()) : std::nullopt);
  setChecksumTypeForSource(static_cast<uint64_t>(coder.decodeIntegerForKey("checksumType")));
  setCreateProxyIfMissing(coder.decodeBoolForKey("createIfMissing"));
  // Also reports a failure recorded by the coder. The properties are already assigned by now, so a
  // request that returns false here may be partly filled.
  return !coder.failed();
}

platform::Dictionary TVQAbridgedProxyRetrievalRequest::packagedProxyRetrievalRequest() const {
  // The qualified call gets the base's keys without dispatching back to this override. A new
  // abridged request packages five keys: checksumType, createIfMissing, startRegion 0, duration 5
  // and createFull false.
  platform::Dictionary packaged = TVQProxyRetrievalRequest::packagedProxyRetrievalRequest();
  packaged.set("startRegion", platform::Value(abridgedStartRegion()));
  packaged.set("duration", platform::Value(durationOfAbridgedProxy()));
  packaged.set("createFull", platform::Value(createFullProxy()));
  return packaged;
}

void TVQAbridgedProxyRetrievalRequest::takePackagedValues(const platform::Dictionary& packaged) {
  TVQProxyRetrievalRequest::takePackagedValues(packaged);
  // These three are taken independently, and a missing or unsuitable one leaves its property
  // alone, so a new request without a usable duration stays at 5.
  if (const auto* v = packaged.find("startRegion"); v && v->isInteger())
    setAbridgedStartRegion(v->unsignedIntegerValue());
  if (const auto* v = packaged.find("duration"); v && v->isInteger())
    setDurationOfAbridgedProxy(v->unsignedIntegerValue());
  if (const auto* v = packaged.find("createFull"); v && v->isNumber()) setCreateFullProxy(v->boolValue());
}

// Returns the base pointer type because shared_ptr results can't be covariant in an override.
std::shared_ptr<TVQProxyRetrievalRequest> TVQAbridgedProxyRetrievalRequest::newInstance() const {
  return std::make_shared<TVQAbridgedProxyRetrievalRequest>();
}

void TVQAbridgedProxyRetrievalRequest::copyFieldsInto(TVQProxyRetrievalRequest& target) const {
  TVQProxyRetrievalRequest::copyFieldsInto(target);
  // The cast relies on the target coming from newInstance of the same object, as copy arranges.
  // Passing a plain base request here would be undefined behaviour.
  auto& other = static_cast<TVQAbridgedProxyRetrievalRequest&>(target);
  other.setAbridgedStartRegion(abridgedStartRegion());
  other.setDurationOfAbridgedProxy(durationOfAbridgedProxy());
  other.setCreateFullProxy(createFullProxy());
}

void TVQAbridgedProxyRetrievalRequest::encodeWithCoder(platform::KeyedArchiver& coder) const {
  // Values are stored under keys, so writing these before the base's while reading them after does
  // no harm.
  coder.encodeInteger(static_cast<int64_t>(abridgedStartRegion()), "startRegion");
  coder.encodeInteger(static_cast<int64_t>(durationOfAbridgedProxy()), "duration");
  coder.encodeBool(createFullProxy(), "createFull");
  TVQProxyRetrievalRequest::encodeWithCoder(coder);
}

bool TVQAbridgedProxyRetrievalRequest::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Stops before touching the abridged properties when the base part fails, and the reason stays
  // recorded in the coder.
  if (!TVQProxyRetrievalRequest::initWithCoder(coder)) return false;
  setAbridgedStartRegion(static_cast<uint64_t>(coder.decodeIntegerForKey("startRegion")));
  setDurationOfAbridgedProxy(static_cast<uint64_t>(coder.decodeIntegerForKey("duration")));
  setCreateFullProxy(coder.decodeBoolForKey("createFull"));
  return !coder.failed();
}
