// The file list files.lst in the plug-in directory: one entry a line, the
// requested name, blanks, the path of the file to send.
#pragma once

#include "common/text255.h"
#include "plugin/run_state.h"

struct ListLookup {
    bool opened = false;   // the list could be opened
    int openError = 0;     // the DOS code of the failed open
    ListEntry entry;       // the entry at which the search stopped
    bool matches = false;  // it is the requested name; its path is then completed
};

ListLookup FindListEntry(const Text255& pluginDir, const Text255& requestName);
