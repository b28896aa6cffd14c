#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix_internal.h"

extern char** environ;

namespace dos {

ChildEnd RunChild(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                  bool keepOutput, std::string* errors)
{
    ChildEnd end;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int errorPipe[2] = {-1, -1};
    if (errors != nullptr && pipe2(errorPipe, O_CLOEXEC) != 0) {
        end.startError = errno;
        return end;
    }
    // posix_spawn: the child shares our memory until its exec (no copy of
    // the page tables), and an exec that fails comes back as its result.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!keepOutput) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors != nullptr) posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (errors != nullptr) {
        close(errorPipe[1]);
        // Read to its end (the program's end closes it), keeping the first 8 KiB.
        char chunk[4096];
        while (started == 0) {
            ssize_t n = read(errorPipe[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (errors->size() < 8192) errors->append(chunk, static_cast<size_t>(n));
        }
        close(errorPipe[0]);
    }
    if (started != 0) {
        end.startError = started;
        return end;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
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

bool IsHostDirectory(const std::string& path) { return internal::IsDirectory(path); }

bool IsRunnableFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace dos
