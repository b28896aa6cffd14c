// The program's own full path in DOS form.
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/child_process.h"
#include "platform/posix_platform.h"

namespace dos {

namespace {

std::string& StoredArgv0()
{
    // Built on first use, so a call from another file's static initializer still finds it
    // constructed.
    static std::string argv0;
    return argv0;
}

}  // namespace

// Null is stored as empty, which sends programPath() to /proc/self/exe.
void PosixPlatform::setArgv0(const char* argv0) { StoredArgv0() = argv0 ? argv0 : ""; }

common::Text255 PosixPlatform::programPath()
{
    const std::string& argv0 = StoredArgv0();
    std::string path;
    // The path it was started by, made absolute and its "." and ".." resolved
    // as text (links are not followed).
    if (argv0.find('/') != std::string::npos) path = AbsoluteHostPath(argv0);
    if (path.empty()) {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return common::Text255();
        path.assign(exe, static_cast<size_t>(n));
    }
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return common::Text255(path);
}

}  // namespace dos
