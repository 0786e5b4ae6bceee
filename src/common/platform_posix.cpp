// The platform layer on POSIX hosts: Linux, macOS, the BSDs, Emscripten.
// What only Linux has comes from platform_linux.cpp, through the few calls
// of platform_posix.h; platform_posix_other.cpp stands in for it elsewhere.
#include "common/platform.h"
#include "common/platform_internal.h"
#include "common/platform_posix.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// The system's random source, where the C library declares it.
#if defined(__has_include)
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define MATCONV_HAVE_GETRANDOM 1
#endif
#endif

using platform::failedWithErrno;
using platform::failedWithText;

namespace platform {

bool hostRandomBits(std::uint64_t *bits)
{
#if defined(MATCONV_HAVE_GETRANDOM)
    if (getrandom(bits, sizeof *bits, 0) == static_cast<ssize_t>(sizeof *bits))
        return true;
#endif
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

// Longest path and link text handled, with its NUL.
#if defined(PATH_MAX)
constexpr std::size_t pathBytes = PATH_MAX;
#else
constexpr std::size_t pathBytes = 4096;
#endif

// The text for a file that is there but is no regular file.
const char *const notRegularFile = "Not a regular file";

// The target: its folder, open, and its name in that folder.
int targetFolder = -1;
bool syncFolder = false;
char targetName[pathBytes];
struct stat targetStat;
bool replacing = false;

// The file being written.  Only a temporary, which is flushed at its end,
// is written in pieces and directly (a device or pipe gets each write
// whole).
platform::OutputProgress out;
bool writingTemporary = false;
bool nameless = false;
char temporaryName[platform::temporaryNameBytes];

// What the interruption handler removes: the name in the folder, while the
// file there is ours.  Both are set with the interruptions blocked.
volatile std::sig_atomic_t temporaryNamed = 0;
volatile std::sig_atomic_t signalFolder = -1;

const int cleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the temporary, then ends the process as the signal would have.
void removeTemporaryAndDie(int sig)
{
    if (temporaryNamed)
        unlinkat(static_cast<int>(signalFolder), temporaryName, 0);
    // sigaction, unlike signal, may be called in a handler.  The signal is
    // held until the handler returns, and then ends the process.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void interruptionMask(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : cleanedSignals)
        sigaddset(set, sig);
}

// A signal that was ignored when the program started (nohup, a background
// job) stays ignored.
void installInterruptionCleanup()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : cleanedSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = removeTemporaryAndDie;
        interruptionMask(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Holds off the interruptions while the temporary's name changes hands.
// At a commit point, a write to a pipe nobody reads (SIGPIPE) too: such a
// write then fails with EPIPE, which the trace's stream keeps to itself.
void blockInterruptions(sigset_t *saved, bool commitPoint = false)
{
    sigset_t set;
    interruptionMask(&set);
    if (commitPoint)
        sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_BLOCK, &set, saved);
}

void restoreInterruptions(const sigset_t *saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

// The run's result is in place: what was blocked for its last step stays
// blocked, and a signal that came meanwhile is never delivered, until the
// next replacement starts (endHold) or, in the program, until it ends.
bool holding = false;
sigset_t maskBeforeHold;

void holdFrom(const sigset_t *saved)
{
    maskBeforeHold = *saved;
    holding = true;
}

void endHold()
{
    if (holding)
        restoreInterruptions(&maskBeforeHold);
    holding = false;
}

void closeTargetFolder()
{
    if (targetFolder >= 0)
        close(targetFolder);
    targetFolder = -1;
    signalFolder = -1;
}

// Opens the folder `len` bytes of `path` name, relative to `at`; an empty
// folder part means the folder `at` stands for.  Replaces the folder held.
bool openFolder(int at, const char *path, std::size_t len)
{
    char folder[pathBytes];
    if (len == 0) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        if (len >= sizeof folder) {
            failedWithErrno(ENAMETOOLONG);
            return false;
        }
        std::memcpy(folder, path, len);
        folder[len] = '\0';
    }
    int fd = openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool canSync = fd >= 0;
#if defined(O_PATH)
    // A folder this user may write into but not list: still usable, though
    // it cannot be flushed.
    if (fd < 0 && errno == EACCES)
        fd = openat(at, folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd < 0) {
        failedWithErrno(errno);
        return false;
    }
    closeTargetFolder();
    targetFolder = fd;
    syncFolder = canSync;
    return true;
}

// Splits path at its last "/" into the folder, which it opens relative to
// `at`, and the name, which it keeps.  A name that is empty, "." or ".."
// stands for a folder, which is never a file to write.
bool takeFolderAndName(int at, const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    const std::size_t folderLen = slash == nullptr ? 0 : (slash == path ? 1 : static_cast<std::size_t>(slash - path));
    const std::size_t baseLen = std::strlen(base);
    if (baseLen >= sizeof targetName) {
        failedWithErrno(ENAMETOOLONG);
        return false;
    }
    if (baseLen == 0 || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        failedWithErrno(EISDIR);
        return false;
    }
    if (!openFolder(at, path, folderLen))
        return false;
    std::memcpy(targetName, base, baseLen + 1);
    return true;
}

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
        failedWithErrno(errno);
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

TargetKind openTarget(const char *path)
{
    discardTemporary();
    endHold();
    replacing = false;
    if (!takeFolderAndName(AT_FDCWD, path))
        return targetRefused;

    for (int hops = 0;; ++hops) {
        if (fstatat(targetFolder, targetName, &targetStat, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there is a new file, unless a link led here: nothing
            // is written through a dangling link.
            if (errno == ENOENT && hops == 0)
                return targetMissing;
            failedWithErrno(errno);
            return targetRefused;
        }
        if (!S_ISLNK(targetStat.st_mode))
            break;
        if (hops == platform::maxLinkHops) {
            failedWithErrno(ELOOP);
            return targetRefused;
        }
        // The link stays; the file it names is what gets replaced.  Its text
        // counts from the link's own folder.
        char link[pathBytes];
        const ssize_t n = readlinkat(targetFolder, targetName, link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) {
            failedWithErrno(n < 0 ? errno : ENAMETOOLONG);
            return targetRefused;
        }
        link[n] = '\0';
        if (!takeFolderAndName(targetFolder, link))
            return targetRefused;
    }
    if (!S_ISREG(targetStat.st_mode))
        return targetOther;
    // Write-protected for this user's effective ids, as a plain open for
    // writing would find it; root still may.
#if defined(AT_EACCESS)
    constexpr int accessFlags = AT_EACCESS;
#else
    constexpr int accessFlags = 0;
#endif
    if (faccessat(targetFolder, targetName, W_OK, accessFlags) != 0) {
        failedWithErrno(errno);
        return targetRefused;
    }
    replacing = true;
    return targetRegular;
}

int openTemporary()
{
    writingTemporary = true;
    out.written = out.kicked = 0;
    installInterruptionCleanup();
    signalFolder = targetFolder;
    // Never more open than the file it replaces; a new file gets what a
    // plain create would give it, after the umask or the folder's ACL.
    const mode_t createMode = replacing ? 0600 : 0666;
    out.fd = platform::openNameless(targetFolder, createMode);
    nameless = out.fd >= 0;
    for (int attempt = 0; out.fd < 0; ++attempt) {
        if (attempt == platform::temporaryNameAttempts) {
            failedWithErrno(EEXIST);
            return 0;
        }
        sigset_t saved;
        blockInterruptions(&saved);
        platform::makeTemporaryName(temporaryName);
        const int fd = openat(targetFolder, temporaryName,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, createMode);
        const int error = errno;
        if (fd >= 0) {
            out.fd = fd;
            temporaryNamed = 1;
        }
        restoreInterruptions(&saved);
        if (fd < 0 && error != EEXIST) {
            failedWithErrno(error);
            return 0;
        }
    }
    if (replacing) {
        // Owner first: changing it clears the set-id bits the mode brings.
        if (geteuid() == 0 && fchown(out.fd, targetStat.st_uid, targetStat.st_gid) != 0) {
            // Kept as this user's file where the file system refuses.
        }
        if (fchmod(out.fd, targetStat.st_mode & 07777) != 0) {
            failedWithErrno(errno);
            discardTemporary();
            return 0;
        }
    }
    return 1;
}

int openInPlace()
{
    writingTemporary = false;
    out.fd = openat(targetFolder, targetName, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (out.fd < 0) {
        failedWithErrno(errno);
        return 0;
    }
    return 1;
}

int writeOutput(const unsigned char *data, std::size_t size)
{
    if (writingTemporary)
        platform::writeDirect(out, data, size);
    while (size > 0) {
        const std::size_t piece =
            writingTemporary && size > platform::writebackPieceBytes ? platform::writebackPieceBytes : size;
        const ssize_t n = write(out.fd, data, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing and names no error cannot go on.
            failedWithErrno(n < 0 ? errno : EIO);
            return 0;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        out.written += n;
        if (writingTemporary)
            platform::startWriteback(out);
    }
    return 1;
}

namespace {

// Gives the nameless temporary its name, just before the rename, with its
// data on the disk.  1 on success.
int nameTemporary()
{
    for (int attempt = 0; attempt < platform::temporaryNameAttempts; ++attempt) {
        sigset_t saved;
        blockInterruptions(&saved);
        platform::makeTemporaryName(temporaryName);
        const int linked = platform::linkNameless(out.fd, targetFolder, temporaryName);
        const int error = errno;
        if (linked == 0)
            temporaryNamed = 1;
        restoreInterruptions(&saved);
        if (linked == 0)
            return 1;
        if (error != EEXIST) {
            failedWithErrno(error);
            return 0;
        }
    }
    failedWithErrno(EEXIST);
    return 0;
}

} // namespace

int finishTemporary()
{
    if (fsync(out.fd) != 0) {
        failedWithErrno(errno);
        discardTemporary();
        return 0;
    }
    if (nameless && !nameTemporary()) {
        discardTemporary();
        return 0;
    }
    const int closed = close(out.fd);
    out.fd = -1;
    if (closed != 0) {
        failedWithErrno(errno);
        discardTemporary();
        return 0;
    }
    return 1;
}

int replaceTarget(Completion completion)
{
    sigset_t saved;
    blockInterruptions(&saved, completion == completesRun);
    const int renamed = renameat(targetFolder, temporaryName, targetFolder, targetName);
    const int error = errno;
    if (renamed == 0)
        temporaryNamed = 0;
    if (renamed == 0 && completion == completesRun)
        holdFrom(&saved);
    else
        restoreInterruptions(&saved);
    if (renamed != 0) {
        failedWithErrno(error);
        discardTemporary();
        return 0;
    }
    if (syncFolder)
        fsync(targetFolder);
    closeTargetFolder();
    return 1;
}

int closeInPlace(Completion completion)
{
    sigset_t saved;
    if (completion == completesRun)
        blockInterruptions(&saved, true);
    const int closed = close(out.fd);
    const int error = errno;
    out.fd = -1;
    if (completion == completesRun) {
        if (closed == 0)
            holdFrom(&saved);
        else
            restoreInterruptions(&saved);
    }
    closeTargetFolder();
    if (closed != 0) {
        failedWithErrno(error);
        return 0;
    }
    return 1;
}

void discardTemporary()
{
    sigset_t saved;
    blockInterruptions(&saved);
    if (out.fd >= 0)
        close(out.fd);  // a nameless temporary is gone with this
    out.fd = -1;
    if (temporaryNamed)
        unlinkat(targetFolder, temporaryName, 0);
    temporaryNamed = 0;
    restoreInterruptions(&saved);
    closeTargetFolder();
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
