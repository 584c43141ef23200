/*
 * Builds the preset editor's window content and moves its six tabs between a hidden holder and one
 * visible container. The titles, image names, buttons and tab controllers are parallel arrays, so
 * one index means the same tab in all of them. Showing a tab reparents it, lets it prepare itself,
 * stores its index in the preset and then redraws the buttons from that stored index. A preset
 * therefore has to be set before its last tab is loaded, as the function at the end does. The
 * title field writes the preset's name when its editing ends. Closing and previewing are passed on
 * to callbacks in the services.
 */
#include "app/interface/CT5EditPresetTopLevelViewController.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <mutex>

#include "app/interface/CT5EditPresetAudioViewController.h"
#include "app/interface/CT5EditPresetColorCorrectionViewController.h"
#include "app/interface/CT5EditPresetGeneralViewController.h"
#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetVideoViewController.h"
#include "app/interface/CT5EditPresetWatermarkViewController.h"

namespace {
// In the order of tabs_ and of both image name lists; moving a title alone would label the wrong
// page.
constexpr const char* kTabTitles[] = {"General", "Video", "Audio", "Timecode", "Watermark", "Color Correction"};

// The row of tab buttons and its buttons, told apart by their type so that
// assistive technologies see a page tab list of page tabs: a tab is
// selected while its page is shown, and its Press shows its page.
class EditorTabList : public QWidget {
 public:
  using QWidget::QWidget;
};
class EditorTabButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
};

class EditorTabListAccessible : public QAccessibleWidget {
 public:
  explicit EditorTabListAccessible(QWidget* list) : QAccessibleWidget(list, QAccessible::PageTabList) {}
};

class EditorTabAccessible : public QAccessibleWidget {
 public:
  explicit EditorTabAccessible(QWidget* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name ? button()->text() : QAccessibleWidget::text(kind);
  }
  // The buttons are checkable only to draw the mark. Reporting that as it is would make a tab
  // sound like a check box, so the checked state is given as selected instead.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.selected = button()->isChecked();
    state.checkable = false;
    state.checked = false;
    return state;
  }
  QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
  // Goes through click(), so an assistive press runs the same handler as the mouse. Other action
  // names are ignored.
  void doAction(const QString& action) override {
    if (action == QAccessibleActionInterface::pressAction()) button()->click();
  }

 private:
  // The cast holds because the factory creates this interface for an EditorTabButton and nothing
  // else.
  QPushButton* button() const { return static_cast<QPushButton*>(widget()); }
};

// Neither class has a Q_OBJECT macro, so the class name Qt passes is that of a base class and
// cannot tell them apart; the dynamic casts do. Null for other objects lets Qt go on to its other
// factories.
QAccessibleInterface* EditorTabsAccessibleFactory(const QString&, QObject* object) {
  if (auto* list = dynamic_cast<EditorTabList*>(object)) return new EditorTabListAccessible(list);
  if (auto* tab = dynamic_cast<EditorTabButton*>(object)) return new EditorTabAccessible(tab);
  return nullptr;
}

// A widget announces itself while it is built, before it is of its own
// class: the interface made then is dropped, so the next one is the tab's.
void ForgetInterfaceMadeWhileBuilding(QWidget* widget) {
  // While the QPushButton or QWidget constructor runs, the dynamic casts in the factory fail and
  // Qt caches a plain interface. Deleting it by its id clears that cache entry, and the next query
  // reaches the factory with the finished object.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}
}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const CT5PresetEditorTabImages& CT5OrderedOnImageNames() {
  static const CT5PresetEditorTabImages names = {"General blue-1",  "Video blue-1",     "Audio blue-1",
                                                 "timecode blue-1", "watermark blue-1", "Color blue-1"};
  return names;
}

const CT5PresetEditorTabImages& CT5OrderedOffImageNames() {
  static const CT5PresetEditorTabImages names = {"General-01",  "Video-01",     "Audio-01",
                                                 "timecode-01", "watermark-01", "Color-01"};
  return names;
}

