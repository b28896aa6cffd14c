// Directory handles and unnamed files: invisible until linked, linked under
// their name with their bytes, never over an entry of that name in any letter
// case, gone when closed unlinked; the letter-case index kept right; the link
// by the /proc name where linking by descriptor is not permitted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#define VORLANE_TEST_SECCOMP 1
#endif

#include <cctype>
#include <climits>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ListDir;
using testsupport::RunInChild;
using testsupport::ScratchTest;

std::string Upper(std::string name)
{
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

class PlatformUnnamed : public ScratchTest {
protected:
    dos::PosixPlatform real;
    int dirHandle = -1;

    void SetUp() override
    {
        ScratchTest::SetUp();
        testsupport::MakeDirs(at("NetMail"));
        ASSERT_EQ(real.openDirectory(dosAt("netmail\\"), dirHandle), dos::kOk);
    }
    void TearDown() override
    {
        if (dirHandle >= 0) real.close(dirHandle);
        ScratchTest::TearDown();
    }

    // A new unnamed file in the directory holding the bytes; -1 when the file
    // system has none (the test is skipped then).
    int unnamedWith(const std::string& bytes)
    {
        int handle = -1;
        int code = real.createUnnamed(dirHandle, handle);
        if (code == dos::kInvalidFunction) return -1;
        EXPECT_EQ(code, dos::kOk);
        EXPECT_EQ(real.write(handle, bytes.data(), bytes.size()), dos::kOk);
        return handle;
    }
    std::vector<std::string> netmail() const { return ListDir(at("NetMail")); }
};

#define UNNAMED_OR_SKIP(var, bytes)                                           \
    int var = unnamedWith(bytes);                                             \
    if (var < 0) GTEST_SKIP() << "no unnamed files on this file system";

TEST_F(PlatformUnnamed, DirectoryHandles)
{
    write("file.txt", "x");
    int handle = -1;
    EXPECT_EQ(real.openDirectory(dosAt("NETMAIL"), handle), dos::kOk);  // any case, no backslash
    EXPECT_GE(handle, 0);
    EXPECT_EQ(real.close(handle), dos::kOk);
    EXPECT_EQ(real.openDirectory(dosAt("missing\\"), handle), dos::kPathNotFound);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(real.openDirectory(dosAt("missing\\deeper"), handle), dos::kPathNotFound);
    EXPECT_EQ(real.openDirectory(dosAt("file.txt"), handle), dos::kPathNotFound);
    EXPECT_EQ(real.openDirectory(dosAt("file.txt\\"), handle), dos::kPathNotFound);
    // A directory handle is no file handle to make an unnamed file through.
    int file = -1;
    ASSERT_EQ(real.open(dosAt("file.txt"), dos::OpenMode::Read, file), dos::kOk);
    int unnamed = -1;
    EXPECT_EQ(real.createUnnamed(file, unnamed), dos::kPathNotFound);
    EXPECT_EQ(real.linkUnnamed(file, file, "x.msg"), dos::kInvalidHandle);
    real.close(file);
    EXPECT_EQ(real.createUnnamed(-1, unnamed), dos::kInvalidHandle);
    EXPECT_EQ(unnamed, -1);
}

TEST_F(PlatformUnnamed, InvisibleUntilLinkedThenHoldsTheBytes)
{
    write("NetMail/1.msg", "one");
    UNNAMED_OR_SKIP(handle, "the message");
    EXPECT_EQ(netmail(), std::vector<std::string>{"1.msg"});
    dos::FindData found;
    EXPECT_EQ(real.findFirst(dosAt("NetMail\\*.*"), dos::kAttrAny, found), dos::kOk);
    EXPECT_EQ(found.name.str(), "1.msg");

    ASSERT_EQ(real.linkUnnamed(handle, dirHandle, "2.msg"), dos::kOk);
    EXPECT_EQ(netmail(), (std::vector<std::string>{"1.msg", "2.msg"}));
    EXPECT_EQ(read("NetMail/2.msg"), "the message");
    // The handle stays open and writes into the named file.
    EXPECT_EQ(real.write(handle, " and more", 9), dos::kOk);
    EXPECT_EQ(real.close(handle), dos::kOk);
    EXPECT_EQ(read("NetMail/2.msg"), "the message and more");
    EXPECT_EQ(read("NetMail/1.msg"), "one");
}

TEST_F(PlatformUnnamed, ClosedUnlinkedLeavesNothing)
{
    write("NetMail/1.msg", "one");
    UNNAMED_OR_SKIP(handle, std::string(100000, 'x'));
    EXPECT_EQ(real.close(handle), dos::kOk);
    EXPECT_EQ(netmail(), std::vector<std::string>{"1.msg"});
    // Nor does one whose link failed.
    UNNAMED_OR_SKIP(refused, "new");
    EXPECT_EQ(real.linkUnnamed(refused, dirHandle, "1.MSG"), dos::kFileExists);
    EXPECT_EQ(real.close(refused), dos::kOk);
    EXPECT_EQ(netmail(), std::vector<std::string>{"1.msg"});
    EXPECT_EQ(read("NetMail/1.msg"), "one");
}

TEST_F(PlatformUnnamed, NeverOverANameInAnyLetterCase)
{
    write("NetMail/5.msg", "five");
    write("NetMail/6.MSG", "six");
    testsupport::MakeDirs(at("NetMail/Sub"));
    ASSERT_EQ(symlink("nowhere", at("NetMail/dangling").c_str()), 0);
    UNNAMED_OR_SKIP(handle, "new");
    const char* taken[] = {"5.msg", "5.MSG", "5.Msg", "6.msg", "6.MSG", "sub", "SUB", "DANGLING"};
    for (const char* name : taken) EXPECT_EQ(real.linkUnnamed(handle, dirHandle, name), dos::kFileExists) << name;
    // One name of a directory entry, no path.
    const char* notNames[] = {"", ".", "..", "sub\\7.msg", "sub/7.msg", "\\7.msg"};
    for (const char* name : notNames) EXPECT_EQ(real.linkUnnamed(handle, dirHandle, name), dos::kPathNotFound) << name;
    EXPECT_EQ(real.linkUnnamed(handle, dirHandle, common::Text255(std::string("7\0.msg", 6))), dos::kPathNotFound);
    EXPECT_EQ(netmail(), (std::vector<std::string>{"5.msg", "6.MSG", "Sub", "dangling"}));
    EXPECT_TRUE(ListDir(at("NetMail/Sub")).empty());
    EXPECT_EQ(read("NetMail/5.msg"), "five");
    EXPECT_EQ(read("NetMail/6.MSG"), "six");

    // Names without letters, and a name in code page 866 (compared exactly).
    ASSERT_EQ(real.linkUnnamed(handle, dirHandle, "7.$$$"), dos::kOk);
    EXPECT_EQ(real.linkUnnamed(handle, dirHandle, "7.$$$"), dos::kFileExists);
    write("NetMail/\xAD.msg", "small");                                     // н
    EXPECT_EQ(real.linkUnnamed(handle, dirHandle, "\xAD.MSG"), dos::kFileExists);
    EXPECT_EQ(real.linkUnnamed(handle, dirHandle, "\x8D.msg"), dos::kOk);     // Н
    EXPECT_EQ(real.close(handle), dos::kOk);
    EXPECT_EQ(read("NetMail/7.$$$"), "new");
    EXPECT_EQ(read("NetMail/\x8D.msg"), "new");
    EXPECT_EQ(read("NetMail/\xAD.msg"), "small");
}

// The entries made by links go into the letter-case index at once: DOS paths,
// find-first and the other creates see them in any case, and so does the next
// link; entries others make are seen too.
TEST_F(PlatformUnnamed, LetterCaseIndexKeptRight)
{
    write("NetMail/1.msg", "one");
    dos::FindData found;
    ASSERT_EQ(real.findFirst(dosAt("NetMail\\1.MSG"), 0, found), dos::kOk);  // the index is read
    for (int i = 2; i <= 40; ++i) {
        UNNAMED_OR_SKIP(handle, std::to_string(i));
        const std::string name = std::to_string(i) + ".msg";
        ASSERT_EQ(real.linkUnnamed(handle, dirHandle, common::Text255(name)), dos::kOk) << name;
        real.close(handle);
        const std::string upper = std::to_string(i) + ".MSG";
        EXPECT_EQ(real.findFirst(dosAt("NetMail\\" + upper), 0, found), dos::kOk) << upper;
        EXPECT_EQ(found.name.str(), name);
        EXPECT_EQ(dos::HostPath(dosAt("NETMAIL\\" + upper)), at("NetMail/" + name));
        int again = -1;
        EXPECT_EQ(real.createNew(dosAt("NetMail\\" + upper), again), dos::kFileExists) << upper;
    }
    UNNAMED_OR_SKIP(twice, "x");
    EXPECT_EQ(real.linkUnnamed(twice, dirHandle, "40.MSG"), dos::kFileExists);

    // A name another program adds is seen by the next link.
    write("NetMail/41.MSG", "theirs");
    EXPECT_EQ(real.linkUnnamed(twice, dirHandle, "41.msg"), dos::kFileExists);
    // One that another program removes is free again.
    ASSERT_EQ(unlink(at("NetMail/40.msg").c_str()), 0);
    EXPECT_EQ(real.linkUnnamed(twice, dirHandle, "40.MSG"), dos::kOk);
    real.close(twice);
    EXPECT_EQ(read("NetMail/40.MSG"), "x");
    EXPECT_EQ(real.findFirst(dosAt("NetMail\\40.msg"), 0, found), dos::kOk);
    EXPECT_EQ(found.name.str(), "40.MSG");
    EXPECT_EQ(netmail().size(), 41u);
}

// The index holds the output's own forms: "<number>.msg" with the number as
// the message writer writes it (no leading zero, at most 65535) and
// "<8 hexadecimal digits>.pkt", in any case. A name that only looks like one
// is another name; it and every other name are looked for in the directory.
TEST_F(PlatformUnnamed, OnlyTheOutputsOwnFormsAreIndexed)
{
    const char* present[] = {"05.msg", "65536.msg", "5.msg.bak", "x6.msg", "0.MsG", "65535.mSg", "DEADBEEF.PKT",
                             "0cafebabe.pkt", "feedfac.pkt", "0000000g.pkt", "12345678.msg", "1.pkt"};
    for (const char* name : present) write("NetMail/" + std::string(name), name);
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {
        {"5.msg", dos::kOk},  // 05.msg is no message 5 of ours
        {"65536.MSG", dos::kFileExists},
        {"0.msg", dos::kFileExists},
        {"6.msg", dos::kOk},
        {"5.MSG.BAK", dos::kFileExists},
        {"65535.MSG", dos::kFileExists},
        {"05.MSG", dos::kFileExists},
        {"deadbeef.pkt", dos::kFileExists},
        {"DeadBeef.Pkt", dos::kFileExists},
        {"cafebabe.pkt", dos::kOk},  // nine digits are no packet serial
        {"0CAFEBABE.PKT", dos::kFileExists},
        {"0feedfac.pkt", dos::kOk},
        {"FEEDFAC.PKT", dos::kFileExists},
        {"0000000G.PKT", dos::kFileExists},
        {"12345678.MSG", dos::kFileExists},
        {"00000001.pkt", dos::kOk},
        {"1.PKT", dos::kFileExists},
        {"5.Msg", dos::kFileExists},  // linked just before
        {"0FEEDFAC.pkt", dos::kFileExists},
    };
    UNNAMED_OR_SKIP(handle, "ours");
    for (const Case& c : cases) EXPECT_EQ(real.linkUnnamed(handle, dirHandle, c.name), c.code) << c.name;
    real.close(handle);
    EXPECT_EQ(netmail().size(), std::size(present) + 5);
    for (const char* name : present) EXPECT_EQ(read("NetMail/" + std::string(name)), name);
}

// Packet names by the thousand, of serials that differ in their low digits
// only and in their high digits only: each is seen in any case while it is
// there, and none once it is erased, while the index follows our own links
// and erasures.
TEST_F(PlatformUnnamed, PacketNamesByTheThousand)
{
    auto nameOf = [](uint32_t serial) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x.pkt", serial);
        return std::string(name);
    };
    std::vector<uint32_t> serials;
    for (uint32_t i = 0; i < 1500; ++i) {
        serials.push_back(i);
        serials.push_back((i + 1) << 20);
    }
    serials.push_back(0xFFFFFFFFu);
    for (uint32_t serial : serials) write("NetMail/" + nameOf(serial), "");
    UNNAMED_OR_SKIP(handle, "ours");
    EXPECT_EQ(real.linkUnnamed(handle, dirHandle, "FFFFFFFF.PKT"), dos::kFileExists);  // the index is read
    dos::FindData found;
    for (size_t i = 0; i < serials.size(); i += 3) {
        ASSERT_EQ(real.erase(dosAt("NetMail\\" + nameOf(serials[i]))), dos::kOk) << nameOf(serials[i]);
        // Looked for at once, so that the index is in use between the erasures.
        ASSERT_EQ(real.findFirst(dosAt("NetMail\\" + Upper(nameOf(serials[i]))), 0, found), dos::kNoMoreFiles);
    }
    for (size_t i = 0; i < serials.size(); ++i) {
        const std::string upper = Upper(nameOf(serials[i]));
        // A free name is taken by the link and so is not free any more.
        int expected = i % 3 == 0 ? dos::kOk : dos::kFileExists;
        ASSERT_EQ(real.linkUnnamed(handle, dirHandle, common::Text255(upper)), expected) << upper;
        ASSERT_EQ(real.linkUnnamed(handle, dirHandle, common::Text255(nameOf(serials[i]))), dos::kFileExists) << upper;
    }
    real.close(handle);
    EXPECT_EQ(netmail().size(), serials.size());
}

