/*
 * Exercises the preset editor through its real widgets and checks what reaches the preset, the
 * logged services and the conversion options. EditorShell builds the shell on services that record
 * into log_. EditorWidgets adds a presenter that answers modal panels and opens the preset during
 * set-up, so its tests start from a loaded editor. They pick menu items through Choose, then
 * TaskOptions takes the preset through the adapter and an archived task, and the decoded options
 * are compared. Tabs load partly through queued work, so CT5DrainEvents has to run before their
 * menus are read.
 */
#include "app/interface/CT5EditPresetTopLevelViewController.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>

#include "app/control/CT5PresetManager.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "app/control/CT5TranscodePresetAdapter.h"
#include "app/interface/CT5EditPresetAudioViewController.h"
#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetVideoViewController.h"
#include "app/interface/CT5OverlayAnchorViewController.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/media/format_description.h"
#include "tasks/CCSFileConversionSource.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "testing/media_fixtures.h"

namespace {

// The fixture leaves preset_ unopened, so a test can look at the empty shell first and decide
// itself when the preset is loaded.
class EditorShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need a running application object, so this comes before the shell is constructed.
    CT5TestApplication();
    log_ = std::make_shared<CT5EditorServiceLog>();
    shell_ = std::make_unique<CT5EditPresetTopLevelViewController>(CT5MakeLoggingEditorServices(log_));
    preset_ = CT5MakeEditedPreset();
  }
  // How many tab images show their selected name, and the last one that does.
  std::pair<int, size_t> onImages() const {
    int count = 0;
    // 99 lies outside the tab indexes used here, so a pair of {0, 99} means that no tab shows its
    // selected image.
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

// The expected pair {1, index} checks two things at once: a single image is lit, and it belongs to
// the button just pressed. A previous tab that stayed lit would raise the count to 2.
TEST_F(EditorShell, EachTabButtonShowsItsTabWithOneOnImageAndIsRemembered) {
  EXPECT_EQ(shell_->activeViewController(), shell_->viewControllerForPresetViewIndex(0));
  EXPECT_EQ(onImages(), (std::pair<int, size_t>{1, 0})) << "no preset yet: General shown selected";
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  CT5DrainEvents();
  // The list visits the five other tabs, returns to General and ends on 3, so the image names
  // checked after the loop are those of a lit Timecode tab and an unlit General tab.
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

// Assistive technologies see the tab buttons as a page tab list of page
// tabs, the shown one selected; a tab's Press shows its page.
TEST_F(EditorShell, TabsAreAPageTabListWhosePressSwitchesThePage) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  CT5DrainEvents();
  // The interface is taken before the press and read again afterwards, so its selected state has
  // to follow the button live.
  QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(shell_->tabButton(3));
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->role(), QAccessible::PageTab);
  EXPECT_EQ(tab->text(QAccessible::Name), "Timecode");
  ASSERT_NE(tab->parent(), nullptr);
  EXPECT_EQ(tab->parent()->role(), QAccessible::PageTabList);
  // A checkable button would be announced as a toggle. Here a tab reports itself as selected or
  // not, and Press is its single action.
  EXPECT_FALSE(tab->state().checkable);
  EXPECT_FALSE(tab->state().selected);
  ASSERT_NE(tab->actionInterface(), nullptr);
  EXPECT_EQ(tab->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(shell_->activeViewController(), shell_->viewControllerForPresetViewIndex(3));
  EXPECT_TRUE(tab->state().selected);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(shell_->tabButton(0))->state().selected);
  // Pressing the tab shown again keeps it selected.
  tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(tab->state().selected);
  EXPECT_TRUE(shell_->tabButton(3)->isChecked());

  // On the Timecode tab the choices are radio buttons and each colour well
  // is named for what it colours.
  auto* timecode = shell_->timecodeViewController();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(timecode->dropFrameButton(1))->role(), QAccessible::RadioButton);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(timecode->defaultTimecodeButton(0))->role(),
            QAccessible::RadioButton);
  std::vector<std::string> wells;
  for (auto* well : timecode->findChildren<QPushButton*>(QRegularExpression("^colorWell"))) {
    wells.push_back(QAccessible::queryAccessibleInterface(well)->text(QAccessible::Name).toStdString());
  }
  // findChildren follows the object tree, whose order is of no interest here, so the names are
  // sorted before they are compared.
  std::sort(wells.begin(), wells.end());
  EXPECT_EQ(wells, (std::vector<std::string>{"Timecode box colour", "Timecode text colour"}));
}

