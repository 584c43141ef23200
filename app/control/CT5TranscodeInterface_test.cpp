/*
 * Builds group items, single-file items and configuration entries from in-memory details and
 * checks the state they keep after edits. The group tests compare member order and poster after
 * moves, removals and additions. The item test follows a status change to the notification it
 * posts, then checks the completed paths and what a copy shares with its source. The last test
 * checks how an entry treats a null preset and where it gets its image.
 */
#include "app/control/CT5TranscodeInterface.h"

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"

namespace {

CT5MediaFileDetailRef Detail(const std::string& path, std::optional<std::string> image = std::nullopt) {
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, nullptr);
  detail->setImageFile(std::move(image));
  return detail;
}

// Member monikers come from the file name without its extension, so "/m/A.mov" adds "A" and the
// order reads as a short word.
std::string Order(const CT5GroupTranscodeRef& group) {
  std::string order;
  for (const auto& member : group->transcodeFileInterfaces()) order += member->moniker().value_or("?");
  return order;
}

// With {1, 2} towards the head, ABCD first becomes BACD, then index 2 of that list moves C up,
// giving BCAD. Towards the tail, {0, 1} turns ABC into BAC and then BCA, so the indexes are worked
// in ascending order there too. An index at the end of its direction or past the list changes
// nothing.
TEST(CT5GroupTranscodeInterface, MovesWorkIndexByIndexOnThePartlyMovedList) {
  struct Case {
    const char* members;
    std::vector<uint64_t> indexes;
    bool towardsHead;
    const char* result;
  };
  const Case cases[] = {
      {"ABCD", {1, 2}, true, "BCAD"}, {"ABC", {0, 1}, true, "BAC"}, {"ABC", {0, 1}, false, "BCA"},
      {"ABC", {1}, false, "ACB"},     {"ABC", {0}, true, "ABC"},    {"ABC", {2}, false, "ABC"},
      {"ABC", {7}, true, "ABC"},
  };
  for (const auto& c : cases) {
    CT5MediaFileDetailList details;
    // The letter serves as file name and image, so the expected poster is the first letter of the
    // expected order.
    for (const char* m = c.members; *m; ++m)
      details.push_back(Detail(std::string("/m/") + *m + ".mov", std::string(1, *m)));
    auto group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker("Merge Series", details, nullptr);
    if (c.towardsHead) {
      group->moveInterfacesAtIndexesCloserToHeadOfList(c.indexes);
    } else {
      group->moveInterfacesAtIndexesCloserToTailOfList(c.indexes);
    }
    EXPECT_EQ(Order(group), c.result) << c.members;
    // A move that touches the head shows the new head's poster.
    EXPECT_EQ(group->imageFilePath(), std::string(1, c.result[0])) << c.members;
  }
}

TEST(CT5GroupTranscodeInterface, ThePosterFollowsTheHead) {
  auto group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
      "Span Series", {Detail("/m/a.mov"), Detail("/m/b.mov", "b.jpg"), Detail("/m/c.mov", "c.jpg")}, nullptr);
  // The head has no image here, so the group starts with the first image found among its members.
  EXPECT_EQ(group->imageFilePath(), "b.jpg");
  auto members = group->transcodeFileInterfaces();
  group->removeTranscodeFileInterfaces({members[0]});
  EXPECT_EQ(group->imageFilePath(), "b.jpg");
  group->removeTranscodeFileInterfaces({members[1]});
  EXPECT_EQ(group->imageFilePath(), "c.jpg");
  group->addTranscodeFileInterfaces({Detail("/m/d.mov", "d.jpg")});
  EXPECT_EQ(group->imageFilePath(), "c.jpg");
  group->removeTranscodeFileInterfaces(group->transcodeFileInterfaces());
  // Emptying the group leaves no new head to take a poster from, and the last one stays.
  EXPECT_EQ(group->imageFilePath(), "c.jpg");
  EXPECT_TRUE(group->transcodeFileInterfaces().empty());
}

TEST(CT5ConfiguredTranscodeInterface, StatusAnnouncementsCompletedPathsAndCopies) {
  auto center = platform::NotificationCenter::defaultCenter();
  std::vector<platform::Dictionary> posted;
  int token = 0;
  center->addObserver(
      &token,
      [&](const platform::Notification& n) {
        posted.push_back(*std::static_pointer_cast<platform::Dictionary>(n.object));
      },
      kCT5TranscodeStatusDidChangeNotification);

  auto item = CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker("a.mov", Detail("/m/a.mov"), nullptr);
  // Neither update may post: this item has no `transcodeId` yet, and `plain` is not a runnable
  // item.
  item->updateStatus(1);
  auto plain = CT5TranscodeFileInterface::transcodeFileInterfaceWithMediaFileDetail(Detail("/m/b.mov"));
  plain->updateStatus(1);
  EXPECT_TRUE(posted.empty());
  item->setTranscodeId("abc");
  item->updateStatus(2);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].integerForKey("status"), 2);
  EXPECT_EQ(posted[0].stringForKey("transcodeId"), "abc");
  // The default center outlives this test while the callback refers to the local `posted`, so the
  // observer has to go before the function returns.
  center->removeObserver(&token);

  item->addCompletedFilePath("/out/A.mov");
  item->addCompletedFilePath("/out/A.mov");
  // Adding compares letter case, so this is a second entry, whereas the lookup below ignores case.
  item->addCompletedFilePath("/out/a.mov");
  EXPECT_EQ(item->completedFilePaths().size(), 2u);
  EXPECT_TRUE(item->hasTranscodedFileAtPath("/OUT/A.MOV"));

  item->setPresetInterface(CT5TranscodePresetInterface::presetInterfaceWithPreset(nullptr));
  item->setDistributedTask(std::make_shared<CCSInternalDistributedMediaListConversionTask>());
  // The copy shares the preset interface and drops the task, but has its own path list and its own
  // detail object for the same file.
  auto copy = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->transcodeId(), "abc");
  EXPECT_EQ(copy->presetInterface(), item->presetInterface());
  EXPECT_EQ(copy->distributedTask(), nullptr);
  EXPECT_EQ(copy->status(), 2);
  copy->addCompletedFilePath("/out/b.mov");
  EXPECT_EQ(item->completedFilePaths().size(), 2u);
  EXPECT_NE(copy->mediaFileDetail(), item->mediaFileDetail());
  EXPECT_EQ(copy->mediaFileDetail()->filePath(), "/m/a.mov");
}

TEST(CT5TranscodeConfigurationInterface, KeepsOnlyPresetsAndAlwaysHasAList) {
  auto item =
      CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker("a", Detail("/m/a.mov", "a.jpg"), nullptr);
  auto entry = CT5TranscodeConfigurationInterface::transcodeInterfaceWithMoniker("a", {nullptr}, item);
  EXPECT_TRUE(entry->presetInterfaces().empty());
  EXPECT_EQ(entry->imageFilePath(), "a.jpg");
  EXPECT_EQ(entry->transcodeToConfigure(), item);
}

}  // namespace
