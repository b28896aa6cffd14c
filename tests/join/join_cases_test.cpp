// The requester's cases, each on the sections the real plug-in made: a copy
// of them changed as a link, a tosser or a person may change them, then
// vorlane-join run on it. What must hold: a file that is written is the
// file sent, byte for byte; a request that is not whole is named with what
// is wrong and nothing of it is left in the output directory; nothing that
// a message holds reaches the terminal as a control byte.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "netmail/stored_message.h"
#include "netmail/packet.h"
#include "tests/join/join_fixture.h"

using namespace jointest;
using testsupport::ListDir;
using testsupport::RandomBytes;
using testsupport::MakeDirs;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::WriteHostFile;

namespace {

// The first data line of a section's text: the line after the section
// line's empty line (and after the begin line in section 1).
size_t DataLineAt(const std::string& text)
{
    // The search includes the CR in front, so "section " counts only at the start of a line that
    // has another line before it.
    size_t at = text.find("\rsection ");
    at = text.find('\r', at + 1) + 2;  // behind the section line and the empty line
    if (text.compare(at, 6, "begin ") == 0) at = text.find('\r', at) + 1;
    return at;
}

void ReplaceBeginLine(std::string& text, const std::string& line)
{
    // The match begins at the CR of the line before, and the + 1 keeps that CR. The line's own CR
    // stays as well, so the new line may have any length. The text must hold a begin line, which
    // means section 1.
    const size_t at = text.find("\rbegin ") + 1;
    text.replace(at, text.find('\r', at) - at, line);
}

// The MSGID serial of section 1 of a run's stored messages: the one its
// request is told by.
std::string FirstSerial(const std::string& runDir, const std::string& name)
{
    // The sections are keyed by number from 1, so at(1) is the message with the begin line, and it
    // throws if the run holds none.
    const netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(SectionsOf(runDir, name).at(1)));
    const size_t at = m.text.find("\x01MSGID: ");
    const std::string line = m.text.substr(at, m.text.find('\r', at) - at);
    // The serial is the last word of the line: "MSGID: 2:5020/1 1234abcd" would give "1234abcd".
    return line.substr(line.rfind(' ') + 1);
}

// Every subject of a directory's stored messages changed by `edit` (the
// stored header's subject field: at most 71 bytes).
void EditSubjects(const std::string& dir, const std::function<std::string(const std::string&)>& edit)
{
    for (const std::string& file : ListDir(dir)) {
        std::string bytes = ReadHostFile(dir + file);
        const std::string subject = edit(netmail::ReadStoredMessage(bytes).subject);
        ASSERT_LT(subject.size(), 72u);
        // The field is 72 bytes at offset 72. A subject of 20 bytes is followed by 52 zero bytes,
        // so nothing of the old subject remains and the fields behind it keep their offsets.
        bytes.replace(72, 72, subject + std::string(72 - subject.size(), '\0'));
        WriteHostFile(dir + file, bytes);
    }
}

// The text of a stored message as an editor saves it: a header with the
// subject, the body with LF line ends, control lines shown with "@".
std::string ExportText(const std::string& path)
{
    const netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(path));
    std::string body;
    // Only the CR becomes LF here; the other control bytes of the body go through as they are.
    for (char c : m.text) body += c == '\r' ? '\n' : c;
    std::string shown;
    for (const std::string& line : testsupport::SplitText(body, "\n")) {
        // An empty line is fine here: line[0] of an empty string is the zero byte, so the line is
        // kept as it is.
        shown += (line[0] == '\x01' ? "@" + line.substr(1) : line) + "\n";
    }
    return "==============================================================\n"
           " From : " + m.fromName + "    2:5020/1    " + m.date + "\n"
           " To   : " + m.toName + "\n"
           " Subj : " + m.subject + "\n"
           "==============================================================\n" + shown + "\n";
}

