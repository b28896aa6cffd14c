/* Preloaded into the program (LD_PRELOAD) to stand for a system that has no
 * room for another thread: pthread_create fails with EAGAIN, as it does when
 * the thread limit or the memory for a stack is reached. THREADS_THAT_START=n
 * lets the first n threads start before that. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*CreateFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_long tried;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    const char* allowed = getenv("THREADS_THAT_START");
    long limit = allowed != NULL ? atol(allowed) : 0;
    if (atomic_fetch_add(&tried, 1) >= limit) return EAGAIN;
    CreateFn real = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
    if (real == NULL) return EAGAIN;
    return real(thread, attr, start, arg);
}
