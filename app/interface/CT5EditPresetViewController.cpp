/*
 * Colour helpers and a base widget for the preset editor's tabs, which binds check boxes and
 * colour buttons to the preset being edited. A control keeps member-function pointers rather than
 * a preset and asks presetToEdit() each time it fires, so a tab can be given another preset
 * without reconnecting anything. Changes by the user flow from a control's signal into the preset.
 * The other direction goes through reloadPresetSwitches(), which has to be called after a new
 * preset is set, because the base setPresetToEdit() only stores the pointer.
 */
#include "app/interface/CT5EditPresetViewController.h"

#include <cmath>

#include "app/interface/CT5PreferencesWindowController.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QPushButton>

#include "app/interface/CT5InterfaceServices.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

void CT5PostPresetValueDidChange(const std::shared_ptr<CT5Preset>& preset, const std::string& keyPath) {
  if (!preset) return;
  platform::NotificationCenter::defaultCenter()->postNotificationName(
      kCT5PresetValueDidChangeNotification, preset,
      platform::Dictionary{{kCT5PresetValueKeyPathKey, platform::Value(keyPath)}});
}

QString CT5DigitsOnlyText(const QString& text) {
  return CT5FilteredStringForCharacterSet(text, CT5IsDecimalDigitCharacter);
}

// No colour becomes a default QColor, which is invalid; the function below turns that back into
// null, so "none" survives a round trip.
QColor CT5QColorFromArchivableColor(const std::shared_ptr<platform::ArchivableColor>& color) {
  if (!color) return {};
  return QColor::fromRgbF(float(color->redComponent()), float(color->greenComponent()), float(color->blueComponent()),
                          float(color->alphaComponent()));
}

std::shared_ptr<platform::ArchivableColor> CT5ArchivableColorFromQColor(const QColor& color) {
  if (!color.isValid()) return nullptr;
  return platform::ArchivableColor::colorWithRed(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

// The properties record what was asked even when the colour is invalid, while painting needs both
// `draw` and a valid colour. HexArgb keeps the transparency: red at alpha 128 becomes #80ff0000.
void CT5ShowBackgroundColor(QWidget* widget, bool draw, const QColor& color) {
  if (!widget) return;
  widget->setProperty("drawsBackground", draw);
  widget->setProperty("backgroundColor", color);
  widget->setAutoFillBackground(draw);
  if (draw && color.isValid()) {
    widget->setStyleSheet(QString("background-color: %1;").arg(color.name(QColor::HexArgb)));
  } else {
    widget->setStyleSheet(QString());
  }
}

QColor CT5ReadableTextColorOn(const QColor& background, const QColor& base) {
  // The colour as it shows over the field's own base, then its relative
  // luminance (sRGB): black text reads better above the middle grey.
  const double alpha = background.alphaF();
  auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  // Blends the encoded values first and linearises afterwards. Half-transparent black over white
  // shows as 0.5, which is about 0.214 linear, so the text is black.
  auto shown = [&](double front, double back) { return linear(alpha * front + (1 - alpha) * back); };
  const double luminance = 0.2126 * shown(background.redF(), base.redF()) +
                           0.7152 * shown(background.greenF(), base.greenF()) +
                           0.0722 * shown(background.blueF(), base.blueF());
  // Black and white give equal contrast at this luminance.
  return luminance > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

// A widget has one style sheet, so the second call replaces the first with both colours. When
// nothing is drawn, the first call's empty sheet also removes an earlier text colour.
void CT5ShowBackgroundColorBehindText(QWidget* field, bool draw, const QColor& color) {
  if (!field) return;
  CT5ShowBackgroundColor(field, draw, color);
  if (draw && color.isValid()) {
    const QColor ink = CT5ReadableTextColorOn(color, field->palette().color(QPalette::Base));
    field->setStyleSheet(
        QString("background-color: %1; color: %2;").arg(color.name(QColor::HexArgb), ink.name(QColor::HexRgb)));
  }
}

void CT5EditPresetViewController::synchronizeDefaults() const {
  if (services_ && services_->synchronizeDefaults) {
    services_->synchronizeDefaults();
  } else {
    platform::UserDefaults::standard()->synchronize();
  }
}

void CT5EditPresetViewController::overlayPositioningElementDidChange() const {
  if (services_ && services_->overlayPositioningElementDidChange) services_->overlayPositioningElementDidChange(this);
}

void CT5EditPresetViewController::onMainQueueLater(std::function<void()> work) {
  // The pointer turns null when the tab is destroyed, so work that captured `this` is dropped.
  QPointer<QWidget> guard(this);
  platform::DispatchQueue::main()->async([guard, work = std::move(work)] {
    if (guard) work();
  });
}

QCheckBox* CT5EditPresetViewController::addPresetSwitch(QWidget* parent, const QString& title, PresetFlagGetter getter,
                                                        PresetFlagSetter setter, std::function<void()> afterChange) {
  auto* box = new QCheckBox(title, parent);
  // The state change, whatever made it: a click, the keyboard or an
  // assistive technology's toggle. Loading a preset sets boxes quietly.
  connect(box, &QCheckBox::toggled, this, [this, setter, afterChange = std::move(afterChange)](bool on) {
    // Without a preset the write is skipped but `afterChange` still runs, so it must cope with a
    // null preset.
    if (auto preset = presetToEdit()) ((*preset).*setter)(on);
    if (afterChange) afterChange();
  });
  // The box stays unchecked until reloadPresetSwitches() reads the flag through this getter.
  switches_.push_back({box, getter});
  return box;
}

QPushButton* CT5EditPresetViewController::addColorWell(QWidget* parent, const char* objectName,
                                                       const QString& accessibleName, PresetColorGetter current,
                                                       std::function<void(const QColor&)> chosen) {
  auto* well = new QPushButton(parent);
  well->setObjectName(objectName);
  well->setAccessibleName(accessibleName);
  well->setToolTip(accessibleName);
  well->setFixedSize(40, 22);
  // Nothing is written to the preset here; `chosen` has to do that. Cancelling leaves everything
  // as it was.
  connect(well, &QPushButton::clicked, this, [this, current, chosen = std::move(chosen)] {
    auto presenter = services() ? services()->presenter : nullptr;
    auto preset = presetToEdit();
    if (!presenter || !preset) return;
    QColorDialog dialog(CT5QColorFromArchivableColor(((*preset).*current)()), this);
    if (presenter->runModal(dialog) == QDialog::Accepted && chosen) chosen(dialog.currentColor());
  });
  return well;
}

void CT5EditPresetViewController::reloadPresetSwitches() {
  const auto preset = presetToEdit();
  for (const PresetSwitch& entry : switches_) {
    if (!entry.box) continue;
    // Without this, setChecked() would fire the toggled handler, writing to the preset and running
    // `afterChange` during a load.
    const QSignalBlocker quiet(entry.box);
    entry.box->setChecked(preset && ((*preset).*entry.getter)());
  }
}
