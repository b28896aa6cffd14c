// A thread's role as a capability the compiler checks (Clang's
// -Wthread-safety): the state that only one thread touches, the stream's
// thread say, is GUARDED_BY the role and the functions that touch it
// REQUIRE it, as shared state is GUARDED_BY its mutex. Nothing is locked:
// the role is a tag with no field, and its holder only tells the analysis
// that the calling thread plays it. A worker's code, which never holds the
// role, cannot read or write that state without an error of the build.
#pragma once

#include "common/thread_annotations.h"

namespace ftn {

class CAPABILITY("role") ThreadRole {
public:
    ThreadRole() = default;
    ThreadRole(const ThreadRole&) = delete;
    ThreadRole& operator=(const ThreadRole&) = delete;
};

// Plays the role from its making to the end of its scope: taken by the
// functions through which the role's thread enters the object that owns the
// role, never by another thread's.
class SCOPED_CAPABILITY RoleScope {
public:
    explicit RoleScope(ThreadRole* role) ACQUIRE(role) { (void)role; }
    ~RoleScope() RELEASE() {}
    RoleScope(const RoleScope&) = delete;
    RoleScope& operator=(const RoleScope&) = delete;
};

}  // namespace ftn
