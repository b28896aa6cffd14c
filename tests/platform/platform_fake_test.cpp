// The test platform: failures on demand, counts, the clock, console and keys.
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchTest;

// Exercises the test platform itself by setting failure rules on the fixture's fake, calling file
// operations through it, then comparing the returned codes, the counts and the bytes left on disk.
// The fake numbers operations by kind and in total, and a rule picks its victim by that number, so
// the order of calls in a test decides which call fails. Failed calls are counted too. A path rule
// narrows which calls a failure rule sees but not what count reports. The clock, console, keys and
// program path are plain settings on the same object.
class PlatformFake : public ScratchTest {
protected:
    // Uses EXPECT rather than ASSERT because ASSERT needs a function returning void, so a failed
    // create is reported but the test goes on with the handle it got. The call itself counts as
    // one Create, and the caller has to close the handle.
    int handleOf(const std::string& rel)
    {
        int handle = -1;
        EXPECT_EQ(fake.create(dosAt(rel), handle), dos::kOk);
        return handle;
    }
};

TEST_F(PlatformFake, FailNthAndFromCountPerKind)
{
    int h = handleOf("a.txt");
    fake.failNth(dos::Op::Write, 2, dos::kDiskWrite);
    // Both rules stay in force on the same kind: the second write fails once, the third passes,
    // and the fourth and fifth fail with 29.
    fake.failFrom(dos::Op::Write, 4, 29);
    int codes[5];
    const char* pieces[5] = {"1", "2", "3", "4", "5"};
    for (int i = 0; i < 5; ++i) codes[i] = fake.write(h, pieces[i], 1);
    fake.close(h);
    EXPECT_EQ(codes[0], dos::kOk);
    EXPECT_EQ(codes[1], dos::kDiskWrite);
    EXPECT_EQ(codes[2], dos::kOk);
    EXPECT_EQ(codes[3], 29);
    EXPECT_EQ(codes[4], 29);
    EXPECT_EQ(read("a.txt"), "13");  // a failing write writes nothing
    EXPECT_EQ(fake.count(dos::Op::Write), 5);
    EXPECT_EQ(fake.count(dos::Op::Create), 1);
    EXPECT_EQ(fake.count(dos::Op::Close), 1);
    // One create, five writes (failed ones included) and one close make 7. The read of a.txt above
    // adds nothing, so that helper is not counted.
    EXPECT_EQ(fake.totalOps(), 7);
}

TEST_F(PlatformFake, FailAnyNthAndFailingOpens)
{
    write("in.txt", "data");
    // The number runs over operations of different kinds and strikes once: the second open fails,
    // and the read after it, the third operation, succeeds.
    fake.failAnyNth(2, dos::kAccessDenied);
    int h1 = -1, h2 = -1;
    EXPECT_EQ(fake.open(dosAt("in.txt"), dos::OpenMode::Read, h1), dos::kOk);
    EXPECT_EQ(fake.open(dosAt("in.txt"), dos::OpenMode::Read, h2), dos::kAccessDenied);
    EXPECT_EQ(h2, -1);
    char buf[8];
    size_t got = 0;
    EXPECT_EQ(fake.read(h1, buf, sizeof buf, got), dos::kOk);
    EXPECT_EQ(got, 4u);
    fake.close(h1);

    fake.clearFailures();
    fake.failNth(dos::Op::FindFirst, 1, dos::kPathNotFound);
    fake.failNth(dos::Op::Erase, 1, dos::kAccessDenied);
    dos::FindData found;
    EXPECT_EQ(fake.findFirst(dosAt("in.txt"), 0, found), dos::kPathNotFound);
    EXPECT_EQ(fake.findFirst(dosAt("in.txt"), 0, found), dos::kOk);
    EXPECT_EQ(fake.erase(dosAt("in.txt")), dos::kAccessDenied);
    EXPECT_TRUE(exists("in.txt"));

    // openNoLink is an Open: counted, failed, and its handle's path known.
    fake.clearFailures();
    // Clearing the failures keeps the counts, so the rule has to be numbered from the opens
    // already made. Two are counted here, one of them failed, so the third is refused and the
    // fourth gets through.
    const long opens = fake.count(dos::Op::Open);
    fake.failNth(dos::Op::Open, opens + 1, dos::kTooManyOpenFiles);
    EXPECT_EQ(fake.openNoLink(dosAt("in.txt"), dos::OpenMode::ReadWrite, h1), dos::kTooManyOpenFiles);
    ASSERT_EQ(fake.openNoLink(dosAt("in.txt"), dos::OpenMode::ReadWrite, h1), dos::kOk);
    EXPECT_EQ(fake.count(dos::Op::Open), opens + 2);
    // The path is set after the file was opened and still matches, because the fake remembers the
    // path behind each handle.
    fake.failPath("in.txt");
    fake.failNth(dos::Op::WriteAt, 1, dos::kDiskWrite);
    EXPECT_EQ(fake.writeAt(h1, 0, "x", 1), dos::kDiskWrite);
    fake.close(h1);
}

