#include "platform/fault_handlers.h"

#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/console.h"

namespace dos {

namespace {

constexpr int kFaultDivision = 200;
constexpr int kFaultHeap = 203;
constexpr int kFaultAccess = 216;

FaultReporter reporter = nullptr;
uintptr_t imageBase = 0;
std::terminate_handler terminateBefore = nullptr;

// Only the first fault is reported, whichever thread has it; a fault of
// another thread meanwhile waits for the end of the process. A fault in the
// report itself ends the program at once.
std::atomic<bool> reporting{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");
thread_local volatile sig_atomic_t reportingHere = 0;

// The main thread's alternate stack, so that a stack overflow can still be
// reported (each output stage thread has one of its own).
alignas(16) char altStack[64 * 1024];

int FirstObject(struct dl_phdr_info* info, size_t, void* data)
{
    *static_cast<uintptr_t*>(data) = static_cast<uintptr_t>(info->dlpi_addr);
    return 1;  // the first object is the program itself
}

uint64_t OffsetOf(uintptr_t address)
{
    return address >= imageBase ? static_cast<uint64_t>(address - imageBase) : static_cast<uint64_t>(address);
}

[[noreturn]] void Report(int fault, uintptr_t address)
{
    if (reportingHere) _exit(fault);
    if (reporting.exchange(true)) {
        for (;;) pause();
    }
    reportingHere = 1;
    // The terminal as it was found (keyboard, colours, a fresh line, its
    // modes) before the report.
    ConsoleRestore();
    if (reporter) reporter(fault, OffsetOf(address));
    _exit(fault);
}

void OnFault(int sig, siginfo_t* info, void* context)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
#if defined(__x86_64__)
    if (context) address = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    if (context) address = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    if (context) address = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    Report(sig == SIGFPE ? kFaultDivision : kFaultAccess, address);
}

// operator new found no memory, in whichever thread: the report and the end,
// without unwinding anything.
[[noreturn]] void OnHeapExhausted()
{
    Report(kFaultHeap, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

// An exception that nothing caught: a bad_alloc thrown without the new
// handler (an array length beyond any memory) is the heap fault too; any
// other ends as the library ends it, with the terminal restored first.
[[noreturn]] void OnTerminate()
{
    if (std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            Report(kFaultHeap, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
        } catch (...) {
        }
    }
    ConsoleRestore();
    if (terminateBefore) terminateBefore();
    std::abort();
}

}  // namespace

void InstallFaultHandlers(FaultReporter report)
{
    reporter = report;
    dl_iterate_phdr(FirstObject, &imageBase);

    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnFault;
    // A second fault in the handler's thread is held off: the system then
    // ends the program by it.
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGFPE, SIGSEGV, SIGBUS}) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGFPE, &sa, nullptr);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);

    std::set_new_handler(OnHeapExhausted);
    std::terminate_handler before = std::set_terminate(OnTerminate);
    if (before != OnTerminate) terminateBefore = before;

    // A console whose reader has gone must not end the program without its
    // exit code: writes to it then fail and are dropped.
    signal(SIGPIPE, SIG_IGN);
}

bool IsTerminalFd(int fd) { return isatty(fd) == 1; }

}  // namespace dos
