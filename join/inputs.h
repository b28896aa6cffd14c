// The messages of the paths on the command line: stored messages (*.msg),
// packets (*.pkt, and a flow outbound's *.out, *.cut, *.dut, *.hut, *.iut;
// of one message or many, read a message at a time), text
// exports (any other file: messages saved as text, each found by its subject
// line), and directories of stored messages and packets. Every message whose
// subject is that of a section is read by the section reader; what it found
// is kept with the place of its text, not the text itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "join/section_reader.h"
#include "netmail/net_message.h"

namespace join {

enum class InputKind { StoredMessage, Packet, TextExport };

struct Input {
    std::string path;
    InputKind kind = InputKind::StoredMessage;
};

struct Copy {
    Section section;
    size_t input = 0;     // index into Scan::inputs
    uint64_t textAt = 0;  // offset of the message's text in the file
    uint32_t message = 0; // the message's number in a packet or text export (from 1); 0 for a *.msg
    // The message's names and 4D addresses (INTL, FMPT and TOPT over its
    // header's): a stored message's and a packed one's; a text export has
    // none.
    bool hasAddresses = false;
    std::string fromName;
    std::string toName;
    netmail::Address from;
    netmail::Address to;
};

struct Scan {
    std::vector<Input> inputs;
    std::vector<Copy> copies;
    std::vector<std::string> notes;  // inputs that could not be read, for standard error
    bool usageError = false;         // a path that is not there
};

// Reads the path into the scan: a file by its kind, a directory's stored
// messages and packets (in the order of their names, messages by number).
void ScanPath(const std::string& path, Scan& scan);

// "PATH", or "PATH, message N" for one of a packet or a text export.
std::string CopyPlace(const Scan& scan, const Copy& copy);

}  // namespace join
