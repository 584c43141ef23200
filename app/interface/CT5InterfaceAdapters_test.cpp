#include "app/interface/CT5InterfaceAdapters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>

#include "app/control/AppDelegate.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "app/interface/CT5InterfaceTestSupport.h"
#include "app/interface/CT5ApplicationEntry.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"
#include "app/interface/CT5ExpandedVideoDetailsViewController.h"
#include "app/interface/CT5InterfaceManager.h"
#include "app/interface/CT5LoadColorLUTWindowController.h"
#include "app/interface/CT5MainWindow.h"
#include "app/interface/CT5PresetsViewController.h"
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

// The whole road of the running application on real services: a movie the
// `ffmpeg` command made is dropped on the main window's drop area, analysed
// by a metadata service, waits in the configuration list (automatic
// processing is off), is begun from there and converted by a transcode
// service until its processing row reads Complete.
TEST(CT5InterfaceAdapters, DroppedMovieReachesCompleteThroughTheRealManagers) {
  CT5TestApplication();
  vardelune_testing::TemporaryFolder scratch;
  UseScratchHome(scratch);
  const std::string output = scratch.file("Output");
  ASSERT_EQ(mkdir(output.c_str(), 0700), 0);
  const std::string movie = scratch.file("clip.mov");
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 2;
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, options, &error)) << error;

  auto defaults = platform::UserDefaults::standard();
  Vardelune::AppDelegate::initialize(*defaults);
  defaults->setInteger(0, "automaticProcessingSelectionIndex");
  Vardelune::AppDelegateEnvironment environment;
  environment.defaults = defaults;
  auto delegate = Vardelune::AppDelegate::create(std::move(environment));
  delegate->awakeFromNib();
  // One active preset, writing into the test's folder.
  for (const auto& preset : delegate->presetManager()->allPresets()) preset->setActive(false);
  auto road = CT5PresetManager::h264Preset();
  road->setMoniker("Road");
  road->setActive(true);
  road->addListOfPathsToOutputLocations({output});
  delegate->presetManager()->copyListOfPresetsAndAddToUserDefinedPresets({road});
  std::string message;
  ASSERT_TRUE(delegate->applicationDidFinishLaunching(&message)) << message;

  auto source = std::make_shared<CT5TranscodeQueueSourceAdapter>(delegate->transcodeManager());
  auto sink = std::make_shared<CT5FormatAnalysisSinkAdapter>(delegate->formatAnalysisManager());
  auto presenter = std::make_shared<CT5FakePresenter>();
  CT5MainWindow window(source, sink, presenter, defaults);
  auto* pane = window.controller()->rightPaneController();
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(movie))});
  EXPECT_TRUE(pane->dropFilesHereBackgroundView()->performDragOperation(drop));

  ASSERT_TRUE(CT5RunEventsUntil([&] { return !pane->transcodesToConfigure().empty(); }, 120))
      << "nothing reached the configuration list";
  ASSERT_EQ(pane->transcodesToConfigure().size(), 1u);
  const CT5ConfigurationItemSnapshot entry = pane->transcodesToConfigure()[0];
  EXPECT_EQ(entry.kind, CT5ConfigurationItemSnapshot::Kind::IndependentFile);
  ASSERT_EQ(entry.files.size(), 1u);
  EXPECT_TRUE(entry.files[0].formatName.has_value());
  EXPECT_EQ(pane->tabView()->currentIndex(), 1) << "the grid shows the waiting item";

  // The entry's details show the manager's own item, with the LUT library's
  // files to choose from.
  platform::Array luts;
  platform::Dictionary lut;
  lut.setObject(platform::Value(std::string("/luts/Warm.cube")), "path");
  lut.setObject(platform::Value(std::string("Warm")), "name");
  luts.push_back(platform::Value(lut));
  defaults->setArray(luts, kCT5ColorLUTDictionariesKey);
  CT5ExpandedVideoDetailsViewController* details = pane->expandedDetailsViewController();
  ShowGridDetails(*pane->collectionView());
  EXPECT_TRUE(pane->expandedDetailsIsVisible());
  const auto waiting = delegate->transcodeManager()->itemsToConfigure();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(details->expandedTranscode(), waiting[0]->transcodeToConfigure());
  EXPECT_EQ(details->mediaFileRows(), (std::vector<std::string>{"Source File: clip.mov"}));
  EXPECT_TRUE(details->allowEditing());
  details->selectedLUTDidChange(0);
  ASSERT_NE(details->expandedMediaFileInformation(), nullptr);
  EXPECT_EQ(details->expandedMediaFileInformation()->customColorLUTFile, "/luts/Warm.cube");
  pane->closeExpandedDetails();
  EXPECT_FALSE(pane->expandedDetailsIsVisible());

  pane->beginAllItemsInConfigurationQueue();
  const bool ended = CT5RunEventsUntil(
      [&] {
        const auto& rows = pane->queuedTranscodeTasks();
        return !rows.empty() && rows[0].status >= kCT5StatusCanceled &&
               pane->labelNumberCompleted()->text() == "Completed 1 / 1";
      },
      120);
  const auto rows = pane->queuedTranscodeTasks();
  ASSERT_TRUE(ended) << "rows: " << rows.size() << ", " << pane->labelNumberCompleted()->text().toStdString();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].moniker, "clip.mov");
  EXPECT_EQ(rows[0].presetMoniker, "Road");
  EXPECT_EQ(rows[0].status, kCT5StatusComplete);
  EXPECT_TRUE(pane->transcodesToConfigure().empty());
  size_t delivered = 0;
  for (const auto& file : fs::recursive_directory_iterator(output)) delivered += file.is_regular_file();
  EXPECT_EQ(delivered, 1u) << "the converted movie is in the preset's folder";
  EXPECT_TRUE(presenter->alerts.empty());

  // The finished row's details show the processing list's item, no longer
  // editable.
  pane->tableProcessingQueue()->selectRow(0);
  ASSERT_TRUE(pane->tableProcessingQueue()->performAction("showDetailsForSelectedItem:"));
  ASSERT_TRUE(CT5RunEventsUntil([&] { return pane->expandedDetailsIsVisible(); }, 10));
  EXPECT_EQ(details->expandedTranscode(), delegate->transcodeManager()->queuedTranscodes()[0]);
  EXPECT_FALSE(details->allowEditing());
  ASSERT_FALSE(details->mediaFileRows().empty());
  EXPECT_EQ(details->mediaFileRows()[0], "Source File: clip.mov");
  pane->closeExpandedDetails();

  // Rows named by the snapshot reach the manager's own items.
  pane->removeTranscodes({0});
  EXPECT_TRUE(CT5RunEventsUntil([&] { return source->queuedTranscodes().empty(); }, 10));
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
  QTreeWidgetItem* row = nullptr;
  for (QTreeWidgetItemIterator it(list->outlineView()); *it; ++it) {
    if ((*it)->text(0) == "Road") row = *it;
  }
  ASSERT_NE(row, nullptr);
  list->outlineView()->setCurrentItem(row);
  emit list->outlineView()->itemDoubleClicked(row, 0);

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
  QTreeWidgetItem* other = nullptr;
  for (QTreeWidgetItemIterator it(list->outlineView()); *it && !other; ++it) {
    list->outlineView()->setCurrentItem(*it);
    const CT5PresetList chosen = list->selectedPresets();
    if (!chosen.empty() && chosen.front() != stored) other = *it;
  }
  ASSERT_NE(other, nullptr);
  const std::shared_ptr<CT5Preset> next = list->selectedPresets().front();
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
