// The serials of the messages: the formula, a run that never repeats one,
// and the serials made ahead of their messages.
#include <set>
#include <string>

#include "platform/byte_file.h"
#include "platform/io_status.h"
#include "netmail/message_text.h"
#include "ftn/serial_store.h"
#include "tests/ftn/ftn_fixture.h"
#include "tests/ftn/serial_helpers.h"

using namespace ftn;
using netmail::HexText;
using netmail::LowerText;
using ftntest::FtnTest;
using ftntest::KnownMoment;
using namespace std::string_literals;

namespace {

class FtnSerial : public FtnTest {};

TEST_F(FtnSerial, KnownValues)
{
    EXPECT_EQ(SerialValue(0, KnownMoment()), 0x8d11372du);
    EXPECT_EQ(SerialValue(1, KnownMoment()), 0x7713772du);
    EXPECT_EQ(SerialValue(20, KnownMoment()), SerialValue(0, KnownMoment()));
    dos::DateTime early;
    early.year = 0;
    early.month = 0;
    early.day = 0;
    EXPECT_EQ(LowerText(HexText(SerialValue(0, early))), "00000000");
    // The formula gives the first serial of a host; the next is that one
    // plus one, whatever the counter.
    fake.setClock(KnownMoment(), 0);
    FtnModule module;
    EXPECT_EQ(MakeMsgIdSerial(runSerials(), module), "8d11372d");
    module.messageCounter = 1;
    EXPECT_EQ(MakeMsgIdSerial(runSerials(), module), "8d11372e");
}

// With a clock that does not move, the formula would repeat every 20
// messages; the serials of a run follow each other, and wrap after ffffffff.
TEST_F(FtnSerial, NeverRepeatsWithinARun)
{
    fake.setClock(KnownMoment(), 0);
    FtnModule module;
    std::set<std::string> seen;
    uint32_t expected = 0x8d11372du;
    for (int i = 0; i < 600; ++i) {
        common::Text255 serial = MakeMsgIdSerial(runSerials(), module);
        ASSERT_EQ(serial.size(), 8);
        for (char c : serial.view()) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        EXPECT_EQ(serial, LowerText(HexText(expected++))) << i;
        EXPECT_TRUE(seen.insert(serial.str()).second) << "repeated " << serial.str() << " at " << i;
        module.messageCounter = static_cast<uint8_t>(module.messageCounter + 1);
    }
    // A moment whose formula value is ffffffff (2^25 - 1 seconds into the
    // formula's count, the low bits all set): the next serial wraps.
    writers.reset();  // a new run
    dos::DateTime last;
    last.year = 0;
    last.month = 0;
    last.day = 0;
    last.hour = 0x1FFFFFF / 3600;
    last.minute = 0x1FFFFFF % 3600 / 60;
    last.second = 0x1FFFFFF % 60;
    last.hundredths = 0x7F;
    ASSERT_EQ(SerialValue(0, last), 0xFFFFFFFFu);
    fake.setClock(last, 0);
    EXPECT_EQ(MakeMsgIdSerialFor(runSerials(), 0), "ffffffff");
    EXPECT_EQ(MakeMsgIdSerialFor(runSerials(), 1), "00000000");
}

// Serials made ahead of their messages reach the run file no later than the
// naming of the message that holds them; one write takes every serial made
// until then.
TEST_F(FtnSerial, SerialsMadeAheadReachTheRunFileBeforeTheirNames)
{
    fake.setClock(KnownMoment(), 0);
    dos::ByteFile run;
    ASSERT_TRUE(dos::FileCreate(run, dosAt("state.run")));
    EXPECT_EQ(runSerials().use(run.handle), dos::kOk);
    uint64_t first = 0, second = 0;
    EXPECT_EQ(runSerials().makeAhead(0, first), "8d11372d");
    EXPECT_EQ(runSerials().makeAhead(20, second), "8d11372e");
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(read("state.run"), "") << "nothing is written while no message is named";
    EXPECT_EQ(runSerials().storeThrough(first), dos::kOk);
    const std::string state = read("state.run");
    ASSERT_EQ(state.size(), 16u);
    EXPECT_EQ(state.substr(0, 12), "VSEQ\x01\0\0\0\x2e\x37\x11\x8d"s) << "the later serial is in as well";
    write("state.run", "untouched");
    EXPECT_EQ(runSerials().storeThrough(second), dos::kOk);
    EXPECT_EQ(read("state.run"), "untouched") << "no second write for a serial written already";
    // The next run of the host steps on from the file, whatever its counter.
    write("state.run", state);
    EXPECT_EQ(runSerials().use(run.handle), dos::kOk);
    EXPECT_EQ(runSerials().makeAhead(7, first), "8d11372f");
    ASSERT_TRUE(dos::FileClose(run));
    runSerials().use(-1);
}

}  // namespace
