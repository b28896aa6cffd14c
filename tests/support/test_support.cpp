/*
 * Gives tests plain access to host files, shell commands and child processes, and a fixture that
 * puts a scratch directory and the fake platform around each test. The file helpers go straight to
 * the host and not through the dos layer, so they show what is really on the disk. Programs are
 * run through RunCommand, which hands a shell line to popen, so names in it need quoting.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/io_status.h"

namespace testsupport {

common::Text255 DosPath(const std::string& hostPath)
{
    std::string s = hostPath;
    std::replace(s.begin(), s.end(), '/', '\\');
    return common::Text255(s);
}

// A missing file reads as "", just like an empty one; HostExists tells them apart.
std::string ReadHostFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// "a\nb\n\n" split at "\n" gives "a", "b" and "". `end` must not be empty, or start would never
// advance.
std::vector<std::string> SplitText(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t at = text.find(end, start);
        if (at == std::string::npos) at = text.size();
        lines.push_back(text.substr(start, at - start));
        start = at + end.size();
    }
    return lines;
}

void WriteHostFile(const std::string& hostPath, const std::string& bytes)
{
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool HostExists(const std::string& hostPath)
{
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0;
}

// Sorted because readdir promises no order and tests compare whole lists. A directory that can't
// be opened gives an empty list.
std::vector<std::string> ListDir(const std::string& hostPath)
{
    std::vector<std::string> names;
    DIR* d = opendir(hostPath.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void MakeDirs(const std::string& hostPath)
{
    std::string cmd = "mkdir -p '" + hostPath + "'";
    RunCommand(cmd);
}

// A quote can't stand inside single quotes, so it closes them, adds an escaped quote and opens
// them again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& errPath)
{
    std::string command = cwd.empty() ? std::string() : "cd " + ShellQuoted(cwd) + " && ";
    command += ShellQuoted(program);
    for (const std::string& a : args) command += " " + ShellQuoted(a);
    ProgramRun run;
    // The parentheses keep the program's own 2> apart from the 2>&1 that RunCommand appends, which
    // would otherwise win and send its errors to out. The redirection comes after the cd, so with
    // a cwd errPath should be absolute.
    run.code = RunCommand("(" + command + " 2>" + ShellQuoted(errPath) + ")", &run.out);
    run.err = ReadHostFile(errPath);
    return run;
}

bool Have(const std::string& tool) { return RunCommand("command -v " + tool + " >/dev/null") == 0; }

int RunCommand(const std::string& command, std::string* out)
{
    std::string full = command + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& fn, unsigned seconds)
{
    // Pending stdio output is written before the fork, so that the child has no copy to write
    // again.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(seconds);
        // Only the low byte survives: 256 would come back as 0, and -1 as 255.
        _exit(fn() & 0xFF);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ScratchTest::SetUp()
{
    char inShm[] = "/dev/shm/vorlane-test-XXXXXX";
    char inTmp[] = "/tmp/vorlane-test-XXXXXX";
    // inMemory is read here, so a test class sets it in its constructor. If nothing can be made in
    // /dev/shm, /tmp is used.
    char* made = inMemory && access("/dev/shm", W_OK) == 0 ? mkdtemp(inShm) : nullptr;
    if (!made) made = mkdtemp(inTmp);
    ASSERT_NE(made, nullptr);
    dir = std::string(made) + "/";
    dos::setSys(&fake);
    dos::IoResult();
}

void ScratchTest::TearDown()
{
    // The fake is a member and dies with the fixture, so it is taken out first.
    dos::setSys(nullptr);
    dos::IoResult();
    if (!dir.empty() && getenv("VORLANE_KEEP_SCRATCH") == nullptr) {
        // A test may have taken rights away from a directory, and rm could not empty it without
        // them.
        RunCommand("chmod -R u+rwx '" + dir + "'; rm -rf '" + dir + "'");
    }
}

}  // namespace testsupport
