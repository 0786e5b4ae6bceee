// The POSIX hosts other than Linux (macOS, the BSDs, Emscripten): none of
// the pieces platform_linux.cpp gives Linux.  The temporary's random name
// comes from /dev/urandom, temporaries are always named, every write goes
// through the page cache and the flush before the rename writes it all, and
// the big buffers fill page by page.
#include "common/platform_posix.h"

#include <cerrno>

namespace platform {

// The random bits come from /dev/urandom.
bool systemRandomBits(std::uint64_t *) { return false; }

int openNameless(int, mode_t) { return -1; }

int linkNameless(int, int, const char *)
{
    errno = ENOTSUP;
    return -1;
}

void writeDirect(OutputProgress &, const unsigned char *&, std::size_t &) {}

void adviseLargePages(void *, std::size_t) {}

void populateForWriting(void *, std::size_t) {}

} // namespace platform
