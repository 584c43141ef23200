#include "app/interface/CT5InterfaceAdapters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "app/control/AppDelegate.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "testing/CT5InterfaceTestSupport.h"
#include "app/interface/CT5ApplicationEntry.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"
#include "app/interface/CT5ExpandedVideoDetailsViewController.h"
#include "app/interface/CT5InterfaceManager.h"
#include "app/interface/CT5LoadColorLUTWindowController.h"
#include "app/interface/CT5MainWindow.h"
#include "app/interface/CT5PresetsViewController.h"
#include "testing/card_tree_fixtures.h"
#include "testing/media_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Points the settings and runtime folders of this process at the scratch
// folder.
void UseScratchHome(const vardelune_testing::TemporaryFolder& scratch) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string folder = scratch.file(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    setenv(name, folder.c_str(), 1);
  }
}

// Shows the details of the grid's first tile through its context menu.
void ShowGridDetails(CT5MainQueueCollectionView& grid) {
  grid.contextMenuAtPoint(grid.visualRect(grid.queueModel()->index(0)).center());
  ASSERT_TRUE(grid.performAction("showDetailsForSelectedItem:"));
}

// The running application on real services (real managers, metadata and
// transcode services) behind a main window: automatic processing is off and
// one active preset, "Road", writes into the scratch folder's "Output".
struct RunningApplication {
  vardelune_testing::TemporaryFolder scratch;
  std::string output;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<Vardelune::AppDelegate> delegate;
  std::shared_ptr<CT5TranscodeQueueSourceAdapter> source;
  std::shared_ptr<CT5FakePresenter> presenter;
  std::unique_ptr<CT5MainWindow> window;
  CT5MainWindowRightPaneViewController* pane = nullptr;

  // Files in the preset's folder.
  size_t deliveredFiles() const {
    size_t delivered = 0;
    for (const auto& file : fs::recursive_directory_iterator(output)) delivered += file.is_regular_file();
    return delivered;
  }
};

void Launch(RunningApplication& app) {
  CT5TestApplication();
  UseScratchHome(app.scratch);
  app.output = app.scratch.file("Output");
  ASSERT_EQ(mkdir(app.output.c_str(), 0700), 0);
  app.defaults = platform::UserDefaults::standard();
  Vardelune::AppDelegate::initialize(*app.defaults);
  app.defaults->setInteger(0, "automaticProcessingSelectionIndex");
  Vardelune::AppDelegateEnvironment environment;
  environment.defaults = app.defaults;
  app.delegate = Vardelune::AppDelegate::create(std::move(environment));
  app.delegate->awakeFromNib();
  // The settings store lives as long as the process: presets an earlier test
  // added are gone first.
  auto presets = app.delegate->presetManager();
  presets->removePresets(presets->allPresets());
  for (const auto& preset : presets->allPresets()) preset->setActive(false);
  auto road = CT5PresetManager::h264Preset();
  road->setMoniker("Road");
  road->setActive(true);
  road->addListOfPathsToOutputLocations({app.output});
  presets->copyListOfPresetsAndAddToUserDefinedPresets({road});
  std::string message;
  ASSERT_TRUE(app.delegate->applicationDidFinishLaunching(&message)) << message;

  app.source = std::make_shared<CT5TranscodeQueueSourceAdapter>(app.delegate->transcodeManager());
  auto sink = std::make_shared<CT5FormatAnalysisSinkAdapter>(app.delegate->formatAnalysisManager());
  app.presenter = std::make_shared<CT5FakePresenter>();
  app.window = std::make_unique<CT5MainWindow>(app.source, sink, app.presenter, app.defaults);
  app.pane = app.window->controller()->rightPaneController();
}

