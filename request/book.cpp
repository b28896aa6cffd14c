/*
 * Keeps requests, the outcome of their names and the hashes of files in SQLite tables, with a file
 * lock held beside the database connection. Open makes or opens the file, locks it, creates the
 * tables, takes over the earlier keys and cleans up. Find then tells a new request from a
 * half-done or an answered one; a new one goes through Begin, whose id NoteName and NoteAnswered
 * write under. Check and OpenToRead share the connection code but take no file lock. Methods that
 * can fail return false with the reason in `why`, and all of them work on the same db_, lockFd_
 * and path_.
 */
#include "request/book.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "platform/console.h"
#include "request/names.h"
#include "request/old_book.h"

namespace request {

namespace {

// Written to the database's user_version together with the tables. The schema says IF NOT EXISTS
// throughout, so a higher number here does not alter a table that is already there; changed
// columns need their own statements.
constexpr int kSchemaVersion = 1;
constexpr long kLockWaitMs = 10 * 60 * 1000;  // as the host's lock: ten minutes
// Needed because Check and OpenToRead do not take the file lock, so SQLite itself can find the
// database busy.
constexpr int kBusyMs = 10 * 1000;            // a reader of the book (--check) beside a writer

// The layout. A request's names are those it was served under: the words
// of its subject, each once, a pattern's matches in its place.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS requests ("
    "  id INTEGER PRIMARY KEY,"
    "  sender BLOB NOT NULL, address TEXT NOT NULL, msgid BLOB NOT NULL, subject BLOB NOT NULL,"
    "  date BLOB NOT NULL,"
    "  met INTEGER NOT NULL,"   // when it was met first (seconds since 1970)
    "  answered INTEGER,"       // when its end was noted; NULL while a name or the reply is left
    "  UNIQUE (sender, address, msgid, subject, date));"
    "CREATE INDEX IF NOT EXISTS requests_met ON requests (met);"
    "CREATE TABLE IF NOT EXISTS names ("
    "  request INTEGER NOT NULL, place INTEGER NOT NULL, name BLOB NOT NULL,"
    "  outcome TEXT NOT NULL,"  // 'sent', 'empty' or 'not found'
    "  folder TEXT NOT NULL, at INTEGER NOT NULL,"
    "  bytes INTEGER NOT NULL, sections INTEGER NOT NULL,"
    "  mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, lines INTEGER NOT NULL, first_msgid TEXT NOT NULL,"
    "  PRIMARY KEY (request, name));"
    "CREATE INDEX IF NOT EXISTS names_first_msgid ON names (first_msgid);"
    "CREATE INDEX IF NOT EXISTS names_at ON names (at);"
    "CREATE TABLE IF NOT EXISTS marks ("
    "  path BLOB PRIMARY KEY, dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,"
    "  mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, sha256 TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS old_keys (key TEXT PRIMARY KEY, taken INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS facts (name TEXT PRIMARY KEY, value TEXT NOT NULL);";

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// These words are stored in the names table, and the queries below compare with 'sent' and 'not
// found' literally. A changed word would no longer match those queries or the rows already
// written.
const char* OutcomeText(NameOutcome o)
{
    switch (o) {
    case NameOutcome::kSent: return "sent";
    case NameOutcome::kEmpty: return "empty";
    case NameOutcome::kNotFound: break;
    }
    return "not found";
}

// The reverse of OutcomeText. A word it does not know reads as kNotFound.
NameOutcome OutcomeOf(const std::string& text)
{
    if (text == "sent") return NameOutcome::kSent;
    if (text == "empty") return NameOutcome::kEmpty;
    return NameOutcome::kNotFound;
}

// A prepared statement, finalized when it goes.
class Statement {
public:
    // A failed prepare is not reported here: the code is kept, the binds then do nothing, and
    // step() returns it. So callers need to check only the result of step().
    Statement(sqlite3* db, const char* sql) { code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    // After a failed prepare stmt_ is null, which sqlite3_finalize accepts.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return code_ == SQLITE_OK; }
    // For values that may hold any bytes. SQLite never finds a blob equal to a text, so a column
    // written with this must also be looked up with it, and one written with bindText looked up
    // with bindText. An empty string is bound as a blob of length 0, not as NULL, which the NOT
    // NULL columns need.
    void bind(int i, const std::string& bytes)
    {
        if (ok()) code_ = sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    void bindText(int i, const char* text)
    {
        // The length -1 reads up to the first zero byte. SQLITE_TRANSIENT makes SQLite copy the
        // text at once, so a caller may pass the c_str() of a temporary.
        if (ok()) code_ = sqlite3_bind_text(stmt_, i, text, -1, SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t value)
    {
        if (ok()) code_ = sqlite3_bind_int64(stmt_, i, value);
    }
    // SQLITE_ROW, SQLITE_DONE or the failure.
    int step()
    {
        if (!ok()) return code_;
        const int code = sqlite3_step(stmt_);
        // A failure is kept, so later binds and steps on this statement do nothing but hand it
        // back.
        if (code != SQLITE_ROW && code != SQLITE_DONE) code_ = code;
        return code;
    }
    // Ready to be stepped again, with new values bound.
    void reset()
    {
        // SQLite refuses new values on a statement that has been stepped and not reset, so a loop
        // must call this between rounds.
        if (ok()) code_ = sqlite3_reset(stmt_);
    }
    // A NULL reads as 0 here; where that matters, ask null() first.
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string text(int column) const
    {
        // The pointer is fetched before the length, the order SQLite asks for. It is null for a
        // NULL and also for a blob of length 0, so both come out as an empty string. The length is
        // counted in bytes, so zero bytes inside the value survive.
        const void* bytes = sqlite3_column_blob(stmt_, column);
        const int count = sqlite3_column_bytes(stmt_, column);
        return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), static_cast<size_t>(count));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int code_ = SQLITE_OK;
};

// Steps through the statement's rows, each handed to `row`. False when
// SQLite failed before the last.
template <class Row>
bool EachRow(Statement& s, const Row& row)
{
    int code;
    while ((code = s.step()) == SQLITE_ROW) row();
    // The loop ends on the first code that is not a row: SQLITE_DONE after the last one, anything
    // else a failure. Rows handed over before a failure have already reached the caller's
    // container.
    return code == SQLITE_DONE;
}

// The parts are simply joined, so hostDir must end with a slash.
std::string BookPath(const std::string& hostDir) { return hostDir + "PLUGINS/vorlane-request.db"; }

// Fills parameters 1 to 5, so both statements that use it, in Find and in Begin, must name these
// columns first and in this order. The address goes in as text and the others as blobs in both, or
// Find would miss what Begin wrote.
void BindKey(Statement& s, const RequestKey& k)
{
    s.bind(1, k.sender);
    s.bindText(2, k.address.c_str());
    s.bind(3, k.msgid);
    s.bind(4, k.subject);
    s.bind(5, k.date);
}

// Forces the directory's entries to the disk: the name of a file made in it.
bool SyncDirectory(const std::string& dir, std::string* why)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        *why = "cannot force the directory " + dir + " to the disk: " + std::strerror(errno);
        // The reason is built before this close, which could change errno.
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

// The exclusive lock of the book, waited for at most kLockWaitMs, and no
// longer than until a break or a stop signal comes.
bool LockBook(int fd, const std::string& path, std::string* why)
{
    // Counts the pauses asked for, not the clock: 600000 ms at 20 ms each is 30000 pauses, and the
    // time spent in the calls comes on top.
    long waited = 0;
    for (;;) {
        // LOCK_NB makes flock return at once when another holds the lock. A blocking call would
        // leave no chance to look for a stop request or to give up.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        // Held by another program or interrupted by a signal: both are tried again. Any other
        // error would not pass by waiting.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *why = "cannot lock " + path + ": " + std::strerror(errno);
            return false;
        }
        if (dos::StopRequested()) {
            *why = "stopped while waiting for the lock of " + path;
            return false;
        }
        if (waited >= kLockWaitMs) {
            *why = "cannot lock " + path + ": another program held it for ten minutes";
            return false;
        }
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        waited += 20;
    }
}

}  // namespace

// A write transaction of the book (BEGIN IMMEDIATE), rolled back when it
// goes uncommitted. A failure's reason is the one the caller gives: the
// rollback's own failure is not told.
class RequestBook::Transaction {
public:
    explicit Transaction(RequestBook& book) : book_(book) {}
    ~Transaction()
    {
        // Nothing to undo when BEGIN failed or COMMIT succeeded. A COMMIT that failed leaves
        // committed_ false, so it is rolled back here as well.
        if (!begun_ || committed_) return;
        std::string ignored;
        book_.Exec("ROLLBACK", &ignored);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // IMMEDIATE takes SQLite's write lock at the start, so a wait for another writer falls here
    // and not between two statements of the transaction.
    bool begin(std::string* why) { return begun_ = book_.Exec("BEGIN IMMEDIATE", why); }
    bool commit(std::string* why) { return committed_ = book_.Exec("COMMIT", why); }

private:
    RequestBook& book_;
    bool begun_ = false;
    bool committed_ = false;
};

RequestBook::~RequestBook() { Close(); }

// May be called at any time and more than once, since both handles are set back to their empty
// values. path_ stays, so path() still names the book afterwards.
void RequestBook::Close()
{
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
    // Closed after the database: a close of a handle on the file would end
    // SQLite's own locks on it.
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
}

// Returns false so that a caller can fail in one line. It must come right after the failing call,
// because sqlite3_errmsg tells only of the latest one on the connection. In a transaction the text
// is complete before the rollback runs. db_ is null only when SQLite could not allocate the
// connection.
bool RequestBook::Failed(const std::string& what, std::string* why)
{
    *why = "cannot " + what + " " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    return false;
}

bool RequestBook::Exec(const char* sql, std::string* why)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *why = std::string("cannot use ") + path_ + ": " + (message != nullptr ? message : "failed");
    // The message is allocated by SQLite and so freed by it; null is accepted.
    sqlite3_free(message);
    return false;
}

bool RequestBook::Connect(std::string* why)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error and is not made here. A failed open
    // usually still leaves a handle in db_: Failed reads its message and Close releases it.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        return Failed("open", why);
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    // The write-ahead log stays between runs, so that its name is made (and
    // synced by SQLite) once; and no checkpoint when a program closes the
    // book (two more syncs a request): the log is folded into the database
    // every 100 pages, which also bounds what the next program reads of it.
    int persist = 1;
    sqlite3_file_control(db_, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return true;
}

bool RequestBook::OpenDatabase(const std::string& hostDir, bool lock, std::string* why)
{
    // A book already open is closed first, which also gives up its lock. After a failure below,
    // the handles stay as they are, and Open and Check call Close.
    Close();
    const std::string dir = hostDir + "PLUGINS/";
    path_ = BookPath(hostDir);
    // The file is opened (or made) here first: never through a symbolic
    // link, only a regular file, owned as the directory is when root makes
    // it, and its handle carries the lock.
    bool made = false;
    // O_NONBLOCK keeps the open from waiting on a special file; the check for a regular file below
    // then refuses it.
    int fd = open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes sure that only the program that really made the file has `made` set. If
        // another one makes it between the two opens, this fails with EEXIST and the next line
        // opens that file.
        fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        // Saved before the strings are built, which could change errno.
        const int error = errno;
        *why = "cannot open " + path_ + ": " + (error == ELOOP ? "a symbolic link" : std::strerror(error));
        return false;
    }
    lockFd_ = fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "cannot open " + path_ + ": no regular file";
        return false;
    }
    // With mode 0644 only the owner may write, so a file left to root would shut out the user the
    // directory belongs to.
    if (made && geteuid() == 0) {
        struct stat d;
        if (stat(dir.c_str(), &d) == 0 && fchown(fd, d.st_uid, d.st_gid) != 0) {
            // No failure: root can still use the book.
        }
    }
    // Taken before SQLite touches the file, so programs that lock also make the tables one after
    // another.
    if (lock && !LockBook(fd, path_, why)) return false;

