// What the Windows files (platform_windows.cpp, platform_windows_replace.cpp,
// console_windows.cpp) share: <windows.h> as they all include it, and a few
// helpers.  No other file includes this.
#ifndef MATCONV_PLATFORM_WINDOWS_H
#define MATCONV_PLATFORM_WINDOWS_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

// The longest path Windows accepts, in UTF-16 units, with its NUL.
constexpr int widePathUnits = 32768;

// Records the reason of a failed Win32 call for systemReason: the system's
// message for the error, in UTF-8, without the period and line break it
// ends with.  The second takes GetLastError().
void failedWithError(DWORD error);
void failedWithLastError();

// The UTF-8 path as UTF-16 into out, units long: 1, or 0 with the reason set.
int widenPath(const char *path, wchar_t *out, int units);

// Opens whatever path names, following links, to look at it only.
HANDLE openForLooking(const wchar_t *path);

// Whether a Win32 error says that nothing is at a path.
bool notFound(DWORD error);

} // namespace platform

#endif
