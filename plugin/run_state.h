// The run's single global state: filled by the main program in the order of
// the run, read by the macro expansion and the section stream.
#pragma once

#include <cstdint>

#include "common/text255.h"

// The nine arguments as the run keeps them.
struct PluginParams {
    Text255 pluginFolder;      // 1: folder under PLUGINS\ of the host directory
    Text255 requestName;       // 2: as written, letter case included
    int32_t sectionLines = 400;  // 3: data lines per section
    Text255 robotName;         // 4: "_" turned into blanks
    Text255 robotAddress;      // 5
    Text255 requesterName;     // 6: "_" turned into blanks
    Text255 requesterAddress;  // 7
    Text255 mode;              // 8: upper-cased; "P" packet, "N" stored message
    Text255 outputDir;         // 9: ends in a backslash
};

// The operator's settings from vorlane.cfg.
struct PluginSettings {
    Text255 origin;
    Text255 password;
    bool logEnabled = false;
};

// One line of files.lst: the requested name and the path of the file.
struct ListEntry {
    Text255 name;
    Text255 path;
};

struct RunState {
    Text255 hostDir;    // the host's directory, ending in a backslash, or empty
    Text255 pluginDir;  // hostDir + "PLUGINS\" + pluginFolder + "\"
    PluginParams params;
    PluginSettings settings;
    ListEntry entry;    // the matched entry; its path is the source file
    Text255 tempPath;   // pluginDir + "tempfile.$$$"
    uint8_t spinnerIndex = 0;
};

extern RunState g_run;