    if (!Connect(why)) return false;
    {
        Statement s(db_, "PRAGMA journal_mode=WAL");
        if (s.step() != SQLITE_ROW || s.text(0) != "wal") return Failed("use", why);
    }
    // Both settings belong to the connection and are not stored in the file, so they are set at
    // each open. FULL makes SQLite sync the log at each commit.
    if (!Exec("PRAGMA synchronous=FULL", why) || !Exec("PRAGMA wal_autocheckpoint=100", why)) return false;
    int64_t version = 0;
    if (!ReadVersion(&version, why)) return false;
    if (version > kSchemaVersion) {
        *why = "cannot use " + path_ + ": it was made by a later version (layout " + std::to_string(version) + ")";
        return false;
    }
    // A new database has version 0. The tables and the number go in with one commit, so a crash
    // leaves both or neither, and the next open starts over from 0. Two programs that come here
    // together do no harm, as the tables are made only if they do not exist.
    if (version < kSchemaVersion) {
        const std::string setVersion = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
        Transaction t(*this);
        if (!t.begin(why) || !Exec(kSchema, why) || !Exec(setVersion.c_str(), why) || !t.commit(why)) return false;
    }
    // The new file's name, and the log's, after the first commit.
    if (made && !SyncDirectory(dir, why)) return false;
    return true;
}

