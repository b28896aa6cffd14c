// The power-cut platform itself: what comes back is what was synced, a name
// and the bytes under it each on their own; the cut freezes the image and
// fails everything after it; the random part is a part of the unsynced
// changes only; and the model follows the tree through every operation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_support.h"
#include "tests/sweep/power_cut_platform.h"
#include "tests/sweep/sweep_support.h"

namespace {

using powercut::DiskImage;
using powercut::PowerCutPlatform;
using powercut::Unsynced;

// Each test starts from its own scratch tree: the directory OUT and the files old and robot.cfg. A
// test builds its platform only after SetUp, and the constructor takes the tree as already on the
// disk, so these names and bytes survive a cut without any sync in the test.
class PowerCutPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = powercut::MakeScratchDir();
        // With an empty root the paths below would be relative to the working directory, so
        // nothing is made until this holds.
        ASSERT_NE(root_, "");
        std::filesystem::create_directories(root_ + "OUT");
        testsupport::WriteHostFile(root_ + "old", "before");
        testsupport::WriteHostFile(root_ + "robot.cfg", "old config");
    }

    void TearDown() override { std::filesystem::remove_all(root_); }

    // The name is joined straight to root_, which ends in a slash; an empty name therefore gives
    // the root directory itself.
    common::Text255 at(const std::string& name) const { return testsupport::DosPath(root_ + name); }

    // A file with the bytes, closed; `sync` forces its bytes first.
    void makeFile(PowerCutPlatform& p, const std::string& name, const std::string& bytes, bool sync)
    {
        int h = -1;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(p.createNew(at(name), h), dos::kOk);
        ASSERT_EQ(p.write(h, bytes.data(), bytes.size()), dos::kOk);
        // The flush forces the bytes alone. The name stays unsynced either way, until syncDir, a
        // file system sync or renameOver forces the directory.
        if (sync) {
            ASSERT_EQ(p.flush(h), dos::kOk);
        }
        ASSERT_EQ(p.close(h), dos::kOk);
    }

    // Forces the names of this one directory through a handle on it; the bytes of the files under
    // those names stay as unsynced as they were.
    void syncDir(PowerCutPlatform& p, const std::string& dir)
    {
        int d = -1;
        ASSERT_EQ(p.openDirectory(at(dir), d), dos::kOk);
        ASSERT_EQ(p.flush(d), dos::kOk);
        ASSERT_EQ(p.close(d), dos::kOk);
    }

    // Null means the image has no such name, which differs from a name over zero bytes. The
    // pointer leads into the image, so one taken from a temporary image must be used within the
    // same statement.
    static const std::string* find(const DiskImage& image, const std::string& path)
    {
        auto found = image.files.find(path);
        return found == image.files.end() ? nullptr : &found->second;
    }

    std::string root_;
};

TEST_F(PowerCutPlatformTest, OnlyWhatWasSyncedComesBack)
{
    PowerCutPlatform p(root_);
    makeFile(p, "a", "hello", false);
    makeFile(p, "b", "data", true);
    DiskImage cut = p.image(Unsynced::Dropped);
    EXPECT_EQ(find(cut, "a"), nullptr) << "a name never synced came back";
    EXPECT_EQ(find(cut, "b"), nullptr) << "a synced file came back under a name never synced";
    ASSERT_NE(find(p.image(Unsynced::Kept), "a"), nullptr);
    EXPECT_EQ(*find(p.image(Unsynced::Kept), "a"), "hello");

    // Both names reach the disk here, which leaves the earlier flush as the only difference
    // between a and b.
    syncDir(p, "");
    cut = p.image(Unsynced::Dropped);
    ASSERT_NE(find(cut, "a"), nullptr);
    EXPECT_EQ(*find(cut, "a"), "") << "the bytes of a file never synced came back";
    ASSERT_NE(find(cut, "b"), nullptr);
    EXPECT_EQ(*find(cut, "b"), "data");

    // An old file written over: the old bytes until the new ones are synced.
    int h = -1;
    ASSERT_EQ(p.open(at("old"), dos::OpenMode::ReadWrite, h), dos::kOk);
    // Six bytes over six, so the write replaces the whole content without a truncate.
    ASSERT_EQ(p.writeAt(h, 0, "AFTER!", 6), dos::kOk);
    EXPECT_EQ(*find(p.image(Unsynced::Dropped), "old"), "before");
    ASSERT_EQ(p.flush(h), dos::kOk);
    ASSERT_EQ(p.close(h), dos::kOk);
    // No directory sync is needed this time, since the name was on the disk from the start and
    // only the bytes changed.
    EXPECT_EQ(*find(p.image(Unsynced::Dropped), "old"), "AFTER!");

    // An erase not synced: the file comes back.
    ASSERT_EQ(p.erase(at("old")), dos::kOk);
    EXPECT_NE(find(p.image(Unsynced::Dropped), "old"), nullptr);
    EXPECT_EQ(find(p.image(Unsynced::Kept), "old"), nullptr);
    EXPECT_TRUE(p.modelProblems().empty());
}

