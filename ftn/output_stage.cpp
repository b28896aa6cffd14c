#include "ftn/output_stage.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/byte_file.h"
#include "common/io_status.h"
#include "common/reasons.h"
#include "ftn/ftn_address.h"
#include "ftn/ftn_module.h"
#include "ftn/ftn_text.h"
#include "ftn/message_image.h"
#include "ftn/work_file.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr size_t kPieceBytes = 256 * 1024;      // a section is passed on in pieces of this size
constexpr size_t kWindowBytes = 8 * 1024 * 1024;  // bytes waiting for the workers, at most
constexpr long kNameAttempts = 65536;           // every message number, or as many serials

// One message on its way: built by the stream's thread, written and named by
// a worker (or inline).
struct Job {
    long index = 0;            // sections handed over before it
    bool addressable = true;   // both addresses parsed
    bool dropped = false;      // not to be handed over
    int handle = -1;           // its file: unnamed, or under a work name
    Text255 workPath;          // the work name, where the file system has no unnamed files
    bool failed = false;
    std::string failure;
    size_t serialAt = 0;       // where the MSGID serial stands in the file
    int serialCount = 0;       // how many of its eight characters the line holds
};

struct Piece {
    Job* job = nullptr;
    std::vector<char> bytes;
    bool last = false;
};

// What the run's output goes to, fixed at StartOutput.
struct Target {
    OutputTarget given;
    FtnAddress from, to;
    bool fromParsed = false, toParsed = false;
    int dirHandle = -1;
    int dirError = 0;          // the directory cannot be opened or written
    bool unnamedFiles = true;  // the file system has unnamed files
};

// Where the numbers of stored messages go on: lastread is read on the first
// run into a directory; afterwards the search starts behind the number the
// last message took.
struct NumberSearch {
    Text255 dir;
    bool resume = false;
    uint16_t next = 1;
};

struct Stage {
    Target target;
    NumberSearch search;
    FtnModule messages;        // the stored messages' counter
    FtnModule packets;         // the packets' counter and date fields
    // The section being built.
    Job* current = nullptr;
    Piece piece;
    size_t fileBytes = 0;      // bytes of the current section before `piece`
    long handedOver = 0;
    // Shared with the workers, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::deque<Piece>> queues;
    std::vector<std::thread> workers;
    size_t waiting = 0;        // bytes in the queues
    long named = 0;            // sections whose turn to be named has passed
    bool failed = false;
    std::string failure;
    bool stopping = false;
};

Stage& S()
{
    static Stage stage;
    return stage;
}

void StageInit()
{
    Stage& s = S();
    s.packets.usesDateFields = true;
}

std::string Quoted(const Text255& text) { return "\"" + text.str() + "\""; }

void FailJob(Job& job, const std::string& why)
{
    if (job.failed) return;
    job.failed = true;
    job.failure = why;
}

// Writes a piece into the job's file, the file made with the first piece.
void WritePiece(Piece& piece)
{
    Stage& s = S();
    Job& job = *piece.job;
    if (job.failed || job.dropped) return;
    const Target& t = s.target;
    if (job.handle < 0) {
        if (t.dirError != 0) {
            FailJob(job, why::Cannot("cannot write into", t.given.outputDir, t.dirError));
            return;
        }
        if (t.unnamedFiles) {
            int code = dos::sys().createUnnamed(t.dirHandle, job.handle);
            if (code != dos::kOk) {
                job.handle = -1;
                FailJob(job, why::Cannot("cannot create a file in", t.given.outputDir, code));
                return;
            }
        } else {
            io::ByteFile file;
            int code = CreateWorkFile(file, t.given.outputDir, job.workPath);
            if (code != dos::kOk) {
                FailJob(job, why::Cannot("cannot create a file in", t.given.outputDir, code));
                return;
            }
            job.handle = file.handle;
            file.handle = -1;
        }
    }
    if (piece.bytes.empty()) return;
    int code = dos::sys().write(job.handle, piece.bytes.data(), piece.bytes.size());
    if (code != dos::kOk) {
        FailJob(job, why::Cannot("cannot write a message into", t.given.outputDir, code) + " (" +
                         std::to_string(job.index + 1) + ". section)");
    }
}

