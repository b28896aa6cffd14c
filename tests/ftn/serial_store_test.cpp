// The serials of a host over many runs, and the run file that keeps them:
// one sequence whatever the clock does, the earlier layout read, a state
// that fails its check, failed writes and syncs, and the state rolled back.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ftn/ftn_module.h"
#include "netmail/message_text.h"
#include "ftn/serial_store.h"
#include "tests/ftn/ftn_fixture.h"
#include "tests/ftn/serial_helpers.h"

namespace {

using namespace ftn;
using netmail::HexText;
using netmail::LowerText;
using namespace std::string_literals;
using ftntest::KnownMoment;

dos::DateTime Moment(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
                     uint16_t second = 0)
{
    return dos::DateTime{year, month, day, hour, minute, second, 0};
}

std::string Hex(uint32_t value) { return LowerText(HexText(value)).str(); }

std::string Long(uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

// A run file of the earlier layout: "VSER", the bits of the counter values
// that keep a serial, twenty serials.
std::string OldState(uint32_t known, const std::vector<std::pair<int, uint32_t>>& kept)
{
    uint32_t serials[20] = {};
    for (const auto& [slot, serial] : kept) serials[slot] = serial;
    std::string bytes = "VSER" + Long(known);
    for (uint32_t s : serials) bytes += Long(s);
    return bytes;
}

class SerialStore : public ftntest::FtnTest {
protected:
    void TearDown() override
    {
        closeRun();
        FtnTest::TearDown();
    }

    // The start of a run: the run file opened, made when missing, and taken
    // for the serials; what the serials said of it.
    int beginRun(const dos::DateTime& when)
    {
        closeRun();
        fake.setClock(when, 0);
        bool made = false;
        int code = dos::sys().openNoLink(runPath(), dos::OpenMode::ReadWrite, handle);
        if (code == dos::kFileNotFound) {
            code = dos::sys().createNew(runPath(), handle);
            made = true;
        }
        EXPECT_EQ(code, dos::kOk);
        return runSerials().use(handle, runPath(), made);
    }
    void closeRun()
    {
        if (handle < 0) return;
        runSerials().use(-1);
        dos::sys().close(handle);
        handle = -1;
    }
    // `count` serials made ahead, stored and synced as the committer does.
    std::vector<std::string> serials(int count)
    {
        std::vector<std::string> made;
        uint64_t last = 0;
        for (int i = 0; i < count; ++i) made.push_back(runSerials().makeAhead(static_cast<uint8_t>(i), last).str());
        EXPECT_EQ(runSerials().storeThrough(last), dos::kOk);
        EXPECT_EQ(runSerials().sync(dos::sys()), dos::kOk);
        return made;
    }
    // The first serial a new run of the host makes.
    std::string nextRunsFirst()
    {
        EXPECT_EQ(beginRun(KnownMoment()), dos::kOk);
        uint64_t made = 0;
        std::string first = runSerials().makeAhead(0, made).str();
        closeRun();
        return first;
    }

    common::Text255 runPath() const { return dosAt("vorlane.run"); }
    int handle = -1;
};

// Runs a month apart, across the turn of a year, with the clock standing
// still and set back: the formula's values meet (counter 1 on 4 February at
// 08:40:32 gives counter 0's of 1 January, and on 9 January at 08:40:32
// counter 0's of 1 December; 1 January gives 26 December's of the year
// before), the sequence does not.
TEST_F(SerialStore, RunsAMonthApartAndAcrossAYearNeverRepeat)
{
    const dos::DateTime newYear = Moment(2026, 1, 1), february = Moment(2026, 2, 4, 8, 40, 32);
    const dos::DateTime december = Moment(2026, 12, 1), january = Moment(2027, 1, 9, 8, 40, 32);
    const dos::DateTime lateDecember = Moment(2026, 12, 26), nextNewYear = Moment(2027, 1, 1);
    ASSERT_EQ(SerialValue(1, february), SerialValue(0, newYear));
    ASSERT_EQ(SerialValue(1, january), SerialValue(0, december));
    ASSERT_EQ(SerialValue(0, nextNewYear), SerialValue(0, lateDecember));
    const dos::DateTime runs[] = {newYear,      february,    december,    january,    lateDecember,
                                  nextNewYear, nextNewYear, nextNewYear, newYear};

    std::set<std::string> seen;
    uint32_t expected = SerialValue(0, newYear);
    for (const dos::DateTime& when : runs) {
        SCOPED_TRACE(Hex(SerialValue(0, when)));
        ASSERT_EQ(beginRun(when), dos::kOk);
        for (const std::string& serial : serials(3)) {
            EXPECT_EQ(serial, Hex(expected++)) << "the last one plus one";
            EXPECT_TRUE(seen.insert(serial).second) << serial << " again";
        }
    }
    EXPECT_EQ(seen.size(), 27u);
}

// A run file of the earlier layout: of the serials it keeps (their bits set)
// the one furthest ahead modulo 2^32 is the last. Its first store writes
// the new layout, cut to its length.
TEST_F(SerialStore, OldLayoutIsReadAsItsFurthestSerial)
{
    // 00000005 is ahead of fffffff0 (it came after the wrap); slot 5 keeps
    // a serial without its bit, bit 25 names no counter value.
    write("vorlane.run", OldState((1u << 0) | (1u << 3) | (1u << 9) | (1u << 25),
                                  {{0, 0xfffffff0u}, {3, 0x00000005u}, {9, 0xfffffff8u}, {5, 0x00001000u}}));
    ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
    EXPECT_EQ(serials(1), std::vector<std::string>{"00000006"});
    closeRun();
    const std::string state = read("vorlane.run");
    EXPECT_EQ(state.size(), 32u);
    EXPECT_EQ(state.substr(0, 4), "VSEQ");
    EXPECT_EQ(nextRunsFirst(), "00000007");

    // One that keeps no serial is a new host's.
    write("vorlane.run", OldState(0, {{0, 0x12345678u}}));
    EXPECT_EQ(nextRunsFirst(), Hex(SerialValue(0, KnownMoment())));
}

// A state that fails its check is unreadable: the formula starts again (the
// run says so), and the first store leaves a state that passes.
TEST_F(SerialStore, StateThatFailsItsCheckStartsFromTheClock)
{
    ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
    serials(2);
    closeRun();
    const std::string good = read("vorlane.run");
    ASSERT_EQ(good.size(), 16u);
    std::string flipped = good;
    flipped[9] ^= 0x01;  // a bit of the serial
    std::string badCheck = good;
    badCheck[15] ^= 0x80;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a flipped bit of the serial", flipped},
        {"a wrong check value", badCheck},
        {"zeros", std::string(32, '\0')},
        {"ones", std::string(32, '\xff')},
        {"cut short", good.substr(0, 7)},
        {"an earlier layout cut short", OldState(1, {{0, 5}}).substr(0, 40)},
        {"foreign bytes", std::string(88, 'x')},
    };
    const std::string formula = Hex(SerialValue(0, KnownMoment()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("vorlane.run", c.bytes);
        EXPECT_EQ(beginRun(KnownMoment()), dos::kDataError);
        EXPECT_EQ(serials(1), std::vector<std::string>{formula});
        closeRun();
        EXPECT_EQ(nextRunsFirst(), Hex(SerialValue(0, KnownMoment()) + 1));
    }
    // An empty file is a new host's: no complaint.
    write("vorlane.run", "");
    EXPECT_EQ(beginRun(KnownMoment()), dos::kOk);
}

// A store goes to the record that does not hold the state last synced: one
// torn by a power cut leaves the other, and the sequence goes on from it.
TEST_F(SerialStore, TornRecordLeavesTheSyncedOne)
{
    ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
    serials(2);  // record 0, synced
    closeRun();
    const std::string afterFirst = read("vorlane.run");
    ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
    uint64_t made = 0;
    for (int i = 0; i < 3; ++i) runSerials().makeAhead(0, made);
    ASSERT_EQ(runSerials().storeThrough(made), dos::kOk);  // record 1, not synced
    closeRun();
    std::string state = read("vorlane.run");
    ASSERT_EQ(state.size(), 32u);
    EXPECT_EQ(state.substr(0, 16), afterFirst) << "the synced record was written over";
    EXPECT_EQ(nextRunsFirst(), Hex(SerialValue(0, KnownMoment()) + 5));

    state[16 + 10] ^= 0x04;  // record 1 torn
    write("vorlane.run", state);
    EXPECT_EQ(nextRunsFirst(), Hex(SerialValue(0, KnownMoment()) + 2));
}

// A write that fails (a full disk) or a sync that fails is reported, and so
// is every later store and sync of the run: a failed sync is never retried
// as if the data were safe. The reason names the run file.
TEST_F(SerialStore, FailedWriteOrSyncIsReportedAndStays)
{
    const struct {
        const char* what;
        dos::Op op;
        int error;
        bool storeFails;
    } cases[] = {
        {"a full disk", dos::Op::WriteAt, dos::kDiskWrite, true},
        {"an I/O error of the write", dos::Op::WriteAt, dos::kGeneralFailure, true},
        {"a failed sync", dos::Op::Flush, dos::kDiskWrite, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(at("vorlane.run").c_str());
        ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
        fake.clearFailures();
        fake.failPath("vorlane.run");
        fake.failNth(c.op, 1, c.error);
        uint64_t made = 0;
        runSerials().makeAhead(0, made);
        EXPECT_EQ(runSerials().storeThrough(made), c.storeFails ? c.error : dos::kOk);
        EXPECT_EQ(runSerials().sync(dos::sys()), c.error);
        const long flushes = fake.count(dos::Op::Flush);
        EXPECT_EQ(runSerials().sync(dos::sys()), c.error);
        EXPECT_EQ(fake.count(dos::Op::Flush), flushes) << "a failed sync tried again";
        common::Text255 serial = MakeMsgIdSerialFor(runSerials(), 1);
        EXPECT_EQ(serial, Hex(SerialValue(0, KnownMoment()) + 1));
        EXPECT_EQ(SerialStoreFailure(runSerials()), c.error);
        EXPECT_EQ(runSerials().storeThrough(made), c.error);
        const std::string reason = runSerials().reason(c.error);
        EXPECT_EQ(reason.rfind("cannot write " + at("vorlane.run") + ": ", 0), 0u) << reason;
        closeRun();
        fake.clearFailures();
    }

    // Without a run file every store and sync succeeds, and nothing is forced.
    const long flushes = fake.count(dos::Op::Flush);
    uint64_t made = 0;
    runSerials().makeAhead(0, made);
    EXPECT_EQ(runSerials().storeThrough(made), dos::kOk);
    EXPECT_EQ(runSerials().sync(dos::sys()), dos::kOk);
    EXPECT_EQ(SerialStoreFailure(runSerials()), dos::kOk);
    EXPECT_EQ(fake.count(dos::Op::Flush), flushes);
}

// Serials made for sections that were never named are taken back: the run
// file holds the state as of the last one named (written, not synced), or
// the state the run found.
TEST_F(SerialStore, RollBackLeavesOnlyTheSerialsHandedOn)
{
    const uint32_t formula = SerialValue(0, KnownMoment());
    ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
    serials(2);
    closeRun();

    const struct {
        uint64_t backTo;
        uint32_t next;
    } cases[] = {{3, formula + 5}, {0, formula + 2}, {5, formula + 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backTo);
        const std::string before = read("vorlane.run");
        ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
        serials(5);
        const long flushes = fake.count(dos::Op::Flush);
        runSerials().rollBack(c.backTo);
        EXPECT_EQ(fake.count(dos::Op::Flush), flushes) << "a roll-back is not synced";
        closeRun();
        EXPECT_EQ(nextRunsFirst(), Hex(c.next));
        // Put back the state this case found, for the next.
        write("vorlane.run", before);
    }

    // A new host's run that named nothing leaves it a new host.
    std::remove(at("vorlane.run").c_str());
    ASSERT_EQ(beginRun(KnownMoment()), dos::kOk);
    serials(4);
    runSerials().rollBack(0);
    closeRun();
    EXPECT_EQ(read("vorlane.run"), "");
    EXPECT_EQ(nextRunsFirst(), Hex(formula));
}

}  // namespace
