// Clang's thread-safety attributes behind macros: what a lock guards and
// what a function needs held, checked by the compiler when it is Clang and
// -Wthread-safety is on; empty for every other compiler.
#pragma once

#if defined(__clang__)
#define VOR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VOR_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (a mutex), or a scoped holder of one.
#define CAPABILITY(x) VOR_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VOR_THREAD_ATTRIBUTE(scoped_lockable)

// A field read and written only with the lock held.
#define GUARDED_BY(x) VOR_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VOR_THREAD_ATTRIBUTE(pt_guarded_by(x))

// A function called with the lock held, or without it.
#define REQUIRES(...) VOR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VOR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// A function that takes the lock, or gives it back.
#define ACQUIRE(...) VOR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VOR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

// A function that tells the analysis the lock is held.
#define ASSERT_CAPABILITY(x) VOR_THREAD_ATTRIBUTE(assert_capability(x))

// A function the analysis does not look into.
#define NO_THREAD_SAFETY_ANALYSIS VOR_THREAD_ATTRIBUTE(no_thread_safety_analysis)
