#include "ftn/output_stage.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/byte_file.h"
#include "common/io_status.h"
#include "common/reasons.h"
#include "common/uu_lines.h"
#include "ftn/ftn_address.h"
#include "ftn/ftn_module.h"
#include "ftn/ftn_text.h"
#include "ftn/message_image.h"
#include "ftn/work_file.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr size_t kPieceBytes = 64 * 1024;      // a section is passed on in pieces of about this size
constexpr size_t kWindowBytes = 3 * 1024 * 1024;  // memory of the pieces on their way, at most
constexpr long kNameAttempts = 65536;           // every message number, or as many serials
constexpr size_t kPooledPieces = 48;
constexpr long kJobsInFlight = 64;               // sections begun and not yet named, at most
constexpr int kLooks = 200;                      // looks at a condition before sleeping
constexpr size_t kTempHeldFirst = 32 * 1024;     // room for it taken at once
constexpr size_t kTempHeld = 256 * 1024;        // section text held for the temporary file, at most

// A byte buffer whose growth leaves the new bytes as they are: every byte of
// it is written before it is used, and filling it with zeros first costs a
// pass over each message.
template <class T>
struct LeftAsIs : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = LeftAsIs<U>;
    };
    LeftAsIs() = default;
    template <class U>
    LeftAsIs(const LeftAsIs<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) { ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...); }
};
using Buffer = std::vector<char, LeftAsIs<char>>;

// One message on its way: begun by the stream's thread, written and named by
// a worker (or inline).
struct Job {
    long index = 0;            // sections handed over before it
    bool addressable = true;   // both addresses parsed
    bool dropped = false;      // not to be handed over (its text still goes into the temporary file)
    std::vector<char> head;    // the header and control lines
    std::vector<char> tail;    // the body's end and the closing bytes
    int handle = -1;           // its file: unnamed, or under a work name
    Text255 workPath;          // the work name, where the file system has no unnamed files
    bool failed = false;
    std::string failure;
    uint8_t counter = 0;       // the writer's message counter for this message
    Text255 serial;            // its MSGID serial
    uint64_t serialMade = 0;   // which serial of the run it was, for the run file
    size_t serialAt = 0;       // where the MSGID serial stands in the file
    int serialCount = 0;       // how many of its eight characters the line holds
    // The section's text for the temporary file: held until the job's turn,
    // then written from the file's start.
    std::vector<char> tempHeld;
    bool hasTempTurn = false;
    bool tempEnded = false;    // its text is in the temporary file, the turn passed on
    uint64_t tempAt = 0;       // bytes of the section written into the temporary file
};

// A piece of a section: runs of text as the temporary file holds it (lines
// ended by CR LF) and of source bytes still to be encoded into data lines.
struct Run {
    size_t at = 0;             // in the piece's bytes, or in the source file
    size_t count = 0;
    bool source = false;       // source bytes, to be encoded
    bool inFile = false;       // to be read from the source file at `at`
};

struct Piece {
    std::vector<char> bytes;   // sized to its capacity once; `size` of it are used
    size_t size = 0;
    size_t weight = 0;         // bytes of text and source the piece stands for
    std::vector<Run> runs;
};

struct Task {
    Piece* piece = nullptr;
    Job* job = nullptr;
    bool first = false;        // the section's first piece
    bool last = false;         // the section's last piece
    bool drop = false;         // the last piece of a section that is not handed over
};

// What the run's output goes to, fixed at StartOutput.
struct Target {
    OutputTarget given;
    FtnAddress from, to;
    bool fromParsed = false, toParsed = false;
    int dirHandle = -1;
    int dirError = 0;          // the directory cannot be opened or written
    bool unnamedFiles = true;  // the file system has unnamed files
    StageFiles files;          // the temporary file and the source
};

// Where the numbers of stored messages go on: lastread is read on the first
// run into a directory; afterwards the search starts behind the number the
// last message took.
struct NumberSearch {
    Text255 dir;
    bool resume = false;
    uint16_t next = 1;
};

