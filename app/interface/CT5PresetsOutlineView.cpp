/*
 * Turns a flat vector of row objects into a QTreeView and builds the cell widgets that draw those
 * rows. setRows stores the vector and fills the model with one top-level item per entry, so a
 * model row number is also an index into rows_, and the selection, preset lookup and menu code all
 * rely on that match. Cells are attached from outside as index widgets after setRows. The presets
 * outline then inspects these cells, not the row objects, to pick its menu, and the accessibility
 * classes use them as the list's children. User actions leave through the presets delegate or the
 * shared interface manager.
 */
#include "app/interface/CT5PresetsOutlineView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/interface/CT5InterfaceManager.h"

// An absent childNodes and an empty one give the same result, a leaf. The child pointers are
// copied, so a node may be shared by several parents or appear twice under one.
std::shared_ptr<CT5MainWindowOutlineTreeNode> CT5MainWindowOutlineTreeNode::treeNodeWithMoniker(
    const std::string& moniker, std::optional<std::string> cellIdentifier,
    const std::optional<std::vector<std::shared_ptr<CT5MainWindowOutlineTreeNode>>>& childNodes) {
  auto node = std::make_shared<CT5MainWindowOutlineTreeNode>();
  node->moniker = moniker;
  node->cellIdentifier = std::move(cellIdentifier);
  if (childNodes) {
    node->children.insert(node->children.end(), childNodes->begin(), childNodes->end());
  }
  return node;
}

// Works from the row's data and the given numbers alone, so it can be checked without a view. Rows
// without a tree node, which includes the dictionary rows that hold presets, keep the platform
// frame.
QRect CT5OutlineCellFrame(const QRect& platformFrame, const CT5OutlineRowObject& row, int boundsWidth,
                          int indentationPerLevel) {
  if (!row.treeNode) {
    return platformFrame;
  }
  QRect frame = platformFrame;
  if (row.treeNode->cellIdentifier == std::optional<std::string>(kCT5BannerCellIdentifier)) {
    // setX moves the left edge and leaves the right one in place, so the width changes too: x 20,
    // width 100 becomes x 0, width 120. setWidth must therefore come second to give the full
    // boundsWidth.
    frame.setX(0);
    frame.setWidth(boundsWidth);
    return frame;
  }
  // The width is reckoned from the level and the left edge from platformFrame. With level 2,
  // indentation 16 and bounds 300 the offset is 2 * 16 + 15 = 47 and the width 253. A platform x
  // of 32 then starts the cell at 47 and ends it at 300, exactly the bounds; another x shifts that
  // end by the same difference.
  const int offset = int(std::trunc(double(row.level) * indentationPerLevel + 15));
  const int width = boundsWidth - offset;
  frame.moveLeft(platformFrame.x() + 15);
  frame.setWidth(width);
  return frame;
}

CT5CellTextStyle CT5CellTextStyleForBackgroundStyle(int64_t style, std::optional<bool> rowViewIsSelected) {
  CT5CellTextStyle result;
  // A known row selection overrides the style passed in, so style 1 in an unselected row becomes
  // 0. Without a row view the style passes through unchanged, and values other than 1 get the dark
  // colour.
  result.style = rowViewIsSelected ? (*rowViewIsSelected ? 1 : 0) : style;
  result.textColour = result.style == 1 ? QColor::fromRgbF(1, 1, 1, 1) : QColor::fromRgbF(0, 0, 0, 0.85f);
  return result;
}

// One preset cell among the selected rows is enough for the preset options, even when group rows
// are selected with it. An empty selection counts as no presets selected, not as None.
CT5PresetsOutlineMenu CT5PresetsOutlineMenuChoice(bool delegateIsPresetsList,
                                                  const std::vector<bool>& selectedRowHasPresetEntryCell) {
  if (!delegateIsPresetsList) {
    return CT5PresetsOutlineMenu::None;
  }
  const bool presetSelected = std::find(selectedRowHasPresetEntryCell.begin(), selectedRowHasPresetEntryCell.end(),
                                        true) != selectedRowHasPresetEntryCell.end();
  return presetSelected ? CT5PresetsOutlineMenu::PresetOptions : CT5PresetsOutlineMenu::NoPresetsSelected;
}

