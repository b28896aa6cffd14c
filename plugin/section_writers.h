// The writers a finished section is handed to, by output mode. They are the
// stored message writer and the packet writer; tests put recording writers in
// their place.
#pragma once

#include "ftn/message_writer.h"
#include "ftn/packet_writer.h"

struct SectionWriters {
    decltype(&SendSectionAsMessage) message = &SendSectionAsMessage;  // mode "N"
    decltype(&SendSectionAsPacket) packet = &SendSectionAsPacket;     // mode "P"
    // Worker threads of the output stage for the writers above (0: none, as
    // in the tests; the program sets the machine's).
    int workers = 0;
};

extern SectionWriters g_writers;