// Where a thread sleeps when what it waits for does not come soon. Whoever
// changes what it waits for wakes it, and takes its lock only when it sleeps:
// handing a section on must not cost a system call while the threads keep up.
struct Bed {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> asleep{false};
};

// Waits until `ready` holds. What it looks at are atomics changed in their
// sequentially consistent order, before the changer calls Wake: either the
// sleeper sees the change, or the changer sees it asleep.
template <class Ready>
void SleepUntil(Bed& bed, Ready ready)
{
    // What is waited for mostly comes within microseconds: waking a sleeping
    // thread costs more than a while of looking.
    for (int look = 0; look < kLooks; ++look) {
        if (ready()) return;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> hold(bed.lock);
    bed.asleep.store(true);
    while (!ready()) bed.wake.wait(hold);
    bed.asleep.store(false);
}

void Wake(Bed& bed)
{
    if (!bed.asleep.load()) return;
    std::lock_guard<std::mutex> hold(bed.lock);
    bed.wake.notify_all();
}

struct Worker {
    std::thread thread;
    std::mutex queueLock;      // over `tasks`, between the stream's thread and the worker
    std::deque<Task> tasks;
    std::atomic<size_t> queued{0};
    Bed bed;                   // for a task, or for its turn in a chain
};

struct Stage {
    Target target;
    NumberSearch search;
    FtnModule messages;        // the stored messages' counter
    FtnModule packets;         // the packets' counter and date fields
    // The section being built, by the stream's thread.
    Job* current = nullptr;
    Piece* piece = nullptr;
    bool pieceFirst = true;
    long handedOver = 0;
    uint8_t counterBase = 0;   // the writer's message counter when the output started
    // The temporary file's length; changed only by the job whose turn it is.
    uint64_t tempLength = 0;
    // Shared with the workers.
    std::vector<std::unique_ptr<Worker>> workers;
    Bed mainBed;               // the stream's thread, waiting for the workers
    std::mutex poolLock;
    std::vector<Piece*> pool;  // under poolLock
    std::atomic<size_t> waiting{0};  // bytes of pieces still in use
    std::atomic<long> named{0};     // sections whose turn to be named has passed
    std::atomic<long> tempDone{0};  // sections whose text the temporary file has had
    std::atomic<bool> stopping{false};
    // Written jobs waiting for the namer, each at its index modulo the
    // sections in flight: those are never more, so no two share a place.
    std::atomic<Job*> toName[kJobsInFlight] = {};
    std::mutex lock;           // over the failure
    std::atomic<bool> failed{false};
    std::string failure;

    ~Stage()
    {
        for (Piece* kept : pool) delete kept;
        delete piece;
        delete current;
    }
};

Stage& S()
{
    static Stage stage;
    return stage;
}

// With three workers or more the first of them gives the names (it takes
// every job in section order, on one core, while the others write); with
// fewer each worker names its own jobs in their turn.
constexpr size_t kWorkersForNamer = 3;

bool HasNamer() { return S().workers.size() >= kWorkersForNamer; }

// The worker that encodes and writes the job's message: the jobs go round
// the workers, the namer left out.
size_t WorkerOf(long jobIndex)
{
    size_t count = S().workers.size();
    if (count == 0) return 0;
    if (!HasNamer()) return static_cast<size_t>(jobIndex) % count;
    return 1 + static_cast<size_t>(jobIndex) % (count - 1);
}

std::string Quoted(const Text255& text) { return "\"" + text.str() + "\""; }

void FailJob(Job& job, const std::string& why)
{
    if (job.failed) return;
    job.failed = true;
    job.failure = why;
}

void RecordFailure(const std::string& why)
{
    Stage& s = S();
    if (s.failed.load()) return;
    s.failure = why;
    s.failed.store(true);
}

void NoteFailureLocked(const std::string& why)
{
    Stage& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    RecordFailure(why);
}

Piece* NewPiece()
{
    Stage& s = S();
    Piece* piece = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.poolLock);
        if (!s.pool.empty()) {
            piece = s.pool.back();
            s.pool.pop_back();
        }
    }
    if (!piece) {
        piece = new Piece;
        piece->bytes.resize(kPieceBytes + 1024);
    }
    piece->size = 0;
    piece->weight = 0;
    piece->runs.clear();
    return piece;
}

