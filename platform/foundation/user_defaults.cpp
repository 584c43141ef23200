/*
 * Keeps per-domain settings in memory and in one binary property-list file per domain. A reader
 * asks the set values first and the registered defaults second; a setter changes memory, marks the
 * key as changed and writes the file before it returns. A write takes the folder lock, reads the
 * file again, lays the changed keys over it and puts the result in place, so mutex_ is taken first
 * and the folder lock second. Changes that could not be written stay marked and go out with the
 * next write, a synchronize or the destructor. Observers are called after mutex_ is released,
 * because a callback may use the store again.
 */
#include "platform/foundation/user_defaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/foundation/file_name.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/foundation/plist_detail.h"
#include "platform/foundation/property_list.h"

namespace platform {

namespace {

// Creates each missing level in turn: for "/a/b" the empty prefix before the first slash is
// skipped, then "/a" and "/a/b" are made. A level that is already there is no error, so calling it
// again is harmless.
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
  // EEXIST is also what mkdir reports for a plain file of that name, so only this check tells
  // whether the path really ends in a folder.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

enum class ReadResult { kRead, kMissing, kUnreadable, kNotAFile, kTooLarge };

// Reads the file whole. kUnreadable keeps errno: a process short of
// descriptors (EMFILE) or memory must not take a good file for a damaged one.
ReadResult ReadWholeFile(const std::string& path, Data& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUnreadable;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // close may overwrite errno, and callers put errno into their log line, so it is carried
    // across the call.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ReadResult::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return ReadResult::kNotAFile;
  }
  // Checked before the buffer is sized, so an oversized file costs no memory. Both callers treat
  // this result as damage and move the file aside.
  if (static_cast<uint64_t>(info.st_size) > plist_detail::kMaximumPropertyListBytes) {
    close(fd);
    return ReadResult::kTooLarge;
  }
  out.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    // A signal may interrupt the read before any byte arrives; done has not moved, so the same
    // range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return ReadResult::kUnreadable;
    }
    // The file ended before the size fstat gave. The buffer is cut to the bytes that arrived, and
    // the parser decides whether they make a property list.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(done);
  return ReadResult::kRead;
}

// An exclusive lock on the settings folder, shared by every process that
// writes settings there; released when the object goes. Waits at most
// `patience` for a writer that holds it.
class FolderLock {
 public:
  FolderLock(const std::string& folder, std::chrono::milliseconds patience) {
    // The folder is locked and not the settings file, because each write replaces that file by a
    // rename and a lock on the old one would no longer keep others out. The folder must exist
    // already; nothing is created here. O_CLOEXEC keeps a started program from inheriting the
    // descriptor and with it the lock.
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // flock has no timeout, so the lock is tried without blocking about once a millisecond until
    // the deadline. It is tried at least once even with a patience of zero. A signal or a busy
    // lock leads to another try; any other error gives up at once.
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int saved = errno;
      if ((saved != EWOULDBLOCK && saved != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        close(fd_);
        fd_ = -1;
        errno = saved;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FolderLock() {
    // Closing the descriptor releases the lock, as no duplicate of it is made.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time and drop the lock while the other object
  // still counts on it.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Used for loading and for writing. A write waits with mutex_ held, so readers of the same store
// can be held up for as long.
constexpr auto kWriteLockPatience = std::chrono::seconds(10);

// "<domain>.plist.XXXXXX": the temporary file of a write (see mkstemp).
bool IsTemporaryOf(const std::string& name, const std::string& file) {
  // The 7 is the dot plus the six characters mkstemp fills in: "TestApp.plist" has 13 characters,
  // its temporary 20. "TestApp.plist.notes" has 19 and is left alone, and so are the longer names
  // of files moved aside as damaged.
  if (name.size() != file.size() + 7 || name.compare(0, file.size(), file) != 0 || name[file.size()] != '.') {
    return false;
  }
  for (size_t index = file.size() + 1; index < name.size(); ++index) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 may be.
    if (!std::isalnum(static_cast<unsigned char>(name[index]))) return false;
  }
  return true;
}

// Local time to the second, such as "20240131-235959". Two calls within one second give the same
// text, so the caller must deal with a name already in use.
std::string TimestampForFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Guards both the table of stores and the standard domain name. It is not recursive: code that
// holds it must not call standard() or userDefaultsWithSuiteName.
std::mutex& SharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// The table owns a reference to each store, so a shared store outlives its users and is destroyed
// with the other statics at process exit.
std::unordered_map<std::string, std::shared_ptr<UserDefaults>>& SharedStores() {
  static std::unordered_map<std::string, std::shared_ptr<UserDefaults>> stores;
  return stores;
}

std::string& StandardDomainName() {
  static std::string name;
  return name;
}

}  // namespace

// A value that is unset or not an absolute path is passed over, so the result does not depend on
// the current directory. With neither variable usable it is "/tmp/.config/Vardelune".
std::string SettingsFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/Vardelune";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] == '/' ? home : "/tmp") + "/.config/Vardelune";
}

// Shared between the list of observers and the copies that notify walks, so an entry removed in
// the middle of a round stays valid. callMutex is recursive because a callback may change its own
// key or remove its own observer. It also guards active.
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
    // The name is copied and the lock given up at the end of this block, since the call at the end
    // takes the same mutex again.
    domain = StandardDomainName();
  }
  if (domain.empty()) domain = program_invocation_short_name;
  // The program name comes from how the process was started and need not suit a file name; without
  // this fallback the caller could get a null store.
  if (!IsSafeFileName(domain)) domain = "Vardelune";
  return userDefaultsWithSuiteName(domain);
}

