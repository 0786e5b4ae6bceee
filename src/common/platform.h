// What the program may ask of the host it runs on: the run driver, the
// loaders, the conversion and the writer reach files, signals, memory and
// the console only through the calls below.  Each kind of host has its own
// source files (platform_posix*.cpp, with platform_linux.cpp on Linux and
// platform_posix_other.cpp on other POSIX hosts, or platform_windows*.cpp;
// console_posix.cpp or console_windows.cpp), so this header is the one
// place that says what every call means on all of them.
//
// Failures and their reasons.  A call below that can fail says how it
// reports it, and each such failure leaves the system's own reason for it,
// which systemReason() gives until the next failure.  A call that succeeds
// leaves the reason of an earlier failure as it was.
#ifndef MATCONV_PLATFORM_H
#define MATCONV_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <memory>

// The system's reason for the last failure of a call below, as the system
// words it: "No such file or directory", "Permission denied", "Is a
// directory", "No space left on device", ...  On POSIX hosts, strerror of
// the errno of the failing call.  On Windows, the C runtime's strerror for
// the calls that go through the C runtime (opening a file for reading,
// seeking), and else the system's message for the Win32 error (from
// FormatMessage, in UTF-8, without its closing period and line break).  A
// refusal that no failing system call made gets the reason the system
// gives for the same case: "Is a directory" (POSIX) for a folder where a
// file must be, the reason for a missing file for a dangling link; and, as
// no system words one, "Not a regular file" for a device, pipe or socket
// where a file must be.  "" when nothing has failed yet.  The text lives
// until the next failure.
const char *systemReason();

// ---------------------------------------------------------------------------
// Reading

// 64-bit seek and tell, so that offsets and sizes past 2 GiB stay exact on
// hosts where long is 32 bits wide.  seek64 gives 0, or -1 on failure;
// tell64 the offset, or -1 on failure.  Both set the reason on failure.
int seek64(std::FILE *fp, long long offset, int whence);
long long tell64(std::FILE *fp);

// Opens path for binary reading when it names a regular file (following
// links), else nullptr with the reason set.  A fifo or device is never
// opened in a way that could block, even when it appears at the name
// between a check and the open.
std::FILE *openRegularForReading(const char *path);

// An input file that is closed however the code holding it is left: at its
// end, or by a fault.  A fault ends the process, which closes it anyway, but
// where a run is not the whole process (the fuzz target ends an input by
// throwing) nothing else would, and every such input would cost a descriptor.
struct InputFileCloser {
    void operator()(std::FILE *fp) const { std::fclose(fp); }
};
using InputFile = std::unique_ptr<std::FILE, InputFileCloser>;

// 1 when path, with its links followed, names something (whatever its kind
// and whether or not it can be read); 0 when nothing is there, a dangling
// link included.  Where it cannot be told (no permission to look), 1, with
// the reason set: the open that follows will fail for that reason.
int pathExists(const char *path);

// 1 when paths a and b name the same file, however they are spelt: where
// the file exists, by its identity, so that "./", another spelling of the
// folder, a link and a hard link are all seen through; where nothing is
// there yet, by the identity of the folder and the name a new file would
// get there, a dangling link's text followed to that name.  0 when they
// differ, and when either path cannot be examined (the reason set then).
int sameFile(const char *a, const char *b);

// ---------------------------------------------------------------------------
// Replacing a file without ever losing the one that was there.
//
// One replacement at a time: openTarget, then openTemporary (or openInPlace),
// any number of writeOutput calls, then finishTemporary and replaceTarget (or
// closeInPlace).  discardTemporary undoes whatever has been made so far.
// Every step gives 1 on success and 0 on failure, with the reason set.

// How the file that a write to a path has to replace stands.
enum TargetKind {
    targetMissing,  // nothing there yet: the new file is created
    targetRegular,  // a regular file, replaced whole
    targetOther,    // a device, pipe or folder: written in place
    targetRefused   // cannot be examined, is a dangling link, or this user may not write it
};

// Finds what a write to path must replace, following links to the file they
// finally name, and keeps its folder at hand for the steps that follow.
// targetRefused sets the reason.  It also starts a new replacement: a hold
// that an earlier replacement put on the interruptions (see replaceTarget)
// ends here.
TargetKind openTarget(const char *path);

// Creates this run's own temporary file beside the target: exclusively,
// never through a link, nameless where the host allows, and with the mode
// (and, for root, the owner) the target keeps; on Windows with the target's
// permissions (its DACL) and its hidden and system attributes.  An
// interruption (SIGINT, SIGTERM, SIGHUP; Ctrl+C, Ctrl+Break, closing the
// console) from here on removes it, then ends the process as it would have.
int openTemporary();

// Opens the target itself for writing, for a device or pipe.
int openInPlace();

// Writes size bytes to the file opened last; 1 when all of them went out.
int writeOutput(const unsigned char *data, std::size_t size);

// Flushes the temporary's data to the disk and closes it, naming it where it
// was nameless.
int finishTemporary();

