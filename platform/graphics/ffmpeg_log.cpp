#include "platform/graphics/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/foundation/log.h"

namespace platform {
namespace {

// FFmpeg may write one line in several calls; each thread collects its own
// pieces until the newline.
thread_local std::string pendingLine;
thread_local int printPrefix = 1;

void Forward(void* component, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char piece[1024];
  va_list copy;
  va_copy(copy, arguments);
  av_log_format_line2(component, level, format, copy, piece, sizeof(piece), &printPrefix);
  va_end(copy);
  pendingLine += piece;
  // A line without its newline is cut at a sensible length.
  if (pendingLine.empty() || (pendingLine.back() != '\n' && pendingLine.size() < 4096)) return;
  if (pendingLine.back() == '\n') pendingLine.pop_back();
  if (!pendingLine.empty()) Log("FFmpeg: " + pendingLine);
  pendingLine.clear();
}

}  // namespace

void RouteFFmpegLogToSystemLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(Forward); });
}

}  // namespace platform
