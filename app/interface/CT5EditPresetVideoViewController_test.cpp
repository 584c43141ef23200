/*
 * Drives the video tab without a user: a test prepares a preset, opens it in the tab, moves a menu
 * or fills a field, calls the matching action and then reads both the preset and the menus. The
 * tab and the test hold the same preset object, so corrections made while loading are as visible
 * as the user's choices. A logging service counts flushes, which separates corrections that are
 * flushed at once from those that are not. The table-driven tests without a fixture cover the free
 * functions on codec descriptions, menu indexes and excluded tracks.
 */
#include "app/interface/CT5EditPresetVideoViewController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/control/CT5PresetManager.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "testing/CT5EditPresetTestSupport.h"
#include "app/interface/CT5OverlayAnchorViewController.h"
#include "media/time_imaging/time/AVMFrameRate.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using Tab = CT5EditPresetVideoViewController;

namespace {

// Gives each test its own tab, preset and log. The preset is not opened during set-up, so a test
// can first store the values whose loading it wants to see and then call open().
class VideoTab : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application has to exist before the tab is built, since Qt cannot construct a widget
    // without one.
    CT5TestApplication();
    log_ = std::make_shared<CT5EditorServiceLog>();
    tab_ = std::make_unique<Tab>();
    // The services go in before any preset is opened, so that flushes caused by loading are
    // counted too.
    tab_->setServices(CT5MakeLoggingEditorServices(log_));
    preset_ = CT5MakeEditedPreset();
  }
  // Sets the preset and lets the deferred synchronisation run.
  void open() {
    // Calling this again with the same preset is how the tests check a round trip: the menus are
    // rebuilt from what the preset holds at that moment, not from what was last chosen in them.
    tab_->setPresetToEdit(preset_);
    CT5DrainEvents();
  }
  // Only moves the menu; the caller then invokes the action that reads the new selection. An index
  // of -1 means the wanted item is missing. The assertion then leaves this helper but not the
  // calling test, which goes on with the old selection and an already recorded failure.
  static void choose(QComboBox* menu, int index) {
    ASSERT_GE(index, 0);
    menu->setCurrentIndex(index);
  }
  // Finds the item by its codec id instead of its title, and unlike the other choosing helpers
  // also runs the action, so the whole tab is resynchronised on return.
  void chooseCodec(const char* codecId) {
    choose(tab_->popupVideoCodecs(), Tab::indexOfItem(tab_->popupVideoCodecs(), "codec", QString(codecId)));
    tab_->selectedVideoCodecChanged();
  }
  // findText matches the whole title, case included, and gives -1 for an unknown one, which
  // choose() reports.
  void chooseTitle(QComboBox* menu, const char* title) { choose(menu, menu->findText(title)); }
  std::string selected(const QComboBox* menu) const { return menu->currentText().toStdString(); }
  // Keeps menu order and leaves out separators and special items such as "Native" or "Custom", so
  // a test can compare just the entries of one kind.
  std::vector<std::string> itemsTagged(const QComboBox* menu, const char* tag) const {
    std::vector<std::string> titles;
    for (int i = 0; i < menu->count(); ++i) {
      if (Tab::tagOfItem(menu, i) == tag) titles.push_back(menu->itemText(i).toStdString());
    }
    return titles;
  }

  std::shared_ptr<CT5EditorServiceLog> log_;
  std::unique_ptr<Tab> tab_;
  std::shared_ptr<CT5Preset> preset_;
};

TEST_F(VideoTab, CodecChoiceOffersItsExtensionsAndKeepsTheStoredOnePerCodec) {
  open();
  EXPECT_EQ(CT5MenuTitles(tab_->popupVideoCodecs()).size(), 13u);
  EXPECT_EQ(CT5MenuTitles(tab_->popupVideoExtensions()), (std::vector<std::string>{"mov", "mp4"}));
  EXPECT_EQ(selected(tab_->popupVideoExtensions()), "mov");
  chooseCodec(kCT5MPEG2Id);
  EXPECT_EQ(preset_->selectedVideoCodecId(), std::optional<std::string>(kCT5MPEG2Id));
  EXPECT_EQ(CT5MenuTitles(tab_->popupVideoExtensions()), (std::vector<std::string>{"mpg"}));

  // The number is a position in the codec's own extension list: 1 in {mov, mp4} selects "mp4", 0
  // in {mpg} selects "mpg". Both codecs get an entry so that the later change to one can be shown
  // to leave the other alone.
  preset_->updateSelectedExtensionForVideoCodecId(kCT5MPEG2Id, 0);
  preset_->setSelectedVideoCodecId(std::string(kCT5H264Id));
  preset_->updateSelectedExtensionForVideoCodecId(kCT5H264Id, 1);
  open();
  EXPECT_EQ(selected(tab_->popupVideoExtensions()), "mp4");
  choose(tab_->popupVideoExtensions(), 0);
  tab_->updateSelectedOutputExtension();
  // The registry holds the extension's text under the codec id. After item 0 is chosen for H.264
  // its entry turns from "mp4" to "mov", while the MPEG-2 entry still reads "mpg".
  EXPECT_EQ(preset_->outputExtensionRegistry().stringForKey(kCT5H264Id), "mov");
  EXPECT_EQ(preset_->outputExtensionRegistry().stringForKey(kCT5MPEG2Id), "mpg");
}

