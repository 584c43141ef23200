/*
 * Drives presets end to end through the fixture's temporary folders: creation, archiving, copying,
 * codec choice, folder lists and format groups. The archive tests send a preset through
 * KeyedArchiver and KeyedUnarchiver, or build an archive from a handful of keys, and compare what
 * comes back with the defaults of a new preset. The fixture points HOME at a scratch directory
 * before each test, because a new preset takes its output location from there. Expected numbers
 * such as key counts and group counts are literals, so a change to the preset's data has to be
 * matched here.
 */
#include "app/control/CT5Preset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "testing/CT5PresetTestSupport.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFUtilityRegistry.h"

extern "C" {
#include <plist/plist.h>
}

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Gives each test an empty directory tree with its own home folder. Tests that need real folders
// have to go through Folder, since the preset refuses paths that do not exist as directories.
class CT5PresetTest : public testing::Test {
 protected:
  void SetUp() override {
    // Has to run before a test archives or unarchives, since the unarchiver is asked for the class
    // by the name "CT5Preset".
    CT5Preset::registerArchiveClasses();
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = std::filesystem::path(testing::TempDir()) / ("preset-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left behind, so that a test
    // starts with an empty tree.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home" / "Desktop");
    setenv("HOME", (root_ / "home").c_str(), 1);
    // An inherited XDG_DESKTOP_DIR could name another desktop folder, and the default output
    // location would then no longer be home/Desktop under root_.
    unsetenv("XDG_DESKTOP_DIR");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Creates the folder if it is missing and returns its full path. Asking twice for the same name
  // is harmless and gives the same path.
  std::string Folder(const std::string& name) {
    std::filesystem::create_directories(root_ / name);
    return (root_ / name).string();
  }

  std::filesystem::path root_;
};

// Archives the preset and reads it back as a new object. The result is null when the archive is
// refused, so callers check it before use.
std::shared_ptr<CT5Preset> RoundTrip(const std::shared_ptr<CT5Preset>& preset) {
  return platform::KeyedUnarchiver::unarchivedObjectOfClass<CT5Preset>(
      "CT5Preset", platform::KeyedArchiver::archivedDataWithRootObject(Value(preset)));
}

// The number of keys of the root object of an archive.
size_t RootObjectKeyCount(const platform::Data& archive) {
  // Stays null when the bytes are not a readable binary plist. The count is then 0, which fails
  // the comparison in the test instead of crashing it.
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(archive.data()), uint32_t(archive.size()), &root);
  if (!root) return 0;
  // A keyed archive stores its root as a UID under "$top", and that UID is an index into the
  // "$objects" array. The nodes fetched here still belong to root, so root alone is freed at the
  // end.
  plist_t top = plist_dict_get_item(plist_dict_get_item(root, "$top"), "root");
  uint64_t index = 0;
  plist_get_uid_val(top, &index);
  plist_t object = plist_array_get_item(plist_dict_get_item(root, "$objects"), uint32_t(index));
  // Taken before plist_free, which releases object together with the tree. A root dictionary of 84
  // entries gives 83.
  const size_t count = object ? plist_dict_get_size(object) - 1 : 0;  // without "$class"
  plist_free(root);
  return count;
}

// Pins the values a preset has before anything is set or read. The archive tests below rely on the
// same numbers: a stored zero has to leave some of them in place.
TEST_F(CT5PresetTest, NewPresetHasTheDefaultsAndTheDesktopAsItsOutputLocation) {
  const auto preset = CT5Preset::presetWithMoniker("Mine");
  EXPECT_EQ(preset->moniker(), "Mine");
  EXPECT_EQ(preset->selectedVideoCodecId(), std::optional<std::string>("h264Id"));
  EXPECT_EQ(preset->frameRateType(), 1);
  EXPECT_EQ(preset->videoCropAnchor(), 18);
  EXPECT_EQ(preset->aspectRatioPreservationType(), 2);
  EXPECT_EQ(preset->videoBitDepth(), -2);
  EXPECT_EQ(preset->selectedAudioFormatType(), -1);
  EXPECT_EQ(preset->selectedAudioSampleRate(), -1);
  EXPECT_EQ(preset->selectedAudioSampleSize(), -1);
  EXPECT_EQ(preset->selectedAudioChannelCount(), -1);
  EXPECT_TRUE(preset->useGPUAcceleration());
  EXPECT_TRUE(preset->preserveAspectRatio());
  EXPECT_EQ(preset->timecodeOverlayAnchorIndex(), 7u);
  EXPECT_EQ(preset->watermarkImageAnchorIndex(), 4u);
  EXPECT_EQ(preset->watermarkTextAnchorIndex(), 1u);
  EXPECT_EQ(preset->timecodeOverlayTextSize(), 50u);
  EXPECT_EQ(preset->overlayTextFontSize(), 50u);
  // The fixture's HOME decides this path, so the check also shows that the desktop is looked up
  // when the preset is made.
  EXPECT_EQ(preset->activeOutputPaths(), std::vector<std::string>{(root_ / "home" / "Desktop").string()});
  EXPECT_EQ(preset->formatsToTranscodeDictionaries().size(), 23u);
  EXPECT_EQ(preset->mediaTranscodeRegistry().size(), 13u);
  EXPECT_TRUE(preset->conversionOptions());
}

TEST_F(CT5PresetTest, PredefinedFactoryRestrictsToTheWholeFrameRate) {
  const auto options = std::make_shared<AVCMediaConversionOptions>();
  // The whole frame rate sits in the low 16 bits of the last argument: 0x4001E has 0x001E there,
  // which is 30, and 0x70019 further down has 0x0019, which is 25.
  const auto restricted = CT5Preset::predefinedPresetWithMoniker("P", options, kCT5ProRes422Id, 0x4001E);
  EXPECT_TRUE(restricted->predefined());
  EXPECT_TRUE(restricted->restrictFPS());
  EXPECT_EQ(restricted->customFPSText(), "30");
  EXPECT_NE(restricted->conversionOptions().get(), options.get());  // copied on assignment
  // Without a rate argument the restriction stays off, yet the text still reads "30", so
  // customFPSText alone does not tell whether a rate is enforced.
  const auto free = CT5Preset::predefinedPresetWithMoniker("P", options, kCT5ProRes422Id);
  EXPECT_FALSE(free->restrictFPS());
  EXPECT_EQ(free->customFPSText(), "30");
  EXPECT_EQ(CT5Preset::predefinedPresetWithMoniker("P", options, kCT5H264Id, 0x70019)->customFPSText(), "25");
}

TEST_F(CT5PresetTest, ArchiveWritesTheEightyThreeKeysAndReadsEveryValueBack) {
  auto preset = CT5Preset::presetWithMoniker("Archived");
  CT5FillEveryPresetProperty(*preset, Folder("out"), Folder("watch"));
  // Groups are rebuilt on reading, so this switched-off flag shows that the active state itself
  // travels in the archive and is applied to the rebuilt group.
  preset->formatsToTranscodeDictionaries()[3]->set(kCT5EntryActiveKey, Value(false));

  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(Value(preset));
  // Adding or dropping an archived property changes this count. The literal makes such a change to
  // the stored format show up even when reading and writing still agree with each other.
  EXPECT_EQ(RootObjectKeyCount(archive), 83u);

  const auto back = RoundTrip(preset);
  ASSERT_TRUE(back);
  // Equal values archive to equal bytes: every archived property came back.
  EXPECT_EQ(platform::KeyedArchiver::archivedDataWithRootObject(Value(back)), archive);
  EXPECT_EQ(back->presetId(), preset->presetId());
  EXPECT_FLOAT_EQ(float(back->gammaCorrectionValue()), 2.2f);
  // The value passes through a float: 2.2 comes back as about 2.2000000477, which equals 2.2f but
  // not the double 2.2. Code that compares gamma values after reading has to allow for this.
  EXPECT_NE(back->gammaCorrectionValue(), 2.2);  // 32-bit precision
  EXPECT_FALSE(back->formatsToTranscodeDictionaries()[3]->boolForKey(kCT5EntryActiveKey));
  // Archiving left the preset's own groups with their utilities.
  const Dictionary& general = *preset->formatsToTranscodeDictionaries()[8];
  EXPECT_EQ(general.stringForKey(kCT5EntryTitleKey), "General Movies");
  EXPECT_FALSE(general.arrayForKey(kCT5EntryUtilitiesKey)->empty());
  // And the groups read back are rebuilt with theirs.
  EXPECT_FALSE(back->formatsToTranscodeDictionaries()[8]->arrayForKey(kCT5EntryUtilitiesKey)->empty());
}

// Each case archives just the keys it names, so every other property shows what reading does when
// its key is absent. The rules differ per property: some keep the default, some fall to zero or
// false, and some repair what they find.
TEST_F(CT5PresetTest, ReadingRulesForZeroMissingAndUnknownValues) {
  struct Case {
    const char* name;
    Dictionary keys;
    std::function<void(const CT5Preset&)> check;
  };
  const Case cases[] = {
      {"zeros keep the defaults",
       {{"theFrameRateType", Value(0)},
        {"cachedVideoBitDepth", Value(0)},
        {"videoCropAnchor", Value(0)},
        {"cachedAudioType", Value(0)},
        {"cachedAudioSampleRate", Value(INT64_MAX)}},
       [](const CT5Preset& p) {
         // Zero counts as "not stored" for these properties, so the values of a new preset
         // survive: 1, -2, 18 and -1. For the sample rate INT64_MAX is treated the same way and
         // also leaves -1.
         EXPECT_EQ(p.frameRateType(), 1);
         EXPECT_EQ(p.videoBitDepth(), -2);
         EXPECT_EQ(p.videoCropAnchor(), 18);
         EXPECT_EQ(p.selectedAudioFormatType(), -1);
         EXPECT_EQ(p.selectedAudioSampleRate(), -1);
       }},
      {"missing keys read unconditionally",
       {},
       [](const CT5Preset& p) {
         // These differ from a new preset, which has both flags on and an aspect ratio type of 2.
         // An archive without the keys turns them off and gives 0, while the three anchor indexes
         // below keep 7, 4 and 1.
         EXPECT_FALSE(p.preserveAspectRatio());
         EXPECT_FALSE(p.useGPUAcceleration());
         EXPECT_FALSE(p.customTimecodeFrameRate());
         EXPECT_EQ(p.aspectRatioPreservationType(), 0);
         EXPECT_EQ(p.timecodeOverlayAnchorIndex(), 7u);
         EXPECT_EQ(p.watermarkImageAnchorIndex(), 4u);
         EXPECT_EQ(p.watermarkTextAnchorIndex(), 1u);
         EXPECT_EQ(p.gammaCorrectionValue(), 1.0);
         EXPECT_FALSE(p.selectedVideoCodecId());
         EXPECT_FALSE(p.presetId());
         EXPECT_EQ(p.customFPSText(), "30");
         // A new preset has conversion options, but one read without the key has none, so users of
         // a preset that was read must be ready for null. The timecode interface, in contrast, is
         // always there after this reading.
         EXPECT_FALSE(p.conversionOptions());
         EXPECT_TRUE(p.tcInterface());
       }},
      {"float gamma",
       {{"gammaCorrectionValue", Value(0.9f)}},
       [](const CT5Preset& p) { EXPECT_EQ(p.gammaCorrectionValue(), double(0.9f)); }},
      {"unknown codec falls back to H.264",
       {{"cachedSelectedVideoId", Value("hevcId")}},
       [](const CT5Preset& p) { EXPECT_EQ(p.selectedVideoCodecId(), std::optional<std::string>("h264Id")); }},
      {"known codec kept",
       {{"cachedSelectedVideoId", Value("mpeg2Id")}},
       [](const CT5Preset& p) { EXPECT_EQ(p.selectedVideoCodecId(), std::optional<std::string>("mpeg2Id")); }},
      {"registry entries gain missing keys and keep theirs",
       {{"cachedTranscoderRegistry", Value(Dictionary{{"mpeg4Id", Value(Dictionary{{"ffCodec", Value(28)}})},
                                                      {"futureId", Value(Dictionary{{"ffCodec", Value(1)}})}})}},
       [](const CT5Preset& p) {
         // Held in a local because the entry reference taken from it on the next line points into
         // this dictionary.
         const Dictionary registry = p.mediaTranscodeRegistry();
         const Dictionary& mpeg4 = *registry.dictionaryForKey("mpeg4Id");
         // Merging works per key: the stored 28 stays, the missing "extensions" is filled in, the
         // unknown "futureId" is kept, and "h264Id", which the archive lacks altogether, is added
         // whole.
         EXPECT_EQ(mpeg4.integerForKey("ffCodec"), 28);
         EXPECT_EQ(mpeg4.dictionaryForKey("extensions")->stringForKey("mp4"), "ff");
         EXPECT_TRUE(registry.contains("futureId"));
         EXPECT_EQ(registry.dictionaryForKey("h264Id")->integerForKey("ffCodec"), 28);
       }},
      {"excluded audio tracks of another kind are ignored",
       {{"excludedAudioDictionaries", Value("not a list")}},
       [](const CT5Preset& p) { EXPECT_TRUE(p.excludedAudioTrackDictionaries().empty()); }},
      {"location entries that are not folder entries are dropped",
       {{"outLocs", Value(Array{Value("/tmp"), Value(Dictionary{{"path", Value(7)}}),
                                Value(Dictionary{{"path", Value("/srv")}, {"active", Value(1)}})})}},
       [](const CT5Preset& p) { EXPECT_EQ(p.activeOutputPaths(), std::vector<std::string>{"/srv"}); }},
  };
  for (const Case& c : cases) {
    // Names the running case in a failure message, since the checks sit in lambdas shared by one
    // loop.
    SCOPED_TRACE(c.name);
    const auto read =
        platform::KeyedUnarchiver::unarchivedObjectOfClass<CT5Preset>("CT5Preset", CT5ArchiveOfPresetKeys(c.keys));
    // A failed assertion here leaves the whole test, so the cases after it do not run.
    ASSERT_TRUE(read);
    c.check(*read);
  }
}

// A wrong type at the top of a property makes the whole read return null. This is stricter than
// the rule for list contents: "outLocs" holding a dictionary is refused, while an "outLocs" array
// with bad entries just loses those entries. Each archive carries a single wrong key, so a refusal
// can be traced to it.
TEST_F(CT5PresetTest, ValuesOfTheWrongClassRefuseTheArchive) {
  for (const Dictionary& keys :
       {Dictionary{{"moniker", Value(12)}}, Dictionary{{"tcOverlayTextColor", Value("black")}},
        Dictionary{{"tcInterface", Value(Dictionary{})}}, Dictionary{{"outLocs", Value(Dictionary{})}},
        Dictionary{{"options", Value("options")}}}) {
    EXPECT_FALSE(
        platform::KeyedUnarchiver::unarchivedObjectOfClass<CT5Preset>("CT5Preset", CT5ArchiveOfPresetKeys(keys)))
        << Value(keys).description();
  }
}

// Shows how deep a copy goes: the lists are new, the entry dictionaries inside them are shared,
// and the timecode interface and conversion options are separate objects.
TEST_F(CT5PresetTest, CopySharesEntryDictionariesAndCarriesEverythingButTheIdentifier) {
  auto preset = CT5Preset::presetWithMoniker("Source");
  CT5FillEveryPresetProperty(*preset, Folder("out"), Folder("watch"));
  preset->setTranscodeIndex(9);
  const auto copy = preset->copy();
  EXPECT_FALSE(copy->presetId());
  // The transcode index is not carried over: the source has 9 and the copy starts at 0.
  EXPECT_EQ(copy->transcodeIndex(), 0u);
  EXPECT_EQ(copy->logSourceChecksumTypes(), preset->logSourceChecksumTypes());
  EXPECT_EQ(copy->logOutputChecksumTypes(), preset->logOutputChecksumTypes());
  EXPECT_TRUE(copy->useCustomOverlayText());
  // Apart from the identifier the copy archives like its source.
  copy->setPresetId(preset->presetId());
  EXPECT_EQ(platform::KeyedArchiver::archivedDataWithRootObject(Value(copy)),
            platform::KeyedArchiver::archivedDataWithRootObject(Value(preset)));
  EXPECT_NE(copy->tcInterface().get(), preset->tcInterface().get());
  EXPECT_NE(copy->conversionOptions().get(), preset->conversionOptions().get());

  copy->outputLocationDictionaries()[0]->set(kCT5EntryActiveKey, Value(false));
  // Written through the copy but seen through the source, because both lists point to the same
  // dictionary. Code that edits a copied preset's entries therefore changes the original too.
  copy->formatsToTranscodeDictionaries()[0]->set(kCT5EntryActiveKey, Value(false));
  EXPECT_TRUE(preset->activeOutputPaths().size() < 2);
  EXPECT_FALSE(preset->formatsToTranscodeDictionaries()[0]->boolForKey(kCT5EntryActiveKey));
  copy->addWatchFolders({Folder("other")});
  EXPECT_EQ(preset->watchFolderDictionaries().size(), 1u);  // the lists themselves are new

  copy->removePredefinedRestrictions();
  EXPECT_FALSE(copy->predefined());
  EXPECT_FALSE(copy->restrictFPS());
  EXPECT_FALSE(copy->restrictFrameDimensions());
}

TEST_F(CT5PresetTest, CodecChoiceLooksUpTheRegistryEntry) {
  auto preset = CT5Preset::presetWithMoniker("Codec");
  EXPECT_FALSE(preset->selectedExtensionRequiresFFmpeg());  // no extension chosen
  // The index selects among the file extensions registered for the codec: 0 gives "mov" and 1
  // gives "mp4". With two extensions, 2 is out of range and leaves the earlier choice alone.
  preset->updateSelectedExtensionForVideoCodecId(kCT5H264Id, 0);
  EXPECT_EQ(preset->selectedFileExtension(), std::optional<std::string>("mov"));
  EXPECT_FALSE(preset->selectedExtensionRequiresFFmpeg());
  preset->updateSelectedExtensionForVideoCodecId(kCT5H264Id, 1);
  EXPECT_TRUE(preset->selectedExtensionRequiresFFmpeg());
  preset->updateSelectedExtensionForVideoCodecId(kCT5H264Id, 2);  // the count: unchanged
  EXPECT_EQ(preset->selectedFileExtension(), std::optional<std::string>("mp4"));
  EXPECT_EQ(preset->ffmpegCodec(), std::optional<int64_t>(28));
  EXPECT_EQ(preset->selectedAppleVideoCodec(), std::optional<std::string>("avc1"));
  EXPECT_EQ(preset->selectedApplePixelFormat(), 32u);

  struct Case {
    const char* codecId;
    uint64_t bitDepthIndex;
    uint32_t pixelFormat;
  };
  // For the ProRes 422 codecs the bit depth index picks the format, 0 giving 2vuy and 1 giving
  // v210. H.264 answers 32, and Motion JPEG, at index 0, answers 0.
  const Case cases[] = {{kCT5ProRes422Id, 0, CT5FourCharCode("2vuy")},
                        {kCT5ProRes422Id, 1, CT5FourCharCode("v210")},
                        {kCT5ProRes422LTId, 1, CT5FourCharCode("v210")},
                        {kCT5ProRes4444Id, 1, CT5FourCharCode("y416")},
                        {kCT5H264Id, 0, 32},
                        {kCT5MotionJPEGId, 0, 0}};
  for (const Case& c : cases) {
    preset->setSelectedVideoCodecId(c.codecId);
    preset->setProRes422BitDepthIndex(c.bitDepthIndex);
    EXPECT_EQ(preset->selectedPixelFormatType(), c.pixelFormat) << c.codecId << " " << c.bitDepthIndex;
  }
  preset->setSelectedVideoCodecId(kCT5ProRes422Id);
  // ProRes 422 has no FFmpeg codec in the registry entry, so the answer is empty rather than 0.
  EXPECT_FALSE(preset->ffmpegCodec());
  preset->setSelectedVideoCodecId(std::nullopt);
  EXPECT_EQ(preset->selectedVideoCodecCode(), 0u);

  EXPECT_FALSE(preset->presetHasOverlays());
  // One correction is inactive and the other is active through the integer 1, which counts as
  // true. Having an inactive correction is not enough to make an overlay.
  preset->setColorCorrectionDictionaries({std::make_shared<Dictionary>(Dictionary{{"active", Value(false)}}),
                                          std::make_shared<Dictionary>(Dictionary{{"active", Value(1)}})});
  EXPECT_TRUE(preset->presetHasOverlays());
  EXPECT_EQ(preset->activeColorCorrectionDictionaries().size(), 1u);
  EXPECT_EQ(preset->previewDimensionsForSelectedTranscodeDimensionsIndex(), platform::SizeMake(1920, 1080));

  // The preset has had no codec since the nullopt above, yet the output asks for "apcn" at 8 bits.
  // These settings are fixed by the method and do not follow the selection.
  const auto proRes = preset->defaultEightBitProResOutputWithOverlays();
  const auto video = proRes->videoConversionOptions();
  EXPECT_EQ(video->videoCodecCode, CT5FourCharCode("apcn"));
  EXPECT_EQ(video->convertedPixelFormat, CT5FourCharCode("2vuy"));
  EXPECT_EQ(video->decodedPixelFormat, CT5FourCharCode("y416"));
  EXPECT_EQ(video->desiredOutputBitDepth, 8u);
  EXPECT_TRUE(video->gpuAcceleration);
  EXPECT_FALSE(proRes->audioConversionOptions());
}

TEST_F(CT5PresetTest, AddingFoldersActivatesOnlyTheGivenEntryAndNeverDuplicates) {
  const std::string a = Folder("A"), b = Folder("B"), c = Folder("C");
  CT5EntryList list;
  EXPECT_TRUE(CT5Preset::addListOfPaths({a, b, b}, list));
  ASSERT_EQ(list.size(), 2u);  // the same new folder twice is added once
  // Both entries are switched off so that the next calls show which of them an addition turns on
  // again.
  list[1]->set(kCT5EntryActiveKey, Value(false));
  list[0]->set(kCT5EntryActiveKey, Value(false));
  EXPECT_TRUE(CT5Preset::addListOfPaths({a}, list));
  EXPECT_TRUE(list[0]->boolForKey(kCT5EntryActiveKey));
  EXPECT_FALSE(list[1]->boolForKey(kCT5EntryActiveKey));  // switched off by the user: stays off
  // With false as the last argument a folder already listed keeps its state. The result is still
  // true, so true does not mean that the list has changed.
  EXPECT_TRUE(CT5Preset::addListOfPaths({b}, list, false));
  EXPECT_FALSE(list[1]->boolForKey(kCT5EntryActiveKey));
  EXPECT_FALSE(CT5Preset::addListOfPaths({(root_ / "missing").string()}, list));
  const std::string file = (root_ / "file.mov").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  // The path exists but is a plain file, which is refused like a missing path. The next call mixes
  // it with a folder and succeeds: one usable path is enough, and the unusable one is skipped.
  EXPECT_FALSE(CT5Preset::addListOfPaths({file}, list));
  EXPECT_TRUE(CT5Preset::addListOfPaths({file, c}, list));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(CT5Preset::activePathsInLocationDictionaryList(list), (std::vector<std::string>{a, c}));
}

TEST_F(CT5PresetTest, WatchFolderContainmentComparesWholeComponents) {
  auto preset = std::make_shared<CT5Preset>();
  // The entries are written by hand with paths that need not exist, so containment is judged from
  // the text of the paths.
  preset->setWatchFolderDictionaries(
      {std::make_shared<Dictionary>(Dictionary{{"path", Value("/media/Card")}, {"active", Value(true)}}),
       std::make_shared<Dictionary>(Dictionary{{"path", Value("/media/off")}, {"active", Value(false)}})});
  struct Case {
    const char* path;
    bool contained;
  };
  // Case is ignored here, so "/media/card/A/clip.mov" lies in "/media/Card". "/media/card2" shares
  // the leading characters but its second component is longer, so it does not. The folder itself
  // counts as contained, its parent does not.
  const Case cases[] = {{"/media/card2/clip.mov", false},
                        {"/media/Card2", false},
                        {"/media/Card/clip.mov", true},
                        {"/media/card/A/clip.mov", true},
                        {"/media/Card", true},
                        {"/media/off/clip.mov", false},
                        {"/media", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(preset->activeWatchFoldersContainingMediaFilePath(c.path).size(), c.contained ? 1u : 0u) << c.path;
  }
  // The edge cases of the helper: the root folder contains everything below it, and a trailing
  // slash on the folder makes no difference. With false as the last argument case matters, so
  // "/A/b" is not within "/a".
  EXPECT_TRUE(CT5PathIsWithinFolder("/a/b", "/", false));
  EXPECT_TRUE(CT5PathIsWithinFolder("/a/b/c", "/a/b/", false));
  EXPECT_FALSE(CT5PathIsWithinFolder("/A/b", "/a", false));
}

TEST_F(CT5PresetTest, FormatGroupsMatchUtilitiesOnlyWhenLimited) {
  auto preset = std::make_shared<CT5Preset>();
  const HDFUtilityList ffmpeg = {HDFSharedUtilityOfClass("HDFFFmpegUtility")};
  // The shared utility is looked up by class name. Should the lookup give null, the checks below
  // would say nothing about FFmpeg, so the test stops here.
  ASSERT_TRUE(ffmpeg[0]);
  // An empty utility list never matches, not even while formats are unlimited and a utility
  // outside the groups is accepted.
  EXPECT_FALSE(preset->atLeastOneActiveFormatMatchesUtilitiesInList({}));
  EXPECT_TRUE(preset->atLeastOneActiveFormatMatchesUtilitiesInList({HDFUtility::sharedInstance()}));
  preset->setLimitTranscodeFormats(true);
  EXPECT_TRUE(preset->atLeastOneActiveFormatMatchesUtilitiesInList(ffmpeg));
  EXPECT_FALSE(preset->atLeastOneActiveFormatMatchesUtilitiesInList({HDFUtility::sharedInstance()}));
  preset->updateSelectionStatusForAllActiveFormats(false);
  EXPECT_FALSE(preset->atLeastOneActiveFormatMatchesUtilitiesInList(ffmpeg));
  // Entries are matched by title. "General Movies" is switched on again and is enough for the
  // FFmpeg match below, and the unknown title has no group to act on.
  preset->updateActiveStausEntriesToMatchThoseInFormatDictionaries(
      {Value(Dictionary{{"title", Value("General Movies")}, {"active", Value(true)}}),
       Value(Dictionary{{"title", Value("Nothing")}, {"active", Value(true)}})});
  EXPECT_TRUE(preset->atLeastOneActiveFormatMatchesUtilitiesInList(ffmpeg));

  // Titles in character-code order, capitals first.
  const CT5EntryList groups = CT5Preset::mediaFormatDictionaries();
  for (size_t i = 1; i < groups.size(); ++i) {
    // The strict comparison also rules out two groups with the same title, which matters because
    // titles are what active states are matched by.
    EXPECT_LT(groups[i - 1]->stringForKey("title"), groups[i]->stringForKey("title"));
  }
}

}  // namespace
