// The presets list of the main window's left pane: every preset under
// "Standard Presets" and "User Presets", with opening, adding, copying,
// removing, importing, exporting, sorting, hiding a group and the watch
// state. The tree and its rules live in CT5PresetsListModel (no Qt).
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5PresetManager.h"
#include "app/interface/CT5LogsWindowController.h"
#include "app/interface/CT5PresetsOutlineView.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

class QMenu;
class QPushButton;

inline constexpr const char* kCT5StandardPresetsGroupMoniker = "Standard Presets";
inline constexpr const char* kCT5UserPresetsGroupMoniker = "User Presets";
inline constexpr const char* kCT5PresetWatchFoldersDidChange = "kCT5PresetWatchFoldersDidChange";
inline constexpr const char* kCT5WatchStatusDidChange = "watchStatusDidChange";
inline constexpr const char* kCT5RequestWatchFolderToggle = "requestwatchFolderToggle";

// What the list asks of the interface manager's preset editor.
struct CT5PresetEditorHost {
  std::function<void()> closePresetEditView;
  std::function<bool()> presetIsBeingEdited;
  std::function<void(const std::shared_ptr<CT5Preset>&)> openEditInterfaceForPreset;
  std::function<void(const std::shared_ptr<CT5Preset>&)> saveCurrentPresetAndLoadNewPreset;
};

struct CT5PresetRow {
  std::string moniker;  // as it was when the tree was built
  std::shared_ptr<CT5Preset> preset;
  bool activeWatchFolders = false;
};

struct CT5PresetGroup {
  std::string moniker;
  std::vector<CT5PresetRow> children;
  bool hidden = false;
  // "Hide" for a shown group with presets, otherwise "Show".
  std::string showHideTitle() const { return !hidden && !children.empty() ? "Hide" : "Show"; }
};

struct CT5AlertText {
  std::string title;
  std::string message;
};

class CT5PresetsListModel {
 public:
  CT5PresetsListModel(std::shared_ptr<CT5PresetManager> presets, std::shared_ptr<platform::UserDefaults> defaults,
                      CT5PresetEditorHost editor);

  void loadOutlineTree();
  // Standard Presets first.
  const std::vector<CT5PresetGroup>& outlineRootDictionaries() const noexcept { return groups_; }
  CT5PresetManager& presetManager() { return *presets_; }
  CT5PresetEditorHost& editor() { return editor_; }

  // Flips the group's "hidden" and stores it under the group's setting.
  void toggleHidden(size_t group);
  void addNewPreset();
  void copyPresets(const CT5PresetList& presets);
  // Removes the user presets among them; answers the alert that names the
  // standard presets, which stay.
  std::optional<CT5AlertText> removePresets(const CT5PresetList& presets);
  static CT5AlertText standardPresetRemovalAlert(const std::vector<std::string>& monikers);
  void sortPresetsWithSortType(CT5PresetSortType type);
  // Rebuilds the tree also when nothing was imported.
  void importPresets(const std::vector<std::string>& paths);
  // A drop is taken when one of its files has the preset extension (any case).
  static bool dropIsAcceptable(const std::vector<std::string>& paths);
  // Answers whether one import succeeded; only then is the tree rebuilt.
  bool acceptDrop(const std::vector<std::string>& paths);
  // Refreshes the watch marker of every row whose moniker matches, case ignored.
  void watchFolderChanged(const std::string& presetName);
  std::string watchImageName() const;
  // Hands the first preset among them to the editor while it edits.
  void selectionChanged(const CT5PresetList& selected);
  // The row's check box: the preset is one the application converts with or
  // not, and the presets are written to the settings store at once.
  void setPresetActive(const std::shared_ptr<CT5Preset>& preset, bool active);

 private:
  std::shared_ptr<CT5PresetManager> presets_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  CT5PresetEditorHost editor_;
  std::vector<CT5PresetGroup> groups_;
};

// What an open panel of the list asks for.
struct CT5OpenPanelRequest {
  std::string message;
  std::string title;
  bool chooseFolders = false;  // folders only; otherwise files only
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = false;
  std::string allowedFileType;  // an extension without the dot; empty for any
};

class CT5PresetsViewController : public QWidget, public CT5PresetsOutlineDelegate {
 public:
  // Runs an open panel; empty when cancelled.
  using PathChooser = std::function<std::vector<std::string>(const CT5OpenPanelRequest& request)>;
  CT5PresetsViewController(std::shared_ptr<CT5PresetsListModel> model, CT5AlertRunner alert, PathChooser chooser,
                           QWidget* parent = nullptr);
  ~CT5PresetsViewController() override;

