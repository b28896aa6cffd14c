// The output stage in the stream's thread: sections cut into pieces and
// handed to the pipeline, and the committer, which takes the built pieces
// strictly in section order and publishes them: the section's text into the
// temporary file, then the name of its file, then the close. Numbers,
// serials, the temporary file and the run file are therefore those of a run
// without workers, whatever the threads do.
#include "ftn/output_stage.h"

#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "common/reasons.h"
#include "common/uu_lines.h"
#include "ftn/ftn_address.h"
#include "ftn/ftn_module.h"
#include "ftn/message_image.h"
#include "ftn/piece_build.h"
#include "ftn/section_naming.h"
#include "ftn/section_sink.h"
#include "ftn/serial_store.h"
#include "ftn/stage_pipeline.h"
#include "ftn/stage_syncer.h"
#include "ftn/temp_mirror.h"
#include "ftn/work_file.h"
#include "platform/platform.h"

namespace ftn {

namespace {

constexpr int kMostWorkers = 4;

// A section begun and not yet committed: the stream's thread's alone.
struct Section {
    SectionFile file;
    bool sending = false;      // its message is written: the addresses parse and its file can be made
    bool fileHanded = false;   // its file is made, or its first piece makes it
    bool dropped = false;      // not handed over: its text only goes into the temporary file
    std::string failure;       // why it cannot be delivered, found when it began
};

struct Stage {
    OutputTarget given;
    FtnAddress from, to;
    bool fromParsed = false, toParsed = false;
    bool delivers = true;      // kind 'N' or 'P': the sections become files
    NamingPlace place;
    TempMirror mirror;
    StageFiles files;
    NumberSearch search;
    FtnModule messages;        // the stored messages' counter
    FtnModule packets;         // the packets' counter and date fields
    int workers = 0;           // the workers that started
    size_t maxReady = 1;       // complete sections waiting for their names, at most
    size_t maxSections = 1;    // sections begun and not named, at most
    // Sections begun and not yet named, in order: first the sealed batches
    // (`sealed` of them, being forced to the disk, at most two: the sizes in
    // `batches`, oldest first), then the complete ones (`ready`), then those
    // still being built; the last is the one the stream fills while
    // `building`.
    std::deque<Section> sections;
    size_t sealed = 0;
    std::deque<size_t> batches;
    size_t ready = 0;
    // The highest serial of the run that a named file carries: a taken
    // packet name gives its packet a serial beyond its batch's, so the
    // files named later may carry lower ones.
    uint64_t namedMade = 0;
    uint64_t named = 0;        // sections that have their final names
    bool building = false;
    std::unique_ptr<Piece> piece;  // the piece being filled
    uint64_t messageAt = 0;        // the message bytes planned for the current section
    bool failed = false;
    std::string failure;
};

// Never destroyed: nothing of it is torn down while the program ends.
Stage& S()
{
    static Stage* stage = new Stage;
    return *stage;
}

std::string Quoted(const Text255& text)
{
    std::string quoted(1, '"');
    quoted += text.str();
    quoted += '"';
    return quoted;
}

// The first failure in section order is kept; nothing more is named (the
// complete sections waiting for their names vanish with their files), and
// the pipeline stops at once, so that no later piece is built or written.
void RecordFailure(const std::string& why)
{
    Stage& s = S();
    if (s.failed) return;
    s.failed = true;
    s.failure = why;
    PipelineStop();
}

// A failure while naming: nothing more is named (a sync that failed is never
// tried again as if the data were safe), and the run file keeps no serial
// that no named file carries.
void FailPublish(const std::string& why)
{
    Stage& s = S();
    if (!s.failed) {
        s.failed = true;
        s.failure = why;
    }
    PipelineStop();
    RollBackSerials(s.namedMade);
}

std::string PieceFailure(const Piece& piece, const Section& section)
{
    const Stage& s = S();
    switch (piece.fault) {
    case PieceFault::ReadSource: return why::Cannot("cannot read", s.files.sourcePath, piece.faultCode);
    case PieceFault::WriteMessage: return why::Cannot("cannot write a message into", s.given.outputDir, piece.faultCode);
    case PieceFault::CreateFile:
        if (!section.failure.empty()) return section.failure;
        return why::Cannot("cannot create a file in", s.given.outputDir, piece.faultCode);
    case PieceFault::BadAddress: return section.failure;
    case PieceFault::None: break;
    }
    return std::string();
}

void DiscardSections()
{
    Stage& s = S();
    for (Section& section : s.sections) DiscardSectionFile(section.file);
    s.sections.clear();
    s.sealed = 0;
    s.batches.clear();
    s.ready = 0;
    s.building = false;
}

// The sync of a batch (`count` sections from `first`): one of the file
// system, or, where that is not known to reach the storage, one of each
// file that becomes a message or packet.
SyncRequest BatchSync(size_t first, size_t count)
{
    Stage& s = S();
    SyncRequest sync;
    sync.dirHandle = s.place.dirHandle;
    sync.eachFile = !s.place.syncFileSystem;
    if (!sync.eachFile) return sync;
    for (size_t i = first; i < first + count; ++i) {
        const Section& section = s.sections[i];
        if (!section.dropped && section.file.handle >= 0) sync.files.push_back(section.file.handle);
    }
    return sync;
}

// The batch of complete sections is sealed: their serials made and written
// into their files and kept in the run file, then the run file and the files
// forced to the disk by one sync, which goes on while the committer works
// on. Their names follow once it has returned (NameSealed), so every name the
// mail software sees is of bytes on the disk, and no serial a name carries is
// missing from the run file after a power cut. Empty, or why the batch
// cannot be sealed (it is not, and no sync is asked for).
std::string Seal()
{
    Stage& s = S();
    if (s.ready == 0 || s.failed) return std::string();
    std::string failure;
    uint64_t lastMade = 0;
    if (s.delivers) {
        // The counter only goes into the first serial of a host.
        FtnModule& module = s.given.kind == 'P' ? s.packets : s.messages;
        uint8_t counter = module.messageCounter;
        for (size_t i = s.sealed; i < s.sealed + s.ready && failure.empty(); ++i) {
            Section& section = s.sections[i];
            if (section.dropped) continue;
            failure = GiveSerial(s.place, section.file, counter++);
            lastMade = section.file.made;
        }
        if (failure.empty() && lastMade > 0) {
            int code = StoreSerialsThrough(lastMade);
            if (code != dos::kOk) failure = SerialStoreReason(code);
        }
    }
    if (!failure.empty()) return failure;
    SyncRequest sync = BatchSync(s.sealed, s.ready);
    s.batches.push_back(s.ready);
    s.sealed += s.ready;
    s.ready = 0;
    if (s.delivers) SyncerRequest(std::move(sync));
    return std::string();
}

// The oldest sealed batch gets its names in order, once its sync has
// returned.
void NameSealed()
{
    Stage& s = S();
    if (s.batches.empty() || s.failed) return;
    bool runFile = false;
    int code = SyncerWait(runFile);
    std::string failure;
    size_t left = s.batches.front();
    while (left > 0 && code == dos::kOk) {
        // A later batch's sync that fails ends the naming too, at once.
        code = SyncerFailure(runFile);
        if (code != dos::kOk) break;
        Section& section = s.sections.front();
        if (s.delivers && !section.dropped) {
            failure = s.given.kind == 'P' ? NamePacket(s.place, section.file, s.packets)
                                          : NameStoredMessage(s.place, section.file, s.messages, s.search);
            if (!failure.empty()) break;
            if (section.file.made > s.namedMade) s.namedMade = section.file.made;
            ++s.named;
        }
        DiscardSectionFile(section.file);
        s.sections.pop_front();
        --s.sealed;
        --left;
    }
    s.batches.front() = left;
    if (left == 0) s.batches.pop_front();
    if (code != dos::kOk) {
        failure = runFile ? SerialStoreReason(code)
                          : why::Cannot("cannot force the messages to the disk in", s.given.outputDir, code);
    }
    if (!failure.empty()) FailPublish(failure);
}

// A batch is complete: it is sealed, and its sync asked for, before the
// batch sealed before it gets its names, so that the disk writes the one
// while the other is named. A batch that cannot be sealed ends the
// delivery once the one before it is named.
void GroupCommit()
{
    const bool before = !S().batches.empty();
    std::string failure = Seal();
    if (before) NameSealed();
    if (!failure.empty()) FailPublish(failure);
}

// Commits one built piece in its turn: its text into the temporary file;
// with the section's last piece the section is complete, and the complete
// sections are named when there are as many as may wait.
void CommitPiece(Piece& piece)
{
    Stage& s = S();
    const size_t first = s.sealed + s.ready;  // the first section not complete
    if (s.failed || s.sections.size() <= first) return;
    Section& section = s.sections[first];
    if (piece.createIn >= 0 && piece.handle >= 0) {
        // The file the worker made is the section's from now on.
        section.file.handle = piece.handle;
        piece.handle = -1;
    }
    if (piece.fault != PieceFault::None) {
        RecordFailure(PieceFailure(piece, section));
        return;
    }
    int code = MirrorWrite(s.mirror, piece.tempText.data(), piece.tempText.size());
    if (code == dos::kOk && piece.last) code = MirrorEndSection(s.mirror);
    if (code != dos::kOk) {
        RecordFailure(why::Cannot("cannot write", s.files.tempPath, code));
        return;
    }
    if (!piece.last) return;
    ++s.ready;
    if (s.ready >= s.maxReady) GroupCommit();
}

// Commits every piece that is done, in order; with `wait`, waits for one
// first when none is.
void Commit(bool wait)
{
    for (std::unique_ptr<Piece>& piece : PipelineTakeDone(wait)) {
        CommitPiece(*piece);
        PipelineRecycle(std::move(piece));  // closes a file it made that nobody took
    }
}

// Room for one more piece in the pipeline, and for one more section when
// `section`: the committer commits what is done, and names what is complete,
// until there is.
void MakeRoom(bool section)
{
    Stage& s = S();
    while (!s.failed && PipelineFull()) Commit(true);
    if (!section) return;
    while (!s.failed && s.sections.size() >= s.maxSections) {
        if (s.sections.size() > s.sealed + s.ready) Commit(true);
        else GroupCommit();
    }
}

void NewPiece()
{
    Stage& s = S();
    s.piece = PipelineNewPiece();
    s.piece->messageAt = s.messageAt;
    s.piece->sourceHandle = s.files.sourceHandle;
    const Section& section = s.sections.back();
    s.piece->sending = section.sending;
    s.piece->handle = section.file.handle;
}

// The section's file, with its first piece: a section of one piece has its
// unnamed file made by the worker that builds it; a longer one has it made
// here, for all its pieces write into it.
void HandFile(Piece& piece)
{
    Stage& s = S();
    Section& section = s.sections.back();
    if (!section.sending || section.fileHanded) return;
    section.fileHanded = true;
    if (piece.last && s.place.unnamedFiles && s.place.dirError == 0) {
        piece.createIn = s.place.dirHandle;
        return;
    }
    section.failure = CreateSectionFile(s.place, section.file);
    if (section.failure.empty()) {
        piece.handle = section.file.handle;
        return;
    }
    section.sending = false;
    piece.sending = false;
    if (piece.fault == PieceFault::None) piece.fault = PieceFault::CreateFile;
}

// Hands the piece being filled to the pipeline.
void PassPiece(bool last)
{
    Stage& s = S();
    if (!s.piece) return;
    std::unique_ptr<Piece> piece = std::move(s.piece);
    piece->last = last;
    HandFile(*piece);
    MakeRoom(false);
    if (s.failed) return;
    PipelineSubmit(std::move(piece));
    // What is done meanwhile is published at once.
    Commit(false);
    if (!last && !s.failed) NewPiece();
}

// Notes bytes just put into the piece (at `at`): a run of the same kind goes on.
void AddRun(Piece& piece, size_t at, size_t count, RunKind kind)
{
    if (!piece.runs.empty() && piece.runs.back().kind == kind && kind != RunKind::Raw &&
        piece.runs.back().at + piece.runs.back().count == at) {
        piece.runs.back().count += count;
    } else {
        piece.runs.push_back(Run{at, count, kind});
    }
    piece.size += count;
    piece.weight += count;
}

size_t MessageBytes(const char* bytes, size_t count, RunKind kind)
{
    switch (kind) {
    case RunKind::Raw: return count;
    case RunKind::Text: return MessageBytesOfText(bytes, count);
    case RunKind::SourceAt: return MessageBytesOfSource(count);
    }
    return 0;
}

// Appends bytes to the current piece, which is passed on when full; raw
// bytes go whole to a piece.
void Append(const char* bytes, size_t count, RunKind kind)
{
    Stage& s = S();
    while (count > 0 && s.building && !s.failed) {
        Piece& piece = *s.piece;
        size_t room = piece.bytes.size() - piece.size;
        size_t take = count < room ? count : room;
        if (kind == RunKind::Raw && take < count) take = 0;
        if (take > 0) {
            std::memcpy(piece.bytes.data() + piece.size, bytes, take);
            if (piece.sending) s.messageAt += MessageBytes(bytes, take, kind);
            AddRun(piece, piece.size, take, kind);
            bytes += take;
            count -= take;
        }
        if (piece.weight >= kPieceBytes || count > 0) PassPiece(false);
    }
}

void EndBuilding(bool dropped)
{
    Stage& s = S();
    if (!s.building) return;
    if (dropped) s.sections.back().dropped = true;
    PassPiece(true);
    s.building = false;
}

// The stage stops: its threads joined, the files of the sections not
// named closed (an unnamed one vanishes, a work name is removed).
void CloseStage()
{
    Stage& s = S();
    PipelineStop();
    SyncerStop();
    s.piece.reset();
    DiscardSections();
    CloseNamingPlace(s.place);
    s.mirror.handle = -1;
}

void StartOutput(const OutputTarget& given, int workers, const StageFiles& files)
{
    Stage& s = S();
    CloseStage();
    s.packets.usesDateFields = true;
    s.given = given;
    s.files = files;
    s.fromParsed = ParseFtnAddress(given.fromAddress, s.from);
    s.toParsed = ParseFtnAddress(given.toAddress, s.to);
    s.delivers = given.kind == 'N' || given.kind == 'P';
    // Another kind only fills the temporary file: no directory is looked at.
    s.place = s.delivers ? OpenNamingPlace(given.kind, given.outputDir) : NamingPlace();
    if (given.kind == 'N') StartNumberSearch(s.search, given.outputDir);
    // Without unnamed files a killed run leaves its work files behind.
    if (s.delivers && !s.place.unnamedFiles && s.place.dirError == 0) RemoveStaleWorkFiles(given.outputDir);
    s.mirror = TempMirror();
    s.mirror.handle = files.tempHandle;
    s.mirror.path = files.tempPath;
    s.messageAt = 0;
    s.namedMade = 0;
    s.named = 0;
    s.failed = false;
    s.failure.clear();
    // Every section begun holds an open file until it is named: the complete
    // ones waiting to be named together (two batches: one being forced to the
    // disk, one filling) and those being built. The open files the run may
    // still take are shared out: the batches get what is left beside the
    // most workers' (the same with or without workers, so that the sections
    // are named in the same batches), up to 1024 a batch: one sync then pays
    // for many; the sections being built get what is left beside the
    // batches, at most twice the workers and a few.
    const int inUse = dos::OpenFilesInUse();
    const int budget = dos::OpenFilesAllowed() - inUse - 6;
    const int spare = (budget - (2 * kMostWorkers + 2)) / 2;
    s.maxReady = spare < 1 ? 1 : spare > 1024 ? 1024 : static_cast<size_t>(spare);
    // The table of open files holds them all before any thread starts.
    dos::ReserveOpenFiles(inUse + 6 + 2 * static_cast<int>(s.maxReady) + 2 * kMostWorkers + 2);
    s.workers = PipelineStart(workers < 0 ? 0 : workers, workers > 0 ? 2 * static_cast<size_t>(workers) + 4 : 1);
    const int building = budget - 2 * static_cast<int>(s.maxReady);
    const int wanted = s.workers > 0 ? 2 * s.workers + 2 : 1;
    s.maxSections = 2 * s.maxReady + static_cast<size_t>(building < 1 ? 1 : building < wanted ? building : wanted);
    SyncerStart(s.workers > 0 && s.delivers);
}

void BeginSection(const Text255& subject)
{
    Stage& s = S();
    EndBuilding(true);
    if (s.failed) return;
    MakeRoom(true);
    if (s.failed) return;
    s.sections.emplace_back();
    Section& section = s.sections.back();
    s.building = true;
    s.messageAt = 0;
    PieceFault fault = PieceFault::None;
    if (!s.delivers) {
        section.dropped = true;
    } else if (!s.fromParsed || !s.toParsed) {
        const Text255& bad = s.fromParsed ? s.given.toAddress : s.given.fromAddress;
        section.failure = "the address " + Quoted(bad) + (s.fromParsed ? " (destination)" : " (sender)") +
                          " is no FidoNet address zone:net/node.point with parts 0 to 65535";
        fault = PieceFault::BadAddress;
    } else {
        section.sending = true;
    }
    NewPiece();
    s.piece->fault = fault;
    if (fault != PieceFault::None || !section.sending) return;

    // The header and the control lines, with a serial of eight zeros that
    // the committer writes over when it names the file.
    std::vector<char> head;
    const Text255 unset("00000000");
    MessageStart start;
    if (s.given.kind == 'P') {
        TakeDateFields(s.packets);
        start = PacketStart(s.from, s.to, s.packets, s.given.password, s.given.toName, s.given.fromName, subject,
                            s.given.senderAddressText, unset, head);
    } else {
        start = StoredMessageStart(s.from, s.to, s.messages, s.given.toName, s.given.fromName, subject,
                                   s.given.senderAddressText, unset, head);
    }
    section.file.serialAt = start.serialAt;
    section.file.serialCount = start.serialCount;
    Append(head.data(), head.size(), RunKind::Raw);
}

void SectionText(const char* bytes, size_t count) { Append(bytes, count, RunKind::Text); }

void SectionSourceAt(uint64_t offset, size_t count)
{
    Stage& s = S();
    // Room in the piece, in runs of whole lines that fit; the worker reads
    // the bytes into it, beside the other workers.
    while (count > 0 && s.building && !s.failed) {
        Piece& piece = *s.piece;
        size_t room = piece.bytes.size() - piece.size;
        size_t take = count < room ? count : room - room % uu::kBlockBytes;
        if (take == 0) {
            PassPiece(false);
            continue;
        }
        if (piece.sending) s.messageAt += MessageBytesOfSource(take);
        piece.runs.push_back(Run{piece.size, take, RunKind::SourceAt, offset});
        piece.size += take;
        piece.weight += take;
        offset += take;
        count -= take;
        if (piece.weight >= kPieceBytes) PassPiece(false);
    }
}

bool EndSection()
{
    Stage& s = S();
    if (!s.building) return !s.failed;
    Section& section = s.sections.back();
    bool refused = s.delivers && (!s.fromParsed || !s.toParsed);
    if (section.sending) {
        std::vector<char> tail;
        AppendMessageEnd(tail, s.given.kind == 'P', s.given.originText, s.given.senderAddressText);
        Append(tail.data(), tail.size(), RunKind::Raw);
    }
    EndBuilding(false);
    // An address that does not parse fails every section: the run need not
    // wait for the committer to learn it.
    return !refused && !s.failed;
}

void DropSection() { EndBuilding(true); }

bool FinishOutput()
{
    Stage& s = S();
    EndBuilding(true);
    while (!s.failed && PipelineHeld() > 0) Commit(true);
    GroupCommit();
    NameSealed();
    // The names themselves on the disk before the run says it delivered.
    if (!s.failed && s.delivers && s.namedMade > 0) {
        int code = dos::sys().flush(s.place.dirHandle);
        if (code != dos::kOk) FailPublish(why::Cannot("cannot force the names to the disk in", s.given.outputDir, code));
    }
    CloseStage();
    return !s.failed;
}

void AbortOutput() { CloseStage(); }

std::string OutputFailure() { return S().failure; }

uint64_t OutputNamed() { return S().named; }


class StageSinkImpl : public SectionSink {
public:
    void start(const OutputTarget& target, int workers, const StageFiles& files) override
    {
        StartOutput(target, workers, files);
    }
    void begin(const Text255& subject) override { BeginSection(subject); }
    void text(const char* bytes, size_t count) override { SectionText(bytes, count); }
    void sourceAt(uint64_t offset, size_t count) override { SectionSourceAt(offset, count); }
    bool end() override { return EndSection(); }
    void drop() override { DropSection(); }
    bool finish() override { return FinishOutput(); }
    void abort() override { AbortOutput(); }
    std::string failure() override { return OutputFailure(); }
    uint64_t named() override { return OutputNamed(); }
};

}  // namespace

int MachineWorkers()
{
    // One processor gains nothing from a thread beside the stream's.
    int cpus = dos::AvailableProcessors();
    if (cpus <= 1) return 0;
    return cpus > kMostWorkers ? kMostWorkers : cpus;
}

void ResetOutput()
{
    Stage& s = S();
    s.search = NumberSearch();
    s.messages = FtnModule();
    s.packets = FtnModule();
    s.packets.usesDateFields = true;
}

SectionSink& StageSink()
{
    static StageSinkImpl* sink = new StageSinkImpl;
    return *sink;
}

}  // namespace ftn