TEST_F(PowerCutPlatformTest, UnnamedFileComesBackOnlyNamedWithItsBytes)
{
    PowerCutPlatform p(root_);
    int d = -1, f = -1;
    ASSERT_EQ(p.openDirectory(at("OUT\\"), d), dos::kOk);
    ASSERT_EQ(p.createUnnamed(d, f), dos::kOk);
    ASSERT_EQ(p.writeAt(f, 0, "msg", 3), dos::kOk);
    // Its bytes on the disk, but no name: nothing to see.
    ASSERT_EQ(p.syncFileSystem(d), dos::kOk);
    // The sync went through the directory's handle and still reached the bytes of f, because the
    // whole tree counts as one file system. That is why f is never flushed itself.
    EXPECT_EQ(p.image(Unsynced::Dropped).files.count("OUT/1.msg"), 0u);
    ASSERT_EQ(p.linkUnnamed(f, d, common::Text255("1.msg")), dos::kOk);
    EXPECT_EQ(p.image(Unsynced::Dropped).files.count("OUT/1.msg"), 0u) << "a name never synced came back";
    ASSERT_EQ(p.flush(d), dos::kOk);
    EXPECT_EQ(*find(p.image(Unsynced::Dropped), "OUT/1.msg"), "msg");
    ASSERT_EQ(p.close(f), dos::kOk);

    // Named and its directory synced, its bytes never: the name of zero bytes.
    ASSERT_EQ(p.createUnnamed(d, f), dos::kOk);
    ASSERT_EQ(p.writeAt(f, 0, "x", 1), dos::kOk);
    ASSERT_EQ(p.linkUnnamed(f, d, common::Text255("2.msg")), dos::kOk);
    // Unlike the file system sync above, a flush of the directory's handle forces names only, so
    // the written x is still lost.
    ASSERT_EQ(p.flush(d), dos::kOk);
    EXPECT_EQ(*find(p.image(Unsynced::Dropped), "OUT/2.msg"), "");
    ASSERT_EQ(p.close(f), dos::kOk);
    ASSERT_EQ(p.close(d), dos::kOk);
    EXPECT_TRUE(p.modelProblems().empty());
}

TEST_F(PowerCutPlatformTest, RenameOverForcesTheDirectoryNotTheBytes)
{
    PowerCutPlatform p(root_);
    makeFile(p, "robot.$$$", "new config", true);
    // The removed name and the added one are a single change of one directory, forced by the call
    // itself, so no syncDir follows.
    ASSERT_EQ(p.renameOver(at("robot.$$$"), at("robot.cfg")), dos::kOk);
    DiskImage cut = p.image(Unsynced::Dropped);
    EXPECT_EQ(*find(cut, "robot.cfg"), "new config");
    EXPECT_EQ(find(cut, "robot.$$$"), nullptr);

    // The bytes never synced: the new name, and nothing under it.
    makeFile(p, "robot.$$$", "newer config", false);
    ASSERT_EQ(p.renameOver(at("robot.$$$"), at("robot.cfg")), dos::kOk);
    // The earlier content does not return either: the name on the disk now leads to the new file,
    // whose synced bytes are none.
    EXPECT_EQ(*find(p.image(Unsynced::Dropped), "robot.cfg"), "");
    EXPECT_TRUE(p.modelProblems().empty());
}

TEST_F(PowerCutPlatformTest, TheCutFreezesTheImageAndFailsEverythingAfter)
{
    PowerCutPlatform p(root_);
    // Counted before the first handle is opened, to show below that even a refused close gives its
    // descriptor back.
    const int before = sweep::OpenDescriptors();
    int h = -1;
    ASSERT_EQ(p.createNew(at("a"), h), dos::kOk);
    ASSERT_EQ(p.write(h, "1", 1), dos::kOk);
    // The count so far covers createNew and write, so the cut falls right behind them and the next
    // operation is the first refused.
    p.cutAfter(p.totalOps());
    EXPECT_TRUE(p.powerCut());
    EXPECT_EQ(p.write(h, "2", 1), dos::kDriveNotReady);
    EXPECT_EQ(p.flush(h), dos::kDriveNotReady);
    EXPECT_EQ(p.syncFileSystem(h), dos::kDriveNotReady);
    int d = -1;
    EXPECT_EQ(p.openDirectory(at(""), d), dos::kDriveNotReady);
    EXPECT_EQ(p.erase(at("old")), dos::kDriveNotReady);
    // The handle goes all the same.
    EXPECT_EQ(p.close(h), dos::kDriveNotReady);
    EXPECT_EQ(sweep::OpenDescriptors(), before);

    EXPECT_EQ(testsupport::ReadHostFile(root_ + "a"), "1") << "a write after the cut reached the file";
    EXPECT_TRUE(testsupport::HostExists(root_ + "old"));
    EXPECT_EQ(p.image(Unsynced::Dropped).files.count("a"), 0u);
    EXPECT_EQ(*find(p.image(Unsynced::Kept), "a"), "1");
    int refused = 0;
    for (const powercut::Event& e : p.events()) refused += e.cut ? 1 : 0;
    // The write, flush, file system sync, openDirectory, erase and close after the cut are each
    // recorded as refused.
    EXPECT_EQ(refused, 6);
}

