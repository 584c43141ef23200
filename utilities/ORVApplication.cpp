/*
 * Supplies the identity values of each application record and builds on them: connection keys,
 * preference keys and temporary folder names come from virtual getters, so a subclass changes them
 * by overriding a title or an id. The services conduit is the one piece of mutable state; it is
 * looked up by key, kept under a mutex and dropped once found dead. The temporary folder methods
 * keep no state and work out the path anew on each call, and they report no failure to the caller.
 */
#include "utilities/ORVApplication.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/crypto/digest.h"
#include "platform/ipc/proxy.h"
#include "platform/system/file_tree.h"
#include "platform/system/temporary_folder.h"
#include "utilities/ORVFileSystemUtility.h"
#include "utilities/ORVPathText.h"

namespace {

// The services conduit is only looked up and checked for life here; the
// messages of the companion server are not part of this product.
const platform::ipc::Protocol& ServicesConduitProtocol() {
  static const platform::ipc::Protocol protocol("ORVServicesConduit", {});
  return protocol;
}

// Prefers HOME and asks the user database only when HOME is unset or empty. If neither gives a
// folder, the path handed on is empty.
std::string HomeFolderName() {
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] != '\0') {
    home = variable;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  }
  return ORVPathText::LastPathComponent(home);
}

// Repeats the call when a signal interrupts it. On another error it gives up and returns number as
// it stands, so callers can't rely on the result being random.
uint32_t RandomNumber() {
  uint32_t number = 0;
  while (getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) {
    if (errno != EINTR) {
      break;
    }
  }
  return number;
}

const char* kBundleIdentifier = "org.vardelune.app";

}  // namespace

// --- ORVApplication ---

std::shared_ptr<ORVApplication> ORVApplication::sharedInstance() {
  // A function-local static is initialised once even when several threads arrive together.
  // Subclasses hide this function with their own, so the class named in the call decides which
  // instance comes back.
  static const auto instance = std::make_shared<ORVApplication>();
  return instance;
}

void ORVApplication::establishServicesConnection() {
  // The result is stored even when the lookup finds nothing, so a failed attempt also discards an
  // earlier conduit.
  setServicesConduit(platform::ipc::Proxy::lookup(servicesConnectionKey(), ServicesConduitProtocol()));
}

bool ORVApplication::distributedServicesCanBeReached() const {
  return platform::ipc::Proxy::lookup(servicesConnectionKey(), ServicesConduitProtocol()) != nullptr;
}

bool ORVApplication::isConnectedToDistributedServices() {
  // The check and the reset share one lock; otherwise a conduit stored by another thread in
  // between could be thrown away.
  std::lock_guard<std::mutex> guard(conduitLock_);
  if (!servicesConduit_) {
    return false;
  }
  if (servicesConduit_->isValid()) {
    return true;
  }
  servicesConduit_.reset();
  return false;
}

std::string ORVApplication::servicesConnectionKey() const {
  // distributedId is virtual, so a subclass that overrides it gets a different key without
  // touching this method.
  return platform::MD5Hex(std::string_view(distributedId()));
}

std::string ORVApplication::applicationTitle() const { return "Orvanta Application"; }
std::string ORVApplication::currentExecutableTitle() const { return applicationTitle(); }
std::string ORVApplication::applicationId() const { return "0000"; }

std::string ORVApplication::distributedId() const {
  std::string identifier = applicationTitle() + "_" + applicationId();
  // The title may hold blanks: "Orvanta Application_0000" becomes "OrvantaApplication_0000".
  identifier.erase(std::remove(identifier.begin(), identifier.end(), ' '), identifier.end());
  return identifier;
}

std::string ORVApplication::bundleId() const { return ""; }
std::string ORVApplication::defaultLocation() const { return "/Applications/" + applicationTitle(); }
std::string ORVApplication::downloadFilePath() const { return ""; }
std::string ORVApplication::preferencesDefaultPathKey() const { return "ORVDefaultPathTo" + applicationTitle(); }

std::string ORVApplication::tempDirectory() const {
  // With HOME=/home/ana the main application gets "Vardelune10305-ana". Blanks in a title are kept
  // here, unlike in distributedId.
  const std::string name = applicationTitle() + applicationId() + "-" + HomeFolderName();
  // Without a private base there is no temporary folder: a guessable name in
  // the shared /tmp could be taken over by another user.
  const auto base = platform::PrivateTemporaryBase();
  return base ? ORVPathText::Joined(*base, name) : std::string();
}

