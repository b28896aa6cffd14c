// Stored messages put into a netmail directory (*.msg) that the requester's
// tosser sends on, numbered as the plug-in numbers its sections: never 0 or
// 1 (1.msg is the highwater mark of the area, 0 no message number); the
// search starts at the number lastread holds (2 when there is none, it
// cannot be opened for reading and writing, holds fewer than two bytes or a
// number below 2), takes the first number whose name no entry has in any
// letter case, and goes on at 2 after 65535. A message is written without
// a name (or under a temporary one), synced, linked under its number
// without replacing anything, and the directory synced: a tosser never
// finds a part of one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace join {

struct NetmailDir {
    std::string dir;   // as given, for naming it
    int dirFd = -1;
    uint16_t next = 2; // where the search for the next number starts
    std::vector<std::string> names;  // the names of the directory as listed when it was opened
    std::vector<std::string> taken;  // the names of the directory, letters in lower case, sorted
};

// Opens the directory, lists its names once and reads its lastread; false
// with the reason when it cannot.
bool OpenNetmailDir(const std::string& dir, NetmailDir* area, std::string* why);
void CloseNetmailDir(NetmailDir& area);

// The message stored under the first free number, that number in `number`;
// false with the reason when it cannot be stored.
bool StoreMessage(NetmailDir& area, const std::string& bytes, uint16_t* number, std::string* why);

}  // namespace join
