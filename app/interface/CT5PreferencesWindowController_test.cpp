/*
 * Checks the digit filter by itself and then the preferences window against a real settings store
 * in a temporary folder. The fixture registers the default settings before it builds the window,
 * because the controls read their values while they are constructed. The tests then change either
 * side, store or control, and look at the other. The merge flag can be checked at once, while the
 * merge-only switch needs the event queue drained first.
 */
#include "app/interface/CT5PreferencesWindowController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/control/CT5Preferences.h"
#include "testing/CT5InterfaceTestSupport.h"

namespace {

TEST(CT5DigitFilterTest, KeepsDigitsAndAtMostOneDotWhenTheSetHasOne) {
  CT5TestApplication();
  struct Case {
    const char* typed;
    const char* digitsOnly;
    const char* withDot;
  };
  // Each row gives the typed text, the result with digits alone and the result when the set also
  // holds the dot. "2.5" shows the difference: the first set joins it to "25", the second keeps it
  // whole.
  const Case cases[] = {
      {"12a3", "123", "123"},    {"2.5", "25", "2.5"},     {"", "", ""},
      {"1,000", "1000", "1000"}, {"1.2.3", "123", "1.23"}, {"abc", "", ""},
  };
  auto digitsAndDot = [](char32_t c) { return c == '.' || CT5IsDecimalDigitCharacter(c); };
  for (const auto& c : cases) {
    EXPECT_EQ(CT5FilteredStringForCharacterSet(QString::fromUtf8(c.typed), CT5IsDecimalDigitCharacter),
              QString::fromUtf8(c.digitsOnly))
        << c.typed;
    EXPECT_EQ(CT5FilteredStringForCharacterSet(QString::fromUtf8(c.typed), digitsAndDot), QString::fromUtf8(c.withDot))
        << c.typed;
  }
  // Every decimal digit of the character set is kept, whole.
  EXPECT_EQ(CT5FilteredStringForCharacterSet(QString::fromUtf8("\u0663x4\U0001D7D8"), CT5IsDecimalDigitCharacter),
            QString::fromUtf8("\u06634\U0001D7D8"));
}

class CT5PreferencesWindowControllerTest : public ::testing::Test {
 protected:
  CT5PreferencesWindowControllerTest() {
    // The process id and the test's name make the folder unique, so tests running side by side do
    // not share stored settings.
    folder = std::filesystem::temp_directory_path() / ("preferences-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    defaults = std::make_shared<platform::UserDefaults>("Vardelune", folder.string());
    CT5RegisterDefaultCT5Preferences(*defaults);
    controller = std::make_unique<CT5PreferencesWindowController>(defaults);
    // The merge observers have to be registered before a test changes a setting, or the flag would
    // stay false.
    controller->window();
  }
  ~CT5PreferencesWindowControllerTest() override {
    // The window goes before its folder, and its destructor takes the observers off a store that
    // still exists. Removal uses an error code because an exception must not leave a destructor.
    controller.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // Initialised before the constructor body runs, since no widget may be created without an
  // application object.
  QApplication& application = CT5TestApplication();
  std::filesystem::path folder;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::unique_ptr<CT5PreferencesWindowController> controller;
};

TEST_F(CT5PreferencesWindowControllerTest, MergeOptionsFollowEitherMergeSetting) {
  EXPECT_FALSE(controller->mergeOptionsEnabled());
  defaults->setBool(true, "mergeVolumesPref");
  defaults->setBool(true, "mergeSpanPref");
  // No events are drained here: the observer sets the flag inside setBool, before that call
  // returns.
  EXPECT_TRUE(controller->mergeOptionsEnabled());
  // One of the two is still on, so this must not clear the flag; only the second change to false
  // does.
  defaults->setBool(false, "mergeSpanPref");
  EXPECT_TRUE(controller->mergeOptionsEnabled());
  defaults->setBool(false, "mergeVolumesPref");
  EXPECT_FALSE(controller->mergeOptionsEnabled());
  // Changes made on another thread are seen there.
  std::thread([&] { defaults->setBool(true, "mergeSpanPref"); }).join();
  // The observer ran on the other thread, and join makes sure that it has finished before the flag
  // is read.
  EXPECT_TRUE(controller->mergeOptionsEnabled());
}

TEST_F(CT5PreferencesWindowControllerTest, GeneralButtonStoresTabZeroEvenWhenItIsZero) {
  // The registered default is 1, so the 0 read further down can only come from the button.
  EXPECT_EQ(defaults->integerForKey("preferencesTabIndex"), 1);
  controller->generalPreferencesButtonPressed();
  EXPECT_EQ(defaults->integerForKey("preferencesTabIndex"), 0);
  int changes = 0;
  auto token = defaults->addObserverForKey("preferencesTabIndex", [&](const platform::Value&) { ++changes; });
  // With the stored value gone the setting falls back to its default, and the next press has to
  // write the 0 anew.
  defaults->removeObjectForKey("preferencesTabIndex");
  controller->generalPreferencesButtonPressed();
  defaults->removeObserver(token);
  // Looks at the stored values alone, which tells a written 0 from a value that is merely absent.
  EXPECT_EQ(defaults->persistentDomain().objectForKey("preferencesTabIndex"), platform::Value(int64_t(0)));
  // A lower bound, because the removal may be reported as well as the press.
  EXPECT_GE(changes, 1);
}

TEST_F(CT5PreferencesWindowControllerTest, ConcurrentTranscodesFieldKeepsDigitsOnly) {
  QLineEdit* field = controller->textNumberOfConcurrentTranscodes();
  EXPECT_EQ(field->objectName(), "numericOnlyTextBox");
  field->setText("1a2");
  // Called by hand because setText does not emit textEdited.
  controller->controlTextDidChange(field);
  EXPECT_EQ(field->text(), "12");
  EXPECT_EQ(defaults->integerForKey(kCT5MaximumConcurrentTranscodesKey), 12);

  // A field that is not the window's own must keep its text, even with a letter in it.
  QLineEdit other;
  other.setText("x1");
  controller->controlTextDidChange(&other);
  EXPECT_EQ(other.text(), "x1");
}

// Every setting a user may change has a control that writes it, and the
// merge options' control follows `mergeOptionsEnabled`.
TEST_F(CT5PreferencesWindowControllerTest, EverySettingHasItsControl) {
  EXPECT_EQ(controller->automaticProcessingControl()->currentIndex(), 2);
  controller->automaticProcessingControl()->setCurrentIndex(0);
  EXPECT_EQ(defaults->integerForKey("automaticProcessingSelectionIndex"), 0);
  EXPECT_FALSE(CT5BypassConfigurationForMediaFilesDiscoveredWithType(*defaults, 1));

  EXPECT_EQ(controller->secondsBetweenWatchFolderSearchesControl()->value(), 20);
  // setValue emits valueChanged just as a user's step does, so the store follows without any
  // further call.
  controller->secondsBetweenWatchFolderSearchesControl()->setValue(45);
  EXPECT_EQ(defaults->integerForKey("secondsBetweenWatchFolderSearches"), 45);

  struct Switch {
    QCheckBox* box;
    const char* key;
  };
  for (const Switch& entry : {Switch{controller->mergeVolumesControl(), "mergeVolumesPref"},
                              Switch{controller->mergeSpanControl(), "mergeSpanPref"},
                              Switch{controller->outputMergeOnlyControl(), "outputMergeOnlyPref"}}) {
    // The starting value is read and its opposite expected, so the loop holds whatever the
    // defaults are.
    const bool before = defaults->boolForKey(entry.key);
    EXPECT_EQ(entry.box->isChecked(), before) << entry.key;
    // click() does nothing on a disabled button, and the merge-only switch is disabled while both
    // merge settings are off.
    entry.box->setEnabled(true);
    entry.box->click();
    EXPECT_EQ(defaults->boolForKey(entry.key), !before) << entry.key;
  }
  // Both merge settings off: the merge-only switch is off limits.
  controller->mergeSpanControl()->setChecked(false);
  controller->mergeVolumesControl()->setChecked(false);
  // The switch is enabled and disabled by a queued call, which is delivered only here; the flag
  // checked next would be right without it.
  CT5DrainEvents();
  EXPECT_FALSE(controller->mergeOptionsEnabled());
  EXPECT_FALSE(controller->outputMergeOnlyControl()->isEnabled());
  // One merge setting is enough to bring the switch back.
  controller->mergeSpanControl()->setChecked(true);
  CT5DrainEvents();
  EXPECT_TRUE(controller->outputMergeOnlyControl()->isEnabled());
}

}  // namespace
