// Feeds arbitrary bytes to the reader of preset files (".vardelunePreset",
// and the preset lists of the settings store), which users receive from
// other people. Every input must be refused or decoded without a crash, a
// hang or unbounded memory, and whatever decodes must survive being copied,
// asked its codec and location questions, turned into conversion options
// and archived again. Local resources are dropped first, as the import does,
// so nothing here reads files an archive names.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/control/CT5Preset.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::SetLogSinkForTesting([](const std::string&) {});
    CT5Preset::registerArchiveClasses();
  });
  const platform::Data data(bytes, bytes + length);
  auto preset = platform::KeyedUnarchiver::unarchivedObjectOfClass<CT5Preset>("CT5Preset", data);
  if (!preset) return 0;
  preset->removeLocalResources();
  auto copy = preset->copy();
  (void)copy->selectedAppleVideoCodec();
  (void)copy->selectedPixelFormatType();
  (void)copy->ffmpegCodec();
  (void)copy->selectedExtensionRequiresFFmpeg();
  (void)copy->presetHasOverlays();
  (void)copy->activeWatchFoldersContainingMediaFilePath("/media/card/clip.mov");
  (void)copy->atLeastOneActiveFormatMatchesUtilitiesInList({HDFUtility::sharedInstance()});
  (void)CT5Preset::conversionOptionsForPreset(copy, {});
  (void)platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(copy));
  return 0;
}
