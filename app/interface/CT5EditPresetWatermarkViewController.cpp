/*
 * Builds the tab that edits an image watermark and a text watermark on one preset. Edits in the
 * widgets are written to the object presetToEdit() returns, and preset values come back through
 * viewBeingLoadedIntoSuperView, reloadFields and synchronizeInterfaceForLoadedPresetKeyPath. The
 * image well passes drops and delete keys to the tab as its delegate; a dropped file, a file from
 * the open panel and the preset's stored image all end in loadWatermarkImageAtURL. A preset has to
 * be set before viewBeingLoadedIntoSuperView, which otherwise fills nothing.
 */
#include "app/interface/CT5EditPresetWatermarkViewController.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "app/interface/CT5InterfaceServices.h"
#include "app/interface/CT5SmallViews.h"
#include "platform/foundation/notification_center.h"

namespace {

constexpr const char* kTIFFType = "image/tiff";

QPixmap PlaceholderImage() {
  QPixmap image(160, 120);
  // A new pixmap starts with undefined pixels, so it is cleared before anything is painted on it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::gray, 2, Qt::DashLine));
  // The inset of 2 keeps the 2-pixel dashed outline from being cut off at the pixmap's edge.
  painter.drawRoundedRect(image.rect().adjusted(2, 2, -2, -2), 8, 8);
  painter.drawText(image.rect(), Qt::AlignCenter, "Drop Image Here");
  return image;
}

}  // namespace

// The cast drops the fraction instead of rounding: width 101 at aspect 2 is 50.5 and gives "50".
std::optional<std::string> CT5WatermarkHeightForWidth(int64_t width, float aspectRatio) {
  // The negated comparison also catches NaN, for which every ordering test is false; isfinite then
  // catches infinity. Without both, the cast to int64_t could meet a value it has no defined
  // result for.
  if (!(aspectRatio > 0) || !std::isfinite(aspectRatio)) return std::nullopt;
  return std::to_string(int64_t(float(width) / aspectRatio));
}

// Truncates like its counterpart: height 33 at aspect 2 gives "66", at aspect 1.5 it is 49.5 and
// gives "49".
std::optional<std::string> CT5WatermarkWidthForHeight(int64_t height, float aspectRatio) {
  if (!(aspectRatio > 0) || !std::isfinite(aspectRatio)) return std::nullopt;
  return std::to_string(int64_t(aspectRatio * float(height)));
}

// ---- well ----

CT5WatermarkImageView::CT5WatermarkImageView(QWidget* parent) : QLabel(parent) {
  setObjectName("watermarkImageWell");
  setAcceptDrops(true);
  // A plain label takes no keyboard focus, and without focus keyPressEvent would not see the
  // delete keys.
  setFocusPolicy(Qt::StrongFocus);
  setAlignment(Qt::AlignCenter);
  // showImage scales to this size less 10 each way, 160 by 120, which is also the placeholder's
  // own size.
  setFixedSize(170, 130);
  setFrameShape(QFrame::StyledPanel);
}

// A delete key is consumed only when there is a delegate to act on it. Other keys, and delete keys
// without a delegate, are counted and go on to QLabel.
void CT5WatermarkImageView::keyPressEvent(QKeyEvent* event) {
  if (delegate_ && CT5KeyEventIsDelete(*event)) {
    delegate_->currentImageWillBeRemovedFromImageView(this);
    event->accept();
    return;
  }
  ++keysPassedOn_;
  QLabel::keyPressEvent(event);
}

