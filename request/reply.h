// The reply to a request that could not be served in full: one netmail from
// the robot to the requester, through the writers of the sections (the
// output stage, in the same mode and directory), its MSGID from the host's
// serial sequence under the host's lock.
#pragma once

#include <string>
#include <vector>

namespace request {

struct ReplyEntry {
    enum Why { kNotFound, kBeyondMax, kNotAName, kNotListName, kOverLimit, kEmpty, kNoMatch, kPattern, kSentWhole } why;
    std::string name;    // as the request has it
    std::string detail = std::string();  // kOverLimit: which limit, and when it frees; kPattern: its matches; kSentWhole: why
};

// The reply's text, lines ended by CR LF: each entry quoted (QuotedName)
// with its reason; a closing line when other names were sent.
std::string ReplyText(const std::string& robotName, int maxNames, const std::vector<ReplyEntry>& entries,
                      bool othersSent);

struct ReplyTarget {
    std::string hostDir;  // host path ending in "/"
    std::string folder;   // the plug-in folder whose vorlane.cfg gives the origin and the packet password
    char mode = 'N';
    std::string outDir;   // host path ending in "/"
    std::string robotName;
    std::string robotAddress;
    std::string requesterName;
    std::string requesterAddress;
    std::string replyTo;  // the MSGID the message answers (its REPLY line), "" for none
};

constexpr const char* kReplySubject = "Your file request";

// Writes the reply. True when it was delivered; else false with the reason.
bool SendReply(const ReplyTarget& target, const std::string& text, std::string* why);
// Writes one message of the subject and the text (lines ended by CR LF) the
// same way.
bool SendMessage(const ReplyTarget& target, const std::string& subject, const std::string& text, std::string* why);

}  // namespace request
