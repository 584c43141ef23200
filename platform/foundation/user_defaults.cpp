#include "platform/foundation/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/foundation/log.h"
#include "platform/foundation/plist_detail.h"
#include "platform/foundation/property_list.h"

namespace platform {

namespace {

bool IsSafeDomainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    partial = path.substr(0, end);
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadWholeFile(const std::string& path, Data& out, bool& missing) {
  missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > plist_detail::kMaximumPropertyListBytes) {
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(done);
  return true;
}

bool WriteAtomically(const std::string& folder, const std::string& path, const Data& bytes) {
  if (!MakeFolders(folder)) return false;
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return true;
  }
  unlink(temp.c_str());
  return false;
}

std::string TimestampForFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

std::mutex& SharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<std::string, std::shared_ptr<UserDefaults>>& SharedStores() {
  static std::unordered_map<std::string, std::shared_ptr<UserDefaults>> stores;
  return stores;
}

std::string& StandardDomainName() {
  static std::string name;
  return name;
}

}  // namespace

std::string SettingsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/Vardelune";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] == '/' ? home : "/tmp") + "/.config/Vardelune";
}

struct UserDefaults::Observer {
  ObserverToken token;
  std::string key;
  std::function<void(const Value&)> callback;
  std::recursive_mutex callMutex;  // held while calling; taken by removal
  bool active = true;
};

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::string domain;
  {
    std::lock_guard<std::mutex> lock(SharedMutex());
    domain = StandardDomainName();
  }
  if (domain.empty()) domain = program_invocation_short_name;
  if (!IsSafeDomainName(domain)) domain = "Vardelune";
  return userDefaultsWithSuiteName(domain);
}

void UserDefaults::setStandardDomainName(const std::string& domain) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  StandardDomainName() = domain;
}

std::shared_ptr<UserDefaults> UserDefaults::userDefaultsWithSuiteName(const std::string& domain) {
  if (!IsSafeDomainName(domain)) {
    Log("Settings: \"%s\" is not a usable settings domain name", domain.c_str());
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto& stores = SharedStores();
  const auto it = stores.find(domain);
  if (it != stores.end()) return it->second;
  auto store = std::make_shared<UserDefaults>(domain, SettingsFolder());
  stores.emplace(domain, store);
  return store;
}

UserDefaults::UserDefaults(std::string domain, std::string folder)
    : domain_(std::move(domain)), folder_(std::move(folder)) {
  load();
}

UserDefaults::~UserDefaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dirty_) writeLocked();
}

std::string UserDefaults::filePath() const { return folder_ + "/" + domain_ + ".plist"; }

void UserDefaults::load() {
  const std::string path = filePath();
  Data bytes;
  bool missing = false;
  std::string reason;
  if (!ReadWholeFile(path, bytes, missing)) {
    if (missing) return;
    reason = "it cannot be read";
  } else {
    const Value root = ValueWithBinaryPropertyList(bytes, &reason);
    if (root.isDictionary()) {
      persistent_ = root.dictionaryValue();
      return;
    }
    if (reason.empty()) reason = "it does not hold a dictionary";
  }
  // Keep the damaged file for the user; never delete it.
  std::string aside = path + ".damaged-" + TimestampForFileName();
  for (int n = 2; access(aside.c_str(), F_OK) == 0 && n < 1000; ++n) {
    aside = path + ".damaged-" + TimestampForFileName() + "-" + std::to_string(n);
  }
  if (rename(path.c_str(), aside.c_str()) == 0) {
    Log("Settings file %s is damaged (%s); moved it to %s and started with empty settings", path.c_str(),
        reason.c_str(), aside.c_str());
  } else {
    Log("Settings file %s is damaged (%s) and could not be moved aside (%s); started with empty "
        "settings",
        path.c_str(), reason.c_str(), std::strerror(errno));
  }
}

