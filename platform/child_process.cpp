#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/posix_internal.h"

extern char** environ;

namespace dos {

namespace {

// In the child between fork and exec: only async-signal-safe calls. Its
// failure is written to `report` as the errno, then it ends.
[[noreturn]] void StartInChild(const char* path, char* const* argv, const char* dir, bool keepOutput,
                               int errorFd, int report, pid_t parent)
{
    // The child never outlives the program that started it: when that one
    // ends (a SIGKILL included), the child is told as by a stop signal.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int error = 0;
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || dup2(in, 0) < 0) error = errno;
    if (error == 0 && !keepOutput) {
        int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0 || dup2(out, 1) < 0) error = errno;
    }
    if (error == 0 && errorFd >= 0 && dup2(errorFd, 2) < 0) error = errno;
    if (error == 0 && dir != nullptr && chdir(dir) != 0) error = errno;
    if (error == 0) {
        // The signals as a program finds them at its start: the stop signals
        // at their default action, none blocked.
        struct sigaction deflt;
        std::memset(&deflt, 0, sizeof deflt);
        deflt.sa_handler = SIG_DFL;
        for (int sig : kStopSignals) {
            struct sigaction before;
            if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(sig, &deflt, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path, argv, environ);
        error = errno;
    }
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

}  // namespace

ChildEnd RunChild(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                  bool keepOutput, std::string* errors)
{
    ChildEnd end;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int errorPipe[2] = {-1, -1};
    int reportPipe[2] = {-1, -1};
    if ((errors != nullptr && pipe2(errorPipe, O_CLOEXEC) != 0) || pipe2(reportPipe, O_CLOEXEC) != 0) {
        end.startError = errno;
        if (errorPipe[0] >= 0) {
            close(errorPipe[0]);
            close(errorPipe[1]);
        }
        return end;
    }
    // The stop signals are held from before the child is made until the
    // wait for it can take them: one that comes meanwhile is passed on, never
    // lost between a look at the flags and the wait.
    // A SIGCHLD that this program was started with ignored would let the
    // kernel reap the child unseen: its end would be lost.
    struct sigaction child;
    if (sigaction(SIGCHLD, nullptr, &child) == 0 && !(child.sa_flags & SA_SIGINFO) && child.sa_handler == SIG_IGN) {
        signal(SIGCHLD, SIG_DFL);
    }
    sigset_t stops, maskBefore;
    StopSignalSet(stops);
    sigprocmask(SIG_BLOCK, &stops, &maskBefore);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        StartInChild(path.c_str(), argv.data(), dir.empty() ? nullptr : dir.c_str(), keepOutput, errorPipe[1],
                     reportPipe[1], parent);
    }
    const int forkError = pid < 0 ? errno : 0;
    close(reportPipe[1]);
    if (errorPipe[1] >= 0) close(errorPipe[1]);
    int started = forkError;
    if (pid > 0) {
        // The report pipe closes at the exec; an errno on it is a failed start.
        int childError = 0;
        ssize_t n;
        do {
            n = read(reportPipe[0], &childError, sizeof childError);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof childError)) started = childError;
    }
    close(reportPipe[0]);
    if (started != 0) {
        if (pid > 0) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (errorPipe[0] >= 0) close(errorPipe[0]);
        sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
        end.startError = started;
        return end;
    }

    // Wait for its standard error to end and for the child itself, taking
    // the stop signals only inside ppoll (so none comes between a look and
    // the wait); a break or a stop signal is passed on to the child once,
    // and the child then ends as it ends on a break.
    sigset_t waitMask = maskBefore;
    for (int sig : kStopSignals) sigdelset(&waitMask, sig);
    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int errorFd = errorPipe[0];
    int status = 0;
    bool ended = false;
    for (;;) {
        const int pass = StoppingSignal();
        if (pass != 0 && end.passedSignal == 0 && !ended) {
            kill(pid, pass);
            end.passedSignal = pass;
        }
        if (!ended) {
            const pid_t waited = waitpid(pid, &status, WNOHANG);
            if (waited == pid || (waited < 0 && errno != EINTR)) {
                if (waited < 0) end.startError = errno;
                ended = true;
            }
        }
        if (ended && errorFd < 0) break;
        struct pollfd fds[2];
        nfds_t count = 0;
        if (errorFd >= 0) fds[count++] = {errorFd, POLLIN, 0};
        if (!ended && pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
        // Without a pidfd (an old kernel), the end is looked for every 10 ms;
        // once the child has ended, what its standard error still holds is
        // read without waiting (a process it left behind may keep it open).
        struct timespec tick = {0, 10 * 1000 * 1000};
        struct timespec none = {0, 0};
        const bool ticking = !ended && pidFd < 0;
        const int ready = ppoll(fds, count, ended ? &none : ticking ? &tick : nullptr, &waitMask);
        if (ready <= 0) {
            if (ended) break;
            continue;
        }
        if (errorFd >= 0 && fds[0].revents != 0) {
            char chunk[4096];
            const ssize_t n = read(errorFd, chunk, sizeof chunk);
            if (n > 0) {
                if (errors->size() < 8192) errors->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(errorFd);
                errorFd = -1;
            }
        }
    }
    if (pidFd >= 0) close(pidFd);
    if (errorFd >= 0) close(errorFd);
    sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
    if (end.startError != 0) return end;
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

std::string AbsoluteHostPath(const std::string& path)
{
    std::string full = path;
    if (path.empty() || path[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) return std::string();
        full.assign(here);
        full.push_back('/');
        full.append(path);
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        const std::string part = full.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) {
        out.push_back('/');
        out.append(p);
    }
    if (out.empty()) out = "/";
    if (full.size() > 1 && full.back() == '/' && out != "/") out += "/";
    return out;
}

bool ListHostDirectory(const std::string& dir, std::vector<std::string>& names, int& error)
{
    names.clear();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        error = errno;
        return false;
    }
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    error = 0;
    return true;
}

bool IsHostDirectory(const std::string& path) { return internal::IsDirectory(path); }

bool IsRunnableFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace dos
