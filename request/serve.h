// The names of one request served, once the message is known to be a
// request and the book holds it: each name (a pattern's matches, the list
// of the files offered for FILES) weighed against the limits, sent by the
// plug-in folders in turn, noted in the book as soon as its run ended; then
// the reply for what was not sent, and the request's end.
#pragma once

#include <string>
#include <vector>

#include "netmail/net_message.h"
#include "platform/child_process.h"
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

// Where a plug-in run puts the sections: the lines of a section (the host's
// argument as text), the mode (N stored messages, P packets) and the output
// directory.
struct PluginOutput {
    std::string lines;
    char mode = 'N';
    std::string outDir;
};
// The request's own: --lines, --mode and --out.
PluginOutput OutputOf(const RequestOptions& o);

// The nine arguments of the host's call of the plug-in for one name.
std::vector<std::string> PluginArguments(const RequestOptions& o, const std::string& folder, const std::string& name,
                                         const std::string& robotAddress, const std::string& requesterName,
                                         const std::string& requesterAddress, const PluginOutput& output);

// A run of a folder's plug-in for one name, ended.
struct PluginEnd {
    std::string program;  // the plug-in, for the reasons
    dos::ChildEnd ran;
    bool done() const;     // it ended by itself with 254: the name is sent
    bool refused() const;  // it ended by itself with 255: its folder does not list the name
};
// Runs the plug-in of the folder for the name (the request's sender and
// addresses from `s`) and waits for its end. What the plug-in wrote to its
// standard error is shown only for a run that failed: one not done, not
// broken off by a stop signal, and not refused where `mayRefuse` (a name
// that one folder does not list is no fault). False, with the request's end
// in `failure`, when the plug-in cannot be started.
bool RunFolderPlugin(const Serving& s, const std::string& folder, const std::string& name, const PluginOutput& output,
               bool mayRefuse, PluginEnd* end, AnswerResult* failure);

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