// The runs are sent anew for each test of this fixture and then only read: area() copies them, so
// a case can damage its messages without touching another case.
class JoinCases : public testsupport::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ::umask(022);
        host = at("HOST/");
        // A full UU line carries 45 bytes, so 20000 bytes make 445 lines and, at 30 a section, 15
        // sections. In the same way 5000 bytes make 112 lines and 4 sections, and 2500000 bytes
        // make 55556 lines and 139 sections of 400. The expected texts of the cases rest on these
        // counts.
        data = RandomBytes(20000, 1);     // 15 sections of 30 lines
        data2 = RandomBytes(20000, 2);    // the same name sent again, other bytes
        other = RandomBytes(5000, 3);     // 4 sections
        big = RandomBytes(2500000, 4);    // 139 sections of 400 lines
        requesttest::MakeHostTree(host, {{"data.bin", data}, {"other.bin", other}, {"big.bin", big}});
        // The "N" runs leave stored messages, which the helpers above can read and edit; the "P"
        // runs leave packets of one message each.
        ASSERT_EQ(SendFile(host, "data.bin", 30, "N", at("sent/n1/")), 254);
        ASSERT_EQ(SendFile(host, "other.bin", 30, "N", at("sent/other/")), 254);
        ASSERT_EQ(SendFile(host, "data.bin", 30, "P", at("sent/p1/")), 254);
        ASSERT_EQ(SendFile(host, "big.bin", 400, "P", at("sent/pbig/")), 254);
        ASSERT_EQ(SendFile(host, "big.bin", 20000, "P", at("sent/phuge/")), 254);  // 3 messages of 1.2 MB
        ASSERT_EQ(SendFile(host, "data.bin", 30, "N", at("sent/n1again/")), 254);  // the same bytes once more
        // From here on the host's data.bin holds data2, so every run that is to carry the first
        // bytes, n1again included, has to be sent before this line.
        WriteHostFile(host + "PLUGINS/ENCODER/FILES/data.bin", data2);
        ASSERT_EQ(SendFile(host, "data.bin", 30, "N", at("sent/n2/")), 254);
        // Many cases name sections by number up to 15, so a change in how the plug-in splits a
        // file is caught here first.
        ASSERT_EQ(SectionsOf(at("sent/n1/"), "data.bin").size(), 15u);
    }

    // A fresh area for a case: the messages of the runs named, each under
    // a name of its own.
    std::string area(const std::string& caseName, const std::vector<std::string>& runs)
    {
        const std::string dir = at("cases/" + caseName + "/area/");
        MakeDirs(dir);
        MakeDirs(at("cases/" + caseName + "/out"));
        // The counter runs on over the runs: with two runs of 15 messages the first gets 2 to 16
        // and the second 17 to 31. Names cannot collide, and 900.msg stays free for the copies
        // that cases add.
        int n = 2;
        for (const std::string& run : runs) {
            for (const std::string& file : ListDir(at("sent/" + run + "/"))) {
                // Keeps the dot and the three letters of the extension, the one part of the old
                // name that the copy retains.
                const std::string ext = file.substr(file.size() - 4);
                WriteHostFile(dir + std::to_string(n++) + ext, ReadHostFile(at("sent/" + run + "/" + file)));
            }
        }
        return dir;
    }

    std::string host, data, data2, other, big;
};

// One row of the table. The fields are given by position, so a new field in the middle shifts the
// values in every row.
struct Case {
    const char* name;
    std::vector<std::string> runs;                 // the runs the area holds
    // Gets the area's path, ending in a slash, after the copies are made and before the program
    // runs; nullptr leaves the area as it is.
    std::function<void(const std::string& area)> change;
    std::vector<std::string> args;                 // before the area
    // In this table 0 means that all requests were dealt with, and 1 that at least one was
    // incomplete or could not be written. A row with 1 may still expect files from its other
    // requests.
    int code;
    std::vector<std::string> said;                 // texts in standard error and output
    // The complete list, not a selection: an empty one means that the output directory must stay
    // empty.
    std::vector<std::pair<std::string, std::string>> files;  // the output directory afterwards
};

