/*
 * Exercises the details popover from its free row, editing and audio-source rules up to the whole
 * controller, with items built in memory. Most controller tests follow one path: build an item,
 * set its status, load it, then change either the item or the popover and read the other side. A
 * plain status or output change needs an explicit look from the popover, while an announced one
 * arrives through the event loop. Tests that touch the disk work in a temporary folder named after
 * the process id and remove it at the end.
 */
#include "app/interface/CT5ExpandedVideoDetailsViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/CT5InterfaceTestSupport.h"
#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "app/interface/CT5CustomizeTimecodeViewController.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFMetadataKeys.h"
#include "platform/foundation/notification_center.h"

namespace fs = std::filesystem;

namespace {

// Passes an empty metadata dictionary, so the media information made from it lists no audio
// sources. The paths used with it mostly name files that do not exist, since only the reveal test
// depends on the disk.
CT5MediaFileDetailRef Detail(const std::string& path) {
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, std::make_shared<platform::Dictionary>());
}

// Holds just the two values the track details are later checked against, channel count and sample
// rate in hertz.
platform::Value Track(int64_t channels, double sampleRate) {
  return platform::Value(platform::Dictionary{{kHDFMediaMetadataNumberOfAudioChannels, platform::Value(channels)},
                                              {kHDFMediaMetadataAudioSampleRate, platform::Value(sampleRate)}});
}

// A clip with two audio tracks.
CT5MediaFileDetailRef DetailWithAudio(const std::string& path) {
  // The audio dictionary is keyed by track number as text, and those keys come back as the rows
  // "Track 1" and "Track 2". The two tracks differ in channels and rate, so a mix-up between them
  // would show in the checked texts.
  auto metadata = std::make_shared<platform::Dictionary>(
      platform::Dictionary{{kHDFMediaMetadataAudioInfoDictionary,
                            platform::Value(platform::Dictionary{{"1", Track(1, 48000)}, {"2", Track(2, 44100)}})}});
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, metadata);
}

// Builds the source list by hand in the shape the outline helpers read: a file name and an array
// of tracks, each with its number as text. The second source has an empty track array, to cover a
// source that exists but has nothing to show.
CT5AudioSourceList Sources() {
  auto withTracks = std::make_shared<platform::Dictionary>(platform::Dictionary{
      {"fileName", platform::Value(std::string("clip.mov"))},
      {"inUse", platform::Value(true)},
      {"tracks", platform::Value(platform::Array{
                     platform::Value(platform::Dictionary{{"trackNum", platform::Value(std::string("1"))}}),
                     platform::Value(platform::Dictionary{{"trackNum", platform::Value(std::string("2"))}})})}});
  auto without = std::make_shared<platform::Dictionary>(platform::Dictionary{
      {"fileName", platform::Value(std::string("voice.wav"))}, {"tracks", platform::Value(platform::Array{})}});
  return {withTracks, without};
}

// Covers the free functions alone, so it needs no application object.
TEST(ExpandedDetails, RowsEditingAndLUTChoice) {
  // The numbering of outputs starts again at 1 after the sources, and only the last path component
  // is shown. A lone source carries no number, as the next check shows.
  EXPECT_EQ(CT5ExpandedDetailsRowTitles({"/a/A001.mov", "/a/A002.mov", "/a/A003.mov"}, true,
                                        {"/out/A001.mp4", "/out/A001-2.mp4"}),
            (std::vector<std::string>{"Source File 1: A001.mov", "Source File 2: A002.mov", "Source File 3: A003.mov",
                                      "Transcoded File 1: A001.mp4", "Transcoded File 2: A001-2.mp4"}));
  EXPECT_EQ(CT5ExpandedDetailsRowTitles({"/a/clip.mov"}, false, {}), std::vector<std::string>{"Source File: clip.mov"});
  // Editing is refused for 2 to 5 but allowed again at 6, so the rule is a range and not merely a
  // lower bound.
  for (int64_t status : {2, 3, 4, 5}) EXPECT_FALSE(CT5ExpandedDetailsAllowEditing(status)) << status;
  for (int64_t status : {0, 1, 6}) EXPECT_TRUE(CT5ExpandedDetailsAllowEditing(status)) << status;
  const std::vector<std::string> luts{"/luts/A.cube", "/luts/b.cube", "/LUTS/a.cube"};
  // Entries 0 and 2 are equal once case is ignored, so the result 2 proves that the search does
  // not stop at the first hit. The previous index 1 differs from both, which rules out the
  // fallback.
  EXPECT_EQ(CT5SelectedLUTIndexForCustomLUT(luts, "/luts/a.CUBE", 1), 2);  // last match wins
  EXPECT_EQ(CT5SelectedLUTIndexForCustomLUT(luts, "/luts/c.cube", 1), 1);
  EXPECT_EQ(CT5SelectedLUTIndexForCustomLUT(luts, std::nullopt, 1), 1);
}