// The file is closed; an unnamed one vanishes, a work name is removed.
void DiscardJob(Job& job)
{
    if (job.handle >= 0) dos::sys().close(job.handle);
    job.handle = -1;
    if (!job.workPath.empty()) {
        dos::sys().erase(job.workPath);
        job.workPath = Text255();
    }
}

// Gives the file its name in the directory. kOk, kFileExists (the name is
// taken), or another code.
int LinkJob(Job& job, const Text255& name)
{
    Stage& s = S();
    const Target& t = s.target;
    if (t.unnamedFiles) return dos::sys().linkUnnamed(job.handle, t.dirHandle, name);
    int code = dos::sys().linkNew(job.workPath, t.given.outputDir + name);
    if (code == dos::kOk) job.workPath = Text255();
    return code;
}

bool PutSerial(Job& job, const Text255& serial)
{
    if (job.serialCount == 0) return true;
    int code = dos::sys().writeAt(job.handle, job.serialAt, serial.data(), static_cast<size_t>(job.serialCount));
    if (code == dos::kOk) return true;
    FailJob(job, why::Cannot("cannot write a message into", S().target.given.outputDir, code));
    return false;
}

// A name that would pass 255 characters with the directory is no name.
bool NameFits(Job& job, const Text255& name)
{
    const Text255& dir = S().target.given.outputDir;
    if (dir.size() + name.size() <= Text255::kMax) return true;
    FailJob(job, "cannot name " + dir.str() + name.str() + ": the path is longer than 255 characters");
    return false;
}

// The stored message gets the first free number from where the search
// stands, its serial made once before the search.
bool NameMessage(Job& job)
{
    Stage& s = S();
    if (!PutSerial(job, MakeMsgIdSerial(s.messages))) return false;
    uint16_t number = s.search.next;
    for (long attempt = 0; attempt < kNameAttempts; ++attempt) {
        Text255 name = NumText(number) + ".msg";
        if (!NameFits(job, name)) return false;
        int code = LinkJob(job, name);
        if (code == dos::kOk) {
            s.search.resume = true;
            s.search.next = static_cast<uint16_t>(number + 1);
            s.messages.messageCounter = static_cast<uint8_t>(s.messages.messageCounter + 1);
            return true;
        }
        if (code != dos::kFileExists) {
            FailJob(job, why::Cannot("cannot create", s.target.given.outputDir + name, code));
            return false;
        }
        number = static_cast<uint16_t>(number + 1);
    }
    FailJob(job, "no free message number in " + why::Named(s.target.given.outputDir) +
                     ": all 65536 are taken");
    return false;
}

// The packet is named by its serial; a name that is taken gives the packet
// the next serial, written into its MSGID line as well.
bool NamePacket(Job& job)
{
    Stage& s = S();
    for (long attempt = 0; attempt < kNameAttempts; ++attempt) {
        Text255 serial = MakeMsgIdSerial(s.packets);
        Text255 name = serial + ".pkt";
        if (!NameFits(job, name) || !PutSerial(job, serial)) return false;
        int code = LinkJob(job, name);
        if (code == dos::kOk) {
            s.packets.messageCounter = static_cast<uint8_t>(s.packets.messageCounter + 1);
            return true;
        }
        if (code != dos::kFileExists) {
            FailJob(job, why::Cannot("cannot create", s.target.given.outputDir + name, code));
            return false;
        }
    }
    FailJob(job, "no free packet name in " + why::Named(s.target.given.outputDir));
    return false;
}

// The job's turn has come: it is named, unless it or an earlier one failed.
// Returns false when it failed.
bool NameJob(Job& job, bool earlierFailed)
{
    bool ok = false;
    if (!earlierFailed && !job.failed && !job.dropped) {
        ok = S().target.given.kind == 'P' ? NamePacket(job) : NameMessage(job);
    }
    DiscardJob(job);
    return ok || job.dropped || earlierFailed;
}

void RecordFailure(const std::string& why)
{
    Stage& s = S();
    if (s.failed) return;
    s.failed = true;
    s.failure = why;
}

