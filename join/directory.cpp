/*
 * Lists a directory through an open descriptor and builds paths by joining text.
 */
#include "join/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace join {

bool ReadNames(int dirFd, std::vector<std::string>& names)
{
    // A fresh open of "." has its own read position, and closedir closes it while the caller's
    // dirFd stays open.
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

std::string PathIn(const std::string& dir, const std::string& name)
{
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace join
