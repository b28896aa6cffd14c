/*
 * Records file operations for the fault sweep, turns a planned failure into one of the fake
 * platform's own, and checks the messages and packets a run leaves behind. An operation's path is:
 * a record is appended, the fake is called, and the code it answers is stored in the record by
 * index. Opens and creates that succeed fill a table by handle, from which later handle operations
 * take their path and file number. The parsers give the lines of a message, SectionText cuts the
 * section out of them, and UuDecode turns such text back into bytes.
 */
#include "tests/sweep/sweep_support.h"

#include "tests/support/test_support.h"

#include <dirent.h>

#include <filesystem>

namespace sweep {

namespace {

using Held = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Only stores the plan; note() arms the failure when the n-th record is about to be made. n counts
// from the start of `ops`, not from this call, so operations already recorded count too, and 0
// plans nothing.
void RecordingPlatform::failAnyNthPlausibly(long n, int table)
{
    Held held(stateMutex());
    plannedNth_ = n;
    plannedTable_ = table;
}

// Runs before the fake is called, so an operation that fails has a record too. The caller gets an
// index and not a reference, since a later push_back may move the records.
size_t RecordingPlatform::note(dos::Op op, const std::string& path, bool readOnly, long file)
{
    // The operation noted now is the next one the fake counts: under the
    // mutex, the next of its kind.
    if (plannedNth_ != 0 && static_cast<long>(ops.size()) + 1 == plannedNth_) {
        // The kind is known only now, so the overall number becomes a number within the kind. With
        // n = 7, six records made and two writes counted so far, a write arriving now is set to
        // fail as write number 3.
        failNth(op, count(op) + 1, PlausibleError(op, plannedTable_));
    }
    OpRecord r;
    r.op = op;
    r.path = path;
    r.readOnly = readOnly;
    r.worker = std::this_thread::get_id() != home_;
    r.file = file;
    ops.push_back(r);
    return ops.size() - 1;
}

// Path, access and file number come from what adopt() stored for the handle. The slot is not
// emptied on close.
size_t RecordingPlatform::noteHandle(dos::Op op, int handle, uint64_t position)
{
    // A handle outside 0..1023 has no slot in handles_; its operation is still recorded, with an
    // empty path and file number 0, so that the numbering of the records keeps step with the
    // calls.
    size_t i = handle >= 0 && handle < 1024
                   ? note(op, handles_[handle].path, handles_[handle].readOnly, handles_[handle].file)
                   : note(op, std::string());
    ops[i].position = position;
    return i;
}

// Hands the code back unchanged, so that a method can store its result and return it in one
// statement.
int RecordingPlatform::done(size_t index, int code)
{
    ops[index].result = code;
    return code;
}

// A handle number used again gets a new file number, so operations on two files that had the same
// descriptor one after the other can be told apart. A failed call leaves the table and fileAt_ as
// they were.
long RecordingPlatform::adopt(int code, int handle, const common::Text255& path, bool readOnly)
{
    if (code != dos::kOk || handle < 0 || handle >= 1024) return 0;
    handles_[handle] = Handle{path.str(), readOnly, ++files_};
    fileAt_[path.str()] = files_;
    return files_;
}

int RecordingPlatform::open(const common::Text255& path, dos::OpenMode mode, int& handle)
{
    // The mutex is a recursive one: the thread that holds it here may take it again further down
    // in the same call.
    Held held(stateMutex());
    size_t i = note(dos::Op::Open, path.str(), mode == dos::OpenMode::Read);
    int code = FakePlatform::open(path, mode, handle);
    // The file number exists only after the call has succeeded, so it is put into the record
    // afterwards; a failed open keeps 0.
    ops[i].file = adopt(code, handle, path, mode == dos::OpenMode::Read);
    return done(i, code);
}

int RecordingPlatform::openNoLink(const common::Text255& path, dos::OpenMode mode, int& handle)
{
    size_t i = note(dos::Op::Open, path.str(), mode == dos::OpenMode::Read);
    int code = FakePlatform::openNoLink(path, mode, handle);
    adopt(code, handle, path, mode == dos::OpenMode::Read);
    return done(i, code);
}

int RecordingPlatform::create(const common::Text255& path, int& handle)
{
    Held held(stateMutex());
    size_t i = note(dos::Op::Create, path.str());
    int code = FakePlatform::create(path, handle);
    // A created file is never marked read-only, whereas open() takes that from the mode.
    ops[i].file = adopt(code, handle, path, false);
    return done(i, code);
}

int RecordingPlatform::createNew(const common::Text255& path, int& handle)
{
    Held held(stateMutex());
    size_t i = note(dos::Op::CreateNew, path.str());
    int code = FakePlatform::createNew(path, handle);
    ops[i].file = adopt(code, handle, path, false);
    return done(i, code);
}

int RecordingPlatform::read(int handle, void* buffer, size_t count, size_t& got)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::Read, handle);
    return done(i, FakePlatform::read(handle, buffer, count, got));
}