// tabLoadCount tells a real reload from a press that changes nothing. The count is taken after the
// first press, so that press may load the tab and the second may not.
TEST_F(EditorShell, TheShownTabIsNotLoadedAgain) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  shell_->videoEditViewButtonPressed();
  const uint64_t loads = shell_->tabLoadCount();
  shell_->videoEditViewButtonPressed();
  EXPECT_EQ(shell_->tabLoadCount(), loads);
  // Reopening on the tab already shown leaves it in place.
  auto other = CT5MakeEditedPreset("Other");
  other->setSelectedViewIndex(1);
  // The other preset asks for index 1, the tab already on show. The load count stays put while the
  // tab's presetToEdit moves to the new preset.
  CT5OpenPresetEditorForPreset(*shell_, other);
  EXPECT_EQ(shell_->tabLoadCount(), loads);
  EXPECT_EQ(shell_->videoViewController()->presetToEdit(), other);
}

// Index 9 matches no tab. The audio tab is opened first, so that landing on General is a visible
// change and not just the starting state.
TEST_F(EditorShell, AnIndexOutsideTheTabsOpensGeneralAndStoresZero) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  shell_->audioEditViewButtonPressed();
  preset_->setSelectedViewIndex(9);
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  EXPECT_EQ(shell_->activeViewController(), shell_->viewControllerForPresetViewIndex(0));
  EXPECT_EQ(preset_->selectedViewIndex(), 0u);
  // Zero is also the answer for a null controller and for one that is not a tab, here the shell
  // itself, so callers cannot tell these cases from General.
  EXPECT_EQ(shell_->indexForViewController(nullptr), 0u);
  EXPECT_EQ(shell_->indexForViewController(shell_.get()), 0u);
  std::vector<uint64_t> seen;
  // The block raises stop while it handles index 2. That index is still recorded, and index 3 is
  // not visited.
  shell_->enumerateIndexesForViewControllers([&](uint64_t index, CT5EditPresetViewController*, bool* stop) {
    seen.push_back(index);
    *stop = index == 2;
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2}));
  // An empty block is accepted and does nothing.
  shell_->enumerateIndexesForViewControllers(nullptr);
}

// There are two ways to end the edit, the direct call and the field's own editingFinished signal,
// and each adds one to syntheticReturnCount. A null field adds nothing.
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

// Loading can replace values that no menu item stands for, and such a correction is what leads to
// a store write. A preset that loads unchanged must leave the flush count at 0.
TEST_F(EditorShell, OpeningAPresetWritesTheStoreOnlyWhenACorrectionChangedIt) {
  CT5OpenPresetEditorForPreset(*shell_, preset_);
  CT5DrainEvents();
  EXPECT_EQ(log_->flushes, 0) << "a new preset needs no correction";
  auto odd = CT5MakeEditedPreset("Odd");
  // The aspect menu holds the types 2, 3 and 4. For 7, loadAspect in the Video tab falls back to 2
  // and reports a correction.
  odd->setAspectRatioPreservationType(7);
  CT5OpenPresetEditorForPreset(*shell_, odd);
  CT5DrainEvents();
  EXPECT_EQ(log_->flushes, 1);
  EXPECT_EQ(odd->aspectRatioPreservationType(), 2);
}

// --- the editor's own widgets give the task its choices ---

// Chooses an item as a user does: the menu's choice signal with that item.
void Choose(QComboBox* menu, const QString& title) {
  // The text must match exactly, case included. A failed ASSERT leaves this helper and not the
  // calling test, so later expectations in that test still run.
  const int index = menu->findText(title);
  ASSERT_GE(index, 0) << title.toStdString() << " is not in " << menu->objectName().toStdString();
  ASSERT_TRUE(menu->isEnabled()) << menu->objectName().toStdString();
  // setCurrentIndex alone does not send activated, the signal the tabs listen to, so it is emitted
  // by hand after the index is in place. The handlers read currentIndex, which makes this order
  // necessary.
  menu->setCurrentIndex(index);
  emit menu->activated(index);
}

// Finds a check box by its visible text, since these boxes are looked up the way a user sees them.
// A title that matches nothing gives a null pointer.
QCheckBox* Switch(QWidget* tab, const QString& title) {
  for (auto* box : tab->findChildren<QCheckBox*>()) {
    if (box->text() == title) return box;
  }
  return nullptr;
}