CT5MainWindowOutlineView::CT5MainWindowOutlineView(QWidget* parent) : QTreeView(parent) {
  // The view owns this model as its parent. setRows casts model() to QStandardItemModel without a
  // check, so a model of another type must not be put in its place.
  setModel(new QStandardItemModel(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Replaces all rows. Clearing the model resets the view, which drops the selection and the index
// widgets, so cells and selection have to be set again afterwards. setRowTitlesDrawnByCells
// affects items as they are created and so must be called before this.
void CT5MainWindowOutlineView::setRows(std::vector<CT5OutlineRowObject> rows) {
  rows_ = std::move(rows);
  auto* items = static_cast<QStandardItemModel*>(model());
  items->clear();
  for (const auto& row : rows_) {
    std::string title;
    // A preset's name wins over a tree node's moniker; a row with neither, such as a group's
    // dictionary, gets an empty title.
    if (row.preset) {
      title = row.preset->moniker();
    } else if (row.treeNode) {
      title = row.treeNode->moniker;
    }
    auto* item = new QStandardItem();
    if (rowTitlesDrawnByCells_) {
      item->setData(QString::fromStdString(title), Qt::AccessibleTextRole);
    } else {
      item->setText(QString::fromStdString(title));
    }
    item->setEditable(false);
    items->appendRow(item);
  }
}

QRect CT5MainWindowOutlineView::frameOfOutlineCellAtRow(int64_t) const { return QRect(); }

QRect CT5MainWindowOutlineView::frameOfCellAtColumn(int column, int64_t row) const {
  if (row < 0 || size_t(row) >= rows_.size()) {
    return QRect();
  }
  // Items are all top level in the model, so the row's real depth comes from rows_ and is applied
  // by CT5OutlineCellFrame.
  const QRect platformFrame = visualRect(model()->index(int(row), column));
  return CT5OutlineCellFrame(platformFrame, rows_[size_t(row)], viewport()->width(), indentation());
}

CT5IndexSet CT5MainWindowOutlineView::selectedRowAndRightClickIndexes() const {
  CT5IndexSet selected;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    selected.push_back(uint64_t(index.row()));
  }
  // selectedRows() gives no promise of row order, so the indexes are sorted here to hand callers
  // an ascending set.
  std::sort(selected.begin(), selected.end());
  return selected;
}

// Replaces the selection instead of adding to it, so an empty set clears it. Rows past the end are
// skipped: {1, 9} in a list of three selects row 1.
void CT5MainWindowOutlineView::selectRows(const CT5IndexSet& rows) {
  QItemSelection selection;
  for (uint64_t row : rows) {
    if (row < rows_.size()) {
      const QModelIndex index = model()->index(int(row), 0);
      selection.select(index, index);
    }
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Pointers are compared, so another preset object with the same name does not match. A null preset
// gives kCT5NotFound, because rows without a preset are passed over before the comparison.
int64_t CT5MainWindowOutlineView::indexForPreset(const std::shared_ptr<CT5Preset>& preset) const {
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row].isDictionary && rows_[row].preset && rows_[row].preset == preset) {
      return int64_t(row);
    }
  }
  return kCT5NotFound;
}

// Answers in row order whatever the order of the indexes, leaving out group rows and rows past the
// end. Duplicates are kept: an index given twice yields its preset twice.
std::vector<std::shared_ptr<CT5Preset>> CT5MainWindowOutlineView::presetsForIndexes(const CT5IndexSet& rows) const {
  CT5IndexSet sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::shared_ptr<CT5Preset>> presets;
  for (uint64_t row : sorted) {
    if (row < rows_.size() && rows_[row].isDictionary && rows_[row].preset) {
      presets.push_back(rows_[row].preset);
    }
  }
  return presets;
}

// The row must be inside the current selection as well as hold a preset; a right-click on an
// unselected row gives no menu. The menu is held by a QPointer, so the answer is also null once
// that menu has been destroyed.
QMenu* CT5MainWindowOutlineView::menuForRow(int64_t row) {
  if (row < 0 || size_t(row) >= rows_.size()) {
    return nullptr;
  }
  const auto& object = rows_[size_t(row)];
  const CT5IndexSet selected = selectedRowAndRightClickIndexes();
  const bool isSelected = std::find(selected.begin(), selected.end(), uint64_t(row)) != selected.end();
  return object.isDictionary && object.preset && isSelected ? menuAugmentPreset_.data() : nullptr;
}

void CT5MainWindowOutlineView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  // Empty space below the rows is passed as -1. An override may still answer with a menu there, as
  // the presets outline does, since it looks at the selection and not at the row.
  if (QMenu* menu = menuForRow(index.isValid() ? index.row() : -1)) {
    menu->popup(event->globalPos());
  }
  // Accepted even without a menu, so that the event does not travel on to the parent widget.
  event->accept();
}

