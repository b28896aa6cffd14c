#include "platform/fault_handlers.h"

#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/console.h"

namespace dos {

namespace {

constexpr int kFaultDivision = 200;
constexpr int kFaultHeap = 203;
constexpr int kFaultAccess = 216;

FaultReporter reporter = nullptr;
uintptr_t imageBase = 0;
volatile sig_atomic_t reporting = 0;

// The alternate stack, so that a stack overflow can still be reported.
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
    // The terminal as it was found (keyboard, colours, a fresh line) before
    // the report.
    ConsoleRestore();
    if (!reporting) {
        reporting = 1;
        if (reporter) reporter(fault, OffsetOf(address));
    }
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

[[noreturn]] void OnHeapExhausted()
{
    Report(kFaultHeap, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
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
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGFPE, &sa, nullptr);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);

    std::set_new_handler(OnHeapExhausted);

    // A console whose reader has gone must not end the program without its
    // exit code: writes to it then fail and are dropped.
    signal(SIGPIPE, SIG_IGN);
}

bool IsTerminalFd(int fd) { return isatty(fd) == 1; }

}  // namespace dos
