#include "app/interface/CT5EditPresetTopLevelViewController.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "testing/CT5EditPresetTestSupport.h"
#include "app/interface/CT5EditPresetVideoViewController.h"

namespace {

class EditorShell : public ::testing::Test {
 protected:
  void SetUp() override {
    CT5TestApplication();
    log_ = std::make_shared<CT5EditorServiceLog>();
    shell_ = std::make_unique<CT5EditPresetTopLevelViewController>(CT5MakeLoggingEditorServices(log_));
    preset_ = CT5MakeEditedPreset();
  }
  // How many tab images show their selected name, and the last one that does.
  std::pair<int, size_t> onImages() const {
    int count = 0;
    size_t last = 99;
    for (size_t i = 0; i < kCT5PresetEditorTabCount; ++i) {
      if (shell_->tabImages()[i] == CT5OrderedOnImageNames()[i]) {
        ++count;
        last = i;
      }
    }
    return {count, last};
  }

  std::shared_ptr<CT5EditorServiceLog> log_;
  std::unique_ptr<CT5EditPresetTopLevelViewController> shell_;
  std::shared_ptr<CT5Preset> preset_;
};

TEST_F(EditorShell, EachTabButtonShowsItsTabWithOneOnImageAndIsRemembered) {
  EXPECT_EQ(shell_->activeViewController(), shell_->viewControllerForPresetViewIndex(0));
  EXPECT_EQ(onImages(), (std::pair<int, size_t>{1, 0})) << "no preset yet: General shown selected";
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  CT5DrainEvents();
  for (size_t index : {1, 2, 3, 4, 5, 0, 3}) {
    shell_->tabButton(index)->click();
    EXPECT_EQ(shell_->activeViewController(), shell_->viewControllerForPresetViewIndex(index));
    EXPECT_EQ(shell_->activeViewController()->parentWidget(), shell_->activeViewContainer());
    EXPECT_EQ(preset_->selectedViewIndex(), index);
    EXPECT_EQ(onImages(), (std::pair<int, size_t>{1, index}));
    EXPECT_TRUE(shell_->tabButton(index)->isChecked());
  }
  EXPECT_EQ(shell_->tabImages()[3], "timecode blue-1");
  EXPECT_EQ(shell_->tabImages()[0], "General-01");
}

TEST_F(EditorShell, TheShownTabIsNotLoadedAgain) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  shell_->videoEditViewButtonPressed();
  const uint64_t loads = shell_->tabLoadCount();
  shell_->videoEditViewButtonPressed();
  EXPECT_EQ(shell_->tabLoadCount(), loads);
  // Reopening on the tab already shown leaves it in place.
  auto other = CT5MakeEditedPreset("Other");
  other->setSelectedViewIndex(1);
  CT5OpenPresetEditorForPreset(*shell_, other);
  EXPECT_EQ(shell_->tabLoadCount(), loads);
  EXPECT_EQ(shell_->videoViewController()->presetToEdit(), other);
}

TEST_F(EditorShell, AnIndexOutsideTheTabsOpensGeneralAndStoresZero) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  shell_->audioEditViewButtonPressed();
  preset_->setSelectedViewIndex(9);
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  EXPECT_EQ(shell_->activeViewController(), shell_->viewControllerForPresetViewIndex(0));
  EXPECT_EQ(preset_->selectedViewIndex(), 0u);
  EXPECT_EQ(shell_->indexForViewController(nullptr), 0u);
  EXPECT_EQ(shell_->indexForViewController(shell_.get()), 0u);
  std::vector<uint64_t> seen;
  shell_->enumerateIndexesForViewControllers([&](uint64_t index, CT5EditPresetViewController*, bool* stop) {
    seen.push_back(index);
    *stop = index == 2;
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2}));
  shell_->enumerateIndexesForViewControllers(nullptr);
}

TEST_F(EditorShell, EndingTheTitleEditNamesThePresetAndPostsOneReturn) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  EXPECT_EQ(shell_->textPresetTitle()->text(), "Edited");
  shell_->textPresetTitle()->setText("Renamed");
  shell_->controlTextDidEndEditing(shell_->textPresetTitle());
  CT5DrainEvents();
  EXPECT_EQ(preset_->moniker(), "Renamed");
  EXPECT_EQ(shell_->syntheticReturnCount(), 1u);
  emit shell_->textPresetTitle()->editingFinished();
  EXPECT_EQ(shell_->syntheticReturnCount(), 2u) << "the field's own end of editing posts one more";
  shell_->controlTextDidEndEditing(nullptr);
  EXPECT_EQ(shell_->syntheticReturnCount(), 2u) << "only the title field counts";
}

TEST_F(EditorShell, CloseAndPreviewGoThroughTheServices) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  shell_->closeButtonPressed();
  shell_->showPreview();
  EXPECT_EQ(log_->closes, 1);
  ASSERT_EQ(log_->previews.size(), 1u);
  EXPECT_EQ(log_->previews[0], preset_);
}

TEST_F(EditorShell, OpeningAPresetWritesTheStoreOnlyWhenACorrectionChangedIt) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  CT5DrainEvents();
  EXPECT_EQ(log_->flushes, 0) << "a new preset needs no correction";
  auto odd = CT5MakeEditedPreset("Odd");
  odd->setAspectRatioPreservationType(7);
  CT5OpenPresetEditorForPreset(*shell_, odd);
  CT5DrainEvents();
  EXPECT_EQ(log_->flushes, 1);
  EXPECT_EQ(odd->aspectRatioPreservationType(), 2);
}

}  // namespace
