/*
 * Tests the application records: their fixed values, the one instance per class, the temporary
 * folder and the services conduit. The folder tests work on the real temporary folder of
 * CT5Application and empty it, so they disturb a process that is using that folder at the same
 * time. The conduit test registers a connection of its own under a name containing the process id,
 * then closes it and waits for the record to notice.
 */
#include "utilities/ORVApplication.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"

namespace {

namespace fs = std::filesystem;

// One row of expected results. The record pointer is not owned; it stays valid because the static
// in sharedInstance holds the object.
struct RecordValues {
  const ORVApplication* record;
  const char* title;
  const char* executableTitle;
  const char* identifier;
  const char* distributedId;
  const char* connectionKey;
  const char* defaultLocation;
  const char* preferencesKey;
};

TEST(ORVApplication, RecordsCarryTheirFixedValues) {
  // Connection keys computed independently (md5sum of the identifier text).
  const RecordValues table[] = {
      {ORVApplication::sharedInstance().get(), "Orvanta Application", "Orvanta Application", "0000",
       "OrvantaApplication_0000", "4d42b0018a75086f874018b3d8f1c91f", "/Applications/Orvanta Application",
       "ORVDefaultPathToOrvanta Application"},
      {TVQApplication::sharedInstance().get(), "Castorane", "Castorane4", "1115", "Uhaemwxwm_2962",
       "0132b58dc2940d75e97c30129a740143", "/Applications/Castorane", "ORVDefaultPathToCastorane"},
      {CT5Application::sharedInstance().get(), "Vardelune", "Vardelune", "10305", "QpTzwLmoxa5710", "QpTzwLmoxa5710",
       "/Applications/Vardelune", "ORVDefaultPathToVardelune"},
      {TVQCommApplication::sharedInstance().get(), "Castorane Comm Server", "Castorane4", "1143", "bN4rTqHe7vWsLc2Y",
       "5198a17217926e7e0cc8d27c28557de3", "/Applications/Castorane", "ORVDefaultPathToCastorane Comm Server"},
  };
  // The calls go through a base class pointer, so a getter that failed to override its virtual
  // would show the base value here.
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(row.record->applicationTitle(), row.title);
    EXPECT_EQ(row.record->currentExecutableTitle(), row.executableTitle);
    EXPECT_EQ(row.record->applicationId(), row.identifier);
    EXPECT_EQ(row.record->distributedId(), row.distributedId);
    EXPECT_EQ(row.record->servicesConnectionKey(), row.connectionKey);
    EXPECT_EQ(row.record->defaultLocation(), row.defaultLocation);
    EXPECT_EQ(row.record->preferencesDefaultPathKey(), row.preferencesKey);
  }
  EXPECT_EQ(ORVApplication::sharedInstance()->bundleId(), "");
  // The subclasses are compared with each other instead of with a literal, so the identifier
  // itself can change without touching this test.
  EXPECT_EQ(CT5Application::sharedInstance()->bundleId(), TVQApplication::sharedInstance()->bundleId());
  EXPECT_EQ(TVQCommApplication::sharedInstance()->bundleId(), TVQApplication::sharedInstance()->bundleId());
}