namespace {

// What assistive technologies see of the presets list. Its rows are drawn
// by cell widgets, which the item view's own accessible tree never reaches
// (its cells have no children), so the list answers with its rows' cells in
// row order: each a tree item that holds the cell's controls, a preset's row
// checkable and ticked with its Toggle action, like its check box.
CT5PresetsOutlineView* OutlineOfCell(const QWidget* cell) {
  // Qt parents index widgets to the view's viewport, so the outline is found by climbing and not
  // by asking for the direct parent.
  for (QWidget* up = cell ? cell->parentWidget() : nullptr; up; up = up->parentWidget()) {
    if (auto* outline = dynamic_cast<CT5PresetsOutlineView*>(up)) return outline;
  }
  return nullptr;
}

// The outline's row whose cell this is; -1 when it has none.
int RowOfCell(const CT5PresetsOutlineView& outline, const QWidget* cell) {
  const QAbstractItemModel* rows = outline.model();
  for (int row = 0; row < rows->rowCount(); ++row) {
    if (outline.indexWidget(rows->index(row, 0)) == cell) return row;
  }
  return -1;
}

// Rows without a cell are skipped, so a position in this vector is not a row number: with cells at
// rows 1 and 3, entry 1 is the cell of row 3.
std::vector<QWidget*> RowCells(const CT5PresetsOutlineView& outline) {
  std::vector<QWidget*> cells;
  const QAbstractItemModel* rows = outline.model();
  for (int row = 0; row < rows->rowCount(); ++row) {
    if (QWidget* cell = outline.indexWidget(rows->index(row, 0))) cells.push_back(cell);
  }
  return cells;
}

// Child count, child and index lookup each rebuild the cell vector, so they share one numbering
// and follow setRows and setIndexWidget with no cache to refresh.
class PresetsOutlineAccessible : public QAccessibleWidget {
 public:
  explicit PresetsOutlineAccessible(CT5PresetsOutlineView* outline) : QAccessibleWidget(outline, QAccessible::Tree) {}
  int childCount() const override { return int(RowCells(outline()).size()); }
  QAccessibleInterface* child(int index) const override {
    const auto cells = RowCells(outline());
    return index >= 0 && size_t(index) < cells.size() ? QAccessible::queryAccessibleInterface(cells[size_t(index)])
                                                      : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    const auto cells = RowCells(outline());
    const auto found = std::find(cells.begin(), cells.end(), child->object());
    return found == cells.end() ? -1 : int(found - cells.begin());
  }

 private:
  // The constructor takes nothing but a CT5PresetsOutlineView, which is what makes this cast
  // valid.
  CT5PresetsOutlineView& outline() const { return *static_cast<CT5PresetsOutlineView*>(widget()); }
};

class PresetsRowAccessible : public QAccessibleWidget {
 public:
  explicit PresetsRowAccessible(QWidget* cell) : QAccessibleWidget(cell, QAccessible::TreeItem) {}

