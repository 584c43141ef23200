// The task records carry records of two lower layers: the media file detail
// of format detection (archived as "HDFMediaFileDetail") and the conversion
// options of the conversion engine (archived as "AVCMediaConversionOptions").
// The task records hold them as archivable objects and rely on nothing of
// them but their archives and the few operations below, which the layer that
// owns the detail gives once, explicitly, from its set-up code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

// Archived class names of the nested records; decoding allows only these.
inline constexpr const char* kCCSMediaFileDetailClassName = "HDFMediaFileDetail";
inline constexpr const char* kCCSConversionOptionsClassName = "AVCMediaConversionOptions";

// A media file detail (`HDFMediaFileDetail`) and conversion options
// (`AVCMediaConversionOptions`) as the task records hold them.
using CCSMediaFileDetailObject = std::shared_ptr<platform::Archivable>;
using CCSConversionOptionsObject = std::shared_ptr<platform::Archivable>;

struct CCSMediaFileDetailOperations {
  // +[HDFMediaFileDetail mediaFileDetailForFileAtPath:decoderUtilities:hdUtilities:metadata:]
  // with the path alone (no utilities, no metadata).
  std::function<CCSMediaFileDetailObject(const std::string& path)> mediaFileDetailForFileAtPath;
  // The detail's `filePath`.
  std::function<std::optional<std::string>(const platform::Archivable& detail)> filePath;
  // The detail's `copy`; without one, details are copied through their archive.
  std::function<CCSMediaFileDetailObject(const platform::Archivable& detail)> copy;
};

// Replaces the operations of this process. Thread-safe.
void CCSSetMediaFileDetailOperations(CCSMediaFileDetailOperations operations);
CCSMediaFileDetailOperations CCSCurrentMediaFileDetailOperations();

// A copy of a nested record that carries what its archive carries, made by
// archiving and unarchiving it (its class must be registered). nullptr for
// nullptr. When the record cannot be copied that way the caller's object is
// kept, with a log line, so that a setter never loses the value it was given.
std::shared_ptr<platform::Archivable> CCSCopyOfArchivableRecord(const std::shared_ptr<platform::Archivable>& record);

// A copy of a media file detail through the detail operations' copy, else
// through its archive.
CCSMediaFileDetailObject CCSCopyOfMediaFileDetail(const CCSMediaFileDetailObject& detail);
