#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace platform::ipc {
class Proxy;
}

// Process-wide records saying which program of the product family a process
// belongs to, and the fixed connection names its inter-process traffic uses.
// Each class keeps its own single instance (sharedInstance).
class ORVApplication {
 public:
  ORVApplication() = default;
  virtual ~ORVApplication() = default;
  ORVApplication(const ORVApplication&) = delete;
  ORVApplication& operator=(const ORVApplication&) = delete;

  static std::shared_ptr<ORVApplication> sharedInstance();

  // Looks up the connection registered under servicesConnectionKey on this
  // host and keeps its root proxy (or none) as the services conduit.
  void establishServicesConnection();
  // Whether a connection answers servicesConnectionKey right now; keeps nothing.
  bool distributedServicesCanBeReached() const;
  // NO without a conduit; a conduit whose connection died is dropped.
  bool isConnectedToDistributedServices();

  // The MD5 text (32 lower-case hexadecimal digits) of distributedId.
  virtual std::string servicesConnectionKey() const;
  virtual std::string applicationTitle() const;
  virtual std::string currentExecutableTitle() const;
  virtual std::string applicationId() const;
  // "<title>_<id>" without blanks.
  virtual std::string distributedId() const;
  virtual std::string bundleId() const;
  virtual std::string defaultLocation() const;
  virtual std::string downloadFilePath() const;
  std::string preferencesDefaultPathKey() const;

  // "<title><id>-<home folder name>" under the private temporary base; empty
  // when no private base can be had.
  std::string tempDirectory() const;
  // A path for a new sub-folder of tempDirectory ("Sub<n>", n below 100000);
  // nothing is created.
  std::string uniqueTempSubDirectory() const;
  void configureTempDirectory() const;
  void createTempDirectory() const;
  // Removes every entry of the folder (links are removed, never followed);
  // the folder itself stays.
  void clearTempDirectory() const;

  std::shared_ptr<platform::ipc::Proxy> servicesConduit() const;
  void setServicesConduit(std::shared_ptr<platform::ipc::Proxy> conduit);

 private:
  mutable std::mutex conduitLock_;
  std::shared_ptr<platform::ipc::Proxy> servicesConduit_;
};

// The code-named product line; base of the two records below.
class TVQApplication : public ORVApplication {
 public:
  static std::shared_ptr<TVQApplication> sharedInstance();

  std::string applicationTitle() const override;
  std::string currentExecutableTitle() const override;
  std::string applicationId() const override;
  // The name older peers register; not what the base rule would give.
  std::string distributedId() const override;
  std::string bundleId() const override;
  std::string defaultLocation() const override;
  std::string downloadFilePath() const override;
};

// The main application.
class CT5Application : public TVQApplication {
 public:
  static std::shared_ptr<CT5Application> sharedInstance();

  // The fixed name under which the application registers its connection.
  std::string distributedId() const override;
  // Its distributedId, unhashed.
  std::string servicesConnectionKey() const override;
  std::string applicationTitle() const override;
  std::string currentExecutableTitle() const override;
  std::string applicationId() const override;
  std::string bundleId() const override;
  std::string defaultLocation() const override;
  std::string downloadFilePath() const override;
};

// The companion communication server (not part of this product); the
// transcode service looks for it under its servicesConnectionKey.
class TVQCommApplication : public TVQApplication {
 public:
  static std::shared_ptr<TVQCommApplication> sharedInstance();

  std::string distributedId() const override;
  std::string applicationTitle() const override;
  std::string applicationId() const override;
};