// Starts from a copy of the unselected names and replaces at most one. Index 3 changes only the
// fourth name to "timecode blue-1"; index 6 is past the end and changes nothing.
CT5PresetEditorTabImages CT5PresetEditorTabImagesForIndex(uint64_t selectedIndex) {
  CT5PresetEditorTabImages images = CT5OrderedOffImageNames();
  if (selectedIndex < images.size()) images[selectedIndex] = CT5OrderedOnImageNames()[selectedIndex];
  return images;
}

CT5EditPresetTopLevelViewController::CT5EditPresetTopLevelViewController(
    std::shared_ptr<CT5PresetEditorServices> services, QWidget* parent)
    : CT5EditPresetViewController(parent) {
  setObjectName("CT5EditPresetView");
  if (services) setServices(services);
  setFocusPolicy(Qt::StrongFocus);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  textPresetTitle_ = new QLineEdit(this);
  textPresetTitle_->setObjectName("textPresetTitle");
  textPresetTitle_->setPlaceholderText("Preset Name");
  top->addWidget(textPresetTitle_, 1);
  auto* preview = new QPushButton("Preview", this);
  auto* close = new QPushButton("Close", this);
  top->addWidget(preview);
  top->addWidget(close);
  layout->addLayout(top);
  connect(preview, &QPushButton::clicked, this, [this] { showPreview(); });
  connect(close, &QPushButton::clicked, this, [this] { closeButtonPressed(); });
  connect(textPresetTitle_, &QLineEdit::editingFinished, this, [this] { controlTextDidEndEditing(textPresetTitle_); });

  static std::once_flag accessibleTabs;
  // A factory is installed for the whole application, so a second editor must not add it again.
  std::call_once(accessibleTabs, [] { QAccessible::installFactory(&EditorTabsAccessibleFactory); });
  auto* tabList = new EditorTabList(this);
  tabList->setObjectName("presetEditorTabs");
  tabList->setAccessibleName("Preset editor tabs");
  auto* buttons = new QHBoxLayout(tabList);
  buttons->setContentsMargins(0, 0, 0, 0);
  for (size_t i = 0; i < kCT5PresetEditorTabCount; ++i) {
    auto* button = new EditorTabButton(kTabTitles[i], tabList);
    button->setCheckable(true);
    button->setFlat(true);
    buttons->addWidget(button);
    tabButtons_[i] = button;
    // A click on the tab shown keeps it shown and marked, as any other does.
    connect(button, &QPushButton::clicked, this, [this, i] {
      // Captures the index and not the controller, because tabs_ is still empty here and is filled
      // further down.
      loadPresetEditViewForController(tabs_[i]);
      // A click flips a checkable button before this runs, so clicking the shown tab would leave
      // it unchecked. The load returns early in that case, hence the separate call to restore the
      // mark.
      rebuildTabImages();
    });
  }
  buttons->addStretch();
  layout->addWidget(tabList);
  // Has to wait until the row and its buttons are fully constructed; an interface made earlier
  // would be the plain one again.
  ForgetInterfaceMadeWhileBuilding(tabList);
  for (QPushButton* button : tabButtons_) ForgetInterfaceMadeWhileBuilding(button);

  activeViewContainer_ = new QWidget(this);
  activeViewContainer_->setObjectName("activeViewContainer");
  auto* containerLayout = new QVBoxLayout(activeViewContainer_);
  containerLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(activeViewContainer_, 1);
  // The tabs that are not shown live under this hidden widget, so they keep their state and stay
  // owned by the editor.
  tabHolder_ = new QWidget(this);
  tabHolder_->hide();

  // The six tabs, loaded in index order; the General tab is shown first.
  tabs_ = {
      new CT5EditPresetGeneralViewController(tabHolder_),   new CT5EditPresetVideoViewController(tabHolder_),
      new CT5EditPresetAudioViewController(tabHolder_),     new CT5EditPresetTimecodeViewController(tabHolder_),
      new CT5EditPresetWatermarkViewController(tabHolder_), new CT5EditPresetColorCorrectionViewController(tabHolder_)};
  // Each tab gets the services before the first one is shown, since showing a tab runs its own
  // code.
  for (CT5EditPresetViewController* tab : tabs_) tab->setServices(this->services());
  loadPresetEditViewForController(tabs_[0]);
}

