#include "join/netmail_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "join/output_file.h"
#include "netmail/stored_message.h"

namespace join {

namespace {

std::string Lower(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The names of the directory as they are; false when it cannot be read.
bool ReadNames(int dirFd, std::vector<std::string>& names)
{
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    names.clear();
    while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
    ::closedir(d);
    return true;
}

bool Taken(const NetmailDir& area, const std::string& name)
{
    return std::binary_search(area.taken.begin(), area.taken.end(), Lower(name));
}

}  // namespace

uint16_t LastreadStart(int dirFd)
{
    // "lastread" as written, else an entry of that name in another letter
    // case (the first in byte order), as DOS finds it.
    std::string name = netmail::kLastreadName;
    std::vector<std::string> names;
    if (::faccessat(dirFd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && ReadNames(dirFd, names)) {
        std::erase_if(names, [&](const std::string& n) { return Lower(n) != netmail::kLastreadName; });
        if (names.empty()) return netmail::kFirstMessageNumber;
        name = *std::min_element(names.begin(), names.end());
    }
    const int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return netmail::kFirstMessageNumber;
    unsigned char bytes[2] = {0, 0};
    ssize_t got = 0;
    do {
        got = ::pread(fd, bytes, 2, 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 2) return netmail::kFirstMessageNumber;
    return netmail::MessageNumberFrom(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

bool OpenNetmailDir(const std::string& dir, NetmailDir* area, std::string* why)
{
    *area = NetmailDir();
    area->dir = dir;
    if (!OpenOutputDir(dir, &area->dirFd, why)) return false;
    if (!ReadNames(area->dirFd, area->taken)) {
        *why = "cannot read the directory " + dir + ": " + std::strerror(errno);
        CloseNetmailDir(*area);
        return false;
    }
    for (std::string& n : area->taken) n = Lower(n);
    std::sort(area->taken.begin(), area->taken.end());
    area->next = LastreadStart(area->dirFd);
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
    if (!SyncOutput(out, SafeMode(0666), why)) return false;
    uint16_t free = netmail::MessageNumberFrom(area.next);
    for (long attempt = 0; attempt < netmail::kMessageNumbers; ++attempt, free = netmail::MessageNumberAfter(free)) {
        const std::string name = std::to_string(free) + ".msg";
        if (Taken(area, name)) continue;
        const int error = LinkNewName(out, name);
        if (error == EEXIST) continue;
        if (error != 0) {
            AbandonOutput(out);
            *why = "cannot name a message " + name + " in " + area.dir + ": " + std::strerror(error);
            return false;
        }
        area.taken.insert(std::upper_bound(area.taken.begin(), area.taken.end(), name), name);
        area.next = netmail::MessageNumberAfter(free);
        if (!SyncDirAfterNaming(out, name, why)) return false;
        *number = free;
        return true;
    }
    AbandonOutput(out);
    *why = netmail::NoFreeMessageNumber(area.dir);
    return false;
}

}  // namespace join
