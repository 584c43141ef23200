// Small views used across the windows: a flipped view, a view that ends
// text editing when clicked, a table that reports the delete keys, the base
// of the side lists' cells and a toolbar button that reports the pointer.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/interface/CT5InterfaceServices.h"

class QKeyEvent;
class QMimeData;

// The local file paths a drag or drop carries, in order; other URLs are skipped.
std::vector<std::string> CT5LocalFilePaths(const QMimeData* mime);

// Shows a file in the desktop's file manager: selected in its folder through
// the file-manager interface of the session bus (org.freedesktop.FileManager1
// ShowItems) where one answers, else the folder holding it opens with the
// desktop's default application. The two ways can be replaced in tests.
struct CT5FileManagerAccess {
  std::function<bool(const std::string& fileURI)> showItems;
  std::function<void(const std::string& folder)> openFolder;
};
CT5FileManagerAccess CT5DesktopFileManagerAccess();
void CT5ShowInFileManager(const std::string& filePath,
                          const CT5FileManagerAccess& access = CT5DesktopFileManagerAccess());

// The delete keys of a key event: Backspace (U+0008), Delete (U+007F) and
// Forward Delete (U+F728), which Qt reports as Key_Backspace and Key_Delete.
bool CT5IsDeleteCharacter(char32_t character);
bool CT5KeyEventIsDelete(const QKeyEvent& event);
// Command-key modifiers are Ctrl here.
bool CT5KeyEventHasCommand(const QKeyEvent& event);

// Its coordinates start at the top-left corner (as every Qt widget's do).
class CT5FlippedView : public QWidget {
 public:
  using QWidget::QWidget;
  bool isFlipped() const { return true; }
};

// A click first takes the focus from the text field being edited, which ends
// its editing, then is handled as usual.
class CT5ClickView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class CT5TableView;
class CT5TableViewDelegate {
 public:
  virtual ~CT5TableViewDelegate() = default;
  virtual void deleteKeyPressedOnSelectedRows(const CT5IndexSet& rows, CT5TableView* tableView) = 0;
};

// Reports the delete keys with the selected rows to its delegate and
// consumes them; every other key (and every key without a delegate) goes to
// the plain table.
class CT5TableView : public QTableView {
 public:
  using QTableView::QTableView;
  void setTableDelegate(std::weak_ptr<CT5TableViewDelegate> delegate) { delegate_ = std::move(delegate); }
  CT5IndexSet selectedRowIndexes() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::weak_ptr<CT5TableViewDelegate> delegate_;
};

// The base of the side lists' cells; subclasses answer the identifier under
// which the presets list makes them.
class CT5TableCellView : public QWidget {
 public:
  using QWidget::QWidget;
  static std::optional<std::string> cellIdentifier() { return std::nullopt; }
};

class CT5ToolBarButton;
class CT5ToolBarButtonDelegate {
 public:
  virtual ~CT5ToolBarButtonDelegate() = default;
  virtual void mouseEnteredOnButton(CT5ToolBarButton* button) = 0;
  virtual void mouseExitedOffButton(CT5ToolBarButton* button) = 0;
};

// Tells its delegate when the pointer enters and leaves it. Its identifier
// (the object name) is the text of the main window's tool tip.
class CT5ToolBarButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // The delegate (the main window controller) outlives its buttons.
  void setDelegate(CT5ToolBarButtonDelegate* delegate);
  CT5ToolBarButtonDelegate* delegate() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  mutable std::mutex mutex_;
  CT5ToolBarButtonDelegate* delegate_ = nullptr;
};

// The button that shows or hides a group of rows in a side list; it carries
// the cell view that holds it so that its action can find its row.
class CT5ShowHideButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QWidget* tableCellView() const;
  void setTableCellView(QWidget* cell);

 private:
  mutable std::mutex mutex_;
  QPointer<QWidget> tableCellView_;
};
