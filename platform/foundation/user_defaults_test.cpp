/*
 * Runs the settings store against real files in throwaway folders and checks both what it answers
 * and what ends up on disk. A second store opened over the same folder stands in for a later start
 * of the program. Where separate processes matter, a test starts this same binary again with a
 * gtest filter and passes the folder through environment variables; the tests meant for those
 * children skip themselves when the variables are absent. In each test the folder object is
 * declared before the stores, so a store's destructor can still write before the folder is
 * deleted.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

// g++ says it builds with the address sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define VARDELUNE_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDELUNE_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef VARDELUNE_TEST_UNDER_ASAN
// Defined in either case, so the test below can use it in a plain #if.
#define VARDELUNE_TEST_UNDER_ASAN 0
#endif

#include <dirent.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "testing/plist_bomb_fixture.h"
#include "platform/foundation/property_list.h"
#include "testing/seams/log_capture.h"

// POSIX leaves this declaration to the program. The tests that start a child copy the environment
// from it.
extern char** environ;

namespace platform {
namespace {

// A new, empty folder that is deleted with its contents when the object goes, so tests do not see
// each other's files.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/vardelune-defaults-XXXXXX";
    // mkdtemp replaces the six X's in the string itself. If it fails the path stays empty, and the
    // destructor then deletes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") out.push_back(name);
      }
      closedir(dir);
    }
    // readdir gives names in no particular order; sorting lets tests compare the whole list with a
    // fixed one.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

// Parses the file without going through a store, so a test sees what is on disk and not what a
// store holds in memory.
Value ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep the line from being read as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ValueWithBinaryPropertyList(DataFromString(bytes));
}

TEST(UserDefaultsTest, RegisteredDefaultsAreAnsweredButNeverWritten) {
  TempFolder folder;
  UserDefaults defaults("TestApp", folder.path());
  defaults.registerDefaults({{"leftPaneWidth", Value(225)}, {"mergeSpanPref", Value(true)}});
  EXPECT_EQ(defaults.integerForKey("leftPaneWidth"), 225);
  EXPECT_TRUE(defaults.boolForKey("mergeSpanPref"));
  EXPECT_TRUE(defaults.objectForKey("unknown").isNull());

  defaults.setInteger(300, "leftPaneWidth");
  defaults.setString("x", "other");
  EXPECT_EQ(defaults.integerForKey("leftPaneWidth"), 300);
  const Value stored = ReadFile(defaults.filePath());
  // The whole dictionary is compared, so a registered key such as mergeSpanPref leaking into the
  // file would fail the test.
  EXPECT_EQ(stored, Value(Dictionary{{"leftPaneWidth", Value(300)}, {"other", Value("x")}}));

  // Removing the set value uncovers the registered one again.
  defaults.removeObjectForKey("leftPaneWidth");
  EXPECT_EQ(defaults.integerForKey("leftPaneWidth"), 225);
  EXPECT_EQ(ReadFile(defaults.filePath()), Value(Dictionary{{"other", Value("x")}}));
  // Three keys: leftPaneWidth and mergeSpanPref from the defaults, and the set value "other".
  EXPECT_EQ(defaults.dictionaryRepresentation().size(), 3u);
}

TEST(UserDefaultsTest, TypedValuesSurviveReopening) {
  TempFolder folder;
  // Holds a zero byte and 255, which would not survive being handled as a C string or as signed
  // numbers.
  const Data archive{0x62, 0x70, 0, 255};
  {
    UserDefaults defaults("TestApp", folder.path());
    defaults.setInteger(INT64_MIN, "int");
    // Too large for a signed 64-bit integer, so the file must keep it apart from negative numbers.
    defaults.setUnsignedInteger(UINT64_MAX, "uint");
    defaults.setBool(true, "bool");
    defaults.setDouble(0.1, "double");
    defaults.setFloat(0.9f, "float");
    defaults.setString("Caf\xC3\xA9", "string");
    defaults.setData(archive, "data");
    defaults.setArray({Value(1), Value(Dictionary{{"path", Value("/")}})}, "array");
    defaults.setDictionary({{"nested", Value(Array{Value("a")})}}, "dictionary");
    defaults.setDate(630000000.5, "date");
    defaults.setURL(URL::fileURLWithPath("/Volumes/LUTs/look one.cube"), "url");
  }
  // The first store is gone by now, so these answers can only come from the file.
  UserDefaults reopened("TestApp", folder.path());
  EXPECT_EQ(reopened.integerForKey("int"), INT64_MIN);
  EXPECT_EQ(reopened.unsignedIntegerForKey("uint"), UINT64_MAX);
  EXPECT_TRUE(reopened.boolForKey("bool"));
  EXPECT_EQ(reopened.doubleForKey("double"), 0.1);
  EXPECT_EQ(reopened.floatForKey("float"), 0.9f);
  EXPECT_EQ(reopened.stringForKey("string"), "Caf\xC3\xA9");
  // A number is readable as text, while a date is given only for a date and text only for text,
  // numbers and booleans, as the checks on "string" and "data" below show.
  EXPECT_EQ(reopened.stringForKey("int"), "-9223372036854775808");
  EXPECT_EQ(reopened.dataForKey("data"), archive);
  EXPECT_EQ(reopened.arrayForKey("array").size(), 2u);
  EXPECT_EQ(reopened.dictionaryForKey("dictionary").arrayForKey("nested")->size(), 1u);
  ASSERT_TRUE(reopened.dateForKey("date").has_value());
  EXPECT_EQ(*reopened.dateForKey("date"), 630000000.5);
  EXPECT_FALSE(reopened.dateForKey("string").has_value());
  EXPECT_EQ(reopened.URLForKey("url").path(), "/Volumes/LUTs/look one.cube");
  EXPECT_EQ(reopened.integerForKey("missing"), 0);
  EXPECT_EQ(reopened.stringForKey("data"), "");
}

TEST(UserDefaultsTest, ValuesAPropertyListCannotHoldAreRefused) {
  TempFolder folder;
  UserDefaults defaults("TestApp", folder.path());
  ScopedLogCapture log;
  EXPECT_FALSE(defaults.setObject(Value(BoxedValue::valueWithSize({1, 2})), "size"));
  // The check reaches into containers: an array is refused for a single URL inside it. setURL gets
  // round this by storing the path as text.
  EXPECT_FALSE(defaults.setObject(Value(Array{Value(URL::fileURLWithPath("/x"))}), "urls"));
  // One line for each refusal. It is counted before the loop below, which logs a line for each bad
  // name as well.
  EXPECT_EQ(log.count(), 2u);
  // Refusal comes before memory is touched, so the values are not even kept for a later write.
  EXPECT_TRUE(defaults.persistentDomain().empty());
  for (const char* bad : {"", "..", "a/b"}) {
    EXPECT_EQ(UserDefaults::userDefaultsWithSuiteName(bad), nullptr) << bad;
  }
}

// Runs only when started by SettingsSurviveARestartOfTheProcess.
TEST(UserDefaultsTest, WriterProcess) {
  const char* folder = std::getenv("VARDELUNE_DEFAULTS_WRITER_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "started by another test";
  UserDefaults defaults("TestApp", folder);
  // Registered but not set, so that the parent can check that it did not reach the file.
  defaults.registerDefaults({{"registeredOnly", Value(1)}});
  defaults.setData(Data{1, 2, 3}, "presets");
  defaults.setInteger(-7, "counter");
  std::_Exit(0);  // no destructor: the value must already be on disk
}

TEST(UserDefaultsTest, SettingsSurviveARestartOfTheProcess) {
  TempFolder folder;
  const std::string filter = "--gtest_filter=UserDefaultsTest.WriterProcess";
  std::vector<std::string> env;
  // The child gets the full environment plus one variable, so things such as TMPDIR or library
  // paths stay as they are here.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VARDELUNE_DEFAULTS_WRITER_FOLDER=" + folder.path());
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so they are taken only once env is complete; adding
  // a string later could move them.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  std::string filterArg = filter;
  char* argv[] = {self, filterArg.data(), nullptr};
  pid_t pid = 0;
  // /proc/self/exe is this test binary whatever its path or the current directory. The filter
  // makes the child run just the one test.
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A skipped test also exits with 0, so this alone does not prove that the child wrote anything;
  // the values checked below do.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  UserDefaults defaults("TestApp", folder.path());
  EXPECT_EQ(defaults.dataForKey("presets"), (Data{1, 2, 3}));
  EXPECT_EQ(defaults.integerForKey("counter"), -7);
  EXPECT_FALSE(defaults.persistentDomain().contains("registeredOnly"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"TestApp.plist"});  // no temporary left
}

// Covers text that is no property list, a binary header followed by junk, and a list built by the
// fixture. The store must treat them alike: one log line, the file kept under another name, and an
// empty start.
TEST(UserDefaultsTest, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
  TempFolder folder;
  const std::string path = folder.path() + "/TestApp.plist";
  for (const std::string& garbage :
       {std::string("not a plist at all"), std::string("bplist00\xD1\x01\x02garbage-trailer-bytes", 30),
        StringFromData(platform::testing::TwoLevelReferenceBomb(6144))}) {
    SCOPED_TRACE(garbage.substr(0, 40));
    // Empties the folder between rounds. A file moved aside in the round before would otherwise
    // break the count of one below.
    std::system(("rm -f '" + folder.path() + "'/*").c_str());
    { std::ofstream(path, std::ios::binary) << garbage; }
    ScopedLogCapture log;
    UserDefaults defaults("TestApp", folder.path());
    EXPECT_TRUE(defaults.persistentDomain().empty());
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.contains("damaged"));
    const auto names = folder.names();
    ASSERT_EQ(names.size(), 1u);
    // rfind with position 0 looks only at the start of the name. The rest is a timestamp and
    // cannot be compared.
    EXPECT_EQ(names[0].rfind("TestApp.plist.damaged-", 0), 0u);
    std::ifstream aside(folder.path() + "/" + names[0], std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    // The file is renamed and not rewritten, so its bytes must be the same.
    EXPECT_EQ(kept, garbage);
    // The store works again afterwards.
    defaults.setBool(true, "fresh");
    // The value is read by a second store, which shows that a new file was written under the
    // original name.
    EXPECT_TRUE(UserDefaults("TestApp", folder.path()).boolForKey("fresh"));
  }
}

TEST(UserDefaultsTest, ObserversSeeChangesOfTheirKeyUntilRemoved) {
  TempFolder folder;
  UserDefaults defaults("TestApp", folder.path());
  std::vector<Value> seen;
  const auto token = defaults.addObserverForKey("watched", [&](const Value& v) { seen.push_back(v); });
  // Nothing is set yet, so the default changes the answer from null to 1 and is reported.
  defaults.registerDefaults({{"watched", Value(1)}});
  defaults.setInteger(2, "watched");
  defaults.setInteger(2, "watched");  // no change, no call
  defaults.setInteger(5, "other");
  // The callback runs on this other thread. The join makes its push_back finish before seen is
  // used again.
  std::thread([&] { defaults.removeObjectForKey("watched"); }).join();
  defaults.removeObserver(token);
  defaults.setInteger(3, "watched");
  // The first 1 is the default being registered, 2 the set value, and the last 1 the default
  // showing again after removal. The 3 was set after removeObserver and is missing.
  EXPECT_EQ(seen, (std::vector<Value>{Value(1), Value(2), Value(1)}));
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  TempFolder folder;
  {
    UserDefaults defaults("TestApp", folder.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // The names do not overlap: thread 0 writes k0 to k24, thread 1 k100 to k124, and so on,
        // which makes 4 times 25 keys.
        for (int i = 0; i < 25; ++i) defaults.setInteger(i, "k" + std::to_string(t * 100 + i));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // Counted by a new store, so that a key kept in memory but lost from the file would show.
  EXPECT_EQ(UserDefaults("TestApp", folder.path()).persistentDomain().size(), 100u);
}

// Runs only when started by TwoProcessesWritingOneDomainKeepEveryKey.
TEST(UserDefaultsTest, KeyWriterProcess) {
  const char* folder = std::getenv("VARDELUNE_DEFAULTS_WRITER_FOLDER");
  const char* prefix = std::getenv("VARDELUNE_DEFAULTS_WRITER_PREFIX");
  if (folder == nullptr || prefix == nullptr) GTEST_SKIP() << "started by another test";
  UserDefaults defaults("Shared", folder);
  // Each write must succeed at once, so waiting too long for the folder lock counts as a failure.
  // A failed assertion leaves the test before _Exit, and the parent sees the exit status of a
  // failed run.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(defaults.setObject(Value(i), prefix + std::to_string(i)));
  std::_Exit(0);
}

// Returns without waiting, so that two writers can run at the same time, or -1 if the child could
// not be started. The caller must wait for the process. The local arrays may go once posix_spawn
// has returned, as the child has its own copy.
pid_t StartKeyWriter(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VARDELUNE_DEFAULTS_WRITER_FOLDER=" + folder);
  env.push_back("VARDELUNE_DEFAULTS_WRITER_PREFIX=" + prefix);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=UserDefaultsTest.KeyWriterProcess";
  char* argv[] = {self, filter, nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// Three rounds, each in a folder of its own: every key of both writers is
// in the file, and a store opened afterwards reads them all.
TEST(UserDefaultsTest, TwoProcessesWritingOneDomainKeepEveryKey) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempFolder folder;
    // A key this process wrote first stays too.
    UserDefaults(std::string("Shared"), folder.path()).setString("before", "kept");
    const pid_t first = StartKeyWriter(folder.path(), "a");
    const pid_t second = StartKeyWriter(folder.path(), "b");
    // Checked before the wait: waitpid with -1 would wait for any child instead of reporting that
    // one did not start.
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (pid_t pid : {first, second}) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Dictionary stored = UserDefaults("Shared", folder.path()).persistentDomain();
    // Two writers with 1000 keys each, plus the key "kept" written before they started.
    EXPECT_EQ(stored.size(), 2001u);
    for (const char* prefix : {"a", "b"})
      for (int i = 0; i < 1000; ++i) {
        const Value* value = stored.find(prefix + std::to_string(i));
        ASSERT_TRUE(value != nullptr && value->integerValue() == i) << prefix << i;
      }
    EXPECT_TRUE(stored.contains("kept"));
  }
}

TEST(UserDefaultsTest, ChangesMergeOverWhatAnotherStoreWrote) {
  TempFolder folder;
  // Both stores open before any file exists, so each begins empty and learns of the other's keys
  // only when it writes.
  UserDefaults application("Shared", folder.path());
  UserDefaults service("Shared", folder.path());
  application.setInteger(1, "mine");
  application.setInteger(2, "both");
  // The service opened before "mine" and "both" were written; its write
  // keeps them, and then it sees "both" and may remove it.
  service.setInteger(3, "theirs");
  service.removeObjectForKey("both");
  // The application still has both=2 in memory, but that key is no longer among its changes since
  // its last write. This write therefore does not bring back what the service removed.
  application.setInteger(4, "later");
  const Dictionary stored = UserDefaults("Shared", folder.path()).persistentDomain();
  EXPECT_EQ(stored, (Dictionary{{"later", Value(4)}, {"mine", Value(1)}, {"theirs", Value(3)}}));
}

TEST(UserDefaultsTest, AFileThatCannotBeOpenedIsNotTakenForDamaged) {
#if VARDELUNE_TEST_UNDER_ASAN
  // The sanitizers' runtime opens a pipe to check object types; with every
  // descriptor taken it reports sound objects as damaged.
  GTEST_SKIP() << "needs every file descriptor, which the sanitizer runtime cannot spare";
#endif
  TempFolder folder;
  UserDefaults(std::string("TestApp"), folder.path()).setString("kept", "value");
  // Use up every descriptor, as a busy process might.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // A low limit lets the loop below use up the descriptors after a few steps. Only the soft limit
  // is lowered, so the old one can be restored.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // dup takes the lowest free descriptor each time and fails once the limit is reached.
  for (int fd = dup(0); fd >= 0; fd = dup(0)) taken.push_back(fd);
  {
    ScopedLogCapture log;
    UserDefaults starved("TestApp", folder.path());
    // The folder cannot be opened for the lock, so the write fails before the file is touched. The
    // value stays in memory and marked as changed.
    EXPECT_FALSE(starved.setObject(Value("x"), "other"));  // cannot be written now
    // The descriptors must be given back before synchronize, which has to open the folder and the
    // file.
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(log.contains("left the file in place"));
    EXPECT_FALSE(log.contains("damaged"));
    // The starved store never read the key "value", yet its write must keep it: the file is read
    // again and only "other" is laid over it.
    EXPECT_TRUE(starved.synchronize());
  }
  // No damaged copy and no temporary file may be left behind.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"TestApp.plist"});
  UserDefaults reopened("TestApp", folder.path());
  EXPECT_EQ(reopened.stringForKey("value"), "kept");
  EXPECT_EQ(reopened.stringForKey("other"), "x");
}

TEST(UserDefaultsTest, TemporariesOfDeadWritersAreClearedOnOpen) {
  TempFolder folder;
  for (const char* name :
       {"TestApp.plist.Ab12Cd", "TestApp.plist.zzzzzz", "TestApp.plist.notes", "Other.plist.Ab12Cd"}) {
    std::ofstream(folder.path() + "/" + name) << "partial";
  }
  UserDefaults defaults("TestApp", folder.path());
  // The two names that end in a dot and six letters or digits are gone. "notes" has only five, and
  // the other file belongs to another domain. Opening a store does not create its own file, so
  // TestApp.plist is not in the list.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"Other.plist.Ab12Cd", "TestApp.plist.notes"}));
}

TEST(UserDefaultsTest, DatesKeepTheirExactValue) {
  TempFolder folder;
  // Covers negative values, fractions, and seconds outside the signed 32-bit range, which ends at
  // 2147483647. Each one has an exact double, so the comparison below needs no tolerance.
  const double dates[] = {-3.5, -0.25, 2147483648.0, 3e9, -3e9};
  {
    UserDefaults defaults("TestApp", folder.path());
    for (size_t i = 0; i < std::size(dates); ++i) defaults.setDate(dates[i], "date" + std::to_string(i));
  }
  UserDefaults reopened("TestApp", folder.path());
  for (size_t i = 0; i < std::size(dates); ++i) {
    const auto date = reopened.dateForKey("date" + std::to_string(i));
    ASSERT_TRUE(date.has_value()) << dates[i];
    EXPECT_EQ(*date, dates[i]);
  }
}

}  // namespace
}  // namespace platform