int RecordingPlatform::readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::ReadAt, handle, position);
    return done(i, FakePlatform::readAt(handle, position, buffer, count, got));
}

int RecordingPlatform::write(int handle, const void* buffer, size_t count)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::Write, handle);
    return done(i, FakePlatform::write(handle, buffer, count));
}

int RecordingPlatform::seek(int handle, uint64_t position)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::Seek, handle, position);
    return done(i, FakePlatform::seek(handle, position));
}

int RecordingPlatform::size(int handle, uint64_t& bytes)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::Size, handle);
    return done(i, FakePlatform::size(handle, bytes));
}

int RecordingPlatform::truncate(int handle, uint64_t bytes)
{
    Held held(stateMutex());
    // For a truncate the record's position is the new length of the file.
    size_t i = noteHandle(dos::Op::Truncate, handle, bytes);
    return done(i, FakePlatform::truncate(handle, bytes));
}

int RecordingPlatform::flush(int handle)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::Flush, handle);
    return done(i, FakePlatform::flush(handle));
}

int RecordingPlatform::syncFileSystem(int handle)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::SyncFileSystem, handle);
    return done(i, FakePlatform::syncFileSystem(handle));
}

int RecordingPlatform::close(int handle)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::Close, handle);
    return done(i, FakePlatform::close(handle));
}

int RecordingPlatform::erase(const common::Text255& path)
{
    Held held(stateMutex());
    size_t i = note(dos::Op::Erase, path.str());
    return done(i, FakePlatform::erase(path));
}

int RecordingPlatform::linkNew(const common::Text255& from, const common::Text255& to)
{
    Held held(stateMutex());
    // The source is named by path and not by handle, so its number is looked up under that path; 0
    // means that nothing was made or opened there. find() is used because operator[] would add an
    // entry for an unknown path.
    auto file = fileAt_.find(from.str());
    size_t i = note(dos::Op::LinkNew, from.str() + " -> " + to.str(), false, file != fileAt_.end() ? file->second : 0);
    return done(i, FakePlatform::linkNew(from, to));
}

int RecordingPlatform::renameOver(const common::Text255& from, const common::Text255& to)
{
    Held held(stateMutex());
    size_t i = note(dos::Op::RenameOver, from.str() + " -> " + to.str());
    return done(i, FakePlatform::renameOver(from, to));
}

int RecordingPlatform::findFirst(const common::Text255& path, uint8_t attrMask, dos::FindData& found)
{
    Held held(stateMutex());
    size_t i = note(dos::Op::FindFirst, path.str());
    return done(i, FakePlatform::findFirst(path, attrMask, found));
}

int RecordingPlatform::lock(int handle, bool wait)
{
    // A lock that does not wait can be made with the mutex held, like the other operations, so its
    // record and its count stay together.
    if (!wait) {
        Held held(stateMutex());
        size_t i = noteHandle(dos::Op::Lock, handle);
        return done(i, FakePlatform::lock(handle, false));
    }
    // A lock that may wait is not made under the mutex: the holder may be
    // another thread of the test that calls here meanwhile. The run takes
    // it before the output stage starts any worker, so nothing comes between
    // its record and its count.
    size_t i = 0;
    {
        Held held(stateMutex());
        i = noteHandle(dos::Op::Lock, handle);
    }
    int code = FakePlatform::lock(handle, true);
    // The mutex is taken again before the result is stored: other threads may have added records
    // while the lock was awaited. The index still names the right record, even if the vector has
    // moved.
    Held held(stateMutex());
    return done(i, code);
}

int RecordingPlatform::writeAt(int handle, uint64_t position, const void* buffer, size_t count)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::WriteAt, handle, position);
    return done(i, FakePlatform::writeAt(handle, position, buffer, count));
}

