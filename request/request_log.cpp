#include "request/request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "request/names.h"

namespace request {

RequestLog::~RequestLog()
{
    if (fd_ >= 0) close(fd_);
}

bool RequestLog::Open(const std::string& path, std::string* why)
{
    if (path.empty()) return true;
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
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // One write a line: lines of programs that log at once never mix.
    const std::string line = std::string(stamp) + " " + QuotedName(requester) + " " + address + " " + text + "\n";
    ssize_t n;
    do {
        n = write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace request
