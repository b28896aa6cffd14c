// A small program the platform tests start as a child: it raises a run-time
// fault (in one thread or in two at once), reads keys, reports its own path,
// stops on a break or leaves a status line by one way out or another, as
// asked by its first argument.
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/fault_report.h"
#include "platform/console.h"
#include "platform/posix_platform.h"

namespace {

int FirstObject(struct dl_phdr_info* info, size_t, void* data)
{
    *static_cast<uintptr_t*>(data) = static_cast<uintptr_t>(info->dlpi_addr);
    return 1;
}

uintptr_t ImageBase()
{
    uintptr_t base = 0;
    dl_iterate_phdr(FirstObject, &base);
    return base;
}

// The faults are raised in functions of their own, whose offsets the probe
// prints first so that the test can check the reported address.
__attribute__((noinline)) int Divide(int a, int b)
{
    volatile int divisor = b;
    return a / divisor;
}

__attribute__((noinline)) void Poke(volatile int* p) { *p = 1; }

// Two threads that fault together, as nearly at the same moment as they can.
[[noreturn]] void TwoThreadsFault()
{
    std::atomic<int> ready{0};
    auto fault = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        Poke(reinterpret_cast<volatile int*>(static_cast<uintptr_t>(16)));
    };
    std::thread first(fault);
    std::thread second(fault);
    first.join();
    second.join();
    std::_Exit(0);
}

void PrintOffset(const void* function)
{
    std::printf("at=%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(function) - ImageBase()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    dos::PosixPlatform::setArgv0(argv[0]);
    if (argc < 2) return 2;
    const char* mode = argv[1];
    if (std::strcmp(mode, "div") == 0) {
        dos::InstallFaultReport();
        PrintOffset(reinterpret_cast<const void*>(&Divide));
        return Divide(1, 0);
    }
    if (std::strcmp(mode, "segv") == 0) {
        dos::InstallFaultReport();
        PrintOffset(reinterpret_cast<const void*>(&Poke));
        Poke(reinterpret_cast<volatile int*>(static_cast<uintptr_t>(16)));
        return 0;
    }
    if (std::strcmp(mode, "twofaults") == 0) {
        dos::InstallFaultReport();
        TwoThreadsFault();
    }
    if (std::strcmp(mode, "heapthread") == 0) {
        // Out of memory in a thread other than the main one.
        dos::InstallFaultReport();
        std::thread worker([] {
            void* p = ::operator new(static_cast<size_t>(1) << 62);
            std::printf("%p\n", p);
        });
        worker.join();
        return 0;
    }
    if (std::strcmp(mode, "arraythread") == 0) {
        // An array too long for any memory, in a thread: a bad_alloc that no
        // new handler sees and nothing catches.
        dos::InstallFaultReport();
        std::thread worker([] {
            volatile size_t count = SIZE_MAX / 2;
            int* p = new int[count];
            std::printf("%p\n", static_cast<void*>(p));
        });
        worker.join();
        return 0;
    }
    if (std::strcmp(mode, "heap") == 0) {
        dos::InstallFaultReport();
        void* p = ::operator new(static_cast<size_t>(1) << 62);
        std::printf("%p\n", p);
        return 0;
    }
    if (std::strcmp(mode, "normal") == 0) {
        dos::InstallFaultReport();
        return 0;
    }
    if (std::strcmp(mode, "break") == 0) {
        dos::InstallBreakHandler();
        dos::ConsoleWriteLine("before");
        raise(SIGINT);
        dos::ConsoleWriteLine("after");
        return 0;
    }
    if (std::strcmp(mode, "status") == 0) {
        // A status line in colour on the screen, then the way out that the
        // second argument names.
        dos::InstallFaultReport();
        dos::InstallConsoleRestore();
        const char* how = argc > 2 ? argv[2] : "";
        if (std::strcmp(how, "break") == 0) dos::InstallBreakHandler();
        dos::ConsoleWriteLine("before");
        dos::ConsoleBeginStatusLine(24);
        dos::ConsoleTextColor(14);
        dos::ConsoleWrite("status");
        if (std::strcmp(how, "div") == 0) return Divide(1, 0);
        if (std::strcmp(how, "term") == 0) raise(SIGTERM);
        if (std::strcmp(how, "halt") == 0) dos::Halt(3);
        if (std::strcmp(how, "break") == 0) {
            raise(SIGINT);
            dos::ConsoleWrite("never");
        }
        if (std::strcmp(how, "stop") == 0 || std::strcmp(how, "valuebreak") == 0) {
            // The plug-in's way: the signal is a value the run reads at its
            // check point; then main's end.
            dos::SetBreakEndsProgram(false);
            dos::InstallBreakHandler();
            dos::InstallStopHandlers();
            raise(how[0] == 's' ? SIGTERM : SIGINT);
            dos::ConsoleWrite(" still");
            if (!dos::StopRequested()) return 1;
            if (dos::BreakRequested()) dos::WriteBreakLine();
            dos::HoldStopSignals();
            if (dos::StopSignal() != 0) dos::EndBySignal(dos::StopSignal());
            dos::ConsoleRestore();
            return 255;
        }
        return 0;
    }
    if (std::strcmp(mode, "breakkeys") == 0) {
        dos::InstallBreakHandler();
        mode = "keys";
    }
    if (std::strcmp(mode, "consolekeys") == 0) {
        // The converter's way: the console's restore, then the keyboard.
        dos::InstallConsoleRestore();
        mode = "keys";
    }
    if (std::strcmp(mode, "keys") == 0) {
        int count = argc > 2 ? std::atoi(argv[2]) : 1;
        for (int i = 0; i < count; ++i) std::printf("%02x\n", dos::sys().readScanCode());
        return 0;
    }
    if (std::strcmp(mode, "path") == 0) {
        std::printf("%s\n", dos::sys().programPath().str().c_str());
        return 0;
    }
    if (std::strcmp(mode, "text") == 0) {
        // Code page 866 "Привет" and a box-drawing character.
        dos::ConsoleWriteLine("\x8f\xe0\xa8\xa2\xa5\xe2 \xc4");
        return 0;
    }
    return 2;
}