TEST(ORVApplication, EachClassKeepsOneInstanceOfItsOwnClass) {
  std::shared_ptr<CT5Application> fromThreads[8];
  std::vector<std::thread> threads;
  // Each thread writes its own slot and is joined before the slots are read, so the test needs no
  // lock of its own.
  for (auto& slot : fromThreads) {
    threads.emplace_back([&slot] { slot = CT5Application::sharedInstance(); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& instance : fromThreads) {
    EXPECT_EQ(instance, CT5Application::sharedInstance());
  }
  // Held as base pointers, so the casts below prove what was really created and not just the
  // declared type.
  const std::shared_ptr<ORVApplication> application = CT5Application::sharedInstance();
  const std::shared_ptr<ORVApplication> comm = TVQCommApplication::sharedInstance();
  EXPECT_NE(application, comm);
  EXPECT_NE(dynamic_cast<CT5Application*>(application.get()), nullptr);
  EXPECT_NE(dynamic_cast<TVQCommApplication*>(comm.get()), nullptr);
  const auto tvqInstance = TVQApplication::sharedInstance();
  const auto orvInstance = ORVApplication::sharedInstance();
  // On a reference to a polymorphic object typeid gives the dynamic type, and the match must be
  // exact; a dynamic_cast would accept a subclass as well.
  const auto& tvq = *tvqInstance;
  const auto& orv = *orvInstance;
  EXPECT_EQ(typeid(tvq), typeid(TVQApplication));
  EXPECT_EQ(typeid(orv), typeid(ORVApplication));
}

TEST(ORVApplication, TemporaryFolderIsClearedWithoutFollowingLinks) {
  const auto record = CT5Application::sharedInstance();
  const std::string folder = record->tempDirectory();
  // filename() is empty for a path that ends in a slash, so this expects HOME without one.
  const std::string home = fs::path(getenv("HOME") ? getenv("HOME") : "").filename().string();
  EXPECT_EQ(fs::path(folder).filename().string(), "Vardelune10305-" + home);

  fs::remove_all(folder);
  record->clearTempDirectory();  // a missing folder is left missing
  EXPECT_FALSE(fs::exists(folder));

  record->configureTempDirectory();
  ASSERT_TRUE(fs::is_directory(folder));
  // A sibling of the folder, with the process id in its name to keep parallel runs apart. It
  // serves as the link target whose content must survive.
  const fs::path outside = fs::path(folder).parent_path() / ("outside-" + std::to_string(getpid()));
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  // Nested folders, a hidden file and a link to a directory: a clearing that skipped dot files or
  // removed just plain files would leave something behind.
  fs::create_directories(fs::path(folder) / "Sub1" / "deeper");
  std::ofstream(fs::path(folder) / "Sub1" / "deeper" / "frame.dpx") << "x";
  std::ofstream(fs::path(folder) / ".hidden") << "x";
  fs::create_directory_symlink(outside, fs::path(folder) / "link");

  record->clearTempDirectory();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  // The link is gone, but the file it led to must still be there.
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  fs::remove_all(outside);
}

TEST(ORVApplication, UniqueSubFolderIsOnlyNamed) {
  const auto record = CT5Application::sharedInstance();
  record->configureTempDirectory();
  // The folder path is put into the pattern literally, so its special characters are escaped
  // first: "." becomes "\.". The number has one to five digits without a leading zero, and the
  // optional "-<n>" allows for a name changed to make it unique.
  const std::regex form(std::regex_replace(record->tempDirectory(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        "/Sub(0|[1-9][0-9]{0,4})(-[0-9]+)?");
  for (int i = 0; i < 20; ++i) {
    const std::string path = record->uniqueTempSubDirectory();
    EXPECT_TRUE(std::regex_match(path, form)) << path;
    EXPECT_FALSE(fs::exists(path));
  }
}

// A record whose services answer under a name of the test's choosing.
class TestRecord : public ORVApplication {
 public:
  // Overriding the key alone is enough, as both the lookup and the reachability check ask for it
  // through the virtual method.
  explicit TestRecord(std::string key) : key_(std::move(key)) {}
  std::string servicesConnectionKey() const override { return key_; }

 private:
  std::string key_;
};

TEST(ORVApplication, ServicesConduitFollowsTheConnection) {
  static const platform::ipc::Protocol protocol("ORVApplicationTest", {});
  const std::string name = "ORVApplicationTest-" + std::to_string(getpid());
  TestRecord record(name);

  // Nothing is registered under the name yet, so the lookup must fail and store an empty conduit.
  EXPECT_FALSE(record.distributedServicesCanBeReached());
  record.establishServicesConnection();
  EXPECT_EQ(record.servicesConduit(), nullptr);
  EXPECT_FALSE(record.isConnectedToDistributedServices());

  auto connection =
      platform::ipc::Connection::registerName(name, std::make_shared<platform::ipc::RootObject>(protocol));
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(record.distributedServicesCanBeReached());
  EXPECT_EQ(record.servicesConduit(), nullptr);  // reaching stores nothing
  // The earlier attempt isn't repeated by itself; the conduit appears only after this second call.
  record.establishServicesConnection();
  ASSERT_NE(record.servicesConduit(), nullptr);
  EXPECT_TRUE(record.isConnectedToDistributedServices());

  connection->invalidate();
  connection.reset();
  // The proxy notices the closed connection on its own reader thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The wait is limited to ten seconds, so a proxy that never notices fails the test instead of
  // hanging it.
  while (record.isConnectedToDistributedServices() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(record.isConnectedToDistributedServices());
  // The conduit is empty because isConnectedToDistributedServices drops a dead one, not because
  // the connection cleared it.
  EXPECT_EQ(record.servicesConduit(), nullptr);
}

}  // namespace
