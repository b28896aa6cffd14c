// The section reader: what one message says as a section of a request. The
// plug-in sends a file as sections, each a netmail message whose subject is
// "NAME [k/M]" and whose text is, after its control lines:
//
//   (section 1 only: the lines of the host's header template)
//   section k of M of file FILE
//   (an empty line)
//   begin MODE FILE            (section 1 only)
//   data lines                 (all of them full but the file's last)
//   `                          (the last section only)
//   end                        (the last section only)
//   (an empty line, the tear line, the origin line; a tosser's lines after it)
//
// The reader finds these parts, checks and decodes every data line (without
// keeping the bytes: a tally of them and their hash), and tells where the
// data lines lie in the text, so that they can be read again and written in
// the order of the sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "join/uu_decode.h"

namespace join {

// "NAME [k/M]": false for any other subject.
bool ParseSubject(const std::string& subject, std::string& name, uint32_t& number, uint32_t& count);

struct Section {
    bool isSection = false;  // the subject and the section line of one
    std::string name;        // NAME of the subject
    uint32_t number = 0;     // k
    uint32_t count = 0;      // M
    std::string fileName;    // FILE of the section line
    // From the MSGID line: the sender's address text and the serial (eight
    // hexadecimal digits) where it has one.
    std::string msgidAddress;
    bool hasSerial = false;
    uint32_t serial = 0;
    // A resent section: its REPLY line names the MSGID of the section it
    // stands for ("ADDRESS SERIAL", the serial eight hexadecimal digits).
    bool hasReply = false;
    std::string replyAddress;
    uint32_t replySerial = 0;
    // Section 1: the begin line's mode (octal digits) and name, as written.
    bool hasBegin = false;
    uint32_t beginMode = 0;
    std::string beginName;
    bool hasTrailer = false;  // the "`" and "end" lines after the data
    // The data lines: from dataAt to dataEnd in the text.
    size_t dataAt = 0;
    size_t dataEnd = 0;
    DataTally data;
    // Why the section cannot be used ("" when it can): a damaged data line,
    // a section line that disagrees with the subject, a missing begin line.
    std::string bad;
};

// The section in the text of a message with the subject. `exportText`: the
// text of a message saved as text (lines ended by LF or CR LF, blanks at
// their ends dropped, "@MSGID:" taken for the control line).
Section ReadSection(const std::string& subject, const char* text, size_t size, bool exportText);

}  // namespace join
