// What the process may use: the processors it may run on and the files it
// may hold open at once.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/platform.h"

namespace dos {

int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count < 1 ? 1 : count;
}

int OpenFilesAllowed()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return limit.rlim_cur > 1u << 20 ? 1 << 20 : static_cast<int>(limit.rlim_cur);
}

int OpenFilesInUse()
{
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return 16;
    int count = 0;
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(fds);
    return count > 0 ? count - 1 : 0;  // not the one that reads the list
}

void ReserveOpenFiles(int count)
{
    const int allowed = OpenFilesAllowed();
    if (count > allowed) count = allowed;
    if (count < 2) return;
    // A descriptor at the highest number grows the table to hold it, and the
    // table never shrinks when it is closed again.
    int probe = open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) return;
    int high = fcntl(probe, F_DUPFD_CLOEXEC, count - 1);
    if (high >= 0) close(high);
    close(probe);
}

}  // namespace dos
