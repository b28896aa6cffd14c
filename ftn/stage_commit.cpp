// The committer, in the stream's thread: the built pieces taken strictly in
// section order, their text into the temporary file, and group commit: the
// complete sections sealed a batch at a time, forced to the disk by one sync,
// then named in order.
#include <utility>

#include "ftn/output_stage.h"
#include "platform/platform.h"
#include "platform/reasons.h"

namespace ftn {

// The first failure in section order is kept; nothing more is named (the
// complete sections waiting for their names vanish with their files), and
// the pipeline stops at once, so that no later piece is built or written.
void OutputStage::recordFailure(const std::string& why)
{
    if (failed_) return;
    failed_ = true;
    failure_ = why;
    pipeline_.stop();
}

// A failure while naming: nothing more is named (a sync that failed is never
// tried again as if the data were safe), and the run file keeps no serial
// that no named file carries.
void OutputStage::failPublish(const std::string& why)
{
    if (!failed_) {
        failed_ = true;
        failure_ = why;
    }
    pipeline_.stop();
    serials_.rollBack(namedMade_);
}

std::string OutputStage::pieceFailure(const Piece& piece, const Section& section)
{
    switch (piece.fault) {
    case PieceFault::ReadSource: return dos::Cannot("cannot read", files_.sourcePath, piece.faultCode);
    case PieceFault::WriteMessage: return dos::Cannot("cannot write a message into", given_.outputDir, piece.faultCode);
    case PieceFault::CreateFile:
        if (!section.failure.empty()) return section.failure;
        return dos::Cannot("cannot create a file in", given_.outputDir, piece.faultCode);
    case PieceFault::BadAddress: return section.failure;
    case PieceFault::None: break;
    }
    return std::string();
}

// The files of the sections not named closed (an unnamed one vanishes, a
// work name is removed), and the sections forgotten.
void OutputStage::discardSections()
{
    for (Section& section : sections_) DiscardSectionFile(platform_, section.file);
    sections_.clear();
    sealed_ = 0;
    batches_.clear();
    ready_ = 0;
    building_ = false;
}

// The sync of a batch (`count` sections from `first`): one of the file
// system, or, where that is not known to reach the storage, one of each
// file that becomes a message or packet.
SyncRequest OutputStage::batchSync(size_t first, size_t count)
{
    SyncRequest sync;
    sync.dirHandle = place_.dirHandle;
    sync.eachFile = !place_.syncFileSystem;
    if (!sync.eachFile) return sync;
    for (size_t i = first; i < first + count; ++i) {
        const Section& section = sections_[i];
        if (!section.dropped && section.file.handle >= 0) sync.files.push_back(section.file.handle);
    }
    return sync;
}

// The batch of complete sections is sealed: their serials made and written
// into their files and kept in the run file, then the run file and the files
// forced to the disk by one sync, which goes on while the committer works
// on. Their names follow once it has returned (nameSealed), so every name the
// mail software sees is of bytes on the disk, and no serial a name carries is
// missing from the run file after a power cut. Empty, or why the batch
// cannot be sealed (it is not, and no sync is asked for).
std::string OutputStage::seal()
{
    if (ready_ == 0 || failed_) return std::string();
    std::string failure;
    uint64_t lastMade = 0;
    if (delivers_) {
        // The counter only goes into the first serial of a host.
        FtnModule& module = given_.kind == 'P' ? packets_ : messages_;
        uint8_t counter = module.messageCounter;
        for (size_t i = sealed_; i < sealed_ + ready_ && failure.empty(); ++i) {
            Section& section = sections_[i];
            if (section.dropped) continue;
            failure = GiveSerial(platform_, serials_, place_, section.file, counter++);
            lastMade = section.file.made;
        }
        if (failure.empty() && lastMade > 0) {
            int code = serials_.storeThrough(lastMade);
            if (code != dos::kOk) failure = serials_.reason(code);
        }
    }
    if (!failure.empty()) return failure;
    SyncRequest sync = batchSync(sealed_, ready_);
    batches_.push_back(ready_);
    sealed_ += ready_;
    ready_ = 0;
    if (delivers_) syncer_.request(std::move(sync));
    return std::string();
}

// The oldest sealed batch gets its names in order, once its sync has
// returned.
void OutputStage::nameSealed()
{
    if (batches_.empty() || failed_) return;
    bool runFile = false;
    int code = syncer_.wait(runFile);
    std::string failure;
    size_t left = batches_.front();
    while (left > 0 && code == dos::kOk) {
        // A later batch's sync that fails ends the naming too, at once.
        code = syncer_.failure(runFile);
        if (code != dos::kOk) break;
        Section& section = sections_.front();
        if (delivers_ && !section.dropped) {
            failure = given_.kind == 'P' ? NamePacket(platform_, serials_, place_, section.file, packets_)
                                         : NameStoredMessage(platform_, place_, section.file, messages_, search_);
            if (!failure.empty()) break;
            if (section.file.made > namedMade_) namedMade_ = section.file.made;
            ++named_;
        }
        DiscardSectionFile(platform_, section.file);
        sections_.pop_front();
        --sealed_;
        --left;
    }
    batches_.front() = left;
    if (left == 0) batches_.pop_front();
    if (code != dos::kOk) {
        failure = runFile ? serials_.reason(code)
                          : dos::Cannot("cannot force the messages to the disk in", given_.outputDir, code);
    }
    if (!failure.empty()) failPublish(failure);
}

// A batch is complete: it is sealed, and its sync asked for, before the
// batch sealed before it gets its names, so that the disk writes the one
// while the other is named. A batch that cannot be sealed ends the
// delivery once the one before it is named.
void OutputStage::groupCommit()
{
    const bool before = !batches_.empty();
    std::string failure = seal();
    if (before) nameSealed();
    if (!failure.empty()) failPublish(failure);
}

// Commits one built piece in its turn: its text into the temporary file;
// with the section's last piece the section is complete, and the complete
// sections are named when there are as many as may wait.
void OutputStage::commitPiece(Piece& piece)
{
    const size_t first = sealed_ + ready_;  // the first section not complete
    if (failed_ || sections_.size() <= first) return;
    Section& section = sections_[first];
    if (piece.createIn >= 0 && piece.handle >= 0) {
        // The file the worker made is the section's from now on.
        section.file.handle = piece.handle;
        piece.handle = -1;
    }
    if (piece.fault != PieceFault::None) {
        recordFailure(pieceFailure(piece, section));
        return;
    }
    int code = MirrorWrite(platform_, mirror_, piece.tempText.data(), piece.tempText.size());
    if (code == dos::kOk && piece.last) code = MirrorEndSection(platform_, mirror_);
    if (code != dos::kOk) {
        recordFailure(dos::Cannot("cannot write", files_.tempPath, code));
        return;
    }
    if (!piece.last) return;
    ++ready_;
    if (ready_ >= maxReady_) groupCommit();
}

// Commits every piece that is done, in order; with `wait`, waits for one
// first when none is.
void OutputStage::commit(bool wait)
{
    for (std::unique_ptr<Piece>& piece : pipeline_.takeDone(wait)) {
        commitPiece(*piece);
        pipeline_.recycle(std::move(piece));  // closes a file it made that nobody took
    }
}

// Room for one more piece in the pipeline, and for one more section when
// `section`: the committer commits what is done, and names what is complete,
// until there is.
void OutputStage::makeRoom(bool section)
{
    while (!failed_ && pipeline_.full()) commit(true);
    if (!section) return;
    while (!failed_ && sections_.size() >= maxSections_) {
        if (sections_.size() > sealed_ + ready_) commit(true);
        else groupCommit();
    }
}

}  // namespace ftn