// Takes effect for later calls of standard() only; a store already handed out keeps its domain. An
// empty name brings back the program's name.
void UserDefaults::setStandardDomainName(const std::string& domain) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  StandardDomainName() = domain;
}

std::shared_ptr<UserDefaults> UserDefaults::userDefaultsWithSuiteName(const std::string& domain) {
  if (!IsSafeFileName(domain)) {
    Log("Settings: \"%s\" is not a usable settings domain name", domain.c_str());
    return nullptr;
  }
  // Held while a new store loads, so two threads asking for one domain cannot build two objects
  // over its file. The price is that lookups of other domains wait for that load too.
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
  // No lock on mutex_ is needed here, as no other thread can know the object yet.
  load();
}

UserDefaults::~UserDefaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A last try for changes whose write failed earlier. The result has no one to go to, so a
  // failure shows only in the log.
  if (dirty_) writeLocked();
}

std::string UserDefaults::filePath() const { return folder_ + "/" + domain_ + ".plist"; }

// Called with the folder lock held. Every write holds it from its temporary
// file to the rename, so a temporary found now was left by a writer that
// died.
void UserDefaults::clearStaleTemporaries() {
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) return;
  const std::string file = domain_ + ".plist";
  // Names are gathered first and unlinked after the folder is closed, so the listing is not
  // changed while it is being read.
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    if (IsTemporaryOf(entry->d_name, file)) stale.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const auto& name : stale) unlink((folder_ + "/" + name).c_str());
}

