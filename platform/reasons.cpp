/*
 * Puts failures into words for standard error: an error code becomes a fixed phrase, a DOS path
 * becomes its host path, and Cannot joins the two into one sentence that Say can write out. The
 * path mapping and the writing go through dos::sys(), while the phrases depend on the code alone.
 */
#include "platform/reasons.h"

#include "platform/platform.h"

namespace dos {

// Hands back string literals: the pointer stays valid for the whole run, is never null and is not
// the caller's to free.
const char* ErrorWords(int dosError)
{
    switch (dosError) {
    case dos::kInvalidFunction: return "not supported here";
    case dos::kFileNotFound: return "file not found";
    case dos::kPathNotFound: return "path not found";
    case dos::kTooManyOpenFiles: return "too many open files";
    case dos::kAccessDenied: return "access denied";
    case dos::kInvalidHandle: return "invalid handle";
    case dos::kNotEnoughMemory: return "not enough memory";
    case dos::kInvalidDrive: return "invalid drive";
    case dos::kNotSameDevice: return "not the same device";
    case dos::kNoMoreFiles: return "no more files";
    case dos::kWriteProtect: return "write-protected";
    case dos::kDriveNotReady: return "drive not ready";
    // Only the run file's state carries a check value.
    case dos::kDataError: return "data error (its check value is wrong)";
    case dos::kSeekError: return "seek error";
    case dos::kGeneralFailure: return "general failure";
    case dos::kSharingViolation: return "in use by another program";
    case dos::kFileExists: return "file exists";
    case dos::kDiskRead: return "disk read error";
    case dos::kDiskWrite: return "disk write error (disk full?)";
    case dos::kNotAssigned: return "file not assigned";
    case dos::kNotOpen: return "file not open";
    // Only the run lock waits: its wait limit is ten minutes.
    case dos::kWaitTimedOut: return "another run has held it for ten minutes";
    case dos::kWaitBroken: return "the wait was broken off";
    default: return "failure";
    }
}

std::string Named(const common::Text255& dosPath)
{
    return dos::sys().hostPath(dosPath);
}

std::string Cannot(const char* action, const common::Text255& dosPath, int dosError)
{
    // The number follows the words because every code without a phrase of its own reads "failure";
    // only the number tells those apart.
    return std::string(action) + " " + Named(dosPath) + ": " + ErrorWords(dosError) + " (DOS error " +
           std::to_string(dosError) + ")";
}

void Say(const char* program, const std::string& text)
{
    // Built whole and handed over in one errorWrite call; a line end already in the text would
    // leave an empty line behind it.
    std::string line = std::string(program) + ": " + text + "\n";
    dos::sys().errorWrite(line.data(), line.size());
}

}  // namespace dos
