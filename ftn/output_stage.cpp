// The output stage as a sink, in the stream's thread: the start of a run,
// each section begun and ended, and the end. The sections are cut into
// pieces for the pipeline (ftn/piece_cutting.cpp); the committer
// (ftn/stage_commit.cpp) takes the built pieces strictly in section order
// and publishes them: the section's text into the temporary file, then the
// name of its file, then the close. Numbers, serials, the temporary file and
// the run file are therefore those of a run without workers, whatever the
// threads do.
#include "ftn/output_stage.h"

#include <memory>
#include <utility>

#include "platform/reasons.h"
#include "ftn/open_file_budget.h"
#include "ftn/piece_cutting.h"
#include "ftn/stage_commit.h"
#include "ftn/stage_pipeline.h"
#include "ftn/stage_state.h"
#include "ftn/stage_syncer.h"
#include "ftn/work_file.h"
#include "netmail/packet.h"
#include "netmail/stored_message.h"
#include "platform/platform.h"

namespace ftn {

namespace {

std::string Quoted(const common::Text255& text)
{
    std::string quoted(1, '"');
    quoted += text.str();
    quoted += '"';
    return quoted;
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
    s.given = given;
    s.files = files;
    s.fromParsed = netmail::ParseAddressLenient(given.fromAddress, s.from);
    s.toParsed = netmail::ParseAddressLenient(given.toAddress, s.to);
    s.delivers = given.kind == 'N' || given.kind == 'P';
    // Another kind only fills the temporary file: no directory is looked at.
    s.place = s.delivers ? OpenNamingPlace(given.outputDir) : NamingPlace();
    if (given.kind == 'N') StartNumberSearch(s.search, given.outputDir);
    // Without unnamed files a killed run leaves its work files behind.
    if (s.delivers && !s.place.unnamedFiles && s.place.dirError == 0) RemoveStaleWorkFiles(given.outputDir);
    s.mirror = TempMirror();
    s.mirror.handle = files.tempHandle;
    s.messageAt = 0;
    s.namedMade = 0;
    s.named = 0;
    s.failed = false;
    s.failure.clear();
    // The open files shared out, and the table of them grown, before any
    // thread starts.
    const OpenFileBudget budget = PlanOpenFiles(kMostWorkers);
    s.maxReady = budget.maxReady;
    s.workers = PipelineStart(workers < 0 ? 0 : workers, workers > 0 ? 2 * static_cast<size_t>(workers) + 4 : 1, dos::sys());
    s.maxSections = MostSections(budget, s.workers);
    SyncerStart(s.workers > 0 && s.delivers, dos::sys());
}

void BeginSection(const common::Text255& subject)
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
        const common::Text255& bad = s.fromParsed ? s.given.toAddress : s.given.fromAddress;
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
    const common::Text255 unset("00000000");
    netmail::MessageStart start;
    if (s.given.kind == 'P') {
        TakeDateFields(s.packets);
        start = netmail::PacketStart(s.from, s.to, s.packets.dateFields, s.given.password, s.given.toName,
                                     s.given.fromName, subject, s.given.senderAddressText, unset, head);
    } else {
        start = netmail::StoredMessageStart(s.from, s.to, dos::sys().now(), s.given.toName, s.given.fromName, subject,
                                            s.given.senderAddressText, unset, head);
    }
    if (!s.given.replyTo.empty()) netmail::AppendReplyLine(head, s.given.replyTo);
    section.file.serialAt = start.serialAt;
    section.file.serialCount = start.serialCount;
    AppendToPiece(head.data(), head.size(), RunKind::Raw);
}

void SectionText(const char* bytes, size_t count) { AppendToPiece(bytes, count, RunKind::Text); }

bool EndSection()
{
    Stage& s = S();
    if (!s.building) return !s.failed;
    Section& section = s.sections.back();
    bool refused = s.delivers && (!s.fromParsed || !s.toParsed);
    if (section.sending) {
        std::vector<char> tail;
        netmail::AppendMessageEnd(tail, s.given.kind == 'P', s.given.originText, s.given.senderAddressText);
        AppendToPiece(tail.data(), tail.size(), RunKind::Raw);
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
        if (code != dos::kOk) FailPublish(dos::Cannot("cannot force the names to the disk in", s.given.outputDir, code));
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
    void begin(const common::Text255& subject) override { BeginSection(subject); }
    void text(const char* bytes, size_t count) override { SectionText(bytes, count); }
    void sourceAt(uint64_t offset, size_t count) override { AppendSourceAt(offset, count); }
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
}

SectionSink& StageSink()
{
    static StageSinkImpl* sink = new StageSinkImpl;
    return *sink;
}

}  // namespace ftn