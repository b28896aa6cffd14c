/*
 * Starts a program as a child process, waits for it under a time limit, and parses the message
 * files it leaves in an output directory. Start forks and sends the output to files, and Await
 * reaps the child and reads those files back into an Outcome. Ended can be asked in between, since
 * it leaves the child to be reaped. ReadOutput turns each directory entry into a Mail through
 * ReadStored or ReadPacket, which describe what breaks the format in the mail's fault text. The
 * last functions pick message ids, section text and section numbers out of parsed mails.
 */
#include "tests/system/system_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

extern char** environ;

namespace systemrun {

using testsupport::HostExists;
using testsupport::ListDir;
using testsupport::ReadHostFile;
using testsupport::RunCommand;

std::string Program()
{
    const char* other = std::getenv("VORLANE_TEST_BINARY");
    return other != nullptr && *other != '\0' ? other : VORLANE_BINARY;
}

// The standard fixes the mt19937 sequence, so a count and seed give the same bytes on every run.
// For count 6, one draw fills bytes 0 to 3 and two more draws give one byte each.
std::string RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t v = random();
        std::memcpy(&bytes[i], &v, 4);
    }
    for (; i < count; ++i) bytes[i] = static_cast<char>(random());
    return bytes;
}

std::string Dos(const std::string& hostPath)
{
    std::string s = hostPath;
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

std::string FakeTimeLibrary()
{
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1",
                             "/usr/local/lib/faketime/libfaketime.so.1"}) {
        if (HostExists(path)) return path;
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Starting the program and waiting for it.

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    if (!o.inTime) out << "no end within the limit, killed; ";
    if (o.exited) out << "exit " << o.code;
    if (o.signal) out << "signal " << o.signal;
    return out << " after " << o.seconds << " s; stderr: \"" << o.err << "\"";
}

// Settings that would steer the program or its clock are dropped from the inherited environment,
// so only those in `extra` reach it.
std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string v = *e;
        if (v.rfind("VORLANE_", 0) == 0 || v.rfind("FAKETIME", 0) == 0 || v.rfind("LD_PRELOAD=", 0) == 0 ||
            v.rfind("DOSDRIVE_", 0) == 0)
            continue;
        // A variable that `extra` sets is set by it alone.
        bool overridden = false;
        for (const std::string& x : extra) {
            size_t eq = x.find('=');
            // The comparison includes the '=', so "TZ=UTC" replaces "TZ=..." but leaves
            // "TZDIR=..." alone.
            if (eq != std::string::npos && v.compare(0, eq + 1, x, 0, eq + 1) == 0) overridden = true;
        }
        if (overridden) continue;
        env.push_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