TEST(VideoTabTables, TransformerAndFormatDescriptions) {
  EXPECT_EQ(CT5SelectedVideoCodecExtensionsTransformer(Value(kCT5ProRes422Id)), (Array{Value("mov")}));
  EXPECT_EQ(CT5SelectedVideoCodecExtensionsTransformer(Value(int64_t(3))), Array{});
  EXPECT_EQ(CT5SelectedVideoCodecExtensionsTransformer(Value("noSuchId")), Array{});
  EXPECT_EQ(CT5IndexKeyForStandardRegistryKey("validBitDepths"), "validBitDepths-index");
  // The stored index 2 is valid for three items (0 to 2) but not for two, where it falls back to
  // 0. A missing entry gives 0 as well, so callers can use the result without checking for null.
  const Dictionary entry{{"videoBitRate-index", Value(int64_t(2))}};
  EXPECT_EQ(CT5StoredMenuIndex(&entry, "videoBitRate", 3), 2);
  EXPECT_EQ(CT5StoredMenuIndex(&entry, "videoBitRate", 2), 0);
  EXPECT_EQ(CT5StoredMenuIndex(nullptr, "videoBitRate", 2), 0);

  const Array outputs = CT5AvailableVideoOutputs();
  // Stops the test here on a wrong count, because the lines below index the list by fixed menu
  // positions up to 12.
  ASSERT_EQ(outputs.size(), 13u);
  const Dictionary& h264 = outputs[0].dictionaryValue();
  EXPECT_EQ(*h264.arrayForKey("extensions"), (Array{Value("mov"), Value("mp4")}));
  EXPECT_EQ(h264.dictionaryForKey("ffmpeg")->stringForKey("codec"), "libx264");
  // ProRes 422 has only the platform encoder, so its code sits at the top level of the
  // description, whereas the H.264 encoder name above is nested under "ffmpeg".
  const Dictionary& proRes = outputs[6].dictionaryValue();
  EXPECT_EQ(proRes.unsignedIntegerForKey("codecType"), CT5FourCharCode("apcn"));
  EXPECT_EQ(outputs[12].dictionaryValue().stringForKey("codec"), "wmv2");

  // Codes and extensions come from the encoder registry: each description
  // offers the engines its row names, with that engine's extensions.
  struct Expected {
    size_t index;
    const char* title;
    uint32_t platformCode;    // 0: no platform encoder
    const char* ffmpegCodec;  // nullptr: no FFmpeg encoder
    Array extensions;
  };
  const Expected expected[] = {
      {1, "JPEG 2000", 0, "jpeg2000", {Value("jp2")}},
      {2, "Motion JPEG", CT5FourCharCode("jpeg"), "mjpeg", {Value("mov"), Value("mjpeg")}},
      {8, "ProRes 422 - LT", CT5FourCharCode("apcs"), nullptr, {Value("mov")}},
      {10, "Avid DNxHD", 0, "dnxhd", {Value("mxf")}},
  };
  for (const Expected& e : expected) {
    const Dictionary& output = outputs[e.index].dictionaryValue();
    EXPECT_EQ(output.stringForKey("title"), e.title);
    EXPECT_EQ(*output.arrayForKey("extensions"), e.extensions) << e.title;
    // The place of an engine's fields depends on whether the other engine is offered too. Motion
    // JPEG has both, so they are nested under "apple" and "ffmpeg"; ProRes 422 LT and DNxHD have
    // one each, so the description itself is that engine's. A pointer for an engine that is not
    // offered may be null and is not read.
    const Dictionary* platformOutput = e.ffmpegCodec ? output.dictionaryForKey("apple") : &output;
    const Dictionary* ffmpegOutput = e.platformCode ? output.dictionaryForKey("ffmpeg") : &output;
    if (e.platformCode) {
      ASSERT_NE(platformOutput, nullptr) << e.title;
      EXPECT_EQ(platformOutput->unsignedIntegerForKey("codecType"), e.platformCode);
      // The platform part lists "mov" alone even where the whole description offers more, as
      // Motion JPEG does with {mov, mjpeg}.
      EXPECT_EQ(*platformOutput->arrayForKey("extensions"), Array{Value("mov")});
    }
    if (e.ffmpegCodec) {
      ASSERT_NE(ffmpegOutput, nullptr) << e.title;
      EXPECT_EQ(ffmpegOutput->stringForKey("codec"), e.ffmpegCodec);
    }
  }
}

