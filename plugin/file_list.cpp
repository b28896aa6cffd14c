#include "plugin/file_list.h"

#include "common/io_status.h"
#include "common/text_file.h"
#include "plugin/words.h"

bool LiesUnderFiles(const Text255& path)
{
    for (int i = 0; i < path.len; ++i) {
        if (path[i] == ':') return false;
    }
    return true;
}

ListLine SplitListLine(const Text255& line)
{
    ListLine split;
    split.name = FirstWord(line);
    split.comment = !split.name.empty() && split.name[0] == ';';
    if (!split.comment) split.path = FirstWord(RestAfterWord(line));
    return split;
}

Text255 ListNameKey(const Text255& name) { return UpperText(name); }

Text255 CompleteListPath(const Text255& pluginDir, const Text255& path)
{
    if (!LiesUnderFiles(path)) return path;
    return pluginDir + "FILES\\" + path;
}

ListLookup FindListEntry(const Text255& pluginDir, const Text255& requestName)
{
    ListLookup result;
    io::TextFile file;
    result.opened = io::TextReset(file, pluginDir + "files.lst");
    result.openError = io::IoResult();
    if (!result.opened) return result;

    const Text255 wanted = ListNameKey(requestName);
    Text255 name;
    Text255 path;
    for (;;) {
        ListLine line = SplitListLine(io::TextReadLine(file));
        name = line.name;
        // A comment line keeps the path of the line before it; its first word
        // is compared like any other name.
        if (!line.comment) path = line.path;
        if (io::TextEof(file)) break;
        if (ListNameKey(name) == wanted) break;
    }
    io::TextClose(file);
    io::IoResult();

    result.entry.name = name;
    result.entry.path = path;
    result.matches = ListNameKey(name) == wanted;
    // A path without a drive or any colon lies under the FILES folder of the
    // plug-in directory.
    if (result.matches) result.entry.path = CompleteListPath(pluginDir, path);
    return result;
}

bool ListEntries(const Text255& pluginDir, std::vector<ListEntry>& entries)
{
    entries.clear();
    io::TextFile file;
    const bool opened = io::TextReset(file, pluginDir + "files.lst");
    io::IoResult();
    if (!opened) return false;
    for (;;) {
        const bool last = io::TextEof(file);
        if (last) break;
        const ListLine line = SplitListLine(io::TextReadLine(file));
        if (!line.comment && !line.name.empty() && !line.path.empty()) {
            ListEntry e;
            e.name = line.name;
            e.path = CompleteListPath(pluginDir, line.path);
            entries.push_back(e);
        }
    }
    io::TextClose(file);
    io::IoResult();
    return true;
}
