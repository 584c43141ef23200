#pragma once

#include <string>
#include <vector>

namespace platform {

// Adds files to the user's recent documents: the freedesktop list
// ($XDG_DATA_HOME/recently-used.xbel, else ~/.local/share) that file
// choosers and desktops show, each entry naming this application. The list
// is read, amended and written back in one go (replaced whole, never left
// half written); a list that cannot be read is left as it is. False, with a
// log line, when nothing could be written.
bool NoteNewRecentDocuments(const std::vector<std::string>& paths, const std::string& applicationName);

// The path of the recent documents list.
std::string RecentDocumentsListPath();

}  // namespace platform