void UserDefaults::load() {
  // Read under the lock the writers of other processes hold, so the file is
  // never read while one of them replaces it; without the lock (no folder
  // yet, or a writer that holds it too long) it is read all the same.
  FolderLock lock(folder_, kWriteLockPatience);
  if (lock.held()) clearStaleTemporaries();
  const std::string path = filePath();
  Data bytes;
  std::string reason;
  switch (ReadWholeFile(path, bytes)) {
    case ReadResult::kMissing:
      // No file is the normal first start: the store stays empty, nothing is logged, and the file
      // comes into being with the first write.
      return;
    case ReadResult::kUnreadable:
    case ReadResult::kNotAFile:
      // The file may be perfectly good: leave it where it is. Writes merge
      // with what it holds once it can be read.
      Log("Settings file %s could not be read (%s); started with empty settings and left the file in place",
          path.c_str(), std::strerror(errno));
      return;
    case ReadResult::kTooLarge:
      reason = "it is too large";
      break;
    case ReadResult::kRead: {
      const Value root = ValueWithBinaryPropertyList(bytes, &reason);
      if (root.isDictionary()) {
        // changed_ stays empty, so loaded values do not count as this store's own changes and a
        // later write will not force them over newer ones in the file.
        persistent_ = root.dictionaryValue();
        return;
      }
      if (reason.empty()) reason = "it does not hold a dictionary";
      break;
    }
  }
  // Only a file that was too large or did not parse to a dictionary gets here. The folder lock, if
  // it was gained, is still held, so the rename does not cross another process's write.
  moveAsideDamaged(reason);
}

void UserDefaults::moveAsideDamaged(const std::string& reason) {
  const std::string path = filePath();
  // Keep the damaged file for the user; never delete it.
  std::string aside = path + ".damaged-" + TimestampForFileName();
  // rename would silently replace an existing file, so a free name is looked for first. A second
  // damaged file within the same second gets "-2", the next "-3".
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

// The caller holds mutex_. On failure dirty_ is set and changed_ is kept, so the next write
// carries the same keys again. On success the store also takes over what other processes wrote,
// without telling its observers.
bool UserDefaults::writeLocked() {
  const std::string path = filePath();
  auto fail = [&](const char* why) {
    Log("Settings: could not write %s (%s)", path.c_str(), why);
    dirty_ = true;
    return false;
  };
  // Must come before the lock, which opens the folder and cannot create it.
  if (!MakeFolders(folder_)) return fail(std::strerror(errno));
  // Other processes (the application and its services) write the same
  // domain: under the lock, this process's changes go over what the file
  // holds now, and keys it did not touch stay as the others left them.
  FolderLock lock(folder_, kWriteLockPatience);
  if (!lock.held()) return fail("the settings folder stays locked");
  Dictionary merged;
  Data bytes;
  switch (ReadWholeFile(path, bytes)) {
    case ReadResult::kMissing:
      break;
    case ReadResult::kRead: {
      std::string reason;
      const Value root = ValueWithBinaryPropertyList(bytes, &reason);
      if (root.isDictionary()) {
        merged = root.dictionaryValue();
      } else {
        // merged stays empty here, so the new file will hold only the keys this store changed.
        moveAsideDamaged(reason.empty() ? "it does not hold a dictionary" : reason);
      }
      break;
    }
    case ReadResult::kTooLarge:
      moveAsideDamaged("it is too large");
      break;
    case ReadResult::kUnreadable:
    case ReadResult::kNotAFile:
      // Writing now would drop what the file holds.
      return fail(std::strerror(errno));
  }
  // A key in changed_ that persistent_ no longer holds was removed. Example: the file has a=1 and
  // b=2, this store set c=3 and removed b; the result is a=1 and c=3.
  for (const auto& key : changed_) {
    if (const Value* value = persistent_.find(key)) {
      merged.set(key, *value);
    } else {
      merged.remove(key);
    }
  }
  const Data out = BinaryPropertyListWithValue(Value(merged));
  if (out.empty()) return fail("the values cannot be written");
  // Settings are their owner's only, whatever the file they replace allowed.
  if (!MakeFolders(folder_) || !WriteFileIntoPlace(path, out.data(), out.size(), 0600)) {
    return fail(std::strerror(errno));
  }
  // Done only once the file is in place. Clearing changed_ any earlier would lose the changes if
  // the write failed.
  persistent_ = std::move(merged);
  changed_.clear();
  dirty_ = false;
  return true;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::vector<std::pair<std::string, Value>> changes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, value] : defaults) {
      const Value* old = registered_.find(key);
      // Observers hear of a default only if it alters the answer: a key with a set value hides it,
      // and registering an equal default again changes nothing.
      if (!persistent_.contains(key) && (old == nullptr || !(*old == value))) {
        changes.emplace_back(key, value);
      }
      registered_.set(key, value);
    }
  }
  // Called outside the block above, since mutex_ is not recursive and a callback that reads the
  // store would wait for itself.
  notify(changes);
}

