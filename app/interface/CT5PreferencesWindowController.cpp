/*
 * Builds the preferences controls from the values in a settings store and writes each user change
 * straight back to it. The controls are filled before their signals are connected, so opening the
 * window stores nothing. The two merge settings also flow the other way: observers registered in
 * windowDidLoad recompute one shared flag, which is kept in an atomic, passed on to the merge-only
 * switch and reported to an optional callback. The destructor takes these observers off again.
 */
#include "app/interface/CT5PreferencesWindowController.h"

#include <QChar>
#include <QComboBox>
#include <QSpinBox>
#include <algorithm>
#include <QFormLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/control/CT5Preferences.h"
#include "platform/dispatch/dispatch.h"

QString CT5FilteredStringForCharacterSet(const QString& text, const std::function<bool(char32_t)>& characterSet) {
  QList<uint> kept;
  bool dotKept = false;
  // Works on whole code points, so a digit outside the basic plane, two units in a QString, is
  // kept or dropped as one.
  for (uint character : text.toUcs4()) {
    // The dot has its own branch because it may be kept once only: with a set of digits and dot
    // "1.2.3" becomes "1.23", with digits alone "123".
    if (character == '.') {
      if (characterSet('.') && !dotKept) {
        kept.push_back(character);
        dotKept = true;
      }
    } else if (characterSet(char32_t(character))) {
      kept.push_back(character);
    }
  }
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

bool CT5IsDecimalDigitCharacter(char32_t character) { return QChar::category(character) == QChar::Number_DecimalDigit; }

CT5PreferencesWindowController::CT5PreferencesWindowController(std::shared_ptr<platform::UserDefaults> defaults)
    : CT5ManagedWindowController("CT5PreferencesWindowController", "Preferences"),
      defaults_(defaults ? std::move(defaults) : platform::UserDefaults::standard()) {
  auto* layout = new QVBoxLayout(this);
  auto* general = new QPushButton("General", this);
  general->setObjectName("generalPreferencesButton");
  QObject::connect(general, &QPushButton::clicked, this, [this] { generalPreferencesButtonPressed(); });
  layout->addWidget(general);

  auto* form = new QFormLayout();
  textNumberOfConcurrentTranscodes_ = new QLineEdit(this);
  textNumberOfConcurrentTranscodes_->setObjectName("numericOnlyTextBox");
  textNumberOfConcurrentTranscodes_->setText(
      QString::number(defaults_->integerForKey(kCT5MaximumConcurrentTranscodesKey)));
  // textEdited fires for typing but not for setText, so the corrected text that
  // controlTextDidChange writes back does not start a second round.
  QObject::connect(textNumberOfConcurrentTranscodes_, &QLineEdit::textEdited, this,
                   [this] { controlTextDidChange(textNumberOfConcurrentTranscodes_); });
  form->addRow("Simultaneous transcodes:", textNumberOfConcurrentTranscodes_);

  // When analysed files wait in the configuration grid and when they go
  // straight to processing (the setting's index, in this order).
  automaticProcessing_ = new QComboBox(this);
  automaticProcessing_->setObjectName("automaticProcessingSelectionIndex");
  automaticProcessing_->addItems({"Configure every item before it is processed",
                                  "Process watch-folder items at once, configure the others",
                                  "Process every item at once"});
  // Clamped while still 64 bits wide, so a huge stored value cannot wrap in the cast. A stored 7
  // shows the last entry, index 2, and stays 7 in the store until the user picks another.
  automaticProcessing_->setCurrentIndex(
      int(std::clamp<int64_t>(defaults_->integerForKey("automaticProcessingSelectionIndex"), 0, 2)));
  QObject::connect(automaticProcessing_, &QComboBox::currentIndexChanged, this,
                   [this](int index) { defaults_->setInteger(index, "automaticProcessingSelectionIndex"); });
  form->addRow("New items:", automaticProcessing_);

  secondsBetweenWatchFolderSearches_ = new QSpinBox(this);
  secondsBetweenWatchFolderSearches_->setObjectName("secondsBetweenWatchFolderSearches");
  // The range has to come before the value: a spin box starts with 0 to 99 and would cut a stored
  // 300 to 99.
  secondsBetweenWatchFolderSearches_->setRange(1, 86400);
  secondsBetweenWatchFolderSearches_->setSuffix(" s");
  secondsBetweenWatchFolderSearches_->setValue(
      int(std::clamp<int64_t>(defaults_->integerForKey("secondsBetweenWatchFolderSearches"), 1, 86400)));
  QObject::connect(secondsBetweenWatchFolderSearches_, &QSpinBox::valueChanged, this,
                   [this](int seconds) { defaults_->setInteger(seconds, "secondsBetweenWatchFolderSearches"); });
  form->addRow("Search watch folders every:", secondsBetweenWatchFolderSearches_);

  // Binds a check box to a boolean setting in one direction: the box writes the store, but a later
  // change in the store does not move the box. The lambda keeps the bare key pointer, so keys must
  // be string literals or live as long as the box.
  const auto boundSwitch = [this](const char* title, const char* key) {
    auto* box = new QCheckBox(title, this);
    box->setObjectName(key);
    box->setChecked(defaults_->boolForKey(key));
    QObject::connect(box, &QCheckBox::toggled, this, [this, key](bool on) { defaults_->setBool(on, key); });
    return box;
  };
  mergeVolumes_ = boundSwitch("Merge card volumes", "mergeVolumesPref");
  mergeSpan_ = boundSwitch("Merge spanned clips", "mergeSpanPref");
  outputMergeOnly_ = boundSwitch("Write only the merged file", "outputMergeOnlyPref");
  form->addRow(mergeVolumes_);
  form->addRow(mergeSpan_);
  form->addRow(outputMergeOnly_);
  // The merge options follow `mergeOptionsEnabled`; until a merge setting
  // changes, they follow the settings as they are.
  outputMergeOnly_->setEnabled(defaults_->boolForKey("mergeVolumesPref") || defaults_->boolForKey("mergeSpanPref"));
  layout->addLayout(form);
  layout->addStretch();
}

// The observers capture this and the store may outlive the window, so they have to go first. A
// token of 0 means that windowDidLoad never registered one.
CT5PreferencesWindowController::~CT5PreferencesWindowController() {
  if (volumesToken_ != 0) {
    defaults_->removeObserver(volumesToken_);
  }
  if (spanToken_ != 0) {
    defaults_->removeObserver(spanToken_);
  }
}

// Must run once per window: a second run would overwrite the tokens, and the first two observers
// could no longer be removed.
void CT5PreferencesWindowController::windowDidLoad() {
  volumesToken_ = defaults_->addObserverForKey("mergeVolumesPref",
                                               [this](const platform::Value&) { updateEnaledStatusForMergeOptions(); });
  spanToken_ = defaults_->addObserverForKey("mergeSpanPref",
                                            [this](const platform::Value&) { updateEnaledStatusForMergeOptions(); });
}

void CT5PreferencesWindowController::updateEnaledStatusForMergeOptions() {
  // Reads both settings afresh instead of using the observer's value, since one setting going off
  // leaves the options enabled while the other is on.
  const bool enabled = defaults_->boolForKey("mergeVolumesPref") || defaults_->boolForKey("mergeSpanPref");
  mergeOptionsEnabled_.store(enabled);
  // The settings may change on any thread; the switch follows on the main one.
  QPointer<QCheckBox> outputMergeOnly(outputMergeOnly_);
  // Queued even when called on the main thread, so the switch changes only once the event loop
  // runs, later than the flag.
  QMetaObject::invokeMethod(
      outputMergeOnly_,
      [outputMergeOnly, enabled] {
        // The window may be destroyed while the call waits in the queue; the QPointer is null by
        // then.
        if (outputMergeOnly) outputMergeOnly->setEnabled(enabled);
      },
      Qt::QueuedConnection);
  // Runs after the flag is stored, so the callback can already read the new value from
  // mergeOptionsEnabled().
  if (mergeObserver_) {
    mergeObserver_(enabled);
  }
}

void CT5PreferencesWindowController::generalPreferencesButtonPressed() {
  defaults_->setInteger(0, "preferencesTabIndex");
}

void CT5PreferencesWindowController::controlTextDidChange(QLineEdit* field) {
  if (field != textNumberOfConcurrentTranscodes_) {
    return;
  }
  const QString filtered = CT5FilteredStringForCharacterSet(field->text(), CT5IsDecimalDigitCharacter);
  // setText moves the cursor to the end, so text that needs no correction is left untouched and
  // editing in the middle goes on undisturbed.
  if (filtered != field->text()) {
    field->setText(filtered);
  }
  bool ok = false;
  const qlonglong count = filtered.toLongLong(&ok);
  // An empty field, 0 or a number too large for 64 bits stores nothing, and the last valid count
  // stays in force while the field shows what was typed.
  if (ok && count > 0) {
    defaults_->setInteger(count, kCT5MaximumConcurrentTranscodesKey);
  }
}