bool RequestBook::Open(const std::string& hostDir, std::string* why)
{
    if (!OpenDatabase(hostDir, true, why)) {
        Close();
        return false;
    }
    // What was done once: the earlier book taken over, the last clean-up.
    std::map<std::string, std::string> facts;
    // The result is carried out of the block so that the statement is finalized before Close. With
    // a live statement sqlite3_close_v2 puts off the real close, which would then come after that
    // of lockFd_.
    bool read;
    {
        Statement s(db_, "SELECT name, value FROM facts");
        read = EachRow(s, [&] { facts[s.text(0)] = s.text(1); });
        if (!read) Failed("read", why);
    }
    if (!read) {
        Close();
        return false;
    }
    // Only the presence of the fact counts, not its value, so a host without the earlier file is
    // not asked again.
    if (facts.count("old book taken over") == 0 && !TakeOverOldBook(hostDir, why)) {
        Close();
        return false;
    }
    // What is older than the book keeps goes, once a day.
    const int64_t now = Now();
    const auto last = facts.find("last clean up");
    // With a last clean-up at 1000000, an open at 1086399 compares with 999999 and skips it; one
    // at 1086400 compares with 1000000 and cleans up. Without the fact, or with a value that is no
    // number (read as 0), it is done now.
    if (last != facts.end() && std::strtoll(last->second.c_str(), nullptr, 10) > now - 24 * 3600) return true;
    if (!CleanUp(now, why)) {
        Close();
        return false;
    }
    return true;
}

