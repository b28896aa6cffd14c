// The committer, in the stream's thread: the built pieces taken strictly in
// section order, their text into the temporary file, and group commit: the
// complete sections sealed a batch at a time, forced to the disk by one sync,
// then named in order.
#include "ftn/stage_commit.h"

#include <utility>

#include "platform/reasons.h"
#include "ftn/serial_store.h"
#include "ftn/stage_pipeline.h"
#include "ftn/stage_state.h"
#include "ftn/stage_syncer.h"
#include "ftn/work_file.h"
#include "platform/platform.h"

namespace ftn {

namespace {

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

}  // namespace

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

namespace {

std::string PieceFailure(const Piece& piece, const Section& section)
{
    const Stage& s = S();
    switch (piece.fault) {
    case PieceFault::ReadSource: return dos::Cannot("cannot read", s.files.sourcePath, piece.faultCode);
    case PieceFault::WriteMessage: return dos::Cannot("cannot write a message into", s.given.outputDir, piece.faultCode);
    case PieceFault::CreateFile:
        if (!section.failure.empty()) return section.failure;
        return dos::Cannot("cannot create a file in", s.given.outputDir, piece.faultCode);
    case PieceFault::BadAddress: return section.failure;
    case PieceFault::None: break;
    }
    return std::string();
}

}  // namespace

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

namespace {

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

}  // namespace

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
                          : dos::Cannot("cannot force the messages to the disk in", s.given.outputDir, code);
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

namespace {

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
        RecordFailure(dos::Cannot("cannot write", s.files.tempPath, code));
        return;
    }
    if (!piece.last) return;
    ++s.ready;
    if (s.ready >= s.maxReady) GroupCommit();
}

}  // namespace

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

}  // namespace ftn