// Each row gets an area of its own, is changed, and is run once. Then the exit code, the texts,
// the absence of control bytes, the exact files with their bytes and mode, and the surroundings of
// the output directory are checked. The checks are mostly EXPECT, so one failing row does not hide
// the rows after it.
TEST_F(JoinCases, TheRequestersCases)
{
    // Looks the section up by its subject at the time of the call. A case that changes subjects
    // must therefore call this before the change, or ask SectionsOf for the new name.
    auto section = [](const std::string& dir, int k) { return SectionsOf(dir, "data.bin").at(k); };
    // The MSGID serials the two runs of data.bin are told by.
    const std::string first = FirstSerial(at("sent/n1/"), "data.bin");
    // Both runs have the same subjects, so the serial is what tells them apart in the messages and
    // in the argument of -r.
    const std::string second = FirstSerial(at("sent/n2/"), "data.bin");
    // What a subject may hold to take over a terminal: its title set, the
    // screen cleared.
    const std::string escapes = "\x1b]0;owned\x07\x1b[2J";
    // The caret form adds 0x40 to a control byte: 0x1B becomes "^[" and 0x07 becomes "^G". The
    // delete byte 0x7F is shown as "^?".
    const std::string shown = "^[]0;owned^G^[[2J";
    // One character short of the 72 at which a quoted name is cut, so that the next byte falls
    // right on the limit.
    const std::string as = std::string(71, 'a');
    const std::vector<Case> cases = {
        {"any order and names",
         {"n1"},
         [&](const std::string& a) {
             // The numbers turned round and names that are no numbers.
             std::map<int, std::string> s = SectionsOf(a, "data.bin");
             // Section 1 becomes s98.MSG and section 15 becomes s84.MSG, so the names sort against
             // the order of the sections and the extension is in capitals too. The path is quoted
             // for the shell because it holds the blanks of the case name.
             for (auto& [k, path] : s) RunCommand("mv '" + path + "' '" + a + "s" + std::to_string(99 - k) + ".MSG'");
         },
         {}, 0, {"data.bin: 20000 bytes from 15 sections"}, {{"data.bin", data}}},
        {"two files in one area", {"n1", "other"}, nullptr, {}, 0, {}, {{"data.bin", data}, {"other.bin", other}}},
        {"a section twice",
         {"n1"},
         [&](const std::string& a) { WriteHostFile(a + "900.msg", ReadHostFile(section(a, 4))); },
         {}, 0, {}, {{"data.bin", data}}},
        {"sections missing",
         {"n1"},
         [&](const std::string& a) {
             std::remove(section(a, 3).c_str());
             std::remove(section(a, 7).c_str());
         },
         {}, 1, {"data.bin: sections 3, 7 of 15 missing"}, {}},
        {"the first and the last missing",
         {"n1"},
         [&](const std::string& a) {
             std::remove(section(a, 1).c_str());
             std::remove(section(a, 15).c_str());
         },
         {}, 1, {"data.bin: sections 1, 15 of 15 missing"}, {}},
        {"a message still being written",
         {"n1"},
         [&](const std::string& a) {
             const std::string bytes = ReadHostFile(section(a, 8));
             // The end of the message is lost with these 100 bytes. The program is to leave the
             // whole message out, not use the part it has, and so section 8 counts as missing.
             WriteHostFile(section(a, 8), bytes.substr(0, bytes.size() - 100));
         },
         {}, 1, {"left out, not whole", "data.bin: section 8 of 15 missing"}, {}},
        {"a character outside the UU set",
         {"n1"},
         [&](const std::string& a) { EditText(section(a, 5), [](std::string& t) { t[DataLineAt(t) + 10] = 'a'; }); },
         {}, 1, {"data.bin: section 5 does not decode: data line 1: a character outside the UU set"}, {}},
        {"a damaged copy beside a whole one",
         {"n1"},
         [&](const std::string& a) {
             WriteHostFile(a + "900.msg", ReadHostFile(section(a, 5)));
             // The UU characters run from 0x20 to 0x60, and 'a' is 0x61, just outside. The copy
             // cannot be decoded, while the untouched section 5 is still there to be used.
             EditText(a + "900.msg", [](std::string& t) { t[DataLineAt(t) + 10] = 'a'; });
         },
         {}, 0, {"data.bin: 20000 bytes from 15 sections"}, {{"data.bin", data}}},
        {"two whole copies that differ",
         {"n1"},
         [&](const std::string& a) {
             WriteHostFile(a + "900.msg", ReadHostFile(section(a, 5)));
             // Both '!' and '"' are UU characters, and the choice makes sure that the character
             // really changes. The copy thus decodes as well but to other bytes, and the program
             // has no ground to prefer either one.
             EditText(a + "900.msg", [](std::string& t) { t[DataLineAt(t) + 10] = t[DataLineAt(t) + 10] == '!' ? '"' : '!'; });
         },
         {}, 1, {"data.bin: section 5: two copies differ"}, {}},
        {"a line cut short",
         {"n1"},
         [&](const std::string& a) {
             // A full data line takes 62 bytes with its CR: the length character, 60 characters
             // and the CR. Offset 70 is therefore inside the second line, and the two characters
             // before that line's CR go. Its length character still promises 45 bytes, for which
             // 58 characters are too few.
             EditText(section(a, 6), [](std::string& t) { t.erase(t.find('\r', DataLineAt(t) + 70) - 2, 2); });
         },
         {}, 1, {"section 6 does not decode: data line 2: a line whose length does not match"}, {}},
        {"an empty line among the data lines",
         {"n1"},
         [&](const std::string& a) { EditText(section(a, 2), [](std::string& t) { t.insert(DataLineAt(t) + 62, "\r"); }); },
         {}, 1, {"section 2 does not decode: a data line after the end of its data"}, {}},
        {"the last section cut before its end line",
         {"n1"},
         [&](const std::string& a) { EditText(section(a, 15), [](std::string& t) { t.erase(t.find("\r`\r") + 1); }); },
         {}, 1, {"section 15: no end line"}, {}},
        {"a begin line up out of the directory, set-uid",
         {"n1"},
         [&](const std::string& a) { EditText(section(a, 1), [](std::string& t) { ReplaceBeginLine(t, "begin 4755 ../../x"); }); },
         {}, 0, {"x: 20000 bytes from 15 sections (its begin line names ../../x)"}, {{"x", data}}},
        {"a begin line with an absolute path",
         {"n1"},
         [&](const std::string& a) { EditText(section(a, 1), [](std::string& t) { ReplaceBeginLine(t, "begin 644 /etc/x"); }); },
         {}, 0, {}, {{"x", data}}},
        {"a begin line that reads as an option",
         {"n1"},
         [&](const std::string& a) { EditText(section(a, 1), [](std::string& t) { ReplaceBeginLine(t, "begin 644 -rf"); }); },
         {}, 0, {"_rf: 20000 bytes"}, {{"_rf", data}}},
        {"a begin line that names no file",
         {"n1"},
         [&](const std::string& a) { EditText(section(a, 1), [](std::string& t) { ReplaceBeginLine(t, "begin 644 ../.."); }); },
         {}, 1, {"data.bin: not written: its begin line names no file"}, {}},
        {"the same name sent twice, the first run not whole",
         {"n1", "n2"},
         [&](const std::string& a) {
             // Section 2 of the first run: the one whose text is not the second run's.
             const std::string first = SectionsOf(at("sent/n1/"), "data.bin").at(2);
             // The copies have new numbers and both runs use the same subjects, so the message to
             // remove is found by its bytes. The second run stays whole and is still written,
             // although the exit code is 1.
             for (const std::string& f : ListDir(a)) {
                 if (ReadHostFile(a + f) == ReadHostFile(first)) std::remove((a + f).c_str());
             }
         },
         {}, 1, {"section 2 of 15 missing", "data.bin: 20000 bytes from 15 sections"}, {{"data.bin", data2}}},
        {"the same name sent twice, both whole",
         {"n1", "n2"}, nullptr, {}, 1,
         {"data.bin: 20000 bytes", "data.bin (MSGID 2:5020/1 " + second + "): not written: ",
          "out/data.bin is the file of data.bin (MSGID 2:5020/1 " + first + "), written in this run"},
         {{"data.bin", data}}},
        {"the same name sent twice, both whole, -f: the file written first is kept",
         {"n1", "n2"}, nullptr, {"-f"}, 1,
         {"data.bin: 20000 bytes", "data.bin (MSGID 2:5020/1 " + second + "): not written: ",
          "out/data.bin is the file of data.bin (MSGID 2:5020/1 " + first + "), written in this run",
          "-r \"data.bin " + second + "\" takes this one alone"},
         {{"data.bin", data}}},
        {"the same name sent twice with the same bytes, -f",
         {"n1", "n1again"}, nullptr, {"-f"}, 0, {"data.bin: 20000 bytes", "data.bin: there already, the same 20000 bytes"},
         {{"data.bin", data}}},
        {"two requests whose begin lines name one file, -f",
         {"n1", "other"},
         [&](const std::string& a) {
             // Two requests with different subjects now aim at one output file. -f allows
             // replacing a file that was there before, but not one written earlier in the same
             // run.
             EditText(SectionsOf(a, "other.bin").at(1), [](std::string& t) { ReplaceBeginLine(t, "begin 644 data.bin"); });
         },
         {"-f"}, 1,
         {"data.bin: 20000 bytes", "other.bin (MSGID 2:5020/1 " + FirstSerial(at("sent/other/"), "other.bin") + "): not written: ",
          "out/data.bin is the file of data.bin (MSGID 2:5020/1 " + first + "), written in this run"},
         {{"data.bin", data}}},
        {"-r with a MSGID serial takes one of two requests of a name",
         {"n1", "n2"}, nullptr, {"-r", "DATA.BIN " + second}, 0, {"data.bin: 20000 bytes"}, {{"data.bin", data2}}},
        {"control bytes in a subject, quoted",
         {"n1"},
         [&](const std::string& a) {
             // The escapes add 14 bytes, so "data.bin [1/15]" grows from 15 to 29 bytes and still
             // fits the subject field.
             EditSubjects(a, [&](const std::string& subject) { return escapes + subject; });
             // The subjects are changed by now, so the section is found under the new name only.
             std::remove(SectionsOf(a, escapes + "data.bin").at(3).c_str());
         },
         {}, 1, {shown + "data.bin: section 3 of 15 missing"}, {}},
        {"a begin line with control bytes, quoted",
         {"n1"},
         [&](const std::string& a) {
             // The file name gets "_" for each control byte, while the message quotes the begin
             // line in caret form. The two expected spellings of one name differ for that reason.
             EditText(section(a, 1), [&](std::string& t) { ReplaceBeginLine(t, "begin 644 d" + escapes + "\x7f.bin"); });
         },
         {}, 0, {"d_]0;owned__[2J_.bin: 20000 bytes from 15 sections (its begin line names d" + shown + "^?.bin)"},
         {{"d_]0;owned__[2J_.bin", data}}},
        {"-n lists subjects and names quoted",
         {"n1", "other"},
         [&](const std::string& a) {
             // This and the next line find their sections by the old names, so the subjects are
             // changed last.
             std::remove(SectionsOf(a, "other.bin").at(2).c_str());
             EditText(section(a, 1), [&](std::string& t) { ReplaceBeginLine(t, "begin 644 " + escapes + "x"); });
             EditSubjects(a, [&](const std::string& subject) { return escapes + subject; });
         },
         {"-n"}, 1,
         {shown + "data.bin: whole, 15 sections, 20000 bytes: _]0;owned__[2Jx", shown + "other.bin: section 2 of 4 missing"},
         {}},
        {"a long name cut at 72 characters, never inside a quoted byte",
         {"n1"},
         [&](const std::string& a) {
             // The quoted name would be 71 letters and then "^[", 73 characters in all. A cut at
             // 72 would split the pair, so the quoted text ends after the letters. In the file
             // name the escape byte is a single "_", which is character 72 and still fits. The
             // file itself keeps its full name, "_[2J" included.
             EditText(section(a, 1), [&](std::string& t) { ReplaceBeginLine(t, "begin 644 " + as + "\x1b[2J"); });
         },
         {}, 0, {"/" + as + "_: 20000 bytes from 15 sections (its begin line names " + as + ")"}, {{as + "_[2J", data}}},
        {"a file of that name there",
         {"n1"}, nullptr, {}, 1, {"exists and holds other bytes"}, {{"data.bin", "mine"}}},
        {"a file of that name there, replaced", {"n1"}, nullptr, {"-f"}, 0, {}, {{"data.bin", data}}},
        {"the file there already", {"n1"}, nullptr, {}, 0, {"there already, the same 20000 bytes"}, {{"data.bin", data}}},
        {"packets of one message", {"p1"}, nullptr, {}, 0, {}, {{"data.bin", data}}},
        {"a packet of many messages, in another order, larger than a read",
         {"pbig"},
         [&](const std::string& a) {
             std::vector<std::string> packets;
             // The packets have to be in memory before the area is emptied below.
             for (const std::string& f : ListDir(a)) packets.push_back(ReadHostFile(a + f));
             // The first packet keeps its place and the other 138 are turned round, so the
             // sections do not come in the order in which they were listed.
             std::reverse(packets.begin() + 1, packets.end());
             // The quote closes before the star, so the shell still expands it, while the blanks
             // in the path stay protected.
             RunCommand("rm -f '" + a + "'*");
             WriteHostFile(a + "0badcafe.pkt", OnePacket(packets));
             // Makes sure that the joined packet really holds all 139 messages; otherwise a fault
             // of the test's own packing would look like one of the program.
             ASSERT_EQ(netmail::ReadPacket(ReadHostFile(a + "0badcafe.pkt")).messages.size(), 139u);
         },
         {}, 0, {"big.bin: 2500000 bytes from 139 sections"}, {{"big.bin", big}}},
        {"a packet of messages larger than a read",
         {"phuge"},
         [&](const std::string& a) {
             std::vector<std::string> packets;
             for (const std::string& f : ListDir(a)) packets.push_back(ReadHostFile(a + f));
             RunCommand("rm -f '" + a + "'*");
             // Here single messages are large: 20000 lines of 62 bytes make about 1.24 MB for each
             // of the first two sections.
             WriteHostFile(a + "0badcafe.pkt", OnePacket(packets));
         },
         {}, 0, {"big.bin: 2500000 bytes from 3 sections"}, {{"big.bin", big}}},
        {"a flow outbound: its packets by flavour, its other files left alone",
         {"p1"},
         [&](const std::string& a) {
             std::vector<std::string> packets;
             for (const std::string& f : ListDir(a)) packets.push_back(ReadHostFile(a + f));
             RunCommand("rm -f '" + a + "'*");
             // Seven messages go into one packet and the other eight into the next, so the file is
             // whole only if both extensions, one in capitals and one in small letters, are read
             // as packets.
             const std::vector<std::string> half(packets.begin(), packets.begin() + 7);
             WriteHostFile(a + "139c0002.OUT", OnePacket(half));
             WriteHostFile(a + "139c0002.cut", OnePacket(std::vector<std::string>(packets.begin() + 7, packets.end())));
             // The text looks like the subject of section 3, so a program that read this file as a
             // text export would have something to trip over.
             WriteHostFile(a + "139c0002.flo", "Subj: data.bin [3/15]\n");
             WriteHostFile(a + "139c0002.bsy", "");
         },
         {}, 0, {"data.bin: 20000 bytes from 15 sections"}, {{"data.bin", data}}},
        {"a text export",
         {"n1"},
         [&](const std::string& a) {
             std::string text;
             // The sections come in ascending order and each is put in front of the text so far,
             // so the export begins with section 15 and ends with section 1.
             for (const auto& [k, path] : SectionsOf(a, "data.bin")) text = ExportText(path) + text;
             RunCommand("rm -f '" + a + "'*");
             // Lies beside the area, which is now empty; the loop below passes this file to the
             // program in place of the area.
             WriteHostFile(a + "../export.txt", text);
         },
         {}, 0, {"data.bin: 20000 bytes from 15 sections"}, {{"data.bin", data}}},
        {"-n lists and writes nothing",
         {"n1", "other"},
         [&](const std::string& a) { std::remove(section(a, 9).c_str()); },
         {"-n"}, 1, {"data.bin: section 9 of 15 missing", "other.bin: whole, 4 sections, 5000 bytes: other.bin"}, {}},
        {"a subject and section line with a count far beyond the sections",
         {"n1"},
         [&](const std::string& a) {
             const std::string path = section(a, 1);
             std::string bytes = ReadHostFile(path);
             const std::string subject = "data.bin [1/999999999]";
             // The new subject has 22 bytes, and with its zero byte it replaces 23. The message
             // keeps its size and the rest of the header its place.
             bytes.replace(72, subject.size() + 1, subject + std::string(1, '\0'));
             WriteHostFile(path, bytes);
             EditText(path, [](std::string& t) {
                 const size_t at = t.find("section 1 of 15 ");
                 // The 16 characters are "section 1 of 15 " with the blank at its end. Subject and
                 // section line now agree on the false count, so the message forms a request of
                 // its own and the real one lacks section 1. The missing sections must be told as
                 // a range, not one by one.
                 t.replace(at, 16, "section 1 of 999999999 ");
             });
         },
         {}, 1, {"): sections 2-999999999 of 999999999 missing", "): section 1 of 15 missing"}, {}},
        {"-r takes one request", {"n1", "other"}, nullptr, {"-r", "OTHER.bin"}, 0, {}, {{"other.bin", other}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = area(c.name, c.runs);
        const std::string base = at(std::string("cases/") + c.name + "/");
        // The case's name decides what lies in the output directory beforehand, here and in the
        // next line, so renaming such a case changes its setup. area() must have run already,
        // because it makes the directory.
        if (std::string(c.name).find("file of that name there") != std::string::npos) WriteHostFile(base + "out/data.bin", "mine");
        if (std::string(c.name) == "the file there already") WriteHostFile(base + "out/data.bin", data);
        // An ASSERT that fails inside a change leaves just that function; the program still runs
        // on the area as it then is.
        if (c.change) c.change(a);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", base + "out", std::string(c.name) == "a text export" ? base + "export.txt" : a});
        const requesttest::ProgramRun run = RunJoin(args, base);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        for (const std::string& s : c.said) EXPECT_NE((run.out + run.err).find(s), std::string::npos) << s << "\n" << run.out << run.err;
        // Whatever a message held, nothing printed reaches a terminal as a
        // control byte: only the line ends.
        for (const unsigned char b : run.out + run.err) {
            // The byte is taken as unsigned, so values from 0x80 up are not mistaken for control
            // bytes.
            if ((b < 0x20 && b != '\n') || b == 0x7F) {
                ADD_FAILURE() << "the control byte " << int(b) << " printed:\n" << run.out << run.err;
                // One report a case is enough, since it already holds the whole output.
                break;
            }
        }
        // Exactly the files expected, no temporary one left, nothing beside.
        std::vector<std::string> names;
        for (const auto& f : c.files) names.push_back(f.first);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(ListDir(base + "out"), names) << run.out << run.err;
        for (const auto& f : c.files) {
            // Compared inside EXPECT_TRUE, so a failure prints the file's name and not up to 2.5
            // MB of binary data.
            EXPECT_TRUE(ReadHostFile(base + "out/" + f.first) == f.second) << f.first;
            struct stat st;
            const bool there = ::stat((base + "out/" + f.first).c_str(), &st) == 0;
            EXPECT_TRUE(there) << f.first;  // (the rows after it still run)
            // The file "mine" was put there by the test and is expected to stay, so its mode says
            // nothing about the program.
            if (there && f.second != "mine") {
                // With the umask of 022 set above, 0644 is expected whatever the begin line asks
                // for; in the set-uid case that is 4755.
                EXPECT_EQ(st.st_mode & 07777, 0644u) << f.first;
            }
        }
        const std::vector<std::string> beside =
            std::string(c.name) == "a text export" ? std::vector<std::string>{"area", "export.txt", "out"}
                                                  : std::vector<std::string>{"area", "out"};
        // Catches a file written one level above the output directory, and one left beside the
        // area.
        EXPECT_EQ(ListDir(base), beside);
    }
    // Nothing was written above the output directories.
    EXPECT_FALSE(testsupport::HostExists(at("x")));
    // From cases/NAME/out the path ../../x leads to cases/x, which is where the set-uid case would
    // write if its begin line were followed.
    EXPECT_FALSE(testsupport::HostExists(at("cases/x")));
}

// A symbolic link where the file is to go, pointing nowhere or to a file:
// named as a link and left as it is; -f replaces the link itself, and what
// it points to is never written.
TEST_F(JoinCases, ALinkOfTheNameIsNeverFollowed)
{
    struct Row {
        const char* name;
        const char* target;  // of the link out/data.bin
        // An empty text stands for the bytes of data.bin itself, so that row has a link to a file
        // equal to the one being sent. It must still be refused as a link and not pass as there
        // already.
        const char* there;   // the bytes of the file ../mine, nullptr for none
        std::vector<std::string> args;
        int code;
        const char* said;
    };
    const Row rows[] = {
        {"a link to nowhere", "nowhere/data.bin", nullptr, {}, 1,
         "data.bin: out/data.bin is a symbolic link to nowhere/data.bin; not written (-f replaces the link itself)"},
        {"a link to a file of other bytes", "../mine", "mine", {}, 1, "out/data.bin is a symbolic link to ../mine; not written"},
        {"a link to a file of the same bytes", "../mine", "", {}, 1, "out/data.bin is a symbolic link to ../mine; not written"},
        {"a link to nowhere, -f", "nowhere/data.bin", nullptr, {"-f"}, 0,
         "out/data.bin: 20000 bytes from 15 sections (in the place of a symbolic link to nowhere/data.bin)"},
        {"a link to a file, -f", "../mine", "mine", {"-f"}, 0,
         "out/data.bin: 20000 bytes from 15 sections (in the place of a symbolic link to ../mine)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string a = area(row.name, {"n1"});
        const std::string base = at(std::string("cases/") + row.name + "/");
        if (row.there) WriteHostFile(base + "mine", *row.there ? std::string(row.there) : data);
        // A relative target is resolved from the link's own directory: "../mine" is the file
        // beside out, and "nowhere/data.bin" would lie in out/nowhere, which does not exist.
        ASSERT_EQ(::symlink(row.target, (base + "out/data.bin").c_str()), 0);
        std::vector<std::string> args = row.args;
        // The output directory is given relative to the directory the program runs in, so the
        // expected messages can say "out/data.bin" without the scratch path.
        args.insert(args.end(), {"-o", "out", a});
        const requesttest::ProgramRun run = RunJoin(args, base);
        EXPECT_EQ(run.code, row.code) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(row.said), std::string::npos) << row.said << "\n" << run.out << run.err;
        EXPECT_EQ(ListDir(base + "out"), std::vector<std::string>{"data.bin"});
        struct stat st;
        // lstat looks at the link itself. stat would follow it, fail on the link to nowhere, and
        // report a regular file for the other.
        ASSERT_EQ(::lstat((base + "out/data.bin").c_str(), &st), 0);
        if (row.code == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_TRUE(ReadHostFile(base + "out/data.bin") == data);
        } else {
            char target[256] = {};
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            // readlink writes no zero byte at the end; the cleared array and the size less one
            // supply it for the comparison below.
            EXPECT_GT(::readlink((base + "out/data.bin").c_str(), target, sizeof target - 1), 0);
            EXPECT_STREQ(target, row.target);
        }
        // What the link points to is as it was, or still not there.
        if (row.there) {
            // Holds with -f too: the new file takes the place of the link, and the old target
            // keeps its bytes.
            EXPECT_TRUE(ReadHostFile(base + "mine") == (*row.there ? std::string(row.there) : data));
        }
        // Writing through the link to nowhere would have needed this directory, so it must not
        // have been made either.
        EXPECT_FALSE(testsupport::HostExists(base + "out/nowhere"));
    }
}

// Takes the scratch directory without the runs of JoinCases, since these calls need no messages
// and sending the large files again would be wasted work.
class JoinProgram : public testsupport::ScratchTest {};

TEST_F(JoinProgram, UsageErrorsHelpAndVersion)
{
    struct Call {
        std::vector<std::string> args;
        int code;
        const char* said;
    };
    // Help and version give 0; a wrong option, a missing value or path, or a directory that cannot
    // be used gives 2. A path that exists but is no regular file gives 1, like a request that is
    // not whole.
    const std::vector<Call> calls = {
        {{"--help"}, 0, "Usage: vorlane-join [-r NAME] [-o DIR] [-f] [-n] PATH..."},
        {{"-h"}, 0, "Usage: vorlane-join"},
        {{"--version"}, 0, "vorlane-join 1.10"},
        {{}, 2, "vorlane-join: no PATH"},
        {{"-x", "."}, 2, "vorlane-join: unknown option -x (vorlane-join --help tells the usage)"},
        {{"--output", "."}, 2, "unknown option --output"},
        {{"-o"}, 2, "-o needs a value"},
        {{"/nonexistent/area"}, 2, "vorlane-join: /nonexistent/area: No such file or directory"},
        {{"-o", "/nonexistent/out", "."}, 2, "cannot use the directory /nonexistent/out"},
        {{"-n", "/dev/null"}, 1, "/dev/null: not a regular file"},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.said);
        const requesttest::ProgramRun run = RunJoin(c.args, dir);
        EXPECT_EQ(run.code, c.code);
        // Standard output and standard error are searched together, so a row does not settle which
        // of the two carries the text.
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
    }
}

}  // namespace