bool RequestBook::CleanUp(int64_t now, std::string* why)
{
    // 90 days are 7776000 seconds. A row from exactly that moment stays, since the deletes ask for
    // less than it.
    const int64_t before = now - static_cast<int64_t>(kBookKeepDays) * 24 * 3600;
    // Must run before the requests are deleted, since it finds the names through them; the other
    // way round these rows would stay for good.
    Statement names(db_, "DELETE FROM names WHERE request IN (SELECT id FROM requests WHERE met < ?)");
    names.bind(1, before);
    Statement requests(db_, "DELETE FROM requests WHERE met < ?");
    requests.bind(1, before);
    Statement old(db_, "DELETE FROM old_keys WHERE taken < ?");
    old.bind(1, before);
    Statement marks(db_, "DELETE FROM marks WHERE at < ?");
    marks.bind(1, before);
    Statement done(db_, "INSERT OR REPLACE INTO facts (name, value) VALUES ('last clean up', ?)");
    done.bindText(1, std::to_string(now).c_str());
    Transaction t(*this);
    if (!t.begin(why)) return false;
    // The || keeps the order and stops at the first failure. A statement that could not be
    // prepared also shows up here, through step().
    if (names.step() != SQLITE_DONE || requests.step() != SQLITE_DONE || old.step() != SQLITE_DONE ||
        marks.step() != SQLITE_DONE || done.step() != SQLITE_DONE) {
        return Failed("clean up", why);
    }
    return t.commit(why);
}

