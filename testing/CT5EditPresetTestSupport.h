// Test support of the preset editor: a preset to edit and services that
// count what the editor asked of them.
#pragma once

#include <QComboBox>
#include <memory>
#include <string>
#include <vector>

#include "app/control/CT5Preset.h"
#include "app/interface/CT5EditPresetViewController.h"
#include "testing/CT5InterfaceTestSupport.h"

// Shared by the test and the callbacks made below. `relayed` keeps bare addresses, fit for
// comparing with a sender but not for use, while `previews` shares ownership of its presets.
struct CT5EditorServiceLog {
  int flushes = 0;
  int closes = 0;
  std::vector<const void*> relayed;
  std::vector<std::string> revealed;
  std::vector<std::shared_ptr<CT5Preset>> previews;
};

// The callbacks hold the log by shared_ptr, so it lives as long as the services do. Without a
// presenter argument, the services get a null one.
inline std::shared_ptr<CT5PresetEditorServices> CT5MakeLoggingEditorServices(
    const std::shared_ptr<CT5EditorServiceLog>& log, std::shared_ptr<CT5ModalPresenter> presenter = nullptr) {
  auto services = std::make_shared<CT5PresetEditorServices>();
  services->synchronizeDefaults = [log] { ++log->flushes; };
  services->closePresetEditView = [log] { ++log->closes; };
  services->overlayPositioningElementDidChange = [log](const void* sender) { log->relayed.push_back(sender); };
  services->revealPath = [log](const std::string& path) { log->revealed.push_back(path); };
  services->openPreviewWindowForPreset = [log](const std::shared_ptr<CT5Preset>& preset) {
    log->previews.push_back(preset);
  };
  services->presenter = std::move(presenter);
  return services;
}

// Registers the archive classes on each call, so a test that archives the preset needs no
// registration of its own.
inline std::shared_ptr<CT5Preset> CT5MakeEditedPreset(const std::string& moniker = "Edited") {
  CT5Preset::registerArchiveClasses();
  return CT5Preset::presetWithMoniker(moniker);
}

// Titles come in menu order; an empty menu gives an empty list.
inline std::vector<std::string> CT5MenuTitles(const QComboBox* menu) {
  std::vector<std::string> titles;
  for (int i = 0; i < menu->count(); ++i) titles.push_back(menu->itemText(i).toStdString());
  return titles;
}
