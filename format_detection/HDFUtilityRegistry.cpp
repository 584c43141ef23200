/*
 * Keeps a process-wide table from archived class name to a function that returns that class's
 * shared utility, and hands the archive registry the factories that rebuild utilities from
 * archives. One registration writes to both. The two look-ups first run the one-time registration
 * of the built-in classes, then read the table under its mutex. Registering a class does not start
 * that run, because the run is itself made of such registrations.
 */
#include "format_detection/HDFUtilityRegistry.h"

#include <map>
#include <mutex>

#include "format_detection/HDFARRIAlexaUtility.h"
#include "format_detection/HDFARRIRawUtility.h"
#include "format_detection/HDFARRIUDFUtility.h"
#include "format_detection/HDFAVCHDUtility.h"
#include "format_detection/HDFAdobeCinemaDNGUtility.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFArriMXFUtility.h"
#include "format_detection/HDFCanonAVCHDUtility.h"
#include "format_detection/HDFCanonEOSCinemaUtility.h"
#include "format_detection/HDFCanonEOSConsumerUtility.h"
#include "format_detection/HDFCanonXFUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFDPXUtility.h"
#include "format_detection/HDFGoProHeroUtility.h"
#include "format_detection/HDFJVCProHDProResUtility.h"
#include "format_detection/HDFJVCProHDXDCAMUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFMXFUtility.h"
#include "format_detection/HDFPanasonicAVCCAMUtility.h"
#include "format_detection/HDFPanasonicP2Utility.h"
#include "format_detection/HDFPanasonicVaricamUtility.h"
#include "format_detection/HDFRawImageSequenceUtility.h"
#include "format_detection/HDFRedONEUtility.h"
#include "format_detection/HDFRedUtility.h"
#include "format_detection/HDFSonyNXCAMUtility.h"
#include "format_detection/HDFSonyXAVCMXFUtility.h"
#include "format_detection/HDFSonyXDCAMExUtility.h"
#include "format_detection/HDFSonyXDCAMHDUtility.h"
#include "format_detection/HDFSonyXDCAMUtility.h"

namespace {

// Holds functions, not utilities, so filling the table makes no shared instance; every access to
// the map takes the mutex.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::function<HDFUtilityRef()>> sharedInstances;
};

Registry& TheRegistry() {
  // Built on first use, so a registration made by another file's static initialiser already finds
  // it.
  static Registry registry;
  return registry;
}

}  // namespace

void HDFRegisterUtilityClass(const std::string& className, std::vector<std::string> superclassNames,
                             std::function<HDFUtilityRef()> sharedInstance, platform::ArchivableFactory factory) {
  // Done before the lock is taken, so the mutex covers only the map below. The name is passed
  // without a move because the map still needs it.
  platform::ArchiveClassRegistry::registerClass(className, std::move(superclassNames), std::move(factory));
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // Assigning through the index replaces an earlier function; emplace would keep the old one.
  registry.sharedInstances[className] = std::move(sharedInstance);
}

HDFUtilityRef HDFSharedUtilityOfClass(const std::string& className) {
  HDFRegisterFormatUtilities();
  std::function<HDFUtilityRef()> make;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.sharedInstances.find(className);
    if (found == registry.sharedInstances.end()) return nullptr;
    // Copied out so that the function runs after the lock is released: it may construct a utility,
    // and a constructor that came back to this table would block on the non-recursive mutex.
    make = found->second;
  }
  // A class registered with an empty function gives nullptr here instead of a bad_function_call
  // exception.
  return make ? make() : nullptr;
}

std::set<std::string> HDFRegisteredUtilityClassNames() {
  HDFRegisterFormatUtilities();
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::set<std::string> names;
  for (const auto& entry : registry.sharedInstances) names.insert(entry.first);
  return names;
}

void HDFRegisterFormatUtilities() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has registered everything. Nothing inside may
  // call HDFRegisterFormatUtilities or the look-ups, since entering the same once_flag again would
  // deadlock.
  std::call_once(once, [] {
    // The base is registered too: archives of it are valid; no list names it.
    HDFRegisterUtilityClass(
        "HDFUtility", {"NSObject"}, [] { return HDFUtility::sharedInstance(); },
        [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<platform::Archivable> {
          auto object = std::make_shared<HDFUtility>();
          if (!object->initWithCoder(coder)) return nullptr;
          return object;
        });
    // Known to archives only: it gets no entry in the table, so HDFSharedUtilityOfClass answers
    // nullptr for it.
    platform::RegisterArchivableClass<HDFMediaFileDetail>("HDFMediaFileDetail");
    // The key is the first name in the class's own archive chain. A class added here without
    // overriding archiveClassNames would register under its base's name and replace the base's
    // entry.
    HDFRegisterUtilityClass<HDFAppleAVUtility>();
    HDFRegisterUtilityClass<HDFFFmpegUtility>();
    HDFRegisterUtilityClass<HDFMXFUtility>();
    HDFRegisterUtilityClass<HDFSonyXDCAMUtility>();
    HDFRegisterUtilityClass<HDFSonyXDCAMExUtility>();
    HDFRegisterUtilityClass<HDFSonyXDCAMHDUtility>();
    HDFRegisterUtilityClass<HDFSonyXAVCMXFUtility>();
    HDFRegisterUtilityClass<HDFAVCHDUtility>();
    HDFRegisterUtilityClass<HDFSonyNXCAMUtility>();
    HDFRegisterUtilityClass<HDFPanasonicAVCCAMUtility>();
    HDFRegisterUtilityClass<HDFCanonAVCHDUtility>();
    HDFRegisterUtilityClass<HDFPanasonicP2Utility>();
    HDFRegisterUtilityClass<HDFPanasonicVaricamUtility>();
    HDFRegisterUtilityClass<HDFCanonXFUtility>();
    HDFRegisterUtilityClass<HDFCanonEOSUtility>();
    HDFRegisterUtilityClass<HDFCanonEOSCinemaUtility>();
    HDFRegisterUtilityClass<HDFCanonEOSConsumerUtility>();
    HDFRegisterUtilityClass<HDFJVCProHDUtility>();
    HDFRegisterUtilityClass<HDFJVCProHDXDCAMUtility>();
    HDFRegisterUtilityClass<HDFJVCProHDProResUtility>();
    HDFRegisterUtilityClass<HDFGoProHeroUtility>();
    HDFRegisterUtilityClass<HDFRedUtility>();
    HDFRegisterUtilityClass<HDFRedONEUtility>();
    HDFRegisterUtilityClass<HDFRawImageSequenceUtility>();
    HDFRegisterUtilityClass<HDFDPXUtility>();
    HDFRegisterUtilityClass<HDFARRIRawUtility>();
    HDFRegisterUtilityClass<HDFAdobeCinemaDNGUtility>();
    HDFRegisterUtilityClass<HDFBlackMagicURSAUtility>();
    HDFRegisterUtilityClass<HDFArriMXFUtility>();
    // Application-only camera formats of presets; in no list of the aggregate.
    HDFRegisterUtilityClass<HDFARRIAlexaUtility>();
    HDFRegisterUtilityClass<HDFARRIUDFUtility>();
  });
}