// The handle, not the text it was opened by, says where the file goes: when
// the directory is renamed or the current directory changes under a relative
// path, the name is looked for in the handle's directory, and no index of
// the directory now at that path is touched.
TEST_F(PlatformUnnamed, TheHandleDecidesWhenThePathNoLongerLeadsThere)
{
    write("NetMail/A.MSG", "a");
    UNNAMED_OR_SKIP(handle, "moved");
    ASSERT_EQ(rename(at("NetMail").c_str(), at("Moved").c_str()), 0);
    testsupport::MakeDirs(at("NetMail"));  // another directory at the old path
    write("NetMail/b.msg", "other");
    dos::FindData found;
    ASSERT_EQ(real.findFirst(dosAt("NetMail\\B.MSG"), 0, found), dos::kOk);  // its index is read
    EXPECT_EQ(real.linkUnnamed(handle, dirHandle, "a.msg"), dos::kFileExists);
    EXPECT_EQ(real.linkUnnamed(handle, dirHandle, "b.msg"), dos::kOk);  // free in the handle's directory
    real.close(handle);
    EXPECT_EQ(ListDir(at("Moved")), (std::vector<std::string>{"A.MSG", "b.msg"}));
    EXPECT_EQ(read("Moved/b.msg"), "moved");
    EXPECT_EQ(ListDir(at("NetMail")), std::vector<std::string>{"b.msg"});
    EXPECT_EQ(read("NetMail/b.msg"), "other");

    // A relative directory text, then another current directory.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int relative = -1;
    EXPECT_EQ(real.openDirectory("moved", relative), dos::kOk);
    ASSERT_EQ(chdir(at("NetMail").c_str()), 0);
    UNNAMED_OR_SKIP(second, "relative");
    EXPECT_EQ(real.linkUnnamed(second, relative, "B.MSG"), dos::kFileExists);
    EXPECT_EQ(real.linkUnnamed(second, relative, "c.msg"), dos::kOk);
    real.close(second);
    real.close(relative);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(read("Moved/c.msg"), "relative");
    EXPECT_EQ(ListDir(at("NetMail")), std::vector<std::string>{"b.msg"});
}

