// Asking the robot again for what did not arrive: for every request with
// sections missing or damaged, one resend request (ask_message.h) into the
// requester's netmail directory (netmail_dir.h), for the tosser to send on.
#pragma once

#include <vector>

#include "join/inputs.h"
#include "join/options.h"
#include "join/requests.h"

namespace join {

// More sections wanted than this and the message asks for the file whole
// (no VORRESEND line: the robot takes the subject as an ordinary request),
// so that no control line grows without bound with a subject's count.
constexpr size_t kMostAsked = 1000;

// 0 when every request that is not whole got its message (with -n: could
// get one), 1 when one could not be written (or has nothing to ask with: no
// MSGID serial, no addresses), 2 when the directory cannot be used.
int RunAsk(const JoinOptions& o, const Scan& scan, const std::vector<Request>& requests);

}  // namespace join
