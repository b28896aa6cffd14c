// The files of the sections and their final names: a stored message takes
// the first free number of the netmail directory from where the search
// stands, a packet the name of its serial. Every name is given by a link
// that never replaces an entry, so a name that is taken (in any letter case)
// moves the message on to the next number and the packet to the next serial.
// The stream's thread's alone; every file operation goes through the
// platform the stage was handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text255.h"
#include "ftn/ftn_module.h"
#include "ftn/serial_store.h"
#include "ftn/work_file.h"
#include "platform/platform.h"

namespace ftn {

// Where the files go, fixed when the output starts.
struct NamingPlace {
    common::Text255 dir;               // ends in a backslash
    int dirHandle = -1;
    int dirError = 0;          // the directory cannot be opened or written
    bool unnamedFiles = true;  // the file system has unnamed files
    bool syncFileSystem = true;  // one sync of its file system reaches the storage, else each file is flushed
};

// One section's file: unnamed, or under a work name.
struct SectionFile {
    int handle = -1;
    common::Text255 workPath;
    size_t serialAt = 0;       // where the MSGID serial stands in the file
    int serialCount = 0;       // how many of its eight characters the line holds
    common::Text255 serial;            // its MSGID serial, once given
    uint64_t made = 0;         // which serial of the run that is
};

// Where the numbers of stored messages go on (never 0 or 1): lastread is
// read on the first run into a directory; afterwards the search starts
// behind the number the last message took.
struct NumberSearch {
    common::Text255 dir;
    bool resume = false;
    uint16_t next = 2;
};

// Opens the directory and learns whether it has unnamed files (one is made
// and closed) and whether one sync of its file system reaches the storage.
NamingPlace OpenNamingPlace(dos::Platform& platform, const common::Text255& dir);
void CloseNamingPlace(dos::Platform& platform, NamingPlace& place);

// A new file for a section (under one of the run's work names where the
// directory has no unnamed files). Empty, or why it cannot be made.
std::string CreateSectionFile(dos::Platform& platform, WorkNames& names, const NamingPlace& place,
                              SectionFile& file);
// The file is closed; an unnamed one vanishes, a work name is removed.
void DiscardSectionFile(dos::Platform& platform, SectionFile& file);

// Gives the file the host's next MSGID serial (the counter goes into the
// first one of a host) and writes it into the file's MSGID line; the run
// file does not hold it yet. Empty, or why it could not be written.
std::string GiveSerial(dos::Platform& platform, SerialStore& serials, const NamingPlace& place, SectionFile& file,
                       uint8_t counter);

// Names the section's file, which holds its serial, in turn; the module's
// counter steps on. Empty, or why it could not be named.
std::string NameStoredMessage(dos::Platform& platform, const NamingPlace& place, SectionFile& file,
                              FtnModule& messages, NumberSearch& search);
// A packet is named by its serial. A name that is taken gives the packet the
// next serial: written into its MSGID line, the file forced to the disk and
// the serial into the run file, forced to the disk too, before the next
// name is tried, so that a name is only ever given to bytes on the disk.
std::string NamePacket(dos::Platform& platform, SerialStore& serials, const NamingPlace& place, SectionFile& file,
                       FtnModule& packets);

// What lastread of a netmail directory gives: its first two bytes, low byte
// first, when it opens for reading and writing and holds two bytes.
struct Lastread {
    enum State { Missing, Unusable, TooShort, Holds };
    State state = Missing;
    int code = 0;       // why it could not be opened (Missing, Unusable)
    uint16_t held = 0;  // the number it holds (Holds)
};
Lastread ReadLastread(const common::Text255& netmailDir);
// The number the search of a first run into the directory starts at: what
// lastread holds, 2 when it gives nothing or a number below 2.
uint16_t FirstNumber(const Lastread& lastread);

// Makes the search start for the directory: from lastread on the first run
// into it.
void StartNumberSearch(NumberSearch& search, const common::Text255& dir);

}  // namespace ftn