  CT5PresetsListModel& model() { return *model_; }
  CT5PresetsOutlineView* presetsOutlineView() const noexcept { return outline_; }
  CT5PresetsOutlineView* outlineView() const noexcept { return outline_; }
  QMenu* menuAddPresets() const noexcept { return menuAddPresets_; }
  QMenu* menuPresetOptions() override { return menuPresetOptions_; }
  QMenu* menuNoPresetsSelected() override { return menuNoPresetsSelected_; }
  QPushButton* addPresetsButton() const noexcept { return addButton_; }
  QPushButton* sortPresetsButton() const noexcept { return sortButton_; }
  QWidget* sortPresetsPopover() const noexcept { return sortPopover_; }
  QPushButton* sortPresetsAlphabeticallyButton() const noexcept { return sortAlphabeticallyButton_; }
  QPushButton* sortPresetsByEnabledButton() const noexcept { return sortByEnabledButton_; }
  QPushButton* watchButton() const noexcept { return watchButton_; }
  const std::string& watchImage() const noexcept { return watchImage_; }

  // The cells shown now: a group's banner, a preset's row (nullptr when the
  // preset has no row, for example in a collapsed group).
  CT5PresetBannerTableCellView* bannerCell(size_t group) const;
  CT5PresetEntryTableCellView* entryCell(const std::shared_ptr<CT5Preset>& preset) const;
  QPushButton* showHideButton(size_t group) const;
  bool groupIsExpanded(size_t group) const;

  void loadOutlineTree();
  void selectPreset(const std::shared_ptr<CT5Preset>& preset);
  CT5PresetList selectedPresets() const;
  void editSelectedPreset();
  // "Remove Presets" and the delete keys: the standard presets among the
  // chosen ones are named in an alert and stay; the others go to the
  // removal prompt when one is set (`deleteKey` says which control asked),
  // else they are removed at once.
  using RemovalPrompt = std::function<void(const CT5PresetList& presets, bool deleteKey)>;
  void setRemovalPrompt(RemovalPrompt prompt) { removalPrompt_ = std::move(prompt); }
  // The presets of the selected rows, or of the rows the last right-click
  // chose when none is selected.
  void removeSelectedPresets();
  // The presets of those rows (rows without a preset give nothing).
  void removeSelectedPresetsAtIndexes(const CT5IndexSet& rows, bool deleteKey = false);
  // Closes the editor, removes the user presets among them and rebuilds the
  // list; the standard ones are named in an alert.
  void removePresets(const CT5PresetList& presets);
  void copySelectedPresets();
  void addNewPreset();
  void showAddPresetsPopoverOptions();
  void showSortPresetsPopoverOptions();
  void sortPresetsOptionButtonPressed(QObject* sender);
  // The lists' direct sorts, by name and by enabled; the list shows the new
  // order at once.
  void sortPresetsByAlphaNumericAction();
  void sortPresetByEnabledAction();
  void showHideButtonPressed(size_t group);
  void exportSelectedPresets();
  void importPresets();
  void toggleWatchState();
  // "kCT5PresetWatchFoldersDidChange" (object: the preset's name) and
  // "watchStatusDidChange"; the watch image is set at load with none.
  void watchFolderChangeNotification(const platform::Notification& notification);
  void updateWatchFolderImageNotification(const platform::Notification* notification);
  // Called as the menu over preset rows opens; has no effect.
  void openPresetOptionsMenu() {}
  // The row's preset in the editor: a double click, Return or Enter on the
  // focused row, or an assistive technology's Press on the row.
  void editPresetAtRow(int64_t row) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reloadData();
  // Ticks or clears the check box of the row that has the keyboard focus.
  bool toggleCurrentPresetCheckBox();
  void buildMenus();
  void updateCellTextColours();

  std::shared_ptr<CT5PresetsListModel> model_;
  CT5AlertRunner alert_;
  PathChooser chooser_;
  RemovalPrompt removalPrompt_;
  std::string watchImage_;
  CT5PresetsOutlineView* outline_ = nullptr;
  // One per group, and the row of each group's banner.
  std::vector<CT5PresetBannerTableCellView*> banners_;
  std::vector<int> bannerRows_;
  QMenu* menuAddPresets_ = nullptr;
  QMenu* menuPresetOptions_ = nullptr;
  QMenu* menuNoPresetsSelected_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* sortButton_ = nullptr;
  QWidget* sortPopover_ = nullptr;
  QPushButton* sortAlphabeticallyButton_ = nullptr;
  QPushButton* sortByEnabledButton_ = nullptr;
  QPushButton* watchButton_ = nullptr;
};