Value UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Value* value = persistent_.find(key)) return *value;
  if (const Value* value = registered_.find(key)) return *value;
  return Value();
}

bool UserDefaults::setObject(const Value& value, const std::string& key) {
  // Null has no place in the file, so setting it means removal, and true is returned even if the
  // removal could not be written yet.
  if (value.isNull()) {
    removeObjectForKey(key);
    return true;
  }
  if (!IsPropertyListValue(value)) {
    Log("Settings: the value for \"%s\" is not a property-list value and was not stored", key.c_str());
    return false;
  }
  bool changed = false;
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Value* old = persistent_.find(key);
    if (old == nullptr) old = registered_.find(key);
    // Must be worked out before the set below, which may overwrite the value old points to. A
    // registered default counts as the old answer, so setting a value equal to it calls no
    // observer. The kind is compared too, so a value that compares equal but is of another kind
    // still counts as a change.
    changed = old == nullptr || !(*old == value) || old->kind() != value.kind();
    persistent_.set(key, value);
    changed_.insert(key);
    // Written even when the value is unchanged, since the file may hold something else by now.
    // Observers are told even if the write fails, because readers already get the new value.
    written = writeLocked();
  }
  if (changed) notify({{key, value}});
  return written;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  Value now;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Value* old = persistent_.find(key);
    // A key that has only a default, or that another process wrote since this store last read the
    // file, is not in persistent_; the call then does nothing.
    if (old == nullptr) return;
    if (const Value* fallback = registered_.find(key)) now = *fallback;
    // now is the default that shows again, or null without one. With a default of 1, removing a
    // set 2 reports 1, while removing a set 1 reports nothing.
    changed = !(*old == now);
    persistent_.remove(key);
    changed_.insert(key);
    writeLocked();
  }
  if (changed) notify({{key, now}});
}

void UserDefaults::setURL(const URL& value, const std::string& key) {
  if (!value.isValid()) {
    removeObjectForKey(key);
    return;
  }
  // Only the path is kept, not the scheme or host. URLForKey turns a text that begins with a slash
  // back into a file URL.
  setObject(Value(value.path()), key);
}

// Like the other typed readers, it goes through objectForKey, so registered defaults are converted
// in the same way as set values.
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
  // No conversion from numbers or text. The empty optional lets a caller tell a missing date from
  // a date of 0.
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
  // With nothing pending the disk is not touched, so this does not fetch what other processes
  // wrote.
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
  // Taken from memory: it includes changes still waiting to be written, and other processes' keys
  // as they were at the last load or successful write.
  return persistent_;
}

UserDefaults::ObserverToken UserDefaults::addObserverForKey(const std::string& key,
                                                            std::function<void(const Value&)> observer) {
  auto entry = std::make_shared<Observer>();
  entry->key = key;
  entry->callback = std::move(observer);
  // Registering calls nothing; the observer first hears of the next change. Tokens start at 1 and
  // count up under this lock.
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
  // observerMutex_ is released before this wait, because a running callback may itself add or
  // remove an observer and would otherwise block for good. For the same reason the caller must not
  // hold a lock the callback needs. From inside its own callback the recursive mutex lets the call
  // through without waiting.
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
    // Callbacks run on a copy, so they may add or remove observers freely. One added during this
    // round is not called before a later change.
    observers = observers_;
  }
  for (const auto& [key, value] : changes) {
    for (const auto& observer : observers) {
      if (observer->key != key) continue;
      std::lock_guard<std::recursive_mutex> lock(observer->callMutex);
      // Checked under callMutex: an observer removed after the copy was made is still in it, and
      // this flag is what keeps it from being called.
      if (observer->active) observer->callback(value);
    }
  }
}

}  // namespace platform
