/*
 * Reads files.lst in two ways that share the line splitting and the path completion: a lookup that
 * stops at the requested name, and a listing of the entries that have a path. The lookup reads a
 * line before it tests for the end, the listing tests first. Both put the file name straight
 * behind pluginDir, which must therefore end with a backslash.
 */
#include "plugin/file_list.h"

#include "platform/io_status.h"
#include "platform/text_file.h"
#include "plugin/words.h"

namespace plugin {

bool LiesUnderFiles(const common::Text255& path)
{
    for (int i = 0; i < path.len; ++i) {
        if (path[i] == ':') return false;
    }
    return true;
}

ListLine SplitListLine(const common::Text255& line)
{
    ListLine split;
    split.name = FirstWord(line);
    split.comment = !split.name.empty() && split.name[0] == ';';
    if (!split.comment) split.path = FirstWord(RestAfterWord(line));
    return split;
}

common::Text255 ListNameKey(const common::Text255& name) { return UpperText(name); }

common::Text255 CompleteListPath(const common::Text255& pluginDir, const common::Text255& path)
{
    if (!LiesUnderFiles(path)) return path;
    // An empty path comes here too, as it holds no colon: with pluginDir "C:\P\" it becomes
    // "C:\P\FILES\".
    return pluginDir + "FILES\\" + path;
}

ListLookup FindListEntry(const common::Text255& pluginDir, const common::Text255& requestName)
{
    ListLookup result;
    dos::TextFile file;
    result.opened = dos::TextReset(file, pluginDir + "files.lst");
    result.openError = dos::IoResult();
    if (!result.opened) return result;

    const common::Text255 wanted = ListNameKey(requestName);
    common::Text255 name;
    common::Text255 path;
    for (;;) {
        // With "A a.zip" followed by ";B b.zip", a request for ";b" stops at the second line and
        // takes the path a.zip from the first.
        ListLine line = SplitListLine(dos::TextReadLine(file));
        name = line.name;
        // A comment line keeps the path of the line before it; its first word
        // is compared like any other name.
        if (!line.comment) path = line.path;
        // Tested before the name, so the last line leaves the loop here whether it matches or not;
        // the comparison after the loop decides.
        if (dos::TextEof(file)) break;
        if (ListNameKey(name) == wanted) break;
    }
    dos::TextClose(file);
    dos::IoResult();

    result.entry.name = name;
    result.entry.path = path;
    result.matches = ListNameKey(name) == wanted;
    // A path without a drive or any colon lies under the FILES folder of the
    // plug-in directory.
    if (result.matches) result.entry.path = CompleteListPath(pluginDir, path);
    return result;
}

bool ListEntries(const common::Text255& pluginDir, std::vector<ListEntry>& entries)
{
    // Emptied before the open, so that a failed open leaves no entries of an earlier call.
    entries.clear();
    dos::TextFile file;
    const bool opened = dos::TextReset(file, pluginDir + "files.lst");
    dos::IoResult();
    if (!opened) return false;
    for (;;) {
        const bool last = dos::TextEof(file);
        if (last) break;
        const ListLine line = SplitListLine(dos::TextReadLine(file));
        // A name listed twice gives two entries here, though the lookup stops at the first.
        if (!line.comment && !line.name.empty() && !line.path.empty()) {
            ListEntry e;
            e.name = line.name;
            e.path = CompleteListPath(pluginDir, line.path);
            entries.push_back(e);
        }
    }
    dos::TextClose(file);
    dos::IoResult();
    return true;
}

}  // namespace plugin
