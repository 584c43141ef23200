// The colour LUT library: the LUT text files the application knows, stored
// as records under "colorLUTDictionaries". A file joins only when a colour
// transformer built from it has more than 25 table entries. The library
// rules live in CT5ColorLUTLibrary (no Qt); the window shows and edits it.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/user_defaults.h"

class QTableWidget;

inline constexpr const char* kCT5ColorLUTDictionariesKey = "colorLUTDictionaries";
// Posted with the deleted records' paths, a std::vector<std::string>, as object.
inline constexpr const char* kCT5LutFilesRemovedNotification = "lutFilesRemoved";
inline constexpr uint64_t kCT5LUTDimensionsCubic = 1;
inline constexpr uint64_t kCT5LUTDimensionsOneDimensional = 2;

struct CT5ColorLUTRecord {
  std::string path;
  std::string name;
  uint64_t dimensions = kCT5LUTDimensionsOneDimensional;
  friend bool operator==(const CT5ColorLUTRecord&, const CT5ColorLUTRecord&) = default;
};

class CT5ColorLUTLibrary {
 public:
  // Runs work later on the main queue.
  using MainQueue = std::function<void(std::function<void()>)>;
  CT5ColorLUTLibrary(std::shared_ptr<platform::UserDefaults> defaults, MainQueue mainQueue);

  // The stored records, in the order shown.
  std::vector<CT5ColorLUTRecord> records() const;
  // Existing files (not folders) are tried in order; the others are ignored.
  // The files go to the library only; no preset is changed.
  void addColorCorrectionFilesToSelectedPreset(const std::vector<std::string>& paths);
  // Builds a transformer from the file; an accepted file is added on the
  // main queue. A path already in the library adds nothing.
  void asynchronuslyAttemptToCreateColorLUTFileFromPath(const std::string& path);
  // On the main queue: removes those rows and posts "lutFilesRemoved" once.
  void deleteRows(std::vector<size_t> rows);
  // Stores the whole list with the record at `row` renamed.
  void renameRow(size_t row, const std::string& name);

 private:
  void store(const std::vector<CT5ColorLUTRecord>& records);

  std::shared_ptr<platform::UserDefaults> defaults_;
  MainQueue mainQueue_;
};

class CT5LoadColorLUTWindowController : public QWidget {
 public:
  // Asks for one LUT file; empty when cancelled.
  using FileChooser = std::function<std::vector<std::string>()>;
  // Shows the file in the file manager.
  using Revealer = std::function<void(const std::string& path)>;
  CT5LoadColorLUTWindowController(std::shared_ptr<platform::UserDefaults> defaults, FileChooser chooser,
                                  Revealer revealer, QWidget* parent = nullptr);

  CT5ColorLUTLibrary& library() { return *library_; }
  QTableWidget* tableColorCorrection() const noexcept { return table_; }
  void reloadData();
  void browseForColorLUTFileToAdd();
  // The panel's and the drops' files go to the library.
  void addColorCorrectionFilesToSelectedPreset(const std::vector<std::string>& paths) {
    library_->addColorCorrectionFilesToSelectedPreset(paths);
  }
  void asynchronuslyAttemptToCreateColorLUTFileFromPath(const std::string& path) {
    library_->asynchronuslyAttemptToCreateColorLUTFileFromPath(path);
  }
  void deleteKeyPressedOnSelectedRows(const std::vector<size_t>& rows, const QTableWidget* table);
  void openColorLUTFileInFinder();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<CT5ColorLUTLibrary> library_;
  FileChooser chooser_;
  Revealer revealer_;
  QTableWidget* table_ = nullptr;
  bool reloading_ = false;
};