void ReleasePiece(Piece* piece)
{
    Stage& s = S();
    const size_t bytes = piece->bytes.size();
    {
        std::lock_guard<std::mutex> hold(s.poolLock);
        if (s.pool.size() < kPooledPieces) s.pool.push_back(piece);
        else delete piece;
    }
    s.waiting.fetch_sub(bytes);
    Wake(s.mainBed);
}

// Waits until the job's turn has come in a chain of turns (`passed` counts
// the sections through it): the sections before it have passed. The job's
// worker waits.
void WaitFor(const std::atomic<long>& passed, const Job& job, bool threaded)
{
    if (!threaded) return;
    Worker& me = *S().workers[WorkerOf(job.index)];
    SleepUntil(me.bed, [&] { return passed.load() == job.index; });
}

// The job has passed its turn in the chain: the worker of the next section
// is woken if it sleeps for it, and the stream's thread if it waits.
void Pass(std::atomic<long>& passed, bool workerWaits)
{
    Stage& s = S();
    long next = passed.fetch_add(1) + 1;
    if (workerWaits && !s.workers.empty()) Wake(s.workers[WorkerOf(next)]->bed);
    Wake(s.mainBed);
}

// The temporary file is the job's to write when the sections before it have
// written theirs.
void WaitTempTurn(Job& job, bool threaded)
{
    if (job.hasTempTurn) return;
    WaitFor(S().tempDone, job, threaded);
    job.hasTempTurn = true;
}

// The section's text into the temporary file, written over from its start.
void WriteTemp(Job& job, const char* bytes, size_t count)
{
    Stage& s = S();
    const Target& t = s.target;
    if (t.files.tempHandle < 0 || count == 0 || job.failed) return;
    int code = dos::sys().writeAt(t.files.tempHandle, job.tempAt, bytes, count);
    job.tempAt += count;
    if (code != dos::kOk) FailJob(job, why::Cannot("cannot write", t.files.tempPath, code));
}

// Keeps the section's text for the temporary file until the job's turn; a
// long section waits for its turn and then writes on as it goes.
void TempText(Job& job, const char* bytes, size_t count, bool threaded)
{
    if (S().target.files.tempHandle < 0) return;
    if (!job.hasTempTurn && job.tempHeld.size() + count > kTempHeld) {
        WaitTempTurn(job, threaded);
        WriteTemp(job, job.tempHeld.data(), job.tempHeld.size());
        job.tempHeld.clear();
    }
    if (job.hasTempTurn) WriteTemp(job, bytes, count);
    else {
        // Room for a section of the usual length at once, not grown step by step.
        if (job.tempHeld.capacity() == 0) job.tempHeld.reserve(kTempHeldFirst);
        job.tempHeld.insert(job.tempHeld.end(), bytes, bytes + count);
    }
}

// The end of the section in the temporary file: what is held is written, and
// what is left of a longer earlier section is cut off.
void EndTemp(Job& job)
{
    Stage& s = S();
    const Target& t = s.target;
    if (t.files.tempHandle < 0) return;
    WriteTemp(job, job.tempHeld.data(), job.tempHeld.size());
    job.tempHeld.clear();
    if (job.failed) return;
    if (job.tempAt < s.tempLength) {
        int code = dos::sys().truncate(t.files.tempHandle, job.tempAt);
        if (code != dos::kOk) FailJob(job, why::Cannot("cannot write", t.files.tempPath, code));
    }
    s.tempLength = job.tempAt;
}

// The section's text in the temporary file in its turn, and the turn passed
// on to the next section.
void EndTempInTurn(Job& job, bool threaded)
{
    if (job.tempEnded) return;
    WaitTempTurn(job, threaded);
    EndTemp(job);
    job.tempEnded = true;
    Pass(S().tempDone, true);
}

