// Replacing a file on Windows without ever losing the one that was there:
// the target, the temporary beside it with the target's permissions and
// attributes, the rename, and the console control handler that must not
// leave a temporary behind.
#include "common/platform.h"
#include "common/platform_internal.h"
#include "common/platform_testing.h"
#include "common/platform_windows.h"

#include <cstdlib>
#include <cstring>

using platform::failedWithError;
using platform::failedWithLastError;
using platform::notFound;
using platform::openForLooking;
using platform::widenPath;
using platform::widePathUnits;

const char *(*temporaryNameForAttempt)(int attempt) = nullptr;

namespace {

// The target, first as given and, once it is known to be a file to create
// or replace, in its full "\\?\" form: the temporary's path is built from
// that form, so that wherever the system accepts the target's own path, it
// accepts the temporary's too, whatever their lengths.
wchar_t targetPath[widePathUnits];
wchar_t temporaryPath[widePathUnits];
HANDLE outHandle = INVALID_HANDLE_VALUE;
bool replacing = false;

// What the replacement keeps of the file it replaces: its hidden and system
// attributes, and its permissions (its DACL, as a self-relative security
// descriptor; nullptr when it could not be read).
constexpr DWORD keptAttributeBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
DWORD keptAttributes = 0;
PSECURITY_DESCRIPTOR keptSecurity = nullptr;

// The console control handler runs on a thread of its own.  This lock makes
// each step that changes whether the temporary exists, and the recording of
// that in temporaryNamed, one step for the handler: the exclusive create and
// the recording of the name, the rename and the clearing of it, the removal.
// The handler so finds either no temporary or one that is named.  The same
// lock makes the commit point one step: the rename of the run's result and
// the recording of it in holding.
CRITICAL_SECTION temporaryLock;
bool temporaryLockReady = false;
bool temporaryNamed = false;  // temporaryPath names a file of ours
bool holding = false;         // the run's result is in place

// Ctrl+C, Ctrl+Break and closing the console end the process; the temporary
// goes first.  It was opened with delete sharing, so it can be removed while
// the writer still holds it.  The handler waits for a step of the writer
// that is under way, and never gives the lock back: the default handling
// that follows ends the process, and until then the writer can neither
// create nor rename anything.  (A critical section, not a slimmer lock,
// because it may be entered again on this thread while the process ends.)
// Once the run's result is in place, the run has succeeded: Ctrl+C and
// Ctrl+Break are held off, and closing the console ends it with status 0.
BOOL WINAPI removeTemporaryOnInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    EnterCriticalSection(&temporaryLock);
    if (holding) {
        LeaveCriticalSection(&temporaryLock);
        if (event == CTRL_CLOSE_EVENT)
            ExitProcess(0);  // the status of a run that succeeded
        return TRUE;
    }
    if (temporaryNamed)
        DeleteFileW(temporaryPath);
    temporaryNamed = false;
    return FALSE;  // the default handling then ends the process as it always would
}

// Made by the first openTarget, which installs the handler.
void readyInterruptionHandling()
{
    if (temporaryLockReady)
        return;
    InitializeCriticalSection(&temporaryLock);
    temporaryLockReady = true;
    SetConsoleCtrlHandler(removeTemporaryOnInterrupt, TRUE);
}

void closeOutput()
{
    if (outHandle != INVALID_HANDLE_VALUE)
        CloseHandle(outHandle);
    outHandle = INVALID_HANDLE_VALUE;
}

// What path names, as openTarget sorts it, with targetPath made final.
TargetKind examineTarget(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK)
        return targetOther;
    if (!GetFileInformationByHandle(h, &info)) {
        failedWithLastError();
        return targetRefused;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return targetOther;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        // Write-protected, as a plain open for writing would find it.
        failedWithError(ERROR_ACCESS_DENIED);
        return targetRefused;
    }
    keptAttributes = info.dwFileAttributes & keptAttributeBits;
    const DWORD attributes = GetFileAttributesW(targetPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link: the file it finally names is replaced, the link stays.
        // Its final name comes in the "\\?\" form.
        static wchar_t finalPath[widePathUnits];
        const DWORD n = GetFinalPathNameByHandleW(h, finalPath, widePathUnits, FILE_NAME_NORMALIZED);
        if (n == 0 || n >= static_cast<DWORD>(widePathUnits)) {
            failedWithError(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
            return targetRefused;
        }
        std::memcpy(targetPath, finalPath, (n + 1) * sizeof(wchar_t));
    }
    return targetRegular;
}

} // namespace

