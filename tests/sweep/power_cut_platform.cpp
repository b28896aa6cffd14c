/*
 * Passes file operations on to FakePlatform and keeps, beside the real tree, a model of what has
 * been forced to storage, so that the tree a power cut would leave can be built at any point.
 * Files and directories in the model each have a durable state, a current state and a list of
 * pending changes between the two. An operation typically asks refuse() whether the power is gone,
 * calls the base, updates the model on success and records an event, with the state mutex held.
 * Flushes and syncs move current state to durable, and image() replays pending changes over it.
 * The free functions at the end create, read, write and compare real trees.
 */
#include "tests/sweep/power_cut_platform.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "platform/posix_platform.h"

namespace powercut {

namespace fs = std::filesystem;

namespace {

// Bounds each index into handles_. The model takes no file from a handle outside 0 to 1023:
// fileOf() answers -1 for it, so its writes and truncations leave the model unchanged.
constexpr int kHandleSlots = 1024;

using Held = std::lock_guard<std::recursive_mutex>;

// The root is the empty string, so its entries get no leading slash: "" and "a" give "a", while
// "d" and "a" give "d/a". Image keys and event paths rely on this form.
std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host path as an absolute, normal one without a slash at its end.
std::string Normal(const std::string& host)
{
    fs::path p = host.empty() ? fs::current_path() : fs::path(host);
    if (p.is_relative()) p = fs::current_path() / p;
    // Works on the text alone, so the path need not exist and links are not resolved.
    // "/tmp/a/./b/.." becomes "/tmp/a/", and the loop below then takes off the last slash; a lone
    // "/" stays.
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Where a host path lies below the root: "" the root itself; false outside.
bool Below(const std::string& root, const std::string& host, std::string& relative)
{
    const std::string path = Normal(host);
    if (path == root) {
        relative.clear();
        return true;
    }
    // The slash test keeps out siblings that merely share the prefix: with the root "/tmp/x",
    // "/tmp/xy/f" is refused because the character after the prefix is "y", while "/tmp/x/a/b"
    // gives "a/b". On false, relative keeps whatever it held before.
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return false;
    relative = path.substr(root.size() + 1);
    return true;
}

}  // namespace

PowerCutPlatform::PowerCutPlatform(const std::string& root) : root_(Normal(root))
{
    // Creates the root's entry even for an empty tree; locateHost() accepts a name only when its
    // directory is already a key here.
    dirs_[""];
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
        const std::string relative = fs::relative(entry.path(), root_).generic_string();
        // Has to be tested first, because is_directory() and is_regular_file() look through a link
        // at its target.
        if (entry.is_symlink()) {
            problems_.push_back("a symbolic link in the tree is not followed: " + relative);
        } else if (entry.is_directory()) {
            dirs_[relative];
        } else if (entry.is_regular_file()) {
            const int file = newFile();
            // What is on disk at the start counts as fully synced: durable and current are equal
            // and nothing is pending, so these bytes survive a cut until a later change is made.
            files_[file].durable = files_[file].current = ReadWhole(entry.path());
            const std::string parent = fs::path(relative).parent_path().generic_string();
            const std::string name = fs::path(relative).filename().string();
            // Names map to file numbers, not to contents, so a rename moves only the number and
            // the file keeps its pending changes. Indexing with the parent also creates its entry
            // if the walk has not yet done so.
            dirs_[parent].durable[name] = file;
            dirs_[parent].current[name] = file;
        }
    }
}

// The cut is compared with the base's totalOps(), not with a count started here. If that total has
// already reached n, the very next operation is refused. Zero or a negative n means that no cut
// comes.
void PowerCutPlatform::cutAfter(long n, int dosError)
{
    Held held(stateMutex());
    cutAfter_ = n;
    cutError_ = dosError;
}

bool PowerCutPlatform::powerCut() const
{
    Held held(stateMutex());
    return cutAfter_ > 0 && totalOps() >= cutAfter_;
}

std::vector<Event> PowerCutPlatform::events() const
{
    Held held(stateMutex());
    return events_;
}

std::vector<std::string> PowerCutPlatform::modelProblems() const
{
    Held held(stateMutex());
    return problems_;
}

// Builds the tree as it would be found after a loss of power now, without changing the model. Each
// pending change is put to keep() once: Dropped leaves only durable state, Kept gives the current
// state, and the remaining mode draws one bit per change. The generator starts from the seed on
// every call, so the same model and seed give the same image.
DiskImage PowerCutPlatform::image(Unsynced unsynced, unsigned seed) const
{
    Held held(stateMutex());
    std::mt19937 generator(seed);
    auto keep = [&]() {
        if (unsynced == Unsynced::Dropped) return false;
        if (unsynced == Unsynced::Kept) return true;
        return (generator() & 1u) != 0;
    };
    // The bytes of every file: the synced ones and the changes kept since.
    std::vector<std::string> bytes(files_.size());
    // Changes are replayed in the order they were made, so where two kept writes overlap the later
    // one wins. A dropped change in between does not stop later ones from being applied.
    for (size_t f = 0; f < files_.size(); ++f) {
        bytes[f] = files_[f].durable;
        for (const DataChange& change : files_[f].pending) {
            if (!keep()) continue;
            std::string& b = bytes[f];
            // A change that is not a write sets the length to at. That can also lengthen the file,
            // in which case resize() fills the new part with zeros.
            if (!change.write) {
                b.resize(change.at);
                continue;
            }
            // A write past the end leaves a hole of zeros before it.
            if (b.size() < change.at + change.bytes.size()) b.resize(change.at + change.bytes.size());
            // With a durable length of 0, a dropped write of bytes 0 to 9 and a kept write of 5
            // bytes at 10, the string was first grown to 15: ten zeros, then the 5 bytes.
            b.replace(change.at, change.bytes.size(), change.bytes);
        }
    }
    DiskImage image;
    for (const auto& [path, dir] : dirs_) {
        image.dirs.insert(path);
        std::map<std::string, int> names = dir.durable;
        for (const NameChange& change : dir.pending) {
            // A rename within one directory is a single change holding both names, so it is kept
            // or dropped whole. A move between directories is two changes decided apart, so an
            // image may show the file under both names or under neither.
            if (!keep()) continue;
            if (!change.removed.empty()) names.erase(change.removed);
            if (!change.added.empty()) names[change.added] = change.file;
        }
        // Only files reached by a name enter the image. An unnamed or erased file still has its
        // bytes computed above, but they go nowhere unless a surviving name holds its number.
        for (const auto& [name, file] : names) image.files[Join(path, name)] = bytes[static_cast<size_t>(file)];
    }
    return image;
}

// Splits a host path into the model's directory key and the last name: "a/b/c" below the root
// gives "a/b" and "c", and "c" gives "" and "c". False for the root itself, for paths outside it
// and for directories the model lacks, so callers may index dirs_ with dir after a true result
// without creating an entry.
bool PowerCutPlatform::locateHost(const std::string& host, std::string& dir, std::string& name) const
{
    std::string relative;
    if (!Below(root_, host, relative) || relative.empty()) return false;
    size_t slash = relative.rfind('/');
    dir = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    return dirs_.count(dir) != 0;
}

bool PowerCutPlatform::locate(const common::Text255& path, std::string& dir, std::string& name) const
{
    return locateHost(dos::HostPath(path), dir, name);
}

// An empty result is ambiguous: it stands for an unknown handle and also for a handle on the root
// directory.
std::string PowerCutPlatform::handlePath(int handle) const
{
    if (handle < 0 || handle >= kHandleSlots || !handles_[handle].known) return std::string();
    // A directory, or the path a file was opened under (an unnamed file's directory).
    return handles_[handle].dir;
}

// Has to run before the base call, so that a refused operation leaves the disk and the model as
// they were. After cutAfter(3, e) it lets calls through while totalOps() is 2 and refuses them
// once it is 3. The refusal is itself recorded, with the flag that note() leaves false; a handle
// of -1 means that the path argument names the target.
bool PowerCutPlatform::refuse(dos::Op op, int handle, const std::string& path)
{
    if (cutAfter_ <= 0 || totalOps() < cutAfter_) return false;
    events_.push_back(Event{op, cutError_, true, handle >= 0 ? handlePath(handle) : path});
    return true;
}

int PowerCutPlatform::note(dos::Op op, int code, const std::string& path)
{
    events_.push_back(Event{op, code, false, path});
    return code;
}

int PowerCutPlatform::noteHandle(dos::Op op, int code, int handle) { return note(op, code, handlePath(handle)); }

// Numbers are positions in files_ and nothing is ever removed, so a number held by a handle, a
// name or a pending change stays valid for the whole run. References into files_ do not, since
// adding a file may move the elements.
int PowerCutPlatform::newFile()
{
    files_.emplace_back();
    return static_cast<int>(files_.size() - 1);
}

// Changes the current names at once and queues the same change for image(). The removal comes
// before the addition, here and in the replay, so both give the same result. An empty string means
// that there is no such side, and file is used only with an added name.
void PowerCutPlatform::nameChange(const std::string& dir, const NameChange& change)
{
    Directory& d = dirs_[dir];
    if (!change.removed.empty()) d.current.erase(change.removed);
    if (!change.added.empty()) d.current[change.added] = change.file;
    d.pending.push_back(change);
}

// Applies the change to the current bytes just as image() does during replay. The two must stay in
// step, or an image with everything kept would no longer match the current state.
void PowerCutPlatform::dataChange(int file, const DataChange& change)
{
    File& f = files_[static_cast<size_t>(file)];
    if (!change.write) {
        f.current.resize(change.at);
    } else {
        if (f.current.size() < change.at + change.bytes.size()) f.current.resize(change.at + change.bytes.size());
        f.current.replace(change.at, change.bytes.size(), change.bytes);
    }
    f.pending.push_back(change);
}

// Forces the bytes only. A new file that was synced while its directory was not can still be
// missing from an image, because its name is a separate pending change.
void PowerCutPlatform::syncFile(int file)
{
    File& f = files_[static_cast<size_t>(file)];
    f.durable = f.current;
    f.pending.clear();
}

void PowerCutPlatform::syncDirectory(const std::string& dir)
{
    Directory& d = dirs_[dir];
    d.durable = d.current;
    d.pending.clear();
}

// syncDirectory() looks up a key that already exists, so dirs_ gains no entry while it is being
// walked.
void PowerCutPlatform::syncAll()
{
    for (size_t f = 0; f < files_.size(); ++f) syncFile(static_cast<int>(f));
    for (auto& [path, dir] : dirs_) syncDirectory(path);
}

// Replaces the whole record, including the path, so callers must set dir after this call and not
// before it.
void PowerCutPlatform::adoptFile(int handle, int file)
{
    if (handle < 0 || handle >= kHandleSlots) return;
    handles_[handle] = HandleUse{file, std::string(), false, true};
}

// Answers -1 for a directory handle as well as for an unknown one, which is how the callers skip
// the data model for both.
int PowerCutPlatform::fileOf(int handle) const
{
    if (handle < 0 || handle >= kHandleSlots || !handles_[handle].known || handles_[handle].isDir) return -1;
    return handles_[handle].file;
}

// An open of a file the model holds: the handle takes that file.
int PowerCutPlatform::opened(const common::Text255& path, int code, int handle)
{
    std::string dir, name;
    const bool inTree = locate(path, dir, name);
    if (code == dos::kOk && inTree) {
        auto found = dirs_[dir].current.find(name);
        // The disk has the file but the model does not, so the two have drifted apart. The handle
        // is left unadopted and the mismatch is reported through modelProblems().
        if (found == dirs_[dir].current.end()) {
            problems_.push_back("opened " + Join(dir, name) + ", which the model does not hold");
        } else {
            adoptFile(handle, found->second);
            handles_[handle].dir = Join(dir, name);
        }
    }
    return note(dos::Op::Open, code, inTree ? Join(dir, name) : path.str());
}

int PowerCutPlatform::open(const common::Text255& path, dos::OpenMode mode, int& handle)
{
    Held held(stateMutex());
    handle = -1;
    if (refuse(dos::Op::Open, -1, path.str())) return cutError_;
    const int code = FakePlatform::open(path, mode, handle);
    return opened(path, code, handle);
}

int PowerCutPlatform::openNoLink(const common::Text255& path, dos::OpenMode mode, int& handle)
{
    Held held(stateMutex());
    handle = -1;
    if (refuse(dos::Op::Open, -1, path.str())) return cutError_;
    const int code = FakePlatform::openNoLink(path, mode, handle);
    return opened(path, code, handle);
}

int PowerCutPlatform::create(const common::Text255& path, int& handle)
{
    Held held(stateMutex());
    handle = -1;
    if (refuse(dos::Op::Create, -1, path.str())) return cutError_;
    std::string dir, name;
    const bool inTree = locate(path, dir, name);
    int code = FakePlatform::create(path, handle);
    if (code == dos::kOk && inTree) {
        auto found = dirs_[dir].current.find(name);
        int file;
        if (found != dirs_[dir].current.end()) {
            // Creating over an existing name keeps the file number and queues a truncation to 0.
            // Until the file is synced, an image may therefore still show the old bytes, and other
            // handles on that file go on sharing it.
            file = found->second;
            dataChange(file, DataChange{false, 0, std::string()});
        } else {
            file = newFile();
            nameChange(dir, NameChange{std::string(), name, file});
        }
        adoptFile(handle, file);
        handles_[handle].dir = Join(dir, name);
    }
    return note(dos::Op::Create, code, inTree ? Join(dir, name) : path.str());
}

int PowerCutPlatform::createNew(const common::Text255& path, int& handle)
{
    Held held(stateMutex());
    handle = -1;
    if (refuse(dos::Op::CreateNew, -1, path.str())) return cutError_;
    std::string dir, name;
    const bool inTree = locate(path, dir, name);
    int code = FakePlatform::createNew(path, handle);
    if (code == dos::kOk && inTree) {
        // A success means the name was free, so a new number is taken without a lookup. The file
        // and its name start out unsynced, and both need a sync to be sure of surviving a cut.
        int file = newFile();
        nameChange(dir, NameChange{std::string(), name, file});
        adoptFile(handle, file);
        handles_[handle].dir = Join(dir, name);
    }
    return note(dos::Op::CreateNew, code, inTree ? Join(dir, name) : path.str());
}

int PowerCutPlatform::read(int handle, void* buffer, size_t count, size_t& got)
{
    Held held(stateMutex());
    got = 0;
    if (refuse(dos::Op::Read, handle, std::string())) return cutError_;
    return noteHandle(dos::Op::Read, FakePlatform::read(handle, buffer, count, got), handle);
}

int PowerCutPlatform::readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got)
{
    Held held(stateMutex());
    got = 0;
    if (refuse(dos::Op::ReadAt, handle, std::string())) return cutError_;
    return noteHandle(dos::Op::ReadAt, FakePlatform::readAt(handle, position, buffer, count, got), handle);
}