// Drops the paths on the main window's drop area.
bool Drop(RunningApplication& app, const std::vector<std::string>& paths) {
  QMimeData drop;
  QList<QUrl> urls;
  for (const auto& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
  drop.setUrls(urls);
  return app.pane->dropFilesHereBackgroundView()->performDragOperation(drop);
}

// Begins everything in the configuration list and waits until all `count`
// processing rows have ended and the counter says so.
void BeginAllAndWaitUntilEnded(RunningApplication& app, size_t count) {
  ASSERT_TRUE(app.pane->queuedTranscodeTasks().empty()) << "rows an earlier test left would count";
  app.pane->beginAllItemsInConfigurationQueue();
  const std::string completed = "Completed " + std::to_string(count) + " / " + std::to_string(count);
  const bool ended = CT5RunEventsUntil(
      [&] {
        const auto& rows = app.pane->queuedTranscodeTasks();
        if (rows.size() != count) return false;
        for (const auto& row : rows) {
          if (row.status < kCT5StatusCanceled) return false;
        }
        return app.pane->labelNumberCompleted()->text().toStdString() == completed;
      },
      120);
  ASSERT_TRUE(ended) << "rows: " << app.pane->queuedTranscodeTasks().size() << ", "
                     << app.pane->labelNumberCompleted()->text().toStdString();
}

// The whole road of the running application on real services: a movie the
// `ffmpeg` command made is dropped on the main window's drop area, analysed
// by a metadata service, waits in the configuration list (automatic
// processing is off), is begun from there and converted by a transcode
// service until its processing row reads Complete.
TEST(CT5InterfaceAdapters, DroppedMovieReachesCompleteThroughTheRealManagers) {
  RunningApplication app;
  ASSERT_NO_FATAL_FAILURE(Launch(app));
  const std::string movie = app.scratch.file("clip.mov");
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 2;
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, options, &error)) << error;
  auto* pane = app.pane;
  EXPECT_TRUE(Drop(app, {movie}));

  ASSERT_TRUE(CT5RunEventsUntil([&] { return !pane->transcodesToConfigure().empty(); }, 120))
      << "nothing reached the configuration list";
  ASSERT_EQ(pane->transcodesToConfigure().size(), 1u);
  const CT5ConfigurationItemSnapshot entry = pane->transcodesToConfigure()[0];
  EXPECT_EQ(entry.kind, CT5ConfigurationItemSnapshot::Kind::IndependentFile);
  ASSERT_EQ(entry.files.size(), 1u);
  EXPECT_TRUE(entry.files[0].formatName.has_value());
  ASSERT_TRUE(entry.posterPath.has_value()) << "the tile shows the item's poster";
  EXPECT_TRUE(fs::exists(*entry.posterPath)) << *entry.posterPath;
  EXPECT_EQ(pane->tabView()->currentIndex(), 1) << "the grid shows the waiting item";

  // The entry's details show the manager's own item, with the LUT library's
  // files to choose from.
  platform::Array luts;
  platform::Dictionary lut;
  lut.setObject(platform::Value(std::string("/luts/Warm.cube")), "path");
  lut.setObject(platform::Value(std::string("Warm")), "name");
  luts.push_back(platform::Value(lut));
  app.defaults->setArray(luts, kCT5ColorLUTDictionariesKey);
  CT5ExpandedVideoDetailsViewController* details = pane->expandedDetailsViewController();
  ShowGridDetails(*pane->collectionView());
  EXPECT_TRUE(pane->expandedDetailsIsVisible());
  const auto waiting = app.delegate->transcodeManager()->itemsToConfigure();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(details->expandedTranscode(), waiting[0]->transcodeToConfigure());
  EXPECT_EQ(details->mediaFileRows(), (std::vector<std::string>{"Source File: clip.mov"}));
  EXPECT_TRUE(details->allowEditing());
  details->selectedLUTDidChange(0);
  ASSERT_NE(details->expandedMediaFileInformation(), nullptr);
  EXPECT_EQ(details->expandedMediaFileInformation()->customColorLUTFile, "/luts/Warm.cube");
  pane->closeExpandedDetails();
  EXPECT_FALSE(pane->expandedDetailsIsVisible());

  ASSERT_NO_FATAL_FAILURE(BeginAllAndWaitUntilEnded(app, 1));
  const auto rows = pane->queuedTranscodeTasks();
  EXPECT_EQ(rows[0].moniker, "clip.mov");
  EXPECT_EQ(rows[0].presetMoniker, "Road");
  EXPECT_EQ(rows[0].status, kCT5StatusComplete);
  EXPECT_TRUE(pane->transcodesToConfigure().empty());
  EXPECT_EQ(app.deliveredFiles(), 1u) << "the converted movie is in the preset's folder";
  EXPECT_TRUE(app.presenter->alerts.empty());

  // The finished row's details show the processing list's item, no longer
  // editable.
  pane->tableProcessingQueue()->selectRow(0);
  ASSERT_TRUE(pane->tableProcessingQueue()->performAction("showDetailsForSelectedItem:"));
  ASSERT_TRUE(CT5RunEventsUntil([&] { return pane->expandedDetailsIsVisible(); }, 10));
  EXPECT_EQ(details->expandedTranscode(), app.delegate->transcodeManager()->queuedTranscodes()[0]);
  EXPECT_FALSE(details->allowEditing());
  ASSERT_FALSE(details->mediaFileRows().empty());
  EXPECT_EQ(details->mediaFileRows()[0], "Source File: clip.mov");
  pane->closeExpandedDetails();

  // Rows named by the snapshot reach the manager's own items.
  pane->removeTranscodes({0});
  EXPECT_TRUE(CT5RunEventsUntil([&] { return app.source->queuedTranscodes().empty(); }, 10));
}

