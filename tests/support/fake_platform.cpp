/*
 * Puts planned failures in front of the real file system. A counted file operation takes the mutex
 * and asks planned() first: an error from there is returned without the real call (close alone
 * still makes it), otherwise PosixPlatform does the work. Successful opens and creates store the
 * path under the handle, so that later operations on the handle can be matched against the path
 * limit until close clears it. The clock, the console text and the keys are plain members in
 * memory, outside the counting.
 */
#include "tests/support/fake_platform.h"

namespace dos {

namespace {

// Must equal the size of handlePaths_ in the class. A handle outside the range has no stored path,
// so while a path limit is set no rule can hit it.
constexpr int kHandleSlots = 1024;

using Held = std::lock_guard<std::recursive_mutex>;

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2000 has a 29 February, 1900 has none. A month outside 1 to 12 gets 31
    // days instead of an index outside the table.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return (month >= 1 && month <= 12) ? days[month - 1] : 31;
}

// Moves the clock on by a number of hundredths.
void Advance(DateTime& t, long hundredths)
{
    // Each unit keeps its remainder and hands the quotient to the next. 28 February 2023,
    // 23:59:59.90, plus 20 gives 110 hundredths: 10 stay, the carry runs through seconds, minutes
    // and hours, and one day is left for the loop, which ends at 1 March 00:00:00.10.
    long h = t.hundredths + hundredths;
    t.hundredths = static_cast<uint16_t>(h % 100);
    long s = t.second + h / 100;
    t.second = static_cast<uint16_t>(s % 60);
    long m = t.minute + s / 60;
    t.minute = static_cast<uint16_t>(m % 60);
    long hr = t.hour + m / 60;
    t.hour = static_cast<uint16_t>(hr % 24);
    long days = hr / 24;
    while (days-- > 0) {
        if (++t.day > DaysInMonth(t.year, t.month)) {
            t.day = 1;
            if (++t.month > 12) {
                t.month = 1;
                ++t.year;
            }
        }
    }
}

}  // namespace

FakePlatform::FakePlatform() = default;

// Without a path limit, n counts from the construction of the platform, and clearFailures does not
// reset that. After seven writes the next one is n = 8, that is count(Op::Write) + 1; a smaller n
// no longer fires.
void FakePlatform::failNth(Op op, long n, int dosError)
{
    Held held(mutex_);
    rules_.push_back({op, n, false, dosError, false});
}

void FakePlatform::failFrom(Op op, long n, int dosError)
{
    Held held(mutex_);
    rules_.push_back({op, n, true, dosError, false});
}

void FakePlatform::failAnyNth(long n, int dosError)
{
    Held held(mutex_);
    // Op::kCount is only a filler here: planned() looks at the any flag before it compares the
    // kind.
    rules_.push_back({Op::kCount, n, false, dosError, true});
}

void FakePlatform::failPath(const std::string& part)
{
    Held held(mutex_);
    pathPart_ = part;
    // The rules stay and start counting again: failNth(Op::Write, 2, e) followed by failPath("X")
    // fails the second write on a path with X made after this call.
    for (long& c : matching_) c = 0;
    matchingTotal_ = 0;
}

void FakePlatform::clearFailures()
{
    Held held(mutex_);
    rules_.clear();
    // Takes the mutex a second time in the same thread, which is why it has to be recursive.
    failPath(std::string());
}

long FakePlatform::count(Op op) const
{
    Held held(mutex_);
    return counts_[static_cast<int>(op)];
}

long FakePlatform::totalOps() const
{
    Held held(mutex_);
    return total_;
}

// The caller holds the mutex. The operation is counted before the rules are tried, so a failed one
// uses up its number too: with failNth on 2, a retry is number 3 and goes through. Rules are tried
// in the order they were added, the first match decides, and none is removed after firing.
int FakePlatform::planned(Op op, const std::string& path)
{
    int kind = static_cast<int>(op);
    ++counts_[kind];
    ++total_;
    long nth = counts_[kind];
    long nthAny = total_;
    if (!pathPart_.empty()) {
        // With a path limit the rules count only the operations on matching
        // paths, from the moment the limit was set.
        if (path.find(pathPart_) == std::string::npos) return kOk;
        // Both numbers are replaced, so failAnyNth as well counts only matching operations under a
        // limit.
        nth = ++matching_[kind];
        nthAny = ++matchingTotal_;
    }
    for (const Rule& rule : rules_) {
        if (rule.any) {
            if (nthAny == rule.n) return rule.error;
            continue;
        }
        if (rule.op != op) continue;
        if (rule.onwards ? nth >= rule.n : nth == rule.n) return rule.error;
    }
    return kOk;
}

