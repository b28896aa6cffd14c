/*
 * Builds what the request tests feed to the program and reads back what it leaves. A Request
 * becomes either a stored message or a packet; both take their text from RequestText and their
 * numbers from Word, so the two forms carry the same control lines. The host tree holds either the
 * real plug-in or a shell script that logs its calls, and SpyCalls parses that log, so the script
 * and the parser must change together.
 */
#include "tests/request/request_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "tests/support/crashmail.h"

using testsupport::ListDir;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::WriteHostFile;

namespace requesttest {

namespace {

// Low byte first, whatever the machine's own order: 5020 is 0x139C and goes out as 9C 13.
void Word(std::string& out, int value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Takes exactly size bytes: a longer text is cut, a shorter one filled with zeros. A text that
// fills the field has no closing zero.
void Field(std::string& out, const std::string& text, size_t size)
{
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    out += f;
}

}  // namespace

std::string RequestText(const Request& r)
{
    std::string t = r.firstLine.empty() ? std::string() : r.firstLine + "\r";
    t += "\x01INTL " + std::to_string(r.toZone) + ":" + std::to_string(r.toNet) + "/" +
                    std::to_string(r.toNode) + " " + std::to_string(r.fromZone) + ":" + std::to_string(r.fromNet) +
                    "/" + std::to_string(r.fromNode) + "\r";
    if (r.fromPoint != 0) t += "\x01" "FMPT " + std::to_string(r.fromPoint) + "\r";
    if (r.toPoint != 0) t += "\x01TOPT " + std::to_string(r.toPoint) + "\r";
    if (!r.msgid.empty()) t += "\x01MSGID: " + r.msgid + "\r";
    t += "Please send these.\r";
    return t;
}

std::string StoredRequest(const Request& r)
{
    // The header is 190 bytes: 164 of text fields and 13 words. The order of the calls is the
    // layout, so a field added or left out shifts all that follows.
    std::string m;
    Field(m, r.fromName, 36);
    Field(m, r.toName, 36);
    Field(m, r.subject, 72);
    Field(m, "02 Jan 27  12:00:00", 20);
    Word(m, 0);  // times read
    Word(m, r.toNode);
    Word(m, r.fromNode);
    Word(m, 0);  // cost
    Word(m, r.fromNet);
    Word(m, r.toNet);
    // The zones and points are therefore found only in the text's INTL, FMPT and TOPT lines.
    Word(m, 0);  // the optional zones and points, which tossers leave at 0
    Word(m, 0);
    Word(m, 0);
    Word(m, 0);
    Word(m, 0);  // reply to
    Word(m, r.attributes);
    Word(m, 0);  // next reply
    return m + RequestText(r) + std::string(1, '\0');
}

std::string RequestPacket(const Request& r)
{
    std::string p;
    Word(p, r.fromNode);
    Word(p, r.toNode);
    // The month counts from 0, so 2027, 0, 2 is the same 2 January as in the message's date text.
    for (int v : {2027, 0, 2, 12, 0, 0, 0, 2}) Word(p, v);  // date, baud, type 2
    // A sender with a point puts 0xFFFF here and its real net in the auxiliary word below; for the
    // default 2:5020/2.3 that word holds 5020.
    Word(p, r.fromPoint != 0 ? 0xFFFF : r.fromNet);
    Word(p, r.toNet);
    p += std::string(2, '\0');  // product, revision
    // The password field is eight bytes wide, hence the two blanks.
    p += "secret  ";
    Word(p, r.fromZone);
    Word(p, r.toZone);
    Word(p, r.fromPoint != 0 ? r.fromNet : 0);  // auxiliary net
    Word(p, 0x0100);                             // capability word, swapped copy
    p += std::string(2, '\0');
    Word(p, 0x0001);  // capability word: Type 2+
    Word(p, r.fromZone);
    Word(p, r.toZone);
    Word(p, r.fromPoint);
    Word(p, r.toPoint);
    p += std::string(4, '\0');
    Word(p, 2);
    Word(p, r.fromNode);
    Word(p, r.toNode);
    Word(p, r.fromNet);
    Word(p, r.toNet);
    Word(p, r.attributes);
    Word(p, 0);
    // Unlike in the stored message, these texts end at a zero instead of filling a fixed width,
    // and the receiver's name comes before the sender's.
    for (const std::string& s : {std::string("02 Jan 27  12:00:00"), r.toName, r.fromName, r.subject}) {
        p += s;
        p += '\0';
    }
    p += RequestText(r);
    // The first zero ends the message text; the other two are the zero word that ends the packet.
    p += std::string(3, '\0');
    return p;
}

void MakeHostTree(const std::string& host, const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string plugin = host + "PLUGINS/ENCODER/";
    MakeDirs(plugin + "FILES");
    EXPECT_EQ(RunCommand("cp '" + std::string(VORLANE_BINARY) + "' '" + plugin + "vorlane'"), 0);
    std::string list;
    for (const auto& f : files) {
        WriteHostFile(plugin + "FILES/" + f.first, f.second);
        // The name asked for and the file's name are the same, so a subject of "data.bin" finds
        // FILES/data.bin.
        list += f.first + " " + f.first + "\r\n";
    }
    WriteHostFile(plugin + "files.lst", list);
    WriteHostFile(plugin + "vorlane.cfg", "ORIGIN Test origin\r\nPASW secret\r\n");
}

void MakeSpyFolder(const std::string& host, const std::string& folder)
{
    const std::string dir = host + "PLUGINS/" + folder + "/";
    MakeDirs(dir);
    // The second argument is the name asked for. The checks run from general to particular, so
    // exit.NAME wins over exit, and 255 stays when neither file exists. The script finds its
    // folder from $0, so each spy keeps its own log.
    WriteHostFile(dir + "vorlane",
                  "#!/bin/sh\n"
                  "here=$(dirname \"$0\")\n"
                  "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo; } >>\"$here/calls\"\n"
                  "code=255; [ -f \"$here/exit\" ] && code=$(cat \"$here/exit\")\n"
                  "[ -f \"$here/exit.$2\" ] && code=$(cat \"$here/exit.$2\")\n"
                  "exit $code\n");
    EXPECT_EQ(RunCommand("chmod +x '" + dir + "vorlane'"), 0);
}

std::vector<std::vector<std::string>> SpyCalls(const std::string& host, const std::string& folder)
{
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> lines = testsupport::SplitText(ReadHostFile(host + "PLUGINS/" + folder + "/calls"), "\n");
    size_t at = 0;
    while (at < lines.size()) {
        size_t count = static_cast<size_t>(std::atoi(lines[at].c_str()));
        std::vector<std::string> call;
        for (size_t i = 1; i <= count && at + i < lines.size(); ++i) call.push_back(lines[at + i]);
        calls.push_back(call);
        at += count + 2;
    }
    return calls;
}

std::string TreeSnapshot(const std::string& dir)
{
    std::string out;
    // The first list has type, mode, path and size, the second a checksum for each file. Times are
    // left out, so a file merely touched compares equal. LC_ALL=C keeps the order the same under
    // every locale.
    EXPECT_EQ(RunCommand("cd '" + dir + "' && find . -printf '%y %m %p %s\\n' | LC_ALL=C sort && "
                         "find . -type f -exec md5sum {} + | LC_ALL=C sort", &out), 0);
    return out;
}

void MakeRoadNodes(const std::string& robot, const std::string& requester, const std::string& host,
                   const std::string& mode, const std::string& outDir, int lines)
{
    // The filter fires only for netmail to the robot's own address and to "File Robot", the
    // default toName of Request; a test that changes that name does not start the program.
    testsupport::CrashmailPrefs(robot, "2:5020/1", "2:5020/2",
                                "FILTER TYPE=NETMAIL and TOLOCALAKA and TONAME=\"File Robot\"\n"
                                "EXECUTE \"'" + std::string(REQUEST_BINARY) + "' --host '" + host + "' --mode " +
                                    mode + " --lines " + std::to_string(lines) + " --out '" + outDir + "' %m\"\n");
    testsupport::CrashmailPrefs(requester, "2:5020/2.3", "2:5020/1");
    // crashmail keeps 1.msg of an area for itself.
    WriteHostFile(robot + "netmail/lastread", std::string("\x02\x00", 2));
}

int TossRequest(const std::string& robot, const Request& request, std::string* out)
{
    WriteHostFile(robot + "in/0badcafe.pkt", RequestPacket(request));
    return testsupport::RunCrashmail(robot, "TOSS", out);
}

ProgramRun RunRequest(const std::vector<std::string>& args, const std::string& scratch)
{
    // The scratch path is joined as it stands, so it must end in "/".
    return testsupport::RunProgram(REQUEST_BINARY, args, "", scratch + "stderr.txt");
}

std::vector<std::string> MessageFiles(const std::string& dir)
{
    std::vector<std::string> names;
    for (const std::string& n : ListDir(dir)) {
        if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") names.push_back(n);
    }
    // By number, 2.msg comes before 10.msg, which a plain text sort would turn round; atoi stops
    // at the dot.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str()) < std::atoi(b.c_str());
    });
    return names;
}

}  // namespace requesttest
