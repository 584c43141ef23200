#include "app/interface/CT5ExpandedVideoDetailsViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "app/interface/CT5CustomizeTimecodeViewController.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "platform/foundation/notification_center.h"

namespace fs = std::filesystem;

namespace {

QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

CT5MediaFileDetailRef Detail(const std::string& path) {
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, std::make_shared<platform::Dictionary>());
}

TEST(ExpandedDetails, RowsEditingAndLUTChoice) {
  EXPECT_EQ(CT5ExpandedDetailsRowTitles({"/a/A001.mov", "/a/A002.mov", "/a/A003.mov"}, true,
                                        {"/out/A001.mp4", "/out/A001-2.mp4"}),
            (std::vector<std::string>{"Source File 1: A001.mov", "Source File 2: A002.mov", "Source File 3: A003.mov",
                                      "Transcoded File 1: A001.mp4", "Transcoded File 2: A001-2.mp4"}));
  EXPECT_EQ(CT5ExpandedDetailsRowTitles({"/a/clip.mov"}, false, {}), std::vector<std::string>{"Source File: clip.mov"});
  for (int64_t status : {2, 3, 4, 5}) EXPECT_FALSE(CT5ExpandedDetailsAllowEditing(status)) << status;
  for (int64_t status : {0, 1, 6}) EXPECT_TRUE(CT5ExpandedDetailsAllowEditing(status)) << status;
  const std::vector<std::string> luts{"/luts/A.cube", "/luts/b.cube", "/LUTS/a.cube"};
  EXPECT_EQ(CT5SelectedLUTIndexForCustomLUT(luts, "/luts/a.CUBE", 1), 2);  // last match wins
  EXPECT_EQ(CT5SelectedLUTIndexForCustomLUT(luts, "/luts/c.cube", 1), 1);
  EXPECT_EQ(CT5SelectedLUTIndexForCustomLUT(luts, std::nullopt, 1), 1);
}

TEST(ExpandedDetails, AGroupOfThreeWithTwoOutputsAndItsMemberOperations) {
  TestApplication();
  auto group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
      "Series", {Detail("/cards/A001.mov"), Detail("/cards/A002.mov"), Detail("/cards/A003.mov")}, nullptr);
  group->addCompletedMediaFileDetails({Detail("/out/Series.mp4"), Detail("/out/Series-2.mp4")});
  group->setStatus(1);
  CT5ExpandedVideoDetailsViewController popover(nullptr);
  popover.loadExpandedTranscode(group);
  ASSERT_EQ(popover.mediaFileRows().size(), 5u);
  EXPECT_EQ(popover.mediaFileRows()[2], "Source File 3: A003.mov");
  EXPECT_EQ(popover.mediaFileRows()[4], "Transcoded File 2: Series-2.mp4");
  EXPECT_TRUE(popover.allowEditing());
  ASSERT_NE(popover.expandedMediaFileInformation(), nullptr);
  EXPECT_EQ(popover.expandedMediaFileInformation(), group->transcodeFileInterfaces()[0]->mediaInformation());
  popover.selectRow(4);
  ASSERT_NE(popover.expandedMediaFileInformation(), nullptr);
  EXPECT_EQ(popover.expandedMediaFileInformation()->filePath, "/out/Series-2.mp4");
  popover.selectRow(1);
  EXPECT_EQ(popover.expandedMediaFileInformation(), group->transcodeFileInterfaces()[1]->mediaInformation());
  EXPECT_EQ(popover.memberTable().rowCount(), 3);

  group->setStatus(2);
  popover.updateInterfaceAccessibility();
  EXPECT_FALSE(popover.allowEditing());
  EXPECT_FALSE(popover.timecodeEditor().allowEditing());

  int posted = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  const auto token = center->addObserverForName(kCT5GroupTranscodeOrderingDidChangeNotification, nullptr, nullptr,
                                                [&](const platform::Notification&) { ++posted; });
  const auto members = group->transcodeFileInterfaces();
  popover.shiftUpTasksInList({members[2]});
  EXPECT_EQ(group->transcodeFileInterfaces()[1], members[2]);
  popover.removeTasksInList({});
  popover.removeTasksInList({members[0]});
  EXPECT_EQ(group->transcodeFileInterfaces().size(), 2u);
  EXPECT_EQ(posted, 2);

  // A single-file item ignores member operations.
  auto single =
      CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker("clip", Detail("/a/clip.mov"), nullptr);
  popover.loadExpandedTranscode(single);
  EXPECT_EQ(popover.mediaFileRows(), std::vector<std::string>{"Source File: clip.mov"});
  popover.shiftDownTasksInList({members[1]});
  EXPECT_EQ(posted, 2);
  center->removeObserver(token);
}

TEST(ExpandedDetails, AudioDropsGoToAnalysisAndSaySo) {
  TestApplication();
  const fs::path folder = fs::temp_directory_path() / ("details-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "voice.wav") << "RIFF";
  std::vector<std::string> analysed;
  CT5ExpandedVideoDetailsViewController popover([&](const std::vector<std::string>& paths) { analysed = paths; });
  EXPECT_FALSE(popover.acceptAudioDrop({folder.string(), (folder / "missing.wav").string()}));
  EXPECT_TRUE(analysed.empty());
  const auto note = popover.acceptAudioDrop({(folder / "voice.wav").string()});
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("not attached"), std::string::npos);
  EXPECT_EQ(analysed, std::vector<std::string>{(folder / "voice.wav").string()});
  fs::remove_all(folder);
}

}  // namespace
