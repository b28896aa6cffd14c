#include "ftn/stage_thread.h"

#include <signal.h>

namespace ftn {

bool StartStageThread(void* (*body)(void*), size_t stackBytes, pthread_t& thread)
{
    // The new thread takes the blocked signals of the one that makes it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    const bool started = pthread_create(&thread, &attr, body, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

}  // namespace ftn
