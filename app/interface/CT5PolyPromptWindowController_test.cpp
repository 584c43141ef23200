#include "app/interface/CT5PolyPromptWindowController.h"

#include <gtest/gtest.h>

#include "testing/CT5InterfaceTestSupport.h"

namespace {

class CT5PolyPromptWindowControllerTest : public ::testing::Test {
 protected:
  // Runs the delete-presets prompt the way the application does: asks first,
  // else runs it and goes on unless the answer counts as canceled. The
  // presenter ticks the box as asked and clicks the given button.
  bool confirmDeletion(int button, bool tickBox) {
    if (prompt.userSpecifiedNotToAskAgainForPromptType(kCT5PromptTypeDeletePresets)) {
      return true;
    }
    prompt.prepareForModalSessionForPromptType(kCT5PromptTypeDeletePresets, "Delete the selected presets?");
    presenter.onModal = [&, button, tickBox](QDialog&) {
      prompt.setDoNotAskAgain(tickBox);
      QPushButton* target = button == 1   ? prompt.primaryButton()
                            : button == 2 ? prompt.secondaryButton()
                                          : prompt.tertiaryButton();
      target->click();
    };
    const int response = presenter.runModal(prompt);
    return !CT5PolyPromptWindowController::responseTranslatesToCanceled(response, kCT5PromptTypeDeletePresets);
  }

  QApplication& application = CT5TestApplication();
  CT5PolyPromptWindowController prompt;
  CT5FakePresenter presenter;
};

TEST_F(CT5PolyPromptWindowControllerTest, DeletePromptHasCancelAndDeleteAndClearsTheBox) {
  prompt.setDoNotAskAgain(true);
  prompt.prepareForModalSessionForPromptType(kCT5PromptTypeDeletePresets, "Delete?");
  EXPECT_FALSE(prompt.doNotAskAgain());
  EXPECT_EQ(prompt.labelText(), "Delete?");
  EXPECT_EQ(prompt.activePromptType(), 1);
  EXPECT_EQ(prompt.primaryButton()->text(), "Cancel");
  EXPECT_EQ(prompt.secondaryButton()->text(), "Delete");
  EXPECT_TRUE(prompt.primaryButton()->isDefault());
  EXPECT_TRUE(prompt.tertiaryButton()->isHidden());
  EXPECT_FALSE(prompt.primaryButton()->isHidden());

  // Another type keeps the buttons as they were.
  prompt.secondaryButton()->setText("Keep");
  prompt.prepareForModalSessionForPromptType(7, "Other");
  EXPECT_EQ(prompt.secondaryButton()->text(), "Keep");
}

TEST_F(CT5PolyPromptWindowControllerTest, CancelRemembersNothingAndDeleteRemembersTheBox) {
  EXPECT_FALSE(confirmDeletion(1, true));
  EXPECT_EQ(prompt.lastIssuedResponse(), 1);
  EXPECT_FALSE(prompt.userSpecifiedNotToAskAgainForPromptType(1));

  EXPECT_TRUE(confirmDeletion(2, false));
  EXPECT_FALSE(prompt.userSpecifiedNotToAskAgainForPromptType(1));

  EXPECT_TRUE(confirmDeletion(2, true));
  EXPECT_EQ(prompt.lastIssuedResponse(), 2);
  EXPECT_TRUE(prompt.userSpecifiedNotToAskAgainForPromptType(1));
  EXPECT_FALSE(prompt.userSpecifiedNotToAskAgainForPromptType(2));
  // From now on the question is skipped.
  const int runs = presenter.modalRuns;
  EXPECT_TRUE(confirmDeletion(1, false));
  EXPECT_EQ(presenter.modalRuns, runs);

  // A new prompt (a new launch) starts with an empty registry.
  CT5PolyPromptWindowController fresh;
  EXPECT_FALSE(fresh.userSpecifiedNotToAskAgainForPromptType(1));
}

TEST_F(CT5PolyPromptWindowControllerTest, OnlyCancelOfTheDeletePromptCountsAsCanceled) {
  EXPECT_TRUE(CT5PolyPromptWindowController::responseTranslatesToCanceled(1, 1));
  EXPECT_FALSE(CT5PolyPromptWindowController::responseTranslatesToCanceled(2, 1));
  EXPECT_FALSE(CT5PolyPromptWindowController::responseTranslatesToCanceled(3, 1));
  EXPECT_FALSE(CT5PolyPromptWindowController::responseTranslatesToCanceled(1, 2));
  prompt.tertiaryOptionSelected();
  EXPECT_EQ(prompt.lastIssuedResponse(), 3);
  EXPECT_EQ(prompt.result(), 3);
}

// Closing the delete prompt without choosing (Escape, the close button) is
// its Cancel: nothing is deleted and nothing remembered.
TEST_F(CT5PolyPromptWindowControllerTest, ClosingThePromptCancels) {
  prompt.prepareForModalSessionForPromptType(kCT5PromptTypeDeletePresets, "Delete?");
  presenter.onModal = [&](QDialog&) {
    prompt.setDoNotAskAgain(true);
    prompt.show();
    prompt.close();
  };
  const int response = presenter.runModal(prompt);
  EXPECT_EQ(response, 1);
  EXPECT_TRUE(CT5PolyPromptWindowController::responseTranslatesToCanceled(response, kCT5PromptTypeDeletePresets));
  EXPECT_FALSE(prompt.userSpecifiedNotToAskAgainForPromptType(kCT5PromptTypeDeletePresets));
}

}  // namespace
