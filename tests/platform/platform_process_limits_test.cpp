// The room the output stage makes in the table of open files before its
// threads start: the table holds the files asked for, nothing stays open,
// and a soft limit below the count only narrows it.
#include <sys/resource.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// The size of the process's table of open files, as the kernel reports it.
int TableSize()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "FDSize:") == 0) return std::stoi(line.substr(7));
    }
    return -1;
}

TEST(PlatformProcessLimits, ReserveGrowsTheTableAndOpensNothing)
{
    int code = testsupport::RunInChild([] {
        if (TableSize() < 0) return 0;  // no /proc: nothing to see
        const int inUse = dos::OpenFilesInUse();
        const int wanted = TableSize() * 4;
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < static_cast<rlim_t>(wanted)) return 0;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        dos::ReserveOpenFiles(wanted);
        if (TableSize() < wanted) return 11;
        if (dos::OpenFilesInUse() != inUse) return 12;
        // Beyond the soft limit: as far as it allows, and still nothing open.
        limit.rlim_cur = static_cast<rlim_t>(wanted / 2);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 13;
        dos::ReserveOpenFiles(wanted * 8);
        if (dos::OpenFilesInUse() != inUse) return 14;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