bool RequestBook::TakeOverOldBook(const std::string& hostDir, std::string* why)
{
    std::vector<std::string> keys;
    bool found = false;
    // A missing file is told by `found`; a false result ends the take-over, and the fact is not
    // written, so the next Open tries again.
    if (!ReadOldBook(hostDir + "PLUGINS/vorlane.answered", &keys, &found, why)) return false;
    Transaction t(*this);
    if (!t.begin(why)) return false;
    // The keys come without a time, so they count from now and are kept for the full span from the
    // take-over on.
    const int64_t now = Now();
    {
        // OR IGNORE lets a key that stands twice in the file pass; the first one is kept.
        Statement key(db_, "INSERT OR IGNORE INTO old_keys (key, taken) VALUES (?, ?)");
        for (const std::string& k : keys) {
            key.bindText(1, k.c_str());
            key.bind(2, now);
            if (key.step() != SQLITE_DONE) return Failed("write", why);
            key.reset();
        }
    }
    Statement s(db_, "INSERT INTO facts (name, value) VALUES ('old book taken over', ?)");
    // Counts the keys as read, repeated ones included: three lines give "3 keys", no file gives "0
    // keys: none there".
    s.bindText(1, (std::to_string(keys.size()) + (found ? " keys" : " keys: none there")).c_str());
    if (s.step() != SQLITE_DONE) return Failed("write", why);
    // The keys and the fact become valid together, so a take-over that is cut short is done again
    // from the start.
    return t.commit(why);
}

bool RequestBook::Check(const std::string& hostDir, std::string* why)
{
    bool ok = OpenDatabase(hostDir, false, why);
    if (ok) {
        Statement s(db_, "SELECT count(*) FROM requests");
        // Failed returns false, so this both sets the reason and clears ok. The block ends the
        // statement before Close.
        if (s.step() != SQLITE_ROW) ok = Failed("read", why);
    }
    Close();
    return ok;
}

bool RequestBook::Find(const RequestKey& key, const std::string& oldKey, BookEntry* entry, std::string* why)
{
    *entry = BookEntry();
    {
        Statement s(db_, "SELECT 1 FROM old_keys WHERE key = ?");
        s.bindText(1, oldKey.c_str());
        const int code = s.step();
        if (code == SQLITE_ROW) {
            // Such an entry has no id and no names, since the earlier layout kept only keys. It is
            // answered, so there is nothing left to note under it.
            entry->known = entry->answered = true;
            return true;
        }
        if (code != SQLITE_DONE) return Failed("read", why);
    }
    Statement s(db_,
                "SELECT id, answered FROM requests WHERE sender = ? AND address = ? AND msgid = ? AND subject = ? "
                "AND date = ?");
    BindKey(s, key);
    const int code = s.step();
    // Not met before: still a success, with `known` left false. A false result is kept for a
    // failed read, so the caller cannot mistake one for the other.
    if (code == SQLITE_DONE) return true;
    if (code != SQLITE_ROW) return Failed("read", why);
    entry->known = true;
    entry->id = s.integer(0);
    // NULL means that the request was begun but not finished; the names read below then tell which
    // of them are done.
    entry->answered = !s.null(1);
    Statement n(db_, "SELECT name, outcome FROM names WHERE request = ?");
    n.bind(1, entry->id);
    // Only the outcome is filled in; the other fields of each note keep their defaults.
    if (!EachRow(n, [&] { entry->names[n.text(0)].outcome = OutcomeOf(n.text(1)); })) return Failed("read", why);
    return true;
}

