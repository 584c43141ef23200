/*
 * Turns key and pointer events into delegate calls, and file paths into requests to the desktop's
 * file manager. The table consumes a delete key only while its delegate is alive; the click view
 * and the toolbar button pass their events on to the base class in every case. The buttons guard
 * their stored pointers with a mutex.
 */
#include "app/interface/CT5SmallViews.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>

bool CT5IsDeleteCharacter(char32_t character) {
  return character == 0x0008 || character == 0x007F || character == 0xF728;
}

// Tests the key code first, then the first character of the text, which catches an event that
// carries a delete character under another key code. Modifiers are not looked at, so Shift+Delete
// counts.
bool CT5KeyEventIsDelete(const QKeyEvent& event) {
  if (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete) {
    return true;
  }
  const QList<uint> characters = event.text().toUcs4();
  return !characters.isEmpty() && CT5IsDeleteCharacter(char32_t(characters.front()));
}

bool CT5KeyEventHasCommand(const QKeyEvent& event) { return event.modifiers().testFlag(Qt::ControlModifier); }

void CT5ClickView::mousePressEvent(QMouseEvent* event) {
  if (QWidget* focused = window()->focusWidget()) {
    focused->clearFocus();
  }
  QWidget::mousePressEvent(event);
}

CT5IndexSet CT5TableView::selectedRowIndexes() const {
  CT5IndexSet rows;
  // A view has no selection model until a model is set.
  if (selectionModel() == nullptr) {
    return rows;
  }
  // selectedRows() lists only rows selected across all columns and promises no order, hence the
  // sort below.
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    rows.push_back(uint64_t(index.row()));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CT5TableView::keyPressEvent(QKeyEvent* event) {
  if (CT5KeyEventIsDelete(*event)) {
    // The lock keeps the delegate alive during the call; an expired one lets the key fall through
    // to the plain table.
    if (auto delegate = delegate_.lock()) {
      delegate->deleteKeyPressedOnSelectedRows(selectedRowIndexes(), this);
      event->accept();
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

void CT5ToolBarButton::setDelegate(CT5ToolBarButtonDelegate* delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

CT5ToolBarButtonDelegate* CT5ToolBarButton::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void CT5ToolBarButton::enterEvent(QEnterEvent* event) {
  // delegate() has released the mutex by now, so the callback may call setDelegate without a
  // deadlock.
  if (CT5ToolBarButtonDelegate* target = delegate()) {
    target->mouseEnteredOnButton(this);
  }
  QPushButton::enterEvent(event);
}

void CT5ToolBarButton::leaveEvent(QEvent* event) {
  if (CT5ToolBarButtonDelegate* target = delegate()) {
    target->mouseExitedOffButton(this);
  }
  QPushButton::leaveEvent(event);
}

QWidget* CT5ShowHideButton::tableCellView() const {
  std::lock_guard lock(mutex_);
  return tableCellView_.data();
}

void CT5ShowHideButton::setTableCellView(QWidget* cell) {
  std::lock_guard lock(mutex_);
  tableCellView_ = cell;
}

std::vector<std::string> CT5LocalFilePaths(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (!mime) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

CT5FileManagerAccess CT5DesktopFileManagerAccess() {
  CT5FileManagerAccess access;
  access.showItems = [](const std::string& fileURI) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const QString service = "org.freedesktop.FileManager1";
    // A service that is not running still counts if the bus can start it on demand.
    const bool answers = bus.interface()->isServiceRegistered(service).value() ||
                         bus.interface()->activatableServiceNames().value().contains(service);
    if (!answers) return false;
    QDBusInterface manager(service, "/org/freedesktop/FileManager1", service, bus);
    // The call blocks, so this limits the wait to three seconds.
    manager.setTimeout(3000);
    const QDBusMessage reply = manager.call("ShowItems", QStringList{QString::fromStdString(fileURI)}, QString());
    // An error reply, a timeout included, gives false, which makes the caller open the folder
    // instead.
    return reply.type() == QDBusMessage::ReplyMessage;
  };
  access.openFolder = [](const std::string& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  };
  return access;
}

void CT5ShowInFileManager(const std::string& filePath, const CT5FileManagerAccess& access) {
  const QFileInfo file(QString::fromStdString(filePath));
  const std::string uri = QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString();
  if (access.showItems && access.showItems(uri)) return;
  if (access.openFolder) access.openFolder(file.absolutePath().toStdString());
}
