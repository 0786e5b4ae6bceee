// Replacing a file on POSIX hosts, without ever losing the one that was
// there: the target and its folder, the temporary beside it, the rename, and
// the signals that must not leave a temporary behind.
#include "common/platform.h"
#include "common/platform_internal.h"
#include "common/platform_posix.h"
#include "common/platform_testing.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using platform::failedWithErrno;
using platform::pathBytes;

namespace {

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
    out.written = 0;
    installInterruptionCleanup();
    signalFolder = targetFolder;
    // Never more open than the file it replaces; a new file gets what a
    // plain create would give it, after the umask or the folder's ACL.
    const mode_t createMode = replacing ? 0600 : 0666;
    out.fd = namelessTemporaries ? platform::openNameless(targetFolder, createMode) : -1;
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
        const ssize_t n = write(out.fd, data, size);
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

