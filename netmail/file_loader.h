// The one loader of netmail files (stored messages, packets, text exports):
// a file opened for reading and read whole, its start only, or a window at a
// time. Only a regular file is read: a directory, a FIFO or a device is
// refused, and no open waits on a FIFO. A file is opened by one of two
// routes:
// - through the platform, by the DOS form of a host path: each name found in
//   any letter case, as the programs of the host name its files
//   (vorlane-request); failures in the DOS code's words;
// - directly, by a host path of any length as a command line names it
//   (vorlane-join); failures in the system's words.
// Each function's `why` may be nullptr where the caller needs no words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text255.h"

namespace netmail {

class FileReader {
public:
    FileReader() = default;
    ~FileReader() { Close(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Through the platform. False and why: "cannot read PATH: a path of more
    // than 255 characters, or one with a backslash", or "cannot read HOST:
    // WORDS" (the DOS code in words; " (or no regular file)" behind "access
    // denied", which a directory, a FIFO or a device gives).
    bool OpenThroughPlatform(const std::string& hostPath, std::string* why);
    // Directly. False and why: "cannot open PATH: WORDS", or "PATH: not a
    // regular file".
    bool OpenHostPath(const std::string& hostPath, std::string* why);

    // Up to count bytes from the file's position; fewer only at its end.
    // False on a failure, and why: "cannot read PATH: WORDS", in the words of
    // the route it was opened by.
    bool Read(void* to, size_t count, size_t& got, std::string* why);

    // The size the file had when it was opened directly (0 when not known):
    // how much there is to read, as far as anyone can tell.
    uint64_t SizeWhenOpened() const { return size_; }
    // The path the texts of its failures name: the host path it was opened by.
    const std::string& path() const { return hostPath_; }

    void Close();

private:
    bool direct_ = false;
    int handle_ = -1;
    std::string hostPath_;
    common::Text255 dosPath_;
    uint64_t size_ = 0;
};

// The rest of the file, to its end whatever its size said (a tosser may
// still be writing it), and never more than one byte beyond `limit`. False,
// and `bytes` empty, when it cannot be read (why as Read gives it) or when it
// holds more than `limit` bytes (why: "cannot read PATH: larger than LIMIT
// bytes").
bool ReadToEnd(FileReader& file, size_t limit, std::string& bytes, std::string* why);
// Its first `count` bytes (fewer when it is shorter): a header looked at
// before the whole file is read. False, and `bytes` empty, when it cannot be
// read.
bool ReadStart(FileReader& file, size_t count, std::string& bytes, std::string* why);

// Through the platform: opened, and read by ReadToEnd.
bool LoadFile(const std::string& hostPath, size_t limit, std::string& bytes, std::string* why);

// The DOS form of a host path ("/" turned into "\"); false for a path that
// a DOS text cannot name (longer than 255 characters, a backslash or a NUL
// in it).
bool DosPathOf(const std::string& hostPath, common::Text255& dosPath);

}  // namespace netmail
