// Run-time faults: SIGFPE is fault 200, SIGSEGV and SIGBUS are 216, an
// exhausted heap (std::bad_alloc: the new handler, or a bad_alloc that
// nothing caught) is 203, in the main thread or a worker. The handler
// restores the terminal (ConsoleRestore), calls the report with the fault
// number and the faulting instruction's offset from the start of the
// program's image, then ends the program with the fault number (_exit:
// nothing is unwound, no other thread runs on). Only the first fault is
// reported; another thread's fault meanwhile waits for that end. A broken
// console pipe (SIGPIPE) is ignored, so that the program still ends with its
// own exit code.
#pragma once

#include <cstdint>

namespace dos {

// report is called from a signal handler: it may only use async-signal-safe calls.
using FaultReporter = void (*)(int fault, uint64_t imageOffset);

void InstallFaultHandlers(FaultReporter report);

// Whether the file descriptor is a terminal (the report clears the screen then).
bool IsTerminalFd(int fd);

}  // namespace dos
