#include "request/listed.h"

#include "netmail/message_file.h"
#include "platform/platform.h"
#include "plugin/file_list.h"

Listed FindListed(const std::string& hostDir, const std::vector<std::string>& folders, const std::string& name)
{
    Listed l;
    Text255 host;
    if (!netmail::DosPathOf(hostDir, host) || name.size() >= static_cast<size_t>(Text255::kMax)) return l;
    for (const std::string& f : folders) {
        const Text255 pluginDir = host + "PLUGINS\\" + Text255(f) + "\\";
        const ListLookup lookup = FindListEntry(pluginDir, Text255(name));
        if (!lookup.opened || !lookup.matches) continue;
        l.found = true;
        l.folder = f;
        int handle = -1;
        if (dos::sys().open(lookup.entry.path, dos::OpenMode::Read, handle) == dos::kOk) {
            l.sizeKnown = dos::sys().size(handle, l.size) == dos::kOk;
            dos::sys().close(handle);
        }
        return l;
    }
    return l;
}

uint64_t SectionsFor(uint64_t size, uint64_t lines)
{
    if (size == 0) return 0;
    if (lines == 0) return 1;
    return (size - 1) / (45 * lines) + 1;
}
