// The application made and launched as its own start-up does it, with its
// real managers and services, over a settings store and a preset manager of
// the test's.
#pragma once

#include <memory>
#include <string>

#include "app/control/AppDelegate.h"
#include "app/control/CT5PresetManager.h"
#include "platform/foundation/user_defaults.h"

// The launched application; `launched` says whether its start-up finished,
// `message` why not.
inline std::shared_ptr<Vardelune::AppDelegate> CT5LaunchTestApplication(
    const std::shared_ptr<platform::UserDefaults>& defaults, const std::shared_ptr<CT5PresetManager>& presets,
    const std::string& crashReportsFolder, bool* launched, std::string* message) {
  Vardelune::AppDelegateEnvironment environment;
  environment.defaults = defaults;
  environment.presetManager = presets;
  environment.crashReportsFolder = crashReportsFolder;
  auto application = Vardelune::AppDelegate::create(environment);
  application->awakeFromNib();
  *launched = application->applicationDidFinishLaunching(message);
  return application;
}
