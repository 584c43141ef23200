// The utility classes this build holds, by archived class name: how to make
// one from an archive and where its shared instance is. The format
// aggregate builds its fixed lists from class names through this table, so
// a list simply lacks a class that is not built (or not registered) yet, and
// archived utilities are only ever made of registered classes.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"

// Registers a class: its superclass chain as archived (nearest first) and its
// shared instance. Registering a name again replaces the entry.
void HDFRegisterUtilityClass(const std::string& className, std::vector<std::string> superclassNames,
                             std::function<HDFUtilityRef()> sharedInstance, platform::ArchivableFactory factory);

template <class T>
void HDFRegisterUtilityClass() {
  // The chain comes from an object of the class; the shared one is made lazily.
  const std::vector<std::string> chain = T().archiveClassNames();
  HDFRegisterUtilityClass(
      chain.front(), std::vector<std::string>(chain.begin() + 1, chain.end()),
      [] { return std::static_pointer_cast<HDFUtility>(HDFSharedInstanceOf<T>()); },
      [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<platform::Archivable> {
        auto object = std::make_shared<T>();
        if (!object->initWithCoder(coder)) return nullptr;
        return object;
      });
}

// The shared instance of a registered class; nullptr when none is registered.
HDFUtilityRef HDFSharedUtilityOfClass(const std::string& className);
std::set<std::string> HDFRegisteredUtilityClassNames();

// Registers every utility class of this library and the media file detail,
// once per process. The format aggregate, the detail and the look-ups here
// call it; a program that reads archives before using them calls it first.
void HDFRegisterFormatUtilities();