TEST_F(VideoTab, FrameRateLoadsTheMatchingItemOrFallsBackToTheSource) {
  struct Case {
    int64_t type;
    uint64_t code;
    const char* shown;
    int64_t typeAfter;
    uint64_t codeAfter;
  };
  const uint64_t ntsc = AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97);
  const uint64_t thirty = AVMFrameRate::videoFrameRateFromFloatingPointRate(30.0);
  // Type 32 needs a code that matches a menu item, and 29.97 and 30 must not be confused although
  // they lie close together. Type 2 with code 0 and type 32 with code 0 match nothing, so they
  // become "Current", stored as type 1 with code 0. Type 16 keeps its own item and is left
  // unchanged even with code 0.
  const Case cases[] = {
      {32, ntsc, "29.97", 32, ntsc}, {32, thirty, "30", 32, thirty}, {2, 0, "Current", 1, 0},
      {32, 0, "Current", 1, 0},      {16, 0, "Restrict To", 16, 0},
  };
  for (const auto& c : cases) {
    preset_->setFrameRateType(c.type);
    preset_->setCustomVideoFrameRate(c.code);
    open();
    EXPECT_EQ(selected(tab_->popupVideoFrameRate()), c.shown) << c.type << " " << c.code;
    EXPECT_EQ(preset_->frameRateType(), c.typeAfter);
    EXPECT_EQ(preset_->customVideoFrameRate(), c.codeAfter);
  }
  EXPECT_EQ(log_->flushes, 0) << "loading corrections of the rate are not flushed";

  chooseTitle(tab_->popupVideoFrameRate(), "24");
  tab_->popupFrameRateSelectionChanged();
  EXPECT_EQ(preset_->frameRateType(), 32);
  EXPECT_EQ(preset_->customVideoFrameRate(), AVMFrameRate::videoFrameRateFromFloatingPointRate(24.0));
  // The custom rate field serves two items, "Custom" and "Restrict To", so the hiding flag must be
  // false for both and return to true for "Half Step" in between.
  for (auto [title, hidden] : {std::pair{"Custom", false}, {"Half Step", true}, {"Restrict To", false}}) {
    chooseTitle(tab_->popupVideoFrameRate(), title);
    tab_->popupFrameRateSelectionChanged();
    EXPECT_EQ(tab_->hideCustomFPSItems(), hidden) << title;
  }
  chooseTitle(tab_->popupVideoFrameRate(), "Current");
  tab_->popupFrameRateSelectionChanged();
  EXPECT_EQ(preset_->frameRateType(), 1);
  EXPECT_EQ(preset_->customVideoFrameRate(), 0u);
}

TEST_F(VideoTab, CustomFieldsKeepDigitsAndClampWhenEditingEnds) {
  open();
  struct Case {
    QLineEdit* field;
    const char* typed;
    const char* filtered;
    const char* ended;
  };
  // Typing and ending are separate steps. Each change strips everything but digits, so "29.97"
  // becomes "2997", and only ending the edit clamps it, here to 240. The rate's lower bound of 1
  // also replaces an empty text. Widths are held to 160 through 3840, and a height of 10 is raised
  // to 120.
  const Case cases[] = {
      {tab_->textCustomFPS(), "29.97", "2997", "240"},
      {tab_->textCustomFPS(), "0", "0", "1"},
      {tab_->textCustomFPS(), "", "", "1"},
      {tab_->textCustomFPS(), "25", "25", "25"},
      {tab_->textCustomWidth(), "12", "12", "160"},
      {tab_->textCustomWidth(), "5000", "5000", "3840"},
      {tab_->textCustomHeight(), "2160", "2160", "2160"},
      {tab_->textCustomHeight(), "1a0", "10", "120"},
  };
  for (const auto& c : cases) {
    c.field->setText(c.typed);
    tab_->controlTextDidChange(c.field);
    EXPECT_EQ(c.field->text().toStdString(), c.filtered) << c.typed;
    tab_->controlTextDidEndEditing(c.field);
    EXPECT_EQ(c.field->text().toStdString(), c.ended) << c.typed;
  }
  // The preset holds the ended text, not the typed one: the last rate case leaves "25", and the
  // last height case, typed as "1a0", leaves "120".
  EXPECT_EQ(preset_->customFPSText(), "25");
  EXPECT_EQ(preset_->customHeightText(), "120");
}

