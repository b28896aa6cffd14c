#include "join/requests.h"

#include <algorithm>

#include "join/letter_case.h"
#include "join/quoted_names.h"
#include "netmail/net_message.h"

namespace join {

namespace {

bool SameRequestKey(const Section& a, const Section& b)
{
    return a.name == b.name && a.count == b.count && a.fileName == b.fileName && a.msgidAddress == b.msgidAddress &&
           a.hasSerial == b.hasSerial;
}

bool KeyBefore(const Section& a, const Section& b)
{
    if (a.name != b.name) return a.name < b.name;
    if (a.count != b.count) return a.count < b.count;
    if (a.fileName != b.fileName) return a.fileName < b.fileName;
    if (a.msgidAddress != b.msgidAddress) return a.msgidAddress < b.msgidAddress;
    if (a.hasSerial != b.hasSerial) return a.hasSerial;
    if (a.serial != b.serial) return a.serial < b.serial;
    return a.number < b.number;
}

// Whether `b` (after `a` in the order of serials) belongs to a's run: its
// number is higher, and the serials between them are at least the sections
// between them and fewer than that plus the whole count (a later run's
// serials lie behind all of an earlier one's). Copies of one message (the
// same number and serial) are of one run.
bool SameRun(const Section& a, const Section& b)
{
    if (!b.hasSerial) return true;
    if (a.number == b.number) return a.serial == b.serial;
    if (b.number < a.number) return false;
    const uint64_t serials = b.serial - a.serial;
    const uint64_t sections = b.number - a.number;
    return serials >= sections && serials - sections < b.count;
}

bool SameContent(const Section& a, const Section& b)
{
    return a.data.hash.value == b.data.hash.value && a.data.bytes == b.data.bytes && a.data.lines == b.data.lines &&
           a.hasTrailer == b.hasTrailer && a.hasBegin == b.hasBegin && a.beginName == b.beginName &&
           a.beginMode == b.beginMode;
}

std::string Label(const Request& r, bool withMsgid)
{
    if (!withMsgid) return QuotedName(r.name);
    std::string label = QuotedName(r.name) + " (";
    if (!r.fileName.empty() && r.fileName != r.name) label += "file " + QuotedName(r.fileName) + ", ";
    if (r.hasSerial) {
        label += "MSGID " + QuotedName(r.msgidAddress) + " " + netmail::MsgidSerialText(r.firstSerial);
    } else {
        label += r.msgidAddress.empty() ? "no MSGID" : "MSGID " + QuotedName(r.msgidAddress);
    }
    return label + ")";
}

// One copy of every section, and the checks of the whole: all sections but
// the last hold the same number of full lines, the last no more of them and
// the trailer.
void Choose(const Scan& scan, Request& r)
{
    std::vector<size_t> sorted = r.copies;
    std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
        return scan.copies[a].section.number < scan.copies[b].section.number;
    });
    std::vector<size_t> chosen;
    uint32_t expected = 1;
    for (size_t i = 0; i < sorted.size();) {
        const uint32_t k = scan.copies[sorted[i]].section.number;
        size_t end = i;
        while (end < sorted.size() && scan.copies[sorted[end]].section.number == k) ++end;
        if (k > expected) r.missing.push_back({expected, k - 1});
        expected = k + 1;
        size_t good = kNone;
        for (size_t at = i; at < end; ++at) {
            const size_t c = sorted[at];
            const Section& s = scan.copies[c].section;
            if (!s.bad.empty()) continue;
            if (good == kNone) {
                good = c;
            } else if (!SameContent(scan.copies[good].section, s) && r.bad.empty()) {
                r.bad = "section " + std::to_string(k) + ": two copies differ (" + CopyPlace(scan, scan.copies[good]) + "; " +
                        CopyPlace(scan, scan.copies[c]) + ")";
            }
        }
        if (good == kNone) {
            r.damaged.push_back(k);
            if (r.bad.empty()) {
                r.bad = "section " + std::to_string(k) + " does not decode: " + scan.copies[sorted[i]].section.bad + " (" +
                        CopyPlace(scan, scan.copies[sorted[i]]) + ")";
            }
        }
        chosen.push_back(good);
        i = end;
    }
    if (expected <= r.count) r.missing.push_back({expected, r.count});
    if (!r.missing.empty() || !r.bad.empty()) return;
    r.chosen = chosen;
    const Section& first = scan.copies[r.chosen[0]].section;
    const uint32_t lines = first.data.lines;
    for (uint32_t k = 1; k <= r.count; ++k) {
        const Copy& copy = scan.copies[r.chosen[k - 1]];
        const Section& s = copy.section;
        const bool last = k == r.count;
        std::string why;
        if (!last && s.hasTrailer) {
            why = "an end line before the last section";
        } else if (last && !s.hasTrailer) {
            why = "no end line: the text is cut short";
        } else if (!last && (s.data.lines != lines || s.data.shortLines != 0)) {
            why = "not as many full lines as section 1";
        } else if (last && (s.data.lines > lines || s.data.shortLines > (s.data.lastShort ? 1u : 0u))) {
            why = "more lines than section 1, or a short line before its last";
        }
        if (!why.empty()) {
            r.bad = "section " + std::to_string(k) + ": " + why + " (" + CopyPlace(scan, copy) + ")";
            r.damaged.push_back(k);
            return;
        }
    }
}

