// The record a sysop reads (--log FILE): one line per name and per message
// refused, in the style of a tosser's log: the date and time, the
// requester's name and address, the name, what came of it. A stranger's
// bytes in it are quoted as in the reply (control bytes as ^X, cut at 72).
#pragma once

#include <string>

namespace request {

class RequestLog {
public:
    RequestLog() = default;
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    ~RequestLog();

    // Opens the file to append to (made when missing); an empty path logs
    // nothing. False with the reason when it cannot be opened.
    bool Open(const std::string& path, std::string* why);
    // One line: "<date> <time> <name> <address> <text>".
    void Line(const std::string& requester, const std::string& address, const std::string& text);

private:
    int fd_ = -1;
};

}  // namespace request
