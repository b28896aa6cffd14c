#include "join/ask_message.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "netmail/address.h"
#include "netmail/header_layout.h"
#include "netmail/message_text.h"
#include "platform/platform.h"

namespace join {

namespace {

// A NUL-ended field of the header: the text cut to the field's size - 1,
// NULs after it (the header starts zeroed).
void PutNulField(char* header, netmail::Field f, const std::string& text)
{
    const size_t n = std::min(text.size(), f.size - 1);
    std::memcpy(header + f.at, text.data(), n);
}

// "3,7/15 2:5020/1 f6d34009": the value of the VORRESEND line.
std::string ResendValue(const AskMessage& m)
{
    std::string list;
    for (uint32_t k : m.sections) {
        if (!list.empty()) list += ',';
        list += std::to_string(k);
    }
    return list + "/" + std::to_string(m.count) + " " + m.request;
}

// "Please send again sections 3, 7 of 15 of nodelist.zip (the request
// 2:5020/1 f6d34009)."
std::string ResendPlainLine(const AskMessage& m)
{
    if (m.sections.empty()) return "Please send " + m.subject + " again, whole (the request " + m.request + ").";
    return "Please send again " + SectionsOfText(m.sections, m.count) + " of " + m.subject + " (the request " +
           m.request + ").";
}

}  // namespace

std::string SectionsOfText(const std::vector<uint32_t>& sections, uint32_t count)
{
    std::string list;
    for (size_t i = 0; i < sections.size(); ++i) {
        if (i > 0) list += ", ";
        list += std::to_string(sections[i]);
    }
    return (sections.size() == 1 ? "section " : "sections ") + list + " of " + std::to_string(count);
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
    line(netmail::kIntlPrefix + netmail::ZoneNetNodeText(m.to).str() + " " + netmail::ZoneNetNodeText(m.from).str());
    if (m.from.point != 0) line(netmail::kFmptPrefix + std::to_string(m.from.point));
    if (m.to.point != 0) line(netmail::kToptPrefix + std::to_string(m.to.point));
    line(netmail::kMsgIdPrefix + netmail::MsgidText(netmail::AddressText(m.from), m.serial));
    if (!m.sections.empty()) line("\x01VORRESEND: " + ResendValue(m));
    line(ResendPlainLine(m));
    line("");
    line("--- vorlane-join " VORLANE_VERSION);
    out += '\0';
    return out;
}

std::string MessageDate(long long when)
{
    const time_t t = static_cast<time_t>(when);
    struct tm local;
    if (!localtime_r(&t, &local)) return "01 Jan 70  00:00:00";
    const int yy = local.tm_year % 100;  // the last two digits of the year, 1900 on
    dos::DateTime d;
    d.year = static_cast<uint16_t>(1900 + yy);
    d.month = static_cast<uint16_t>(local.tm_mon + 1);
    d.day = static_cast<uint16_t>(local.tm_mday);
    d.hour = static_cast<uint16_t>(local.tm_hour);
    d.minute = static_cast<uint16_t>(local.tm_min);
    d.second = static_cast<uint16_t>(local.tm_sec);
    std::string text = netmail::FtsDateText(d).str();
    // A year before 1900 (a clock set back that far) is written with its
    // minus sign: "05 Mar -50  06:07:08".
    if (yy < 0) text.replace(7, 2, std::to_string(yy));
    return text;
}

}  // namespace join
