// Shows each window of this folder with sample content and checks that it
// paints; with VARDELUNE_SCREENSHOT_DIR set, the pictures are written there
// (run under Xvfb with QT_QPA_PLATFORM=xcb for the real window system).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <QTableWidget>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/control/CT5Preferences.h"
#include "app/interface/CT5CustomizeTimecodeViewController.h"
#include "app/interface/CT5ExpandedGroupTableView.h"
#include "app/interface/CT5ExpandedVideoDetailsViewController.h"
#include "app/interface/CT5FileSystemBrowserViewController.h"
#include "app/interface/CT5LoadColorLUTWindowController.h"
#include "app/interface/CT5LogsWindowController.h"
#include "app/interface/CT5PresetsViewController.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFMetadataKeys.h"

namespace fs = std::filesystem;

namespace {

// Creates the one QApplication that widgets need, on the first call. Qt keeps references to argc
// and argv, so these are static and outlive the call. The object is never deleted, which keeps
// Qt's teardown out of static destruction at exit.
QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Shows the window, grabs its contents and expects a picture that is not null and has a width. It
// does not compare pixels, so a changed layout still passes.
void Picture(QWidget& window, const std::string& name) {
  window.show();
  // No event loop runs in this test, so pending show, layout and paint events are handled here by
  // hand. Several passes are made because handling one event can post another.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  const QPixmap picture = window.grab();
  EXPECT_FALSE(picture.isNull()) << name;
  EXPECT_GT(picture.width(), 0) << name;
  // A variable that is set but empty counts as unset; otherwise the pictures would land in the
  // working directory.
  if (const char* folder = std::getenv("VARDELUNE_SCREENSHOT_DIR"); folder && *folder) {
    EXPECT_TRUE(picture.save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()))) << name;
  }
}