int PowerCutPlatform::write(int handle, const void* buffer, size_t count)
{
    Held held(stateMutex());
    if (refuse(dos::Op::Write, handle, std::string())) return cutError_;
    // Where the handle stands is where the bytes go.
    const off_t at = lseek(handle, 0, SEEK_CUR);
    int code = FakePlatform::write(handle, buffer, count);
    const int file = fileOf(handle);
    if (code == dos::kOk && file >= 0) {
        if (at < 0) {
            problems_.push_back("a write at an unknown position");
        } else {
            dataChange(file, DataChange{true, static_cast<uint64_t>(at), std::string(static_cast<const char*>(buffer), count)});
        }
    }
    return noteHandle(dos::Op::Write, code, handle);
}

int PowerCutPlatform::writeAt(int handle, uint64_t position, const void* buffer, size_t count)
{
    Held held(stateMutex());
    if (refuse(dos::Op::WriteAt, handle, std::string())) return cutError_;
    int code = FakePlatform::writeAt(handle, position, buffer, count);
    const int file = fileOf(handle);
    if (code == dos::kOk && file >= 0) {
        // The position comes from the caller, so no lseek() is needed here. The bytes are copied,
        // since the caller may reuse the buffer long before image() replays them.
        dataChange(file, DataChange{true, position, std::string(static_cast<const char*>(buffer), count)});
    }
    return noteHandle(dos::Op::WriteAt, code, handle);
}

