/*
 * Looks names up in the plug-in folders' file lists and measures the files behind them. FindListed
 * answers for one name and OfferedNames collects them all; both take the folders in the caller's
 * order and let the first hit win. A file that cannot be opened still counts as listed, with its
 * size unknown. The pattern functions work on bare names and read no list.
 */
#include "request/listed.h"

#include <unordered_set>

#include "common/uu_lines.h"
#include "netmail/file_loader.h"
#include "platform/platform.h"
#include "plugin/file_list.h"
#include "request/names.h"

namespace request {

namespace {

bool SizeOf(const common::Text255& path, uint64_t& size)
{
    int handle = -1;
    if (dos::sys().open(path, dos::OpenMode::Read, handle) != dos::kOk) return false;
    const bool known = dos::sys().size(handle, size) == dos::kOk;
    // Closed whether or not the size was learnt, so going through a long list does not use up the
    // handles.
    dos::sys().close(handle);
    return known;
}


}  // namespace

Listed FindListed(const std::string& hostDir, const std::vector<std::string>& folders, const std::string& name)
{
    Listed l;
    common::Text255 host;
    if (!netmail::DosPathOf(hostDir, host) || name.size() >= static_cast<size_t>(common::Text255::kMax)) return l;
    for (const std::string& f : folders) {
        const common::Text255 pluginDir = host + "PLUGINS\\" + common::Text255(f) + "\\";
        const plugin::ListLookup lookup = plugin::FindListEntry(pluginDir, common::Text255(name));
        if (!lookup.opened || !lookup.matches) continue;
        l.found = true;
        l.folder = f;
        l.sizeKnown = SizeOf(lookup.entry.path, l.size);
        l.hostPath = dos::sys().hostPath(lookup.entry.path);
        return l;
    }
    return l;
}

uint64_t SectionsFor(uint64_t size, uint64_t lines)
{
    if (size == 0) return 0;
    if (lines == 0) return 1;
    // Rounds up without adding to the size first, which could wrap. At 400 lines a section holds
    // 18000 bytes, so 18000 gives 1 and 18001 gives 2.
    return (size - 1) / (common::kBlockBytes * lines) + 1;
}

std::vector<Offered> OfferedNames(const std::string& hostDir, const std::vector<std::string>& folders)
{
    std::vector<Offered> offered;
    std::unordered_set<std::string> seen;  // the names' keys
    common::Text255 host;
    if (!netmail::DosPathOf(hostDir, host)) return offered;
    for (const std::string& f : folders) {
        std::vector<plugin::ListEntry> entries;
        if (!plugin::ListEntries(host + "PLUGINS\\" + common::Text255(f) + "\\", entries)) continue;
        for (const plugin::ListEntry& e : entries) {
            const std::string name = e.name.str();
            // One set serves all the folders, so a name already offered hides a later one that
            // differs only in case.
            if (!seen.insert(NameKey(name)).second) continue;
            Offered o;
            o.name = name;
            o.folder = f;
            o.sizeKnown = SizeOf(e.path, o.size);
            offered.push_back(o);
        }
    }
    return offered;
}

bool IsPattern(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

bool MatchesPattern(const std::string& pattern, const std::string& name)
{
    // The last "*" seen and the place in the name it stands at: on a miss,
    // it takes one more byte.
    size_t p = 0, n = 0, star = std::string::npos, from = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || LowerLetter(pattern[p]) == LowerLetter(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            from = n;
        } else if (star != std::string::npos) {
            // For "A*C" and "ABCC" the star first takes nothing, then "B", then "BC", because the
            // pattern had ended one byte before the name did.
            p = star + 1;
            n = ++from;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace request