TargetKind openTarget(const char *path)
{
    readyInterruptionHandling();
    discardTemporary();
    EnterCriticalSection(&temporaryLock);
    holding = false;  // a new replacement: Ctrl+C counts again
    LeaveCriticalSection(&temporaryLock);
    replacing = false;
    keptAttributes = 0;
    if (!widenPath(path, targetPath, widePathUnits))
        return targetRefused;

    TargetKind kind = targetRegular;
    const HANDLE h = openForLooking(targetPath);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!notFound(error)) {
            failedWithError(error);
            return targetRefused;
        }
        // A link whose file is missing: nothing is written through it.
        if (GetFileAttributesW(targetPath) != INVALID_FILE_ATTRIBUTES) {
            failedWithError(error);
            return targetRefused;
        }
        kind = targetMissing;
    } else {
        kind = examineTarget(h);
        CloseHandle(h);
    }
    // A file to create or replace is named from here on by its full form.
    // A device or folder keeps the name it was given: "NUL" is no file.
    if ((kind == targetMissing || kind == targetRegular) &&
        !extendedLengthPath(targetPath, targetPath, widePathUnits)) {
        failedWithError(ERROR_FILENAME_EXCED_RANGE);
        return targetRefused;
    }
    replacing = kind == targetRegular;
    return kind;
}

namespace {

// Whether this user may remove the target, which replacing it by a rename
// takes (a delete right on the file, or the folder's right to delete what
// it holds).  Asked before anything is made, as the read-only attribute is:
// the temporary gets the target's permissions, and if the rename were
// refused for them, the temporary could not be removed either.  A file that
// another program holds open is left to the rename to find.
bool mayRemoveTarget()
{
    const HANDLE h = CreateFileW(targetPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return true;
    failedWithError(ERROR_ACCESS_DENIED);
    return false;
}

// A DACL as GetFileSecurityW or GetKernelObjectSecurity hands it out (get
// asks once for the size, then for the descriptor), freed with free;
// nullptr when it cannot be had.
template <typename Get>
PSECURITY_DESCRIPTOR fetchSecurity(Get get)
{
    DWORD need = 0;
    get(nullptr, 0, &need);
    void *sd = need > 0 ? std::malloc(need) : nullptr;
    if (sd != nullptr && !get(sd, need, &need)) {
        std::free(sd);
        sd = nullptr;
    }
    return sd;
}

PSECURITY_DESCRIPTOR targetSecurity()
{
    return fetchSecurity([](PSECURITY_DESCRIPTOR sd, DWORD size, DWORD *need) {
        return GetFileSecurityW(targetPath, DACL_SECURITY_INFORMATION, sd, size, need);
    });
}

PSECURITY_DESCRIPTOR handleSecurity(HANDLE h)
{
    return fetchSecurity([h](PSECURITY_DESCRIPTOR sd, DWORD size, DWORD *need) {
        return GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, sd, size, need);
    });
}

// Gives the new temporary the permissions of the file it replaces, before
// any data goes in.  Where the volume keeps no permissions (FAT, exFAT)
// there is nothing to give.  The temporary usually has them already, both
// taking them from the folder; it is changed only where they differ, so
// that a share which refuses such changes still takes a file like the
// others.  true when the temporary is no more open than the target.
bool keepTargetSecurity()
{
    DWORD flags = 0;
    if (GetVolumeInformationByHandleW(outHandle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_PERSISTENT_ACLS) == 0)
        return true;
    if (keptSecurity == nullptr) {
        failedWithError(ERROR_ACCESS_DENIED);
        return false;
    }
    PSECURITY_DESCRIPTOR own = handleSecurity(outHandle);
    const DWORD keptBytes = GetSecurityDescriptorLength(keptSecurity);
    const bool same = own != nullptr && GetSecurityDescriptorLength(own) == keptBytes &&
                      std::memcmp(own, keptSecurity, keptBytes) == 0;
    std::free(own);
    if (same || SetKernelObjectSecurity(outHandle, DACL_SECURITY_INFORMATION, keptSecurity) != 0)
        return true;
    failedWithLastError();
    return false;
}

} // namespace

