/*
 * Gives each new message a number in a netmail directory that other programs may write to as well.
 * Opening lists the entries once and settles the start number; each store then writes and syncs
 * the whole message before it looks for a name. The sorted list of taken names spares most
 * collisions, but the link that refuses to replace an entry has the last word. The open directory,
 * that list and the next number are shared state, so an area must be opened before a store and
 * closed after the last.
 */
#include "join/netmail_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "join/directory.h"
#include "join/letter_case.h"
#include "join/output_file.h"
#include "netmail/stored_message.h"

namespace join {

namespace {

bool Taken(const NetmailDir& area, const std::string& name)
{
    // The search needs the list sorted and in lower case; an entry "12.MSG" thus blocks "12.msg".
    return std::binary_search(area.taken.begin(), area.taken.end(), Lower(name));
}

// What lastread of the directory gives as the first number (its first two
// bytes, low byte first), never below 2. `names`: the directory's, as listed.
uint16_t LastreadStart(int dirFd, const std::vector<std::string>& names)
{
    // "lastread" as written, else an entry of that name in another letter
    // case (the first in byte order), as DOS finds it.
    std::string name = netmail::kLastreadName;
    if (::faccessat(dirFd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        const std::string* first = nullptr;
        for (const std::string& n : names) {
            // Keeps the smallest match, so the choice does not hang on the listing order:
            // "LASTREAD" wins over "LastRead".
            if (Lower(n) == netmail::kLastreadName && (!first || n < *first)) first = &n;
        }
        if (!first) return netmail::kFirstMessageNumber;
        name = *first;
    }
    // A symbolic link of that name makes the open fail, and the numbering falls back to the first
    // number.
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return netmail::kFirstMessageNumber;
    unsigned char bytes[2] = {0, 0};
    ssize_t got = 0;
    do {
        got = ::pread(fd, bytes, 2, 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 2) return netmail::kFirstMessageNumber;
    // Bytes 0x2C 0x01 give 44 + 256 = 300.
    return netmail::MessageNumberFrom(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace

bool OpenNetmailDir(const std::string& dir, NetmailDir* area, std::string* why)
{
    *area = NetmailDir();
    area->dir = dir;
    if (!OpenOutputDir(dir, &area->dirFd, why)) return false;
    if (!ReadNames(area->dirFd, area->names)) {
        *why = "cannot read the directory " + dir + ": " + std::strerror(errno);
        // Closed only after the reason is built, as close may change errno.
        CloseNetmailDir(*area);
        return false;
    }
    area->taken = area->names;
    for (std::string& n : area->taken) n = Lower(n);
    // Sorted after the change of case, which alters the order: "B" sorts before "a", but "b" after
    // it.
    std::sort(area->taken.begin(), area->taken.end());
    area->next = LastreadStart(area->dirFd, area->names);
    return true;
}

void CloseNetmailDir(NetmailDir& area)
{
    if (area.dirFd >= 0) ::close(area.dirFd);
    area.dirFd = -1;
}

bool StoreMessage(NetmailDir& area, const std::string& bytes, uint16_t* number, std::string* why)
{
    OutputFile out;
    if (!StartOutput(out, area.dirFd, area.dir, why)) return false;
    WriteOutput(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Earlier write errors surface here too. A failure has already removed the file, so nothing is
    // left to abandon.
    if (!SyncOutput(out, SafeMode(0666), why)) return false;
    uint16_t free = netmail::MessageNumberFrom(area.next);
    // The count of attempts ends the search when every number is taken, since the numbers
    // themselves go round: 65534, 65535, 2.
    for (long attempt = 0; attempt < netmail::kMessageNumbers; ++attempt, free = netmail::MessageNumberAfter(free)) {
        const std::string name = std::to_string(free) + ".msg";
        if (Taken(area, name)) continue;
        const int error = LinkNewName(out, name);
        // Another program took the name after the listing. The synced file is still whole and is
        // tried under the next number.
        if (error == EEXIST) continue;
        if (error != 0) {
            AbandonOutput(out);
            *why = "cannot name a message " + name + " in " + area.dir + ": " + std::strerror(error);
            return false;
        }
        area.taken.insert(std::upper_bound(area.taken.begin(), area.taken.end(), name), name);
        area.next = netmail::MessageNumberAfter(free);
        // The message has its name by now and stays even if this sync fails; the list and the next
        // number already count it.
        if (!SyncDirAfterNaming(out, name, why)) return false;
        *number = free;
        return true;
    }
    AbandonOutput(out);
    *why = netmail::NoFreeMessageNumber(area.dir);
    return false;
}

}  // namespace join