int PowerCutPlatform::seek(int handle, uint64_t position)
{
    Held held(stateMutex());
    if (refuse(dos::Op::Seek, handle, std::string())) return cutError_;
    return noteHandle(dos::Op::Seek, FakePlatform::seek(handle, position), handle);
}

int PowerCutPlatform::size(int handle, uint64_t& bytes)
{
    Held held(stateMutex());
    bytes = 0;
    if (refuse(dos::Op::Size, handle, std::string())) return cutError_;
    return noteHandle(dos::Op::Size, FakePlatform::size(handle, bytes), handle);
}

int PowerCutPlatform::truncate(int handle, uint64_t bytes)
{
    Held held(stateMutex());
    if (refuse(dos::Op::Truncate, handle, std::string())) return cutError_;
    int code = FakePlatform::truncate(handle, bytes);
    const int file = fileOf(handle);
    if (code == dos::kOk && file >= 0) dataChange(file, DataChange{false, bytes, std::string()});
    return noteHandle(dos::Op::Truncate, code, handle);
}

int PowerCutPlatform::flush(int handle)
{
    Held held(stateMutex());
    if (refuse(dos::Op::Flush, handle, std::string())) return cutError_;
    int code = FakePlatform::flush(handle);
    // Only a successful flush counts. After a failure the changes stay pending, so an image may
    // still lose them.
    if (code == dos::kOk && handle >= 0 && handle < kHandleSlots && handles_[handle].known) {
        // A file's handle forces its bytes, a directory's its names.
        if (handles_[handle].isDir) {
            syncDirectory(handles_[handle].dir);
        } else {
            syncFile(handles_[handle].file);
        }
    }
    return noteHandle(dos::Op::Flush, code, handle);
}

