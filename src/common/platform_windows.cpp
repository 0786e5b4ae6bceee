// The platform layer on Windows: paths in UTF-16 (the run keeps them in
// UTF-8), files through the Win32 calls, and Ctrl+C through a console
// control handler.
// rand_s is declared only when this comes before the first C library header.
#define _CRT_RAND_S

#include "common/platform.h"
#include "common/platform_internal.h"
#include "common/platform_testing.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>

using platform::failedWithErrno;

const char *(*temporaryNameForAttempt)(int attempt) = nullptr;

namespace platform {

bool hostRandomBits(std::uint64_t *bits)
{
    unsigned int lo = 0;
    unsigned int hi = 0;
    if (rand_s(&lo) != 0 || rand_s(&hi) != 0)
        return false;
    *bits = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return true;
}

std::uint64_t hostProcessId() { return static_cast<std::uint64_t>(GetCurrentProcessId()); }

} // namespace platform

namespace {

// The longest path Windows accepts, in UTF-16 units, with its NUL.
constexpr int widePathUnits = 32768;

// The run state keeps paths in UTF-8 (see utf8Arguments).
constexpr UINT pathCodePage = CP_UTF8;

// The reason of a failed Win32 call: the system's message for the error,
// in UTF-8, without the period and line break it ends with.
void failedWithError(DWORD error)
{
    static char text[512];
    wchar_t wide[256];
    const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                       0, wide, sizeof wide / sizeof wide[0], nullptr);
    int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), text,
                                                static_cast<int>(sizeof text) - 1, nullptr, nullptr)
                          : 0;
    if (bytes <= 0)
        bytes = std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(error));
    else
        text[bytes] = '\0';
    for (std::size_t n = std::strlen(text); n > 0 && std::strchr(" \t\r\n.", text[n - 1]) != nullptr; --n)
        text[n - 1] = '\0';
    platform::failedWithText(text);
}

void failedWithLastError() { failedWithError(GetLastError()); }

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
            ExitProcess(0);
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

int widenPath(const char *path, wchar_t *out, int units)
{
    if (path[0] == '\0') {
        failedWithError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (MultiByteToWideChar(pathCodePage, MB_ERR_INVALID_CHARS, path, -1, out, units) > 0)
        return 1;
    failedWithLastError();
    return 0;
}

// Opens whatever path names, following links, to look at it only.
HANDLE openForLooking(const wchar_t *path)
{
    return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool notFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

void closeOutput()
{
    if (outHandle != INVALID_HANDLE_VALUE)
        CloseHandle(outHandle);
    outHandle = INVALID_HANDLE_VALUE;
}

} // namespace

char **utf8Arguments(int argc, wchar_t **argv)
{
    char **out = static_cast<char **>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char *)));
    if (out == nullptr)
        return nullptr;
    for (int i = 0; i < argc; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        out[i] = static_cast<char *>(std::calloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, 1));
        if (out[i] == nullptr)
            return nullptr;
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, out[i], bytes, nullptr, nullptr);
    }
    return out;
}

int seek64(std::FILE *fp, long long offset, int whence)
{
    if (_fseeki64(fp, offset, whence) == 0)
        return 0;
    failedWithErrno(errno);
    return -1;
}

long long tell64(std::FILE *fp)
{
    const long long at = _ftelli64(fp);
    if (at < 0)
        failedWithErrno(errno);
    return at;
}

std::FILE *openRegularForReading(const char *path)
{
    static wchar_t wide[widePathUnits];
    if (!widenPath(path, wide, widePathUnits))
        return nullptr;
    std::FILE *fp = _wfopen(wide, L"rb");
    if (fp == nullptr) {
        failedWithErrno(errno);
        return nullptr;
    }
    // Devices such as NUL or CON open like files; only a disk file counts.
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    if (GetFileType(h) != FILE_TYPE_DISK) {
        platform::failedWithText("Not a regular file");
        std::fclose(fp);
        return nullptr;
    }
    return fp;
}

int pathExists(const char *path)
{
    static wchar_t wide[widePathUnits];
    if (!widenPath(path, wide, widePathUnits))
        return 0;
    const HANDLE h = openForLooking(wide);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 1;
    }
    const DWORD error = GetLastError();
    if (notFound(error))
        return 0;
    failedWithError(error);
    return 1;
}