int RecordingPlatform::openDirectory(const common::Text255& dir, int& handle)
{
    Held held(stateMutex());
    size_t i = note(dos::Op::OpenDirectory, dir.str());
    int code = FakePlatform::openDirectory(dir, handle);
    ops[i].file = adopt(code, handle, dir, true);
    return done(i, code);
}

int RecordingPlatform::createUnnamed(int dirHandle, int& handle)
{
    Held held(stateMutex());
    size_t i = noteHandle(dos::Op::CreateUnnamed, dirHandle);
    // noteHandle() has put in the directory's file number. It is cleared so that a failed call
    // does not look like work on the directory's file; success sets the new number below.
    ops[i].file = 0;
    int code = FakePlatform::createUnnamed(dirHandle, handle);
    // The fake is called even when unnamed files are switched off, so that the operation is
    // counted and a planned failure can strike it. Only a success is turned into the refusal.
    if (code == dos::kOk && !unnamedFiles) {
        // The file made all the same is dropped unseen: not an operation of the run.
        PosixPlatform::close(handle);
        handle = -1;
        code = dos::kInvalidFunction;
    }
    if (code == dos::kOk && dirHandle >= 0 && dirHandle < 1024) {
        // The slot is filled here and not by adopt(), because the file has no path of its own to
        // enter in fileAt_.
        handles_[handle] = Handle{handles_[dirHandle].path, false, ++files_};
        ops[i].file = files_;
    }
    return done(i, code);
}

int RecordingPlatform::linkUnnamed(int handle, int dirHandle, const common::Text255& name)
{
    Held held(stateMutex());
    // Directory and name are joined as they stand, so the record reads as a full path only when
    // the directory was opened with its closing separator.
    std::string dir = dirHandle >= 0 && dirHandle < 1024 ? handles_[dirHandle].path : std::string();
    // This is the number createUnnamed() gave the file, which ties the name in this record to the
    // earlier writes through the same handle.
    long file = handle >= 0 && handle < 1024 ? handles_[handle].file : 0;
    size_t i = note(dos::Op::LinkUnnamed, dir + name.str(), false, file);
    return done(i, FakePlatform::linkUnnamed(handle, dirHandle, name));
}

const char* OpName(dos::Op op)
{
    static const char* const names[] = {"Open", "Create", "CreateNew", "Read", "Write",
                                        "Seek", "Size", "Truncate", "Flush", "Close",
                                        "Erase", "LinkNew", "RenameOver", "FindFirst", "Lock",
                                        "WriteAt", "OpenDirectory", "CreateUnnamed", "LinkUnnamed", "ReadAt",
                                        "SyncFileSystem"};
    // Catches an operation added to the enum without a name here, but not a changed order: the
    // names must stand in the order of the enum's values.
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(dos::Op::kCount));
    int i = static_cast<int>(op);
    return i >= 0 && i < static_cast<int>(dos::Op::kCount) ? names[i] : "?";
}

int PlausibleError(dos::Op op, int table)
{
    // Any table other than 0 falls through to the switch, so a further table needs a branch of its
    // own here as well as a higher kErrorTables.
    if (table == 0) {
        if (op == dos::Op::Write || op == dos::Op::WriteAt) return dos::kDiskWrite;
        if (op == dos::Op::Read || op == dos::Op::ReadAt) return dos::kDiskRead;
        return dos::kAccessDenied;
    }
    switch (op) {
    case dos::Op::Open: return dos::kTooManyOpenFiles;
    case dos::Op::CreateNew:
    case dos::Op::LinkNew:
    case dos::Op::LinkUnnamed: return dos::kFileExists;
    case dos::Op::FindFirst: return dos::kNoMoreFiles;
    case dos::Op::RenameOver:
    case dos::Op::Lock: return dos::kSharingViolation;
    case dos::Op::OpenDirectory: return dos::kPathNotFound;
    // The same code that createUnnamed() gives when unnamedFiles is false.
    case dos::Op::CreateUnnamed: return dos::kInvalidFunction;
    default: return dos::kGeneralFailure;
    }
}

