// A section the output stage has begun and not yet named: its file, and
// what the stream's thread learnt of it when it began.
#pragma once

#include <string>

#include "ftn/section_naming.h"

namespace ftn {

struct Section {
    SectionFile file;
    bool sending = false;      // its message is written: the addresses parse and its file can be made
    bool fileHanded = false;   // its file is made, or its first piece makes it
    bool dropped = false;      // not handed over: its text only goes into the temporary file
    std::string failure;       // why it cannot be delivered, found when it began
};

}  // namespace ftn
