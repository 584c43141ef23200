/*
 * Drives the watermark tab against real files in a temporary folder and checks what reaches the
 * preset. The fixture gives each test a fresh tab and preset, with one readable image and one file
 * that only has an image's name. The tests call the tab's handlers, its well and its grid buttons
 * directly, then read the preset, the fields and the service log.
 */
#include "app/interface/CT5EditPresetWatermarkViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "testing/CT5EditPresetTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The test and the tab share preset_ and log_, so changes made by the tab can be read here
// directly.
class WatermarkTab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the tab is built, since Qt widgets and pixmaps need an application
    // object.
    CT5TestApplication();
    // The process id keeps test processes running side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("watermark-tab-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Twice as wide as high, so the aspect ratio is exactly 2 and the expected sizes can be worked
    // out by hand.
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(png())));
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test reads it.
    std::ofstream(root_ / "notes.png") << "not a picture";
    log_ = std::make_shared<CT5EditorServiceLog>();
    tab_ = std::make_unique<CT5EditPresetWatermarkViewController>();
    tab_->setServices(CT5MakeLoggingEditorServices(log_));
    preset_ = CT5MakeEditedPreset();
    tab_->setPresetToEdit(preset_);
    // Comes after setPresetToEdit, because without a preset it returns before filling anything.
    tab_->viewBeingLoadedIntoSuperView();
  }
  void TearDown() override {
    tab_.reset();
    fs::remove_all(root_);
  }
  std::string png() const { return (root_ / "logo.png").string(); }

  fs::path root_;
  std::shared_ptr<CT5EditorServiceLog> log_;
  std::unique_ptr<CT5EditPresetWatermarkViewController> tab_;
  std::shared_ptr<CT5Preset> preset_;
};

TEST_F(WatermarkTab, LoadingAnImageStoresItsSizeOnceAndRemovingClearsIt) {
  EXPECT_TRUE(tab_->showsPlaceholder());
  // The overload with one argument passes true for activation, which is why the overlay flag is
  // expected below.
  tab_->loadWatermarkImageAtURL(platform::URL::fileURLWithPath(png()));
  EXPECT_FALSE(tab_->showsPlaceholder());
  EXPECT_TRUE(preset_->overlayWatermarkImage());
  EXPECT_EQ(preset_->watermarkImageWidth(), std::optional<std::string>("200"));
  EXPECT_EQ(preset_->watermarkImageHeight(), std::optional<std::string>("100"));
  EXPECT_FLOAT_EQ(preset_->watermarkImageAspectRatio(), 2.0f);

  // Sizes follow the aspect ratio in whole numbers.
  tab_->textWatermarkImageWidth()->setText("101");
  // setText does not emit editingFinished, so the handler is called by hand. 101 / 2 is 50.5, cut
  // to 50.
  tab_->controlTextDidEndEditing(tab_->textWatermarkImageWidth());
  EXPECT_EQ(preset_->watermarkImageHeight(), std::optional<std::string>("50"));
  tab_->textWatermarkImageHeight()->setText("33");
  // Runs the other way: 2 × 33 gives 66, which replaces the typed 101.
  tab_->controlTextDidEndEditing(tab_->textWatermarkImageHeight());
  EXPECT_EQ(preset_->watermarkImageWidth(), std::optional<std::string>("66"));
  EXPECT_EQ(tab_->textWatermarkImageWidth()->text(), "66");

  tab_->loadWatermarkImageAtURL(platform::URL::fileURLWithPath(png()), false);
  EXPECT_EQ(preset_->watermarkImageWidth(), std::optional<std::string>("66")) << "the same file keeps the user's size";

  tab_->removeCurrentWatermarkImage();
  EXPECT_TRUE(tab_->showsPlaceholder());
  EXPECT_FALSE(preset_->overlayWatermarkImage());
  EXPECT_FALSE(preset_->watermarkImageURL().isValid());
  EXPECT_EQ(preset_->watermarkImageWidth(), std::optional<std::string>(""));
  EXPECT_FLOAT_EQ(preset_->watermarkImageAspectRatio(), 1.0f);
  EXPECT_TRUE(tab_->textWatermarkImageWidth()->text().isEmpty());
}

