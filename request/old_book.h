// The answered-requests file of the earlier layout,
// HOST/PLUGINS/vorlane.answered: one key a line, 16 hexadecimal digits of a
// hash of the request's sender, address, and MSGID (or date and subject).
// The book takes its keys over once, so that an upgraded node answers no old
// request again.
#pragma once

#include <string>
#include <vector>

#include "netmail/net_message.h"

namespace request {

// The key the earlier layout gave a request.
std::string OldBookKey(const netmail::NetMessage& message, const netmail::Address& from,
                       const std::string& msgid);

// Reads the file's keys whole. True with no keys when the file is not
// there; false with the reason when it cannot be read whole (a read that
// fails, a file larger than the earlier layout ever let it grow, no regular
// file). A line cut short by a failure of the earlier program is no key.
bool ReadOldBook(const std::string& hostPath, std::vector<std::string>* keys, bool* found, std::string* why);

}  // namespace request
