#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

// The settings store of one application domain. Two layers answer a key:
// the values set (persistent, written to
// "$XDG_CONFIG_HOME/Vardelune/<domain>.plist", or "~/.config/Vardelune/…")
// and the registered defaults (in memory only, never written). Every change
// is written at once, atomically (temporary file + rename), under a lock on
// the settings folder: the keys this store changed go over what the file
// holds, so processes sharing a domain keep each other's changes. A file that
// was read and does not parse is moved aside (renamed, never deleted) and
// the store starts empty with a log line; one that cannot be opened is left
// in place. Safe to use from any thread.
class UserDefaults {
 public:
  // The store of the process's domain: the name given to
  // setStandardDomainName, else the program's name.
  static std::shared_ptr<UserDefaults> standard();
  static void setStandardDomainName(const std::string& domain);

  // One shared store per domain; nullptr when the name cannot be a file
  // name (see IsSafeFileName: empty, ".", "..", "/", control characters).
  static std::shared_ptr<UserDefaults> userDefaultsWithSuiteName(const std::string& domain);

  // A store over an explicit folder, for tests and tools. Prefer the shared
  // stores above: two objects over one file do not see each other's changes.
  UserDefaults(std::string domain, std::string folder);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& domain() const noexcept { return domain_; }
  std::string filePath() const;

  // Adds to (and replaces within) the registration domain.
  void registerDefaults(const Dictionary& defaults);

  // The set value, else the registered default, else null.
  Value objectForKey(const std::string& key) const;
  // Null removes the set value. Values that a property list cannot hold
  // (URLs, objects, nested nulls) are refused with a log line (false); false
  // also when the value is kept but could not be written yet (synchronize
  // retries).
  bool setObject(const Value& value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Typed readers; numbers and number-like text convert, anything else
  // reads 0 / NO / empty.
  int64_t integerForKey(const std::string& key) const;
  uint64_t unsignedIntegerForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  float floatForKey(const std::string& key) const;
  // A string, or the text of a number; "" otherwise.
  std::string stringForKey(const std::string& key) const;
  Data dataForKey(const std::string& key) const;
  Array arrayForKey(const std::string& key) const;
  Dictionary dictionaryForKey(const std::string& key) const;
  std::optional<TimeInterval> dateForKey(const std::string& key) const;
  // A stored path or file-URL text.
  URL URLForKey(const std::string& key) const;

  void setInteger(int64_t value, const std::string& key) { setObject(Value(value), key); }
  void setUnsignedInteger(uint64_t value, const std::string& key) { setObject(Value(value), key); }
  void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
  void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
  void setFloat(float value, const std::string& key) { setObject(Value(value), key); }
  void setString(const std::string& value, const std::string& key) { setObject(Value(value), key); }
  void setData(const Data& value, const std::string& key) { setObject(Value(value), key); }
  void setArray(const Array& value, const std::string& key) { setObject(Value(value), key); }
  void setDictionary(const Dictionary& value, const std::string& key) { setObject(Value(value), key); }
  void setDate(TimeInterval value, const std::string& key) { setObject(Value::date(value), key); }
  // Stores the URL's path.
  void setURL(const URL& value, const std::string& key);

  // Writes what an earlier failed write left behind; true when the file
  // holds every set value.
  bool synchronize();

  // Registered defaults overlaid with the set values.
  Dictionary dictionaryRepresentation() const;
  // The set values only (what the file holds).
  Dictionary persistentDomain() const;

  // Calls `observer` with the new value (null when removed) each time the
  // value answered for `key` changes, on the thread that changed it. No call
  // starts after removeObserver returns.
  using ObserverToken = uint64_t;
  ObserverToken addObserverForKey(const std::string& key, std::function<void(const Value& newValue)> observer);
  void removeObserver(ObserverToken token);

 private:
  struct Observer;

  void load();
  void clearStaleTemporaries();
  void moveAsideDamaged(const std::string& reason);
  bool writeLocked();
  void notify(const std::vector<std::pair<std::string, Value>>& changes);

  const std::string domain_;
  const std::string folder_;
  mutable std::mutex mutex_;
  Dictionary registered_;
  Dictionary persistent_;
  std::set<std::string> changed_;  // keys set or removed since the last write
  bool dirty_ = false;

  std::mutex observerMutex_;
  std::vector<std::shared_ptr<Observer>> observers_;
  ObserverToken nextToken_ = 1;
};

// "$XDG_CONFIG_HOME/Vardelune", else "$HOME/.config/Vardelune".
std::string SettingsFolder();

}  // namespace platform
