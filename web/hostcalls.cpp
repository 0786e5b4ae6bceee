// Two system calls that the platform layer uses on POSIX hosts and that
// Emscripten's C library declares without providing.  In the browser they
// answer as a kernel without them would, and the program takes its usual
// way round: random bytes from /dev/urandom (which Emscripten backs with the
// browser's crypto.getRandomValues), and no early writeback, which an
// in-memory file system has no use for.
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/types.h>

extern "C" {

ssize_t getrandom(void *, size_t, unsigned)
{
    errno = ENOSYS;
    return -1;
}

int sync_file_range(int, off_t, off_t, unsigned)
{
    errno = ENOSYS;
    return -1;
}

}
