/*
 * Reads a file through the platform in chunks, whole or only its start, into a result that holds
 * either the success code and the bytes or a failure code and none.
 */
#include "netmail/message_file.h"

#include "platform/platform.h"

namespace netmail {

bool DosPathOf(const std::string& hostPath, common::Text255& dosPath)
{
    if (hostPath.empty() || hostPath.size() > static_cast<size_t>(common::Text255::kMax)) return false;
    std::string s = hostPath;
    for (char& c : s) {
        // Tested before the swap: a backslash of the host's own would afterwards look like a
        // separator.
        if (c == '\\' || c == '\0') return false;
        if (c == '/') c = '\\';
    }
    dosPath = common::Text255(s);
    return true;
}

FileBytes LoadFile(const common::Text255& dosPath, size_t limit) { return ReadFile(dosPath, limit, false); }

FileBytes LoadFileStart(const common::Text255& dosPath, size_t count) { return ReadFile(dosPath, count, true); }

FileBytes ReadFile(const common::Text255& dosPath, size_t limit, bool startOnly)
{
    FileBytes f;
    int handle = -1;
    f.code = dos::sys().open(dosPath, dos::OpenMode::Read, handle);
    if (f.code != dos::kOk) return f;
    // Read to its end, whatever its size said (a tosser may still be
    // writing it), and never more than one byte beyond the limit.
    char chunk[16384];
    while (f.code == dos::kOk) {
        size_t want = sizeof chunk;
        // With a limit of 100 a whole read asks for up to 101 bytes: a file of 100 comes up short
        // and is kept, one of 150 fills all 101 and is refused. A start read stops at 100.
        const size_t room = limit + (startOnly ? 0 : 1) - f.bytes.size();
        if (room < want) want = room;
        if (want == 0) break;
        size_t got = 0;
        f.code = dos::sys().read(handle, chunk, want, got);
        f.bytes.append(chunk, got);
        if (!startOnly && f.bytes.size() > limit) {
            f.code = dos::kNotEnoughMemory;
            f.tooLarge = true;
        }
        if (got < want) break;
    }
    dos::sys().close(handle);
    if (f.code != dos::kOk) f.bytes.clear();
    return f;
}

}  // namespace netmail