TEST_F(VideoTab, FrameSizeChoiceStoresAndResetsAsTheRulesSay) {
  open();
  // The title contains the multiplication sign U+00D7, not the letter x; with the letter the
  // lookup would find no item.
  chooseTitle(tab_->popupVideoDimensions(), "1280 \u00D7 720");
  tab_->selectedVideoDimensionsChanged();
  // A fixed size is stored as type 1 with scale factor 0 and explicit pixels; a scaled size is
  // type 0 with a factor, as "Half" shows further down with 2.
  EXPECT_EQ(preset_->dimensionType(), 1);
  EXPECT_EQ(preset_->dimensionsScaleFactor(), 0);
  EXPECT_EQ(preset_->expressedDimensionsWidth(), 1280);
  EXPECT_EQ(preset_->expressedDimensionsHeight(), 720);
  open();
  EXPECT_EQ(selected(tab_->popupVideoDimensions()), "1280 \u00D7 720");

  // No menu item has 1000 by 500, so loading selects "Custom" and leaves the stored size as it is.
  preset_->setExpressedDimensionsWidth(1000);
  preset_->setExpressedDimensionsHeight(500);
  open();
  EXPECT_EQ(selected(tab_->popupVideoDimensions()), "Custom");
  EXPECT_TRUE(tab_->customDimensionsSelected());
  EXPECT_EQ(preset_->expressedDimensionsWidth(), 1000);

  // The custom item takes the size typed into the custom fields.
  tab_->textCustomWidth()->setText("800");
  // Below the minimum height on purpose: choosing "Custom" clamps the fields before storing them,
  // so 800 by 100 arrives in the preset as 800 by 120.
  tab_->textCustomHeight()->setText("100");
  chooseTitle(tab_->popupVideoDimensions(), "Custom");
  tab_->selectedVideoDimensionsChanged();
  EXPECT_EQ(preset_->expressedDimensionsWidth(), 800);
  EXPECT_EQ(preset_->expressedDimensionsHeight(), 120);

  // Earlier choices in this test may already have flushed, so the count is taken here and compared
  // after the reload instead of being expected to be zero.
  const int flushes = log_->flushes;
  preset_->setDimensionType(0);
  // Factor 3 has no menu item. Loading falls back to "Current" and writes factor 1 into the
  // preset.
  preset_->setDimensionsScaleFactor(3);
  open();
  EXPECT_EQ(selected(tab_->popupVideoDimensions()), "Current");
  EXPECT_EQ(preset_->dimensionsScaleFactor(), 1);
  EXPECT_EQ(log_->flushes, flushes) << "a size reset is not flushed by itself";

  chooseTitle(tab_->popupVideoDimensions(), "Half");
  tab_->selectedVideoDimensionsChanged();
  EXPECT_EQ(preset_->dimensionType(), 0);
  EXPECT_EQ(preset_->dimensionsScaleFactor(), 2);
  EXPECT_TRUE(tab_->scaledDimensionsSelected());
}

TEST_F(VideoTab, ExactSizeEntriesEnableOnlyTheirItems) {
  preset_->setSelectedVideoCodecId(std::string(kCT5AvidDNxHDId));
  open();
  QComboBox* sizes = tab_->popupVideoDimensions();
  std::vector<std::string> enabled;
  for (int i = 0; i < sizes->count(); ++i) {
    const QString tag = Tab::tagOfItem(sizes, i);
    // Separators are left out, so the list holds just the sizes a user could pick. The scaled and
    // custom items are missing from it too, which shows that an exact-size codec disables them as
    // well.
    if (tag != "separator" && Tab::itemIsEnabled(sizes, i)) enabled.push_back(sizes->itemText(i).toStdString());
  }
  EXPECT_EQ(enabled, (std::vector<std::string>{"1280 \u00D7 720", "1920 \u00D7 1080"}));
  EXPECT_EQ(selected(sizes), "Current") << "the full-size item stays selected though disabled";
  EXPECT_FALSE(Tab::itemIsEnabled(sizes, sizes->currentIndex()));
}

