// Support of the fault sweep: a fake platform that also keeps the list of the
// file operations it saw, the parsers that check every message and packet
// file to its last byte, and a small UU decoder for the clean run.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_platform.h"
#include "tests/support/test_support.h"

namespace sweep {

// One file operation as the platform saw it.
struct OpRecord {
    dos::Op op = dos::Op::Open;
    std::string path;       // the DOS path, or the path the handle was opened under
    bool readOnly = false;  // a handle operation on a file opened for reading only
    int result = 0;         // the DOS code the operation returned
    bool worker = false;    // made by a thread other than the one that made the platform
    uint64_t position = 0;  // where a positioned read or write begins
    long file = 0;          // files are numbered from 1 as they are made or opened: the file
                            // a handle works on, the one an open or create made, the one
                            // a link names
};

// The fake platform, recording every file operation in the order they come,
// so that the n-th operation of a clean run can be named and classified.
// Handle operations on an unnamed file carry the path of its directory.
//
// Safe for the output stage's worker threads: each method holds the fake's
// mutex around its record and its call into the fake, so that the record
// comes in the order of the fake's counts and failures (the n-th entry is the
// n-th operation counted, whichever thread made it). `ops` is the test's to
// read once the run is over.
class RecordingPlatform : public dos::FakePlatform {
public:
    std::vector<OpRecord> ops;
    // False: the file system has no unnamed files; createUnnamed, counted and
    // failed like any operation, then answers kInvalidFunction.
    bool unnamedFiles = true;

    // The n-th file operation of any kind fails with the error of its kind
    // from the table (PlausibleError), whatever kind it turns out to be: with
    // worker threads the n-th operation differs from run to run.
    void failAnyNthPlausibly(long n, int table);

    int open(const common::Text255& path, dos::OpenMode mode, int& handle) override;
    int openNoLink(const common::Text255& path, dos::OpenMode mode, int& handle) override;
    int create(const common::Text255& path, int& handle) override;
    int createNew(const common::Text255& path, int& handle) override;
    int read(int handle, void* buffer, size_t count, size_t& got) override;
    int readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got) override;
    int write(int handle, const void* buffer, size_t count) override;
    int seek(int handle, uint64_t position) override;
    int size(int handle, uint64_t& bytes) override;
    int truncate(int handle, uint64_t bytes) override;
    int flush(int handle) override;
    int syncFileSystem(int handle) override;
    int close(int handle) override;
    int erase(const common::Text255& path) override;
    int linkNew(const common::Text255& from, const common::Text255& to) override;
    int renameOver(const common::Text255& from, const common::Text255& to) override;
    int findFirst(const common::Text255& path, uint8_t attrMask, dos::FindData& found) override;
    int lock(int handle, bool wait) override;
    int writeAt(int handle, uint64_t position, const void* buffer, size_t count) override;
    int openDirectory(const common::Text255& dir, int& handle) override;
    int createUnnamed(int dirHandle, int& handle) override;
    int linkUnnamed(int handle, int dirHandle, const common::Text255& name) override;

private:
    struct Handle { std::string path; bool readOnly = false; long file = 0; };
    // Each records the operation and returns its index, for the result.
    // Under the fake's mutex.
    size_t note(dos::Op op, const std::string& path, bool readOnly = false, long file = 0);
    size_t noteHandle(dos::Op op, int handle, uint64_t position = 0);
    int done(size_t index, int code);
    // A handle made: its path and a new file number, which is returned (0: none made).
    long adopt(int code, int handle, const common::Text255& path, bool readOnly);
    Handle handles_[1024];
    long plannedNth_ = 0;                 // failAnyNthPlausibly's operation, 0: none
    int plannedTable_ = 0;
    long files_ = 0;                      // files made or opened so far
    std::map<std::string, long> fileAt_;  // the last file made or opened under a path
    std::thread::id home_ = std::this_thread::get_id();
};

const char* OpName(dos::Op op);

// The DOS error a failing operation of that kind gets. Table 0: 101 for a
// write (plain or positioned), 100 for a read, 5 (access denied) for
// everything else. Table 1 takes the other roads: 4 for an open, 80 (the name
// is taken) for an exclusive create and a link, 18 (nothing found) for a
// find-first, 32 (held by another) for a rename and a lock, 3 for opening a
// directory, 1 (no unnamed files here) for an unnamed file, and 31 (general
// failure) for everything else.
int PlausibleError(dos::Op op, int table);
constexpr int kErrorTables = 2;

// A message as the output file holds it: its subject and the lines of its
// text, each without its CR.
struct ParsedMessage {
    bool ok = false;
    std::string problem;  // why the file does not parse
    std::string subject;
    std::vector<std::string> lines;
};

// A stored message: 190-byte header, the text ending in CR CR NUL, no other NUL.
ParsedMessage ParseStoredMessage(const std::string& bytes);
// A one-message packet: 58 + 14 bytes of headers with their fixed words, the
// date, the three NUL-ended strings, the text, NUL and the two NULs of the
// packet's end, the length matching exactly.
ParsedMessage ParsePacket(const std::string& bytes);

// The section text of a message (the lines between the MSGID line and the
// empty line before the tear line), joined with CR LF as in the temporary
// file. Empty with a problem when the message's frame is not complete.
std::string SectionText(const ParsedMessage& message, const std::string& originLine,
                        std::string& problem);

// The bytes of the UU-encoded text between its "begin" and "end" lines.
bool UuDecode(const std::string& text, std::string& bytes);

// Bytes from a fixed seed.
using testsupport::RandomBytes;

// Open descriptors of this process.
int OpenDescriptors();

// The host tree the plug-in's sweeps run in: the plug-in's folder with its
// settings (the log on), a file list of two entries, a header template, an
// old log line and the source as FILES/DATA.BIN, the output directory
// `outDir` (with a lastread for mode N). `host` ends in "/".
inline constexpr char kOldLog[] = "\xB3" "01/01/2024\xB3" "00:00:00\xB3 Old Line 2:50/2 OLD.ZIP\r\n";
inline constexpr char kTemplate[] = "Hello @@@FNAME @@@LNAME\r\nHere is @@@FILE\r\n";
inline constexpr int kTemplateLines = 2;
inline constexpr char kOriginLine[] = " * Origin: Vorlane v1.10 By Quennel. (2:5020/1)";
inline const std::string kLastread("\x01\x00", 2);
void WriteHostTree(const std::string& host, const std::string& outDir, char mode, const std::string& source);

}  // namespace sweep
