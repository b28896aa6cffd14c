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

// What a run file holds: the last serial handed out, and of the layout of
// two records the generation and the record that holds it.
struct HeldState {
    bool hasBase = false;
    uint32_t base = 0;
    uint32_t generation = 0;
    int durableSlot = 1;
};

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
bool ReadRecords(const unsigned char* bytes, size_t got, HeldState& state)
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
bool ReadOldState(const unsigned char* bytes, size_t got, HeldState& state)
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

// The state at the start of a run file, in either layout: the DOS code of
// the read; `got` the bytes read there, `found` whether they hold a state
// that passes its check.
int ReadHeldState(dos::Platform& files, int handle, HeldState& held, size_t& got, bool& found)
{
    unsigned char bytes[kOldBytes + 8];
    got = 0;
    found = false;
    const int code = files.readAt(handle, 0, bytes, sizeof bytes, got);
    if (code != dos::kOk) return code;
    found = ReadRecords(bytes, got, held) || ReadOldState(bytes, got, held);
    return dos::kOk;
}

}  // namespace

// Writes the state as of the k-th serial of the run into the record that
// does not hold the state on the disk; with no serial at all (none read, none
// made) the file is emptied. kOk or the DOS code.
int SerialStore::writeState(uint64_t k)
{
    if (k == 0 && !run_.hasBase) {
        int code = platform_.truncate(run_.handle, 0);
        if (code == dos::kOk) run_.dirty = true;
        return code;
    }
    uint32_t last = k == 0 ? run_.base : run_.before + static_cast<uint32_t>(k);
    unsigned char record[kRecordBytes];
    std::memcpy(record, kRecordMagic, 4);
    PutLong(record + 4, run_.generation + 1);
    PutLong(record + 8, last);
    PutLong(record + 12, Crc32(record, 12));
    const int slot = 1 - run_.durableSlot;
    int code = platform_.writeAt(run_.handle, static_cast<uint64_t>(slot) * kRecordBytes, record, sizeof record);
    if (code != dos::kOk) return code;
    run_.generation++;
    run_.dirty = true;
    // A file of the earlier layout keeps nothing after the records; the
    // cut is tidiness only, for the records alone are read.
    if (run_.trim) {
        platform_.truncate(run_.handle, kLayoutBytes);
        run_.trim = false;
    }
    return dos::kOk;
}

void SerialStore::noteFailure(int code)
{
    if (run_.failure == dos::kOk) run_.failure = code;
}

int SerialStore::use(int handle, const common::Text255& path, bool madeNow, int dirHandle)
{
    common::MutexLock hold(&lock_);
    // A run begins: nothing of the serials handed out before is kept.
    run_ = RunFields{};
    run_.handle = handle;
    run_.path = path;
    run_.dirHandle = handle >= 0 ? dirHandle : -1;
    if (handle < 0 || madeNow) return dos::kOk;
    HeldState held;
    size_t got = 0;
    bool found = false;
    const int code = ReadHeldState(platform_, handle, held, got, found);
    if (code != dos::kOk) return code;
    if (got == 0) return dos::kOk;  // a new host
    run_.trim = got > kLayoutBytes;
    if (found) {
        run_.hasBase = held.hasBase;
        run_.base = held.base;
        run_.generation = held.generation;
        run_.durableSlot = held.durableSlot;
        // The state read may still wait in the page cache (a run that ended
        // without forcing its last record to the disk): it goes to the disk
        // before this run writes over the other record, so that a power cut
        // never finds both records lost. A failure there is the store's.
        int synced = platform_.flush(handle);
        if (synced != dos::kOk) run_.failure = synced;
        return dos::kOk;
    }
    // Neither layout, or records that fail their check: the formula starts
    // the serials again, and the first store writes a record that passes.
    return dos::kDataError;
}

common::Text255 SerialStore::makeAhead(uint8_t counter, uint64_t& made)
{
    // The clock is read for every serial, as the formula's steps read it.
    uint32_t formula = SerialValue(counter, platform_.now());
    common::MutexLock hold(&lock_);
    if (!run_.started) {
        run_.before = run_.hasBase ? run_.base : formula - 1;
        run_.started = true;
    }
    made = ++run_.made;
    return netmail::LowerText(netmail::HexText(run_.before + static_cast<uint32_t>(made)));
}

int SerialStore::storeThrough(uint64_t made)
{
    common::MutexLock hold(&lock_);
    if (run_.failure != dos::kOk) return run_.failure;
    if (run_.stored >= made) return dos::kOk;
    if (run_.handle >= 0) {
        int code = writeState(run_.made);
        if (code != dos::kOk) {
            noteFailure(code);
            return code;
        }
    }
    run_.stored = run_.made;
    return dos::kOk;
}

int SerialStore::sync(dos::ThreadFiles& files)
{
    common::MutexLock hold(&lock_);
    if (run_.failure != dos::kOk) return run_.failure;
    if (run_.handle < 0 || (!run_.dirty && run_.stored == 0)) return dos::kOk;
    // Forced once for every batch, whether a sync of the batch before has
    // already taken this batch's store with it or not: the syncs of the
    // output stage then do the same whatever the threads' timing.
    int code = files.flush(run_.handle);
    if (code != dos::kOk) {
        noteFailure(code);
        return code;
    }
    // The record written since the last sync is the one on the disk now.
    if (run_.dirty) run_.durableSlot = 1 - run_.durableSlot;
    run_.dirty = false;
    // The run file's name is on the disk only once its directory is: forced
    // with the run's first sync, before any name relies on the file, in every
    // run, for a file made by a run that was killed before this sync (or by
    // an earlier version, which never forced it) has a name no sync kept.
    if (run_.dirHandle >= 0 && !run_.dirForced) {
        code = files.flush(run_.dirHandle);
        if (code != dos::kOk) {
            run_.dirFailed = true;
            noteFailure(code);
            return code;
        }
        run_.dirForced = true;
    }
    return dos::kOk;
}

void SerialStore::rollBack(uint64_t made)
{
    common::MutexLock hold(&lock_);
    uint64_t k = made < run_.made ? made : run_.made;
    const bool holdsIt = run_.stored == k && run_.failure == dos::kOk;
    run_.made = k;
    if (run_.stored > k) run_.stored = k;
    // Its last store wrote that state (and none failed after it).
    if (holdsIt || run_.handle < 0) return;
    int code = writeState(k);
    if (code != dos::kOk) noteFailure(code);
}

std::string SerialStore::reason(int dosError)
{
    common::Text255 path;
    bool dirFailed = false;
    {
        common::MutexLock hold(&lock_);
        path = run_.path;
        dirFailed = run_.dirFailed;
    }
    if (path.empty()) return std::string("cannot write the run file: ") + dos::ErrorWords(dosError);
    if (dirFailed) {
        int end = path.size();
        while (end > 0 && path[end - 1] != '\\') --end;
        return dos::Cannot("cannot force to the disk the run file's directory", path.sub(0, end), dosError);
    }
    return dos::Cannot("cannot write", path, dosError);
}

bool ReadLastSerial(const common::Text255& path, uint32_t& last)
{
    int handle = -1;
    if (dos::sys().openNoLink(path, dos::OpenMode::Read, handle) != dos::kOk) return false;
    HeldState held;
    size_t got = 0;
    bool found = false;
    const int code = ReadHeldState(dos::sys(), handle, held, got, found);
    dos::sys().close(handle);
    if (code != dos::kOk || !found || !held.hasBase) return false;
    last = held.base;
    return true;
}

}  // namespace ftn