// Follows one group through row selection, the editing lock and reordering, then loads a single
// file to show that the same operations stop having an effect.
TEST(ExpandedDetails, AGroupOfThreeWithTwoOutputsAndItsMemberOperations) {
  CT5TestApplication();
  auto group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
      "Series", {Detail("/cards/A001.mov"), Detail("/cards/A002.mov"), Detail("/cards/A003.mov")}, nullptr);
  // The outputs are added before loading, so the first build of the rows already has 3 sources and
  // 2 outputs, 5 rows in all.
  group->addCompletedMediaFileDetails({Detail("/out/Series.mp4"), Detail("/out/Series-2.mp4")});
  group->setStatus(1);
  CT5ExpandedVideoDetailsViewController popover(nullptr);
  popover.loadExpandedTranscode(group);
  ASSERT_EQ(popover.mediaFileRows().size(), 5u);
  EXPECT_EQ(popover.mediaFileRows()[2], "Source File 3: A003.mov");
  EXPECT_EQ(popover.mediaFileRows()[4], "Transcoded File 2: Series-2.mp4");
  EXPECT_TRUE(popover.allowEditing());
  ASSERT_NE(popover.expandedMediaFileInformation(), nullptr);
  // Loading shows the first row. The comparison is by pointer: a source row hands out the member's
  // own media information, so edits made through the popover reach the member.
  EXPECT_EQ(popover.expandedMediaFileInformation(), group->transcodeFileInterfaces()[0]->mediaInformation());
  // Rows after the members stand for outputs: row 4 less 3 members is output index 1, the second
  // one.
  popover.selectRow(4);
  ASSERT_NE(popover.expandedMediaFileInformation(), nullptr);
  EXPECT_EQ(popover.expandedMediaFileInformation()->filePath, "/out/Series-2.mp4");
  popover.selectRow(1);
  EXPECT_EQ(popover.expandedMediaFileInformation(), group->transcodeFileInterfaces()[1]->mediaInformation());
  EXPECT_EQ(popover.memberTable().rowCount(), 3);

  group->setStatus(2);
  // The status was set without an announcement, so the editing rule is applied by hand here. It
  // must also reach the embedded timecode editor.
  popover.updateInterfaceAccessibility();
  EXPECT_FALSE(popover.allowEditing());
  EXPECT_FALSE(popover.timecodeEditor().allowEditing());

  int posted = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  const auto token = center->addObserverForName(kCT5GroupTranscodeOrderingDidChangeNotification, nullptr, nullptr,
                                                [&](const platform::Notification&) { ++posted; });
  // A copy of the list in its original order. The indexes used below therefore keep naming the
  // same members after the group has been reordered.
  const auto members = group->transcodeFileInterfaces();
  // Moving the third member up gives A001, A003, A002, so it is now found at index 1.
  popover.shiftUpTasksInList({members[2]});
  EXPECT_EQ(group->transcodeFileInterfaces()[1], members[2]);
  // An empty list must post nothing. The count of 2 below is one notification for the shift and
  // one for the real removal.
  popover.removeTasksInList({});
  popover.removeTasksInList({members[0]});
  EXPECT_EQ(group->transcodeFileInterfaces().size(), 2u);
  EXPECT_EQ(posted, 2);

  // A single-file item ignores member operations.
  auto single =
      CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker("clip", Detail("/a/clip.mov"), nullptr);
  popover.loadExpandedTranscode(single);
  EXPECT_EQ(popover.mediaFileRows(), std::vector<std::string>{"Source File: clip.mov"});
  // Passes a member that still belongs to the earlier group. Since the loaded item is no group,
  // the count must stay at 2.
  popover.shiftDownTasksInList({members[1]});
  EXPECT_EQ(posted, 2);
  // The observer captures a local counter by reference and the default center outlives the test,
  // so it has to be removed before returning.
  center->removeObserver(token);
}