TEST_F(VideoTab, CropAnchorBoxAndButtons) {
  preset_->setVideoCropAnchor(0);
  open();
  // The stored anchor is not the cell number: 18 belongs to the middle cell 4, and 36 to the
  // bottom right cell 8. The value 0 matches no cell and is corrected to the middle one.
  EXPECT_EQ(preset_->videoCropAnchor(), 18);
  EXPECT_EQ(log_->flushes, 1) << "a corrected anchor is flushed";
  for (size_t cell = 0; cell < 9; ++cell) EXPECT_EQ(tab_->anchorButton(cell)->isChecked(), cell == 4);
  // isHidden() is used because the tab is not shown on screen; isVisible() would be false for
  // every control in it, whatever the rules decide. The box appears only when three things hold
  // together: a size that is not scaled, "Crop" as the aspect handling, and the aspect switch on.
  // The steps below meet them one by one and then take the last away.
  EXPECT_TRUE(tab_->boxCropAnchor()->isHidden()) << "scaled sizes have no crop";

  chooseTitle(tab_->popupVideoDimensions(), "1920 \u00D7 1080");
  tab_->selectedVideoDimensionsChanged();
  EXPECT_TRUE(tab_->boxCropAnchor()->isHidden()) << "letterbox has no crop";
  chooseTitle(tab_->popupAspectRatioPreservation(), "Crop");
  tab_->videoAspectRatioPopupChanged();
  EXPECT_FALSE(tab_->boxCropAnchor()->isHidden());
  // A real click, so the switch's own signal connection is tested here and no action is called by
  // hand.
  tab_->preserveAspectRatioSwitch()->click();
  EXPECT_FALSE(preset_->preserveAspectRatio());
  EXPECT_TRUE(tab_->boxCropAnchor()->isHidden());

  tab_->anchorButtonPressed(tab_->anchorButton(8));
  EXPECT_EQ(preset_->videoCropAnchor(), 36);
  for (size_t cell = 0; cell < 9; ++cell) EXPECT_EQ(tab_->anchorButton(cell)->isChecked(), cell == 8);
}

TEST_F(VideoTab, BitDepthColourAndBitRateFollowTheCodec) {
  preset_->setSelectedVideoCodecId(std::string(kCT5ProRes422Id));
  open();
  EXPECT_EQ(CT5MenuTitles(tab_->popupVideoBitDepths()), (std::vector<std::string>{"Automatic", "8", "10", "16"}));
  EXPECT_EQ(selected(tab_->popupVideoBitDepths()), "Automatic");
  // ProRes files hold ten-bit samples: sixteen bits are not written.
  for (const char* codec : {kCT5ProRes422Id, kCT5ProRes422HQId, kCT5ProRes4444Id}) {
    chooseCodec(codec);
    EXPECT_TRUE(Tab::itemIsEnabled(tab_->popupVideoBitDepths(), 1)) << codec;
    EXPECT_TRUE(Tab::itemIsEnabled(tab_->popupVideoBitDepths(), 2)) << codec;
    EXPECT_FALSE(Tab::itemIsEnabled(tab_->popupVideoBitDepths(), 3)) << codec;
    EXPECT_NE(tab_->popupVideoBitDepths()
                  ->itemData(3, Qt::ToolTipRole)
                  .toString()
                  .toStdString()
                  .find("is written with 8 or 10 bits"),
              std::string::npos)
        << codec;
  }
  chooseCodec(kCT5ProRes422Id);
  chooseTitle(tab_->popupVideoBitDepths(), "10");
  tab_->selectedVideoBitDepthDidChange();
  EXPECT_EQ(preset_->videoBitDepth(), 10);
  open();
  EXPECT_EQ(selected(tab_->popupVideoBitDepths()), "10");

  // A depth the codec's output cannot have is shown, disabled, with the
  // reason as its tooltip; the preset's ten bits stay chosen, and say why
  // they do not apply.
  chooseCodec(kCT5H264Id);
  EXPECT_EQ(CT5MenuTitles(tab_->popupVideoBitDepths()), (std::vector<std::string>{"Automatic", "8", "10", "16"}));
  EXPECT_TRUE(Tab::itemIsEnabled(tab_->popupVideoBitDepths(), 1));
  for (int disabled : {2, 3}) {
    EXPECT_FALSE(Tab::itemIsEnabled(tab_->popupVideoBitDepths(), disabled));
    EXPECT_EQ(tab_->popupVideoBitDepths()->itemData(disabled, Qt::ToolTipRole).toString().toStdString(),
              "Not available: H.264 is written with 8 bits");
  }
  EXPECT_EQ(selected(tab_->popupVideoBitDepths()), "10");
  EXPECT_EQ(tab_->popupVideoBitDepths()->toolTip().toStdString(), "Not available: H.264 is written with 8 bits");
  chooseTitle(tab_->popupVideoBitDepths(), "Automatic");
  tab_->selectedVideoBitDepthDidChange();
  EXPECT_TRUE(tab_->popupVideoBitDepths()->toolTip().isEmpty());
  // Item 1 restricts the data rate. Unlike the bit depth, which stays chosen when a codec cannot
  // use it, this choice is dropped: changing to ProRes 4444 disables the item, returns the menu to
  // 0 and clears the flag in the preset.
  choose(tab_->popupVideoBitRate(), 1);
  tab_->selectedVideoBitRateOptionDidChange();
  EXPECT_TRUE(preset_->restrictVideoDataRate());
  chooseCodec(kCT5ProRes4444Id);
  EXPECT_FALSE(Tab::itemIsEnabled(tab_->popupVideoBitRate(), 1));
  EXPECT_EQ(tab_->popupVideoBitRate()->currentIndex(), 0);
  EXPECT_FALSE(preset_->restrictVideoDataRate());

  // Gamma correction is switched on first to show which colour choice touches it. "sRGB" stores
  // "P22" and leaves the correction on; "Automatic" removes the primaries, turns it off and resets
  // its value to 1.0.
  preset_->setUseGammaCorrection(true);
  preset_->setGammaCorrectionValue(2.2);
  chooseTitle(tab_->popupVideoColorSpace(), "sRGB");
  tab_->selectedColorPrimariesDidChange();
  EXPECT_EQ(preset_->selectedColorPrimaries(), std::optional<std::string>("P22"));
  EXPECT_TRUE(preset_->useGammaCorrection());
  chooseTitle(tab_->popupVideoColorSpace(), "Automatic");
  tab_->selectedColorPrimariesDidChange();
  EXPECT_EQ(preset_->selectedColorPrimaries(), std::nullopt);
  EXPECT_FALSE(preset_->useGammaCorrection());
  EXPECT_EQ(preset_->gammaCorrectionValue(), 1.0);
}