namespace {

// Reads a little-endian word: the bytes 81 01 give 0x0181. The casts keep a byte above 0x7F from
// being sign-extended. There is no bounds check, so callers compare the size first.
uint16_t Word(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The lines of a text in which every line ends in one CR.
bool SplitLines(const std::string& text, std::vector<std::string>& lines, std::string& problem)
{
    // The CR required at the end also means that find() below always meets one. Two CRs in a row
    // give an empty line: "a\r\rb\r" becomes "a", "" and "b".
    if (text.empty() || text.back() != '\r') {
        problem = "the text does not end with a CR";
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t cr = text.find('\r', start);
        lines.push_back(text.substr(start, cr - start));
        start = cr + 1;
    }
    return true;
}

// Leaves `ok` at its default of false, so a message made here always counts as not parsed.
ParsedMessage Problem(const std::string& why)
{
    ParsedMessage m;
    m.problem = why;
    return m;
}

}  // namespace

ParsedMessage ParseStoredMessage(const std::string& bytes)
{
    constexpr size_t kHeader = 190;
    // Must come first: it keeps the fixed offsets below within the data and leaves at least two
    // bytes of text for the comparison with CR NUL.
    if (bytes.size() < kHeader + 2) return Problem("shorter than the header and its end");
    if (Word(bytes, 184) != 2 || Word(bytes, 186) != 0x0181 || Word(bytes, 188) != 111) {
        return Problem("the last words of the header are wrong");
    }
    if (bytes[163] != '\0') return Problem("the date field has no NUL");
    std::string text = bytes.substr(kHeader);
    // The length is given explicitly because a string built from the bare literal would stop at
    // its NUL.
    if (text.compare(text.size() - 2, 2, std::string("\r\0", 2)) != 0) {
        return Problem("the text does not end with CR NUL");
    }
    if (text.find('\0') != text.size() - 1) return Problem("a NUL before the end of the text");
    text.resize(text.size() - 2);  // the extra CR and the NUL

    ParsedMessage m;
    std::string subject = bytes.substr(72, 72);
    // A subject that fills all 72 bytes has no NUL; find() then returns npos and substr() takes
    // the whole field.
    m.subject = subject.substr(0, subject.find('\0'));
    if (!SplitLines(text, m.lines, m.problem)) return m;
    m.ok = true;
    return m;
}

ParsedMessage ParsePacket(const std::string& bytes)
{
    constexpr size_t kHeaders = 58 + 14;
    // The least possible size is 98: 72 bytes of headers, 20 for the date and its NUL, 3 for the
    // NULs of three empty strings, and 3 for the NULs after an empty text.
    if (bytes.size() < kHeaders + 20 + 3 + 3) return Problem("shorter than the headers and their end");
    if (Word(bytes, 18) != 2) return Problem("packet type is not 2");
    if (Word(bytes, 44) != 1 || Word(bytes, 40) != 0x0100) return Problem("capability words are wrong");
    if (Word(bytes, 58) != 2) return Problem("message type is not 2");
    size_t at = kHeaders;
    std::string strings[4];
    for (std::string& s : strings) {
        size_t nul = bytes.find('\0', at);
        if (nul == std::string::npos) return Problem("a string without its NUL");
        s = bytes.substr(at, nul - at);
        at = nul + 1;
    }
    if (strings[0].size() != 19) return Problem("the date text is not 19 characters");
    size_t textEnd = bytes.find('\0', at);
    if (textEnd == std::string::npos) return Problem("the text has no NUL");
    std::string text = bytes.substr(at, textEnd - at);
    // The size is compared first, so the two bytes after the text's NUL are read only when they
    // exist. Trailing data fails here too.
    if (bytes.size() != textEnd + 3 || bytes[textEnd + 1] != '\0' || bytes[textEnd + 2] != '\0') {
        return Problem("the packet does not end right after the text's NUL and two NULs");
    }
    // Adds the length up again from the parsed parts. Strings of 5, 7 and 4 characters and a text
    // of 100 give 92 + 6 + 8 + 5 + 103 = 214.
    size_t formula = 58 + 14 + 20 + (strings[1].size() + 1) + (strings[2].size() + 1) +
                     (strings[3].size() + 1) + text.size() + 3;
    if (formula != bytes.size()) return Problem("the length does not match the layout");

    ParsedMessage m;
    m.subject = strings[3];
    if (!SplitLines(text, m.lines, m.problem)) return m;
    m.ok = true;
    return m;
}

// A section without lines also gives an empty string, so the caller must tell failure by
// `problem`. It is not cleared on success and should be empty beforehand.
std::string SectionText(const ParsedMessage& message, const std::string& originLine,
                        std::string& problem)
{
    const std::vector<std::string>& l = message.lines;
    size_t msgid = 0;
    while (msgid < l.size() && l[msgid].rfind("\x01MSGID: ", 0) != 0) ++msgid;
    if (l.empty() || l[0] != "\x01PID Brannoc Vorlane v1.10") {
        problem = "no PID line first";
        return std::string();
    }
    if (msgid == l.size()) {
        problem = "no MSGID line";
        return std::string();
    }
    if (l.size() < msgid + 4 || l[l.size() - 3] != "" || l[l.size() - 2] != "--- Brannoc Vorlane v1.10" ||
        l.back() != originLine) {
        problem = "the text does not end with the empty line, the tear line and the origin line";
        return std::string();
    }
    std::string text;
    for (size_t i = msgid + 1; i < l.size() - 3; ++i) text += l[i] + "\r\n";
    return text;
}

// `bytes` is untouched when no begin line is found, but may hold part of the data after a later
// failure, so it counts only when true is returned.
bool UuDecode(const std::string& text, std::string& bytes)
{
    // The begin line must follow a CR LF; one at the very start of the text is not found. The
    // search for its end starts at begin + 2 to step over that leading CR LF.
    size_t begin = text.find("\r\nbegin 644 ");
    if (begin == std::string::npos) return false;
    size_t at = text.find("\r\n", begin + 2);
    if (at == std::string::npos) return false;
    at += 2;
    bytes.clear();
    for (;;) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) return false;
        std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.rfind("section ", 0) == 0) {
            // The opening of the next section: its line and the blank line.
            at = text.find("\r\n", at);
            if (at == std::string::npos) return false;
            at += 2;
            continue;
        }
        // A lone backquote is a line of length zero and closes the data; it is accepted only with
        // the "end" line right after it.
        if (line == "`") return text.compare(at, 5, "end\r\n") == 0;
        if (line.empty()) return false;
        auto value = [](char c) { return (c - 32) & 0x3F; };
        int n = value(line[0]);
        // Characters needed for n bytes without padding, rounded up: 45 bytes take 60, 2 take 3
        // and 1 takes 2. A line of any other length is refused.
        size_t need = (4 * static_cast<size_t>(n) + 2) / 3;
        if (line.size() != 1 + need) return false;
        // A backquote decodes to 0, so the four added ones complete a short last group and keep
        // g[3] inside the string. The checks on n below drop the bytes that come only from this
        // filling.
        std::string padded = line.substr(1) + "````";
        for (int i = 0; i < n; i += 3) {
            const char* g = padded.data() + (i / 3) * 4;
            unsigned v = value(g[0]) << 18 | value(g[1]) << 12 | value(g[2]) << 6 | value(g[3]);
            bytes += static_cast<char>(v >> 16);
            if (i + 1 < n) bytes += static_cast<char>(v >> 8 & 0xFF);
            if (i + 2 < n) bytes += static_cast<char>(v & 0xFF);
        }
    }
}

// The descriptor that opendir() itself uses is in the count, so the number is meant for comparing
// two calls. -1 means the directory could not be read.
int OpenDescriptors()
{
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        // Skips "." and ".."; the other entries are named by descriptor number.
        if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count;
}

void WriteHostTree(const std::string& host, const std::string& outDir, char mode, const std::string& source)
{
    const std::string plug = host + "PLUGINS/ENCODER/";
    std::filesystem::create_directories(plug + "FILES");
    std::filesystem::create_directories(host + outDir);
    testsupport::WriteHostFile(plug + "vorlane.cfg", "LOG YES\r\n");
    testsupport::WriteHostFile(plug + "files.lst", "other OTHER.BIN\r\nreadme DATA.BIN\r\n");
    testsupport::WriteHostFile(plug + "header.tpl", kTemplate);
    testsupport::WriteHostFile(plug + "vorlane.log", kOldLog);
    testsupport::WriteHostFile(plug + "FILES/DATA.BIN", source);
    // The path is fixed and does not follow `outDir`, so in mode N the two must agree for lastread
    // to lie in the output directory.
    if (mode == 'N') testsupport::WriteHostFile(host + "NETMAIL/lastread", kLastread);
}

}  // namespace sweep