int PowerCutPlatform::syncFileSystem(int handle)
{
    Held held(stateMutex());
    if (refuse(dos::Op::SyncFileSystem, handle, std::string())) return cutError_;
    int code = FakePlatform::syncFileSystem(handle);
    // A failure may have forced a part or nothing: nothing is counted on.
    // Where the sync does not reach the storage it forces nothing.
    if (code == dos::kOk && fileSystemSyncReaches) syncAll();
    return noteHandle(dos::Op::SyncFileSystem, code, handle);
}

int PowerCutPlatform::close(int handle)
{
    Held held(stateMutex());
    // Only the answer and the event depend on the cut: with the power gone the caller gets
    // cutError_, whatever the base returns, and no second event is recorded.
    const bool cut = refuse(dos::Op::Close, handle, std::string());
    // The descriptor goes even without power, so that no test leaks one.
    int code = FakePlatform::close(handle);
    if (!cut) noteHandle(dos::Op::Close, code, handle);
    // Cleared after the event is noted, which still needs the path. The system hands out closed
    // descriptor numbers again, so an old record would tie the next file opened to the wrong
    // entry.
    if (handle >= 0 && handle < kHandleSlots) handles_[handle] = HandleUse();
    return cut ? cutError_ : code;
}

int PowerCutPlatform::erase(const common::Text255& path)
{
    Held held(stateMutex());
    if (refuse(dos::Op::Erase, -1, path.str())) return cutError_;
    std::string dir, name;
    const bool inTree = locate(path, dir, name);
    int code = FakePlatform::erase(path);
    // Only the name goes. The file's bytes stay in files_, so open handles keep working on it, and
    // an image that drops this change shows the file again.
    if (code == dos::kOk && inTree) nameChange(dir, NameChange{name, std::string(), -1});
    return note(dos::Op::Erase, code, inTree ? Join(dir, name) : path.str());
}