// The conversion options of the task the application builds from the preset
// for a 1920 x 1080 source at 50 fps, as the transcode service reads them
// from the task's archive.
std::shared_ptr<AVCMediaConversionOptions> TaskOptions(const std::shared_ptr<CT5Preset>& preset) {
  // Registration comes first because the task is decoded by class name further down.
  CCSInternalDistributedTask::registerArchivableClasses();
  auto metadata = std::make_shared<platform::Dictionary>(platform::Dictionary{
      {kHDFMediaMetadataDimensions, platform::Value(platform::BoxedValue::valueWithSize({1920, 1080}))},
      {kHDFMediaMetadataFrameRate, platform::Value(AVMFrameRate::videoFrameRateFromFloatingPointRate(50))}});
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/media/A001.mov", {}, {}, metadata);
  // The preset manager's defaults live in a temporary folder, which keeps the test away from the
  // user's real settings.
  vardelune_testing::TemporaryFolder folder;
  CT5TranscodePresetOperationsAdapter presets(
      CT5PresetManager::managerWithDefaults(std::make_shared<platform::UserDefaults>("test.editor", folder.path())));
  auto options = std::dynamic_pointer_cast<AVCMediaConversionOptions>(
      presets.conversionOptionsForPreset(CT5TranscodePresetAdapter::wrapping(preset), {detail}));
  if (!options) return nullptr;
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      std::string("taskId-editor"), std::string("app"),
      {{CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr)}}, std::nullopt,
      options);
  // The task is archived and read back, so an option that is set but not encoded would show up as
  // a failed expectation. A failed decode gives nullptr, as do missing options.
  const platform::Data data = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
  auto decoded = platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedMediaListConversionTask>(
      "CCSInternalDistributedMediaListConversionTask", data, nullptr);
  return decoded ? std::dynamic_pointer_cast<AVCMediaConversionOptions>(decoded->conversionOptions()) : nullptr;
}

// Set-up is repeated here and EditorShell::SetUp is not called, because the shell has to be
// constructed with the presenter already among its services.
class EditorWidgets : public EditorShell {
 protected:
  void SetUp() override {
    CT5TestApplication();
    log_ = std::make_shared<CT5EditorServiceLog>();
    presenter_ = std::make_shared<CT5FakePresenter>();
    shell_ = std::make_unique<CT5EditPresetTopLevelViewController>(CT5MakeLoggingEditorServices(log_, presenter_));
    preset_ = CT5MakeEditedPreset();
    CT5OpenPresetEditorForPreset(*shell_, preset_);
    CT5DrainEvents();
  }
  // Answers the next colour panel with the colour.
  void answerColourPanelWith(const QColor& colour) {
    // The callback stays installed until it is replaced. It captures the colour by value, since it
    // runs after this function has returned, and accepts a dialog that is not a colour panel
    // without touching it.
    presenter_->onModal = [colour](QDialog& dialog) {
      if (auto* panel = dynamic_cast<QColorDialog*>(&dialog)) panel->setCurrentColor(colour);
      dialog.setResult(QDialog::Accepted);
    };
  }
  // Draining after the click lets the queued load finish. Depths and extensions are added to their
  // menus during that load, so Choose could not find them before it.
  CT5EditPresetVideoViewController* video() {
    shell_->tabButton(1)->click();
    CT5DrainEvents();
    return shell_->videoViewController();
  }
  std::shared_ptr<CT5FakePresenter> presenter_;
};

