/* The MXF library's levelled log and hex dumps. The level and the handler
 * are process-wide and set before reading begins. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "camera_raw/arri/mxf/mxf_reader.h"

/* Messages are formatted into a fixed buffer and go to the installed handler, or to stdout when
   there is none. The hex dumps use the same route, one message per 16 bytes, so the level filter
   applies to them too. */
static int log_level = 2;
static mxf_log_handler_t log_handler = NULL;

void mxf_log_init(int level, mxf_log_handler_t handler) {
  /* A level outside 0 to 6 leaves the current one in place; the handler is replaced either way,
     and NULL brings back stdout. */
  if (level >= 0 && level <= 6) log_level = level;
  log_handler = handler;
}

void mxf_log(int level, const char* format, ...) {
  if (level > log_level) return;
  char text[1024]; /* longer lines are cut */
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (log_handler) {
    log_handler(text, level);
  } else {
    fputs(text, stdout);
    fputc('\n', stdout);
  }
}

static void dump_hex(const uint8_t* bytes, uint64_t length, int with_address, uint64_t address) {
  if (!bytes) {
    mxf_log(0, "Error: %s called with NULL pointer", "_dump_hex");
    return;
  }
  for (uint64_t line = 0; line < length; line += 16) {
    /* Sixteen bytes need 48 characters and a full 64-bit address 19, so 80 holds both and the
       terminator. */
    char text[16 * 3 + 32];
    size_t used = 0;
    if (with_address) used += (size_t)snprintf(text, sizeof text, "0x%08llx:", (unsigned long long)(address + line));
    for (uint64_t i = line; i < length && i < line + 16; ++i)
      used += (size_t)snprintf(text + used, sizeof text - used, " %02x", bytes[i]);
    mxf_log(5, "%s", text);
  }
}

void util_dump_hex(const uint8_t* bytes, uint64_t length) { dump_hex(bytes, length, 0, 0); }

void util_dump_hex_address(const uint8_t* bytes, uint64_t length, uint64_t address) {
  dump_hex(bytes, length, 1, address);
}