bool UserDefaults::writeLocked() {
  const Data bytes = BinaryPropertyListWithValue(Value(persistent_));
  if (bytes.empty() || !WriteAtomically(folder_, filePath(), bytes)) {
    Log("Settings: could not write %s (%s)", filePath().c_str(), std::strerror(errno));
    dirty_ = true;
    return false;
  }
  dirty_ = false;
  return true;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::vector<std::pair<std::string, Value>> changes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, value] : defaults) {
      const Value* old = registered_.find(key);
      if (!persistent_.contains(key) && (old == nullptr || !(*old == value))) {
        changes.emplace_back(key, value);
      }
      registered_.set(key, value);
    }
  }
  notify(changes);
}

Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Value* value = persistent_.find(key)) return *value;
  if (const Value* value = registered_.find(key)) return *value;
  return Value();
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return true;
  }
  if (!IsPropertyListValue(value)) {
    Log("Settings: the value for \"%s\" is not a property-list value and was not stored", key.c_str());
    return false;
  }
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Value* old = persistent_.find(key);
    if (old == nullptr) old = registered_.find(key);
    changed = old == nullptr || !(*old == value) || old->kind() != value.kind();
    persistent_.set(key, value);
    writeLocked();
  }
  if (changed) notify({{key, value}});
  return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  Value now;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Value* old = persistent_.find(key);
    if (old == nullptr) return;
    if (const Value* fallback = registered_.find(key)) now = *fallback;
    changed = !(*old == now);
    persistent_.remove(key);
    writeLocked();
  }
  if (changed) notify({{key, now}});
}

void UserDefaults::setURL(const URL& value, const std::string& key) {
  if (!value.isValid()) {
    removeObjectForKey(key);
    return;
  }
  setObject(Value(value.path()), key);
}

int64_t UserDefaults::integerForKey(const std::string& key) const { return objectForKey(key).integerValue(); }

uint64_t UserDefaults::unsignedIntegerForKey(const std::string& key) const {
  return objectForKey(key).unsignedIntegerValue();
}

bool UserDefaults::boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }

double UserDefaults::doubleForKey(const std::string& key) const { return objectForKey(key).doubleValue(); }

float UserDefaults::floatForKey(const std::string& key) const { return objectForKey(key).floatValue(); }

std::string UserDefaults::stringForKey(const std::string& key) const {
  const Value value = objectForKey(key);
  if (value.isString()) return value.stringValue();
  if (value.isInteger() || value.isReal()) return value.description();
  if (value.isBool()) return value.boolValue() ? "1" : "0";
  return "";
}

Data UserDefaults::dataForKey(const std::string& key) const { return objectForKey(key).dataValue(); }

Array UserDefaults::arrayForKey(const std::string& key) const { return objectForKey(key).arrayValue(); }

Dictionary UserDefaults::dictionaryForKey(const std::string& key) const { return objectForKey(key).dictionaryValue(); }

std::optional<TimeInterval> UserDefaults::dateForKey(const std::string& key) const {
  const Value value = objectForKey(key);
  if (!value.isDate()) return std::nullopt;
  return value.dateValue();
}

URL UserDefaults::URLForKey(const std::string& key) const {
  const Value value = objectForKey(key);
  if (!value.isString()) return URL();
  const std::string& text = value.stringValue();
  if (!text.empty() && text[0] == '/') return URL::fileURLWithPath(text);
  return URL::URLWithString(text);
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !dirty_ || writeLocked();
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Dictionary merged = registered_;
  merged.addEntriesFromDictionary(persistent_);
  return merged;
}

Dictionary UserDefaults::persistentDomain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return persistent_;
}

UserDefaults::ObserverToken UserDefaults::addObserverForKey(const std::string& key,
                                                            std::function<void(const Value&)> observer) {
  auto entry = std::make_shared<Observer>();
  entry->key = key;
  entry->callback = std::move(observer);
  std::lock_guard<std::mutex> lock(observerMutex_);
  entry->token = nextToken_++;
  observers_.push_back(entry);
  return entry->token;
}

void UserDefaults::removeObserver(ObserverToken token) {
  std::shared_ptr<Observer> removed;
  {
    std::lock_guard<std::mutex> lock(observerMutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if ((*it)->token == token) {
        removed = *it;
        observers_.erase(it);
        break;
      }
    }
  }
  if (removed) {
    // Waits for a call in progress on another thread.
    std::lock_guard<std::recursive_mutex> lock(removed->callMutex);
    removed->active = false;
  }
}

void UserDefaults::notify(const std::vector<std::pair<std::string, Value>>& changes) {
  if (changes.empty()) return;
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observers = observers_;
  }
  for (const auto& [key, value] : changes) {
    for (const auto& observer : observers) {
      if (observer->key != key) continue;
      std::lock_guard<std::recursive_mutex> lock(observer->callMutex);
      if (observer->active) observer->callback(value);
    }
  }
}

}  // namespace platform
