// The console output of the real platform: bytes to standard output.
#include <unistd.h>

#include <cerrno>

#include "platform/posix_platform.h"

namespace dos {

void PosixPlatform::consoleWrite(const char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(STDOUT_FILENO, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed console: nothing more to do
        done += static_cast<size_t>(n);
    }
}

bool PosixPlatform::consoleIsTerminal()
{
    static int terminal = -1;
    if (terminal < 0) terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    return terminal == 1;
}

}  // namespace dos
