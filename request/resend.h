// A requester asks again for the sections a route lost: a request whose
// text holds the control line
//   ^AVORRESEND: 3,7/15 2:5020/1 f6d34009
// (the sections wanted, the request's count, the first section's MSGID).
// When the book holds that request as sent to the one who asks, of the file
// his subject names, and the file is still the one sent (size, time,
// SHA-256), only those sections go out: the plug-in runs into a scratch
// directory of the host, and its sections of those numbers are sent again,
// their text the same bytes, each with a REPLY line naming the MSGID of the
// section it stands for. Else the file is sent whole, and the reply says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "request/listed.h"
#include "request/serve.h"

namespace request {

struct ResendAsk {
    bool present = false;
    std::vector<uint64_t> sections;  // as asked, in order, each once
    uint64_t count = 0;
    std::string firstMsgid;          // "ADDR SERIAL"
};

// The control line of the text, when it has one that reads.
ResendAsk ReadResendAsk(const std::string& text);

struct ResendResult {
    enum End { kSent, kWhole, kOverLimit, kFailed } end = kWhole;
    std::string words;     // kWhole, kOverLimit: the reply's words
    AnswerResult failure;  // kFailed: how the request ends
};

// Serves the name at `place` as a resend of some of its sections; `listed`
// is what the name stands for.
ResendResult ServeResend(Serving& s, const std::string& name, const Listed& listed, int place, const ResendAsk& ask);

}  // namespace request