// The message text of section text: every line end CR LF becomes a single
// CR (no line holds an LF of its own) and, where there may be any, every NUL
// a blank. Appended to `out`.
void AppendMessageText(const char* in, size_t count, bool mayHoldNul, Buffer& out)
{
    size_t base = out.size();
    out.resize(base + count);
    const char* end = in + count;
    char* to = out.data() + base;
    while (in < end) {
        const char* lf = static_cast<const char*>(std::memchr(in, '\n', static_cast<size_t>(end - in)));
        size_t run = static_cast<size_t>((lf ? lf : end) - in);
        std::memcpy(to, in, run);
        to += run;
        in += run + (lf ? 1 : 0);
    }
    out.resize(static_cast<size_t>(to - out.data()));
    if (!mayHoldNul) return;
    for (size_t i = base; i < out.size(); ++i) {
        if (out[i] == '\0') out[i] = ' ';
    }
}

bool WriteJobBytes(Job& job, const Buffer& bytes)
{
    if (bytes.empty()) return true;
    int code = dos::sys().write(job.handle, bytes.data(), bytes.size());
    if (code == dos::kOk) return true;
    FailJob(job, why::Cannot("cannot write a message into", S().target.given.outputDir, code));
    return false;
}

// The job's file, made with its first piece.
bool OpenJobFile(Job& job)
{
    const Target& t = S().target;
    if (t.dirError != 0) {
        FailJob(job, why::Cannot("cannot write into", t.given.outputDir, t.dirError));
        return false;
    }
    if (t.unnamedFiles) {
        int code = dos::sys().createUnnamed(t.dirHandle, job.handle);
        if (code == dos::kOk) return true;
        job.handle = -1;
        FailJob(job, why::Cannot("cannot create a file in", t.given.outputDir, code));
        return false;
    }
    io::ByteFile file;
    int code = CreateWorkFile(file, t.given.outputDir, job.workPath);
    if (code != dos::kOk) {
        FailJob(job, why::Cannot("cannot create a file in", t.given.outputDir, code));
        return false;
    }
    job.handle = file.handle;
    file.handle = -1;
    return true;
}