void WorkerLoop(size_t slot)
{
    Stage& s = S();
    for (;;) {
        Piece piece;
        {
            std::unique_lock<std::mutex> hold(s.lock);
            s.changed.wait(hold, [&] { return !s.queues[slot].empty() || s.stopping; });
            if (s.queues[slot].empty()) return;
            piece = std::move(s.queues[slot].front());
            s.queues[slot].pop_front();
        }
        WritePiece(piece);
        Job* job = piece.job;
        bool earlierFailed = false;
        {
            std::unique_lock<std::mutex> hold(s.lock);
            s.waiting -= piece.bytes.size();
            s.changed.notify_all();
            if (!piece.last) continue;
            s.changed.wait(hold, [&] { return s.named == job->index; });
            earlierFailed = s.failed;
        }
        // Only the job whose turn it is names a file: the names, numbers and
        // serials come in section order, as without workers.
        bool ok = NameJob(*job, earlierFailed);
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (!ok) RecordFailure(job->failure);
            s.named++;
            s.changed.notify_all();
        }
        delete job;
    }
}

// Hands a piece to the job's worker, or does its work at once.
void Submit(Piece&& piece)
{
    Stage& s = S();
    if (s.workers.empty()) {
        WritePiece(piece);
        if (!piece.last) return;
        Job* job = piece.job;
        if (!NameJob(*job, s.failed)) RecordFailure(job->failure);
        s.named++;
        delete job;
        return;
    }
    std::unique_lock<std::mutex> hold(s.lock);
    // The window is bounded in bytes; a piece always goes when it is empty.
    s.changed.wait(hold, [&] { return s.waiting == 0 || s.waiting + piece.bytes.size() <= kWindowBytes; });
    s.waiting += piece.bytes.size();
    size_t slot = static_cast<size_t>(piece.job->index) % s.queues.size();
    s.queues[slot].push_back(std::move(piece));
    s.changed.notify_all();
}

void PassPiece(bool last)
{
    Stage& s = S();
    Piece piece;
    piece.job = s.current;
    piece.bytes.swap(s.piece.bytes);
    piece.last = last;
    s.fileBytes += piece.bytes.size();
    s.piece.bytes.clear();
    s.piece.bytes.reserve(kPieceBytes + 512);
    Submit(std::move(piece));
}

void StopWorkers()
{
    Stage& s = S();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stopping = true;
        s.changed.notify_all();
    }
    for (std::thread& worker : s.workers) worker.join();
    s.workers.clear();
    s.queues.clear();
    s.stopping = false;
}

bool Failed()
{
    Stage& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.failed;
}