TEST_F(VideoTab, ProfileMenuListsTheH264GroupsAndStoresTheChosenLevel) {
  open();
  QComboBox* profiles = tab_->popupVideoProfile();
  const auto titles = itemsTagged(profiles, "profile");
  // The levels of the Baseline, Main, Extended and High groups, in that order. Four groups need
  // three separators, as one is added only while another group follows.
  EXPECT_EQ(titles.size(), 9u + 10u + 2u + 10u);
  EXPECT_EQ(itemsTagged(profiles, "separator").size(), 3u);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "H.264 Baseline 5.2"), 0);
  EXPECT_EQ(Tab::tagOfItem(profiles, profiles->count() - 1), "profile") << "no separator after the High group";

  chooseTitle(profiles, "H.264 High 4.1");
  tab_->selectedVideoProfileDidChange();
  EXPECT_EQ(preset_->selectedVideoProfileRegistry().stringForKey(kCT5H264Id), "H264_High_4_1");
  open();
  EXPECT_EQ(selected(profiles), "H.264 High 4.1");
  // Item 0 stands for no explicit level. Choosing it removes the codec's entry from the registry
  // instead of storing a text for it.
  choose(profiles, 0);
  tab_->selectedVideoProfileDidChange();
  EXPECT_FALSE(preset_->selectedVideoProfileRegistry().contains(kCT5H264Id));

  // A stored level that matches no item is removed while loading, so the preset and the menu, now
  // at item 0, agree again.
  preset_->setSelectedVideoProfileRegistry(Dictionary{{kCT5H264Id, Value("NoSuchLevel")}});
  open();
  EXPECT_EQ(profiles->currentIndex(), 0);
  EXPECT_FALSE(preset_->selectedVideoProfileRegistry().contains(kCT5H264Id));
  chooseCodec(kCT5ProRes422Id);
  EXPECT_EQ(profiles->count(), 1);
}

