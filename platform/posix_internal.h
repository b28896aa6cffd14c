// Pieces the files of the real platform share (posix_*.cpp, host_path.cpp,
// case_index.cpp, find_first.cpp ...). Not for use above the platform layer.
#pragma once

#include <sys/stat.h>

#include <string>

namespace dos::internal {

// DOS text: both separators, ASCII letters only for letter case.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
inline bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline unsigned char AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline unsigned char AsciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Whether the entry name `a` equals `b` but for ASCII letter case.
inline bool SameButForCase(const char* a, const std::string& b)
{
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i]))) return false;
    }
    return a[i] == 0 && i == b.size();
}

// The read-only attribute: a mode without any write bit.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

// Host paths (host_path.cpp). "" stands for the current directory.
bool Exists(const std::string& host);  // any entry, a dangling link included
std::string Join(const std::string& dir, const std::string& name);
std::string ParentOf(const std::string& host);  // the directory part ("" for the current one)
std::string NameOf(const std::string& host);    // the last name
// The directory's stat; false when it is missing or no directory.
bool StatDir(const std::string& dir, struct stat& st);
bool IsDirectory(const std::string& host);

// The DOS code for a failed path operation (dos_errors.cpp): a missing name
// is 2 when its directory exists and 3 when the directory itself is missing.
int PathError(int err, const std::string& host);

// A file just made while the program runs as root gets the owner and group
// of its directory: that of the handle dirFd when it is not negative, else
// that of the host path's directory (posix_files.cpp). Nothing otherwise,
// and a failure is none of the create's. Safe for concurrent use.
void TakeOwnerOfDirectory(int fd, int dirFd, const std::string& host);

// Directory handles (unnamed_files.cpp): a handle that is closed is
// forgotten, so that its number, given out again for a file, is not taken
// for the directory. Called by every close, a worker thread's too: the table
// of directory handles is guarded by a mutex.
void ForgetDirectoryHandle(int fd);

}  // namespace dos::internal
