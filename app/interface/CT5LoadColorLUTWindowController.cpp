/*
 * Keeps a list of colour LUT files in the user defaults and shows it in a two-column table where
 * names can be edited. Files come from the Add button or a drop, go to the colour transformer
 * builder, and join the list on the main queue if the result has enough entries. The library
 * caches nothing: it decodes the stored array for each operation and writes the whole list back,
 * so a row number is a position in that list. The window supplies the main queue as a queued Qt
 * call that runs the work and then reloads the table.
 */
#include "app/interface/CT5LoadColorLUTWindowController.h"
#include "app/interface/CT5SmallViews.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "colour/CCFColorTransformer.h"
#include "colour/CCFCubicColorTransformer.h"
#include "platform/foundation/notification_center.h"

namespace fs = std::filesystem;
using platform::Value;

// Fewer entries than this make no usable grading table.
static constexpr uint64_t kMinimumTableEntries = 26;

CT5ColorLUTLibrary::CT5ColorLUTLibrary(std::shared_ptr<platform::UserDefaults> defaults, MainQueue mainQueue)
    : defaults_(std::move(defaults)), mainQueue_(std::move(mainQueue)) {}

// Entries that are not dictionaries are skipped, so a position here can differ from the one in the
// raw array; the next store() then writes the list without them.
std::vector<CT5ColorLUTRecord> CT5ColorLUTLibrary::records() const {
  std::vector<CT5ColorLUTRecord> records;
  for (const Value& entry : defaults_->arrayForKey(kCT5ColorLUTDictionariesKey)) {
    const platform::Dictionary* dictionary = entry.ifDictionary();
    if (!dictionary) continue;
    CT5ColorLUTRecord record;
    record.path = dictionary->stringForKey("path");
    record.name = dictionary->stringForKey("name");
    // A stored entry without this key keeps the struct's default, which is one-dimensional.
    if (const Value* dimensions = dictionary->find("dimensions"))
      record.dimensions = dimensions->unsignedIntegerValue();
    records.push_back(std::move(record));
  }
  return records;
}

// Replaces the stored array as a whole. Callers read records(), change that copy and pass it back,
// so nothing else may write the list between the two steps.
void CT5ColorLUTLibrary::store(const std::vector<CT5ColorLUTRecord>& records) {
  platform::Array entries;
  for (const auto& record : records) {
    entries.push_back(Value(platform::Dictionary{
        {"path", Value(record.path)}, {"name", Value(record.name)}, {"dimensions", Value(record.dimensions)}}));
  }
  defaults_->setArray(entries, kCT5ColorLUTDictionariesKey);
  defaults_->synchronize();
}

void CT5ColorLUTLibrary::addColorCorrectionFilesToSelectedPreset(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    // The error_code overloads do not throw on a file system error, so one bad path does not stop
    // the rest of the batch.
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error))
      asynchronuslyAttemptToCreateColorLUTFileFromPath(path);
  }
}

void CT5ColorLUTLibrary::asynchronuslyAttemptToCreateColorLUTFileFromPath(const std::string& path) {
  // Spares building a transformer for a path already stored. Paths are compared as plain strings,
  // so two spellings of one file count as two.
  const auto known = records();
  if (std::any_of(known.begin(), known.end(), [&](const auto& record) { return record.path == path; })) return;
  CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
      platform::URL::fileURLWithPath(path), [this, path](std::shared_ptr<CCFColorTransformer> transformer) {
        // A file that yields no transformer or too few entries is dropped without a message.
        if (!transformer || transformer->numberOfEntriesInTransformationTable() < kMinimumTableEntries) return;
        // The type of the transformer decides the stored dimensions, not the file's extension.
        const bool cubic = std::dynamic_pointer_cast<CCFCubicColorTransformer>(transformer) != nullptr;
        // stem() drops only the last extension: "grade.v2.lut" is listed as "grade.v2".
        CT5ColorLUTRecord record{path, fs::path(path).stem().string(),
                                 cubic ? kCT5LUTDimensionsCubic : kCT5LUTDimensionsOneDimensional};
        // Reading, checking and storing happen in one piece of main queue work, so two files that
        // finish together cannot overwrite each other's addition.
        mainQueue_([this, record] {
          auto list = records();
          // Two adds of one path may both pass the first check before either lands.
          if (std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.path == record.path; })) return;
          list.push_back(record);
          store(list);
        });
      });
}

// With a list of a, b, c and the rows {2, 0, 7}: 7 is past the end and skipped, then c and a are
// erased. The list keeps b, and one notification carries {a, c}.
void CT5ColorLUTLibrary::deleteRows(std::vector<size_t> rows) {
  if (rows.empty()) return;
  mainQueue_([this, rows = std::move(rows)]() mutable {
    std::sort(rows.begin(), rows.end());
    // A row given twice would otherwise erase a second, different record.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    auto list = records();
    auto paths = std::make_shared<std::vector<std::string>>();
    // Erasing from the highest row down keeps the lower indexes valid.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      if (*row >= list.size()) continue;
      // Inserting at the front undoes the backward walk, so the posted paths are in list order.
      paths->insert(paths->begin(), list[*row].path);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*row));
    }
    if (paths->empty()) return;
    // Stored before posting, so an observer that reads the library no longer finds the deleted
    // records.
    store(list);
    platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5LutFilesRemovedNotification, paths);
  });
}

