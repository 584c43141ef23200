// Shows each tab of the preset editor and the preview window with a sample
// preset and checks that they paint their controls; with
// VARDELUNE_SCREENSHOT_DIR set, the pictures are written there (run under
// Xvfb with QT_QPA_PLATFORM=xcb for the real window system).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>

#include "app/interface/CT5EditPresetColorCorrectionViewController.h"
#include "app/interface/CT5EditPresetSession.h"
#include "testing/CT5EditPresetTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Paints the window and answers how many distinct colours the picture holds.
size_t Picture(QWidget& window, const std::string& name) {
  window.show();
  CT5DrainEvents();
  const QImage picture = window.grab().toImage();
  EXPECT_FALSE(picture.isNull()) << name;
  if (const char* folder = std::getenv("VARDELUNE_SCREENSHOT_DIR"); folder && *folder) {
    EXPECT_TRUE(picture.save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()))) << name;
  }
  std::set<QRgb> colours;
  for (int y = 0; y < picture.height(); y += 3) {
    for (int x = 0; x < picture.width(); x += 3) colours.insert(picture.pixel(x, y));
  }
  return colours.size();
}

TEST(PresetEditorScreenshots, EachTabAndThePreviewPaintTheirControls) {
  CT5TestApplication();
  CT5EditPresetSession session;
  auto preset = CT5MakeEditedPreset("Dailies H.264");
  preset->setOverlayWatermarkText(true);
  preset->setOverlayATimecodeSequence(true);
  preset->setIncludeTimecodeOverlayBackgroundColor(true);
  session.editor()->colorCorrectionViewController()->setLibrarySource([] {
    return std::vector<CT5ColorLUTRecord>{{"/luts/Warm.cube", "Warm", 1}, {"/luts/Cool.cube", "Cool", 2}};
  });
  CT5EditPresetTopLevelViewController& editor = *session.editor();
  editor.resize(900, 760);
  session.openEditInterfaceForPreset(preset);
  const char* names[] = {"general", "video", "audio", "timecode", "watermark", "color-correction"};
  for (uint64_t index = 0; index < kCT5PresetEditorTabCount; ++index) {
    editor.loadPresetEditViewForController(editor.viewControllerForPresetViewIndex(index));
    EXPECT_GT(editor.activeViewController()->findChildren<QWidget*>().size(), 3u) << names[index];
    EXPECT_GT(Picture(editor, std::string("preset-editor-") + names[index]), 8u) << names[index];
  }
  session.openPreviewWindowForPreset(preset);
  CT5DrainEvents();
  EXPECT_GT(Picture(*session.preview(), "preset-preview"), 3u);
  session.preview()->hide();
  editor.hide();
}

}  // namespace
