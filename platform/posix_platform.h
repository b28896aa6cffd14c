// The real platform: DOS paths mapped onto the POSIX file system (drives from
// DOSDRIVE_X, letter case found as DOS would), errno mapped to DOS error codes.
// Its parts: dos_errors.cpp (the errno table), host_path.cpp (DOS paths to
// host paths), case_index.cpp/.h (the letter-case index of directories),
// find_first.cpp, posix_files.cpp (open, create and the handle services),
// name_changes.cpp (erase, linkNew, renameOver), unnamed_files.cpp (directory
// handles and unnamed files), program_path.cpp, keyboard.cpp,
// posix_console.cpp, posix_clock.cpp; posix_internal.h holds what they share.
#pragma once

#include <string>

#include "platform/platform.h"

namespace dos {

// Maps a DOS path to a host path: drives, both separators, and each component
// looked up in its directory regardless of ASCII letter case when it does not
// exist as written. Exposed for tests.
std::string HostPath(const common::Text255& dosPath);

// The DOS error code for an errno value.
int DosErrorFromErrno(int err);

// Puts the terminal back as it was before the keyboard was read in raw mode.
// Async-signal-safe: the fault handlers call it.
void RestoreKeyboard();

class PosixPlatform : public Platform {
public:
    int open(const common::Text255& path, OpenMode mode, int& handle) override;
    int openNoLink(const common::Text255& path, OpenMode mode, int& handle) override;
    int create(const common::Text255& path, int& handle) override;
    int createNew(const common::Text255& path, int& handle) override;
    int read(int handle, void* buffer, size_t count, size_t& got) override;
    int write(int handle, const void* buffer, size_t count) override;
    int seek(int handle, uint64_t position) override;
    int size(int handle, uint64_t& bytes) override;
    int truncate(int handle, uint64_t bytes) override;
    int flush(int handle) override;
    int syncFileSystem(int handle) override;
    bool syncFileSystemReaches(int handle) override;
    int close(int handle) override;
    int erase(const common::Text255& path) override;
    int linkNew(const common::Text255& from, const common::Text255& to) override;
    int renameOver(const common::Text255& from, const common::Text255& to) override;
    int findFirst(const common::Text255& path, uint8_t attrMask, FindData& found) override;
    int lock(int handle, bool wait) override;
    int writeAt(int handle, uint64_t position, const void* buffer, size_t count) override;
    int readAt(int handle, uint64_t position, void* buffer, size_t count, size_t& got) override;
    int openDirectory(const common::Text255& dir, int& handle) override;
    int createUnnamed(int dirHandle, int& handle) override;
    int linkUnnamed(int handle, int dirHandle, const common::Text255& name) override;
    DateTime now() override;
    common::Text255 programPath() override;
    void consoleWrite(const char* bytes, size_t count) override;
    bool consoleIsTerminal() override;
    void errorWrite(const char* bytes, size_t count) override;
    std::string hostPath(const common::Text255& path) override;
    int readScanCode() override;
    bool keyboardEnded() override;

    // argv[0] as the program was started, for programPath().
    static void setArgv0(const char* argv0);
};

}  // namespace dos
