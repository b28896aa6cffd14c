#include "request/file_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/sha256.h"

namespace request {

bool MarkFile(const std::string& hostPath, FileMark* mark, std::string* why)
{
    const int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "cannot read " + hostPath + ": " + (fd < 0 ? std::strerror(errno) : "no regular file");
        if (fd >= 0) close(fd);
        return false;
    }
    common::Sha256 digest;
    bool ok = true;
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t size = 0;
    while (ok) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = "cannot read " + hostPath + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        size += static_cast<uint64_t>(n);
        digest.add(buffer.data(), static_cast<size_t>(n));
    }
    close(fd);
    if (!ok) return false;
    mark->sha256 = digest.hex();
    mark->size = size;
    mark->mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool SameMark(const FileMark& a, const FileMark& b)
{
    return a.size == b.size && a.mtime == b.mtime && a.sha256 == b.sha256;
}

}  // namespace request
