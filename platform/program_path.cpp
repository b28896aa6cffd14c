// The program's own full path in DOS form.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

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

// Resolves "." and ".." components of an absolute path as text.
std::string NormalizeAbsolute(const std::string& path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // A ".." at the root is dropped: "/../a/./b/../c" gives "/a/c".
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

// Null is stored as empty, which sends programPath() to /proc/self/exe.
void PosixPlatform::setArgv0(const char* argv0) { StoredArgv0() = argv0 ? argv0 : ""; }

Text255 PosixPlatform::programPath()
{
    const std::string& argv0 = StoredArgv0();
    std::string path;
    if (argv0.find('/') != std::string::npos) {
        if (argv0[0] == '/') {
            path = argv0;
        } else {
            char cwd[PATH_MAX];
            // The current directory is read at this call, so a relative argv0 needs it unchanged
            // since the program started.
            if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + argv0;
        }
        if (!path.empty()) path = NormalizeAbsolute(path);
    }
    // Reached when argv0 has no slash, as after a PATH search, or getcwd failed. Unlike the
    // textual route above, this link names the executable with symbolic links resolved.
    if (path.empty()) {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return Text255();
        // readlink writes no terminating NUL, so the length comes from n.
        path.assign(exe, static_cast<size_t>(n));
    }
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return Text255(path);
}

}  // namespace dos
