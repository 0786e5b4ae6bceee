// The console text and the held console window that are the same on every
// host; console_posix.cpp and console_windows.cpp hold what is not.
#include "common/platform.h"

#include <cstdio>
#include <cstdlib>

const char *const consoleHoldPrompt = "Press Enter to close this window.";

int consoleHoldWanted(unsigned long attachedProcesses, int inputIsConsole, int outputIsConsole)
{
    return attachedProcesses == 1 && inputIsConsole != 0 && outputIsConsole != 0 ? 1 : 0;
}

void printWithName(const char *fmt, const char *name)
{
    const int bytes = std::snprintf(nullptr, 0, fmt, name);
    char *text = bytes >= 0 ? static_cast<char *>(std::malloc(static_cast<std::size_t>(bytes) + 1)) : nullptr;
    if (text == nullptr) {
        std::printf(fmt, name);
        return;
    }
    std::snprintf(text, static_cast<std::size_t>(bytes) + 1, fmt, name);
    writeText(stdout, text);
    std::free(text);
}