std::string ORVApplication::uniqueTempSubDirectory() const {
  const std::string folder = tempDirectory();
  if (folder.empty()) {
    return folder;
  }
  // The remainder keeps the number at five digits or fewer: 1234567 gives "Sub34567". Two calls
  // can draw the same number, so the file system utility settles the final path.
  const std::string candidate = folder + "/Sub" + std::to_string(RandomNumber() % 100000);
  return ORVFileSystemUtility::fileSystemUtility()->uniqueFileSystemPathForPath(candidate);
}

void ORVApplication::configureTempDirectory() const {
  // Clearing comes first and leaves a missing folder missing; creating then fills that gap, or
  // leaves the emptied folder alone.
  clearTempDirectory();
  createTempDirectory();
}

void ORVApplication::createTempDirectory() const {
  const std::string folder = tempDirectory();
  std::error_code ignored;
  // symlink_status looks at the entry itself, so even a dangling link counts as present and
  // nothing is created through it.
  if (!folder.empty() && !std::filesystem::exists(std::filesystem::symlink_status(folder, ignored))) {
    std::filesystem::create_directories(folder, ignored);
  }
}

void ORVApplication::clearTempDirectory() const {
  const std::string folder = tempDirectory();
  // Entries are listed through the folder itself, never through a link.
  if (folder.empty() || ORVFileSystemUtility::fileSystemUtility()->filePathIsASymbolicLink(folder)) {
    return;
  }
  // The names are collected before the first removal, so deleting doesn't disturb a running
  // directory scan. A folder that can't be listed is left as it is.
  const auto names = platform::SortedDirectoryEntries(folder);
  if (!names) {
    return;
  }
  for (const auto& name : *names) {
    platform::RemoveItemNoFollow(folder + "/" + name);
  }
}

std::shared_ptr<platform::ipc::Proxy> ORVApplication::servicesConduit() const {
  // The caller gets its own shared reference, which keeps the proxy alive even if another thread
  // replaces the conduit straight afterwards.
  std::lock_guard<std::mutex> guard(conduitLock_);
  return servicesConduit_;
}

void ORVApplication::setServicesConduit(std::shared_ptr<platform::ipc::Proxy> conduit) {
  std::lock_guard<std::mutex> guard(conduitLock_);
  servicesConduit_ = std::move(conduit);
}

// --- TVQApplication ---

std::shared_ptr<TVQApplication> TVQApplication::sharedInstance() {
  static const auto instance = std::make_shared<TVQApplication>();
  return instance;
}

std::string TVQApplication::applicationTitle() const { return "Castorane"; }
std::string TVQApplication::currentExecutableTitle() const { return "Castorane4"; }
std::string TVQApplication::applicationId() const { return "1115"; }
std::string TVQApplication::distributedId() const { return "Uhaemwxwm_2962"; }
std::string TVQApplication::bundleId() const { return kBundleIdentifier; }
std::string TVQApplication::defaultLocation() const { return "/Applications/Castorane"; }
std::string TVQApplication::downloadFilePath() const { return ""; }

// --- CT5Application ---

std::shared_ptr<CT5Application> CT5Application::sharedInstance() {
  static const auto instance = std::make_shared<CT5Application>();
  return instance;
}

std::string CT5Application::distributedId() const { return "QpTzwLmoxa5710"; }
// Skips the MD5 step of the base class, so a change to distributedId changes the registered name
// directly.
std::string CT5Application::servicesConnectionKey() const { return distributedId(); }
std::string CT5Application::applicationTitle() const { return "Vardelune"; }
std::string CT5Application::currentExecutableTitle() const { return "Vardelune"; }
std::string CT5Application::applicationId() const { return "10305"; }
std::string CT5Application::bundleId() const { return kBundleIdentifier; }
std::string CT5Application::defaultLocation() const { return "/Applications/Vardelune"; }
std::string CT5Application::downloadFilePath() const { return ""; }

// --- TVQCommApplication ---

std::shared_ptr<TVQCommApplication> TVQCommApplication::sharedInstance() {
  static const auto instance = std::make_shared<TVQCommApplication>();
  return instance;
}

// The executable title, bundle id and location are not overridden here and come from
// TVQApplication, while the preferences key and temporary folder follow this class's own title.
std::string TVQCommApplication::distributedId() const { return "bN4rTqHe7vWsLc2Y"; }
std::string TVQCommApplication::applicationTitle() const { return "Castorane Comm Server"; }
std::string TVQCommApplication::applicationId() const { return "1143"; }