int FakePlatform::plannedHandle(Op op, int handle)
{
    std::string path;
    if (handle >= 0 && handle < kHandleSlots) path = handlePaths_[handle];
    return planned(op, path);
}

void FakePlatform::remember(int handle, const common::Text255& path)
{
    if (handle >= 0 && handle < kHandleSlots) handlePaths_[handle] = path.str();
}

int FakePlatform::open(const common::Text255& path, OpenMode mode, int& handle)
{
    Held held(mutex_);
    handle = -1;
    if (int e = planned(Op::Open, path.str())) return e;
    int code = PosixPlatform::open(path, mode, handle);
    // Only a successful open has a handle worth recording; after a failure it may still be -1.
    if (code == kOk) remember(handle, path);
    return code;
}

int FakePlatform::openNoLink(const common::Text255& path, OpenMode mode, int& handle)
{
    Held held(mutex_);
    handle = -1;
    if (int e = planned(Op::Open, path.str())) return e;
    int code = PosixPlatform::openNoLink(path, mode, handle);
    if (code == kOk) remember(handle, path);
    return code;
}

int FakePlatform::create(const common::Text255& path, int& handle)
{
    Held held(mutex_);
    handle = -1;
    if (int e = planned(Op::Create, path.str())) return e;
    int code = PosixPlatform::create(path, handle);
    if (code == kOk) remember(handle, path);
    return code;
}

int FakePlatform::createNew(const common::Text255& path, int& handle)
{
    Held held(mutex_);
    handle = -1;
    if (int e = planned(Op::CreateNew, path.str())) return e;
    int code = PosixPlatform::createNew(path, handle);
    if (code == kOk) remember(handle, path);
    return code;
}

int FakePlatform::read(int handle, void* buffer, size_t count, size_t& got)
{
    Held held(mutex_);
    got = 0;
    if (int e = plannedHandle(Op::Read, handle)) return e;
    return PosixPlatform::read(handle, buffer, count, got);
}

int FakePlatform::write(int handle, const void* buffer, size_t count)
{
    Held held(mutex_);
    if (int e = plannedHandle(Op::Write, handle)) return e;
    return PosixPlatform::write(handle, buffer, count);
}

int FakePlatform::seek(int handle, uint64_t position)
{
    Held held(mutex_);
    if (int e = plannedHandle(Op::Seek, handle)) return e;
    return PosixPlatform::seek(handle, position);
}

int FakePlatform::size(int handle, uint64_t& bytes)
{
    Held held(mutex_);
    // Cleared before the plan is asked, so a planned failure does not leave the caller's old value
    // looking like a result.
    bytes = 0;
    if (int e = plannedHandle(Op::Size, handle)) return e;
    return PosixPlatform::size(handle, bytes);
}

int FakePlatform::truncate(int handle, uint64_t bytes)
{
    Held held(mutex_);
    if (int e = plannedHandle(Op::Truncate, handle)) return e;
    return PosixPlatform::truncate(handle, bytes);
}

int FakePlatform::flush(int handle)
{
    Held held(mutex_);
    if (int e = plannedHandle(Op::Flush, handle)) return e;
    return PosixPlatform::flush(handle);
}

int FakePlatform::syncFileSystem(int handle)
{
    Held held(mutex_);
    if (int e = plannedHandle(Op::SyncFileSystem, handle)) return e;
    return PosixPlatform::syncFileSystem(handle);
}

// A question about the file system, not an operation on it: it is neither counted nor open to
// failure rules.
bool FakePlatform::syncFileSystemReaches(int)
{
    Held held(mutex_);
    return fileSystemSyncReaches;
}

int FakePlatform::close(int handle)
{
    Held held(mutex_);
    // A failing close still releases the handle, so that no test leaks it.
    int e = plannedHandle(Op::Close, handle);
    int code = PosixPlatform::close(handle);
    // Cleared only after plannedHandle has used the path, and needed because the system hands out
    // handle numbers again: the next file must not count under this one's path. When both fail,
    // the planned error is the one returned.
    if (handle >= 0 && handle < kHandleSlots) handlePaths_[handle].clear();
    return e ? e : code;
}

int FakePlatform::erase(const common::Text255& path)
{
    Held held(mutex_);
    if (int e = planned(Op::Erase, path.str())) return e;
    return PosixPlatform::erase(path);
}

int FakePlatform::linkNew(const common::Text255& from, const common::Text255& to)
{
    Held held(mutex_);
    // Both paths go in, so a limit matching either of them applies. The line feed keeps a match
    // from arising across the join of the two.
    if (int e = planned(Op::LinkNew, from.str() + "\n" + to.str())) return e;
    return PosixPlatform::linkNew(from, to);
}