// Builds one set of sample data and passes it through the windows in turn. Each window lives in
// its own block, so it is destroyed before the next one is made.
TEST(WindowScreenshots, EachWindowPaints) {
  TestApplication();
  // The process id keeps test processes running at the same time out of each other's folders. A
  // folder left behind by an earlier run with the same id is removed first.
  const fs::path root = fs::temp_directory_path() / ("screens-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Footage" / "Day 1");
  // One byte stands in for the clip: the file has to exist, but its format and audio details are
  // supplied by hand below.
  std::ofstream(root / "Footage" / "A001.mov") << "x";
  auto defaults = std::make_shared<platform::UserDefaults>("Vardelune", (root / "settings").string());
  CT5RegisterDefaultCT5Preferences(*defaults);
  CT5Preset::registerArchiveClasses();

  // The store's location is set before the manager is created, so that the database goes into the
  // temporary folder.
  ORVCoreDataManager::setLocationToUse((root / "store").string(), true);
  auto database = ORVCoreDataManager::create<CT5CoreDataManager>(defaults);
  {
    // Inserts one finished transcode, one file and the entry that joins them, then saves, so the
    // logs window has a record to show.
    auto context = database->contextForCurrentThread();
    auto record = std::dynamic_pointer_cast<CT5FinishedTranscode>(
        context->insertNewObjectForEntityForName("CT5FinishedTranscode"));
    record->setPreset("H.264");
    // The start lies 60 seconds before the end, which gives the record a duration of about a
    // minute.
    record->setStartDate(platform::TimeIntervalSinceReferenceDate() - 60);
    record->setEndDate(platform::TimeIntervalSinceReferenceDate());
    auto file = std::dynamic_pointer_cast<CT5File>(context->insertNewObjectForEntityForName("CT5File"));
    file->setFilePath((root / "Footage" / "A001.mov").string());
    file->setMetadata({{kHDFMediaMetadataVideoFormatName, platform::Value(std::string("Apple ProRes 422"))},
                       {kHDFMediaMetadataAudioInfoDictionary,
                        platform::Value(platform::Dictionary{
                            {"1", platform::Value(platform::Dictionary{
                                      {kHDFMediaMetadataNumberOfAudioChannels, platform::Value(int64_t{2})}})}})}});
    auto entry = std::dynamic_pointer_cast<CT5TranscodeFileEntry>(
        context->insertNewObjectForEntityForName("CT5TranscodeSourceFileEntry"));
    // The entry ties the file to the transcode; the record and the file are not linked to each
    // other directly here.
    entry->setFile(file);
    entry->setTranscode(record);
    context->save();
  }
  auto logs = std::make_shared<CT5LogsModel>(database, defaults, CT5LogsFormatGroupsOfPresets());
  // The first name matches the preset of the record saved above.
  logs->setLoadedPresets({"H.264", "ProRes 422"});
  {
    CT5LogsWindowController window(logs, [](auto&&...) { return 0; });
    // Details are shown for a selected record, so the row is selected before the check and before
    // the audio view is chosen.
    window.resultsTable()->selectRow(0);
    EXPECT_TRUE(window.showsRecordDetails());
    window.selectAudioMediaInfoView();
    // The selection is skipped when the list is empty, since item(0) would then be null.
    if (window.audioTracksTable()->count() > 0) window.audioTracksTable()->item(0)->setSelected(true);
    Picture(window, "logs");
    // The date filter, whose rows hold the day count and the range.
    defaults->setInteger(1, kCT5LogsTabIndexKey);
    window.dateTable()->item(2)->setSelected(true);
    Picture(window, "logs-dates");
    // The tab index lives in the shared defaults, not in the window, so it is put back to 0 for
    // whatever uses these defaults next.
    defaults->setInteger(0, kCT5LogsTabIndexKey);
  }
  auto manager = CT5PresetManager::managerWithDefaults(defaults);
  {
    CT5PresetsViewController window(std::make_shared<CT5PresetsListModel>(manager, defaults, CT5PresetEditorHost{}),
                                    nullptr, nullptr);
    window.resize(300, 400);
    Picture(window, "presets");
  }
  {
    CT5LoadColorLUTWindowController window(defaults, nullptr, nullptr);
    Picture(window, "lut-library");
  }
  {
    auto model = std::make_shared<CT5FileSystemBrowserModel>(defaults);
    model->addDirectoryPathsToFavorites({(root / "Footage").string()});
    CT5FileSystemBrowserViewController window(model, nullptr);
    window.resize(300, 400);
    // The window is shown and its events handled before the hover and the selection, so both act
    // on rows that are already laid out. Picture then shows it again, which does nothing to a
    // visible window.
    window.show();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    // The pointer over Favorites shows its button; a selected folder row.
    if (auto* cell = window.rootCell(0)) cell->mouseEntered();
    if (auto* footage = window.itemForPath((root / "Footage").string())) footage->setSelected(true);
    Picture(window, "file-browser");
  }
  {
    CT5CustomizeTimecodeViewController window;
    auto settings = CT5PresetTimecodeInterface::timecodeInterface();
    settings->setTcValueSource(3);
    window.setTimecodeInterface(settings);
    Picture(window, "start-timecode");
  }
  {
    // Makes a file detail with an empty metadata dictionary of its own, so the three members of
    // the group share no metadata object.
    auto detail = [&](const std::string& name) {
      return HDFMediaFileDetail::mediaFileDetailForFileAtPath((root / name).string(), {}, {},
                                                              std::make_shared<platform::Dictionary>());
    };
    auto group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
        "Series", {detail("A001.mov"), detail("A002.mov"), detail("A003.mov")}, nullptr);
    CT5ExpandedVideoDetailsViewController window(nullptr);
    window.loadExpandedTranscode(group);
    Picture(window, "expanded-details");
  }
  {
    // Two audio tracks, keyed "1" and "2", hold one and two channels, so the outline has a mono
    // and a stereo track to show.
    auto metadata = std::make_shared<platform::Dictionary>(platform::Dictionary{
        {kHDFMediaMetadataAudioInfoDictionary,
         platform::Value(platform::Dictionary{
             {"1", platform::Value(
                       platform::Dictionary{{kHDFMediaMetadataNumberOfAudioChannels, platform::Value(int64_t{1})}})},
             {"2", platform::Value(platform::Dictionary{
                       {kHDFMediaMetadataNumberOfAudioChannels, platform::Value(int64_t{2})}})}})}});
    auto single = CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
        "A001",
        HDFMediaFileDetail::mediaFileDetailForFileAtPath((root / "Footage" / "A001.mov").string(), {}, {}, metadata),
        nullptr);
    // Status 1 is the one the interface words as "Ready to Process".
    single->setStatus(1);
    CT5ExpandedVideoDetailsViewController window(nullptr);
    window.loadExpandedTranscode(single);
    window.setTabIndex(2);
    auto& outline = window.singleFileAudioOutlineView();
    // Both counts are checked because child(1) is the second child: with one child or none nothing
    // is selected, and the picture is still taken.
    if (outline.topLevelItemCount() > 0 && outline.topLevelItem(0)->childCount() > 1) {
      outline.topLevelItem(0)->child(1)->setSelected(true);
    }
    Picture(window, "expanded-details-audio");
  }
  // Gives up this function's reference to the database before the folder holding its store is
  // deleted. The checks above are non-fatal, so a failed one does not keep the clean-up from
  // running.
  database.reset();
  fs::remove_all(root);
}

}  // namespace
