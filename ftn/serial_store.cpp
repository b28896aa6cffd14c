#include "ftn/serial_store.h"

#include <cstring>

#include "common/mutex.h"
#include "platform/reasons.h"
#include "ftn/ftn_module.h"
#include "netmail/message_text.h"
#include "platform/platform.h"

namespace ftn {

namespace {

// The run file holds two records of 16 bytes, at 0 and at 16, each: "VSEQ",
// the record's generation, the last serial handed out, and the CRC-32 of
// those 12 bytes (numbers little-endian). Of the records that pass their
// check, the one of the later generation (compared modulo 2^32) is the
// state. A store writes the record that does not hold the state last forced
// to the disk, so that a write a power cut tears leaves that one whole.
constexpr size_t kRecordBytes = 16;
constexpr size_t kLayoutBytes = 2 * kRecordBytes;
constexpr char kRecordMagic[4] = {'V', 'S', 'E', 'Q'};

// The earlier layout, 88 bytes: "VSER", the bits of the counter values that
// hold a serial, and the last serial handed out for each counter value mod 20.
constexpr int kOldSlots = 20;
constexpr size_t kOldBytes = 8 + 4 * kOldSlots;
constexpr char kOldMagic[4] = {'V', 'S', 'E', 'R'};

// The serials of this run and the run file that keeps the last one for the
// host: read when the run has taken its lock, written back there before a
// message that holds a serial it does not cover gets its name. The lock is
// there for the output stage's syncing thread, which forces the run file to
// the disk while the committer makes and stores serials.
struct SerialState {
    common::Mutex lock;
    int handle GUARDED_BY(lock) = -1;        // the run file, or -1: kept for this run only
    common::Text255 path GUARDED_BY(lock);           // its DOS path, for reasons
    int dirHandle GUARDED_BY(lock) = -1;     // the directory that holds it, forced once a run
    bool dirForced GUARDED_BY(lock) = false; // ... and that sync done
    bool dirFailed GUARDED_BY(lock) = false; // the failure is that sync's
    bool hasBase GUARDED_BY(lock) = false;   // the run file held a serial when the run began
    uint32_t base GUARDED_BY(lock) = 0;      // that serial
    bool started GUARDED_BY(lock) = false;   // the first serial of the run is made
    uint32_t before GUARDED_BY(lock) = 0;    // the serial before it: the k-th is before + k
    uint64_t made GUARDED_BY(lock) = 0;      // serials handed out in this run
    uint64_t stored GUARDED_BY(lock) = 0;    // of them, those the run file holds
    int failure GUARDED_BY(lock) = dos::kOk; // the first failed store or sync
    uint32_t generation GUARDED_BY(lock) = 0; // of the record last read or written
    int durableSlot GUARDED_BY(lock) = 1;    // the record on the disk; stores write the other
    bool dirty GUARDED_BY(lock) = false;     // written since the last sync
    bool trim GUARDED_BY(lock) = false;      // longer than the layout: cut after the first store
};

SerialState& State()
{
    static SerialState state;
    return state;
}

void PutLong(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLong(const unsigned char* at)
{
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// CRC-32 (the polynomial of zip and Ethernet, reflected), bit by bit: it
// covers 12 bytes a store.
uint32_t Crc32(const unsigned char* bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Whether `a` is ahead of `b` as serial numbers modulo 2^32: the
// difference, taken as signed, is positive.
bool Ahead(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

bool RecordPasses(const unsigned char* record)
{
    return std::memcmp(record, kRecordMagic, 4) == 0 && Crc32(record, 12) == GetLong(record + 12);
}

// The state of the two records of the layout, when one passes its check.
bool ReadRecords(SerialState& state, const unsigned char* bytes, size_t got) REQUIRES(state.lock)
{
    bool passes[2] = {got >= kRecordBytes && RecordPasses(bytes),
                      got >= kLayoutBytes && RecordPasses(bytes + kRecordBytes)};
    if (!passes[0] && !passes[1]) return false;
    int slot = passes[0] ? 0 : 1;
    if (passes[0] && passes[1] && Ahead(GetLong(bytes + kRecordBytes + 4), GetLong(bytes + 4))) slot = 1;
    const unsigned char* record = bytes + slot * kRecordBytes;
    state.generation = GetLong(record + 4);
    state.base = GetLong(record + 8);
    state.hasBase = true;
    state.durableSlot = slot;
    return true;
}

// A run file of the earlier layout is read as the last serial it holds: of
// its kept serials the one furthest ahead, compared modulo 2^32 as serial
// numbers (each one in turn against the furthest so far). One that keeps
// none holds no state, as an empty file.
bool ReadOldState(SerialState& state, const unsigned char* bytes, size_t got) REQUIRES(state.lock)
{
    if (got < kOldBytes || std::memcmp(bytes, kOldMagic, 4) != 0) return false;
    uint32_t known = GetLong(bytes + 4) & ((1u << kOldSlots) - 1);
    for (int c = 0; c < kOldSlots; ++c) {
        if (!(known & (1u << c))) continue;
        uint32_t kept = GetLong(bytes + 8 + 4 * c);
        if (!state.hasBase || Ahead(kept, state.base)) state.base = kept;
        state.hasBase = true;
    }
    return true;
}

// Writes the state as of the k-th serial of the run into the record that
// does not hold the state on the disk; with no serial at all (none read, none
// made) the file is emptied. kOk or the DOS code.
int WriteState(SerialState& state, uint64_t k) REQUIRES(state.lock)
{
    if (k == 0 && !state.hasBase) {
        int code = dos::sys().truncate(state.handle, 0);
        if (code == dos::kOk) state.dirty = true;
        return code;
    }
    uint32_t last = k == 0 ? state.base : state.before + static_cast<uint32_t>(k);
    unsigned char record[kRecordBytes];
    std::memcpy(record, kRecordMagic, 4);
    PutLong(record + 4, state.generation + 1);
    PutLong(record + 8, last);
    PutLong(record + 12, Crc32(record, 12));
    const int slot = 1 - state.durableSlot;
    int code = dos::sys().writeAt(state.handle, static_cast<uint64_t>(slot) * kRecordBytes, record, sizeof record);
    if (code != dos::kOk) return code;
    state.generation++;
    state.dirty = true;
    // A file of the earlier layout keeps nothing after the records; the
    // cut is tidiness only, for the records alone are read.
    if (state.trim) {
        dos::sys().truncate(state.handle, kLayoutBytes);
        state.trim = false;
    }
    return dos::kOk;
}

void NoteFailure(SerialState& state, int code) REQUIRES(state.lock)
{
    if (state.failure == dos::kOk) state.failure = code;
}

}  // namespace

int UseSerialState(int handle, const common::Text255& path, bool madeNow, int dirHandle)
{
    ForgetSerials();
    SerialState& state = State();
    common::MutexLock hold(&state.lock);
    state.handle = handle;
    state.path = path;
    state.dirHandle = handle >= 0 ? dirHandle : -1;
    if (handle < 0 || madeNow) return dos::kOk;
    unsigned char bytes[kOldBytes + 8];
    size_t got = 0;
    int code = dos::sys().readAt(handle, 0, bytes, sizeof bytes, got);
    if (code != dos::kOk) return code;
    if (got == 0) return dos::kOk;  // a new host
    state.trim = got > kLayoutBytes;
    if (ReadRecords(state, bytes, got) || ReadOldState(state, bytes, got)) {
        // The state read may still wait in the page cache (a run that ended
        // without forcing its last record to the disk): it goes to the disk
        // before this run writes over the other record, so that a power cut
        // never finds both records lost. A failure there is the store's.
        int synced = dos::sys().flush(handle);
        if (synced != dos::kOk) state.failure = synced;
        return dos::kOk;
    }
    // Neither layout, or records that fail their check: the formula starts
    // the serials again, and the first store writes a record that passes.
    return dos::kDataError;
}

common::Text255 MakeMsgIdSerialAhead(uint8_t counter, uint64_t& made)
{
    // The clock is read for every serial, as the formula's steps read it.
    uint32_t formula = SerialValue(counter, dos::sys().now());
    SerialState& state = State();
    common::MutexLock hold(&state.lock);
    if (!state.started) {
        state.before = state.hasBase ? state.base : formula - 1;
        state.started = true;
    }
    made = ++state.made;
    return netmail::LowerText(netmail::HexText(state.before + static_cast<uint32_t>(made)));
}

int StoreSerialsThrough(uint64_t made)
{
    SerialState& state = State();
    common::MutexLock hold(&state.lock);
    if (state.failure != dos::kOk) return state.failure;
    if (state.stored >= made) return dos::kOk;
    if (state.handle >= 0) {
        int code = WriteState(state, state.made);
        if (code != dos::kOk) {
            NoteFailure(state, code);
            return code;
        }
    }
    state.stored = state.made;
    return dos::kOk;
}

int SyncSerials(dos::ThreadFiles& files)
{
    SerialState& state = State();
    common::MutexLock hold(&state.lock);
    if (state.failure != dos::kOk) return state.failure;
    if (state.handle < 0 || (!state.dirty && state.stored == 0)) return dos::kOk;
    // Forced once for every batch, whether a sync of the batch before has
    // already taken this batch's store with it or not: the syncs of the
    // output stage then do the same whatever the threads' timing.
    int code = files.flush(state.handle);
    if (code != dos::kOk) {
        NoteFailure(state, code);
        return code;
    }
    // The record written since the last sync is the one on the disk now.
    if (state.dirty) state.durableSlot = 1 - state.durableSlot;
    state.dirty = false;
    // The run file's name is on the disk only once its directory is: forced
    // with the run's first sync, before any name relies on the file, in every
    // run, for a file made by a run that was killed before this sync (or by
    // an earlier version, which never forced it) has a name no sync kept.
    if (state.dirHandle >= 0 && !state.dirForced) {
        code = files.flush(state.dirHandle);
        if (code != dos::kOk) {
            state.dirFailed = true;
            NoteFailure(state, code);
            return code;
        }
        state.dirForced = true;
    }
    return dos::kOk;
}

void RollBackSerials(uint64_t made)
{
    SerialState& state = State();
    common::MutexLock hold(&state.lock);
    uint64_t k = made < state.made ? made : state.made;
    const bool holdsIt = state.stored == k && state.failure == dos::kOk;
    state.made = k;
    if (state.stored > k) state.stored = k;
    // Its last store wrote that state (and none failed after it).
    if (holdsIt || state.handle < 0) return;
    int code = WriteState(state, k);
    if (code != dos::kOk) NoteFailure(state, code);
}

std::string SerialStoreReason(int dosError)
{
    SerialState& state = State();
    common::Text255 path;
    bool dirFailed = false;
    {
        common::MutexLock hold(&state.lock);
        path = state.path;
        dirFailed = state.dirFailed;
    }
    if (path.empty()) return std::string("cannot write the run file: ") + dos::ErrorWords(dosError);
    if (dirFailed) {
        int end = path.size();
        while (end > 0 && path[end - 1] != '\\') --end;
        return dos::Cannot("cannot force to the disk the run file's directory", path.sub(0, end), dosError);
    }
    return dos::Cannot("cannot write", path, dosError);
}

void ForgetSerials()
{
    SerialState& state = State();
    common::MutexLock hold(&state.lock);
    state.handle = -1;
    state.path = common::Text255();
    state.dirHandle = -1;
    state.dirForced = false;
    state.dirFailed = false;
    state.hasBase = false;
    state.base = 0;
    state.started = false;
    state.before = 0;
    state.made = 0;
    state.stored = 0;
    state.failure = dos::kOk;
    state.generation = 0;
    state.durableSlot = 1;
    state.dirty = false;
    state.trim = false;
}

bool ReadLastSerial(const common::Text255& path, uint32_t& last)
{
    int handle = -1;
    if (dos::sys().openNoLink(path, dos::OpenMode::Read, handle) != dos::kOk) return false;
    unsigned char bytes[kOldBytes + 8];
    size_t got = 0;
    const int code = dos::sys().readAt(handle, 0, bytes, sizeof bytes, got);
    dos::sys().close(handle);
    if (code != dos::kOk) return false;
    SerialState state;
    common::MutexLock hold(&state.lock);
    if (!ReadRecords(state, bytes, got) && !ReadOldState(state, bytes, got)) return false;
    if (!state.hasBase) return false;
    last = state.base;
    return true;
}

}  // namespace ftn