int PowerCutPlatform::linkNew(const common::Text255& from, const common::Text255& to)
{
    Held held(stateMutex());
    if (refuse(dos::Op::LinkNew, -1, from.str() + " -> " + to.str())) return cutError_;
    std::string fromDir, fromName, toDir, toName;
    const bool inTree = locate(from, fromDir, fromName) && locate(to, toDir, toName);
    int code = FakePlatform::linkNew(from, to);
    bool unsynced = false;
    if (code == dos::kOk && inTree) {
        auto found = dirs_[fromDir].current.find(fromName);
        // Notes whether the file still had unforced bytes when it took its new name. In that case
        // a cut can leave the new name on incomplete contents.
        if (found != dirs_[fromDir].current.end()) unsynced = !files_[static_cast<size_t>(found->second)].pending.empty();
        if (found == dirs_[fromDir].current.end()) {
            problems_.push_back("renamed " + Join(fromDir, fromName) + ", which the model does not hold");
        } else if (fromDir == toDir) {
            // One change with both names, so that no image can show the rename half done.
            nameChange(toDir, NameChange{fromName, toName, found->second});
        } else {
            const int file = found->second;
            // The number was copied out above because the second change erases the entry that
            // found points to.
            nameChange(toDir, NameChange{std::string(), toName, file});
            nameChange(fromDir, NameChange{fromName, std::string(), -1});
        }
    }
    note(dos::Op::LinkNew, code, inTree ? Join(fromDir, fromName) + " -> " + Join(toDir, toName) : from.str());
    // note() has just added this call's event and the mutex is still held, so the last element is
    // the right one.
    events_.back().unsynced = unsynced;
    return code;
}