// This cast and the five below rely on the order in which the constructor fills tabs_. They are
// defined here because the cast needs the complete tab classes, which the header only declares.
CT5EditPresetGeneralViewController* CT5EditPresetTopLevelViewController::generalViewController() const {
  return static_cast<CT5EditPresetGeneralViewController*>(tabs_[0]);
}
CT5EditPresetVideoViewController* CT5EditPresetTopLevelViewController::videoViewController() const {
  return static_cast<CT5EditPresetVideoViewController*>(tabs_[1]);
}
CT5EditPresetAudioViewController* CT5EditPresetTopLevelViewController::audioViewController() const {
  return static_cast<CT5EditPresetAudioViewController*>(tabs_[2]);
}
CT5EditPresetTimecodeViewController* CT5EditPresetTopLevelViewController::timecodeViewController() const {
  return static_cast<CT5EditPresetTimecodeViewController*>(tabs_[3]);
}
CT5EditPresetWatermarkViewController* CT5EditPresetTopLevelViewController::watermarkViewController() const {
  return static_cast<CT5EditPresetWatermarkViewController*>(tabs_[4]);
}
CT5EditPresetColorCorrectionViewController* CT5EditPresetTopLevelViewController::colorCorrectionViewController() const {
  return static_cast<CT5EditPresetColorCorrectionViewController*>(tabs_[5]);
}

// Hands the preset to the tabs without changing which one is shown. A null preset is passed on too
// and empties the title.
void CT5EditPresetTopLevelViewController::setPresetToEdit(std::shared_ptr<CT5Preset> preset) {
  for (CT5EditPresetViewController* tab : tabs_) tab->setPresetToEdit(preset);
  CT5EditPresetViewController::setPresetToEdit(preset);
  textPresetTitle_->setText(preset ? QString::fromStdString(preset->moniker()) : QString());
}

void CT5EditPresetTopLevelViewController::loadLastViewedSubViewForPreset(const std::shared_ptr<CT5Preset>& preset) {
  if (!preset) return;
  // For a null preset the current tab stays.
  loadPresetEditViewForController(viewControllerForPresetViewIndex(preset->selectedViewIndex()));
}

CT5EditPresetViewController* CT5EditPresetTopLevelViewController::viewControllerForPresetViewIndex(
    uint64_t index) const {
  // A stored index of 0 or of 6 and above falls back to the General tab, so a value outside the
  // tabs never reaches the array.
  return index >= 1 && index <= 5 ? tabs_[index] : tabs_[0];
}

uint64_t CT5EditPresetTopLevelViewController::indexForViewController(
    const CT5EditPresetViewController* controller) const {
  // Starts at 1 because 0 is already the answer when nothing matches.
  for (uint64_t index = 1; index < kCT5PresetEditorTabCount; ++index) {
    if (controller == tabs_[index]) return index;
  }
  return 0;
}

void CT5EditPresetTopLevelViewController::enumerateIndexesForViewControllers(
    const std::function<void(uint64_t, CT5EditPresetViewController*, bool*)>& block) const {
  if (!block) return;
  for (uint64_t index = 0; index < kCT5PresetEditorTabCount; ++index) {
    // Cleared before each call, so the block ends the walk only by setting it during that call.
    bool stop = false;
    block(index, tabs_[index], &stop);
    if (stop) return;
  }
}