TEST_F(EditorWidgets, RateSizeCropDepthSoundAndTheTimecodeReachTheTask) {
  CT5EditPresetVideoViewController* tab = video();
  // The codec goes first because choosing it reloads the tab and refills the bit-depth menu from
  // which "10" is picked later.
  Choose(tab->popupVideoCodecs(), "ProRes 422 - HQ");
  Choose(tab->popupVideoFrameRate(), "25");
  Choose(tab->popupVideoDimensions(), "640 \u00D7 480");
  Choose(tab->popupAspectRatioPreservation(), "Crop");
  // The anchor box shows for a fixed size with the Crop type and a preserved aspect ratio, so the
  // size and aspect choices above have to come before the anchor click.
  ASSERT_FALSE(tab->boxCropAnchor()->isHidden());
  tab->anchorButton(3)->click();  // the middle of the left edge
  Choose(tab->popupVideoBitDepths(), "10");

  shell_->tabButton(2)->click();
  CT5DrainEvents();
  CT5EditPresetAudioViewController* audio = shell_->audioViewController();
  Choose(audio->encoderPopup(), "Linear PCM");
  Choose(audio->audioSampleRatePopup(), "96.000");
  Choose(audio->sampleSizePopup(), "24 bits");
  Choose(audio->audioChannelsPopup(), "Mono");

  shell_->tabButton(3)->click();
  CT5DrainEvents();
  CT5EditPresetTimecodeViewController* timecode = shell_->timecodeViewController();
  ASSERT_NE(Switch(timecode, "Burn in a timecode"), nullptr);
  Switch(timecode, "Burn in a timecode")->click();
  Switch(timecode, "Draw a box behind the timecode")->click();
  answerColourPanelWith(QColor(255, 255, 0));
  // The two wells get different colours, yellow for the text and blue for the box, so that
  // exchanged values would be noticed. The presenter's answer is replaced between the clicks.
  timecode->colorWellTimecodeTextColor()->click();
  answerColourPanelWith(QColor(0, 0, 255));
  timecode->colorWellTimecodeBoxColor()->click();

  const auto options = TaskOptions(preset_);
  ASSERT_TRUE(options);
  const auto videoOptions = options->videoConversionOptions();
  ASSERT_TRUE(videoOptions);
  // 25000 over 1000 is the chosen rate of 25, although the source runs at 50.
  EXPECT_EQ(videoOptions->outputFPS, (AVMFramesPerSeconds{25000, 1000, 1000}));
  EXPECT_EQ(videoOptions->desiredWidth, 640u);
  EXPECT_EQ(videoOptions->desiredHeight, 480u);
  EXPECT_EQ(videoOptions->resizeType, 3);
  // Button 3 is the first cell of the second row, and the fourth entry of the anchor table is 17.
  EXPECT_EQ(videoOptions->cropAnchor, 17);
  EXPECT_EQ(videoOptions->desiredOutputBitDepth, 10u);
  const auto essence = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(videoOptions->outputEssence());
  ASSERT_TRUE(essence);
  EXPECT_EQ(essence->videoCodecType(), CT5FourCharCode("apch"));
  const auto sound = options->audioConversionOptions();
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->convertedSampleRate, 96000u);
  EXPECT_EQ(sound->convertedNumberOfChannels, 1u);
  const auto pcm = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(sound->outputEssence());
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->streamDescription().mFormatID, platform::kAudioFormatLinearPCM);
  EXPECT_EQ(pcm->streamDescription().mBitsPerChannel, 24u);
  const auto overlays = videoOptions->overlayOptions();
  ASSERT_TRUE(overlays && overlays->timecodeOverlay());
  const auto burnt = overlays->timecodeOverlay();
  EXPECT_TRUE(burnt->includeBackgroundColor());
  ASSERT_TRUE(burnt->backgroundColor());
  EXPECT_EQ(burnt->backgroundColor()->blueComponent(), 1.0);
  EXPECT_EQ(burnt->backgroundColor()->redComponent(), 0.0);
  const auto text = burnt->textAttributes()->objectForKeyAs<platform::ArchivableColor>(kCTForegroundColorAttributeName);
  ASSERT_TRUE(text);
  // Yellow was given as 255, 255, 0 and arrives as components of 1, 1 and 0.
  EXPECT_EQ(text->redComponent(), 1.0);
  EXPECT_EQ(text->greenComponent(), 1.0);
  EXPECT_EQ(text->blueComponent(), 0.0);
}

TEST_F(EditorWidgets, HalfStepLetterboxFullRangeAndTheFFmpegRoadsSoundReachTheTask) {
  CT5EditPresetVideoViewController* tab = video();
  Choose(tab->popupVideoCodecs(), "H.264");
  // The extension is chosen after the codec, because a codec change empties and refills the
  // extension menu.
  Choose(tab->popupVideoExtensions(), "mp4");
  Choose(tab->popupVideoFrameRate(), "Half Step");
  Choose(tab->popupVideoDimensions(), "640 \u00D7 480");
  Choose(tab->popupAspectRatioPreservation(), "Letterbox");
  Choose(tab->popupH264ColorRange(), "Full Range");
  EXPECT_FALSE(tab->popupProRes422BitDepth()->isEnabled()) << tab->popupProRes422BitDepth()->toolTip().toStdString();
  // AAC has to precede the rate and channel choices. Until a specific format is chosen, those two
  // menus are disabled and the rate menu has no specific rates to pick.
  Choose(tab->audioFormatPopup(), "AAC");
  Choose(tab->audioSampleRatePopup(), "44.100");
  Choose(tab->audioChannelsPopup(), "Mono");

  const auto options = TaskOptions(preset_);
  ASSERT_TRUE(options);
  const auto videoOptions = options->videoConversionOptions();
  ASSERT_TRUE(videoOptions);
  EXPECT_TRUE(videoOptions->halfStepConversion);
  // 2 is the value behind the Letterbox item, as 3 is the one behind Crop.
  EXPECT_EQ(videoOptions->resizeType, 2);
  EXPECT_EQ(videoOptions->desiredWidth, 640u);
  ASSERT_TRUE(videoOptions->colorPrimariesDictionary());
  EXPECT_TRUE(videoOptions->colorPrimariesDictionary()->boolForKey(kAVMEncoderFullRangeVideoKey));
  const auto sound =
      std::dynamic_pointer_cast<FFMAudioMediaEssence>(options->audioConversionOptions()->outputEssence());
  ASSERT_TRUE(sound) << "the FFmpeg road's own sound";
  EXPECT_EQ(sound->sampleRate(), 44100);
  EXPECT_EQ(sound->channels(), 1);
}

}  // namespace
