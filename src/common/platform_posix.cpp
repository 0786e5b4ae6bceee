// The platform layer on POSIX hosts: Linux, macOS, the BSDs, Emscripten.
// This file reads files and tells paths apart; platform_posix_replace.cpp
// replaces files.  What only Linux has comes from platform_linux.cpp,
// through the few calls of platform_posix.h; platform_posix_other.cpp
// stands in for it elsewhere.
#include "common/platform.h"
#include "common/platform_internal.h"
#include "common/platform_posix.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using platform::failedWithErrno;
using platform::failedWithText;
using platform::pathBytes;

namespace platform {

bool hostRandomBits(std::uint64_t *bits)
{
    if (systemRandomBits(bits))
        return true;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = read(fd, bits, sizeof *bits);
    close(fd);
    return got == static_cast<ssize_t>(sizeof *bits);
}

std::uint64_t hostProcessId() { return static_cast<std::uint64_t>(getpid()); }

} // namespace platform

namespace {

// The text for a file that is there but is no regular file.
const char *const notRegularFile = "Not a regular file";

} // namespace

int seek64(std::FILE *fp, long long offset, int whence)
{
    if (fseeko(fp, static_cast<off_t>(offset), whence) == 0)
        return 0;
    failedWithErrno(errno);
    return -1;
}

long long tell64(std::FILE *fp)
{
    const long long at = static_cast<long long>(ftello(fp));
    if (at < 0)
        failedWithErrno(errno);
    return at;
}

std::FILE *openRegularForReading(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        errno == ENXIO ? failedWithText(notRegularFile) : failedWithErrno(errno);  // ENXIO: a socket
        return nullptr;
    }
    struct stat st;
    const bool examined = fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        if (!examined)
            failedWithErrno(errno);
        else if (S_ISDIR(st.st_mode))
            failedWithErrno(EISDIR);
        else
            failedWithText(notRegularFile);
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *fp = fdopen(fd, "rb");
    if (fp == nullptr) {
        failedWithErrno(errno);
        close(fd);
    }
    return fp;
}

int pathExists(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0)
        return 1;
    if (errno == ENOENT || errno == ENOTDIR)
        return 0;
    failedWithErrno(errno);
    return 1;
}

namespace {

// What a path names, for telling whether two paths name one file: a file
// that is there, by its device and inode, or else the folder and the name a
// new file would be created under.
struct PathIdentity {
    bool exists;
    dev_t device;
    ino_t inode;  // the file's, or its folder's where it does not exist
    char name[pathBytes];
};

#if defined(O_PATH)
constexpr int lookingAtFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int lookingAtFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Follows the links of a path that names nothing by hand, to the name in a
// folder that a new file would get, as the writer does.
bool identifyMissing(const char *path, PathIdentity *id)
{
    char current[pathBytes];
    if (std::strlen(path) >= sizeof current) {
        failedWithErrno(ENAMETOOLONG);
        return false;
    }
    std::strcpy(current, path);
    int at = AT_FDCWD;
    bool found = false;
    int error = ELOOP;  // the reason when no step below fails first
    for (int hops = 0; hops <= platform::maxLinkHops && !found; ++hops) {
        const char *slash = std::strrchr(current, '/');
        const char *base = slash != nullptr ? slash + 1 : current;
        const bool folderName = base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0;
        if (folderName || std::strlen(base) >= sizeof id->name) {
            error = folderName ? EISDIR : ENAMETOOLONG;
            break;
        }
        char folderPath[pathBytes];
        if (slash == nullptr) {
            std::strcpy(folderPath, ".");
        } else {
            const std::size_t len = slash == current ? 1 : static_cast<std::size_t>(slash - current);
            std::memcpy(folderPath, current, len);
            folderPath[len] = '\0';
        }
        const int folder = openat(at, folderPath, lookingAtFolder);
        error = errno;
        if (at != AT_FDCWD)
            close(at);
        at = folder;
        if (folder < 0)
            break;
        std::strcpy(id->name, base);
        struct stat entry;
        if (fstatat(folder, id->name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            struct stat folderStat;
            if (errno == ENOENT && fstat(folder, &folderStat) == 0) {
                id->exists = false;
                id->device = folderStat.st_dev;
                id->inode = folderStat.st_ino;
                found = true;
            }
            break;
        }
        if (!S_ISLNK(entry.st_mode)) {
            // Made meanwhile: compared as the file it now is.
            id->exists = true;
            id->device = entry.st_dev;
            id->inode = entry.st_ino;
            found = true;
            break;
        }
        const ssize_t n = readlinkat(folder, id->name, current, sizeof current);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof current) {
            error = n < 0 ? errno : ENAMETOOLONG;
            break;
        }
        current[n] = '\0';
    }
    if (at >= 0 && at != AT_FDCWD)
        close(at);
    if (!found)
        failedWithErrno(error);
    return found;
}

bool identifyPath(const char *path, PathIdentity *id)
{
    struct stat st;
    if (stat(path, &st) == 0) {
        id->exists = true;
        id->device = st.st_dev;
        id->inode = st.st_ino;
        return true;
    }
    if (errno != ENOENT) {
        failedWithErrno(errno);
        return false;
    }
    // Nothing there, or a dangling link.
    return identifyMissing(path, id);
}

} // namespace

int sameFile(const char *a, const char *b)
{
    static PathIdentity ia;
    static PathIdentity ib;
    if (!identifyPath(a, &ia) || !identifyPath(b, &ib))
        return 0;
    if (ia.exists != ib.exists || ia.device != ib.device || ia.inode != ib.inode)
        return 0;
    return ia.exists || std::strcmp(ia.name, ib.name) == 0 ? 1 : 0;
}

void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void prepareForFill(void *buffer, std::size_t size, std::size_t used, FillBuffer which)
{
    // The destination's buffer in large pages, the source's in 4 KiB pages,
    // both faulted in at once (see platform_linux.cpp for why).
    if (which == fillDestination)
        platform::adviseLargePages(buffer, size);
    platform::populateForWriting(buffer, used);
}