// The index a link has just brought up to date answers for the handle's
// directory after a move too, and the directory now at the old path is
// not touched.
TEST_F(PlatformUnnamed, AfterAMoveTheHandlesDirectoryStillAnswers)
{
    UNNAMED_OR_SKIP(first, "1");
    ASSERT_EQ(real.linkUnnamed(first, dirHandle, "1.msg"), dos::kOk);
    real.close(first);
    ASSERT_EQ(rename(at("NetMail").c_str(), at("Moved").c_str()), 0);
    testsupport::MakeDirs(at("NetMail"));
    write("NetMail/2.MSG", "other");
    UNNAMED_OR_SKIP(second, "2");
    EXPECT_EQ(real.linkUnnamed(second, dirHandle, "1.MSG"), dos::kFileExists);
    EXPECT_EQ(real.linkUnnamed(second, dirHandle, "2.msg"), dos::kOk);  // free in the handle's directory
    real.close(second);
    EXPECT_EQ(ListDir(at("Moved")), (std::vector<std::string>{"1.msg", "2.msg"}));
    EXPECT_EQ(ListDir(at("NetMail")), std::vector<std::string>{"2.MSG"});
}

// A closed directory handle is forgotten: its number, given to a file next,
// is no directory handle for a link.
TEST_F(PlatformUnnamed, ClosedDirectoryHandleIsForgotten)
{
    UNNAMED_OR_SKIP(handle, "x");
    int other = -1;
    ASSERT_EQ(real.openDirectory(dosAt("NetMail"), other), dos::kOk);
    ASSERT_EQ(real.close(other), dos::kOk);
    EXPECT_EQ(real.linkUnnamed(handle, other, "1.msg"), dos::kInvalidHandle);
    write("file.txt", "f");
    int file = -1;
    ASSERT_EQ(real.open(dosAt("file.txt"), dos::OpenMode::Read, file), dos::kOk);
    if (file == other) {
        EXPECT_EQ(real.linkUnnamed(handle, file, "1.msg"), dos::kInvalidHandle);
    }
    real.close(file);
    real.close(handle);
    EXPECT_TRUE(netmail().empty());
}

