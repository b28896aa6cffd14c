// The book of requests: what vorlane-request must remember so that a
// request is answered once, whatever fails, is killed or loses power. One
// SQLite database, HOST/PLUGINS/vorlane-request.db (WAL, every commit forced
// to the disk): each request met (its key), each of its names as soon as its
// plug-in run ended, and the request's end (every name and the reply done).
// A retry of a request finds what was sent and sends only the rest.
//
// One program at a time works on the book: it is locked (flock on the
// database file, apart from SQLite's own locks) from the look-up of a
// request until its end is noted, so a second program that meets the same
// request waits and then finds it answered.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "request/file_mark.h"
#include "request/limits.h"

struct sqlite3;

namespace request {

// What tells two requests apart: the sender, the address, the MSGID and the
// subject; the message's date too when it has no MSGID.
struct RequestKey {
    std::string sender;
    std::string address;
    std::string msgid;
    std::string subject;
    std::string date;  // empty when the request has a MSGID
};

// What a name of a request came to.
enum class NameOutcome {
    kSent,      // a plug-in ended with 254: every section delivered
    kNotFound,  // every plug-in folder refused it (255)
    kEmpty,     // a plug-in ended with 254 for a file of 0 bytes: nothing to send
};

struct NoteOfName {
    NameOutcome outcome = NameOutcome::kSent;
    std::string folder;     // the plug-in folder that sent it
    uint64_t bytes = 0;     // the file's size (a resend: the bytes of the sections sent)
    uint64_t sections = 0;  // the sections it went in
    // What a resend of some of its sections needs: the file as it was sent,
    // the lines a section, and the first section's MSGID ("" when it could
    // not be told: another run named serials meanwhile).
    int64_t mtime = 0;
    std::string sha256;
    uint64_t lines = 0;
    std::string firstMsgid;
};

// A name the book holds as sent, for a resend of some of its sections.
struct SentName {
    std::string name;
    NoteOfName note;
    int64_t at = 0;  // when it was sent
};

// What one requester was sent over some days: for --served.
struct ServedTo {
    std::string sender;
    std::string address;
    uint64_t names = 0;
    uint64_t bytes = 0;
    int64_t last = 0;  // the newest name's time
};

// A request as the book holds it.
struct BookEntry {
    bool known = false;     // met before
    bool answered = false;  // its end is noted: every name and the reply done
    int64_t id = 0;
    std::map<std::string, NoteOfName> names;  // by the name as it was served: its outcome
};

// Days a request is kept after it was met; older ones are deleted.
constexpr int kBookKeepDays = 90;

class RequestBook {
public:
    RequestBook() = default;
    RequestBook(const RequestBook&) = delete;
    RequestBook& operator=(const RequestBook&) = delete;
    ~RequestBook();

    // Opens the book of the host (made when missing, its directory synced),
    // locked for this program until Close (waiting for another that holds
    // it); takes over an answered-requests file of the earlier layout
    // (HOST/PLUGINS/vorlane.answered) the first time; deletes what is older
    // than kBookKeepDays. False with the reason: a book that cannot be made,
    // opened or read is never taken for an empty one.
    bool Open(const std::string& hostDir, std::string* why);
    // Whether the book can be opened and read, without taking its lock or
    // changing it (made when missing, as Open makes it); for --check.
    bool Check(const std::string& hostDir, std::string* why);

    // The request of the key (and the key of the earlier layout, which only
    // a taken-over request has) as the book holds it.
    bool Find(const RequestKey& key, const std::string& oldKey, BookEntry* entry, std::string* why);
    // Notes a request met now, before its first plug-in starts; `entry` then
    // holds its id.
    bool Begin(const RequestKey& key, BookEntry* entry, std::string* why);
    // Notes what the name came to; `place` is its place among the names
    // served (0, 1, ...), for the order.
    // With `andAnswered`, the request's end is noted with it, in one commit
    // (the last name of a request that needs no reply).
    bool NoteName(const BookEntry& entry, int place, const std::string& name, const NoteOfName& note,
                  bool andAnswered, std::string* why);
    // Notes the request's end: every name and the reply done.
    bool NoteAnswered(const BookEntry& entry, std::string* why);

    // The name sent to the address whose first section had the MSGID
    // (letters of the name compared without case): `found` false when there
    // is none.
    bool FindSent(const std::string& address, const std::string& name, const std::string& firstMsgid, bool* found,
                  SentName* sent, std::string* why);
    // The mark of a file (size, time, SHA-256). Its hash is taken once for
    // each version of the file: kept in the book beside the file's device,
    // inode, size and times, and taken anew when any of them changed.
    bool MarkOf(const std::string& hostPath, FileMark* mark, std::string* why);
    // The names sent to the address since the time, oldest first.
    bool SentSince(const std::string& address, int64_t since, std::vector<ServedOne>* sent, std::string* why);
    // What each requester was sent since the time, the newest first. Needs
    // only OpenToRead.
    bool ServedSince(int64_t since, std::vector<ServedTo>* served, std::string* why);
    // Opens an existing book to read it (no lock, nothing made or changed).
    bool OpenToRead(const std::string& hostDir, std::string* why);

    // Ends the lock and closes the database.
    void Close();

    const std::string& path() const { return path_; }

private:
    class Transaction;

    bool OpenDatabase(const std::string& hostDir, bool lock, std::string* why);
    bool ReadVersion(int64_t* version, std::string* why);
    bool Connect(std::string* why);
    bool Exec(const char* sql, std::string* why);
    bool Failed(const std::string& what, std::string* why);
    bool TakeOverOldBook(const std::string& hostDir, std::string* why);
    bool CleanUp(int64_t now, std::string* why);

    sqlite3* db_ = nullptr;
    int lockFd_ = -1;
    std::string path_;
};

}  // namespace request
