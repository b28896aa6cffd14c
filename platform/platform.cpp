#include "platform/platform.h"

#include "platform/posix_platform.h"

namespace dos {

namespace {

// The real platform is made once and never destroyed: a signal handler or an
// exit handler that runs after the static objects are gone (a late SIGTERM
// restoring the console) still calls through a whole object.
PosixPlatform& RealPlatform()
{
    static PosixPlatform* const made = new PosixPlatform;
    return *made;
}

// Made before main, so that no signal handler is the first to ask for it.
[[maybe_unused]] const bool realMadeEarly = (RealPlatform(), true);

Platform* current = nullptr;  // a test's platform

}  // namespace

Platform& sys() { return current ? *current : RealPlatform(); }

void setSys(Platform* platform) { current = platform; }

}  // namespace dos
