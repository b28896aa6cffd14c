// Standard error of the real platform, and the host path of a DOS path as a
// reason names it.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix_platform.h"

namespace dos {

void PosixPlatform::errorWrite(const char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(STDERR_FILENO, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string PosixPlatform::hostPath(const Text255& path)
{
    std::string host = HostPath(path);
    if (host.empty() || host[0] == '/') return host;
    // A relative path is named from the current directory, so that the
    // person sees where it was looked for.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return host;
    return std::string(cwd) + "/" + host;
}

}  // namespace dos