// Accepts the drag whatever it carries; whether the data can be used is decided at the drop, in
// performDragOperation.
void CT5WatermarkImageView::dragEnterEvent(QDragEnterEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CT5WatermarkImageView::dropEvent(QDropEvent* event) {
  if (event->mimeData() && performDragOperation(*event->mimeData())) {
    // Reporting a copy tells the drag source to keep its file even if it proposed a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// TIFF data is looked at before file paths, so a drop that offers both does not get as far as its
// path.
bool CT5WatermarkImageView::performDragOperation(const QMimeData& data) {
  if (data.hasFormat(kTIFFType)) {
    // A picture without a file: taken, nothing is loaded.
    if (data.data(kTIFFType).isEmpty()) return false;
    update();
    return true;
  }
  const std::vector<std::string> paths = CT5LocalFilePaths(&data);
  if (paths.empty()) return false;
  // Only the first of several dropped files counts. The result tells that a path was there, not
  // that its image was loaded: a file that Qt cannot read leaves the delegate uncalled and still
  // answers true.
  QImageReader reader(QString::fromStdString(paths.front()));
  if (reader.canRead() && delegate_) {
    delegate_->loadWatermarkImageAtURL(platform::URL::fileURLWithPath(paths.front()), true);
  }
  update();
  return true;
}

// ---- tab ----

CT5EditPresetWatermarkViewController::CT5EditPresetWatermarkViewController(QWidget* parent)
    : CT5EditPresetViewController(parent), dropImagesHereImage_(PlaceholderImage()) {
  setObjectName("CT5EditPresetWatermarkView");
  auto* outer = new QVBoxLayout(this);

  auto* imageBox = new QGroupBox("Image Watermark", this);
  auto* imageLayout = new QHBoxLayout(imageBox);
  well_ = new CT5WatermarkImageView(imageBox);
  well_->setDelegate(this);
  imageLayout->addWidget(well_);
  auto* imageForm = new QFormLayout();
  imageLayout->addLayout(imageForm, 1);
  imageForm->addRow(addPresetSwitch(imageBox, "Burn in the image", &CT5Preset::overlayWatermarkImage,
                                    &CT5Preset::setOverlayWatermarkImage,
                                    [this] { CT5PostPresetValueDidChange(presetToEdit(), "overlayWatermarkImage"); }));
  textWatermarkImageWidth_ = new QLineEdit(imageBox);
  textWatermarkImageHeight_ = new QLineEdit(imageBox);
  for (QLineEdit* field : {textWatermarkImageWidth_, textWatermarkImageHeight_}) {
    // controlTextDidChange reads this property and filters only the fields that carry it.
    field->setProperty("identifier", kCT5NumericOnlyIdentifier);
    field->setMaximumWidth(70);
  }
  auto* sizeRow = new QHBoxLayout();
  sizeRow->addWidget(textWatermarkImageWidth_);
  sizeRow->addWidget(new QLabel("\u00D7", imageBox));
  sizeRow->addWidget(textWatermarkImageHeight_);
  sizeRow->addStretch();
  imageForm->addRow("Size:", sizeRow);
  auto* imageButtons = new QHBoxLayout();
  auto* browse = new QPushButton("Choose\u2026", imageBox);
  auto* remove = new QPushButton("Remove", imageBox);
  imageButtons->addWidget(browse);
  imageButtons->addWidget(remove);
  imageButtons->addStretch();
  imageForm->addRow(imageButtons);
  connect(browse, &QPushButton::clicked, this, [this] { browseForWatermarkImageFile(); });
  connect(remove, &QPushButton::clicked, this, [this] { removeWatermarkImageRequested(); });
  viewWatermakImagePositioningContainer_ = new QWidget(imageBox);
  viewWatermakImagePositioningContainer_->setFixedSize(110, 110);
  imageLayout->addWidget(viewWatermakImagePositioningContainer_);
  outer->addWidget(imageBox);

  auto* textBox = new QGroupBox("Text Watermark", this);
  auto* textLayout = new QHBoxLayout(textBox);
  auto* textForm = new QFormLayout();
  textLayout->addLayout(textForm, 1);
  // Makes a callback that announces one key path. It asks for the preset when it runs, so it names
  // the preset edited at that moment. The pointer is kept as it is, so callers have to pass a
  // string that lives as long as the tab, such as a literal.
  auto textChanged = [this](const char* keyPath) {
    return [this, keyPath] { CT5PostPresetValueDidChange(presetToEdit(), keyPath); };
  };
  textForm->addRow(addPresetSwitch(textBox, "Burn in a text", &CT5Preset::overlayWatermarkText,
                                   &CT5Preset::setOverlayWatermarkText, textChanged("overlayWatermarkText")));
  textForm->addRow(addPresetSwitch(textBox, "Use this text (else the file name)", &CT5Preset::useCustomOverlayText,
                                   &CT5Preset::setUseCustomOverlayText, textChanged("useCustomOverlayText")));
  customOverlayText_ = new QLineEdit(textBox);
  customOverlayText_->setObjectName("customOverlayText");
  textForm->addRow("Text:", customOverlayText_);
  connect(customOverlayText_, &QLineEdit::editingFinished, this, [this] {
    // editingFinished can also arrive when the field merely loses focus, so the text is compared
    // first and an unchanged one is neither stored nor announced.
    if (auto preset = presetToEdit();
        preset && preset->customOverlayText() != customOverlayText_->text().toStdString()) {
      preset->setCustomOverlayText(customOverlayText_->text().toStdString());
      CT5PostPresetValueDidChange(preset, "customOverlayText");
    }
  });
  textWatermarkTextFontSize_ = new QLineEdit(textBox);
  textWatermarkTextFontSize_->setObjectName("textWatermarkTextFontSize");
  textWatermarkTextFontSize_->setProperty("identifier", kCT5NumericOnlyIdentifier);
  textForm->addRow("Text size:", textWatermarkTextFontSize_);
  QCheckBox* includeBox =
      addPresetSwitch(textBox, "Draw a box behind the text", &CT5Preset::includeOverlayTextBackgroundColor,
                      &CT5Preset::setIncludeOverlayTextBackgroundColor, [this] {
                        // The text field's background is brought up to date before others hear of
                        // the change.
                        synchronizeInterfaceForLoadedPresetKeyPath("includeOverlayTextBackgroundColor");
                        CT5PostPresetValueDidChange(presetToEdit(), "includeOverlayTextBackgroundColor");
                      });
  colorWellTextBackgroundColor_ = addColorWell(
      textBox, "colorWellTextBackgroundColor", "Watermark text box colour", &CT5Preset::overlayTextBackgroundColor,
      [this](const QColor& color) { toggleIncludeTextBackgroundColor(color); });
  auto* boxRow = new QHBoxLayout();
  boxRow->addWidget(includeBox);
  boxRow->addWidget(colorWellTextBackgroundColor_);
  boxRow->addStretch();
  textForm->addRow(boxRow);
  viewWatermarkTextPositioningContainer_ = new QWidget(textBox);
  viewWatermarkTextPositioningContainer_->setFixedSize(110, 110);
  textLayout->addWidget(viewWatermarkTextPositioningContainer_);
  outer->addWidget(textBox);
  outer->addStretch();

  for (QLineEdit* field : {textWatermarkImageWidth_, textWatermarkImageHeight_, textWatermarkTextFontSize_}) {
    // textEdited reports typing but not setText, so controlTextDidChange can rewrite the field
    // without calling itself again.
    connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
  }

  imageGrid_ = new CT5OverlayAnchorViewController();
  textGrid_ = new CT5OverlayAnchorViewController();
  // Both grids report to this tab; buttonSelectedAtIndex tells them apart by comparing pointers.
  imageGrid_->setDelegate(this);
  textGrid_->setDelegate(this);
  imageGrid_->addAnchorViewToSuperView(viewWatermakImagePositioningContainer_, 18);
  textGrid_->addAnchorViewToSuperView(viewWatermarkTextPositioningContainer_, 18);
  showImage(dropImagesHereImage_, true);
}

// Scales the image to fit the well with its proportions kept: 200 by 100 becomes 160 by 80, and
// smaller images are enlarged. A null image empties the well and skips the scaling, which needs a
// real pixmap.
void CT5EditPresetWatermarkViewController::showImage(const QPixmap& image, bool placeholder) {
  showsPlaceholder_ = placeholder;
  well_->setPixmap(image.isNull()
                       ? QPixmap()
                       : image.scaled(well_->size() - QSize(10, 10), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Fills the fields by setText, which emits neither textEdited nor editingFinished, so nothing is
// written back to the preset. A size the preset does not have shows as an empty field. The font
// size is not covered here; viewBeingLoadedIntoSuperView and updateWatermarkTextSize set it.
void CT5EditPresetWatermarkViewController::reloadFields() {
  const auto preset = presetToEdit();
  if (!preset) return;
  reloadPresetSwitches();
  textWatermarkImageWidth_->setText(QString::fromStdString(preset->watermarkImageWidth().value_or("")));
  textWatermarkImageHeight_->setText(QString::fromStdString(preset->watermarkImageHeight().value_or("")));
  customOverlayText_->setText(QString::fromStdString(preset->customOverlayText()));
}

void CT5EditPresetWatermarkViewController::viewBeingLoadedIntoSuperView() {
  const auto preset = presetToEdit();
  if (!preset) return;
  synchronizeInterfaceForLoadedPresetKeyPath("includeOverlayTextBackgroundColor");
  synchronizeInterfaceForLoadedPresetKeyPath("textSizeUpdated");
  synchronizeInterfaceForLoadedPresetKeyPath("watermarkImageURL");
  // Needed after the image step too, because its placeholder branch does not fill the fields.
  reloadFields();
  textWatermarkTextFontSize_->setText(QString::number(preset->overlayTextFontSize()));
  imageGrid_->highlightButtonAtIndex(preset->watermarkImageAnchorIndex());
  textGrid_->highlightButtonAtIndex(preset->watermarkTextAnchorIndex());
}

// Brings the widgets that depend on one key path in line with the preset. A key path not listed
// here has no effect.
void CT5EditPresetWatermarkViewController::synchronizeInterfaceForLoadedPresetKeyPath(const std::string& keyPath) {
  const auto preset = presetToEdit();
  if (!preset) return;
  if (keyPath == "watermarkImageURL") {
    const platform::URL url = preset->watermarkImageURL();
    std::error_code error;
    // The error_code form answers false where the other would throw. A missing file only brings up
    // the placeholder; the preset keeps its URL, so the image shows again once the file is back.
    if (url.isValid() && std::filesystem::exists(url.path(), error)) {
      // Passing false leaves the overlay switch as the user set it. The URL is the preset's own,
      // so the load stops at its same-path check and the stored size survives.
      loadWatermarkImageAtURL(url, false);
    } else {
      showImage(dropImagesHereImage_, true);
    }
  } else if (keyPath == "includeOverlayTextBackgroundColor") {
    const QColor color = CT5QColorFromArchivableColor(preset->overlayTextBackgroundColor());
    // The field's background follows the preset's flag, while the colour well is passed true, so
    // the colour can be seen there even with the box switched off.
    CT5ShowBackgroundColorBehindText(textWatermarkTextFontSize_, preset->includeOverlayTextBackgroundColor(), color);
    CT5ShowBackgroundColor(colorWellTextBackgroundColor_, true, color);
  } else if (keyPath == "textSizeUpdated") {
    textWatermarkTextFontSize_->adjustSize();
  }
}

void CT5EditPresetWatermarkViewController::highlightWatermarkImageButtonAtIndex(uint64_t index) {
  imageGrid_->highlightButtonAtIndex(index);
}

void CT5EditPresetWatermarkViewController::highlightWatermarkTextButtonAtIndex(uint64_t index) {
  textGrid_->highlightButtonAtIndex(index);
}

// Stores the cell in the anchor property that belongs to the calling grid. A controller that is
// neither grid returns before the change is announced.
void CT5EditPresetWatermarkViewController::buttonSelectedAtIndex(uint64_t index,
                                                                 CT5OverlayAnchorViewController* controller) {
  auto preset = presetToEdit();
  if (!preset) return;
  if (controller == imageGrid_) {
    preset->setWatermarkImageAnchorIndex(index);
  } else if (controller == textGrid_) {
    preset->setWatermarkTextAnchorIndex(index);
  } else {
    return;
  }
  overlayPositioningElementDidChange();
}

void CT5EditPresetWatermarkViewController::browseForWatermarkImageFile() {
  // The panel is run by the presenter from the services, so without either of them nothing opens.
  const auto presenter = services() ? services()->presenter : nullptr;
  if (!presenter) return;
  QFileDialog panel(this, "Browse for Watermark Image File");
  // The panel's message heads the dialog, where a native panel shows it.
  panel.setLabelText(QFileDialog::LookIn, "Please select an image file");
  panel.setFileMode(QFileDialog::ExistingFile);
  panel.setOption(QFileDialog::DontUseNativeDialog);
  // A cancelled panel or an empty selection leaves both the preset and the well as they were.
  if (presenter->runModal(panel) != QDialog::Accepted || panel.selectedFiles().isEmpty()) return;
  loadWatermarkImageAtURL(platform::URL::fileURLWithPath(panel.selectedFiles().front().toStdString()), true);
}

void CT5EditPresetWatermarkViewController::currentImageWillBeRemovedFromImageView(CT5WatermarkImageView*) {
  removeCurrentWatermarkImage();
}

// Puts the image settings back to their empty state; the image file itself is not touched. The
// placeholder comes before the preset check, so the well is emptied even when no preset is set.
void CT5EditPresetWatermarkViewController::removeCurrentWatermarkImage() {
  showImage(dropImagesHereImage_, true);
  auto preset = presetToEdit();
  if (!preset) return;
  preset->setOverlayWatermarkImage(false);
  // With the URL gone, choosing the same file again passes the same-path check in
  // loadWatermarkImageAtURL, and its size is measured afresh.
  preset->setWatermarkImageURL(platform::URL());
  preset->setWatermarkImageWidth(std::string());
  preset->setWatermarkImageHeight(std::string());
  // A ratio of 1 keeps the size fields working without an image: a width of 80 then gives a height
  // of 80.
  preset->setWatermarkImageAspectRatio(1.0f);
  reloadFields();
}

// Shows the image, then records its URL, size and aspect ratio if the file is a different one. A
// 200 by 100 image stores "200", "100" and 2.0.
void CT5EditPresetWatermarkViewController::loadWatermarkImageAtURL(const platform::URL& url, bool activateTheImage) {
  QImageReader reader(QString::fromStdString(url.path()));
  // Applies the orientation stored in the file, so width and height are those of the picture as it
  // is seen.
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (image.isNull()) {
    // An unreadable file leaves the well blank, showing neither a picture nor the placeholder.
    well_->setPixmap(QPixmap());
    showsPlaceholder_ = false;
  } else {
    showImage(QPixmap::fromImage(image), false);
  }
  auto preset = presetToEdit();
  if (!preset) return;
  // Comes before the same-path check, so choosing the current file again still switches the
  // overlay on.
  if (activateTheImage) preset->setOverlayWatermarkImage(true);
  // The same file keeps the size the user may have typed; storing the pixel size again would
  // overwrite it.
  if (preset->watermarkImageURL().path() == url.path()) {
    reloadFields();
    return;
  }
  preset->setWatermarkImageURL(url);
  preset->setWatermarkImageWidth(std::to_string(image.width()));
  preset->setWatermarkImageHeight(std::to_string(image.height()));
  // An unreadable file has no size: its aspect ratio is 1, never 0 ÷ 0.
  preset->setWatermarkImageAspectRatio(image.height() > 0 ? float(image.width()) / float(image.height()) : 1.0f);
  reloadFields();
}

void CT5EditPresetWatermarkViewController::toggleIncludeTextBackgroundColor(const QColor& color) {
  auto preset = presetToEdit();
  if (!preset) return;
  // Stored first, because the synchronizing step reads the colour back from the preset. The flag
  // that switches the box on is left alone.
  preset->setOverlayTextBackgroundColor(CT5ArchivableColorFromQColor(color));
  synchronizeInterfaceForLoadedPresetKeyPath("includeOverlayTextBackgroundColor");
  CT5PostPresetValueDidChange(preset, "overlayTextBackgroundColor");
}

// Shows the preset's size, not the typed one, so an entry that was not stored is replaced by the
// value still in force. The change then goes out twice, as the text size notification and as a
// preset value change.
void CT5EditPresetWatermarkViewController::updateWatermarkTextSize() {
  const auto preset = presetToEdit();
  if (!preset) return;
  textWatermarkTextFontSize_->setText(QString::number(preset->overlayTextFontSize()));
  synchronizeInterfaceForLoadedPresetKeyPath("textSizeUpdated");
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5TextSizeUpdatedNotification);
  CT5PostPresetValueDidChange(preset, "overlayTextFontSize");
}

void CT5EditPresetWatermarkViewController::controlTextDidChange(QLineEdit* field) {
  if (!field || field->property("identifier").toString() != kCT5NumericOnlyIdentifier) return;
  const QString digits = CT5DigitsOnlyText(field->text());
  // setText moves the cursor to the end, so it is called only if a character was dropped; "1a2.5"
  // becomes "125".
  if (digits != field->text()) field->setText(digits);
}

// Stores the edited side as typed and works out the other from the aspect ratio: at 2, a width of
// 101 sets the height to 50. Empty text counts as 0, so the other side becomes "0". If the ratio
// is unusable, the other side keeps its value.
void CT5EditPresetWatermarkViewController::controlTextDidEndEditing(QLineEdit* field) {
  auto preset = presetToEdit();
  if (!preset) return;
  const float aspect = preset->watermarkImageAspectRatio();
  if (field == textWatermarkImageWidth_) {
    preset->setWatermarkImageWidth(field->text().toStdString());
    if (auto height = CT5WatermarkHeightForWidth(field->text().toLongLong(), aspect)) {
      preset->setWatermarkImageHeight(*height);
      textWatermarkImageHeight_->setText(QString::fromStdString(*height));
    }
  } else if (field == textWatermarkImageHeight_) {
    preset->setWatermarkImageHeight(field->text().toStdString());
    if (auto width = CT5WatermarkWidthForHeight(field->text().toLongLong(), aspect)) {
      preset->setWatermarkImageWidth(*width);
      textWatermarkImageWidth_->setText(QString::fromStdString(*width));
    }
  } else if (field == textWatermarkTextFontSize_) {
    // Empty or unparsable text converts to 0, which is not stored; the call below then puts the
    // old size back into the field.
    if (const uint64_t size = field->text().toULongLong(); size > 0) preset->setOverlayTextFontSize(size);
    updateWatermarkTextSize();
  }
}
