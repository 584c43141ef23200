// The detail operations of the task records (CCSNestedRecords.h) for the
// media file detail of format detection, `HDFMediaFileDetail`. A program
// that decodes task records naming their sources through details gives
// them once from its set-up code: the application's communication manager
// and the transcode service.
//
// Inline, so that the task records themselves stay free of format
// detection: only a program that calls this links it, and both do anyway.
#pragma once

#include <optional>
#include <string>

#include "format_detection/HDFMediaFileDetail.h"
#include "tasks/CCSNestedRecords.h"

// Replaces this process's detail operations with those of HDFMediaFileDetail:
// a detail made from a path alone, its file path, its copy.
inline void CCSSetHDFMediaFileDetailOperations() {
  CCSSetMediaFileDetailOperations({
      [](const std::string& path) -> CCSMediaFileDetailObject {
        return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, nullptr);
      },
      [](const platform::Archivable& detail) -> std::optional<std::string> {
        auto* known = dynamic_cast<const HDFMediaFileDetail*>(&detail);
        return known ? known->filePath() : std::nullopt;
      },
      [](const platform::Archivable& detail) -> CCSMediaFileDetailObject {
        auto* known = dynamic_cast<const HDFMediaFileDetail*>(&detail);
        return known ? known->copy() : nullptr;
      },
  });
}
