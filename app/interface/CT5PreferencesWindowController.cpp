#include "app/interface/CT5PreferencesWindowController.h"

#include <QChar>
#include <QFormLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/control/CT5Preferences.h"
#include "platform/dispatch/dispatch.h"

QString CT5FilteredStringForCharacterSet(const QString& text, const std::function<bool(char32_t)>& characterSet) {
  QList<uint> kept;
  bool dotKept = false;
  for (uint character : text.toUcs4()) {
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
  QObject::connect(textNumberOfConcurrentTranscodes_, &QLineEdit::textEdited, this,
                   [this] { controlTextDidChange(textNumberOfConcurrentTranscodes_); });
  form->addRow("Simultaneous transcodes:", textNumberOfConcurrentTranscodes_);

  mergeVolumes_ = new QCheckBox("Merge card volumes", this);
  mergeVolumes_->setChecked(defaults_->boolForKey("mergeVolumesPref"));
  mergeSpan_ = new QCheckBox("Merge spanned clips", this);
  mergeSpan_->setChecked(defaults_->boolForKey("mergeSpanPref"));
  QObject::connect(mergeVolumes_, &QCheckBox::toggled, this,
                   [this](bool on) { defaults_->setBool(on, "mergeVolumesPref"); });
  QObject::connect(mergeSpan_, &QCheckBox::toggled, this, [this](bool on) { defaults_->setBool(on, "mergeSpanPref"); });
  form->addRow(mergeVolumes_);
  form->addRow(mergeSpan_);
  layout->addLayout(form);
  layout->addStretch();
}

CT5PreferencesWindowController::~CT5PreferencesWindowController() {
  if (volumesToken_ != 0) {
    defaults_->removeObserver(volumesToken_);
  }
  if (spanToken_ != 0) {
    defaults_->removeObserver(spanToken_);
  }
}

void CT5PreferencesWindowController::windowDidLoad() {
  volumesToken_ = defaults_->addObserverForKey("mergeVolumesPref",
                                               [this](const platform::Value&) { updateEnaledStatusForMergeOptions(); });
  spanToken_ = defaults_->addObserverForKey("mergeSpanPref",
                                            [this](const platform::Value&) { updateEnaledStatusForMergeOptions(); });
}

void CT5PreferencesWindowController::updateEnaledStatusForMergeOptions() {
  const bool enabled = defaults_->boolForKey("mergeVolumesPref") || defaults_->boolForKey("mergeSpanPref");
  mergeOptionsEnabled_.store(enabled);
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
  if (filtered != field->text()) {
    field->setText(filtered);
  }
  bool ok = false;
  const qlonglong count = filtered.toLongLong(&ok);
  if (ok && count > 0) {
    defaults_->setInteger(count, kCT5MaximumConcurrentTranscodesKey);
  }
}
