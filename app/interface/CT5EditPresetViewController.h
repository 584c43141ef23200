// The base of the preset editor's tabs, and what the editor asks of the rest
// of the interface. A tab edits the preset it was given in place; the
// interface manager (or a test) fills the services.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control/CT5Preset.h"

class CT5ModalPresenter;
class QCheckBox;
class QPushButton;

// Posted (object: the preset) when a tab changes a preset value that the
// preview window follows; userInfo "keyPath" names the value.
inline constexpr const char* kCT5PresetValueDidChangeNotification = "presetValueDidChange";
inline constexpr const char* kCT5PresetValueKeyPathKey = "keyPath";
// Posted with no object when an overlay's text size changed.
inline constexpr const char* kCT5TextSizeUpdatedNotification = "textSizeUpdated";

void CT5PostPresetValueDidChange(const std::shared_ptr<CT5Preset>& preset, const std::string& keyPath);

// The Unicode decimal digits of the text, in order (no point, no sign).
QString CT5DigitsOnlyText(const QString& text);
// Colours between the preset and the views (none gives an invalid colour).
QColor CT5QColorFromArchivableColor(const std::shared_ptr<platform::ArchivableColor>& color);
std::shared_ptr<platform::ArchivableColor> CT5ArchivableColorFromQColor(const QColor& color);
// Shows a colour as the background of a widget, or the plain background.
void CT5ShowBackgroundColor(QWidget* widget, bool draw, const QColor& color);
// The same for a field whose text must stay readable on the colour: its text
// is drawn black on light colours and white on dark ones.
void CT5ShowBackgroundColorBehindText(QWidget* field, bool draw, const QColor& color);
// Black or white, whichever reads better on the colour laid over `base`.
QColor CT5ReadableTextColorOn(const QColor& background, const QColor& base);

// Fields whose identifier is "numericOnlyTextBox" keep only digits.
inline constexpr const char* kCT5NumericOnlyIdentifier = "numericOnlyTextBox";

struct CT5PresetEditorServices {
  // Leaves the editor, shows the queue again and writes every preset.
  std::function<void()> closePresetEditView;
  std::function<void(const std::shared_ptr<CT5Preset>&)> openPreviewWindowForPreset;
  // The relay of overlay cells between the tabs and the preview window; the
  // sender is the tab or the preview window controller.
  std::function<void(const void* sender)> overlayPositioningElementDidChange;
  std::function<void()> openColorLUTWindow;
  // Flushes the settings store; the standard store's synchronize when unset.
  std::function<void()> synchronizeDefaults;
  // Runs the open panels; a panel without a presenter answers Cancel.
  std::shared_ptr<CT5ModalPresenter> presenter;
  // Shows a folder in the file manager.
  std::function<void(const std::string& path)> revealPath;
};

class CT5EditPresetViewController : public QWidget {
 public:
  explicit CT5EditPresetViewController(QWidget* parent = nullptr) : QWidget(parent) {}

  std::shared_ptr<CT5Preset> presetToEdit() const { return preset_; }
  virtual void setPresetToEdit(std::shared_ptr<CT5Preset> preset) { preset_ = std::move(preset); }
  virtual void viewBeingLoadedIntoSuperView() {}
  virtual void synchronizeInterfaceForLoadedPresetKeyPath(const std::string&) {}

  void setServices(std::shared_ptr<CT5PresetEditorServices> services) { services_ = std::move(services); }
  const std::shared_ptr<CT5PresetEditorServices>& services() const { return services_; }

 protected:
  using PresetFlagGetter = bool (CT5Preset::*)() const;
  using PresetFlagSetter = void (CT5Preset::*)(bool);
  // A switch bound to a flag of the edited preset; `afterChange` runs after
  // a click wrote the flag.
  QCheckBox* addPresetSwitch(QWidget* parent, const QString& title, PresetFlagGetter getter, PresetFlagSetter setter,
                             std::function<void()> afterChange = {});
  // Sets every bound switch from the edited preset.
  void reloadPresetSwitches();
  using PresetColorGetter = std::shared_ptr<platform::ArchivableColor> (CT5Preset::*)() const;
  // A colour well: a small button that opens the colour panel on the edited
  // preset's colour and hands the colour chosen to `chosen`. Its accessible
  // name says what the colour colours ("Timecode box colour").
  QPushButton* addColorWell(QWidget* parent, const char* objectName, const QString& accessibleName,
                            PresetColorGetter current, std::function<void(const QColor&)> chosen);
  void synchronizeDefaults() const;
  void overlayPositioningElementDidChange() const;
  // Runs the work on a later turn of the main queue, unless this tab is gone.
  void onMainQueueLater(std::function<void()> work);

 private:
  struct PresetSwitch {
    QPointer<QCheckBox> box;
    PresetFlagGetter getter;
  };
  std::shared_ptr<CT5Preset> preset_;
  std::vector<PresetSwitch> switches_;
  std::shared_ptr<CT5PresetEditorServices> services_ = std::make_shared<CT5PresetEditorServices>();
};
