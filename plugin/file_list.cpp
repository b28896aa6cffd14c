#include "plugin/file_list.h"

#include "common/io_status.h"
#include "common/text_file.h"
#include "plugin/words.h"

namespace {

bool HoldsColon(const Text255& path)
{
    for (int i = 0; i < path.len; ++i) {
        if (path[i] == ':') return true;
    }
    return false;
}

}  // namespace

ListLookup FindListEntry(const Text255& pluginDir, const Text255& requestName)
{
    ListLookup result;
    io::TextFile file;
    result.opened = io::TextReset(file, pluginDir + "files.lst");
    result.openError = io::IoResult();
    if (!result.opened) return result;

    const Text255 wanted = UpperText(requestName);
    Text255 name;
    Text255 path;
    for (;;) {
        Text255 line = io::TextReadLine(file);
        name = FirstWord(line);
        // A comment line keeps the path of the line before it; its first word
        // is compared like any other name.
        if (name.empty() || name[0] != ';') path = FirstWord(RestAfterWord(line));
        if (io::TextEof(file)) break;
        if (UpperText(name) == wanted) break;
    }
    io::TextClose(file);
    io::IoResult();

    result.entry.name = name;
    result.entry.path = path;
    result.matches = UpperText(name) == wanted;
    // A path without a drive or any colon lies under the FILES folder of the
    // plug-in directory.
    if (result.matches && !HoldsColon(path)) result.entry.path = pluginDir + "FILES\\" + path;
    return result;
}
