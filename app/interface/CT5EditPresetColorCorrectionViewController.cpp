/*
 * Keeps the LUT library's records, the popup that lists them and the path and switch stored in the
 * edited preset in step. A choice by the user is written to the preset first;
 * syncrhonizeLUTInterface() then reloads the library, corrects what no longer fits and refreshes
 * the switches. The popup is filled from arranged_, so a popup row is also an index into that
 * list. Removed files arrive by notification and end in the same synchronisation.
 */
#include "app/interface/CT5EditPresetColorCorrectionViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <strings.h>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {

// The size test comes first because strncasecmp is bounded by a's length alone; without it
// "/luts/A" would match "/luts/AB". "/LUTS/cool.CUBE" and "/luts/Cool.cube" count as equal.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string CT5ColorCorrectionDimensionsToDisplayValueTransformer(const std::optional<uint64_t>& dimensions) {
  if (!dimensions) return "";
  return *dimensions == 1 ? "3D LUT" : "1D LUT";
}

CT5EditPresetColorCorrectionViewController::CT5EditPresetColorCorrectionViewController(QWidget* parent,
                                                                                       LibrarySource source)
    : CT5EditPresetViewController(parent), source_(std::move(source)) {
  setObjectName("CT5EditPresetColorCorrectionView");
  if (!source_) {
    // The library object is built anew on each call, so a reload does not depend on records kept
    // from an earlier one.
    source_ = [] {
      return CT5ColorLUTLibrary(
                 platform::UserDefaults::standard(),
                 [](std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); })
          .records();
    };
  }
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  outer->addLayout(form);
  useColorLUT_ = addPresetSwitch(this, "Apply a colour look-up table", &CT5Preset::useColorLUTFile,
                                 &CT5Preset::setUseColorLUTFile, [this] { useColorLUTDidChange(); });
  form->addRow(useColorLUT_);
  popupLuts_ = new QComboBox(this);
  popupLuts_->setObjectName("popupLuts");
  auto* library = new QPushButton("LUT Library\u2026", this);
  auto* row = new QHBoxLayout();
  row->addWidget(popupLuts_, 1);
  row->addWidget(library);
  form->addRow("LUT:", row);
  outer->addStretch();
  // activated fires for a user's pick only, so the setCurrentIndex() call during a synchronisation
  // does not write back to the preset.
  connect(popupLuts_, &QComboBox::activated, this, [this] {
    if (!reloading_) selectedLUTDidChange();
  });
  connect(library, &QPushButton::clicked, this, [this] { openColorLUTWindow(); });

  // Deleted library entries reach every preset being edited, shown or not.
  platform::NotificationCenter::defaultCenter()->addObserver(
      this,
      [this](const platform::Notification& note) {
        // The cast is unchecked: a poster must send a vector of strings. A null object counts as
        // an empty list and still leads to a synchronisation.
        const auto paths = std::static_pointer_cast<std::vector<std::string>>(note.object);
        lutFilePathsWereRemoved(paths ? *paths : std::vector<std::string>{});
      },
      kCT5LutFilesRemovedNotification, nullptr,
      [this](std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); });
}