TEST(ExpandedDetails, AudioSourceRowsAndTheTrackASelectionShows) {
  const CT5AudioSourceList sources = Sources();
  EXPECT_EQ(CT5AudioSourceTrackCount(sources, 0), 2u);
  EXPECT_EQ(CT5AudioSourceTrackCount(sources, 1), 0u);
  // With two sources, index 2 is the first one outside the list; it answers zero tracks, just like
  // a source that has none.
  EXPECT_EQ(CT5AudioSourceTrackCount(sources, 2), 0u);
  EXPECT_EQ(CT5AudioSourceItemText(sources, {0, std::nullopt}), "clip.mov");
  // The track index counts from 0 but the text comes from the stored number, so index 1 reads
  // "Track 2". Index 2 in the next check is already past the end.
  EXPECT_EQ(CT5AudioSourceItemText(sources, {0, 1}), "Track 2");
  EXPECT_EQ(CT5AudioSourceItemDictionary(sources, {0, 2}), nullptr);
  EXPECT_EQ(CT5AudioSourceItemDictionary(sources, {5, std::nullopt}), nullptr);

  struct Case {
    std::vector<CT5AudioSourceItem> selected;
    std::optional<std::string> trackNum;
  } cases[] = {
      {{}, std::nullopt},
      {{{0, std::nullopt}}, "1"},  // a source shows its first track
      {{{0, 1}}, "2"},
      {{{1, std::nullopt}}, std::nullopt},  // a source without tracks
      {{{0, 0}, {0, 1}}, std::nullopt},     // more than one row
      {{{0, 7}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto track = CT5AudioTrackForSelection(sources, c.selected);
    // A missing track is compared as an empty optional, which keeps it distinct from a track whose
    // number is an empty text.
    EXPECT_EQ(track ? std::optional(track->stringForKey("trackNum")) : std::nullopt, c.trackNum) << c.selected.size();
  }
}

TEST(ExpandedDetails, AudioOutlinesShowTheSourcesAndWriteTheirSwitches) {
  // Qt requires the application object before the first widget is created, so this call comes
  // ahead of the popover in each widget test.
  CT5TestApplication();
  auto single = CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
      "clip", DetailWithAudio("/a/clip.mov"), nullptr);
  single->setStatus(1);
  CT5ExpandedVideoDetailsViewController popover(nullptr);
  popover.loadExpandedTranscode(single);
  EXPECT_FALSE(popover.showsGroupLayout());
  auto& outline = popover.singleFileAudioOutlineView();
  auto& other = popover.groupOutlineView();
  EXPECT_EQ(outline.dragDropMode(), QAbstractItemView::NoDragDrop);
  ASSERT_EQ(outline.topLevelItemCount(), 1);
  EXPECT_EQ(outline.topLevelItem(0)->text(0).toStdString(), "clip.mov");
  ASSERT_EQ(outline.topLevelItem(0)->childCount(), 2);
  // This row pointer is used again after the switch and the selection, so the outline must keep
  // its row objects through both instead of refilling itself.
  QTreeWidgetItem* second = outline.topLevelItem(0)->child(1);
  EXPECT_EQ(second->text(0).toStdString(), "Track 2");
  EXPECT_EQ(other.topLevelItem(0)->childCount(), 2);

  // The switch writes into the item's own media information, and the other
  // outline shows it too.
  second->setCheckState(0, Qt::Unchecked);
  const auto& tracks = *single->mediaInformation()->audioSourceDictionaries[0]->arrayForKey("tracks");
  EXPECT_FALSE(tracks[1].dictionaryValue().boolForKey("inUse"));
  EXPECT_TRUE(tracks[0].dictionaryValue().boolForKey("inUse"));
  EXPECT_EQ(other.topLevelItem(0)->child(1)->checkState(0), Qt::Unchecked);

  EXPECT_EQ(popover.trackDetailsTabIndex(), 0);
  // Selecting the row updates the chosen track at once, without running the event loop.
  second->setSelected(true);
  ASSERT_TRUE(popover.selectedTrack());
  EXPECT_EQ(popover.selectedTrack()->stringForKey("trackNum"), "2");
  EXPECT_EQ(popover.trackDetailsTabIndex(), 1);
  // Track 2 was built with 2 channels and 44100 Hz, which become the stereo text and 44100 / 1000
  // = 44.10 kHz.
  EXPECT_EQ(popover.selectedTrackText("selectedChannels"), "Stereo (L/R)");
  EXPECT_EQ(popover.selectedTrackText("selectedSampleRate"), "44.10 kHz");
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sending the event directly delivers it synchronously, so the outline needs neither focus nor a
  // visible window. Clearing the selection must also drop the chosen track and its texts.
  QCoreApplication::sendEvent(&outline, &escape);
  EXPECT_TRUE(outline.selectedItems().isEmpty());
  EXPECT_FALSE(popover.selectedTrack());
  EXPECT_EQ(popover.trackDetailsTabIndex(), 0);
  EXPECT_EQ(popover.selectedTrackText("selectedChannels"), "");

  // From Processing on the switches cannot be changed.
  single->setStatus(2);
  popover.updateInterfaceAccessibility();
  EXPECT_FALSE(outline.topLevelItem(0)->child(0)->flags() & Qt::ItemIsUserCheckable);

  // Tab images: the shown tab is the blue one.
  EXPECT_EQ(popover.tabImageNames()[0], "General blue-1");
  popover.setTabIndex(3);
  EXPECT_EQ(popover.tabImageNames(),
            (std::vector<std::string>{"General-01", "Video-01", "Audio-01", "timecode blue-1", "Color-01"}));
  // No tab has index 9. The check requires only that the timecode image has gone back to its plain
  // form.
  popover.setTabIndex(9);
  EXPECT_EQ(popover.tabImageNames()[3], "timecode-01");
}

TEST(ExpandedDetails, TheOpenPopoverFollowsStatusAndOutputsUntilClosed) {
  CT5TestApplication();
  auto group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
      "Series", {Detail("/cards/A001.mov"), DetailWithAudio("/cards/A002.mov")}, nullptr);
  group->setTranscodeId("T-1");
  group->setStatus(1);
  CT5ExpandedVideoDetailsViewController popover(nullptr);
  popover.loadExpandedTranscode(group);
  EXPECT_TRUE(popover.observesLoadedItem());
  EXPECT_TRUE(popover.showsGroupLayout());
  EXPECT_EQ(popover.groupOutlineView().topLevelItemCount(), 0);  // the first member has no audio

  // Choosing a member shows its file and its audio.
  popover.memberTable().selectRow(1);
  EXPECT_EQ(popover.expandedMediaFileInformation(), group->transcodeFileInterfaces()[1]->mediaInformation());
  EXPECT_EQ(popover.groupOutlineView().topLevelItemCount(), 1);

  // The manager announces status changes from its own queue.
  std::thread([group] { group->updateStatus(2); }).join();
  ASSERT_TRUE(CT5RunEventsUntil([&] { return !popover.allowEditing(); }));
  EXPECT_FALSE(popover.timecodeEditor().allowEditing());

  // New outputs and an unannounced status are seen on the next look.
  group->addCompletedMediaFileDetails({Detail("/out/Series.mp4")});
  group->setStatus(1);
  // Looks directly instead of waiting for the timer. One look must pick up both changes: status 1
  // unlocks editing, and 2 members plus 1 output give 3 rows.
  popover.observeLoadedItem();
  EXPECT_TRUE(popover.allowEditing());
  ASSERT_EQ(popover.mediaFileRows().size(), 3u);
  EXPECT_EQ(popover.mediaFileRows()[2], "Transcoded File 1: Series.mp4");

  // A failure shows its reason.
  EXPECT_FALSE(popover.findChild<QLabel*>("failureNote")->isVisibleTo(&popover));
  group->setFailureReason("The transcode service ended before it reported an end");
  group->setStatus(4);
  popover.observeLoadedItem();
  auto* note = popover.findChild<QLabel*>("failureNote");
  EXPECT_TRUE(note->isVisibleTo(&popover));
  EXPECT_EQ(note->text(), "Failed: The transcode service ended before it reported an end");
  // The failure reason is still set on the group, so the note must depend on the status and not on
  // the presence of a reason.
  group->setStatus(1);
  popover.observeLoadedItem();
  EXPECT_FALSE(note->isVisibleTo(&popover));

  popover.closePopover();
  EXPECT_FALSE(popover.observesLoadedItem());
  EXPECT_EQ(popover.expandedTranscode(), nullptr);
  // An announced change after closing must not arrive. Processing events gives a queued delivery
  // its chance, and editing stays allowed as it was at status 1.
  group->updateStatus(2);
  QCoreApplication::processEvents();
  EXPECT_TRUE(popover.allowEditing());
  EXPECT_EQ(popover.mediaFileRows().size(), 3u);  // the last rows stay until the next load
}

