// The preferences window: controls bound to the settings store (transcodes
// run at once, when new items are processed, the watch-folder interval and
// the merge settings), a digits-only
// field for the number of transcodes run at once, a flag that enables the
// merge options while either merge setting is on, and the general tab's
// button that records that tab as the one to show.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "app/interface/CT5InterfaceManager.h"
#include "platform/foundation/user_defaults.h"

// The filter of a text field: keeps, in order, each character of the set,
// and a "." only when the set holds "." and no "." was kept before.
QString CT5FilteredStringForCharacterSet(const QString& text, const std::function<bool(char32_t)>& characterSet);
// The decimal-digit set (every Unicode decimal digit; no ".").
bool CT5IsDecimalDigitCharacter(char32_t character);

class CT5PreferencesWindowController : public CT5ManagedWindowController {
 public:
  // The settings store: the standard one unless another is given.
  explicit CT5PreferencesWindowController(std::shared_ptr<platform::UserDefaults> defaults = nullptr);
  ~CT5PreferencesWindowController() override;

  QLineEdit* textNumberOfConcurrentTranscodes() const { return textNumberOfConcurrentTranscodes_; }
  QComboBox* automaticProcessingControl() const { return automaticProcessing_; }
  QSpinBox* secondsBetweenWatchFolderSearchesControl() const { return secondsBetweenWatchFolderSearches_; }
  QCheckBox* mergeVolumesControl() const { return mergeVolumes_; }
  QCheckBox* mergeSpanControl() const { return mergeSpan_; }
  QCheckBox* outputMergeOnlyControl() const { return outputMergeOnly_; }
  bool mergeOptionsEnabled() const { return mergeOptionsEnabled_.load(); }
  // Called (on the thread that changed a merge setting) after each update.
  void setMergeOptionsEnabledObserver(std::function<void(bool)> observer) { mergeObserver_ = std::move(observer); }

  void updateEnaledStatusForMergeOptions();
  void generalPreferencesButtonPressed();
  // Filters the concurrent-transcodes field; other fields are left alone.
  void controlTextDidChange(QLineEdit* field);
  void controlTextDidEndEditing(QLineEdit*) {}

 protected:
  void windowDidLoad() override;

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  QLineEdit* textNumberOfConcurrentTranscodes_;
  QComboBox* automaticProcessing_;
  QSpinBox* secondsBetweenWatchFolderSearches_;
  QCheckBox* mergeVolumes_;
  QCheckBox* mergeSpan_;
  QCheckBox* outputMergeOnly_;
  std::atomic<bool> mergeOptionsEnabled_{false};
  std::function<void(bool)> mergeObserver_;
  platform::UserDefaults::ObserverToken volumesToken_ = 0;
  platform::UserDefaults::ObserverToken spanToken_ = 0;
};
