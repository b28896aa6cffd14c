// A run's state: the host's arguments as the run keeps them, the operator's
// settings, the entry of the list the request matched, and the paths the
// run derives from them. The run owns it and hands what each part needs.
#pragma once

#include <cstdint>

#include "common/text255.h"

namespace plugin {

// Argument 3 when it gives no number: the data lines of a section.
constexpr int32_t kDefaultSectionLines = 400;

// The nine arguments as the run keeps them.
struct PluginParams {
    common::Text255 pluginFolder;      // 1: folder under PLUGINS\ of the host directory
    common::Text255 requestName;       // 2: as written, letter case included
    int32_t sectionLines = kDefaultSectionLines;  // 3: data lines per section
    common::Text255 robotName;         // 4: "_" turned into blanks
    common::Text255 robotAddress;      // 5
    common::Text255 requesterName;     // 6: "_" turned into blanks
    common::Text255 requesterAddress;  // 7
    common::Text255 mode;              // 8: upper-cased; "P" packet, "N" stored message
    common::Text255 outputDir;         // 9: ends in a backslash
};

// The operator's settings from vorlane.cfg.
struct PluginSettings {
    common::Text255 origin;
    common::Text255 password;
    bool logEnabled = false;
};

// One line of files.lst: the requested name and the path of the file.
struct ListEntry {
    common::Text255 name;
    common::Text255 path;
};

struct RunState {
    common::Text255 hostDir;    // the host's directory, ending in a backslash, or empty
    common::Text255 pluginDir;  // hostDir + "PLUGINS\" + pluginFolder + "\"
    PluginParams params;
    PluginSettings settings;
    ListEntry entry;    // the matched entry; its path is the source file
    common::Text255 tempPath;   // pluginDir + "tempfile.$$$"
};

}  // namespace plugin