TEST(ExpandedDetails, AudioDropsGoToAnalysisAndSaySo) {
  CT5TestApplication();
  const fs::path folder = fs::temp_directory_path() / ("details-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "voice.wav") << "RIFF";
  std::vector<std::string> analysed;
  CT5ExpandedVideoDetailsViewController popover([&](const std::vector<std::string>& paths) { analysed = paths; });
  // A folder and a missing file are both filtered out, which leaves nothing to analyse: no note is
  // returned and the callback does not run.
  EXPECT_FALSE(popover.acceptAudioDrop({folder.string(), (folder / "missing.wav").string()}));
  EXPECT_TRUE(analysed.empty());
  const auto note = popover.acceptAudioDrop({(folder / "voice.wav").string()});
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("not attached"), std::string::npos);
  EXPECT_EQ(analysed, std::vector<std::string>{(folder / "voice.wav").string()});
  fs::remove_all(folder);
}

TEST(ExpandedDetails, RevealShowsTheShownFileOnlyWhenItExists) {
  CT5TestApplication();
  const fs::path folder = fs::temp_directory_path() / ("reveal-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "clip.mov") << "x";
  std::vector<std::string> revealed;
  CT5ExpandedVideoDetailsViewController popover(nullptr);
  // Records the path in place of opening the desktop's file manager, which a test run must not do.
  popover.setRevealer([&](const std::string& path) { revealed.push_back(path); });
  popover.showLoadedFileDetailInFinder();  // nothing shown yet
  EXPECT_TRUE(revealed.empty());

  auto single = CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
      "clip", Detail((folder / "clip.mov").string()), nullptr);
  // The output is never written to disk, yet it gets row 1, after the single source in row 0.
  single->addCompletedMediaFileDetails({Detail((folder / "gone.mp4").string())});
  popover.loadExpandedTranscode(single);
  popover.showLoadedFileDetailInFinder();
  EXPECT_EQ(revealed, std::vector<std::string>{(folder / "clip.mov").string()});
  popover.selectRow(1);  // an output that is no longer on disk
  // Information exists even for the missing output, so the unchanged count below is due to the
  // file check and not to an empty popover.
  ASSERT_NE(popover.expandedMediaFileInformation(), nullptr);
  popover.showLoadedFileDetailInFinder();
  EXPECT_EQ(revealed.size(), 1u);
  fs::remove_all(folder);
}

