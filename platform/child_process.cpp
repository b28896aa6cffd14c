#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dos {

ChildEnd RunChild(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                  bool keepOutput, std::string* errors)
{
    ChildEnd end;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A pipe that closes on exec tells the parent why the child could not
    // start the program.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        end.startError = errno;
        return end;
    }
    int errorPipe[2] = {-1, -1};
    if (errors != nullptr && pipe2(errorPipe, O_CLOEXEC) != 0) {
        end.startError = errno;
        close(report[0]);
        close(report[1]);
        return end;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        end.startError = errno;
        close(report[0]);
        close(report[1]);
        if (errors != nullptr) {
            close(errorPipe[0]);
            close(errorPipe[1]);
        }
        return end;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        close(report[0]);
        int err = 0;
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            if (!keepOutput) dup2(null, 1);
            if (null > 2) close(null);
        }
        if (errorPipe[1] >= 0) dup2(errorPipe[1], 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) err = errno;
        if (err == 0) {
            execv(path.c_str(), argv.data());
            err = errno;
        }
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    if (errors != nullptr) {
        // Read to its end (the program's end closes it), keeping the first 8 KiB.
        close(errorPipe[1]);
        char chunk[4096];
        for (;;) {
            ssize_t n = read(errorPipe[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (errors->size() < 8192) errors->append(chunk, static_cast<size_t>(n));
        }
        close(errorPipe[0]);
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof err)) {
        end.startError = err != 0 ? err : ENOEXEC;
        return end;
    }
    if (waited < 0) {
        end.startError = errno;
        return end;
    }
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

bool IsHostDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRunnableFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace dos