// The first two bytes of lastread, little-endian; 1 when it is missing, cannot
// be opened for reading and writing, or holds fewer than two bytes.
uint16_t LastreadNumber(const Text255& netmailDir)
{
    Text255 path = netmailDir + "lastread";
    if (netmailDir.size() + 8 > Text255::kMax) return 1;
    io::ByteFile file;
    bool opened = io::FileOpen(file, path, dos::OpenMode::ReadWrite);
    io::IoResult();
    if (!opened) return 1;
    unsigned char bytes[2] = {0, 0};
    size_t got = io::FileRead(file, bytes, 2);
    io::FileClose(file);
    io::IoResult();
    if (got < 2) return 1;
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

int MachineWorkers()
{
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 1;
    return cores > 4 ? 4 : static_cast<int>(cores);
}

void ResetOutput()
{
    Stage& s = S();
    StageInit();
    s.search = NumberSearch();
    s.messages = FtnModule();
    s.packets = FtnModule();
    s.packets.usesDateFields = true;
}

void ResetNumberSearch() { S().search = NumberSearch(); }

void NoteOutputFailure(const std::string& why)
{
    Stage& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    RecordFailure(why);
}

FtnModule& MessageModule() { return S().messages; }
FtnModule& PacketModule()
{
    S().packets.usesDateFields = true;
    return S().packets;
}

void StartOutput(const OutputTarget& given, int workers)
{
    Stage& s = S();
    StageInit();
    if (!s.workers.empty()) StopWorkers();
    if (s.target.dirHandle >= 0) dos::sys().close(s.target.dirHandle);
    s.target = Target();
    Target& t = s.target;
    t.given = given;
    t.fromParsed = ParseFtnAddress(given.fromAddress, t.from);
    t.toParsed = ParseFtnAddress(given.toAddress, t.to);
    int code = dos::sys().openDirectory(given.outputDir, t.dirHandle);
    if (code != dos::kOk) {
        t.dirHandle = -1;
        t.dirError = code;
    } else {
        // One unnamed file tells whether the file system has them; without
        // them the files are written under work names, in this thread.
        int probe = -1;
        code = dos::sys().createUnnamed(t.dirHandle, probe);
        if (code == dos::kOk) {
            dos::sys().close(probe);
        } else if (code == dos::kInvalidFunction) {
            t.unnamedFiles = false;
        } else {
            t.dirError = code;
        }
    }
    if (!(s.search.dir == given.outputDir)) {
        s.search = NumberSearch();
        s.search.dir = given.outputDir;
    }
    if (given.kind == 'N' && !s.search.resume) s.search.next = LastreadNumber(given.outputDir);

    s.current = nullptr;
    s.handedOver = 0;
    s.named = 0;
    s.waiting = 0;
    s.failed = false;
    s.failure.clear();
    if (!t.unnamedFiles) workers = 0;
    s.queues.assign(static_cast<size_t>(workers > 0 ? workers : 0), std::deque<Piece>());
    for (int w = 0; w < workers; ++w) s.workers.emplace_back(WorkerLoop, static_cast<size_t>(w));
}

void BeginSection(const Text255& subject)
{
    Stage& s = S();
    const Target& t = s.target;
    Job* job = new Job;
    job->index = s.handedOver++;
    s.current = job;
    s.fileBytes = 0;
    s.piece.bytes.clear();
    s.piece.bytes.reserve(kPieceBytes + 512);
    if (!t.fromParsed || !t.toParsed) {
        job->addressable = false;
        const Text255& bad = t.fromParsed ? t.given.toAddress : t.given.fromAddress;
        FailJob(*job, "the address " + Quoted(bad) + (t.fromParsed ? " (destination)" : " (sender)") +
                          " is no FidoNet address zone:net/node.point with parts 0 to 65535");
        return;
    }
    MessageStart start;
    if (t.given.kind == 'P') {
        TakeDateFields(s.packets);
        start = PacketStart(t.from, t.to, s.packets, t.given.password, t.given.toName, t.given.fromName,
                            subject, t.given.senderAddressText, s.piece.bytes);
    } else {
        start = StoredMessageStart(t.from, t.to, s.messages, t.given.toName, t.given.fromName, subject,
                                   t.given.senderAddressText, s.piece.bytes);
    }
    job->serialAt = start.serialAt;
    job->serialCount = start.serialCount;
}

void SectionLine(const char* text, size_t count)
{
    Stage& s = S();
    if (!s.current || !s.current->addressable) return;
    AppendTextLine(s.piece.bytes, text, count);
    if (s.piece.bytes.size() >= kPieceBytes) PassPiece(false);
}

bool EndSection()
{
    Stage& s = S();
    Job* job = s.current;
    if (!job) return !Failed();
    s.current = nullptr;
    if (job->addressable) {
        const Target& t = s.target;
        AppendMessageEnd(s.piece.bytes, t.given.kind == 'P', t.given.originText, t.given.senderAddressText);
    }
    bool refused = job->failed;
    s.current = job;
    PassPiece(true);
    s.current = nullptr;
    // An address that does not parse fails every section: the run need not
    // wait for the workers to learn it.
    return !refused && !Failed();
}

void DropSection()
{
    Stage& s = S();
    Job* job = s.current;
    if (!job) return;
    job->dropped = true;
    PassPiece(true);
    s.current = nullptr;
}

bool FinishOutput()
{
    Stage& s = S();
    if (s.current) DropSection();
    if (!s.workers.empty()) {
        {
            std::unique_lock<std::mutex> hold(s.lock);
            s.changed.wait(hold, [&] { return s.named == s.handedOver; });
        }
        StopWorkers();
    }
    if (s.target.dirHandle >= 0) dos::sys().close(s.target.dirHandle);
    s.target.dirHandle = -1;
    return !Failed();
}

std::string OutputFailure()
{
    Stage& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.failure;
}

}  // namespace ftn
