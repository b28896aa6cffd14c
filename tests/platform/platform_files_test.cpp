// File services of the real platform: DOS error codes, the read-only rule,
// find-first with attribute masks, the never-replacing link and the rename
// that keeps the mode, the open that follows no link, the owner of the files
// root makes, the file systems whose sync reaches the storage.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchTest;

// Each test puts files into a scratch directory, calls the platform with the DOS form of a name
// from dosAt, and then looks at the result with plain POSIX calls on the host path from at or with
// the helpers read and exists. So the returned code and the state left on disk are checked apart
// from each other. The tables run many names through one call, and their rows rest on the files
// made at the head of the test. Many names are asked for in another case than the one on disk,
// since finding them anyway is part of what is tested.
class PlatformFiles : public ScratchTest {
protected:
    dos::PosixPlatform real;

    // Closes the handle on success, so a loop over many rows leaves no descriptors open. The code
    // returned is that of the open.
    int openCode(const std::string& rel, dos::OpenMode mode)
    {
        int handle = -1;
        int code = real.open(dosAt(rel), mode, handle);
        if (code == dos::kOk) real.close(handle);
        return code;
    }
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    // A failed stat gives 0, so a caller has to compare with a mode other than 0, or a missing
    // file would pass. stat follows links.
    mode_t modeOf(const std::string& rel)
    {
        struct stat st;
        return stat(at(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

TEST_F(PlatformFiles, ErrorCodes)
{
    testsupport::MakeDirs(at("dir"));
    write("plain.txt", "x");
    write("locked.txt", "x");
    // The kernel lets root write to a file of mode 0444, so in a run as root the refusals below
    // have to come from the platform's own look at the mode.
    chmod(at("locked.txt").c_str(), 0444);
    // The read-only rule holds whoever runs the tests, root included.
    struct Case {
        const char* rel;
        dos::OpenMode mode;
        int code;
    };
    // A missing last name is "file not found", while a missing directory before it is "path not
    // found". A plain file used as a directory, as in plain.txt/inner, counts as the second. A
    // directory itself is refused even for reading.
    const Case cases[] = {
        {"plain.txt", dos::OpenMode::ReadWrite, dos::kOk},
        {"PLAIN.TXT", dos::OpenMode::Read, dos::kOk},
        {"missing.txt", dos::OpenMode::Read, dos::kFileNotFound},
        {"nodir/plain.txt", dos::OpenMode::Read, dos::kPathNotFound},
        {"plain.txt/inner", dos::OpenMode::Read, dos::kPathNotFound},
        {"dir", dos::OpenMode::Read, dos::kAccessDenied},
        {"dir", dos::OpenMode::ReadWrite, dos::kAccessDenied},
        {"locked.txt", dos::OpenMode::Read, dos::kOk},
        {"locked.txt", dos::OpenMode::Write, dos::kAccessDenied},
        {"locked.txt", dos::OpenMode::ReadWrite, dos::kAccessDenied},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openCode(c.rel, c.mode), c.code) << c.rel << " mode " << static_cast<int>(c.mode);
    }

    int handle = -1;
    // Creating over an existing file would cut it to nothing, so the refusal has to come before
    // the file is touched. The "x" still there shows that it did.
    EXPECT_EQ(real.create(dosAt("locked.txt"), handle), dos::kAccessDenied);
    EXPECT_EQ(read("locked.txt"), "x");
    EXPECT_EQ(real.create(dosAt("dir"), handle), dos::kAccessDenied);
    EXPECT_EQ(real.create(dosAt("nodir/new.txt"), handle), dos::kPathNotFound);
    // Plain.Txt is free as an exact name on a case-sensitive file system. Taking plain.txt for the
    // same name keeps two files from differing by case alone.
    EXPECT_EQ(real.createNew(dosAt("Plain.Txt"), handle), dos::kFileExists);
    EXPECT_EQ(real.erase(dosAt("missing.txt")), dos::kFileNotFound);
    EXPECT_EQ(real.erase(dosAt("nodir/x")), dos::kPathNotFound);
    // POSIX unlink asks for write permission on the directory and not on the file, so the file's
    // mode alone would not stop this erase.
    EXPECT_EQ(real.erase(dosAt("locked.txt")), dos::kAccessDenied);
    EXPECT_EQ(real.erase(dosAt("dir")), dos::kAccessDenied);
    // This has to come after the open table and createNew, which need plain.txt to be there.
    EXPECT_EQ(real.erase(dosAt("PLAIN.txt")), dos::kOk);
    EXPECT_FALSE(exists("plain.txt"));

    EXPECT_EQ(dos::DosErrorFromErrno(EMFILE), dos::kTooManyOpenFiles);
    EXPECT_EQ(dos::DosErrorFromErrno(EACCES), dos::kAccessDenied);
    EXPECT_EQ(dos::DosErrorFromErrno(EEXIST), dos::kFileExists);
    EXPECT_EQ(dos::DosErrorFromErrno(ENOSPC), dos::kDiskWrite);
}

TEST_F(PlatformFiles, HandleOperations)
{
    int handle = -1;
    ASSERT_EQ(real.create(dosAt("f.bin"), handle), dos::kOk);
    EXPECT_EQ(real.write(handle, "0123456789", 10), dos::kOk);
    uint64_t bytes = 0;
    EXPECT_EQ(real.size(handle, bytes), dos::kOk);
    EXPECT_EQ(bytes, 10u);
    // Offset 4 of 10 bytes leaves 6, so the read asks for 16, gets "456789" and still returns kOk.
    // A short count is how the end of the file shows.
    EXPECT_EQ(real.seek(handle, 4), dos::kOk);
    char buf[16];
    size_t got = 0;
    EXPECT_EQ(real.read(handle, buf, sizeof buf, got), dos::kOk);
    EXPECT_EQ(std::string(buf, got), "456789");
    // The length is the argument and not the handle's position, which is 10 after the read.
    EXPECT_EQ(real.truncate(handle, 3), dos::kOk);
    EXPECT_EQ(real.flush(handle), dos::kOk);
    EXPECT_EQ(real.close(handle), dos::kOk);
    EXPECT_EQ(read("f.bin"), "012");

    // A handle for reading cannot write or cut; a closed one is invalid.
    ASSERT_EQ(real.open(dosAt("f.bin"), dos::OpenMode::Read, handle), dos::kOk);
    EXPECT_EQ(real.write(handle, "x", 1), dos::kInvalidHandle);
    EXPECT_EQ(real.truncate(handle, 0), dos::kAccessDenied);
    EXPECT_EQ(real.close(handle), dos::kOk);
    // The variable still holds the old number. Nothing may be opened between the close and this
    // read, or the number could be in use again and the read would reach another file.
    EXPECT_EQ(real.read(handle, buf, 1, got), dos::kInvalidHandle);
    EXPECT_EQ(read("f.bin"), "012");
}

TEST_F(PlatformFiles, FindFirstMasksAndCase)
{
    write("5.MSG", "hello");
    write("12.msg", "x");
    write(".hidden", "");
    testsupport::MakeDirs(at("Sub"));
    struct Case {
        const char* pattern;
        uint8_t mask;
        int code;
        const char* name;
    };
    // Byte order puts "." before the digits and "1" before "5", so "*.*" gives .hidden when hidden
    // names are let in and 12.msg when they are not. The entries "." and ".." would sort before
    // .hidden, so that row also shows that they are not reported. "?" stands for one character
    // here, which passes over 12.msg.
    const Case cases[] = {
        {"5.msg", 0, dos::kOk, "5.MSG"},              // exact names regardless of case
        {"5.MSG", dos::kAttrAny, dos::kOk, "5.MSG"},
        {"6.msg", dos::kAttrAny, dos::kNoMoreFiles, ""},
        {"sub", 0, dos::kNoMoreFiles, ""},             // directories only with their bit
        {"SUB", dos::kAttrDirectory, dos::kOk, "Sub"},
        {"sub", dos::kAttrAny, dos::kOk, "Sub"},
        {".HIDDEN", 0, dos::kNoMoreFiles, ""},         // hidden: a leading "."
        {".hidden", dos::kAttrHidden, dos::kOk, ".hidden"},
        {"*.MSG", 0, dos::kOk, "12.msg"},             // the first in byte order
        {"?.msg", 0, dos::kOk, "5.MSG"},
        {"*.*", 0, dos::kOk, "12.msg"},
        {"*.*", dos::kAttrAny, dos::kOk, ".hidden"},
        {"S*", 0, dos::kNoMoreFiles, ""},
        {"S*", dos::kAttrDirectory, dos::kOk, "Sub"},
        {"*.txt", dos::kAttrAny, dos::kNoMoreFiles, ""},
        {"nodir/5.msg", dos::kAttrAny, dos::kPathNotFound, ""},
        {"nodir/*.*", dos::kAttrAny, dos::kPathNotFound, ""},
        {"5.MSG/x", dos::kAttrAny, dos::kPathNotFound, ""},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that a name found by the row before cannot pass for the
        // result of this one.
        dos::FindData found;
        EXPECT_EQ(real.findFirst(dosAt(c.pattern), c.mask, found), c.code) << c.pattern;
        EXPECT_EQ(found.name.str(), c.name) << c.pattern;
    }
    dos::FindData found;
    ASSERT_EQ(real.findFirst(dosAt("5.msg"), 0, found), dos::kOk);
    EXPECT_EQ(found.size, 5u);
    EXPECT_EQ(found.attr & dos::kAttrDirectory, 0);
    // The mask says what may be found, while attr in the result tells what was found.
    ASSERT_EQ(real.findFirst(dosAt("sub"), dos::kAttrAny, found), dos::kOk);
    EXPECT_NE(found.attr & dos::kAttrDirectory, 0);
}

TEST_F(PlatformFiles, LinkNewNeverReplaces)
{
    write("a.tmp", "new");
    write("B.MSG", "old");
    // A bare link call would succeed on a case-sensitive file system, as b.msg is not there under
    // that spelling. The platform has to see B.MSG as the same name.
    EXPECT_EQ(real.linkNew(dosAt("a.tmp"), dosAt("b.msg")), dos::kFileExists);
    EXPECT_EQ(read("a.tmp"), "new");
    EXPECT_EQ(read("B.MSG"), "old");
    // On success the old name goes away, so the call acts as a move.
    EXPECT_EQ(real.linkNew(dosAt("a.tmp"), dosAt("c.msg")), dos::kOk);
    EXPECT_FALSE(exists("a.tmp"));
    EXPECT_EQ(read("c.msg"), "new");
    EXPECT_EQ(real.linkNew(dosAt("gone.tmp"), dosAt("d.msg")), dos::kFileNotFound);
}

TEST_F(PlatformFiles, RenameOverKeepsTheMode)
{
    write("lastread.new", "2");
    write("lastread", "1");
    // The two modes differ so that the check can tell whose was kept: the content comes from the
    // new file, the 0640 from the one replaced.
    chmod(at("lastread.new").c_str(), 0600);
    chmod(at("lastread").c_str(), 0640);
    EXPECT_EQ(real.renameOver(dosAt("LASTREAD.NEW"), dosAt("LASTREAD")), dos::kOk);
    EXPECT_EQ(read("lastread"), "2");
    EXPECT_EQ(modeOf("lastread"), 0640u);
    // One entry is left, in the spelling it had on disk although the call used capitals, and no
    // helper file stays behind.
    EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{"lastread"});

    // A symbolic link stays a link to the file, which is the one replaced;
    // the owner stays where the program may give the file away (root).
    testsupport::MakeDirs(at("real"));
    write("real/robot.cfg", "old");
    ASSERT_EQ(symlink(at("real/robot.cfg").c_str(), at("robot.cfg").c_str()), 0);
    write("robot.new", "new");
    // Giving a file to another user takes root, so the owner is set here and checked below under
    // the same condition. The new file is root's own, so a plain rename would leave owner 0.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(at("real/robot.cfg").c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(real.renameOver(dosAt("robot.new"), dosAt("robot.cfg")), dos::kOk);
    struct stat link;
    // lstat looks at the link itself. Had the rename replaced the link, this would be a regular
    // file and real/robot.cfg would still hold "old".
    ASSERT_EQ(lstat(at("robot.cfg").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(read("real/robot.cfg"), "new");
    struct stat replaced;
    ASSERT_EQ(stat(at("real/robot.cfg").c_str(), &replaced), 0);
    if (geteuid() == 0) {
        EXPECT_EQ(replaced.st_uid, 65534u);
    }
}

TEST_F(PlatformFiles, ClockIsLocalTimeWithHundredths)
{
    time_t before = time(nullptr);
    dos::DateTime t = real.now();
    struct tm local;
    localtime_r(&before, &local);
    // tm_year counts from 1900 and tm_mon from 0, so January, 0 there, has to come out as month 1.
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.month, local.tm_mon + 1);
    EXPECT_LT(t.hundredths, 100);
    EXPECT_LT(t.second, 60);
}

// openNoLink opens a regular file as open does, through a linked directory
// too, but refuses a link under the name itself, to a file or to nothing,
// and neither writes the target nor makes it.
TEST_F(PlatformFiles, OpenNoLinkRefusesALinkUnderTheName)
{
    testsupport::MakeDirs(at("real"));
    write("real/state.run", "state");
    ASSERT_EQ(symlink(at("real").c_str(), at("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(at("real/state.run").c_str(), at("link.run").c_str()), 0);
    // absent.run is not made anywhere in the test, so its absence at the end shows that opening
    // the dangling link for writing did not make it.
    ASSERT_EQ(symlink(at("absent.run").c_str(), at("dangling.run").c_str()), 0);
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"real/state.run", dos::kOk},
        {"DIRLINK/STATE.RUN", dos::kOk},
        {"link.run", dos::kAccessDenied},
        {"LINK.RUN", dos::kAccessDenied},
        {"dangling.run", dos::kAccessDenied},
        {"real", dos::kAccessDenied},
        {"missing.run", dos::kFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (dos::OpenMode mode : {dos::OpenMode::Read, dos::OpenMode::ReadWrite}) {
            // Set back to -1 for each call, since the check below takes a handle of 0 or more as a
            // sign that this call opened something. A refused call has to leave it negative.
            int handle = -1;
            EXPECT_EQ(real.openNoLink(dosAt(c.name), mode, handle), c.code);
            EXPECT_EQ(handle >= 0, c.code == dos::kOk);
            if (handle >= 0) real.close(handle);
        }
    }
    EXPECT_EQ(read("real/state.run"), "state");
    EXPECT_FALSE(exists("absent.run"));
    // open itself still follows the link.
    EXPECT_EQ(openCode("link.run", dos::OpenMode::Read), dos::kOk);
}

// Run as root, every file the platform makes gets the owner and group of its
// directory, so that the host's own user can open it later; a file that was
// there keeps its own.
TEST_F(PlatformFiles, FilesRootMakesBelongToTheirDirectorysOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t uid = 4321;
    const gid_t gid = 8765;
    testsupport::MakeDirs(at("host"));
    ASSERT_EQ(chown(at("host").c_str(), uid, gid), 0);
    write("host/old.log", "old");  // root's
    // A missing file gives "none", which matches no owner, so the comparison fails with a readable
    // message.
    auto owner = [&](const std::string& rel) {
        struct stat st;
        if (stat(at(rel).c_str(), &st) != 0) return std::string("none");
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    };
    const std::string theirs = std::to_string(uid) + ":" + std::to_string(gid);

    int handle = -1;
    ASSERT_EQ(real.create(dosAt("host/vorlane.log"), handle), dos::kOk);
    real.close(handle);
    ASSERT_EQ(real.createNew(dosAt("host/vorlane.run"), handle), dos::kOk);
    real.close(handle);
    // old.log is there already and belongs to root, so create empties it without handing it to the
    // directory's owner.
    ASSERT_EQ(real.create(dosAt("host/old.log"), handle), dos::kOk);
    real.close(handle);
    int dirHandle = -1;
    ASSERT_EQ(real.openDirectory(dosAt("host"), dirHandle), dos::kOk);
    // A refusal is accepted here, and the checks on the unnamed file are then passed over. On
    // success the file has no name until linkUnnamed puts it into the directory of dirHandle, so
    // both handles stay open until then.
    int code = real.createUnnamed(dirHandle, handle);
    if (code == dos::kOk) {
        ASSERT_EQ(real.linkUnnamed(handle, dirHandle, "1.msg"), dos::kOk);
        real.close(handle);
        EXPECT_EQ(owner("host/1.msg"), theirs);
    }
    real.close(dirHandle);

    EXPECT_EQ(owner("host/vorlane.log"), theirs);
    EXPECT_EQ(owner("host/vorlane.run"), theirs);
    EXPECT_EQ(owner("host/old.log"), "0:0");
    // A directory of root's: root's files.
    ASSERT_EQ(real.createNew(dosAt("mine.txt"), handle), dos::kOk);
    real.close(handle);
    EXPECT_EQ(owner("mine.txt"), "0:0");
}

// One sync of a file system is counted on only where it is known to reach
// the storage. Each directory is held against what `stat -f` (statfs) names
// its file system: /proc and /sys are procfs and sysfs where they are
// mounted, and in a chroot that has none mounted they are directories of its
// root file system, taken as that.
TEST_F(PlatformFiles, SyncFileSystemReachesOnlyTheKnownFileSystems)
{
    const std::vector<std::pair<std::string, std::string>> usual = {
        {"/proc/", "proc"}, {"/sys/", "sysfs"}, {"/dev/shm/", "tmpfs"}, {dir, ""}};
    int known = 0;
    int unknown = 0;
    for (const auto& [d, usually] : usual) {
        std::string type;
        if (testsupport::RunCommand("stat -f -c %T '" + d + "' 2>/dev/null", &type) != 0) {
            std::printf("%s: stat -f cannot read its file system here; not checked\n", d.c_str());
            continue;
        }
        type = type.substr(0, type.find('\n'));
        if (!usually.empty() && type != usually) {
            std::printf("%s is on %s here, not %s: checked as %s\n", d.c_str(), type.c_str(), usually.c_str(),
                        type.c_str());
        }
        const bool reaches = type == "ext2/ext3" || type == "xfs" || type == "btrfs" || type == "tmpfs";
        int handle = -1;
        ASSERT_EQ(real.openDirectory(testsupport::DosPath(d), handle), dos::kOk) << d << " on " << type;
        EXPECT_EQ(real.syncFileSystemReaches(handle), reaches) << d << " on " << type;
        real.close(handle);
        ++(reaches ? known : unknown);
    }
    if (known == 0 || unknown == 0) {
        std::printf("none of these directories is on a file system %s\n",
                    known == 0 ? "known to take its sync to the storage" : "whose sync is not counted on");
    }
    EXPECT_FALSE(real.syncFileSystemReaches(-1));
}

}  // namespace
