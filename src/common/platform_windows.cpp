// The platform layer on Windows: paths in UTF-16 (the run keeps them in
// UTF-8), files read through the C runtime, and paths told apart.
// platform_windows_replace.cpp replaces files.
// rand_s is declared only when this comes before the first C library header.
#define _CRT_RAND_S

#include "common/platform.h"
#include "common/platform_internal.h"
#include "common/platform_windows.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <io.h>

using platform::failedWithErrno;
using platform::failedWithError;
using platform::failedWithLastError;
using platform::notFound;
using platform::openForLooking;
using platform::widenPath;
using platform::widePathUnits;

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

void failedWithError(DWORD error)
{
    static char text[512];
    wchar_t wide[256];
    const DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                       0, wide, static_cast<DWORD>(sizeof wide / sizeof wide[0]), nullptr);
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

int widenPath(const char *path, wchar_t *out, int units)
{
    if (path[0] == '\0') {
        failedWithError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // The run state keeps paths in UTF-8 (see utf8Arguments).
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out, units) > 0)
        return 1;
    failedWithLastError();
    return 0;
}

HANDLE openForLooking(const wchar_t *path)
{
    return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool notFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

} // namespace platform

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

void ignoreFileSizeSignal() {}

void prepareForFill(void *, std::size_t, std::size_t, FillBuffer) {}
