/*
 * Adds files to the desktop's shared list of recent documents, an XBEL file that other programs
 * write as well. The existing list is loaded first, entries are added in memory, and the whole is
 * written back, so other programs' entries are kept. A list that exists but cannot be loaded ends
 * the call before anything is written.
 */
#include "platform/system/recent_documents.h"

#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/foundation/log.h"

namespace platform {
namespace {

// Lets unique_ptr free the list on every return.
struct BookmarkFileDeleter {
  void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};

// Relative values are passed over, and GLib is asked only when neither variable gives an absolute
// path.
std::string DataFolder() {
  // Read each time: GLib's own answer is fixed at its first call.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return data;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::string(home) + "/.local/share";
  return g_get_user_data_dir();
}

std::string MimeTypeOf(const std::string& path) {
  gboolean uncertain = FALSE;
  // Guessed from the name alone: no content is passed, so the file is not opened and need not
  // exist.
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string result = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return result;
}

}  // namespace

std::string RecentDocumentsListPath() { return DataFolder() + "/recently-used.xbel"; }

// True also when there was nothing to add, whether paths is empty or none of them is usable; false
// means that the list could not be read or written.
bool NoteNewRecentDocuments(const std::vector<std::string>& paths, const std::string& applicationName) {
  if (paths.empty()) return true;
  const std::string list = RecentDocumentsListPath();
  std::unique_ptr<GBookmarkFile, BookmarkFileDeleter> bookmarks(g_bookmark_file_new());
  GError* error = nullptr;
  std::error_code missing;
  // A missing list is no error: the new, empty one is then used.
  if (std::filesystem::exists(list, missing) &&
      !g_bookmark_file_load_from_file(bookmarks.get(), list.c_str(), &error)) {
    // Another program's list that we cannot read is not ours to replace.
    Log("The recent documents list %s cannot be read (%s); it is left as it is", list.c_str(),
        error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  // %u is the placeholder for the document's URI in the stored command line.
  const std::string exec = applicationName + " %u";
  bool added = false;
  for (const auto& path : paths) {
    // A file URI needs an absolute path. Unusable paths are skipped, and the others are still
    // added.
    if (path.empty() || path.front() != '/') continue;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      // GLib expects an empty error at each call, and this variable is used again for the next
      // path and for writing.
      g_clear_error(&error);
      continue;
    }
    // Creates the entry when the URI is new; a file already in the list is updated, not added
    // twice.
    g_bookmark_file_set_mime_type(bookmarks.get(), uri, MimeTypeOf(path).c_str());
    // Also sets the entry's modification and visit times to now.
    g_bookmark_file_add_application(bookmarks.get(), uri, applicationName.c_str(), exec.c_str());
    g_free(uri);
    added = true;
  }
  // Leaves the file untouched when no entry was added.
  if (!added) return true;
  // The result is not checked here; without the folder, the write below fails and is logged.
  g_mkdir_with_parents(DataFolder().c_str(), 0700);
  // Written to a temporary file and renamed over the list.
  if (!g_bookmark_file_to_file(bookmarks.get(), list.c_str(), &error)) {
    Log("The recent documents list %s could not be written (%s)", list.c_str(),
        error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return false;
  }
  return true;
}

}  // namespace platform
