// The Watermark tab of the preset editor and its image well: an image
// watermark (chosen in an open panel or dropped on the well, with its output
// size kept in the image's aspect ratio) and a text watermark, each with its
// own anchor grid.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <optional>
#include <string>

#include "app/interface/CT5EditPresetViewController.h"
#include "app/interface/CT5OverlayAnchorViewController.h"
#include "platform/foundation/url.h"

class QLineEdit;
class QMimeData;
class QPushButton;
class CT5WatermarkImageView;

class CT5WatermarkImageViewDelegate {
 public:
  virtual ~CT5WatermarkImageViewDelegate() = default;
  virtual void currentImageWillBeRemovedFromImageView(CT5WatermarkImageView* view) = 0;
  virtual void loadWatermarkImageAtURL(const platform::URL& url) = 0;
  virtual void loadWatermarkImageAtURL(const platform::URL& url, bool activateTheImage) = 0;
};

// The image well: the delete keys remove its image, a dropped image file is
// loaded through the delegate.
class CT5WatermarkImageView : public QLabel {
 public:
  explicit CT5WatermarkImageView(QWidget* parent = nullptr);
  // The delegate outlives its well.
  void setDelegate(CT5WatermarkImageViewDelegate* delegate) { delegate_ = delegate; }
  CT5WatermarkImageViewDelegate* delegate() const { return delegate_; }
  // A drop of the pasteboard; answers whether it was taken.
  bool performDragOperation(const QMimeData& data);
  // Key handling past the well: how many keys went to the plain view.
  int keysPassedOn() const { return keysPassedOn_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  CT5WatermarkImageViewDelegate* delegate_ = nullptr;
  int keysPassedOn_ = 0;
};

// Width ÷ aspect and aspect × height, whole, in single precision; nothing
// for an aspect ratio that is not a positive number.
std::optional<std::string> CT5WatermarkHeightForWidth(int64_t width, float aspectRatio);
std::optional<std::string> CT5WatermarkWidthForHeight(int64_t height, float aspectRatio);

class CT5EditPresetWatermarkViewController : public CT5EditPresetViewController,
                                             public CT5OverlayAnchorViewDelegate,
                                             public CT5WatermarkImageViewDelegate {
 public:
  explicit CT5EditPresetWatermarkViewController(QWidget* parent = nullptr);

  void viewBeingLoadedIntoSuperView() override;
  void synchronizeInterfaceForLoadedPresetKeyPath(const std::string& keyPath) override;
  void buttonSelectedAtIndex(uint64_t index, CT5OverlayAnchorViewController* controller) override;
  void currentImageWillBeRemovedFromImageView(CT5WatermarkImageView* view) override;
  void loadWatermarkImageAtURL(const platform::URL& url) override { loadWatermarkImageAtURL(url, true); }
  void loadWatermarkImageAtURL(const platform::URL& url, bool activateTheImage) override;

  void highlightWatermarkImageButtonAtIndex(uint64_t index);
  void highlightWatermarkTextButtonAtIndex(uint64_t index);
  void browseForWatermarkImageFile();
  void removeWatermarkImageRequested() { removeCurrentWatermarkImage(); }
  void removeCurrentWatermarkImage();
  void toggleIncludeTextBackgroundColor(const QColor& color);
  void updateWatermarkTextSize();
  void controlTextDidChange(QLineEdit* field);
  void controlTextDidEndEditing(QLineEdit* field);

  // Whether the well shows the placeholder.
  bool showsPlaceholder() const { return showsPlaceholder_; }
  CT5WatermarkImageView* imageWell() const { return well_; }
  CT5OverlayAnchorViewController* watermarkImageAnchorViewController() const { return imageGrid_; }
  CT5OverlayAnchorViewController* watermarkTextAnchorViewController() const { return textGrid_; }
  QLineEdit* textWatermarkImageWidth() const { return textWatermarkImageWidth_; }
  QLineEdit* textWatermarkImageHeight() const { return textWatermarkImageHeight_; }
  QLineEdit* textWatermarkTextFontSize() const { return textWatermarkTextFontSize_; }
  QLineEdit* customOverlayTextField() const { return customOverlayText_; }

 private:
  void showImage(const QPixmap& image, bool placeholder);
  void reloadFields();

  QPixmap dropImagesHereImage_;
  bool showsPlaceholder_ = true;
  CT5WatermarkImageView* well_ = nullptr;
  CT5OverlayAnchorViewController* imageGrid_ = nullptr;
  CT5OverlayAnchorViewController* textGrid_ = nullptr;
  QWidget* viewWatermakImagePositioningContainer_ = nullptr;
  QWidget* viewWatermarkTextPositioningContainer_ = nullptr;
  QLineEdit* textWatermarkImageWidth_ = nullptr;
  QLineEdit* textWatermarkImageHeight_ = nullptr;
  QPushButton* colorWellTextBackgroundColor_ = nullptr;
  QLineEdit* textWatermarkTextFontSize_ = nullptr;
  QLineEdit* customOverlayText_ = nullptr;
};