namespace {

// What a path names, for telling whether two paths name one file: a file
// that is there, by its volume and index, or else the folder and the name a
// new file would be created under.
struct PathIdentity {
    bool exists;
    DWORD volume;
    ULONGLONG index;  // the file's, or its folder's where it does not exist
    wchar_t name[widePathUnits];
};

bool identityOf(HANDLE h, PathIdentity *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL got = GetFileInformationByHandle(h, &info);
    if (!got)
        failedWithLastError();
    CloseHandle(h);
    if (!got)
        return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool identifyPath(const char *path, PathIdentity *id)
{
    static wchar_t wide[widePathUnits];
    if (!widenPath(path, wide, widePathUnits))
        return false;
    const HANDLE h = openForLooking(wide);
    if (h != INVALID_HANDLE_VALUE) {
        id->exists = true;
        return identityOf(h, id);
    }
    const DWORD error = GetLastError();
    if (!notFound(error)) {
        failedWithError(error);
        return false;
    }
    // Nothing there: the folder, everything up to the last separator (a
    // drive's current folder for "C:name"), and the name in it.
    std::size_t cut = 0;
    for (std::size_t i = 0; wide[i] != L'\0'; ++i) {
        if (wide[i] == L'\\' || wide[i] == L'/' || (i == 1 && wide[i] == L':'))
            cut = i + 1;
    }
    const wchar_t *base = wide + cut;
    if (base[0] == L'\0' || std::wcscmp(base, L".") == 0 || std::wcscmp(base, L"..") == 0) {
        failedWithError(ERROR_DIRECTORY);
        return false;
    }
    std::wcscpy(id->name, base);
    static wchar_t folder[widePathUnits];
    if (cut == 0) {
        std::wcscpy(folder, L".");
    } else {
        std::memcpy(folder, wide, cut * sizeof(wchar_t));
        folder[cut] = L'\0';
        if (folder[cut - 1] == L':') {
            folder[cut] = L'.';
            folder[cut + 1] = L'\0';
        }
    }
    const HANDLE f = openForLooking(folder);
    if (f == INVALID_HANDLE_VALUE) {
        failedWithLastError();
        return false;
    }
    id->exists = false;
    return identityOf(f, id);
}

} // namespace

int sameFile(const char *a, const char *b)
{
    static PathIdentity ia;
    static PathIdentity ib;
    if (!identifyPath(a, &ia) || !identifyPath(b, &ib))
        return 0;
    if (ia.exists != ib.exists || ia.volume != ib.volume || ia.index != ib.index)
        return 0;
    // Windows file systems match names without regard to case.
    return ia.exists || CompareStringOrdinal(ia.name, -1, ib.name, -1, TRUE) == CSTR_EQUAL ? 1 : 0;
}

int extendedLengthPath(const wchar_t *path, wchar_t *out, std::size_t units)
{
    static wchar_t full[widePathUnits];
    const wchar_t *prefix = L"\\\\?\\";
    const wchar_t *rest = nullptr;
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\??\\", 4) == 0) {
        // Taken by the system as it is, so kept as it is.
        prefix = L"";
        rest = path;
    } else {
        // As the system makes a plain path whole before it opens it: the
        // current folder (of the drive) in front of a relative path, "/"
        // as "\", "." and ".." resolved, trailing dots and blanks dropped.
        const DWORD n = GetFullPathNameW(path, widePathUnits, full, nullptr);
        if (n == 0 || n >= static_cast<DWORD>(widePathUnits))
            return 0;
        if (full[0] == L'\\' && full[1] == L'\\' && (full[2] == L'.' || full[2] == L'?') && full[3] == L'\\') {
            rest = full + 4;  // "\\.\C:\maps\x.mat"
        } else if (full[0] == L'\\' && full[1] == L'\\') {
            prefix = L"\\\\?\\UNC\\";  // "\\server\share\maps\x.mat"
            rest = full + 2;
        } else if (full[0] != L'\0' && full[1] == L':' && full[2] == L'\\') {
            rest = full;  // "C:\maps\x.mat"
        } else {
            return 0;
        }
    }
    const std::size_t prefixUnits = std::wcslen(prefix);
    const std::size_t restUnits = std::wcslen(rest);
    if (prefixUnits + restUnits + 1 > units)
        return 0;
    // rest may lie in out itself: move it into place first.
    std::wmemmove(out + prefixUnits, rest, restUnits + 1);
    std::wmemcpy(out, prefix, prefixUnits);
    return 1;
}

namespace {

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

void ignoreFileSizeSignal() {}

void prepareForFill(void *, std::size_t, std::size_t, FillBuffer) {}