// A camera card dropped by its folder: the metadata service finds the card's
// clips (H.264 + AAC movies the `ffmpeg` command made, in the clip layout of
// an XDCAM EX card, two spans of one take and a take of its own), the
// analysis queues them, and every queued item is converted until its row
// reads Complete, its movie in the preset's folder.
TEST(CT5InterfaceAdapters, DroppedCardFolderReachesCompleteThroughTheRealManagers) {
  RunningApplication app;
  ASSERT_NO_FATAL_FAILURE(Launch(app));
  const std::string model = app.scratch.file("model.mp4");
  vardelune_testing::FFmpegMovieOptions options;
  options.videoCodec = "libx264";
  options.audioCodec = "aac";
  options.seconds = 1;
  options.extraArguments = {"-s", "160x90", "-pix_fmt", "yuv420p"};
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(model, options, &error)) << error;
  const std::string cards = app.scratch.file("Cards");
  for (const char* clip : {"851_0001_01", "851_0001_02", "851_0002_01"}) {
    const fs::path path = vardelune_testing::XDCAMEXClipPath(cards, {"CARD_A", clip});
    fs::create_directories(path.parent_path());
    fs::copy_file(model, path);
  }
  auto* pane = app.pane;
  EXPECT_TRUE(Drop(app, {cards + "/CARD_A"}));

  // With the default settings the card's clips come as files of their own
  // (volumes are not merged) and the take's two spans as one series (spans
  // are, and only the series is output): the spans are not also files of
  // their own.
  const auto describe = [](const std::vector<CT5ConfigurationItemSnapshot>& entries) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
      std::string line = entry.moniker + ":";
      for (const auto& file : entry.files) line += " " + file.moniker + " (" + file.formatName.value_or("?") + ")";
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> expected = {
      "851_0002_01.MP4: 851_0002_01.MP4 (Sony XDCAM Ex)",
      "Span Series: 851_0001_01 (Sony XDCAM Ex) 851_0001_02 (Sony XDCAM Ex)",
  };
  const bool analysed = CT5RunEventsUntil([&] { return describe(pane->transcodesToConfigure()) == expected; }, 60);
  ASSERT_TRUE(analysed) << ::testing::PrintToString(describe(pane->transcodesToConfigure()));

  ASSERT_NO_FATAL_FAILURE(BeginAllAndWaitUntilEnded(app, expected.size()));
  for (const auto& row : pane->queuedTranscodeTasks()) {
    EXPECT_EQ(row.status, kCT5StatusComplete) << row.moniker;
    EXPECT_EQ(row.presetMoniker, "Road");
  }
  EXPECT_TRUE(pane->transcodesToConfigure().empty());
  // One converted movie per queued item; the series holds both spans' pictures.
  std::vector<int64_t> pictures;
  for (const auto& file : fs::recursive_directory_iterator(app.output)) {
    if (file.is_regular_file()) {
      pictures.push_back(
          vardelune_testing::DecodeTo2vuyDirectly(file.path(), vardelune_testing::DirectConversion::None));
    }
  }
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(pictures, (std::vector<int64_t>{25, 50}));
  EXPECT_TRUE(app.presenter->alerts.empty());

  // The processing list is kept for the process's next run: it is left empty.
  pane->removeTranscodes({0, 1, 2, 3});
  EXPECT_TRUE(CT5RunEventsUntil([&] { return app.source->queuedTranscodes().empty(); }, 10));
}