int PowerCutPlatform::renameOver(const common::Text255& from, const common::Text255& to)
{
    Held held(stateMutex());
    if (refuse(dos::Op::RenameOver, -1, from.str() + " -> " + to.str())) return cutError_;
    std::string fromDir, fromName, toDir, toName;
    const bool inTree = locate(from, fromDir, fromName) && locate(to, toDir, toName);
    struct stat st;
    // Checked before the rename, which would replace the link. lstat() looks at the link itself,
    // where stat() would report its target.
    if (inTree && lstat(dos::HostPath(to).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        problems_.push_back("a rename over a symbolic link is not followed: " + Join(toDir, toName));
    }
    int code = FakePlatform::renameOver(from, to);
    if (code == dos::kOk && inTree) {
        auto found = dirs_[fromDir].current.find(fromName);
        if (found == dirs_[fromDir].current.end()) {
            problems_.push_back("renamed " + Join(fromDir, fromName) + ", which the model does not hold");
        } else {
            const int file = found->second;
            if (fromDir == toDir) {
                nameChange(toDir, NameChange{fromName, toName, file});
            } else {
                nameChange(toDir, NameChange{std::string(), toName, file});
                nameChange(fromDir, NameChange{fromName, std::string(), -1});
            }
            // The platform forces the directories after the rename.
            syncDirectory(toDir);
            // With both directories synced, the rename is durable in every later image, and so are
            // any earlier name changes still pending in them. The file's own bytes are not forced
            // by this.
            syncDirectory(fromDir);
        }
    }
    return note(dos::Op::RenameOver, code, inTree ? Join(fromDir, fromName) + " -> " + Join(toDir, toName) : from.str());
}

int PowerCutPlatform::findFirst(const common::Text255& path, uint8_t attrMask, dos::FindData& found)
{
    Held held(stateMutex());
    found = dos::FindData();
    if (refuse(dos::Op::FindFirst, -1, path.str())) return cutError_;
    return note(dos::Op::FindFirst, FakePlatform::findFirst(path, attrMask, found), path.str());
}

int PowerCutPlatform::lock(int handle, bool wait)
{
    {
        Held held(stateMutex());
        if (refuse(dos::Op::Lock, handle, std::string())) return cutError_;
    }
    // Not held around the base's lock, which may wait for another's.
    int code = FakePlatform::lock(handle, wait);
    // Taken afresh once the base's lock returns. Other threads may have run operations in the
    // meantime, so this event can come after theirs even if they started later.
    Held held(stateMutex());
    return noteHandle(dos::Op::Lock, code, handle);
}

int PowerCutPlatform::openDirectory(const common::Text255& dir, int& handle)
{
    Held held(stateMutex());
    handle = -1;
    if (refuse(dos::Op::OpenDirectory, -1, dir.str())) return cutError_;
    std::string relative;
    // Uses Below() and not locate(), because the root is a valid directory here and locate()
    // refuses it.
    const bool inTree = Below(root_, dos::HostPath(dir), relative) && dirs_.count(relative) != 0;
    int code = FakePlatform::openDirectory(dir, handle);
    if (code == dos::kOk && inTree && handle >= 0 && handle < kHandleSlots) {
        // Keeps the directory's key in dir and no file number, so a later flush of this handle
        // forces the names in that directory.
        handles_[handle] = HandleUse{-1, relative, true, true};
    }
    return note(dos::Op::OpenDirectory, code, inTree ? relative : dir.str());
}

int PowerCutPlatform::createUnnamed(int dirHandle, int& handle)
{
    Held held(stateMutex());
    handle = -1;
    if (refuse(dos::Op::CreateUnnamed, dirHandle, std::string())) return cutError_;
    int code = FakePlatform::createUnnamed(dirHandle, handle);
    if (code == dos::kOk && !unnamedFiles) {
        // The file made all the same is dropped unseen: no operation of the run.
        PosixPlatform::close(handle);
        handle = -1;
        code = dos::kInvalidFunction;
    }
    const bool inTree = dirHandle >= 0 && dirHandle < kHandleSlots && handles_[dirHandle].known && handles_[dirHandle].isDir;
    if (code == dos::kOk && inTree) {
        // The file gets a number but no name, so no image shows it until linkUnnamed() succeeds.
        // Its handle carries the directory's path, which is what events on it report.
        adoptFile(handle, newFile());
        handles_[handle].dir = handles_[dirHandle].dir;
    }
    return noteHandle(dos::Op::CreateUnnamed, code, dirHandle);
}

int PowerCutPlatform::linkUnnamed(int handle, int dirHandle, const common::Text255& name)
{
    Held held(stateMutex());
    const bool inTree = dirHandle >= 0 && dirHandle < kHandleSlots && handles_[dirHandle].known && handles_[dirHandle].isDir;
    // Worked out before the refusal check, so that a refused call is also recorded with the full
    // target path.
    const std::string dir = inTree ? handles_[dirHandle].dir : std::string();
    if (refuse(dos::Op::LinkUnnamed, -1, Join(dir, name.str()))) return cutError_;
    int code = FakePlatform::linkUnnamed(handle, dirHandle, name);
    bool unsynced = false;
    if (code == dos::kOk && inTree) {
        const int file = fileOf(handle);
        if (file < 0) {
            problems_.push_back("linked a file the model does not hold as " + Join(dir, name.str()));
        } else {
            // Only the name is added; bytes written through the handle stay pending until it is
            // flushed. An image can thus hold the name with contents missing, which the unsynced
            // mark records.
            nameChange(dir, NameChange{std::string(), name.str(), file});
            unsynced = !files_[static_cast<size_t>(file)].pending.empty();
        }
    }
    note(dos::Op::LinkUnnamed, code, Join(dir, name.str()));
    events_.back().unsynced = unsynced;
    return code;
}

std::string MakeScratchDir()
{
    // Creating an entry in a directory takes both write and search permission, hence the two
    // flags; otherwise /tmp is used.
    const char* base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/vorlane-cut-XXXXXX";
    // mkdtemp() overwrites the X characters in place, so it needs a writable buffer with its own
    // terminating zero. On failure the result is an empty string, on success a path with a slash
    // at its end.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return std::string();
    return std::string(name.data()) + "/";
}

// Uses the same keys as image(), with "" for the root and paths relative to it, so that a real
// tree and a modelled one can be compared by ImageDifference().
DiskImage ReadTree(const std::string& root)
{
    DiskImage image;
    image.dirs.insert(std::string());
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            image.dirs.insert(relative);
        } else if (entry.is_regular_file()) {
            image.files[relative] = ReadWhole(entry.path());
        }
    }
    return image;
}

