// The outline views and cells of the side lists: rows map to presets, the
// context menu follows the selection, group rows span the whole width and
// carry a Show/Hide button, preset rows carry their preset.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QTreeView>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5Preset.h"
#include "app/interface/CT5InterfaceServices.h"
#include "app/interface/CT5SmallViews.h"

inline constexpr int64_t kCT5NotFound = INT64_MAX;
inline constexpr const char* kCT5BannerCellIdentifier = "BannerCell";
inline constexpr const char* kCT5PresetEntryCellIdentifier = "PresetEntryCell";

// A node of a side list.
class CT5MainWindowOutlineTreeNode {
 public:
  static std::shared_ptr<CT5MainWindowOutlineTreeNode> treeNodeWithMoniker(
      const std::string& moniker, std::optional<std::string> cellIdentifier,
      const std::optional<std::vector<std::shared_ptr<CT5MainWindowOutlineTreeNode>>>& childNodes);

  std::string moniker;
  std::optional<std::string> cellIdentifier;
  std::vector<std::shared_ptr<CT5MainWindowOutlineTreeNode>> children;

  uint64_t numberOfChildren() const { return children.size(); }
  bool isLeaf() const { return children.empty(); }
};

// What a row of a side list represents: a tree node, or a dictionary (a
// group's, or one holding a preset under "preset").
struct CT5OutlineRowObject {
  std::shared_ptr<CT5MainWindowOutlineTreeNode> treeNode;
  bool isDictionary = false;
  std::shared_ptr<CT5Preset> preset;
  // The row's level in the outline (0 for top-level rows).
  int level = 0;
};

// The frame of a cell: group cells ("BannerCell") span the outline's whole
// width; other tree-node cells start 15 points further in and end at the
// outline's edge; cells of rows of any other kind keep the given frame.
QRect CT5OutlineCellFrame(const QRect& platformFrame, const CT5OutlineRowObject& row, int boundsWidth,
                          int indentationPerLevel);

// The text colour of a group or preset cell for a background style; when the
// cell sits in a row view, the style is first replaced by the row's
// selection (1 selected, 0 not). Answers the style applied as well.
struct CT5CellTextStyle {
  int64_t style = 0;
  QColor textColour;
};
CT5CellTextStyle CT5CellTextStyleForBackgroundStyle(int64_t style, std::optional<bool> rowViewIsSelected);

// Which menu the presets outline shows.
enum class CT5PresetsOutlineMenu { None, NoPresetsSelected, PresetOptions };
// `delegateIsPresetsList`: the outline's delegate is the presets list;
// `selectedRowHasPresetEntryCell`: whether each selected row has, at that
// moment, a preset entry cell in column 0.
CT5PresetsOutlineMenu CT5PresetsOutlineMenuChoice(bool delegateIsPresetsList,
                                                  const std::vector<bool>& selectedRowHasPresetEntryCell);

class CT5MainWindowOutlineView : public QTreeView {
 public:
  explicit CT5MainWindowOutlineView(QWidget* parent = nullptr);

  void setRows(std::vector<CT5OutlineRowObject> rows);
  const std::vector<CT5OutlineRowObject>& rows() const { return rows_; }
  // Lists whose rows are drawn by cell widgets keep the titles out of the
  // rows' own text (they stay the rows' accessible text), so that nothing
  // shows through a cell.
  void setRowTitlesDrawnByCells(bool drawnByCells) { rowTitlesDrawnByCells_ = drawnByCells; }

  void setMenuAugmentPreset(QMenu* menu) { menuAugmentPreset_ = menu; }
  QMenu* menuAugmentPreset() const { return menuAugmentPreset_; }

  // No disclosure triangle: groups open and close through their buttons.
  QRect frameOfOutlineCellAtRow(int64_t row) const;
  QRect frameOfCellAtColumn(int column, int64_t row) const;
  CT5IndexSet selectedRowAndRightClickIndexes() const;
  void selectRows(const CT5IndexSet& rows);
  // The first row holding the preset (object identity); kCT5NotFound if none.
  int64_t indexForPreset(const std::shared_ptr<CT5Preset>& preset) const;
  std::vector<std::shared_ptr<CT5Preset>> presetsForIndexes(const CT5IndexSet& rows) const;
  // The menu for a right-click on a row (-1: no row).
  virtual QMenu* menuForRow(int64_t row);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::vector<CT5OutlineRowObject> rows_;
  QPointer<QMenu> menuAugmentPreset_;
  bool rowTitlesDrawnByCells_ = false;
};