// Writes a piece of the job's message and of the temporary file: source
// bytes are encoded into data lines first.
void WritePiece(const Task& task, bool threaded)
{
    Job& job = *task.job;
    const Piece& piece = *task.piece;
    const bool sending = !job.failed && !job.dropped;
    if (sending && task.first && !OpenJobFile(job)) return;
    thread_local Buffer message;
    thread_local Buffer encoded;
    thread_local Buffer read;
    message.clear();
    if (sending && task.first) message.insert(message.end(), job.head.begin(), job.head.end());
    for (const Run& run : piece.runs) {
        const char* text = piece.bytes.data() + run.at;
        size_t count = run.count;
        if (run.inFile) {
            // The source is read here, beside the other workers, at its place.
            const StageFiles& files = S().target.files;
            read.resize(run.count);
            size_t got = 0;
            int code = dos::sys().readAt(files.sourceHandle, run.at, read.data(), run.count, got);
            if (code == dos::kOk && got != run.count) code = dos::kDiskRead;
            if (code != dos::kOk) {
                FailJob(job, why::Cannot("cannot read", files.sourcePath, code));
                return;
            }
            text = read.data();
        }
        if (run.source) {
            // Data lines hold no NUL and no LF of their own: they are encoded
            // once, in both forms (only for the temporary file when no
            // message is sent).
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
            size_t lines = uu::LinesBytes(run.count);
            encoded.resize(lines);
            if (sending) {
                size_t base = message.size();
                message.resize(base + lines);
                size_t inMessage = uu::EncodeLinesTwice(bytes, run.count, encoded.data(), message.data() + base);
                message.resize(base + inMessage);
            } else {
                uu::EncodeLines(bytes, run.count, encoded.data());
            }
            TempText(job, encoded.data(), lines, threaded);
            continue;
        }
        TempText(job, text, count, threaded);
        if (sending) AppendMessageText(text, count, true, message);
    }
    // The section's text goes into the temporary file before the message
    // is written, so that the next section's worker has its turn there the
    // sooner.
    if (task.last) EndTempInTurn(job, threaded);
    if (!sending || job.failed) return;
    if (task.last) message.insert(message.end(), job.tail.begin(), job.tail.end());
    WriteJobBytes(job, message);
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
    // The run file knows the message's serial before the message has a name.
    StoreSerialsThrough(job.serialMade);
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
// stands; its serial was made with its header.
bool NameMessage(Job& job)
{
    Stage& s = S();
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
    Text255 serial = job.serial;
    for (long attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (attempt > 0) {
            serial = MakeMsgIdSerialFor(job.counter);
            if (!PutSerial(job, serial)) return false;
        }
        Text255 name = serial + ".pkt";
        if (!NameFits(job, name)) return false;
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
// False when it failed.
bool NameJob(Job& job, bool earlierFailed)
{
    if (earlierFailed || job.failed || job.dropped) return earlierFailed || (job.dropped && !job.failed);
    return S().target.given.kind == 'P' ? NamePacket(job) : NameMessage(job);
}

// Names the job in its turn, and lets the next one have its turn.
void NameInTurn(Job* job)
{
    Stage& s = S();
    bool ok = NameJob(*job, s.failed.load());
    if (!ok) NoteFailureLocked(job->failure);
    // With a namer no worker waits for this chain.
    Pass(s.named, !HasNamer());
    DiscardJob(*job);
    delete job;
}

std::atomic<Job*>& NamerPlace(long index) { return S().toName[index % kJobsInFlight]; }

// The namer: takes the written jobs strictly in section order.
void NamerLoop()
{
    Stage& s = S();
    Worker& me = *s.workers[0];
    for (;;) {
        std::atomic<Job*>& place = NamerPlace(s.named.load());
        SleepUntil(me.bed, [&] { return place.load() != nullptr || s.stopping.load(); });
        Job* job = place.exchange(nullptr);
        if (!job) return;  // stopping, every job named
        NameInTurn(job);
    }
}

// Hands a written job to the namer.
void ToNamer(Job* job)
{
    Stage& s = S();
    NamerPlace(job->index).store(job);
    Wake(s.workers[0]->bed);
}

// Does a task; after the section's last piece ends its text in the temporary
// file and names its message, each in the job's turn: the temporary file
// holds one section after another, and names, numbers and serials come in
// section order, as without workers.
void RunTask(const Task& task, bool threaded)
{
    Stage& s = S();
    Job* job = task.job;
    if (task.drop) job->dropped = true;
    WritePiece(task, threaded);
    ReleasePiece(task.piece);
    if (!task.last) return;
    EndTempInTurn(*job, threaded);  // where the piece's writing stopped early
    if (threaded && HasNamer()) {
        ToNamer(job);
        return;
    }
    WaitFor(s.named, *job, threaded);
    NameInTurn(job);
}

void WorkerLoop(size_t slot)
{
    Stage& s = S();
    Worker& me = *s.workers[slot];
    for (;;) {
        SleepUntil(me.bed, [&] { return me.queued.load() > 0 || s.stopping.load(); });
        Task task;
        {
            std::lock_guard<std::mutex> hold(me.queueLock);
            if (me.tasks.empty()) return;  // stopping, every task done
            task = me.tasks.front();
            me.tasks.pop_front();
        }
        me.queued.fetch_sub(1);
        RunTask(task, true);
    }
}

void Queue(Worker& worker, const Task& task)
{
    {
        std::lock_guard<std::mutex> hold(worker.queueLock);
        worker.tasks.push_back(task);
    }
    worker.queued.fetch_add(1);
    Wake(worker.bed);
}

// Hands a piece to the job's worker, or does its work at once.
void Submit(Piece* piece, Job* job, bool first, bool last, bool drop)
{
    Stage& s = S();
    Task task;
    task.piece = piece;
    task.job = job;
    task.first = first;
    task.last = last;
    task.drop = drop;
    const size_t bytes = piece->bytes.size();
    if (s.workers.empty()) {
        s.waiting.fetch_add(bytes);
        RunTask(task, false);
        return;
    }
    // The window is bounded in bytes of memory; a piece always goes when it
    // is empty. Only this thread adds to it.
    SleepUntil(s.mainBed, [&] {
        size_t waiting = s.waiting.load();
        return waiting == 0 || waiting + bytes <= kWindowBytes;
    });
    s.waiting.fetch_add(bytes);
    Queue(*s.workers[WorkerOf(job->index)], task);
}

void PassPiece(bool last, bool drop = false)
{
    Stage& s = S();
    Piece* piece = s.piece;
    s.piece = last ? nullptr : NewPiece();
    bool first = s.pieceFirst;
    s.pieceFirst = false;
    Submit(piece, s.current, first, last, drop);
}

void StopWorkers()
{
    Stage& s = S();
    s.stopping.store(true);
    for (auto& worker : s.workers) Wake(worker->bed);
    for (auto& worker : s.workers) worker->thread.join();
    s.workers.clear();
    for (std::atomic<Job*>& place : s.toName) place.store(nullptr);
    s.stopping.store(false);
}

bool Failed() { return S().failed.load(); }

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
    // One core gains nothing from a thread beside the stream's: the run is
    // faster without.
    unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 1) return 0;
    return cores > 4 ? 4 : static_cast<int>(cores);
}

void ResetOutput()
{
    Stage& s = S();
    s.search = NumberSearch();
    s.messages = FtnModule();
    s.packets = FtnModule();
    s.packets.usesDateFields = true;
}

void ResetNumberSearch() { S().search = NumberSearch(); }

void NoteOutputFailure(const std::string& why) { NoteFailureLocked(why); }

FtnModule& MessageModule() { return S().messages; }
FtnModule& PacketModule()
{
    S().packets.usesDateFields = true;
    return S().packets;
}

void StartOutput(const OutputTarget& given, int workers, const StageFiles& files)
{
    Stage& s = S();
    s.packets.usesDateFields = true;
    if (!s.workers.empty()) StopWorkers();
    if (s.target.dirHandle >= 0) dos::sys().close(s.target.dirHandle);
    s.target = Target();
    Target& t = s.target;
    t.given = given;
    t.files = files;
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
    s.counterBase = given.kind == 'P' ? s.packets.messageCounter : s.messages.messageCounter;
    s.named = 0;
    s.tempDone = 0;
    s.waiting = 0;
    s.tempLength = 0;
    s.failed = false;
    s.failure.clear();
    if (!t.unnamedFiles) workers = 0;
    for (int w = 0; w < workers; ++w) s.workers.push_back(std::make_unique<Worker>());
    for (int w = 0; w < workers; ++w) {
        if (w == 0 && static_cast<size_t>(workers) >= kWorkersForNamer) s.workers[w]->thread = std::thread(NamerLoop);
        else s.workers[w]->thread = std::thread(WorkerLoop, static_cast<size_t>(w));
    }
}

void BeginSection(const Text255& subject)
{
    Stage& s = S();
    const Target& t = s.target;
    // The sections begun and not yet named are bounded too: each holds an
    // open file and its text for the temporary file until it is named.
    if (!s.workers.empty()) {
        SleepUntil(s.mainBed, [&] { return s.handedOver - s.named.load() < kJobsInFlight; });
    }
    Job* job = new Job;
    job->index = s.handedOver++;
    s.current = job;
    s.piece = NewPiece();
    s.pieceFirst = true;
    if (!t.fromParsed || !t.toParsed) {
        job->addressable = false;
        const Text255& bad = t.fromParsed ? t.given.toAddress : t.given.fromAddress;
        FailJob(*job, "the address " + Quoted(bad) + (t.fromParsed ? " (destination)" : " (sender)") +
                          " is no FidoNet address zone:net/node.point with parts 0 to 65535");
        return;
    }
    // The serial is made here, in section order, with the counter the
    // message will have when the ones before it are complete: a section is
    // only delivered when every one before it was.
    job->counter = static_cast<uint8_t>(s.counterBase + job->index);
    job->serial = MakeMsgIdSerialAhead(job->counter, job->serialMade);
    MessageStart start;
    if (t.given.kind == 'P') {
        TakeDateFields(s.packets);
        start = PacketStart(t.from, t.to, s.packets, t.given.password, t.given.toName, t.given.fromName,
                            subject, t.given.senderAddressText, job->serial, job->head);
    } else {
        start = StoredMessageStart(t.from, t.to, s.messages, t.given.toName, t.given.fromName, subject,
                                   t.given.senderAddressText, job->serial, job->head);
    }
    job->serialAt = start.serialAt;
    job->serialCount = start.serialCount;
    AppendMessageEnd(job->tail, t.given.kind == 'P', t.given.originText, t.given.senderAddressText);
}

namespace {

// Notes bytes just put into the piece (at `at`) as text or source: a run of
// the same kind goes on.
void AddRun(Piece& piece, size_t at, size_t count, bool source)
{
    if (!piece.runs.empty() && piece.runs.back().source == source && !piece.runs.back().inFile) {
        piece.runs.back().count += count;
    } else {
        piece.runs.push_back(Run{at, count, source, false});
    }
    piece.size += count;
    piece.weight += count;
}

// Appends text or source bytes to the current piece, which is passed on
// when full.
void AppendToPiece(const char* bytes, size_t count, bool source)
{
    Stage& s = S();
    if (!s.current) return;
    while (count > 0) {
        Piece& piece = *s.piece;
        size_t room = piece.bytes.size() - piece.size;
        size_t take = count < room ? count : room;
        if (source && take < count) take -= take % uu::kBlockBytes;  // whole lines a piece
        if (take > 0) {
            std::memcpy(piece.bytes.data() + piece.size, bytes, take);
            AddRun(piece, piece.size, take, source);
            bytes += take;
            count -= take;
        }
        if (piece.weight >= kPieceBytes || count > 0) PassPiece(false);
    }
}

}  // namespace

void SectionText(const char* bytes, size_t count) { AppendToPiece(bytes, count, false); }

void SectionLine(const char* text, size_t count)
{
    SectionText(text, count);
    SectionText("\r\n", 2);
}

void SectionSource(const unsigned char* bytes, size_t count)
{
    AppendToPiece(reinterpret_cast<const char*>(bytes), count, true);
}

void SectionSourceAt(uint64_t offset, size_t count)
{
    Stage& s = S();
    if (!s.current || count == 0) return;
    // With workers, the stream's thread has time to spare: it reads the
    // bytes into the piece itself. Where that fails, the worker reads them
    // again and gives the reason.
    if (!s.workers.empty() && count <= kPieceBytes) {
        if (s.piece->bytes.size() - s.piece->size < count) PassPiece(false);
        Piece& piece = *s.piece;
        size_t got = 0;
        int code = dos::sys().readAt(s.target.files.sourceHandle, offset, piece.bytes.data() + piece.size, count, got);
        if (code == dos::kOk && got == count) {
            AddRun(piece, piece.size, count, true);
            if (piece.weight >= kPieceBytes) PassPiece(false);
            return;
        }
    }
    Piece& piece = *s.piece;
    piece.runs.push_back(Run{static_cast<size_t>(offset), count, true, true});
    piece.weight += count;
    if (piece.weight >= kPieceBytes) PassPiece(false);
}

bool EndSection()
{
    Stage& s = S();
    Job* job = s.current;
    if (!job) return !Failed();
    bool refused = !job->addressable;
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
    PassPiece(true, true);
    s.current = nullptr;
}

bool FinishOutput()
{
    Stage& s = S();
    if (s.current) DropSection();
    if (!s.workers.empty()) {
        SleepUntil(s.mainBed, [&] { return s.named.load() == s.handedOver && s.waiting.load() == 0; });
        StopWorkers();
    }
    if (s.target.dirHandle >= 0) dos::sys().close(s.target.dirHandle);
    s.target.dirHandle = -1;
    s.target.files.tempHandle = -1;
    return !Failed();
}

std::string OutputFailure()
{
    Stage& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.failure;
}

}  // namespace ftn