  // Must name the outline, which lists this cell as its child; the default would give the widget
  // parent, and the tree would not agree in both directions.
  QAccessibleInterface* parent() const override {
    CT5PresetsOutlineView* outline = OutlineOfCell(widget());
    return outline ? QAccessible::queryAccessibleInterface(outline) : QAccessibleWidget::parent();
  }
  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
    if (const auto* entry = dynamic_cast<const CT5PresetEntryTableCellView*>(widget())) {
      return entry->textField()->text();
    }
    if (const auto* banner = dynamic_cast<const CT5PresetBannerTableCellView*>(widget())) {
      return banner->textField()->text();
    }
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const CT5PresetsOutlineView* outline = OutlineOfCell(widget());
    // A cell outside an outline, or no longer attached to a row, gets -1 and keeps the plain
    // widget state without selection or row focus.
    const int row = outline ? RowOfCell(*outline, widget()) : -1;
    if (row >= 0) {
      const QModelIndex index = outline->model()->index(row, 0);
      state.selectable = true;
      state.focusable = true;
      state.selected = outline->selectionModel()->isSelected(index);
      // Keyboard focus stays with the outline while its current index moves, so a row counts as
      // focused when it is the current row of a focused outline.
      state.focused = outline->hasFocus() && outline->currentIndex().row() == row;
      if (outline->selectionMode() == QAbstractItemView::ExtendedSelection) state.extSelectable = true;
    }
    if (QCheckBox* box = checkBox()) {
      state.checkable = true;
      state.checked = box->isChecked();
    }
    return state;
  }
  // A preset's row ticks its preset (Toggle) and opens it in the editor
  // (Press), as Space and Return do from the keyboard.
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (checkBox()) {
      // Each prepend goes to the front, so Toggle ends up first, Press second and the inherited
      // actions after them. Banner cells have no check box and keep the inherited list.
      names.prepend(QAccessibleActionInterface::pressAction());
      names.prepend(QAccessibleActionInterface::toggleAction());
    }
    return names;
  }
  void doAction(const QString& action) override {
    if (QCheckBox* box = checkBox(); box && action == QAccessibleActionInterface::toggleAction()) {
      // toggle() emits the box's toggled signal, so this takes the same path as a click, including
      // the state announcement connected in the cell's constructor.
      box->toggle();
      return;
    }
    if (CT5PresetsOutlineView* outline = OutlineOfCell(widget());
        outline && checkBox() && action == QAccessibleActionInterface::pressAction()) {
      outline->editPresetAtRow(RowOfCell(*outline, widget()));
      return;
    }
    QAccessibleWidget::doAction(action);
  }

 private:
  QCheckBox* checkBox() const {
    const auto* entry = dynamic_cast<const CT5PresetEntryTableCellView*>(widget());
    return entry ? entry->activeCheckBox() : nullptr;
  }
};

// Qt asks installed factories about objects of many kinds. The class name is ignored in favour of
// the object's real type, and nullptr lets Qt go on to its other factories.
QAccessibleInterface* PresetsAccessibleFactory(const QString&, QObject* object) {
  if (auto* outline = dynamic_cast<CT5PresetsOutlineView*>(object)) return new PresetsOutlineAccessible(outline);
  if (dynamic_cast<CT5PresetEntryTableCellView*>(object) || dynamic_cast<CT5PresetBannerTableCellView*>(object)) {
    return new PresetsRowAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

}  // namespace

CT5PresetsOutlineView::CT5PresetsOutlineView(QWidget* parent) : CT5MainWindowOutlineView(parent) {
  setStyleSheet("QTreeView { background: transparent; }");
  // The factory list belongs to the whole process, so the first outline installs the factory and
  // later ones, on whatever thread, rely on it.
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(&PresetsAccessibleFactory); });
}

// The clicked row is ignored and the selection decides. A row counts as a preset when its column 0
// holds a preset entry cell at this moment, so a preset row whose cell has not been attached yet
// counts as none.
QMenu* CT5PresetsOutlineView::menuForRow(int64_t) {
  std::vector<bool> presetCells;
  for (uint64_t row : selectedRowAndRightClickIndexes()) {
    const QModelIndex index = model()->index(int(row), 0);
    presetCells.push_back(dynamic_cast<CT5PresetEntryTableCellView*>(indexWidget(index)) != nullptr);
  }
  // The choice is None when there is no delegate, so the two cases that use presetsDelegate_ are
  // reached only with one set.
  switch (CT5PresetsOutlineMenuChoice(presetsDelegate_ != nullptr, presetCells)) {
    case CT5PresetsOutlineMenu::PresetOptions:
      return presetsDelegate_->menuPresetOptions();
    case CT5PresetsOutlineMenu::NoPresetsSelected:
      return presetsDelegate_->menuNoPresetsSelected();
    case CT5PresetsOutlineMenu::None:
      break;
  }
  return nullptr;
}

CT5ShowHideTableCellView::CT5ShowHideTableCellView(QWidget* parent) : CT5TableCellView(parent) {
  setMouseTracking(true);
  // The button is a child of the cell and also points back to it, so both live and die together.
  // It is created here, before a derived constructor runs, which lets the banner place it in its
  // own layout.
  showHideButton_ = new CT5ShowHideButton(this);
  showHideButton_->setObjectName("showHideButton");
  showHideButton_->setFlat(true);
  showHideButton_->setTableCellView(this);
}

