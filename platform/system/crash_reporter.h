// The application's crash reporter: once started, a fatal signal (a bad
// memory access, an abort, a floating-point or illegal-instruction fault)
// writes a plain-text crash report into the reports folder before the
// process ends with the signal's default action. Reports stay on the
// machine: nothing is sent anywhere and nothing asks for the user's name or
// address.
#pragma once

#include <memory>
#include <string>

namespace platform {

class CrashReporter {
 public:
  static std::shared_ptr<CrashReporter> sharedManager();

  // The application identifier written into every report, and the folder
  // that receives them (made when missing).
  void configureWithIdentifier(const std::string& identifier, const std::string& reportsFolder);
  // Installs the signal handlers; false when the folder cannot be made.
  bool startManager();
  bool started() const { return started_; }
  const std::string& identifier() const { return identifier_; }
  const std::string& reportsFolder() const { return reportsFolder_; }

 private:
  std::string identifier_;
  std::string reportsFolder_;
  bool started_ = false;
};

}  // namespace platform