TEST_F(VideoTab, AudioFormatsFollowTheCodecAndRatesFollowTheFormat) {
  open();
  EXPECT_FALSE(tab_->audioSampleRatePopup()->isEnabled());
  EXPECT_EQ(selected(tab_->audioSampleRatePopup()), "Native");
  EXPECT_EQ(selected(tab_->audioChannelsPopup()), "Match Source");
  EXPECT_EQ(preset_->selectedAudioSampleSize(), -1);

  chooseTitle(tab_->audioFormatPopup(), "AAC");
  tab_->selectedAudioFormatPopupChanged();
  EXPECT_TRUE(tab_->audioSampleRatePopup()->isEnabled());
  const auto rates = itemsTagged(tab_->audioSampleRatePopup(), "rate");
  ASSERT_EQ(rates.size(), 12u);
  EXPECT_EQ(rates.front(), "8.000");
  EXPECT_EQ(rates.back(), "192.000");
  // The second separator directly follows the last rate, so the item before it must be the highest
  // one, "192.000".
  const int second = Tab::indexOfItem(tab_->audioSampleRatePopup(), "separator2");
  EXPECT_EQ(tab_->audioSampleRatePopup()->itemText(second - 1).toStdString(), "192.000");
  chooseTitle(tab_->audioSampleRatePopup(), "48.000");
  tab_->audioSampleRatePopupSelectionChanged();
  // Titles are in kilohertz with three decimals and the preset stores hertz: "48.000" becomes
  // 48000, and 44100 is shown as "44.100" after reopening.
  EXPECT_EQ(preset_->selectedAudioSampleRate(), 48000);
  preset_->setSelectedAudioSampleRate(44100);
  open();
  EXPECT_EQ(selected(tab_->audioSampleRatePopup()), "44.100");

  struct Case {
    const char* codec;
    int64_t format;
    std::vector<std::string> rates;
  };
  // The same codec with two audio formats, which shows that the rates depend on the format as
  // well: format 32 leaves 48 kHz, format 1 adds 96 kHz.
  const Case cases[] = {{kCT5MPEG2Id, 32, {"48.000"}}, {kCT5MPEG2Id, 1, {"48.000", "96.000"}}};
  for (const auto& c : cases) {
    preset_->setSelectedVideoCodecId(std::string(c.codec));
    preset_->setSelectedAudioFormatType(c.format);
    open();
    EXPECT_EQ(itemsTagged(tab_->audioSampleRatePopup(), "rate"), c.rates) << c.format;
  }
}

// A built-in preset's sound (AAC, 48 kHz, two channels) shows as the Audio
// tab shows it, not as the source's.
TEST_F(VideoTab, ABuiltInPresetShowsTheSoundItNames) {
  // Replaces the fixture's preset before opening, so the tab loads the built-in values and nothing
  // from the default one.
  preset_ = CT5PresetManager::h264Preset();
  open();
  EXPECT_EQ(selected(tab_->audioFormatPopup()), "AAC");
  EXPECT_TRUE(tab_->audioSampleRatePopup()->isEnabled());
  EXPECT_EQ(selected(tab_->audioSampleRatePopup()), "48.000");
  EXPECT_EQ(selected(tab_->audioChannelsPopup()), "Stereo");
}

TEST_F(VideoTab, AFormatTheCodecRefusesBecomesBestFitAndIsFlushed) {
  preset_->setSelectedVideoCodecId(std::string(kCT5DigitalVideoId));
  preset_->setSelectedAudioFormatType(kCT5AudioFormatAAC);
  open();
  QComboBox* formats = tab_->audioFormatPopup();
  // The refused format is overwritten in the preset with -2. Its item "Best Fit" is selected
  // although disabled, so it can be shown as a result but not picked by the user.
  EXPECT_EQ(preset_->selectedAudioFormatType(), -2);
  EXPECT_EQ(selected(formats), "Best Fit");
  EXPECT_FALSE(Tab::itemIsEnabled(formats, formats->currentIndex()));
  EXPECT_TRUE(Tab::itemIsEnabled(formats, formats->findText("Linear PCM")));
  EXPECT_TRUE(Tab::itemIsEnabled(formats, formats->findText("Native")));
  EXPECT_FALSE(Tab::itemIsEnabled(formats, formats->findText("AAC")));
  EXPECT_EQ(log_->flushes, 1);
}