// The image panel heads its dialog with its message; the chosen file is
// loaded and burnt in.
TEST_F(WatermarkTab, TheImagePanelShowsItsMessageAndLoadsTheChosenFile) {
  auto presenter = std::make_shared<CT5FakePresenter>();
  presenter->onModal = [&](QDialog& dialog) {
    auto& panel = static_cast<QFileDialog&>(dialog);
    EXPECT_EQ(panel.windowTitle(), "Browse for Watermark Image File");
    EXPECT_EQ(panel.labelText(QFileDialog::LookIn), "Please select an image file");
    panel.selectFile(QString::fromStdString(png()));
    // browseForWatermarkImageFile loads the file only if the run ends as Accepted.
    dialog.setResult(QDialog::Accepted);
  };
  // The presenter is looked up when the panel opens, so replacing the services on a finished tab
  // is enough.
  tab_->setServices(CT5MakeLoggingEditorServices(log_, presenter));
  tab_->browseForWatermarkImageFile();
  EXPECT_EQ(presenter->modalRuns, 1);
  EXPECT_EQ(preset_->watermarkImageURL().path(), png());
  EXPECT_TRUE(preset_->overlayWatermarkImage());
}

TEST_F(WatermarkTab, AnUnreadableImageHasNoSizeAndAnAspectOfOne) {
  // The URL is stored although decoding fails; the null image supplies the size 0, and the ratio
  // falls back to 1.
  tab_->loadWatermarkImageAtURL(platform::URL::fileURLWithPath((root_ / "notes.png").string()));
  EXPECT_EQ(preset_->watermarkImageURL().path(), (root_ / "notes.png").string());
  EXPECT_EQ(preset_->watermarkImageWidth(), std::optional<std::string>("0"));
  EXPECT_TRUE(std::isfinite(preset_->watermarkImageAspectRatio()));
  EXPECT_FLOAT_EQ(preset_->watermarkImageAspectRatio(), 1.0f);
  EXPECT_EQ(CT5WatermarkHeightForWidth(10, 0.0f), std::nullopt);
  EXPECT_EQ(CT5WatermarkWidthForHeight(10, std::nanf("")), std::nullopt);
}

TEST_F(WatermarkTab, TheWellTakesImageFilesAndTIFFDropsAndDeletesThroughItsDelegate) {
  CT5WatermarkImageView* well = tab_->imageWell();
  QMimeData tiff;
  // The length is given because the data ends in a zero byte, at which a plain C string would
  // stop.
  tiff.setData("image/tiff", QByteArray("II*\0", 4));
  EXPECT_TRUE(well->performDragOperation(tiff));
  EXPECT_FALSE(preset_->watermarkImageURL().isValid()) << "a TIFF drop loads nothing";
  QMimeData none;
  EXPECT_FALSE(well->performDragOperation(none));
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QString::fromStdString(png()))});
  EXPECT_TRUE(well->performDragOperation(file));
  EXPECT_EQ(preset_->watermarkImageURL().path(), png());

  QKeyEvent deleteKey(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  // sendEvent delivers before it returns, so the preset can be checked on the next line.
  QCoreApplication::sendEvent(well, &deleteKey);
  EXPECT_FALSE(preset_->watermarkImageURL().isValid());
  CT5WatermarkImageView lone;
  QCoreApplication::sendEvent(&lone, &deleteKey);
  EXPECT_EQ(lone.keysPassedOn(), 1) << "without a delegate the key goes to the plain view";
}

TEST_F(WatermarkTab, CellsAndTextSettingsReachThePreset) {
  // The two grids get different cells, so an index stored under the wrong anchor would show.
  tab_->watermarkTextAnchorViewController()->anchorButtonList()[0]->click();
  tab_->watermarkImageAnchorViewController()->anchorButtonList()[8]->click();
  EXPECT_EQ(preset_->watermarkTextAnchorIndex(), 0u);
  EXPECT_EQ(preset_->watermarkImageAnchorIndex(), 8u);
  EXPECT_EQ(log_->relayed.size(), 2u);

  tab_->textWatermarkTextFontSize()->setText("1a2.5");
  tab_->controlTextDidChange(tab_->textWatermarkTextFontSize());
  // Letters and the point are dropped and the digits close up, so the text becomes 125, not 12.
  EXPECT_EQ(tab_->textWatermarkTextFontSize()->text(), "125");
  int notes = 0;
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, [&](const platform::Notification&) { ++notes; }, kCT5TextSizeUpdatedNotification);
  tab_->controlTextDidEndEditing(tab_->textWatermarkTextFontSize());
  // The observer refers to the local counter, so it has to be removed before the test ends.
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
  EXPECT_EQ(preset_->overlayTextFontSize(), 125u);
  EXPECT_EQ(notes, 1);
  // Set by hand, because picking a colour does not switch the box on and the field's background
  // follows this flag.
  preset_->setIncludeOverlayTextBackgroundColor(true);
  tab_->toggleIncludeTextBackgroundColor(QColor(0, 0, 255));
  EXPECT_EQ(CT5QColorFromArchivableColor(preset_->overlayTextBackgroundColor()), QColor(0, 0, 255));
  EXPECT_TRUE(tab_->textWatermarkTextFontSize()->property("drawsBackground").toBool());
}

}  // namespace