Child Start(const std::vector<std::string>& args, const Launch& launch, const std::string& outFile,
            const std::string& errFile)
{
    Child child;
    child.outFile = outFile;
    child.errFile = errFile;
    // The pointer arrays point into `args` and `env`, so both must live until the exec. They are
    // built before the fork because allocating memory in the child of a threaded process could
    // deadlock.
    std::vector<std::string> env = Environment(launch.env);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Without an output file the output is discarded, and Await then reads none.
    const char* outPath = outFile.empty() ? "/dev/null" : outFile.c_str();
    // One processor: the first of those the test may use.
    cpu_set_t one;
    CPU_ZERO(&one);
    if (launch.oneProcessor) {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        sched_getaffinity(0, sizeof mine, &mine);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
    }
    // Taken before the fork, so the limit and the measured seconds include process start-up.
    child.started = Clock::now();
    child.pid = fork();
    if (child.pid == 0) {
        // The child: only calls that are safe between fork and exec.
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        // Closes the three descriptors just duplicated and whatever the test had open, so the
        // program starts with 0, 1 and 2 only.
        close_range(3, ~0u, 0);
        // Ignored signals and the signal mask survive an exec, so both are reset here; otherwise
        // the program could start deaf to SIGINT.
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (launch.oneProcessor && sched_setaffinity(0, sizeof one, &one) != 0) _exit(127);
        // Limits come after the files are opened, so a low descriptor limit cannot stop the
        // set-up. A failure in any step ends the child with code 127, which Await reports like an
        // ordinary exit.
        for (const auto& [resource, value] : launch.limits) {
            struct rlimit limit = {value, value};
            if (setrlimit(resource, &limit) != 0) _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

// WNOWAIT leaves the child waitable, so a later Await still gets its status. With WNOHANG, waitid
// also returns 0 while the child runs; the zeroed si_pid tells the two apart.
bool Ended(const Child& child)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}

// The limit counts from the child's start, not from this call. With killWhenLate false, a late
// child keeps running unreaped, and Await may be called on it again with a larger limit.
Outcome Await(const Child& child, double limit, bool killWhenLate)
{
    Outcome o;
    if (child.pid < 0) {
        o.err = "(the program could not be started)";
        return o;
    }
    const auto deadline = child.started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    int status = 0;
    for (;;) {
        pid_t got = waitpid(child.pid, &status, WNOHANG);
        if (got == child.pid) {
            o.inTime = true;
            break;
        }
        if (got < 0) break;
        if (Clock::now() >= deadline) {
            if (!killWhenLate) {
                o.seconds = limit;
                o.err = ReadHostFile(child.errFile);
                return o;
            }
            kill(child.pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
            // inTime is not set on this path.
            waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - child.started).count();
    if (WIFEXITED(status)) {
        o.exited = true;
        o.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        o.signal = WTERMSIG(status);
    }
    if (!child.outFile.empty()) o.out = ReadHostFile(child.outFile);
    o.err = ReadHostFile(child.errFile);
    return o;
}

// ---------------------------------------------------------------------------
// Reading what a run left in its output directory.

namespace {

// Reads a little-endian word: bytes 0x81 0x01 give 0x0181. The unsigned casts keep a byte above
// 0x7F from sign-extending over the high half. The caller must have checked that at + 1 is inside
// the string.
uint16_t Word(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::vector<std::string> CrLines(const std::string& text) { return testsupport::SplitText(text, "\r"); }

}  // namespace

Mail ReadStored(const std::string& b)
{
    Mail m;
    // The text starts at 190 and needs at least CR CR NUL, hence 193.
    if (b.size() < 193) {
        m.fault = "shorter than a header and a message end";
        return m;
    }
    auto fixed = [&](size_t at, size_t width, std::string& out) {
        // The search may run on into the next field, so the position is checked against the width:
        // a 36-byte field holds at most 35 characters.
        size_t nul = b.find('\0', at);
        if (nul == std::string::npos || nul >= at + width) return false;
        out = b.substr(at, nul - at);
        return true;
    };
    if (!fixed(0, 36, m.from) || !fixed(36, 36, m.to) || !fixed(72, 72, m.subject) || !fixed(144, 20, m.date)) {
        m.fault = "a header field without its NUL";
        return m;
    }
    m.destNode = Word(b, 166);
    m.destNet = Word(b, 174);
    if (Word(b, 186) != 0x0181) m.fault = "attribute word " + std::to_string(Word(b, 186));
    // The explicit length 3 keeps the NUL, at which a plain literal would be cut off.
    if (b.compare(b.size() - 3, 3, std::string("\r\r\0", 3)) != 0) m.fault = "does not end in CR CR NUL";
    std::string text = b.substr(190, b.size() - 190 - 2);  // up to the last line's CR
    if (text.find('\0') != std::string::npos) m.fault = "a NUL inside the text";
    m.lines = CrLines(text);
    return m;
}

Mail ReadPacket(const std::string& b)
{
    Mail m;
    // 58 bytes of packet header, 14 of fixed message header, and seven NULs: four end the fields,
    // one the text, two the packet.
    if (b.size() < 58 + 14 + 7) {
        m.fault = "shorter than the headers";
        return m;
    }
    if (Word(b, 18) != 2) m.fault = "packet type " + std::to_string(Word(b, 18));
    if (Word(b, 44) != 0x0001 || Word(b, 40) != 0x0100) m.fault = "capability words";
    if (Word(b, 58) != 2) m.fault = "message type " + std::to_string(Word(b, 58));
    if (Word(b, 36) != Word(b, 48)) m.fault = "two destination zones";
    m.destNode = Word(b, 2);
    m.destNet = Word(b, 22);
    m.destZone = Word(b, 36);
    m.destPoint = Word(b, 52);
    m.year = Word(b, 4);
    // The stored month counts from 0, so 11 becomes 12.
    m.month = static_cast<uint16_t>(Word(b, 6) + 1);
    m.day = Word(b, 8);
    m.password = b.substr(26, 8);
    if (Word(b, 62) != m.destNode || Word(b, 66) != m.destNet) m.fault = "message header and packet header differ";
    size_t at = 72;
    // These fields have no fixed width: each starts after the NUL of the one before, so they must
    // be read in file order. The limit includes the NUL, so 20 allows 19 characters.
    auto field = [&](size_t limit, std::string& out) {
        size_t nul = b.find('\0', at);
        if (nul == std::string::npos || nul - at >= limit) return false;
        out = b.substr(at, nul - at);
        at = nul + 1;
        return true;
    };
    if (!field(20, m.date) || !field(36, m.to) || !field(36, m.from) || !field(72, m.subject)) {
        m.fault = "a message header field without its NUL";
        return m;
    }
    size_t nul = b.find('\0', at);
    if (nul == std::string::npos) {
        m.fault = "the text has no NUL";
        return m;
    }
    // Exactly two bytes may follow the text's NUL, which also rules out a second message. The size
    // is tested first, so the indexing stays in range.
    if (b.size() != nul + 3 || b[nul + 1] != '\0' || b[nul + 2] != '\0') {
        m.fault = "does not end in the text's NUL and the packet's two";
        return m;
    }
    if (nul == at || b[nul - 1] != '\r') m.fault = "the text does not end in CR";
    m.lines = CrLines(b.substr(at, nul - at));
    return m;
}

// Mode 'N' takes "12.msg" but not "0.msg" or "012.msg". Any other mode takes eight lowercase hex
// digits and ".pkt", such as "0012abcd.pkt".
bool NameOfMode(const std::string& name, char mode)
{
    if (mode == 'N') {
        size_t digits = name.find_first_not_of("0123456789");
        return digits != std::string::npos && digits > 0 && name[0] != '0' && name.substr(digits) == ".msg";
    }
    return name.size() == 12 && name.find_first_not_of("0123456789abcdef") == 8 && name.substr(8) == ".pkt";
}

std::vector<Mail> ReadOutput(const std::string& dir, char mode)
{
    std::vector<Mail> mails;
    for (const std::string& name : ListDir(dir)) {
        struct stat st;
        std::string path = dir + "/" + name;
        Mail m;
        // lstat does not follow links, so a symbolic link counts as a fault. Unexpected entries
        // are kept as faulty mails, not skipped, so callers see them.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !NameOfMode(name, mode)) {
            m.fault = "no message file of mode " + std::string(1, mode);
        } else {
            std::string bytes = ReadHostFile(path);
            m = mode == 'N' ? ReadStored(bytes) : ReadPacket(bytes);
        }
        m.name = name;
        mails.push_back(m);
    }
    return mails;
}

namespace {
// Must stay an array: sizeof minus 1 is used as the prefix length, here 8.
const char kMsgId[] = "\x01MSGID: ";
}  // namespace

std::string MsgId(const Mail& m)
{
    for (const std::string& l : m.lines) {
        if (l.rfind(kMsgId, 0) == 0) return l.substr(sizeof kMsgId - 1);
    }
    return std::string();
}

// Without a space, rfind gives npos, and adding 1 wraps to 0, so the whole id is returned.
std::string SerialOf(const std::string& msgId) { return msgId.substr(msgId.rfind(' ') + 1); }

std::vector<std::string> LinesButMsgId(const Mail& m)
{
    std::vector<std::string> out;
    for (const std::string& l : m.lines) {
        if (l.rfind(kMsgId, 0) != 0) out.push_back(l);
    }
    return out;
}

std::vector<std::string> SectionText(const Mail& m)
{
    auto id = std::find_if(m.lines.begin(), m.lines.end(), [](const std::string& l) { return l.rfind(kMsgId, 0) == 0; });
    auto tear = std::find_if(m.lines.begin(), m.lines.end(), [](const std::string& l) { return l.rfind("--- ", 0) == 0; });
    if (id == m.lines.end() || tear == m.lines.end() || tear - id < 2) return {};
    return std::vector<std::string>(id + 1, tear - 1);
}

// Returns k from a subject of the form "name [k/count]", or 0 if it does not match: "A.TXT [3/12]"
// with count 12 gives 3. The strict size test ensures k is not empty before k[0] is read.
uint64_t SectionNumber(const std::string& subject, const std::string& name, uint64_t count)
{
    std::string head = name + " [";
    std::string tail = "/" + std::to_string(count) + "]";
    if (subject.size() <= head.size() + tail.size() || subject.rfind(head, 0) != 0 ||
        subject.compare(subject.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    std::string k = subject.substr(head.size(), subject.size() - head.size() - tail.size());
    if (k.find_first_not_of("0123456789") != std::string::npos || k[0] == '0') return 0;
    uint64_t n = std::stoull(k);
    return n <= count ? n : 0;
}

// Rounds up at 45 bytes a line; `lines` must not be 0. With 100 lines, 4500 bytes need one section
// and 4501 need two, while 0 bytes give 0.
uint64_t SectionCount(size_t bytes, uint64_t lines) { return (bytes + 45 * lines - 1) / (45 * lines); }

}  // namespace systemrun