// The presets list's delegate as the outline asks it for menus.
class CT5PresetsOutlineDelegate {
 public:
  virtual ~CT5PresetsOutlineDelegate() = default;
  virtual QMenu* menuNoPresetsSelected() = 0;
  virtual QMenu* menuPresetOptions() = 0;
  // Opens the preset of the row in the editor.
  virtual void editPresetAtRow(int64_t row) { (void)row; }
};

class CT5PresetsOutlineView : public CT5MainWindowOutlineView {
 public:
  explicit CT5PresetsOutlineView(QWidget* parent = nullptr);
  void setPresetsDelegate(CT5PresetsOutlineDelegate* delegate) { presetsDelegate_ = delegate; }
  QColor backgroundColor() const { return Qt::transparent; }
  QMenu* menuForRow(int64_t row) override;
  // Hands the row to the delegate's editPresetAtRow.
  void editPresetAtRow(int64_t row) {
    if (presetsDelegate_) presetsDelegate_->editPresetAtRow(row);
  }

 private:
  CT5PresetsOutlineDelegate* presetsDelegate_ = nullptr;
};

class CT5ShowHideTableCellView : public CT5TableCellView {
 public:
  explicit CT5ShowHideTableCellView(QWidget* parent = nullptr);
  static std::optional<std::string> cellIdentifier() { return std::nullopt; }

  CT5ShowHideButton* showHideButton() const { return showHideButton_; }
  bool displayShowHideButton() const { return false; }
  std::string showText;
  std::string hideText;
  bool mouseOver() const { return mouseOver_; }
  void showHideButtonPressed() {}

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  CT5ShowHideButton* showHideButton_;
  bool mouseOver_ = false;
};

class CT5PresetBannerTableCellView : public CT5ShowHideTableCellView {
 public:
  explicit CT5PresetBannerTableCellView(QWidget* parent = nullptr);
  static std::optional<std::string> cellIdentifier() { return kCT5BannerCellIdentifier; }
  void setBannerText(const std::string& text);
  std::string bannerText() const { return textField_->text().toStdString(); }
  QLabel* textField() const { return textField_; }
  void setBackgroundStyle(int64_t style, std::optional<bool> rowViewIsSelected);

 private:
  QLabel* textField_;
};

// A preset row: the check box that makes the preset one the application
// converts with (its `active`), the preset's name and the marker of active
// watch folders.
class CT5PresetEntryTableCellView : public CT5TableCellView {
 public:
  explicit CT5PresetEntryTableCellView(QWidget* parent = nullptr);
  static std::optional<std::string> cellIdentifier() { return kCT5PresetEntryCellIdentifier; }
  // Shows the preset's name and `active` (without announcing a change).
  void setPreset(std::shared_ptr<CT5Preset> preset);
  std::shared_ptr<CT5Preset> preset() const { return preset_; }
  QLabel* textField() const { return textField_; }
  QCheckBox* activeCheckBox() const { return activeCheckBox_; }
  QLabel* watchMarker() const { return watchMarker_; }
  void setActiveWatchFolders(bool active);
  // Opens the editor on the cell's preset.
  void editPreset();
  void setBackgroundStyle(int64_t style, std::optional<bool> rowViewIsSelected);

 private:
  std::shared_ptr<CT5Preset> preset_;
  QCheckBox* activeCheckBox_;
  QLabel* textField_;
  QLabel* watchMarker_;
};

class CT5PresetsTableCellView : public QWidget {
 public:
  using QWidget::QWidget;
};

class CT5TitleAndImageTableCellView : public QWidget {
 public:
  explicit CT5TitleAndImageTableCellView(QWidget* parent = nullptr);
  QLabel* labelFileName() const { return labelFileName_; }

 private:
  QLabel* labelFileName_;
};
