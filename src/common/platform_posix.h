// What the POSIX files (platform_posix.cpp, platform_posix_replace.cpp)
// share, and what they ask of the pieces only some POSIX hosts have.
// platform_linux.cpp defines them with what only Linux offers;
// platform_posix_other.cpp defines them for every other POSIX host (macOS,
// the BSDs, Emscripten), where each does nothing or reports that it cannot.
// No other file includes this.
#ifndef MATCONV_PLATFORM_POSIX_H
#define MATCONV_PLATFORM_POSIX_H

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace platform {

// Longest path and link text handled, with its NUL.
#if defined(PATH_MAX)
constexpr std::size_t pathBytes = PATH_MAX;
#else
constexpr std::size_t pathBytes = 4096;
#endif

// Eight bytes from a random source of the system's own that needs no file
// (none where there is no such call): true when it had them.
bool systemRandomBits(std::uint64_t *bits);

// The temporary being written, and how far.
struct OutputProgress {
    int fd = -1;
    long long written = 0;  // bytes written so far
};

// A nameless temporary in the folder open as `folder`, with the given
// mode, that can later be given a name: its descriptor, or -1 where the
// host or the file system has no such files (the caller then makes a named
// one).
int openNameless(int folder, mode_t mode);

// Gives the nameless temporary fd the name `name` in `folder`: 0, or -1
// with errno set (EEXIST when the name is taken, to try another).
int linkNameless(int fd, int folder, const char *name);

// Direct writes: writes the whole blocks at the start of data straight to
// the disk where the file system allows, advancing data, size and out past
// what it wrote.  What is left, and everything where it is refused, the
// caller writes as usual.
void writeDirect(OutputProgress &out, const unsigned char *&data, std::size_t &size);

// Page advice for the big buffers: large pages for the `size` bytes at
// buffer, and the first `used` bytes faulted in for writing with one call.
void adviseLargePages(void *buffer, std::size_t size);
void populateForWriting(void *buffer, std::size_t used);

} // namespace platform

#endif
