// The output stage: every finished section becomes one stored message or one
// packet in the output directory. Each message is built in memory from the
// section's lines as the stream writes them, written into a file that has no
// name yet (an unnamed file of the directory), and given its final name only
// when it is whole, by a link that never replaces an entry: the mail software
// never sees half a message, and a run that is killed leaves nothing behind.
//
// Worker threads may build the messages while the stream goes on; the stream's
// thread commits them strictly in section order (the temporary file's text,
// the name, the close), so that message numbers, serials, the temporary file
// and the run file are those of a run without workers. The pieces on their
// way are bounded, and a section of any length is passed on in pieces, so
// memory and open files stay flat.
//
// A section that cannot be delivered ends the delivery: no later section is
// given a name, and the reason is kept for the person.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ftn/ftn_module.h"
#include "ftn/output_target.h"
#include "ftn/section_naming.h"
#include "ftn/section_sink.h"
#include "ftn/serial_store.h"
#include "ftn/stage_pipeline.h"
#include "ftn/stage_section.h"
#include "ftn/stage_syncer.h"
#include "ftn/temp_mirror.h"
#include "ftn/thread_role.h"
#include "ftn/work_file.h"
#include "netmail/address.h"
#include "platform/platform.h"

namespace ftn {

// The most workers a run uses.
constexpr int kMostWorkers = 4;

// The workers a run uses: the processors the process may run on (its
// affinity mask), at most 4; none on a single one.
int MachineWorkers();

// The output stage of one run, as the sink of its sections (in the sink's
// order, from the stream's thread). A new stage is a new run: the message
// numbers from lastread, the counters at 0, no serial made, new work names.
// Destroyed, it stops its threads and closes the files of the sections it
// did not name.
//
// The stream's thread enters it only through the sink's methods, which take
// the role streamThread_; everything below them requires that role, and so
// does every field but the parts that have threads of their own (the
// pipeline, the syncer, the serial store), which keep what they share
// under their own mutexes.
class OutputStage : public SectionSink {
public:
    // The workers and the syncing thread reach the files through
    // `threadFiles`, the stream's thread through `platform` (the run's
    // platform; `threadFiles` is its part that is safe for threads).
    OutputStage(dos::ThreadFiles& threadFiles, dos::Platform& platform);
    ~OutputStage() override;
    OutputStage(const OutputStage&) = delete;
    OutputStage& operator=(const OutputStage&) = delete;

    // The run's serials: the run lock hands them the run file.
    SerialStore& serials() { return serials_; }

    // Reads the netmail directory's lastread on the stage's first run into
    // a directory.
    void start(const OutputTarget& target, int workers, const StageFiles& files) override;
    void begin(const common::Text255& subject) override;
    void text(const char* bytes, size_t count) override;
    void sourceAt(uint64_t offset, size_t count) override;
    bool end() override;
    void drop() override;
    bool finish() override;
    void abort() override;
    std::string failure() override;
    uint64_t named() override;

private:
    void close() REQUIRES(streamThread_);

    // Piece cutting (ftn/piece_cutting.cpp): the section being built, put
    // into pieces for the pipeline.
    void newPiece() REQUIRES(streamThread_);
    void handFile(Piece& piece) REQUIRES(streamThread_);
    void passPiece(bool last) REQUIRES(streamThread_);
    void appendToPiece(const char* bytes, size_t count, RunKind kind) REQUIRES(streamThread_);
    void appendSourceAt(uint64_t offset, size_t count) REQUIRES(streamThread_);
    void endBuilding(bool dropped) REQUIRES(streamThread_);

    // The committer and group commit (ftn/stage_commit.cpp).
    void recordFailure(const std::string& why) REQUIRES(streamThread_);
    void failPublish(const std::string& why) REQUIRES(streamThread_);
    std::string pieceFailure(const Piece& piece, const Section& section) REQUIRES(streamThread_);
    void discardSections() REQUIRES(streamThread_);
    SyncRequest batchSync(size_t first, size_t count) REQUIRES(streamThread_);
    std::string seal() REQUIRES(streamThread_);
    void nameSealed() REQUIRES(streamThread_);
    void groupCommit() REQUIRES(streamThread_);
    void commitPiece(Piece& piece) REQUIRES(streamThread_);
    void commit(bool wait) REQUIRES(streamThread_);
    void makeRoom(bool section) REQUIRES(streamThread_);

    dos::Platform& platform_;

    // The parts with threads of their own; the syncer syncs the serials'
    // run file first.
    SerialStore serials_;
    StagePipeline pipeline_;
    StageSyncer syncer_;

    // The stream's thread's alone.
    ThreadRole streamThread_;
    OutputTarget given_ GUARDED_BY(streamThread_);
    netmail::Address from_ GUARDED_BY(streamThread_);
    netmail::Address to_ GUARDED_BY(streamThread_);
    bool fromParsed_ GUARDED_BY(streamThread_) = false;
    bool toParsed_ GUARDED_BY(streamThread_) = false;
    bool delivers_ GUARDED_BY(streamThread_) = true;  // kind 'N' or 'P': the sections become files
    NamingPlace place_ GUARDED_BY(streamThread_);
    TempMirror mirror_ GUARDED_BY(streamThread_);
    StageFiles files_ GUARDED_BY(streamThread_);
    NumberSearch search_ GUARDED_BY(streamThread_);
    WorkNames workNames_ GUARDED_BY(streamThread_);
    FtnModule messages_ GUARDED_BY(streamThread_);  // the stored messages' counter
    FtnModule packets_ GUARDED_BY(streamThread_);   // the packets' counter and date fields
    size_t maxReady_ GUARDED_BY(streamThread_) = 1;        // complete sections waiting for their names, at most
    size_t maxSections_ GUARDED_BY(streamThread_) = 1;     // sections begun and not named, at most
    // Sections begun and not yet named, in order: first the sealed batches
    // (`sealed_` of them, being forced to the disk, at most two: the sizes
    // in `batches_`, oldest first), then the complete ones (`ready_`), then
    // those still being built; the last is the one the stream fills while
    // `building_`.
    std::deque<Section> sections_ GUARDED_BY(streamThread_);
    size_t sealed_ GUARDED_BY(streamThread_) = 0;
    std::deque<size_t> batches_ GUARDED_BY(streamThread_);
    size_t ready_ GUARDED_BY(streamThread_) = 0;
    // The highest serial of the run that a named file carries: a taken
    // packet name gives its packet a serial beyond its batch's, so the
    // files named later may carry lower ones.
    uint64_t namedMade_ GUARDED_BY(streamThread_) = 0;
    uint64_t named_ GUARDED_BY(streamThread_) = 0;  // sections that have their final names
    bool building_ GUARDED_BY(streamThread_) = false;
    std::unique_ptr<Piece> piece_ GUARDED_BY(streamThread_);  // the piece being filled
    uint64_t messageAt_ GUARDED_BY(streamThread_) = 0;       // the message bytes planned for the current section
    bool failed_ GUARDED_BY(streamThread_) = false;
    std::string failure_ GUARDED_BY(streamThread_);
};

}  // namespace ftn