// The output stage's workers write, force and close files of their own
// while the main thread opens directory handles, links into them and closes
// them. Every close forgets its handle in the table of directory handles,
// which is guarded for that (ThreadSanitizer watches the two sides here).
TEST_F(PlatformUnnamed, WorkersCloseTheirFilesBesideTheMainThreadsDirectories)
{
    constexpr int kThreads = 4;
    constexpr int kFiles = 25;
    constexpr int kLinks = 100;
    UNNAMED_OR_SKIP(probe, "");
    real.close(probe);
    std::vector<int> files[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFiles; ++f) {
            int h = -1;
            ASSERT_EQ(real.create(dosAt("w" + std::to_string(t) + "-" + std::to_string(f)), h), dos::kOk);
            files[t].push_back(h);
        }
    }
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int h : files[t]) {
                std::string text = "worker " + std::to_string(t);
                if (real.write(h, text.data(), text.size()) != dos::kOk) failures[t]++;
                if (real.writeAt(h, text.size(), "!", 1) != dos::kOk) failures[t]++;
                char back[16];
                size_t got = 0;
                if (real.readAt(h, 0, back, sizeof back, got) != dos::kOk || got != text.size() + 1) failures[t]++;
                if (real.flush(h) != dos::kOk) failures[t]++;
                if (real.close(h) != dos::kOk) failures[t]++;
            }
        });
    }
    int linkFailures = 0;
    for (int k = 1; k <= kLinks; ++k) {
        int d = -1, u = -1;
        if (real.openDirectory(dosAt("NetMail"), d) != dos::kOk || real.createUnnamed(d, u) != dos::kOk ||
            real.linkUnnamed(u, d, common::Text255(std::to_string(k) + ".msg")) != dos::kOk) {
            linkFailures++;
        }
        if (u >= 0) real.close(u);
        if (d >= 0) real.close(d);
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(linkFailures, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "worker " << t;
    EXPECT_EQ(netmail().size(), static_cast<size_t>(kLinks));
    EXPECT_EQ(read("w3-24"), "worker 3!");
}

#ifdef VORLANE_TEST_SECCOMP
// In a child where linkat with AT_EMPTY_PATH fails as without
// CAP_DAC_READ_SEARCH (ENOENT), the link goes by /proc/self/fd, and a name in
// use is still kFileExists.
TEST_F(PlatformUnnamed, LinksByTheProcNameWhenByDescriptorIsRefused)
{
    write("NetMail/1.msg", "one");
    int code = RunInChild([&] {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOENT & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 100;
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return 100;
        // The filter holds: linking by descriptor is refused now.
        int probe = ::openat(dirHandle, ".", O_TMPFILE | O_RDWR, 0600);
        if (probe < 0) return 101;
        if (linkat(probe, "", dirHandle, "probe", AT_EMPTY_PATH) == 0 || errno != ENOENT) return 102;
        ::close(probe);

        dos::PosixPlatform child;
        int handle = -1;
        if (child.createUnnamed(dirHandle, handle) != dos::kOk) return 103;
        if (child.write(handle, "by proc", 7) != dos::kOk) return 104;
        if (child.linkUnnamed(handle, dirHandle, "1.msg") != dos::kFileExists) return 105;  // exact name
        if (child.linkUnnamed(handle, dirHandle, "2.msg") != dos::kOk) return 106;
        if (child.linkUnnamed(handle, dirHandle, "2.msg") != dos::kFileExists) return 107;
        child.close(handle);
        return 0;
    });
    if (code == 100) GTEST_SKIP() << "no seccomp filters here";
    if (code == 101) GTEST_SKIP() << "no unnamed files on this file system";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(netmail(), (std::vector<std::string>{"1.msg", "2.msg"}));
    EXPECT_EQ(read("NetMail/2.msg"), "by proc");
    EXPECT_EQ(read("NetMail/1.msg"), "one");
}
#endif

}  // namespace