TEST_F(PowerCutPlatformTest, RandomPartIsOfTheUnsyncedChangesOnly)
{
    PowerCutPlatform p(root_);
    int h = -1;
    ASSERT_EQ(p.createNew(at("a"), h), dos::kOk);
    // Syncing the name before any byte is written leaves only the two writes to a open to chance.
    syncDir(p, "");
    ASSERT_EQ(p.writeAt(h, 0, "1", 1), dos::kOk);
    // A separate change from the write at 0, so four contents are possible: nothing, 1, a zero
    // byte and 2, or 12.
    ASSERT_EQ(p.writeAt(h, 1, "2", 1), dos::kOk);
    ASSERT_EQ(p.close(h), dos::kOk);
    // The reverse of a: the bytes are synced and the name is not, so b is either absent or whole.
    makeFile(p, "b", "b", true);

    std::set<std::string> contents;
    std::set<bool> named;
    // Fixed seeds make every run repeat the same choices; among the 64, each possible outcome has
    // to turn up at least once.
    for (unsigned seed = 1; seed <= 64; ++seed) {
        DiskImage image = p.image(Unsynced::Random, seed);
        // The same seed must give the same image again.
        EXPECT_EQ(powercut::ImageDifference(image, p.image(Unsynced::Random, seed)), "") << "seed " << seed;
        ASSERT_NE(find(image, "a"), nullptr) << "a synced name was lost, seed " << seed;
        EXPECT_EQ(*find(image, "old"), "before");
        contents.insert(*find(image, "a"));
        named.insert(find(image, "b") != nullptr);
        if (find(image, "b")) {
            EXPECT_EQ(*find(image, "b"), "b");
        }
    }
    // Each write kept or lost on its own (the second alone leaves a hole).
    EXPECT_EQ(contents, (std::set<std::string>{"", "1", std::string("\0" "2", 2), "12"}));
    EXPECT_EQ(named, (std::set<bool>{false, true}));
}

TEST_F(PowerCutPlatformTest, FollowsTheTreeThroughEveryOperation)
{
    PowerCutPlatform p(root_);
    int h = -1;
    // create over a file (cut to nothing), writes where the handle stands
    ASSERT_EQ(p.create(at("old"), h), dos::kOk);
    // The content goes from abcdef to abXYef, is cut to abXYe, and the write at 9 then fills
    // positions 5 to 8 with zeros before the exclamation mark: 10 bytes.
    ASSERT_EQ(p.write(h, "abcdef", 6), dos::kOk);
    ASSERT_EQ(p.seek(h, 2), dos::kOk);
    ASSERT_EQ(p.write(h, "XY", 2), dos::kOk);
    ASSERT_EQ(p.truncate(h, 5), dos::kOk);
    ASSERT_EQ(p.seek(h, 9), dos::kOk);
    ASSERT_EQ(p.write(h, "!", 1), dos::kOk);
    ASSERT_EQ(p.close(h), dos::kOk);
    // a work name renamed, a file erased, an unnamed file linked
    makeFile(p, "OUT/~N-1.$$$", "work", false);
    ASSERT_EQ(p.linkNew(at("OUT/~N-1.$$$"), at("OUT/1.msg")), dos::kOk);
    makeFile(p, "gone", "x", false);
    ASSERT_EQ(p.erase(at("gone")), dos::kOk);
    int d = -1;
    ASSERT_EQ(p.openDirectory(at("OUT"), d), dos::kOk);
    ASSERT_EQ(p.createUnnamed(d, h), dos::kOk);
    // Starting at 3 in an empty file leaves three zero bytes in front, 6 bytes in all.
    ASSERT_EQ(p.writeAt(h, 3, "pkt", 3), dos::kOk);
    ASSERT_EQ(p.linkUnnamed(h, d, common::Text255("12345678.pkt")), dos::kOk);
    ASSERT_EQ(p.close(h), dos::kOk);
    ASSERT_EQ(p.close(d), dos::kOk);
    makeFile(p, "robot.$$$", "new", true);
    ASSERT_EQ(p.renameOver(at("robot.$$$"), at("robot.cfg")), dos::kOk);

    EXPECT_EQ(testsupport::ReadHostFile(root_ + "old"), std::string("abXYe\0\0\0\0!", 10));
    // With every unsynced change kept, the model must equal the real tree, directories included.
    EXPECT_EQ(powercut::ImageDifference(p.image(Unsynced::Kept), powercut::ReadTree(root_)), "");
    EXPECT_TRUE(p.modelProblems().empty());
    ASSERT_EQ(p.openDirectory(at(""), d), dos::kOk);
    // One sync through the root's handle also reaches OUT and bytes never flushed, such as those
    // of 1.msg, so even the image that drops unsynced changes now equals the tree.
    ASSERT_EQ(p.syncFileSystem(d), dos::kOk);
    ASSERT_EQ(p.close(d), dos::kOk);
    EXPECT_EQ(powercut::ImageDifference(p.image(Unsynced::Dropped), powercut::ReadTree(root_)), "");
}

}  // namespace
