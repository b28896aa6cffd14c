// The output stage's own threads: started with a small stack and the stop
// signals blocked (the break, SIGTERM, SIGHUP, SIGALRM, SIGPIPE and every other
// signal that comes from outside), so that they reach the stream's thread,
// which stops the stage and joins the workers. The fault signals (SIGSEGV,
// SIGBUS, SIGFPE and the other synchronous ones) stay open: a fault in a
// worker gets the fault report like one in the main thread, a stack overflow
// too, on an alternate signal stack of the thread's own.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace ftn {

// Starts `body(arg)` in a thread of its own; false when none can be made.
bool StartStageThread(void* (*body)(void*), void* arg, size_t stackBytes, pthread_t& thread);

}  // namespace ftn
