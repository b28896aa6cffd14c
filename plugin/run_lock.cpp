#include "plugin/run_lock.h"

#include "ftn/ftn_module.h"
#include "platform/platform.h"
#include "plugin/status_line.h"

namespace {

int g_handle = -1;

// The run file is opened as it is, or made when it is not there; it is never
// emptied, for it holds the serials of earlier runs.
int OpenRunFile(const Text255& path, int& handle)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int code = dos::sys().open(path, dos::OpenMode::ReadWrite, handle);
        if (code != dos::kFileNotFound) return code;
        code = dos::sys().createNew(path, handle);
        // Made by another run meanwhile: open that one.
        if (code != dos::kFileExists) return code;
    }
    return dos::kAccessDenied;
}

}  // namespace

int TakeRunLock(const Text255& path)
{
    ReleaseRunLock();
    // A path cut at 255 characters would name another file.
    if (path.size() >= Text255::kMax) return dos::kPathNotFound;
    int handle = -1;
    int code = OpenRunFile(path, handle);
    if (code != dos::kOk) return code;
    code = dos::sys().lock(handle, false);
    if (code == dos::kSharingViolation) {
        DrawWaitingLine();
        code = dos::sys().lock(handle, true);
    }
    if (code != dos::kOk) {
        dos::sys().close(handle);
        return code;
    }
    g_handle = handle;
    ftn::UseSerialState(handle);
    ftn::NameSerialStore(path);
    return dos::kOk;
}

void ReleaseRunLock()
{
    if (g_handle < 0) return;
    ftn::UseSerialState(-1);
    dos::sys().close(g_handle);
    g_handle = -1;
}
