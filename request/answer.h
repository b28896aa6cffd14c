// One request answered: the message checked, the plug-in started for each
// name as the host starts it, a reply for what could not be sent.
#pragma once

#include <string>
#include <vector>

#include "netmail/net_message.h"
#include "request/options.h"
#include "request/request_log.h"

namespace request {

enum class Outcome {
    kAnswered,         // every name sent or told in the reply
    kAlreadyAnswered,  // answered before (another program, an earlier run)
    kNotRequest,       // not to the robot, from the robot, no names
    kNotWhole,         // cut short or still being written
    kNotAnswerable,    // a plug-in run failed, the host tree is not there, ...
    kStopped,          // a break or a stop signal came: the rest is left for a retry
};

struct AnswerResult {
    Outcome outcome = Outcome::kNotAnswerable;
    std::string reason;  // for the person: why it is not answered
};

// The plug-in folders to ask: those of the options (each must hold a
// vorlane), or every folder under HOST/PLUGINS/ that holds one, in name
// order. False with the reason when there is none, or one is missing.
bool FindFolders(const RequestOptions& options, std::vector<std::string>* folders, std::string* why);

// The program of a folder: HOST/PLUGINS/<folder>/vorlane.
std::string PluginProgram(const std::string& hostDir, const std::string& folder);

// Answers the message read from `where` (a path, for the reasons).
// Each name, and each message that is not answered, gets a line in `log`.
AnswerResult AnswerMessage(const RequestOptions& options, const netmail::NetMessage& message,
                           const std::string& where, RequestLog& log);

}  // namespace request
