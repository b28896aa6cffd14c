// The console output of the real platform: bytes to standard output.
#include <unistd.h>

#include <cerrno>

#include "platform/posix_platform.h"

namespace dos {

namespace {

// All the bytes to a console descriptor; a closed console takes nothing more.
void WriteAll(int fd, const char* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void PosixPlatform::consoleWrite(const char* bytes, size_t count) { WriteAll(STDOUT_FILENO, bytes, count); }

void PosixPlatform::errorWrite(const char* bytes, size_t count) { WriteAll(STDERR_FILENO, bytes, count); }

bool PosixPlatform::consoleIsTerminal()
{
    static int terminal = -1;
    if (terminal < 0) terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    return terminal == 1;
}

}  // namespace dos
