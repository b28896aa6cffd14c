// Test support: every test works in a scratch directory of its own, with the
// fake platform installed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/text255.h"
#include "tests/support/fake_platform.h"

namespace testsupport {

// The DOS form of a host path: "/" turned into "\" (no drive, so absolute).
common::Text255 DosPath(const std::string& hostPath);

std::string ReadHostFile(const std::string& hostPath);
// The text's lines, each ended by `end` (the last one may lack it); no line
// after a last `end`.
std::vector<std::string> SplitText(const std::string& text, const std::string& end);
void WriteHostFile(const std::string& hostPath, const std::string& bytes);
bool HostExists(const std::string& hostPath);
std::vector<std::string> ListDir(const std::string& hostPath);  // sorted names, no . or ..
void MakeDirs(const std::string& hostPath);
// Runs a shell command; returns its exit status and puts its output in out.
int RunCommand(const std::string& command, std::string* out = nullptr);

// A program run with its arguments (each quoted for the shell), from `cwd`
// ("" for here), its standard error into the file `errPath` and read back.
struct ProgramRun {
    int code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& errPath);
// The text as one word of a shell command, in single quotes.
std::string ShellQuoted(const std::string& text);
// `size` bytes of a random sequence that the seed fixes.
std::string RandomBytes(size_t size, unsigned seed);
// Whether the command is on the PATH.
bool Have(const std::string& tool);
// Runs fn in a child process (fork) that the alarm ends after `seconds`, so
// that an operation that should return at once fails a test instead of
// hanging it. Returns fn's result (0..255), or -1 when the child did not end
// by itself (the alarm or another signal).
int RunInChild(const std::function<int()>& fn, unsigned seconds = 5);

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of a name inside the scratch directory ("" gives the directory, ending in "/").
    std::string at(const std::string& relative) const { return dir + relative; }
    common::Text255 dosAt(const std::string& relative) const { return DosPath(dir + relative); }
    void write(const std::string& relative, const std::string& bytes) { WriteHostFile(at(relative), bytes); }
    std::string read(const std::string& relative) const { return ReadHostFile(at(relative)); }
    bool exists(const std::string& relative) const { return HostExists(at(relative)); }

    std::string dir;  // ends in "/"
    dos::FakePlatform fake;
    // Where the scratch directory is made: /tmp, or memory (/dev/shm, where
    // there is one) for tests whose runs force thousands of files to the
    // disk and test something else than the disk.
    bool inMemory = false;
};

}  // namespace testsupport