// Adds to what is already there and removes nothing, so the tree equals the image only if root was
// missing or empty beforehand.
void WriteTree(const DiskImage& image, const std::string& root)
{
    fs::create_directories(root);
    // A parent sorts before its children.
    for (const std::string& dir : image.dirs) {
        if (!dir.empty()) fs::create_directories(fs::path(root) / dir);
    }
    for (const auto& [path, bytes] : image.files) {
        // Opening a stream does not create directories, so they all have to be made first. A file
        // that already exists is emptied by the open.
        std::ofstream out(fs::path(root) / path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// Returns the first difference found as text for a failure message, or an empty string when the
// images are equal. The sizes it prints can be the same, as in "a differs (4 and 4 bytes)", when
// only the contents differ.
std::string ImageDifference(const DiskImage& a, const DiskImage& b)
{
    if (a.dirs != b.dirs) return "the directories differ";
    for (const auto& [path, bytes] : a.files) {
        auto other = b.files.find(path);
        if (other == b.files.end()) return path + " only in the first";
        if (other->second != bytes) {
            return path + " differs (" + std::to_string(bytes.size()) + " and " + std::to_string(other->second.size()) +
                   " bytes)";
        }
    }
    // The loop above has already compared the names found in both, so only names missing from the
    // first image remain to be looked for.
    for (const auto& [path, bytes] : b.files) {
        if (!a.files.count(path)) return path + " only in the second";
    }
    return std::string();
}

}  // namespace powercut
