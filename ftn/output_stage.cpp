// The output stage as a sink, in the stream's thread: the start of a run,
// each section begun and ended, and the end. The sections are cut into
// pieces for the pipeline (ftn/piece_cutting.cpp); the committer
// (ftn/stage_commit.cpp) takes the built pieces strictly in section order
// and publishes them: the section's text into the temporary file, then the
// name of its file, then the close. Numbers, serials, the temporary file and
// the run file are therefore those of a run without workers, whatever the
// threads do.
#include "ftn/output_stage.h"

#include <utility>
#include <vector>

#include "ftn/open_file_budget.h"
#include "netmail/packet.h"
#include "netmail/stored_message.h"
#include "platform/platform.h"
#include "platform/reasons.h"

namespace ftn {

namespace {

std::string Quoted(const common::Text255& text)
{
    std::string quoted(1, '"');
    quoted += text.str();
    quoted += '"';
    return quoted;
}

}  // namespace

int MachineWorkers()
{
    // One processor gains nothing from a thread beside the stream's.
    int cpus = dos::AvailableProcessors();
    if (cpus <= 1) return 0;
    return cpus > kMostWorkers ? kMostWorkers : cpus;
}

OutputStage::OutputStage(dos::ThreadFiles& threadFiles, dos::Platform& platform)
    : platform_(platform),
      serials_(platform),
      pipeline_(threadFiles),
      syncer_(threadFiles, serials_)
{
}

OutputStage::~OutputStage()
{
    RoleScope role(&streamThread_);
    close();
}

// The stage stops: its threads joined, the files of the sections not
// named closed (an unnamed one vanishes, a work name is removed).
void OutputStage::close()
{
    pipeline_.stop();
    syncer_.stop();
    piece_.reset();
    discardSections();
    CloseNamingPlace(platform_, place_);
    mirror_.handle = -1;
}

void OutputStage::start(const OutputTarget& given, int workers, const StageFiles& files)
{
    RoleScope role(&streamThread_);
    close();
    given_ = given;
    files_ = files;
    fromParsed_ = netmail::ParseAddressLenient(given.fromAddress, from_);
    toParsed_ = netmail::ParseAddressLenient(given.toAddress, to_);
    delivers_ = given.kind == 'N' || given.kind == 'P';
    // Another kind only fills the temporary file: no directory is looked at.
    place_ = delivers_ ? OpenNamingPlace(platform_, given.outputDir) : NamingPlace();
    if (given.kind == 'N') StartNumberSearch(search_, given.outputDir);
    // Without unnamed files a killed run leaves its work files behind.
    if (delivers_ && !place_.unnamedFiles && place_.dirError == 0) RemoveStaleWorkFiles(platform_, given.outputDir);
    mirror_ = TempMirror();
    mirror_.handle = files.tempHandle;
    messageAt_ = 0;
    namedMade_ = 0;
    named_ = 0;
    failed_ = false;
    failure_.clear();
    // The open files shared out, and the table of them grown, before any
    // thread starts.
    const OpenFileBudget budget = PlanOpenFiles(kMostWorkers);
    maxReady_ = budget.maxReady;
    const int started = pipeline_.start(workers < 0 ? 0 : workers, workers > 0 ? 2 * static_cast<size_t>(workers) + 4 : 1);
    maxSections_ = MostSections(budget, started);
    syncer_.start(started > 0 && delivers_);
}

void OutputStage::begin(const common::Text255& subject)
{
    RoleScope role(&streamThread_);
    endBuilding(true);
    if (failed_) return;
    makeRoom(true);
    if (failed_) return;
    sections_.emplace_back();
    Section& section = sections_.back();
    building_ = true;
    messageAt_ = 0;
    PieceFault fault = PieceFault::None;
    if (!delivers_) {
        section.dropped = true;
    } else if (!fromParsed_ || !toParsed_) {
        const common::Text255& bad = fromParsed_ ? given_.toAddress : given_.fromAddress;
        section.failure = "the address " + Quoted(bad) + (fromParsed_ ? " (destination)" : " (sender)") +
                          " is no FidoNet address zone:net/node.point with parts 0 to 65535";
        fault = PieceFault::BadAddress;
    } else {
        section.sending = true;
    }
    newPiece();
    piece_->fault = fault;
    if (fault != PieceFault::None || !section.sending) return;

    // The header and the control lines, with a serial of eight zeros that
    // the committer writes over when it names the file.
    std::vector<char> head;
    const common::Text255 unset("00000000");
    netmail::MessageStart start;
    if (given_.kind == 'P') {
        TakeDateFields(packets_, platform_);
        start = netmail::PacketStart(from_, to_, packets_.dateFields, given_.password, given_.toName,
                                     given_.fromName, subject, given_.senderAddressText, unset, head);
    } else {
        start = netmail::StoredMessageStart(from_, to_, platform_.now(), given_.toName, given_.fromName, subject,
                                            given_.senderAddressText, unset, head);
    }
    if (!given_.replyTo.empty()) netmail::AppendReplyLine(head, given_.replyTo);
    section.file.serialAt = start.serialAt;
    section.file.serialCount = start.serialCount;
    appendToPiece(head.data(), head.size(), RunKind::Raw);
}

void OutputStage::text(const char* bytes, size_t count)
{
    RoleScope role(&streamThread_);
    appendToPiece(bytes, count, RunKind::Text);
}

void OutputStage::sourceAt(uint64_t offset, size_t count)
{
    RoleScope role(&streamThread_);
    appendSourceAt(offset, count);
}

bool OutputStage::end()
{
    RoleScope role(&streamThread_);
    if (!building_) return !failed_;
    Section& section = sections_.back();
    bool refused = delivers_ && (!fromParsed_ || !toParsed_);
    if (section.sending) {
        std::vector<char> tail;
        netmail::AppendMessageEnd(tail, given_.kind == 'P', given_.originText, given_.senderAddressText);
        appendToPiece(tail.data(), tail.size(), RunKind::Raw);
    }
    endBuilding(false);
    // An address that does not parse fails every section: the run need not
    // wait for the committer to learn it.
    return !refused && !failed_;
}

void OutputStage::drop()
{
    RoleScope role(&streamThread_);
    endBuilding(true);
}

bool OutputStage::finish()
{
    RoleScope role(&streamThread_);
    endBuilding(true);
    while (!failed_ && pipeline_.held() > 0) commit(true);
    groupCommit();
    nameSealed();
    // The names themselves on the disk before the run says it delivered.
    if (!failed_ && delivers_ && namedMade_ > 0) {
        int code = platform_.flush(place_.dirHandle);
        if (code != dos::kOk) failPublish(dos::Cannot("cannot force the names to the disk in", given_.outputDir, code));
    }
    close();
    return !failed_;
}

void OutputStage::abort()
{
    RoleScope role(&streamThread_);
    close();
}

std::string OutputStage::failure()
{
    RoleScope role(&streamThread_);
    return failure_;
}

uint64_t OutputStage::named()
{
    RoleScope role(&streamThread_);
    return named_;
}

}  // namespace ftn
