// A small program the stage thread tests start as a child: a thread started
// as the output stage starts its workers divides by zero, writes through a
// null pointer or overflows its stack (the fault report follows, from the
// program's fault handlers), or waits while the stop signals are sent to the
// process (it prints those that reached the worker).
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/fault_report.h"
#include "ftn/stage_thread.h"

namespace {

constexpr size_t kStack = 256 * 1024;  // the syncer's

int FirstObject(struct dl_phdr_info* info, size_t, void* data)
{
    *static_cast<uintptr_t*>(data) = static_cast<uintptr_t>(info->dlpi_addr);
    return 1;
}

// Where a faulting function lies in the image, for the test to check the
// reported address against.
void PrintOffset(const void* function)
{
    uintptr_t base = 0;
    dl_iterate_phdr(FirstObject, &base);
    std::printf("at=%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(function) - base));
    std::fflush(stdout);
}

volatile int zero = 0;
int* volatile nowhere = nullptr;
volatile int sink = 0;

__attribute__((noinline)) int Divide(int a) { return a / zero; }

__attribute__((noinline)) void Poke(int* p) { *p = 1; }

// Deeper than any stack: each call keeps a page of its own.
__attribute__((noinline)) int Deep(int n)
{
    volatile char page[4096];
    page[0] = static_cast<char>(n);
    page[sizeof page - 1] = 1;
    return n <= 0 ? page[0] : Deep(n - 1) + page[sizeof page - 1];
}

void* DivideBody(void*)
{
    sink = Divide(1);
    return nullptr;
}

void* PokeBody(void*)
{
    Poke(nowhere);
    return nullptr;
}

void* DeepBody(void*)
{
    sink = Deep(1 << 30);
    return nullptr;
}

// The stop signals, sent while the main thread holds them off and the worker
// waits for its end on a pipe.
const int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD, SIGWINCH};
pthread_t mainThread;
std::atomic<int> inWorker[65];
std::atomic<int> inMain[65];
int endPipe[2];

void OnStop(int sig)
{
    (pthread_equal(pthread_self(), mainThread) ? inMain : inWorker)[sig].fetch_add(1);
}

void* WaitBody(void*)
{
    char byte;
    while (read(endPipe[0], &byte, 1) < 0) {
    }
    return nullptr;
}

int Stops()
{
    mainThread = pthread_self();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sa.sa_flags = SA_RESTART;
    for (int sig : kStops) sigaction(sig, &sa, nullptr);
    if (pipe(endPipe) != 0) return 2;
    pthread_t worker;
    if (!ftn::StartStageThread(WaitBody, nullptr, kStack, worker)) return 3;
    // Held off in the main thread only now, so that the worker cannot have
    // them blocked from it: a signal sent now goes to a thread that takes it,
    // the worker, unless the worker blocks it too.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : kStops) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    for (int sig : kStops) kill(getpid(), sig);
    if (write(endPipe[1], "x", 1) != 1) return 4;
    pthread_join(worker, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    for (int sig : kStops) {
        if (inWorker[sig].load() != 0) std::printf("worker %s\n", strsignal(sig));
        if (inMain[sig].load() != 1) std::printf("main %s %d\n", strsignal(sig), inMain[sig].load());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "stops") == 0) return Stops();
    dos::InstallFaultReport();
    void* (*body)(void*) = nullptr;
    if (std::strcmp(mode, "div") == 0) {
        PrintOffset(reinterpret_cast<const void*>(&Divide));
        body = DivideBody;
    } else if (std::strcmp(mode, "segv") == 0) {
        PrintOffset(reinterpret_cast<const void*>(&Poke));
        body = PokeBody;
    } else if (std::strcmp(mode, "overflow") == 0) {
        PrintOffset(reinterpret_cast<const void*>(&Deep));
        body = DeepBody;
    } else {
        return 2;
    }
    pthread_t worker;
    if (!ftn::StartStageThread(body, nullptr, kStack, worker)) return 3;
    pthread_join(worker, nullptr);
    return 0;
}