void CT5ShowHideTableCellView::enterEvent(QEnterEvent* event) {
  mouseOver_ = true;
  CT5TableCellView::enterEvent(event);
}

void CT5ShowHideTableCellView::leaveEvent(QEvent* event) {
  mouseOver_ = false;
  CT5TableCellView::leaveEvent(event);
}

CT5PresetBannerTableCellView::CT5PresetBannerTableCellView(QWidget* parent) : CT5ShowHideTableCellView(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  textField_ = new QLabel(this);
  layout->addWidget(textField_);
  // The stretch takes up the spare width and pushes the button to the right edge.
  layout->addStretch();
  layout->addWidget(showHideButton());
}

void CT5PresetBannerTableCellView::setBannerText(const std::string& text) {
  textField_->setText(QString::fromStdString(text));
}

namespace {

// Labels take their text colour from WindowText and buttons from ButtonText, so setting both
// serves either kind. Starting from the widget's own palette keeps its other colours.
void applyTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

}  // namespace

void CT5PresetBannerTableCellView::setBackgroundStyle(int64_t style, std::optional<bool> rowViewIsSelected) {
  const CT5CellTextStyle applied = CT5CellTextStyleForBackgroundStyle(style, rowViewIsSelected);
  applyTextColour(textField_, applied.textColour);
  showHideButton()->setText(showHideButton()->text());
  applyTextColour(showHideButton(), applied.textColour);
  showHideButton()->update();
}

CT5PresetEntryTableCellView::CT5PresetEntryTableCellView(QWidget* parent) : CT5TableCellView(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 0, 4, 0);
  activeCheckBox_ = new QCheckBox(this);
  activeCheckBox_->setObjectName("activeCheckBox");
  activeCheckBox_->setToolTip("Convert with this preset");
  // The row tells assistive technologies its ticked state as it changes.
  connect(activeCheckBox_, &QCheckBox::toggled, this, [this] {
    QAccessible::State changed;
    // In a state change event a set flag means that this state changed, not that it is now on. The
    // new value is read from the row's state(), which asks the check box.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  });
  layout->addWidget(activeCheckBox_);
  textField_ = new QLabel(this);
  textField_->setObjectName("textField");
  // A name is shown whole; the pane widens rather than cutting it.
  textField_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  layout->addWidget(textField_, 1);
  watchMarker_ = new QLabel(QStringLiteral("\u25C9"), this);
  watchMarker_->setObjectName("watchMarker");
  watchMarker_->setToolTip("Watch folders are active");
  // Stays hidden until setActiveWatchFolders(true).
  watchMarker_->setVisible(false);
  layout->addWidget(watchMarker_);
}

void CT5PresetEntryTableCellView::setPreset(std::shared_ptr<CT5Preset> preset) {
  preset_ = std::move(preset);
  textField_->setText(preset_ ? QString::fromStdString(preset_->moniker()) : QString());
  // A name longer than the pane is wide can still be read whole.
  textField_->setToolTip(textField_->text());
  activeCheckBox_->setAccessibleName("Convert with " + textField_->text());
  // Blocks toggled while the stored value is shown, so filling a cell does not look like a user's
  // tick to listeners or assistive technologies. The block ends with this function. A null preset
  // leaves the name empty and the box unticked.
  const QSignalBlocker quiet(activeCheckBox_);
  activeCheckBox_->setChecked(preset_ && preset_->active());
}

void CT5PresetEntryTableCellView::setActiveWatchFolders(bool active) { watchMarker_->setVisible(active); }

// Goes straight to the shared interface manager, whereas the accessible Press action reaches the
// editor through the outline's delegate.
void CT5PresetEntryTableCellView::editPreset() {
  CT5InterfaceManager::sharedInstance().openEditInterfaceForPreset(preset_);
}

// Recolours the name alone; the check box and the watch marker keep their own palettes.
void CT5PresetEntryTableCellView::setBackgroundStyle(int64_t style, std::optional<bool> rowViewIsSelected) {
  applyTextColour(textField_, CT5CellTextStyleForBackgroundStyle(style, rowViewIsSelected).textColour);
}

CT5TitleAndImageTableCellView::CT5TitleAndImageTableCellView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  labelFileName_ = new QLabel(this);
  layout->addWidget(labelFileName_);
}