// "NAME [k/M] (PLACE)" of a resent section, for its note.
std::string ResentLabel(const Scan& scan, const Copy& copy)
{
    const Section& s = copy.section;
    return QuotedName(s.name) + " [" + std::to_string(s.number) + "/" + std::to_string(s.count) + "] (" + CopyPlace(scan, copy) + ")";
}

// A resent section into the request whose section its REPLY names: one of
// the same name and MSGID address whose serials hold the REPLY's serial.
// There it must be that section (its number the REPLY's, the same count and
// file), else it is named and left out.
void TakeResent(const Scan& scan, size_t c, std::vector<Request>& requests, std::vector<std::string>& notes)
{
    const Copy& copy = scan.copies[c];
    const Section& s = copy.section;
    for (Request& r : requests) {
        if (r.name != s.name || !r.hasSerial || r.msgidAddress != s.replyAddress) continue;
        const uint32_t offset = s.replySerial - r.firstSerial;
        if (offset >= r.count) continue;
        const uint32_t k = offset + 1;
        std::string why;
        if (s.count != r.count) {
            why = "its request has " + std::to_string(r.count) + " sections";
        } else if (s.number != k) {
            why = "its REPLY names section " + std::to_string(k);
        } else if (s.fileName != r.fileName) {
            why = "its section line names another file than its request's";
        }
        if (why.empty()) {
            r.copies.push_back(c);
        } else {
            notes.push_back(ResentLabel(scan, copy) + ": a resent section that disagrees with its request " +
                            RequestLabelWithMsgid(r) + ": " + why + "; ignored");
        }
        return;
    }
    notes.push_back(ResentLabel(scan, copy) + ": a resent section of a request not found here (REPLY " +
                    QuotedName(s.replyAddress) + " " + netmail::MsgidSerialText(s.replySerial) +
                    "); kept for a later run with the original's sections");
}

}  // namespace

std::vector<Request> FindRequests(const Scan& scan, const std::string& only, std::vector<std::string>& notes)
{
    std::string pickName;
    uint32_t pickSerial = 0;
    // "NAME SERIAL": the name and the eight hexadecimal digits of a MSGID
    // serial, read as a MSGID's value is.
    const bool pick = netmail::SplitMsgid(only, pickName, pickSerial);
    auto named = [&](const std::string& name) {
        return only.empty() || SameNoCase(name, only) || (pick && SameNoCase(name, pickName));
    };
    std::vector<size_t> order, resent;
    for (size_t i = 0; i < scan.copies.size(); ++i) {
        if (!named(scan.copies[i].section.name)) continue;
        // A resent section names its robot's own earlier section: a REPLY
        // to another address (the requester's request, as a reply of any
        // program may carry) leaves it an ordinary section.
        const Section& section = scan.copies[i].section;
        const bool isResent = section.hasReply && section.replyAddress == section.msgidAddress;
        (isResent ? resent : order).push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return KeyBefore(scan.copies[a].section, scan.copies[b].section); });
    std::vector<Request> requests;
    const Section* last = nullptr;
    for (size_t i : order) {
        const Section& s = scan.copies[i].section;
        if (!last || !SameRequestKey(*last, s) || !SameRun(*last, s)) {
            Request r;
            r.name = s.name;
            r.count = s.count;
            r.fileName = s.fileName;
            r.msgidAddress = s.msgidAddress;
            r.hasSerial = s.hasSerial;
            r.firstSerial = s.serial - (s.number - 1);
            requests.push_back(r);
        }
        requests.back().copies.push_back(i);
        last = &s;
    }
    // "NAME SERIAL": of the requests of that name, the one of that serial.
    if (pick) {
        std::erase_if(requests, [&](const Request& r) {
            return !SameNoCase(r.name, only) && !(r.hasSerial && r.firstSerial == pickSerial);
        });
    }
    for (size_t c : resent) TakeResent(scan, c, requests, notes);
    for (Request& r : requests) Choose(scan, r);
    for (size_t i = 0; i < requests.size(); ++i) {
        for (size_t j = 0; j < requests.size(); ++j) {
            if (i != j && requests[i].name == requests[j].name) requests[i].nameTwice = true;
        }
    }
    // In the order the scan met them: the first copy of each.
    auto first = [](const Request& r) { return *std::min_element(r.copies.begin(), r.copies.end()); };
    std::stable_sort(requests.begin(), requests.end(),
                     [&](const Request& a, const Request& b) { return first(a) < first(b); });
    return requests;
}

std::string RequestLabel(const Request& r) { return Label(r, r.nameTwice); }

std::string RequestLabelWithMsgid(const Request& r) { return Label(r, true); }

std::string RequestPick(const Request& r)
{
    return r.hasSerial ? QuotedName(r.name) + " " + netmail::MsgidSerialText(r.firstSerial) : std::string();
}

std::string MissingText(const Request& r)
{
    std::string list;
    uint64_t count = 0;
    for (const auto& [from, to] : r.missing) {
        if (!list.empty()) list += ", ";
        list += std::to_string(from);
        if (to >= from + 2) list += "-" + std::to_string(to);
        else if (to == from + 1) list += ", " + std::to_string(to);
        count += to - from + 1;
    }
    return std::string(count == 1 ? "section " : "sections ") + list + " of " + std::to_string(r.count) + " missing";
}

}  // namespace join
