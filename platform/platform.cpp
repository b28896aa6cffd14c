#include "platform/platform.h"

#include "platform/posix_platform.h"

namespace dos {

namespace {
PosixPlatform realPlatform;
Platform* current = &realPlatform;
}  // namespace

Platform& sys() { return *current; }

void setSys(Platform* platform) { current = platform ? platform : &realPlatform; }

}  // namespace dos
