// The requests found among the sections: a request is the name of the
// subject, the count of sections, the file its section lines name and the
// sender's address of the MSGID lines; where one name was sent more than
// once, the MSGID serials part the runs (each run's serials rise with its
// sections, and a later run's come after all of an earlier one's). For each
// request one copy of every section is chosen, or the request is found
// incomplete (the numbers missing) or bad (the section that does not decode
// and why).
//
// A resent section (one with a REPLY line, sent again on a resend request)
// has a MSGID of its own: it is not part of a run by its serial but taken
// into the request whose section its REPLY names, as one more copy of that
// section.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "join/inputs.h"

namespace join {

struct Request {
    std::string name;      // of the subject
    uint32_t count = 0;    // M
    std::string fileName;  // of the section lines
    std::string msgidAddress;
    bool hasSerial = false;
    uint32_t firstSerial = 0;  // section 1's serial (the run's serials are consecutive)
    std::vector<size_t> copies;   // every copy of the run, indices into Scan::copies
    std::vector<size_t> chosen;   // when none is missing: the copy of section k at k-1
    // The numbers missing, as runs from..to (a count from a subject can be
    // large: nothing here grows with it, only with the copies).
    std::vector<std::pair<uint32_t, uint32_t>> missing;
    std::string bad;       // "section 7: ..." when a section cannot be used
    std::vector<uint32_t> damaged;  // the numbers of the sections that cannot be used, ascending
    bool nameTwice = false; // another request has the same name
};

constexpr size_t kNone = static_cast<size_t>(-1);

// The requests of the scan, in the order of their first copies. `only`: just
// the requests of that name (letters compared without case), or, as "NAME
// SERIAL", the one of them whose MSGID serial (eight hexadecimal digits) is
// that; "" for all. `notes` gets a line for every resent section that is
// not taken: one whose request is not among the copies, or one that
// disagrees with the request its REPLY names.
std::vector<Request> FindRequests(const Scan& scan, const std::string& only, std::vector<std::string>& notes);

// "name", or "name (MSGID address serial)" when the name has several
// requests; quoted (quoted_names.h).
std::string RequestLabel(const Request& r);
// "name (MSGID address serial)", whether or not the name has several.
std::string RequestLabelWithMsgid(const Request& r);
// The -r value that takes the request alone ("NAME SERIAL"), "" when it has
// no serial.
std::string RequestPick(const Request& r);

// "sections 1, 7 of 18 missing" ("section 3 of 18 missing"; runs of numbers as "3-9").
std::string MissingText(const Request& r);

}  // namespace join
