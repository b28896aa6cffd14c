#include "ftn/stage_thread.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace ftn {

namespace {

// The signal stack of a thread, where the fault handler runs when the
// thread's own stack is used up; as large as the main thread's.
constexpr size_t kSignalStack = 64 * 1024;

// What the new thread runs, and its signal stack: made by the starter,
// freed by the thread when its body has returned.
struct StageStart {
    void* (*body)(void*);
    void* arg;
    alignas(16) char signalStack[kSignalStack];
};

void* StageThreadMain(void* arg)
{
    StageStart* start = static_cast<StageStart*>(arg);
    stack_t own, before;
    std::memset(&own, 0, sizeof own);
    own.ss_sp = start->signalStack;
    own.ss_size = sizeof start->signalStack;
    const bool switched = sigaltstack(&own, &before) == 0;
    void* result = start->body(start->arg);
    // The stack the thread had before (none, or a sanitizer's) back before
    // this one is freed.
    if (switched) sigaltstack(&before, nullptr);
    std::free(start);
    return result;
}

}  // namespace

bool StartStageThread(void* (*body)(void*), void* arg, size_t stackBytes, pthread_t& thread)
{
    // Without the memory for it the run does with one thread less (malloc:
    // the heap's fault is for what the run itself needs).
    StageStart* start = static_cast<StageStart*>(std::malloc(sizeof(StageStart)));
    if (!start) return false;
    start->body = body;
    start->arg = arg;

    // The new thread takes the blocked signals of the one that makes it:
    // every signal but the faults, which only the faulting thread can take.
    sigset_t stops, before;
    sigfillset(&stops);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    const bool started = pthread_create(&thread, &attr, StageThreadMain, start) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) std::free(start);
    return started;
}

}  // namespace ftn
