// The host path of a DOS path as a reason names it to the person.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix_platform.h"

namespace dos {

std::string PosixPlatform::hostPath(const common::Text255& path)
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
