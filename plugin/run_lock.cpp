#include "plugin/run_lock.h"

#include "ftn/serial_store.h"
#include "platform/platform.h"
#include "plugin/status_line.h"

namespace plugin {

namespace {

// The run file is opened as it is, or made when it is not there; it is never
// emptied, for it holds the serials of earlier runs. A symbolic link in its
// place is refused, never followed (nor is its target made).
int OpenRunFile(const common::Text255& path, int& handle, bool& made)
{
    made = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int code = dos::sys().openNoLink(path, dos::OpenMode::ReadWrite, handle);
        if (code != dos::kFileNotFound) return code;
        code = dos::sys().createNew(path, handle);
        made = code == dos::kOk;
        // Made by another program meanwhile: open that one.
        if (code != dos::kFileExists) return code;
    }
    return dos::kAccessDenied;
}

}  // namespace

common::Text255 RunFilePath(const common::Text255& hostDir) { return hostDir + "PLUGINS\\vorlane.run"; }

RunLock TakeRunLock(const common::Text255& hostDir, ftn::SerialStore& serials)
{
    RunLock result;
    const common::Text255 dir = hostDir + "PLUGINS\\";
    const common::Text255 path = RunFilePath(hostDir);
    // A path cut at 255 characters would name another file.
    if (path.size() >= common::Text255::kMax) {
        result.code = dos::kPathNotFound;
        result.failedAt = path;
        return result;
    }
    result.failedAt = dir;
    int dirHandle = -1;
    int code = dos::sys().openDirectory(dir, dirHandle);
    if (code == dos::kOk) {
        code = dos::sys().lock(dirHandle, false);
        if (code == dos::kSharingViolation) {
            DrawWaitingLine();
            code = dos::sys().lock(dirHandle, true);
        }
        if (code != dos::kOk) dos::sys().close(dirHandle);
    }
    if (code != dos::kOk) {
        result.code = code;
        return result;
    }
    int handle = -1;
    bool made = false;
    code = OpenRunFile(path, handle, made);
    if (code != dos::kOk) {
        dos::sys().close(dirHandle);
        result.code = code;
        result.failedAt = path;
        return result;
    }
    result.dirHandle = dirHandle;
    result.runFile = handle;
    result.failedAt = common::Text255();
    result.stateCode = serials.use(handle, path, made, dirHandle);
    return result;
}

void ReleaseRunLock(RunLock& lock, ftn::SerialStore& serials)
{
    if (lock.runFile >= 0) {
        serials.use(-1);
        dos::sys().close(lock.runFile);
        lock.runFile = -1;
    }
    if (lock.dirHandle >= 0) {
        dos::sys().close(lock.dirHandle);
        lock.dirHandle = -1;
    }
}

}  // namespace plugin