int FakePlatform::renameOver(const common::Text255& from, const common::Text255& to)
{
    Held held(mutex_);
    if (int e = planned(Op::RenameOver, from.str() + "\n" + to.str())) return e;
    return PosixPlatform::renameOver(from, to);
}

int FakePlatform::findFirst(const common::Text255& path, uint8_t attrMask, FindData& found)
{
    Held held(mutex_);
    found = FindData();
    if (int e = planned(Op::FindFirst, path.str())) return e;
    return PosixPlatform::findFirst(path, attrMask, found);
}

int FakePlatform::lock(int handle, bool wait)
{
    {
        Held held(mutex_);
        if (int e = plannedHandle(Op::Lock, handle)) return e;
    }
    // The wait for another's lock is made without the mutex: it may last
    // minutes, while the holder (a thread of the test) still calls here.
    return PosixPlatform::lock(handle, wait);
}

int FakePlatform::writeAt(int handle, uint64_t position, const void* buffer, size_t count)
{
    Held held(mutex_);
    if (int e = plannedHandle(Op::WriteAt, handle)) return e;
    return PosixPlatform::writeAt(handle, position, buffer, count);
}

int FakePlatform::readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got)
{
    Held held(mutex_);
    got = 0;
    if (int e = plannedHandle(Op::ReadAt, handle)) return e;
    return PosixPlatform::readAt(handle, position, buffer, count, got);
}

int FakePlatform::openDirectory(const common::Text255& dir, int& handle)
{
    Held held(mutex_);
    handle = -1;
    if (int e = planned(Op::OpenDirectory, dir.str())) return e;
    int code = PosixPlatform::openDirectory(dir, handle);
    if (code == kOk) remember(handle, dir);
    return code;
}

int FakePlatform::createUnnamed(int dirHandle, int& handle)
{
    Held held(mutex_);
    handle = -1;
    if (int e = plannedHandle(Op::CreateUnnamed, dirHandle)) return e;
    int code = PosixPlatform::createUnnamed(dirHandle, handle);
    // The unnamed file counts under its directory's path.
    if (code == kOk && dirHandle >= 0 && dirHandle < kHandleSlots) remember(handle, common::Text255(handlePaths_[dirHandle]));
    return code;
}

int FakePlatform::linkUnnamed(int handle, int dirHandle, const common::Text255& name)
{
    Held held(mutex_);
    // The path the name will have: the directory's and the name.
    std::string path = dirHandle >= 0 && dirHandle < kHandleSlots ? handlePaths_[dirHandle] : std::string();
    // A separator is added only where one is lacking: C:\OUT and A.BIN give C:\OUT\A.BIN, while C:
    // gives C:A.BIN. An unknown directory handle leaves the name alone.
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '\\';
    path += name.str();
    if (int e = planned(Op::LinkUnnamed, path)) return e;
    return PosixPlatform::linkUnnamed(handle, dirHandle, name);
}

void FakePlatform::setClock(const DateTime& when, int stepHundredths)
{
    Held held(mutex_);
    clock_ = when;
    step_ = stepHundredths;
    clockSet_ = true;
}

DateTime FakePlatform::now()
{
    Held held(mutex_);
    if (!clockSet_) return PosixPlatform::now();
    // The reading is copied before the step, so the first one is exactly the moment set: with a
    // step of 5, the readings are 0, 5 and 10 hundredths after it.
    DateTime t = clock_;
    if (step_ > 0) Advance(clock_, step_);
    return t;
}

common::Text255 FakePlatform::programPath()
{
    Held held(mutex_);
    return ownPath;
}

void FakePlatform::consoleWrite(const char* bytes, size_t count)
{
    Held held(mutex_);
    console.append(bytes, count);
}

bool FakePlatform::consoleIsTerminal()
{
    Held held(mutex_);
    return terminal;
}

void FakePlatform::errorWrite(const char* bytes, size_t count)
{
    Held held(mutex_);
    errors.append(bytes, count);
}

std::string FakePlatform::hostPath(const common::Text255& path)
{
    Held held(mutex_);
    return PosixPlatform::hostPath(path);
}

int FakePlatform::readScanCode()
{
    Held held(mutex_);
    // Noted before the key is taken, so handing out the last key does not yet count as the end.
    // With one key queued, the first call returns it and keyboardEnded() is false; the second
    // returns 0x31 and it is true. Keys added later make it false again at the next read.
    keysEnded_ = keys.empty();
    if (keys.empty()) return 0x31;  // the end of the input: the N key
    int code = keys.front();
    keys.pop_front();
    return code;
}

bool FakePlatform::keyboardEnded()
{
    Held held(mutex_);
    return keysEnded_;
}

}  // namespace dos