// The key is UNIQUE, so a second Begin for the same request fails. Call it only after Find has
// left `known` false, and under the same lock.
bool RequestBook::Begin(const RequestKey& key, BookEntry* entry, std::string* why)
{
    Statement s(db_, "INSERT INTO requests (sender, address, msgid, subject, date, met) VALUES (?, ?, ?, ?, ?, ?)");
    BindKey(s, key);
    s.bind(6, Now());
    if (s.step() != SQLITE_DONE) return Failed("write", why);
    *entry = BookEntry();
    entry->known = true;
    // The id column is the table's rowid, so this is the id of the row just inserted.
    entry->id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool RequestBook::NoteName(const BookEntry& entry, int place, const std::string& name, const NoteOfName& note,
                           bool andAnswered, std::string* why)
{
    if (andAnswered) {
        Transaction t(*this);
        // Calls itself with andAnswered false, so the row is written inside this transaction and a
        // second BEGIN is not tried. The && stops at the first failure, and the destructor then
        // rolls both writes back.
        return t.begin(why) && NoteName(entry, place, name, note, false, why) && NoteAnswered(entry, why) &&
               t.commit(why);
    }
    Statement s(db_,
                "INSERT OR REPLACE INTO names (request, place, name, outcome, folder, at, bytes, sections, mtime, "
                "sha256, lines, first_msgid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, entry.id);
    s.bind(2, static_cast<int64_t>(place));
    s.bind(3, name);
    s.bindText(4, OutcomeText(note.outcome));
    s.bindText(5, note.folder.c_str());
    s.bind(6, Now());
    s.bind(7, static_cast<int64_t>(note.bytes));
    s.bind(8, static_cast<int64_t>(note.sections));
    s.bind(9, note.mtime);
    s.bindText(10, note.sha256.c_str());
    s.bind(11, static_cast<int64_t>(note.lines));
    s.bindText(12, note.firstMsgid.c_str());
    // The primary key is request and name, so a name noted again replaces its former row. Without
    // an open transaction this step is a commit of its own.
    if (s.step() != SQLITE_DONE) return Failed("write", why);
    return true;
}

bool RequestBook::NoteAnswered(const BookEntry& entry, std::string* why)
{
    Statement s(db_, "UPDATE requests SET answered = ? WHERE id = ?");
    s.bind(1, Now());
    s.bind(2, entry.id);
    // An UPDATE that matches no row still ends with SQLITE_DONE. The count catches an id that is
    // not in the table, such as the 0 of an entry that was never begun.
    if (s.step() != SQLITE_DONE || sqlite3_changes(db_) != 1) return Failed("write", why);
    return true;
}

bool RequestBook::SentSince(const std::string& address, int64_t since, std::vector<ServedOne>* sent, std::string* why)
{
    sent->clear();
    Statement s(db_,
                "SELECT n.at, n.bytes FROM names n JOIN requests r ON r.id = n.request "
                "WHERE r.address = ? AND n.outcome != 'not found' AND n.at > ? ORDER BY n.at");
    // Matches by address alone, so names sent to different senders at one address are taken
    // together. Empty files are included, and a name from exactly `since` is not.
    s.bindText(1, address.c_str());
    s.bind(2, since);
    if (!EachRow(s, [&] { sent->push_back({s.integer(0), static_cast<uint64_t>(s.integer(1))}); })) {
        return Failed("read", why);
    }
    return true;
}

bool RequestBook::ServedSince(int64_t since, std::vector<ServedTo>* served, std::string* why)
{
    served->clear();
    Statement s(db_,
                "SELECT r.sender, r.address, count(*), sum(n.bytes), max(n.at) FROM names n "
                "JOIN requests r ON r.id = n.request WHERE n.outcome != 'not found' AND n.at > ? "
                "GROUP BY r.sender, r.address ORDER BY max(n.at) DESC, max(n.rowid) DESC");
    // A name served in two requests counts twice. Times are whole seconds, so the highest rowid
    // decides which of two requesters with the same newest time comes first.
    s.bind(1, since);
    const bool read = EachRow(s, [&] {
        ServedTo t;
        t.sender = s.text(0);
        t.address = s.text(1);
        t.names = static_cast<uint64_t>(s.integer(2));
        t.bytes = static_cast<uint64_t>(s.integer(3));
        t.last = s.integer(4);
        served->push_back(t);
    });
    if (!read) return Failed("read", why);
    return true;
}

bool RequestBook::OpenToRead(const std::string& hostDir, std::string* why)
{
    Close();
    path_ = BookPath(hostDir);
    // The database is opened without the lock, so lockFd_ stays -1. A failure from here on leaves
    // db_ to a later Close or the destructor.
    if (!Connect(why)) return false;
    int64_t version = 0;
    if (!ReadVersion(&version, why)) return false;
    // Stricter than OpenDatabase, which raises an older version: a reader makes no tables, so it
    // takes only the exact layout. Version 0 is a file whose tables have not been committed yet.
    if (version != kSchemaVersion) {
        *why = "cannot read " + path_ + ": " + (version == 0 ? "no book of requests yet" : "a layout of another version");
        return false;
    }
    return true;
}

bool RequestBook::ReadVersion(int64_t* version, std::string* why)
{
    Statement s(db_, "PRAGMA user_version");
    if (s.step() != SQLITE_ROW) return Failed("read", why);
    *version = s.integer(0);
    return true;
}

bool RequestBook::FindSent(const std::string& address, const std::string& name, const std::string& firstMsgid,
                           bool* found, SentName* sent, std::string* why)
{
    *found = false;
    // Rows whose first MSGID could not be told hold an empty string, and an empty search would
    // match them.
    if (firstMsgid.empty()) return true;
    // The names are bytes: their letters are compared without case here.
    Statement s(db_,
                "SELECT n.name, n.folder, n.bytes, n.sections, n.mtime, n.sha256, n.lines, n.first_msgid, n.at "
                "FROM names n JOIN requests r ON r.id = n.request WHERE n.first_msgid = ? AND r.address = ? "
                "AND n.outcome = 'sent' ORDER BY n.at DESC");
    s.bindText(1, firstMsgid.c_str());
    s.bindText(2, address.c_str());
    int code;
    // Goes from the newest to the oldest and stops on the first match, so of a name sent twice
    // under this MSGID the later one is used. The statement stays on that row, and the reads below
    // take their values from it.
    while ((code = s.step()) == SQLITE_ROW && !SameNameNoCase(s.text(0), name)) {
    }
    if (code == SQLITE_DONE) return true;
    if (code != SQLITE_ROW) return Failed("read", why);
    *found = true;
    // The outcome is not set here: the query returns only 'sent' rows, which is also the default
    // of a note.
    sent->name = s.text(0);
    sent->note.folder = s.text(1);
    sent->note.bytes = static_cast<uint64_t>(s.integer(2));
    sent->note.sections = static_cast<uint64_t>(s.integer(3));
    sent->note.mtime = s.integer(4);
    sent->note.sha256 = s.text(5);
    sent->note.lines = static_cast<uint64_t>(s.integer(6));
    sent->note.firstMsgid = s.text(7);
    sent->at = s.integer(8);
    return true;
}

bool RequestBook::MarkOf(const std::string& hostPath, FileMark* mark, std::string* why)
{
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0) {
        *why = "cannot read " + hostPath + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "cannot read " + hostPath + ": no regular file";
        return false;
    }
    // Nanoseconds, so that two writes within one second still give different versions: 1700000000
    // s and 5 ns become 1700000000000000005.
    const int64_t mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time also moves when a program sets the modification time back, so such a file is
    // hashed anew.
    const int64_t ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // The version of the file: its path, device, inode, size and times.
    auto bindVersion = [&](Statement& s) {
        // The look-up and the insert both number these six values from 1 to 6, so their columns
        // must stay in this order.
        s.bind(1, hostPath);
        s.bind(2, static_cast<int64_t>(st.st_dev));
        s.bind(3, static_cast<int64_t>(st.st_ino));
        s.bind(4, static_cast<int64_t>(st.st_size));
        s.bind(5, mtimeNs);
        s.bind(6, ctimeNs);
    };
    {
        Statement s(db_, "SELECT sha256 FROM marks WHERE path = ? AND dev = ? AND ino = ? AND size = ? AND "
                         "mtime_ns = ? AND ctime_ns = ?");
        bindVersion(s);
        const int code = s.step();
        // Same version as when the hash was taken: the file itself is not read.
        if (code == SQLITE_ROW) {
            mark->size = static_cast<uint64_t>(st.st_size);
            mark->mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
            mark->sha256 = s.text(0);
            return true;
        }
        if (code != SQLITE_DONE) return Failed("read", why);
    }
    // The hash of what the path holds now; its time the version's above.
    {
        netmail::FileReader file;
        if (!file.OpenHostPath(hostPath, why) || !MarkFile(file, mark, why)) return false;
    }
    // Set from the first stat, so a fresh mark and one from the table carry the same time for the
    // same version.
    mark->mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    // A file that changed while it was read is not kept: its next mark is taken anew.
    struct stat after;
    if (stat(hostPath.c_str(), &after) != 0 || after.st_dev != st.st_dev || after.st_ino != st.st_ino ||
        after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
        // The hash may mix old and new content. Stored under this version, it would be handed out
        // again at each later call; the caller still gets it this once.
        return true;
    }
    // The path is the primary key, so a new version replaces the older one and there is one row a
    // path.
    Statement s(db_, "INSERT OR REPLACE INTO marks (path, dev, ino, size, mtime_ns, ctime_ns, sha256, at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    bindVersion(s);
    s.bindText(7, mark->sha256.c_str());
    // The time the hash was taken. A look-up does not renew it, so even a mark in use is deleted
    // after kBookKeepDays and then taken again.
    s.bind(8, Now());
    if (s.step() != SQLITE_DONE) return Failed("write", why);
    return true;
}

}  // namespace request