TEST_F(PlatformFake, FailPathLimitsAndCountsMatchingOperations)
{
    int other = handleOf("other.txt");
    int temp = handleOf("tempfile.$$$");
    fake.failPath("tempfile");
    // Only writes to the matching path advance this number. Were all writes counted, "b" would be
    // the second and fail; as it is, "d" fails, the fourth write overall.
    fake.failNth(dos::Op::Write, 2, dos::kDiskWrite);
    EXPECT_EQ(fake.write(other, "a", 1), dos::kOk);
    EXPECT_EQ(fake.write(temp, "b", 1), dos::kOk);
    EXPECT_EQ(fake.write(other, "c", 1), dos::kOk);
    EXPECT_EQ(fake.write(temp, "d", 1), dos::kDiskWrite);  // the second on that path
    fake.close(other);
    fake.close(temp);
    EXPECT_EQ(fake.count(dos::Op::Write), 4);
    EXPECT_EQ(read("other.txt"), "ac");
    EXPECT_EQ(read("tempfile.$$$"), "b");

    fake.clearFailures();
    fake.failPath("dest");
    // The link has two paths, and here only the destination contains "dest"; that is enough for
    // the rule to apply.
    fake.failNth(dos::Op::LinkNew, 1, dos::kAccessDenied);
    write("x.tmp", "1");
    EXPECT_EQ(fake.linkNew(dosAt("x.tmp"), dosAt("dest.msg")), dos::kAccessDenied);
    EXPECT_TRUE(exists("x.tmp"));
}

// Threads call the fake at once, each on files of its own: every call is
// counted once, each handle keeps its own path, and the failures limited to
// one thread's paths fall on that thread's calls in its own order, however
// the threads interleave.
TEST_F(PlatformFake, ThreadsCallItAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kFiles = 10;
    constexpr int kWrites = 25;
    fake.failPath("t2-");
    // With 25 writes a file, 60 = 2 * 25 + 10 falls in t2-2, and 241 = 9 * 25 + 16 falls in t2-9.
    fake.failNth(dos::Op::Write, 60, dos::kDiskWrite);          // thread 2's third file, its tenth write
    fake.failFrom(dos::Op::WriteAt, 241, dos::kDiskWrite);     // thread 2's last file from its 16th
    // Each thread adds only to its own element, so no lock is needed, and the totals are read
    // after the joins. The 1000 keeps a failed create, flush or close apart from single failed
    // writes.
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int f = 0; f < kFiles; ++f) {
                int h = -1;
                if (fake.create(dosAt("t" + std::to_string(t) + "-" + std::to_string(f)), h) != dos::kOk) {
                    failures[t] += 1000;
                    continue;
                }
                for (int i = 0; i < kWrites; ++i) {
                    if (fake.write(h, "w", 1) != dos::kOk) failures[t]++;
                    if (fake.writeAt(h, 100 + static_cast<uint64_t>(i), "a", 1) != dos::kOk) failures[t]++;
                }
                if (fake.flush(h) != dos::kOk || fake.close(h) != dos::kOk) failures[t] += 1000;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    // One failed write plus the positioned writes 241 to 250, which are ten.
    EXPECT_EQ(failures[2], 11);
    EXPECT_EQ(failures[3], 0);
    EXPECT_EQ(fake.count(dos::Op::Create), kThreads * kFiles);
    EXPECT_EQ(fake.count(dos::Op::Write), kThreads * kFiles * kWrites);
    EXPECT_EQ(fake.count(dos::Op::WriteAt), kThreads * kFiles * kWrites);
    EXPECT_EQ(fake.count(dos::Op::Close), kThreads * kFiles);
    // Each file takes a create, a flush, a close and 25 writes of either sort: 53 operations, 2120
    // over the 40 files.
    EXPECT_EQ(fake.totalOps(), kThreads * kFiles * (3 + 2 * kWrites));
    // The plain writes fill bytes 0 to 24 although positioned writes come between them, so writeAt
    // does not move the position write uses. Bytes 25 to 99 are a gap that reads as zeros.
    const std::string whole = std::string(kWrites, 'w') + std::string(100 - kWrites, '\0') + std::string(kWrites, 'a');
    EXPECT_EQ(read("t1-9"), whole);
    EXPECT_EQ(read("t2-1"), whole);
    // The failed write did not advance the position, so the later ones close up: 24 letters, then
    // a gap of 76 bytes up to offset 100.
    EXPECT_EQ(read("t2-2"), std::string(kWrites - 1, 'w') + std::string(101 - kWrites, '\0') + std::string(kWrites, 'a'));
    EXPECT_EQ(read("t2-9"), std::string(kWrites, 'w') + std::string(100 - kWrites, '\0') + std::string(15, 'a'));
}

