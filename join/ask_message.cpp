#include "join/ask_message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "netmail/address.h"
#include "netmail/header_layout.h"

namespace join {

namespace {

// A NUL-ended field of the header: the text cut to the field's size - 1,
// NULs after it (the header starts zeroed).
void PutNulField(char* header, netmail::Field f, const std::string& text)
{
    const size_t n = std::min(text.size(), f.size - 1);
    std::memcpy(header + f.at, text.data(), n);
}

}  // namespace

std::string ResendValue(const AskMessage& m)
{
    std::string list;
    for (uint32_t k : m.sections) {
        if (!list.empty()) list += ',';
        list += std::to_string(k);
    }
    return list + "/" + std::to_string(m.count) + " " + m.request;
}

std::string ResendPlainLine(const AskMessage& m)
{
    if (m.sections.empty()) return "Please send " + m.subject + " again, whole (the request " + m.request + ").";
    std::string list;
    for (size_t i = 0; i < m.sections.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(m.sections[i]);
    }
    return std::string("Please send again ") + (m.sections.size() == 1 ? "section " : "sections ") + list + " of " +
           std::to_string(m.count) + " of " + m.subject + " (the request " + m.request + ").";
}

std::string AskMessageBytes(const AskMessage& m)
{
    namespace h = netmail::stored_header;
    std::string out(h::kBytes, '\0');
    char* header = out.data();
    PutNulField(header, h::kFromName, m.fromName);
    PutNulField(header, h::kToName, m.toName);
    PutNulField(header, h::kSubject, m.subject);
    PutNulField(header, h::kDate, m.date);
    netmail::PutWord(header, h::kDestNode, m.to.node);
    netmail::PutWord(header, h::kOrigNode, m.from.node);
    netmail::PutWord(header, h::kOrigNet, m.from.net);
    netmail::PutWord(header, h::kDestNet, m.to.net);
    // Times read, cost, reply and next reply stay 0; so do the zones and
    // points, which INTL, FMPT and TOPT give.
    netmail::PutWord(header, h::kAttributes, kAskAttributes);
    auto line = [&](const std::string& text) { out += text + "\r"; };
    line("\x01INTL " + netmail::ZoneNetNodeText(m.to).str() + " " + netmail::ZoneNetNodeText(m.from).str());
    if (m.from.point != 0) line("\x01" "FMPT " + std::to_string(m.from.point));
    if (m.to.point != 0) line("\x01TOPT " + std::to_string(m.to.point));
    line("\x01MSGID: " + netmail::MsgidText(netmail::AddressText(m.from), m.serial));
    if (!m.sections.empty()) line("\x01VORRESEND: " + ResendValue(m));
    line(ResendPlainLine(m));
    line("");
    line("--- vorlane-join " VORLANE_VERSION);
    out += '\0';
    return out;
}

std::string MessageDate(long long when)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(when);
    struct tm local;
    if (!localtime_r(&t, &local)) return "01 Jan 70  00:00:00";
    char text[32];
    std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", local.tm_mday % 100, kMonths[local.tm_mon % 12],
                  local.tm_year % 100, local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
    return text;
}

}  // namespace join
