// The file list files.lst in the plug-in directory: one entry a line, the
// requested name, blanks, the path of the file to send.
#pragma once

#include <vector>

#include "common/text255.h"
#include "plugin/run_state.h"

namespace plugin {

struct ListLookup {
    bool opened = false;   // the list could be opened
    int openError = 0;     // the DOS code of the failed open
    ListEntry entry;       // the entry at which the search stopped
    bool matches = false;  // it is the requested name; its path is then completed
};

ListLookup FindListEntry(const common::Text255& pluginDir, const common::Text255& requestName);

// Every entry of the list in its order, its path completed as a run opens
// it: the lines that are no comment and have a path. False when the list
// cannot be opened.
bool ListEntries(const common::Text255& pluginDir, std::vector<ListEntry>& entries);

// One line of the list as the lookup takes it apart: its first word is the
// name; a line whose name begins with ";" is a comment and has no path of
// its own, any other line's path is its second word (empty when it has none).
struct ListLine {
    common::Text255 name;
    bool comment = false;
    common::Text255 path;
};
ListLine SplitListLine(const common::Text255& line);

// The form in which the lookup compares names: "a" to "z" upper-cased, every
// other byte as it is.
common::Text255 ListNameKey(const common::Text255& name);

// Whether an entry's path lies under the FILES folder of the plug-in
// directory: a path without any ":".
bool LiesUnderFiles(const common::Text255& path);
// The path of a matching entry as the run opens it: one under FILES gets
// pluginDir + "FILES\" in front, any other is used as it is.
common::Text255 CompleteListPath(const common::Text255& pluginDir, const common::Text255& path);

}  // namespace plugin
