/*
 * Appends lines to a log file that is opened once and closed with the object. Until Open succeeds
 * with a path, fd_ stays -1 and Line returns at once, so callers can log without asking whether a
 * log is kept.
 */
#include "request/request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "request/limits.h"
#include "request/names.h"

namespace request {

RequestLog::~RequestLog()
{
    if (fd_ >= 0) close(fd_);
}

bool RequestLog::Open(const std::string& path, std::string* why)
{
    if (path.empty()) return true;
    // O_NONBLOCK keeps a path that is a FIFO without a reader from hanging the program: the open
    // fails instead.
    fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd_ < 0) {
        *why = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void RequestLog::Line(const std::string& requester, const std::string& address, const std::string& text)
{
    if (fd_ < 0) return;
    const std::string stamp = LocalTimeText(static_cast<int64_t>(std::time(nullptr)), "%Y-%m-%d %H:%M:%S");
    // One write a line: lines of programs that log at once never mix.
    const std::string line = stamp + " " + QuotedName(requester) + " " + address + " " + text + "\n";
    ssize_t n;
    do {
        n = write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace request