CT5EditPresetColorCorrectionViewController::~CT5EditPresetColorCorrectionViewController() {
  // The observer's blocks capture this, so the registration must not outlive the tab.
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

void CT5EditPresetColorCorrectionViewController::viewBeingLoadedIntoSuperView() { syncrhonizeLUTInterface(); }

// Clears path and switch together when the preset's own LUT is among the removed files, whereas a
// synchronisation that misses the path clears only the path at first.
void CT5EditPresetColorCorrectionViewController::lutFilePathsWereRemoved(const std::vector<std::string>& paths) {
  if (auto preset = presetToEdit()) {
    if (const auto current = preset->colorLUTPath()) {
      for (const auto& path : paths) {
        if (EqualIgnoringCase(path, *current)) {
          preset->setColorLUTPath(std::nullopt);
          preset->setUseColorLUTFile(false);
          break;
        }
      }
    }
  }
  syncrhonizeLUTInterface();
}

void CT5EditPresetColorCorrectionViewController::reloadLibrary() {
  reloading_ = true;
  arranged_ = source_ ? source_() : std::vector<CT5ColorLUTRecord>{};
  // Clearing and refilling puts the popup back on row 0, so a caller that needs the user's row
  // must read it before reloading.
  popupLuts_->clear();
  for (const auto& record : arranged_) {
    popupLuts_->addItem(
        QString::fromStdString(record.name.empty() ? record.path : record.name),
        QString::fromStdString(CT5ColorCorrectionDimensionsToDisplayValueTransformer(record.dimensions)));
  }
  reloading_ = false;
}

void CT5EditPresetColorCorrectionViewController::syncrhonizeLUTInterface() {
  reloadLibrary();
  auto preset = presetToEdit();
  // Without a preset the popup still shows the library, but there is nothing to correct.
  if (!preset) return;
  std::vector<std::string> paths;
  for (const auto& record : arranged_) {
    if (!record.path.empty()) paths.push_back(record.path);
  }
  if (paths.empty()) {
    preset->setUseColorLUTFile(false);
    preset->setColorLUTPath(std::nullopt);
  }
  // Runs before the path is looked up, so a path dropped below leaves the switch on until the next
  // synchronisation.
  if (preset->useColorLUTFile() && !preset->colorLUTPath()) preset->setUseColorLUTFile(false);
  if (const auto current = preset->colorLUTPath()) {
    bool found = false;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (EqualIgnoringCase(paths[i], *current)) {
        popupLuts_->setCurrentIndex(int(i));
        found = true;
        break;
      }
    }
    if (!found) preset->setColorLUTPath(std::nullopt);
  }
  reloadPresetSwitches();
}

// An index outside arranged_ leaves the preset as it is; that includes the -1 an empty popup
// reports.
void CT5EditPresetColorCorrectionViewController::selectColorLUTAtIndex(int64_t index) {
  auto preset = presetToEdit();
  if (!preset || index < 0 || size_t(index) >= arranged_.size()) return;
  preset->setColorLUTPath(arranged_[size_t(index)].path);
}

void CT5EditPresetColorCorrectionViewController::useColorLUTDidChange() {
  // The shown row has to be stored before synchronising, which would otherwise find the switch on
  // without a path and turn it off again. Switching off leaves the path alone here.
  if (auto preset = presetToEdit(); preset && preset->useColorLUTFile())
    selectColorLUTAtIndex(popupLuts_->currentIndex());
  syncrhonizeLUTInterface();
}

void CT5EditPresetColorCorrectionViewController::selectedLUTDidChange() {
  selectColorLUTAtIndex(popupLuts_->currentIndex());
  syncrhonizeLUTInterface();
}

void CT5EditPresetColorCorrectionViewController::openColorLUTWindow() {
  if (services() && services()->openColorLUTWindow) services()->openColorLUTWindow();
}

// Makes the choice exclusive: entries with exactly this path become active and the others
// inactive. Letter case counts here, and entries sharing the path are all activated.
void CT5EditPresetColorCorrectionViewController::activateLUTCorrespondingToDictionary(const CT5EntryRef& entry) {
  auto preset = presetToEdit();
  if (!preset || !entry) return;
  const std::string path = entry->stringForKey(kCT5EntryPathKey);
  for (const CT5EntryRef& lut : preset->colorCorrectionDictionaries()) {
    if (lut) lut->set(kCT5EntryActiveKey, platform::Value(lut->stringForKey(kCT5EntryPathKey) == path));
  }
}

uint64_t CT5EditPresetColorCorrectionViewController::numberOfActiveLUTDictionaries() const {
  const auto preset = presetToEdit();
  uint64_t count = 0;
  if (!preset) return count;
  for (const CT5EntryRef& lut : preset->colorCorrectionDictionaries()) {
    // The condition adds 0 or 1, and a null entry adds 0: active, null, inactive, active gives 2.
    count += lut && lut->boolForKey(kCT5EntryActiveKey);
  }
  return count;
}
