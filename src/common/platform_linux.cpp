// What only Linux has, for platform_posix.cpp: the nameless temporary
// (O_TMPFILE, named at the end with linkat), and the mechanisms that make a
// run faster there: direct writes and page advice.  Each
// mechanism is one function below, so that it can be judged and removed on
// its own.
#include "common/platform_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Kernels from 5.14 know this; older C library headers may not.  An older
// kernel refuses it, which populateForWriting allows for.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform {

namespace {

// A nameless file can be given a name by its descriptor, directly where the
// process may (AT_EMPTY_PATH needs a privilege on older kernels), or through
// /proc.  Without either it is no use.
void procPath(char *out, std::size_t size, int fd) { std::snprintf(out, size, "/proc/self/fd/%d", fd); }

// Naming by descriptor alone (AT_EMPTY_PATH) takes CAP_DAC_READ_SEARCH on
// kernels before 6.10, which root holds except in a container that drops
// it, such as Docker's default set.
bool mayNameByDescriptor()
{
    __user_cap_header_struct header;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    std::memset(&header, 0, sizeof header);
    std::memset(data, 0, sizeof data);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective & CAP_TO_MASK(CAP_DAC_READ_SEARCH)) != 0;
}

bool canNameNameless(int fd)
{
    char proc[64];
    char seen[16];
    procPath(proc, sizeof proc, fd);
    // With the capability no /proc look-up is needed; without it, /proc
    // must be there to name the file through, or the file could never be
    // named after its data went in.
    return mayNameByDescriptor() || readlink(proc, seen, sizeof seen) > 0;
}

} // namespace

bool systemRandomBits(std::uint64_t *bits)
{
    // getrandom, called by its number: C libraries before glibc 2.25 lack
    // the wrapper.
    return syscall(SYS_getrandom, bits, sizeof *bits, 0) == static_cast<long>(sizeof *bits);
}

// ---------------------------------------------------------------------------
// The nameless temporary

int openNameless(int folder, mode_t mode)
{
    const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && !canNameNameless(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

int linkNameless(int fd, int folder, const char *name)
{
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    char proc[64];
    procPath(proc, sizeof proc, fd);
    return linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW);
}

// ---------------------------------------------------------------------------
// Direct writes
//
// Where the file system allows, the whole blocks of a temporary go from the
// buffer straight to the disk (O_DIRECT): no copy into the page cache and no
// fresh memory to hold one, which on a virtual machine is often the slowest
// part of a run, and nothing left for the flush but the metadata.  Measured
// alone (bench/ablate, 201 rounds): without it a 64 MiB map took 27% longer
// (median; 90th percentile +113%), a 4096 x 4096 bitmap 13%, 1 MiB 10%.
// Only data
// that starts on a block, at a file offset on a block, goes this way; what is
// left, and everything where the file system or the device refuses, goes
// through the page cache as always.

void writeDirect(OutputProgress &out, const unsigned char *&data, std::size_t &size)
{
    constexpr std::size_t directBlockBytes = 4096;
    if (size < directBlockBytes || reinterpret_cast<std::uintptr_t>(data) % directBlockBytes != 0 ||
        out.written % static_cast<long long>(directBlockBytes) != 0)
        return;
    const int flags = fcntl(out.fd, F_GETFL);
    if (flags < 0 || fcntl(out.fd, F_SETFL, flags | O_DIRECT) != 0)
        return;
    std::size_t whole = size & ~(directBlockBytes - 1);
    while (whole > 0) {
        const ssize_t n = write(out.fd, data, whole);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            out.written += n;
        }
        // Refused (or failed), or stopped inside a block: the page cache
        // takes over from here, and reports a failure that is real.
        if (n <= 0 || static_cast<std::size_t>(n) % directBlockBytes != 0)
            break;
        whole -= static_cast<std::size_t>(n);
    }
    fcntl(out.fd, F_SETFL, flags);
}

// ---------------------------------------------------------------------------
// Page advice
//
// The destination's buffer in large pages, the source's in 4 KiB pages, both
// faulted in at once.  Large pages for both had the fastest median but a
// slow run in about one of ten on a virtual machine, where a large page the
// guest has not used lately must be backed afresh by the host; the source's
// 4 KiB pages are recycled from what was just freed.  Measured alone
// (bench/ablate, 201 rounds), without them: large pages, a 64 MiB map 33%
// slower (median), a 4096 x 4096 bitmap 26%, 1 MiB 10%; faulting in at
// once, 7%, 5% and 4%.

void adviseLargePages(void *buffer, std::size_t size)
{
    // Every large page lying wholly inside the buffer; 2 MiB on x86-64 and
    // on arm64 with 4 KiB pages.  The advice commits no memory by itself.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t large = std::uintptr_t{1} << 21;
    const std::uintptr_t first = (begin + large - 1) & ~(large - 1);
    const std::uintptr_t last = (begin + size) & ~(large - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

void populateForWriting(void *buffer, std::size_t used)
{
    // The pages the used part touches, faulted in by the kernel in one pass.
    // Kernels before 5.14 refuse this; the buffer then fills page by page.
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || used == 0)
        return;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t from = begin & ~(page - 1);
    const std::uintptr_t to = (begin + used + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}

} // namespace platform
