/*
 * Makes real input for the join tests and runs the join on it. SendFile has the plug-in write a
 * file's sections as stored messages. SectionsOf then finds them by subject, so a test can drop
 * one or pass its path to EditText before RunJoin reads the directory.
 */
#include "tests/join/join_fixture.h"

#include <unistd.h>

#include "netmail/stored_message.h"

using testsupport::ListDir;
using testsupport::ReadHostFile;
using testsupport::RunCommand;
using testsupport::WriteHostFile;

namespace jointest {

namespace {

std::string Quoted(const std::string& s) { return testsupport::ShellQuoted(s); }

}  // namespace

int SendFile(const std::string& host, const std::string& name, int lines, const std::string& mode,
             const std::string& outDir)
{
    testsupport::MakeDirs(outDir);
    std::string out;
    // `name` and `mode` reach the shell unquoted, so they must be plain words.
    return RunCommand("cd " + Quoted(host) + " && PLUGINS/ENCODER/vorlane ENCODER " + name + " " +
                          std::to_string(lines) + " File_Robot 2:5020/1 Ivan_Petrov 2:5020/2.3 " + mode + " " +
                          Quoted(testsupport::DosPath(outDir).str()) + " >/dev/null",
                      &out);
}

std::map<int, std::string> SectionsOf(const std::string& dir, const std::string& name)
{
    std::map<int, std::string> found;
    for (const std::string& file : ListDir(dir)) {
        const netmail::NetMessage m = netmail::ReadStoredMessage(ReadHostFile(dir + file));
        if (m.subject.compare(0, name.size() + 2, name + " [") == 0) {
            // For "big.bin" the number is read from offset 9, up to the first non-digit; of two
            // messages with one number, the later listed stays.
            found[std::atoi(m.subject.c_str() + name.size() + 2)] = dir + file;
        }
    }
    return found;
}

void EditText(const std::string& path, const std::function<void(std::string&)>& edit)
{
    const std::string bytes = ReadHostFile(path);
    std::string text = bytes.substr(netmail::kStoredHeaderBytes);
    // Without a NUL, find gives npos and the whole text is kept.
    text = text.substr(0, text.find('\0'));
    edit(text);
    WriteHostFile(path, bytes.substr(0, netmail::kStoredHeaderBytes) + text + std::string(1, '\0'));
}

requesttest::ProgramRun RunJoin(const std::vector<std::string>& args, const std::string& cwd)
{
    // With the PID, the count keeps parallel test processes and successive runs off each other's
    // error file.
    static int runs = 0;
    const std::string err = testing::TempDir() + "join-stderr." + std::to_string(::getpid()) + "." + std::to_string(++runs);
    const testsupport::ProgramRun run = testsupport::RunProgram(JOIN_BINARY, args, cwd, err);
    RunCommand("rm -f " + Quoted(err));
    return run;
}

std::string OnePacket(const std::vector<std::string>& packets)
{
    std::string all = packets.at(0).substr(0, 58);
    // Two packets of 100 bytes give 58 + 40 + 40 + 2 = 140.
    for (const std::string& p : packets) all += p.substr(58, p.size() - 58 - 2);  // without the closing type 0
    return all + std::string(2, '\0');
}

}  // namespace jointest