// Runs at once instead of through the main queue, so no table reload follows; the edited cell
// already shows the new name.
void CT5ColorLUTLibrary::renameRow(size_t row, const std::string& name) {
  auto list = records();
  if (row >= list.size()) return;
  list[row].name = name;
  store(list);
}

// ---- window ----

CT5LoadColorLUTWindowController::CT5LoadColorLUTWindowController(std::shared_ptr<platform::UserDefaults> defaults,
                                                                 FileChooser chooser, Revealer revealer,
                                                                 QWidget* parent)
    : QWidget(parent), chooser_(std::move(chooser)), revealer_(std::move(revealer)) {
  setObjectName("CT5LoadColorLUTWindowController");
  setWindowTitle("Color LUT Library");
  // With the window as context object, Qt runs the work on the window's thread, where the table
  // may be touched.
  library_ = std::make_shared<CT5ColorLUTLibrary>(std::move(defaults), [this](std::function<void()> work) {
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)] {
          work();
          reloadData();
        },
        Qt::QueuedConnection);
  });
  auto* layout = new QVBoxLayout(this);
  table_ = new QTableWidget(0, 2, this);
  table_->setObjectName("tableColorCorrection");
  table_->setHorizontalHeaderLabels({"Name", "Type"});
  table_->horizontalHeader()->setStretchLastSection(true);
  // selectedRows() reports only rows selected in every column, so deleting and revealing depend on
  // whole-row selection.
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  table_->setAcceptDrops(true);
  table_->viewport()->setAcceptDrops(true);
  // Key presses arrive at the table, drags and drops at its viewport, so the filter watches both.
  table_->installEventFilter(this);
  table_->viewport()->installEventFilter(this);
  layout->addWidget(table_);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton("Add…", this);
  auto* reveal = new QPushButton("Show in Folder", this);
  buttons->addWidget(add);
  buttons->addWidget(reveal);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, [this] { browseForColorLUTFileToAdd(); });
  connect(reveal, &QPushButton::clicked, this, [this] { openColorLUTFileInFinder(); });
  // A rename stores the whole list, in the order shown.
  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Setting items in reloadData() raises this signal too; the flag keeps those changes from
    // being stored as renames.
    if (reloading_ || !item || item->column() != 0) return;
    library_->renameRow(static_cast<size_t>(item->row()), item->text().toStdString());
  });
  resize(520, 360);
  reloadData();
}

// Gives each cell a new item, and setItem deletes the one it replaces, so item pointers must not
// be kept across a reload.
void CT5LoadColorLUTWindowController::reloadData() {
  reloading_ = true;
  const auto records = library_->records();
  table_->setRowCount(static_cast<int>(records.size()));
  for (size_t row = 0; row < records.size(); ++row) {
    const int r = static_cast<int>(row);
    table_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(records[row].name)));
    auto* type = new QTableWidgetItem(records[row].dimensions == kCT5LUTDimensionsCubic ? "3D" : "1D");
    type->setFlags(type->flags() & ~Qt::ItemIsEditable);
    table_->setItem(r, 1, type);
  }
  reloading_ = false;
}

void CT5LoadColorLUTWindowController::browseForColorLUTFileToAdd() {
  if (chooser_) addColorCorrectionFilesToSelectedPreset(chooser_());
}

void CT5LoadColorLUTWindowController::deleteKeyPressedOnSelectedRows(const std::vector<size_t>& rows,
                                                                     const QTableWidget* table) {
  if (rows.empty() || table != table_) return;
  library_->deleteRows(rows);
}

void CT5LoadColorLUTWindowController::openColorLUTFileInFinder() {
  // With several rows selected, only the first one reported is revealed.
  const auto selection = table_->selectionModel()->selectedRows();
  if (selection.isEmpty() || !revealer_) return;
  const auto records = library_->records();
  const auto row = static_cast<size_t>(selection.front().row());
  if (row < records.size() && !records[row].path.empty()) revealer_(records[row].path);
}

bool CT5LoadColorLUTWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched == table_) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // The key is matched by its code or by the first character of its text, so a delete key known
    // only by its character works too.
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
        (!text.isEmpty() && (text[0] == QChar(0x08) || text[0] == QChar(0x7F) || text[0] == QChar(0xF728)))) {
      std::vector<size_t> rows;
      for (const auto& index : table_->selectionModel()->selectedRows())
        rows.push_back(static_cast<size_t>(index.row()));
      deleteKeyPressedOnSelectedRows(rows, table_);
      return true;
    }
  }
  // Drags are accepted whatever they carry; the drop checks for URLs. Enter and move events derive
  // from QDropEvent, hence the one cast.
  if (watched == table_->viewport() && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
    auto* drag = static_cast<QDropEvent*>(event);
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    return true;
  }
  if (watched == table_->viewport() && event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QMimeData* mime = drop->mimeData();
    // A drop without URLs is refused but still consumed, so the table's own drop handling does not
    // run.
    if (!mime || !mime->hasUrls()) {
      drop->ignore();
      return true;
    }
    addColorCorrectionFilesToSelectedPreset(CT5LocalFilePaths(mime));
    drop->acceptProposedAction();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