void CT5EditPresetTopLevelViewController::loadPresetEditViewForController(CT5EditPresetViewController* controller) {
  if (!controller) return;
  // 1: already shown.
  if (controller->parentWidget() == activeViewContainer_) return;
  // 2-3: the container holds this tab alone, over its whole size.
  auto* layout = activeViewContainer_->layout();
  for (CT5EditPresetViewController* tab : tabs_) {
    if (tab && tab->parentWidget() == activeViewContainer_) {
      // The layout lets go of the old tab before it moves back to the holder. Without this pass
      // two tabs would share the container.
      layout->removeWidget(tab);
      tab->setParent(tabHolder_);
    }
  }
  controller->setParent(activeViewContainer_);
  // The layout may place the tab only later, so the size is set at once for the code that runs
  // below.
  controller->setGeometry(0, 0, activeViewContainer_->width(), activeViewContainer_->height());
  layout->addWidget(controller);
  // Qt hides a widget when its parent changes, so it has to be shown again explicitly.
  controller->show();
  activeViewController_ = controller;
  ++tabLoadCount_;
  // 4-5.
  controller->viewBeingLoadedIntoSuperView();
  // Only a scroll area directly under the tab goes back to the top; scroll areas nested deeper
  // keep their position.
  if (auto* scroll = controller->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
    scroll->verticalScrollBar()->setValue(0);
  }
  // 6-7.
  if (auto preset = presetToEdit()) preset->setSelectedViewIndex(indexForViewController(controller));
  rebuildTabImages();
}

void CT5EditPresetTopLevelViewController::rebuildTabImages() {
  const auto preset = presetToEdit();
  const uint64_t selected = preset ? preset->selectedViewIndex() : 0;
  tabImages_ = CT5PresetEditorTabImagesForIndex(selected);
  for (size_t i = 0; i < kCT5PresetEditorTabCount; ++i) {
    // Comparing names works because the selected and unselected names differ for every tab.
    const bool on = tabImages_[i] == CT5OrderedOnImageNames()[i];
    // setChecked does not emit clicked, so this does not start another load.
    tabButtons_[i]->setChecked(on);
    tabButtons_[i]->setProperty("imageName", QString::fromStdString(tabImages_[i]));
    QFont font = tabButtons_[i]->font();
    font.setBold(on);
    tabButtons_[i]->setFont(font);
  }
}

void CT5EditPresetTopLevelViewController::closeButtonPressed() {
  // Both the services and the callback may be unset; the button then does nothing.
  if (services() && services()->closePresetEditView) services()->closePresetEditView();
}

void CT5EditPresetTopLevelViewController::showPreview() {
  // The preset is passed as it is, null included.
  if (services() && services()->openPreviewWindowForPreset) services()->openPreviewWindowForPreset(presetToEdit());
}

void CT5EditPresetTopLevelViewController::controlTextDidEndEditing(QLineEdit* field) {
  // Giving up the focus below makes the field emit editingFinished again. The flag stops that
  // nested call, which would otherwise post a second Return.
  if (field != textPresetTitle_ || endingEdit_) return;
  endingEdit_ = true;
  // An empty title is not stored, so the preset keeps its old name. An unchanged one is not
  // announced either, which spares observers a change that did not happen.
  if (auto preset = presetToEdit(); preset && !field->text().isEmpty()) {
    const std::string moniker = field->text().toStdString();
    if (moniker != preset->moniker()) {
      preset->setMoniker(moniker);
      CT5PostPresetValueDidChange(preset, "moniker");
    }
  }
  field->clearFocus();
  setFocus(Qt::OtherFocusReason);
  // A Return for the editor itself, as a repeat without text.
  QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true));
  ++syntheticReturnCount_;
  endingEdit_ = false;
}

void CT5EditPresetTopLevelViewController::keyPressEvent(QKeyEvent* event) {
  // Takes the Return posted when the title edit ends, recognised by its repeat flag, so it goes no
  // further. A Return key held down repeats with the same flag and is swallowed too; its first
  // press is not a repeat and goes to the base class.
  if (event->key() == Qt::Key_Return && event->isAutoRepeat()) {
    event->accept();
    return;
  }
  CT5EditPresetViewController::keyPressEvent(event);
}

void CT5OpenPresetEditorForPreset(CT5EditPresetTopLevelViewController& editor,
                                  const std::shared_ptr<CT5Preset>& preset) {
  // The order matters: loading a tab writes its index into the preset the editor holds. Done
  // first, it would store this preset's tab in the one edited before.
  editor.setPresetToEdit(preset);
  editor.loadLastViewedSubViewForPreset(preset);
}