// Records which of the details hooks ran.
class HookRecordingPopover : public CT5ExpandedVideoDetailsViewController {
 public:
  HookRecordingPopover() : CT5ExpandedVideoDetailsViewController(nullptr) {}
  // The trailing space separates the entries, so the order of calls can be compared as one text.
  void showExpandedDetails() override { calls += "show "; }
  void hideExpandedDetails() override { calls += "hide "; }
  std::string calls;
};

TEST(ExpandedDetails, TheToggleCallsTheHookTheHiddenFlagChoosesAndARebuildShows) {
  CT5TestApplication();
  HookRecordingPopover popover;
  popover.toggleExpandedInfo();
  // The flag starts as false, so the first toggle called the hide hook. It is set by hand here to
  // reach the other branch.
  popover.setExpandedDetailsHidden(true);
  popover.toggleExpandedInfo();
  EXPECT_EQ(popover.calls, "hide show ");
  popover.calls.clear();
  // The flag is still true from above, and building the rows for a new item calls the show hook
  // once.
  popover.loadExpandedTranscode(
      CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker("clip", Detail("/a/clip.mov"), nullptr));
  EXPECT_EQ(popover.calls, "show ");

  CT5TranscodeTaskDetailsPopover taskPopover;
  EXPECT_TRUE(taskPopover.windowFlags().testFlag(Qt::Popup));
  // The popover stores an untyped shared pointer, so an int can stand in for a task; the last
  // check compares addresses.
  auto task = std::make_shared<int>(7);
  taskPopover.setLoadedTask(task);
  taskPopover.temp();
  EXPECT_EQ(taskPopover.loadedTask(), task);
}

}  // namespace