TEST_F(PlatformFake, ClockStepsAndRollsOver)
{
    dos::DateTime start;
    start.year = 2024;
    start.month = 2;
    start.day = 29;
    start.hour = 23;
    start.minute = 59;
    start.second = 59;
    start.hundredths = 98;
    // The step is in hundredths and is applied after a reading, so the first now() gives the start
    // itself. The third reading passes 99 and carries through every field, from 29 February to 1
    // March.
    fake.setClock(start, 1);
    dos::DateTime a = fake.now();
    dos::DateTime b = fake.now();
    dos::DateTime c = fake.now();
    EXPECT_EQ(a.hundredths, 98);
    EXPECT_EQ(b.hundredths, 99);
    EXPECT_EQ(c.hundredths, 0);
    EXPECT_EQ(c.second, 0);
    EXPECT_EQ(c.minute, 0);
    EXPECT_EQ(c.hour, 0);
    EXPECT_EQ(c.day, 1);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.year, 2024);

    start.month = 12;
    start.day = 31;
    // The time of day is still 23:59:59.98, so one step of 2 lands exactly on midnight of the new
    // year. The first reading is only used up.
    fake.setClock(start, 2);
    fake.now();
    dos::DateTime d = fake.now();
    EXPECT_EQ(d.year, 2025);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);

    // Without a step the clock stands still.
    fake.setClock(start);
    EXPECT_EQ(fake.now().hundredths, 98);
    EXPECT_EQ(fake.now().hundredths, 98);
}

TEST_F(PlatformFake, ConsoleKeysAndOwnPath)
{
    fake.consoleWrite("ab", 2);
    EXPECT_EQ(fake.console, "ab");
    EXPECT_FALSE(fake.consoleIsTerminal());
    fake.terminal = true;
    EXPECT_TRUE(fake.consoleIsTerminal());
    fake.keys = {0x01, 0x15};
    EXPECT_EQ(fake.readScanCode(), 0x01);
    EXPECT_EQ(fake.readScanCode(), 0x15);
    EXPECT_EQ(fake.readScanCode(), 0x31);  // the end of the input is N
    fake.ownPath = "C:\\ROBOT\\PLUGINS\\ENCODER\\VORLANE.EXE";
    EXPECT_EQ(fake.programPath(), fake.ownPath);
    // The fixture has put the fake in place as the platform, so code that goes through dos::sys()
    // reaches this object.
    EXPECT_EQ(&dos::sys(), &fake);
}

}  // namespace