// What putting a file in place means for the run: a step on the way (the
// preview picture), or the run's result (its destination), after which the
// run has succeeded whatever else comes.
enum Completion {
    completesStep,
    completesRun
};

// Renames the finished temporary over the target, then flushes the folder
// (a failure of that last flush is not reported: the new file is complete
// and in place by then).  With completesRun the rename is the run's commit
// point: from the moment it is made, the interruptions are held until the
// process ends (or the next openTarget), and standard output that nobody
// reads any more no longer ends the process (SIGPIPE), so that a run whose
// destination is in place ends with status 0.  An interruption that comes
// during the rename itself waits for it: it is held if the rename is made,
// and removes the temporary and ends the process if the rename fails.
int replaceTarget(Completion completion);

// Closes a file written in place; with completesRun, from the moment it is
// closed the interruptions are held as replaceTarget holds them.
int closeInPlace(Completion completion);

// Removes the temporary, if any, and closes what a replacement has opened.
// Leaves the reason of the failure that led here as it was.
void discardTemporary();

// The temporary's name pattern: a fixed prefix and suffix around 16 random
// hexadecimal digits, the same length whatever the target.
#define MATCONV_TEMPORARY_PREFIX ".matconv-"
#define MATCONV_TEMPORARY_SUFFIX ".tmp"

// ---------------------------------------------------------------------------
// Signals and memory

// Lets a write past a file-size limit fail with an error the writer can
// report, instead of killing the process with a half-written temporary.
void ignoreFileSizeSignal();

// The two big buffers, which are best readied in different ways.
enum FillBuffer {
    fillSource,      // the source's bytes, copied in from the file
    fillDestination  // the converted map, written by the conversion
};

// Readies a big static buffer of `size` bytes whose first `used` bytes are
// about to be filled: on hosts that allow it, maps the used part in with one
// call, instead of taking one page fault per 4 KiB page while the data goes
// in, and lets the destination's buffer be backed by large pages.  Advice
// only: elsewhere it does nothing, and the buffer fills as it always would.
void prepareForFill(void *buffer, std::size_t size, std::size_t used, FillBuffer which);

// Alignment for the big buffers: where large pages can back them, the start
// of one, so that even a small map's bytes lie in a single large page.
#if defined(__linux__) && defined(__GNUC__)
#define MATCONV_LARGE_PAGE_ALIGN alignas(2097152)
#else
#define MATCONV_LARGE_PAGE_ALIGN
#endif

// ---------------------------------------------------------------------------
// The console

// Writes UTF-8 text to stream (standard output or standard error) so that
// it reads as written: on a Windows console as UTF-16 (the console would
// show UTF-8 bytes one by one as mojibake), with CR LF line endings;
// everywhere else, a redirect included, as the UTF-8 bytes, with the line
// endings the stream gives them (CR LF on Windows).
void writeText(std::FILE *stream, const char *utf8);

// Console text that holds a file name: fmt formatted with the one string
// name, written to standard output with writeText, so that the name reads
// as typed.
void printWithName(const char *fmt, const char *name);

// Keeping the console window open at the end of a run that Windows started
// in a window of its own, so that the user can read the trace.  Explorer
// starts a console program dropped on or double-clicked in a new console
// window, which closes the moment the program ends.  Such a run is told
// apart by its console: no other process is attached to it, and both
// standard input and standard output are that console.  A run from a
// console, a batch file or with redirected input or output never waits.

// The line printed before the wait, without its newline.
extern const char *const consoleHoldPrompt;

// 1 when the run should wait for Enter before it ends: attachedProcesses is
// the number of processes attached to the console (0 when there is none),
// and the two flags tell whether standard input and standard output are
// that console.  Otherwise 0.
int consoleHoldWanted(unsigned long attachedProcesses, int inputIsConsole, int outputIsConsole);

// Arranges for the wait to happen at every normal end of the process, by
// returning from main or by std::exit.  On Windows it asks the console at
// that moment; on other hosts it does nothing.
void holdConsoleAtExit();

// ---------------------------------------------------------------------------
// Windows only: the command line and long paths.  Only the Windows build
// defines these, and only code for Windows calls them.

// The command line as UTF-8 strings, which is how the run state keeps
// paths; every file call widens them back.  The copies live until the
// process ends; nullptr when they cannot be allocated.
char **utf8Arguments(int argc, wchar_t **argv);

// The full "\\?\" form of path, which Windows takes at any length up to
// 32,767 units, into out (units long, NUL included; out may be path): the
// path made whole as Windows makes a plain path whole before it opens it
// (the current folder in front of a relative path, "/" as "\", "." and ".."
// resolved, trailing dots and blanks dropped), with "\\?\" in front, or
// "\\?\UNC\" for a network path.  A path in that form already stays as it
// is.  1 on success.  The writer names its files this way, so that a
// temporary whose name is longer than the target's still fits.
int extendedLengthPath(const wchar_t *path, wchar_t *out, std::size_t units);

#endif