TEST_F(VideoTab, TypedRatesAndChannelCountsReachThePreset) {
  preset_->setSelectedAudioFormatType(kCT5AudioFormatAAC);
  // Neither 44000 Hz nor six channels has an item of its own, so both menus fall to "Custom". The
  // rate field then shows plain hertz, not the kilohertz form of the menu titles, and the preset
  // keeps both values.
  preset_->setSelectedAudioSampleRate(44000);
  preset_->setSelectedAudioChannelCount(6);
  open();
  EXPECT_EQ(selected(tab_->audioSampleRatePopup()), "Custom");
  EXPECT_EQ(tab_->audioSampleRateCustomText()->text(), "44000");
  EXPECT_EQ(selected(tab_->audioChannelsPopup()), "Custom");
  EXPECT_EQ(tab_->audioChannelsCustomChannelsText()->text(), "6");
  EXPECT_EQ(preset_->selectedAudioSampleRate(), 44000);
  EXPECT_EQ(preset_->selectedAudioChannelCount(), 6);

  tab_->audioChannelsCustomChannelsText()->setText("3");
  // Ending the edit is enough to store the count; no menu action is needed while "Custom" is
  // selected.
  tab_->controlTextDidEndEditing(tab_->audioChannelsCustomChannelsText());
  EXPECT_EQ(preset_->selectedAudioChannelCount(), 3);
  chooseTitle(tab_->audioChannelsPopup(), "Stereo");
  tab_->audioChannelsSelectionChanged();
  EXPECT_EQ(preset_->selectedAudioChannelCount(), 2);
  chooseTitle(tab_->audioChannelsPopup(), "Custom");
  tab_->audioChannelsSelectionChanged();
  // The field still holds "3" after the detour over "Stereo", and choosing "Custom" reads the
  // count from there.
  EXPECT_EQ(preset_->selectedAudioChannelCount(), 3);
  EXPECT_EQ(selected(tab_->audioChannelsPopup()), "Custom") << "the resynchronisation keeps the custom item";
  EXPECT_FALSE(tab_->audioChannelsCustomChannelsText()->isHidden());

  tab_->audioChannelsCustomChannelsText()->clear();
  tab_->audioChannelsSelectionChanged();
  EXPECT_EQ(preset_->selectedAudioChannelCount(), -1) << "an empty custom field stores match-source";
}

TEST(ExcludedAudioTracks, AddingTakesTheSmallestFreeNumber) {
  auto tracks = [](std::initializer_list<int64_t> numbers) {
    Array list;
    for (int64_t number : numbers) list.push_back(Value(Dictionary{{"trackNumber", Value(number)}}));
    return list;
  };
  EXPECT_EQ(CT5AddingExcludedAudioTrack({}), tracks({1}));
  EXPECT_EQ(CT5AddingExcludedAudioTrack(tracks({1, 2, 4})), tracks({1, 2, 3, 4}));
  // The input need not be sorted: with 7 and 1 taken the smallest free number is 2, and the result
  // comes back in the order 1, 2, 7.
  EXPECT_EQ(CT5AddingExcludedAudioTrack(tracks({7, 1})), tracks({1, 2, 7}));
  Array unnumbered = tracks({1});
  // An entry without a track number must survive the adding and the sorting. It occupies no
  // number, so the new track still gets one of its own and exactly one entry remains without it.
  unnumbered.push_back(Value(Dictionary{{"other", Value(true)}}));
  const Array added = CT5AddingExcludedAudioTrack(unnumbered);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(std::count_if(added.begin(), added.end(),
                          [](const Value& v) { return !v.dictionaryValue().contains("trackNumber"); }),
            1);
  // The rows refer to positions in the list as passed in. Removing 0 and 2 from {1, 2, 3} leaves
  // 2; the second position does not shift once the first entry is gone.
  EXPECT_EQ(CT5RemovingExcludedAudioTracks(tracks({1, 2, 3}), {0, 2}), tracks({2}));
}

TEST_F(VideoTab, DeleteKeysRemoveTheSelectedTracks) {
  open();
  // Starting from an empty list, the three additions give the tracks 1, 2 and 3 in rows 0 to 2.
  for (int i = 0; i < 3; ++i) tab_->addExludedAudioTrackToPreset();
  auto* table = tab_->audioTrackOmissionTable();
  ASSERT_EQ(table->rowCount(), 3);
  QKeyEvent nothing(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(table, &nothing);
  EXPECT_EQ(preset_->excludedAudioTrackDictionaries().size(), 3u) << "no selection, nothing removed";
  // In this mode the second selectRow() adds to the selection; in the table's default mode it
  // would replace row 0 with row 2.
  table->setSelectionMode(QAbstractItemView::MultiSelection);
  table->selectRow(0);
  table->selectRow(2);
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(0x08)));
  QCoreApplication::sendEvent(table, &backspace);
  const Array left = preset_->excludedAudioTrackDictionaries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].dictionaryValue().integerForKey("trackNumber"), 2);

  // The row's cell edits its entry's number in place.
  ASSERT_EQ(table->rowCount(), 1);
  auto* cell = dynamic_cast<CT5EditPresetExcludeAudioTableCellView*>(table->cellWidget(0, 0));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->objectName().toStdString(), "excludeTrackCellView");
  EXPECT_EQ(cell->value(), 2);
  // Setting the value emits the spin box's change signal, which alone carries the new number into
  // the preset's entry.
  cell->setValue(5);
  EXPECT_EQ(preset_->excludedAudioTrackDictionaries()[0].dictionaryValue().integerForKey("trackNumber"), 5);
}

}  // namespace