namespace {

using testsupport::ScratchTest;

// Each operation kind of the locks, positioned writes, directory handles and
// unnamed files can be failed, counted, and limited to a path.
class PlatformFakeNewOps : public ScratchTest {};

TEST_F(PlatformFakeNewOps, LockAndWriteAtFail)
{
    int h = -1;
    ASSERT_EQ(fake.create(dosAt("a.txt"), h), dos::kOk);
    ASSERT_EQ(fake.write(h, "0123", 4), dos::kOk);
    fake.failNth(dos::Op::Lock, 1, dos::kSharingViolation);
    fake.failNth(dos::Op::WriteAt, 2, dos::kDiskWrite);
    EXPECT_EQ(fake.lock(h, true), dos::kSharingViolation);  // without waiting for anything
    EXPECT_EQ(fake.lock(h, false), dos::kOk);
    EXPECT_EQ(fake.writeAt(h, 0, "a", 1), dos::kOk);
    EXPECT_EQ(fake.writeAt(h, 1, "b", 1), dos::kDiskWrite);  // writes nothing
    EXPECT_EQ(fake.writeAt(h, 2, "c", 1), dos::kOk);
    fake.close(h);
    // Over "0123", "a" replaces byte 0, the failed "b" leaves the "1", and "c" replaces byte 2.
    EXPECT_EQ(read("a.txt"), "a1c3");
    EXPECT_EQ(fake.count(dos::Op::Lock), 2);
    EXPECT_EQ(fake.count(dos::Op::WriteAt), 3);
}

TEST_F(PlatformFakeNewOps, DirectoryAndUnnamedFilesFail)
{
    testsupport::MakeDirs(at("out"));
    fake.failNth(dos::Op::OpenDirectory, 1, dos::kPathNotFound);
    // Starts at 7 so that the check for -1 proves a failed call resets the handle; u below does
    // the same.
    int d = 7;
    EXPECT_EQ(fake.openDirectory(dosAt("out\\"), d), dos::kPathNotFound);
    EXPECT_EQ(d, -1);
    ASSERT_EQ(fake.openDirectory(dosAt("out\\"), d), dos::kOk);

    fake.failNth(dos::Op::CreateUnnamed, 1, dos::kInvalidFunction);
    int u = 7;
    EXPECT_EQ(fake.createUnnamed(d, u), dos::kInvalidFunction);
    EXPECT_EQ(u, -1);
    ASSERT_EQ(fake.createUnnamed(d, u), dos::kOk);
    ASSERT_EQ(fake.write(u, "msg", 3), dos::kOk);

    fake.failNth(dos::Op::LinkUnnamed, 1, dos::kFileExists);
    EXPECT_EQ(fake.linkUnnamed(u, d, "1.msg"), dos::kFileExists);
    EXPECT_TRUE(testsupport::ListDir(at("out")).empty());  // nothing linked
    // A refused link leaves the unnamed file and its contents usable, so the same handle can be
    // linked again.
    EXPECT_EQ(fake.linkUnnamed(u, d, "1.msg"), dos::kOk);
    fake.close(u);
    fake.close(d);
    EXPECT_EQ(read("out/1.msg"), "msg");
    EXPECT_EQ(fake.count(dos::Op::OpenDirectory), 2);
    EXPECT_EQ(fake.count(dos::Op::CreateUnnamed), 2);
    EXPECT_EQ(fake.count(dos::Op::LinkUnnamed), 2);
}

TEST_F(PlatformFakeNewOps, FailAnyNthAndPathsCoverTheNewOps)
{
    testsupport::MakeDirs(at("out"));
    int d = -1, u = -1;
    fake.failAnyNth(3, dos::kAccessDenied);
    ASSERT_EQ(fake.openDirectory(dosAt("out"), d), dos::kOk);  // 1
    ASSERT_EQ(fake.createUnnamed(d, u), dos::kOk);             // 2
    EXPECT_EQ(fake.lock(u, false), dos::kAccessDenied);        // 3
    EXPECT_EQ(fake.totalOps(), 3);

    // The unnamed file counts under its directory's path, and the link under
    // the directory's path and the name (a backslash put between them).
    fake.clearFailures();
    fake.failPath("out\\5.msg");
    fake.failFrom(dos::Op::LinkUnnamed, 1, dos::kWriteProtect);
    // This link does not match the path and so is not counted by the rule; the next one is the
    // first that matches.
    EXPECT_EQ(fake.linkUnnamed(u, d, "4.msg"), dos::kOk);
    EXPECT_EQ(fake.linkUnnamed(u, d, "5.msg"), dos::kWriteProtect);
    fake.clearFailures();
    fake.failPath("out");
    fake.failFrom(dos::Op::WriteAt, 1, dos::kDiskWrite);
    EXPECT_EQ(fake.writeAt(u, 0, "x", 1), dos::kDiskWrite);
    fake.close(u);
    fake.close(d);
    EXPECT_EQ(testsupport::ListDir(at("out")), std::vector<std::string>{"4.msg"});
    // u is the same file as 4.msg, so a write that had gone through would show here.
    EXPECT_EQ(read("out/4.msg"), "");
}

}  // namespace
