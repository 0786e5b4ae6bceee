// The console on POSIX hosts: a terminal takes UTF-8 as it is, and no
// window closes when a run ends.
#include "common/platform.h"

#include <cstdio>

void writeText(std::FILE *stream, const char *utf8) { std::fputs(utf8, stream); }

void holdConsoleAtExit() {}
