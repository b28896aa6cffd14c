// The output stage's own threads: started with a small stack and every
// signal blocked, so that a break or a stop signal reaches the stream's
// thread, which stops the stage and joins them.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace ftn {

// Starts `body` in a thread of its own; false when none can be made.
bool StartStageThread(void* (*body)(void*), size_t stackBytes, pthread_t& thread);

}  // namespace ftn