int openTemporary()
{
    std::free(keptSecurity);
    keptSecurity = nullptr;
    if (replacing) {
        if (!mayRemoveTarget())
            return 0;
        keptSecurity = targetSecurity();
    }

    // The temporary goes in the target's folder: everything up to the last
    // separator of its "\\?\" form, where "/" is none.
    std::size_t folder = 0;
    for (std::size_t i = 0; targetPath[i] != L'\0'; ++i) {
        if (targetPath[i] == L'\\')
            folder = i + 1;
    }
    // Read control and changing the permissions only to keep the target's;
    // the creator of a file has both.  The share mode keeps every other
    // program from reading or writing it while it is written.
    const DWORD access = GENERIC_WRITE | (replacing ? READ_CONTROL | WRITE_DAC : 0);
    // CREATE_NEW fails on any name that exists, and with
    // FILE_FLAG_OPEN_REPARSE_POINT a link there is that name, never the way
    // to where it leads (without it, a dangling link would be followed and
    // its target created).
    const DWORD flags = (keptAttributes != 0 ? keptAttributes : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT;
    for (int attempt = 0; outHandle == INVALID_HANDLE_VALUE; ++attempt) {
        if (attempt == platform::temporaryNameAttempts) {
            failedWithError(ERROR_FILE_EXISTS);
            return 0;
        }
        char random[platform::temporaryNameBytes];
        platform::makeTemporaryName(random);
        const char *name = temporaryNameForAttempt != nullptr ? temporaryNameForAttempt(attempt) : random;
        const std::size_t units = std::strlen(name);
        if (folder + units + 1 > static_cast<std::size_t>(widePathUnits)) {
            failedWithError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        std::memcpy(temporaryPath, targetPath, folder * sizeof(wchar_t));
        for (std::size_t i = 0; i <= units; ++i)
            temporaryPath[folder + i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
        EnterCriticalSection(&temporaryLock);
        outHandle = CreateFileW(temporaryPath, access, FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags, nullptr);
        const DWORD error = GetLastError();
        if (outHandle != INVALID_HANDLE_VALUE)
            temporaryNamed = true;
        LeaveCriticalSection(&temporaryLock);
        if (outHandle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            failedWithError(error);
            return 0;
        }
    }
    if (replacing && !keepTargetSecurity()) {
        discardTemporary();
        return 0;
    }
    return 1;
}

int openInPlace()
{
    outHandle = CreateFileW(targetPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (outHandle == INVALID_HANDLE_VALUE) {
        failedWithLastError();
        return 0;
    }
    return 1;
}

int writeOutput(const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        const BOOL wrote = WriteFile(outHandle, data, chunk, &written, nullptr);
        if (!wrote || written == 0) {
            failedWithError(wrote ? ERROR_WRITE_FAULT : GetLastError());
            return 0;
        }
        data += written;
        size -= written;
    }
    return 1;
}

int finishTemporary()
{
    const BOOL flushed = FlushFileBuffers(outHandle);
    const DWORD flushError = GetLastError();
    const BOOL closed = CloseHandle(outHandle);
    outHandle = INVALID_HANDLE_VALUE;
    if (!flushed || !closed) {
        failedWithError(!flushed ? flushError : GetLastError());
        discardTemporary();
        return 0;
    }
    return 1;
}

int replaceTarget(Completion completion)
{
    EnterCriticalSection(&temporaryLock);
    const BOOL moved = MoveFileExW(temporaryPath, targetPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    const DWORD error = GetLastError();
    if (moved) {
        temporaryNamed = false;
        holding = completion == completesRun;
    }
    LeaveCriticalSection(&temporaryLock);
    if (!moved) {
        failedWithError(error);
        discardTemporary();
        return 0;
    }
    return 1;
}

int closeInPlace(Completion completion)
{
    EnterCriticalSection(&temporaryLock);
    const BOOL closed = CloseHandle(outHandle);
    const DWORD error = GetLastError();
    holding = closed && completion == completesRun;
    LeaveCriticalSection(&temporaryLock);
    outHandle = INVALID_HANDLE_VALUE;
    if (!closed) {
        failedWithError(error);
        return 0;
    }
    return 1;
}

void discardTemporary()
{
    closeOutput();
    if (!temporaryLockReady)
        return;  // nothing was ever made
    EnterCriticalSection(&temporaryLock);
    if (temporaryNamed)
        DeleteFileW(temporaryPath);
    temporaryNamed = false;
    LeaveCriticalSection(&temporaryLock);
}

