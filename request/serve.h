// The names of one request served, once the message is known to be a
// request and the book holds it: each name (a pattern's matches, the list
// of the files offered for FILES) weighed against the limits, sent by the
// plug-in folders in turn, noted in the book as soon as its run ended; then
// the reply for what was not sent, and the request's end.
#pragma once

#include <string>
#include <vector>

#include "netmail/net_message.h"
#include "request/answer.h"
#include "request/book.h"
#include "request/listed.h"
#include "request/options.h"
#include "request/request_log.h"

namespace request {

struct Serving {
    const RequestOptions* options = nullptr;
    const netmail::NetMessage* message = nullptr;
    std::string where;  // the message's path, for the reasons
    RequestLog* log = nullptr;
    RequestBook* book = nullptr;
    BookEntry entry;
    std::vector<std::string> folders;
    std::string robotAddress;
    std::string requesterAddress;
};

// The request ends not answered, for the reason (behind the message's path).
AnswerResult NotAnswerable(const Serving& s, const std::string& why);
// A name as the log's lines and the reasons begin: "\"NAME\": ", quoted.
std::string Quoted(const std::string& name);
// A line of the log, of the requester.
void Log(const Serving& s, const std::string& line);

// The nine arguments of the host's call of the plug-in for one name.
std::vector<std::string> PluginArguments(const RequestOptions& o, const std::string& folder, const std::string& name,
                                         const std::string& robotAddress, const std::string& requesterName,
                                         const std::string& requesterAddress);

// The names of a subject as they are served: each once, a pattern's
// matches in its place.
struct Wanted {
    std::string name;
    int pattern = -1;  // the pattern of the subject it matched, or -1: asked by name
};
std::vector<Wanted> WantedNames(const std::vector<std::string>& asked, const std::vector<Offered>& offered,
                                std::vector<std::string>& patterns);

// The reply's addressing: from the robot to the requester, in the request's
// mode and output directory.
struct ReplyTarget;
ReplyTarget ReplyTargetOf(const Serving& s);
// A stop signal came: what was noted stays, the rest is for a retry.
AnswerResult StoppedBySignal(const Serving& s, int signal, const std::string& brokenName);
// Whether one more name of `size` bytes fits the requester's day under the
// limits: `fits`, and its words for the reply in `over` when not. False with
// the reason when the book cannot be read.
bool FitsTheDay(const Serving& s, const Limits& limits, uint64_t size, bool* fits, std::string* over,
                std::string* why);
// The last serial of the host's run file (false when it holds none).
bool HostLastSerial(const std::string& hostDir, uint32_t& serial);

// Serves the request's names and sends the reply; the answer for the host.
AnswerResult ServeRequest(Serving& s, const std::vector<std::string>& asked);

}  // namespace request
