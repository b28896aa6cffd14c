#include "netmail/file_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/reasons.h"

namespace netmail {

namespace {

// The first room read into when the size of the file is not known.
constexpr size_t kFirstRoom = 65536;

void Tell(std::string* why, std::string text)
{
    if (why) *why = std::move(text);
}

// A failure of the platform route in words.
std::string PlatformFailure(const common::Text255& dosPath, int code)
{
    std::string text = dos::Cannot("cannot read", dosPath, code);
    if (code == dos::kAccessDenied) text += " (or no regular file)";
    return text;
}

// Reads up to `cap` bytes in all into `bytes`, from the file's position.
bool ReadUpTo(FileReader& file, size_t cap, std::string& bytes, std::string* why)
{
    bytes.clear();
    const uint64_t known = file.SizeWhenOpened();
    size_t room = known > 0 && known < cap ? static_cast<size_t>(known) + 1 : kFirstRoom;
    for (;;) {
        const size_t at = bytes.size();
        if (room > cap - at) room = cap - at;
        if (room == 0) return true;
        bytes.resize(at + room);
        size_t got = 0;
        if (!file.Read(&bytes[at], room, got, why)) {
            bytes.clear();
            return false;
        }
        bytes.resize(at + got);
        if (got < room) return true;
        room = bytes.size();
    }
}

}  // namespace

bool DosPathOf(const std::string& hostPath, common::Text255& dosPath)
{
    if (hostPath.empty() || hostPath.size() > static_cast<size_t>(common::Text255::kMax)) return false;
    std::string s = hostPath;
    for (char& c : s) {
        if (c == '\\' || c == '\0') return false;
        if (c == '/') c = '\\';
    }
    dosPath = common::Text255(s);
    return true;
}

bool FileReader::OpenThroughPlatform(const std::string& hostPath, std::string* why)
{
    Close();
    direct_ = false;
    hostPath_ = hostPath;
    size_ = 0;
    if (!DosPathOf(hostPath, dosPath_)) {
        Tell(why, "cannot read " + hostPath + ": a path of more than 255 characters, or one with a backslash");
        return false;
    }
    int handle = -1;
    const int code = dos::sys().open(dosPath_, dos::OpenMode::Read, handle);
    if (code != dos::kOk) {
        Tell(why, PlatformFailure(dosPath_, code));
        return false;
    }
    handle_ = handle;
    return true;
}

bool FileReader::OpenHostPath(const std::string& hostPath, std::string* why)
{
    Close();
    direct_ = true;
    hostPath_ = hostPath;
    size_ = 0;
    // A host path of any length, which no DOS text can hold, and the
    // system's own words for its failures: this route goes to the system
    // itself, not through the platform. O_NONBLOCK: a FIFO does not hold the
    // open up; it is refused below before anything is read from it.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Tell(why, "cannot open " + hostPath + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Tell(why, hostPath + ": not a regular file");
        ::close(fd);
        return false;
    }
    handle_ = fd;
    size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

bool FileReader::Read(void* to, size_t count, size_t& got, std::string* why)
{
    got = 0;
    if (!direct_) {
        const int code = dos::sys().read(handle_, to, count, got);
        if (code == dos::kOk) return true;
        Tell(why, PlatformFailure(dosPath_, code));
        return false;
    }
    unsigned char* bytes = static_cast<unsigned char*>(to);
    while (got < count) {
        const ssize_t n = ::read(handle_, bytes + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Tell(why, "cannot read " + hostPath_ + ": " + std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

void FileReader::Close()
{
    if (handle_ < 0) return;
    if (direct_) ::close(handle_);
    else dos::sys().close(handle_);
    handle_ = -1;
}

bool ReadToEnd(FileReader& file, size_t limit, std::string& bytes, std::string* why)
{
    // One byte beyond the limit tells a file that is larger.
    const size_t cap = limit < SIZE_MAX ? limit + 1 : SIZE_MAX;
    if (!ReadUpTo(file, cap, bytes, why)) return false;
    if (bytes.size() > limit) {
        bytes.clear();
        Tell(why, "cannot read " + file.path() + ": larger than " + std::to_string(limit) + " bytes");
        return false;
    }
    return true;
}

bool ReadStart(FileReader& file, size_t count, std::string& bytes, std::string* why)
{
    return ReadUpTo(file, count, bytes, why);
}

bool LoadFile(const std::string& hostPath, size_t limit, std::string& bytes, std::string* why)
{
    bytes.clear();
    FileReader file;
    return file.OpenThroughPlatform(hostPath, why) && ReadToEnd(file, limit, bytes, why);
}

}  // namespace netmail