// The presets list of the running application opens the interface
// manager's editor on the preset manager's own preset; an edit lands in that
// preset and is written when the application ends. The delegate's hook for
// a preset at fault opens the same editor.
TEST(CT5InterfaceAdapters, PresetOpenedFromTheListIsEditedInThePresetManager) {
  CT5TestApplication();
  vardelune_testing::TemporaryFolder scratch;
  UseScratchHome(scratch);
  auto defaults = platform::UserDefaults::standard();
  Vardelune::AppDelegate::initialize(*defaults);
  auto presenter = std::make_shared<CT5FakePresenter>();
  Vardelune::AppDelegateEnvironment environment;
  environment.defaults = defaults;
  environment.interface = CT5MakeAppDelegateInterface(presenter);
  auto delegate = Vardelune::AppDelegate::create(std::move(environment));
  delegate->awakeFromNib();
  const std::shared_ptr<CT5PresetManager> presets = delegate->presetManager();
  auto road = CT5PresetManager::h264Preset();
  road->setMoniker("Road");
  presets->copyListOfPresetsAndAddToUserDefinedPresets({road});
  std::shared_ptr<CT5Preset> stored;
  for (const auto& preset : presets->userDefinedPresets()) {
    if (preset->moniker() == "Road") stored = preset;
  }
  ASSERT_NE(stored, nullptr);

  auto& manager = CT5InterfaceManager::sharedInstance();
  manager.setPresetStore(std::make_shared<CT5PresetStoreAdapter>(presets));
  CT5MainWindow window(std::make_shared<CT5FakeTranscodeQueue>(), std::make_shared<CT5FakeAnalysis>(), presenter,
                       defaults);
  window.show();
  CT5PresetsViewController* list = CT5InstallPresetsList(window, presets, defaults, presenter);
  auto* pane = window.controller()->rightPaneController();
  const int64_t row = list->outlineView()->indexForPreset(stored);
  ASSERT_NE(row, kCT5NotFound);
  list->outlineView()->selectRows({uint64_t(row)});
  emit list->outlineView()->doubleClicked(list->outlineView()->model()->index(int(row), 0));

  CT5EditPresetTopLevelViewController* editor = pane->presetViewController();
  EXPECT_EQ(pane->shownView(), editor);
  EXPECT_EQ(manager.loadedPreset(), stored);
  EXPECT_EQ(editor->presetToEdit(), stored);
  EXPECT_EQ(editor->textPresetTitle()->text(), "Road");
  EXPECT_EQ(list->selectedPresets(), (CT5PresetList{stored}));

  editor->textPresetTitle()->setText("Road Dailies");
  editor->controlTextDidEndEditing(editor->textPresetTitle());
  EXPECT_EQ(stored->moniker(), "Road Dailies");
  delegate->applicationWillTerminate();
  bool written = false;
  for (const auto& preset : CT5PresetManager::managerWithDefaults(defaults)->userDefinedPresets()) {
    written = written || preset->moniker() == "Road Dailies";
  }
  EXPECT_TRUE(written) << "the edit is in the settings after shut-down";

  // Closing leaves the editor; the delegate's hook opens it again.
  editor->closeButtonPressed();
  EXPECT_EQ(pane->shownView(), pane->viewQueueContainer());
  EXPECT_TRUE(list->selectedPresets().empty());
  auto hooks = CT5MakeAppDelegateInterface(presenter);
  hooks.openPresetEditor(stored);
  EXPECT_EQ(pane->shownView(), editor);
  EXPECT_EQ(manager.loadedPreset(), stored);

  // Choosing another preset in the list while editing switches the editor
  // to it.
  const std::shared_ptr<CT5Preset> next = presets->standardPresets().at(0);
  list->outlineView()->selectRows({uint64_t(list->outlineView()->indexForPreset(next))});
  ASSERT_EQ(list->selectedPresets(), (CT5PresetList{next}));
  ASSERT_TRUE(CT5RunEventsUntil([&] { return editor->presetToEdit() == next; }));
  EXPECT_EQ(manager.loadedPreset(), next);
  EXPECT_EQ(editor->textPresetTitle()->text(), QString::fromStdString(next->moniker()));
  manager.closePresetEditView();
  CT5DrainEvents();
  manager.setPresetStore(nullptr);
}

// What the grid shows of an entry: its kind and its files in group order.
TEST(CT5InterfaceAdapters, ConfigurationSnapshotsShowKindAndMembers) {
  auto detail = [](const std::string& path) {
    return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, std::make_shared<platform::Dictionary>());
  };
  auto group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
      "Span Series", {detail("/card/A001.mov"), detail("/card/A002.mov")}, nullptr);
  const auto grouped = CT5TranscodeQueueSourceAdapter::snapshotOfEntry(
      CT5TranscodeConfigurationInterface::transcodeInterfaceWithMoniker("Span Series", {}, group));
  EXPECT_EQ(grouped.moniker, "Span Series");
  EXPECT_EQ(grouped.kind, CT5ConfigurationItemSnapshot::Kind::Group);
  ASSERT_EQ(grouped.files.size(), 2u);
  EXPECT_EQ(grouped.files[0].moniker, group->transcodeFileInterfaces()[0]->moniker().value_or(""));
  EXPECT_EQ(grouped.files[1].moniker, group->transcodeFileInterfaces()[1]->moniker().value_or(""));
  EXPECT_NE(grouped.files[0].moniker, grouped.files[1].moniker);

  const auto empty = CT5TranscodeQueueSourceAdapter::snapshotOfEntry(
      CT5TranscodeConfigurationInterface::transcodeInterfaceWithMoniker("Nothing", {}, nullptr));
  EXPECT_EQ(empty.kind, CT5ConfigurationItemSnapshot::Kind::None);
  EXPECT_TRUE(empty.files.empty());
}

}  // namespace
