// The console on Windows: text in UTF-16 through WriteConsoleW, and the
// window of a run started by Explorer held open at the end.
#include "common/platform.h"
#include "common/platform_windows.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The console behind a standard handle, or nullptr when it is a file,
// pipe or NUL.
HANDLE consoleOf(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0 ? h : nullptr;
}

// Writes UTF-8 text to the console as UTF-16, with Windows line endings, as
// the C runtime's text mode would give them; 0 when the text cannot be
// converted or the console refuses it.
int writeToConsole(HANDLE console, std::FILE *stream, const char *text)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0)
        return 0;
    wchar_t *plain = static_cast<wchar_t *>(std::calloc(static_cast<std::size_t>(units), sizeof(wchar_t)));
    wchar_t *wide = static_cast<wchar_t *>(std::calloc(static_cast<std::size_t>(units) * 2, sizeof(wchar_t)));
    if (plain == nullptr || wide == nullptr) {
        std::free(plain);
        std::free(wide);
        return 0;
    }
    MultiByteToWideChar(CP_UTF8, 0, text, -1, plain, units);
    DWORD n = 0;
    for (const wchar_t *p = plain; *p != L'\0'; ++p) {
        if (*p == L'\n')
            wide[n++] = L'\r';
        wide[n++] = *p;
    }
    std::free(plain);
    // What went out through the C runtime goes first.
    std::fflush(stream);
    DWORD written = 0;
    const BOOL ok = WriteConsoleW(console, wide, n, &written, nullptr);
    std::free(wide);
    return ok ? 1 : 0;
}

// Runs after the last line of the run, while standard output is still open.
void holdIfOwnConsole()
{
    // The count of attached processes comes back even when the list does
    // not fit; only the count matters here.
    DWORD ids[2];
    const DWORD attached = GetConsoleProcessList(ids, 2);
    if (consoleHoldWanted(attached, consoleOf(STD_INPUT_HANDLE) != nullptr, consoleOf(STD_OUTPUT_HANDLE) != nullptr) ==
        0)
        return;
    std::printf("%s\n", consoleHoldPrompt);
    std::fflush(stdout);
    int c = 0;
    do
        c = std::getchar();
    while (c != '\n' && c != EOF);
}

} // namespace

void writeText(std::FILE *stream, const char *utf8)
{
    const HANDLE console =
        stream == stdout ? consoleOf(STD_OUTPUT_HANDLE) : stream == stderr ? consoleOf(STD_ERROR_HANDLE) : nullptr;
    if (console == nullptr || !writeToConsole(console, stream, utf8))
        std::fputs(utf8, stream);
}

void holdConsoleAtExit() { std::atexit(holdIfOwnConsole); }
