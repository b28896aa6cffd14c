/*
 * Walks the requests in order and turns each incomplete one into a single message, addressed from
 * a scanned copy that carries addresses. The wanted sections are gathered first, since their
 * number decides between a list and a request for the whole file. A request that cannot be asked
 * for sets the result to 1 and the loop goes on, while an unusable directory ends the run with 2
 * before any request is looked at. List-only runs take the same path but neither open the
 * directory nor store anything.
 */
#include "join/ask.h"

#include <algorithm>
#include <ctime>

#include "join/ask_message.h"
#include "join/directory.h"
#include "join/netmail_dir.h"
#include "join/part_files.h"
#include "join/quoted_names.h"

namespace join {

namespace {

// The first serial of the run's MSGIDs, from the clock: seconds and
// sixteenths of a second, so that runs one after another do not meet.
uint32_t ClockSerial(const timespec& now)
{
    // The division yields 0 to 15, which fills the four bits freed by the shift: half a second
    // past second 100 gives 100 * 16 + 8 = 1608. The cast keeps the low 32 bits, so values come
    // round again after 2^28 seconds, about eight and a half years.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) << 4 | static_cast<uint64_t>(now.tv_nsec / 62500000));
}

// The copy that gives the names and addresses: the first one of a message
// (a text export has none).
const Copy* AddressedCopy(const Scan& scan, const Request& r)
{
    for (size_t c : r.copies) {
        if (scan.copies[c].hasAddresses) return &scan.copies[c];
    }
    return nullptr;
}

// The sections of the request to ask for again, ascending: the missing ones
// and those that cannot be used.
std::vector<uint32_t> WantedSections(const Request& r)
{
    std::vector<uint32_t> wanted(r.damaged.begin(), r.damaged.end());
    for (const auto& [from, to] : r.missing) {
        // The 64-bit counter can pass an upper bound of 4294967295, where a 32-bit one would wrap
        // and loop on. Filling stops once the list exceeds kMostAsked, so a huge gap costs little
        // memory.
        for (uint64_t k = from; k <= to && wanted.size() <= kMostAsked; ++k) wanted.push_back(static_cast<uint32_t>(k));
    }
    std::sort(wanted.begin(), wanted.end());
    // unique drops only neighbouring duplicates, hence the sort before it.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return wanted;
}

}  // namespace

int RunAsk(const JoinOptions& o, const Scan& scan, const std::vector<Request>& requests)
{
    NetmailDir area;
    if (!o.listOnly) {
        std::string why;
        if (!OpenNetmailDir(o.askDir, &area, &why)) {
            SayErr("vorlane-join: " + why);
            return 2;
        }
        RemoveStaleParts(area.dirFd, area.names, std::time(nullptr));
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint32_t serial = ClockSerial(now);
    const std::string date = MessageDate(now.tv_sec);
    int code = 0;
    for (const Request& r : requests) {
        const std::string label = RequestLabel(r);
        if (r.missing.empty() && r.bad.empty()) {
            if (o.listOnly) SayOut(label + ": whole, nothing to ask");
            continue;
        }
        const std::vector<uint32_t> wanted = WantedSections(r);
        if (wanted.empty()) {
            SayErr(label + ": not asked: " + r.bad);
            code = 1;
            continue;
        }
        const Copy* copy = AddressedCopy(scan, r);
        if (!r.hasSerial || !copy) {
            SayErr(label + ": not asked: " +
                   (!r.hasSerial ? std::string("its sections have no MSGID serial to name the request by")
                                 : std::string("its sections were read from text exports, which give no addresses")));
            code = 1;
            continue;
        }
        AskMessage m;
        // Sender and recipient change places: the message goes back to where the copy came from.
        m.fromName = copy->toName;
        m.toName = copy->fromName;
        m.from = copy->to;
        m.to = copy->from;
        m.subject = r.name;
        m.date = date;
        m.serial = serial++;
        m.count = r.count;
        m.request = netmail::MsgidText(r.msgidAddress, r.firstSerial);  // the MSGID of its section 1
        const bool whole = wanted.size() > kMostAsked;
        // For the whole file the section list stays empty.
        if (!whole) m.sections = wanted;
        const std::string what = whole ? "the whole file (more than " + std::to_string(kMostAsked) + " of " +
                                             std::to_string(r.count) + " sections wanted)"
                                       : SectionsOfText(wanted, r.count);
        const std::string asked = QuotedName(netmail::AddressText(m.to)) + " for " + what + " (the request " +
                                  QuotedName(m.request) + ")";
        if (o.listOnly) {
            SayOut(label + ": would ask " + asked);
            continue;
        }
        std::string why;
        uint16_t number = 0;
        if (!StoreMessage(area, AskMessageBytes(m), &number, &why)) {
            SayErr(label + ": not asked: " + why);
            code = 1;
            continue;
        }
        SayOut(label + ": asked " + asked + " in " + PathIn(o.askDir, std::to_string(number) + ".msg"));
    }
    CloseNetmailDir(area);
    std::fflush(stdout);
    return code;
}

}  // namespace join
