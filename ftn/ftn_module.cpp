#include "ftn/ftn_module.h"

#include <cstring>
#include <atomic>
#include <mutex>

#include "ftn/ftn_text.h"

namespace ftn {

namespace {

constexpr int kSlots = 20;  // the counter enters the serial mod 20
constexpr size_t kStateBytes = 8 + 4 * kSlots;
constexpr char kStateMagic[4] = {'V', 'S', 'E', 'R'};

// The last serial handed out for each counter value mod 20, by any run of the
// host: read from the run file when the run has taken its lock, written back
// there with every serial handed out, or, for serials made ahead, before the
// message that holds one gets its name.
struct SerialState {
    std::mutex lock;           // the output stage's workers make serials too
    int handle = -1;           // the run file, or -1: kept for this run only
    uint32_t kept[kSlots] = {};
    uint32_t known = 0;        // bit c: kept[c] holds a serial
    uint64_t made = 0;         // serials handed out since the state was taken
    std::atomic<uint64_t> stored{0};  // of them, those the run file holds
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

int StoreState()
{
    SerialState& state = State();
    state.stored.store(state.made);
    if (state.handle < 0) return dos::kOk;
    unsigned char bytes[kStateBytes];
    std::memcpy(bytes, kStateMagic, 4);
    PutLong(bytes + 4, state.known);
    for (int c = 0; c < kSlots; ++c) PutLong(bytes + 8 + 4 * c, state.kept[c]);
    return dos::sys().writeAt(state.handle, 0, bytes, sizeof bytes);
}

Text255& StorePath()
{
    static Text255* path = new Text255;
    return *path;
}

}  // namespace

void UseSerialState(int handle)
{
    ForgetSerials();
    SerialState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.handle = handle;
    if (handle < 0) return;
    unsigned char bytes[kStateBytes];
    size_t got = 0;
    bool read = dos::sys().seek(handle, 0) == dos::kOk &&
                dos::sys().read(handle, bytes, sizeof bytes, got) == dos::kOk && got == sizeof bytes &&
                std::memcmp(bytes, kStateMagic, 4) == 0;
    // A missing, short or foreign state starts from the formula; it is
    // written whole with the first serial.
    if (!read) return;
    state.known = GetLong(bytes + 4) & ((1u << kSlots) - 1);
    for (int c = 0; c < kSlots; ++c) state.kept[c] = GetLong(bytes + 8 + 4 * c);
}

namespace {

// The serial for the counter: the formula's value, or, when that is not ahead
// of the last serial kept for the counter's value mod 20, the kept one plus
// one (compared modulo 2^32). It becomes the kept one. Under the state's lock.
uint32_t NextSerial(uint8_t counter, uint32_t formula)
{
    SerialState& state = State();
    int slot = counter % kSlots;
    uint32_t value = formula;
    // Compared as serial numbers modulo 2^32: ahead when the difference,
    // taken as signed, is positive.
    if (state.known & (1u << slot)) {
        uint32_t kept = state.kept[slot];
        if (static_cast<int32_t>(value - kept) <= 0) value = kept + 1;
    }
    state.kept[slot] = value;
    state.known |= 1u << slot;
    state.made++;
    return value;
}

}  // namespace

Text255 MakeMsgIdSerialAhead(uint8_t counter, uint64_t& made)
{
    uint32_t formula = SerialValue(counter, dos::sys().now());
    std::lock_guard<std::mutex> hold(State().lock);
    uint32_t value = NextSerial(counter, formula);
    made = State().made;
    return LowerText(HexText(value));
}

int StoreSerialsThrough(uint64_t made)
{
    if (State().stored.load() >= made) return dos::kOk;
    std::lock_guard<std::mutex> hold(State().lock);
    if (State().stored.load() < made) return StoreState();
    return dos::kOk;
}

int SyncSerials()
{
    std::lock_guard<std::mutex> hold(State().lock);
    if (State().handle < 0) return dos::kOk;
    return dos::sys().flush(State().handle);
}

void RollBackSerials(uint64_t) {}

Text255 SerialStorePath() { return StorePath(); }
void NameSerialStore(const Text255& path) { StorePath() = path; }

uint32_t SerialValue(uint8_t counter, const dos::DateTime& when)
{
    constexpr uint32_t kDay = 24u * 60u * 60u;
    uint32_t seconds = (static_cast<uint32_t>(counter % 20) + when.year) * 355u * kDay +
                       when.month * 30u * kDay + when.day * kDay + when.hour * 60u * 60u +
                       when.minute * 60u + when.second;
    return (seconds << 7) | (when.hundredths & 0x7Fu);
}

Text255 MakeMsgIdSerial(const FtnModule& module) { return MakeMsgIdSerialFor(module.messageCounter); }

Text255 MakeMsgIdSerialFor(uint8_t counter)
{
    uint64_t made = 0;
    Text255 serial = MakeMsgIdSerialAhead(counter, made);
    StoreSerialsThrough(made);
    return serial;
}

Text255 FtsDateText(const dos::DateTime& when)
{
    Text255 text = TwoDigits(when.day);
    text += ' ';
    text += MonthName(when.month);
    text += ' ';
    text += TwoDigits(static_cast<uint16_t>(when.year % 100));
    text += "  ";
    text += TwoDigits(when.hour);
    text += ':';
    text += TwoDigits(when.minute);
    text += ':';
    text += TwoDigits(when.second);
    return text;
}

Text255 FtsDateTime(const FtnModule& module)
{
    if (module.usesDateFields) return FtsDateText(module.dateFields);
    return FtsDateText(dos::sys().now());
}

void TakeDateFields(FtnModule& module)
{
    module.dateFields = dos::sys().now();
}

void ForgetSerials()
{
    SerialState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.handle = -1;
    state.known = 0;
    state.made = 0;
    state.stored = 0;
    for (uint32_t& kept : state.kept) kept = 0;
}

}  // namespace ftn
