// End-to-end runs against the destination writer's promise: a run either
// puts its complete new file in place or leaves the old one exactly as it
// was, and never leaves a temporary behind.  Tried the way an attacker or a
// careless user would: runs at once on one file, links planted where the
// program writes, signals in the middle of a write, names at the system's
// length limits, files and folders this user may not write, and tables that
// cannot be read.  ("/D" with a path is in the run table of e2e_run.cpp.)
#include "e2e_cases.h"
#include "e2e_support.h"
#include "fixtures.h"
#include "host_only.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using e2e::absent;
using e2e::holds;
using e2e::RunCase;
using e2e::Scratch;
using e2e::unchanged;
using fixtures::Bytes;
using fixtures::faultLine;
using fixtures::isTemporaryName;
using fixtures::noTable;
using fixtures::oldDestination;

namespace {

#if !defined(_WIN32)

const std::string &defaultDest = fixtures::defaultDestination;

// The whole console text of a successful raw run.
std::string rawTrace(const std::string &src, const std::string &dest, const std::string &tableLine,
                     const Bytes &source, const Bytes &converted)
{
    return fixtures::pathLines(src, dest) + tableLine + "found 1 file to open\nfilesize is " +
           std::to_string(source.size()) + "\n" + fixtures::consoleValues(source, 12) + "\n" +
           fixtures::consoleValues(converted, 16) + std::to_string(converted.size()) + " bytes written\n";
}

// The console text of a raw run that fails in the writer.
std::string writerFault(const std::string &src, const std::string &dest, const Bytes &source,
                        const Bytes &converted, const std::string &message)
{
    return fixtures::pathLines(src, dest) + noTable + "found 1 file to open\nfilesize is " +
           std::to_string(source.size()) + "\n" + fixtures::consoleValues(source, 12) + "\n" +
           fixtures::consoleValues(converted, 16) + message + "\n\n";
}

const std::string openingFault = "Error opening output file.";

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

e2e::RunOptions asUnprivilegedUser()
{
    e2e::RunOptions o;
    o.unprivileged = true;
    return o;
}

bool isPrefix(const std::string &prefix, const std::string &of)
{
    return prefix.size() <= of.size() && of.compare(0, prefix.size(), prefix) == 0;
}

// Set where every tool and privilege a test needs is there (CI): a test
// that would otherwise say it is skipped fails instead.
bool toolsRequired()
{
    const char *v = std::getenv("MATCONV_REQUIRE_TOOLS");
    return v != nullptr && v[0] != '\0';
}

// A tool these tests run the program under, found in PATH; where it is
// missing, "" and a failure that says so.  Never a skip: the cases that
// need it are the only ones that see these faults.
std::string toolForTests(const std::string &name, const std::string &package)
{
    const std::string p = e2e::findProgram(name);
    if (p.empty())
        ADD_FAILURE() << name << " is not installed, and this test needs it (Debian: apt-get install "
                      << package << ")";
    return p;
}

// Where a run under strace logs its calls: beside the run's folder, so that
// the log is no file of the folder's listing.
const char *const straceLog = "../strace.log";

fs::path straceLogOf(const Scratch &s) { return s.dir().parent_path() / "strace.log"; }

// Runs the program under `strace` with these options.  In a sanitizer
// build, LeakSanitizer cannot work under ptrace and would end such a run
// with a fault of its own; its leak check stays on for every other run.
void underStrace(e2e::RunOptions &o, const std::string &strace, const std::vector<std::string> &options)
{
    o.wrapper = {strace};
    o.wrapper.insert(o.wrapper.end(), options.begin(), options.end());
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string before = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
    o.env.emplace_back("ASAN_OPTIONS", before + "detect_leaks=0");
}

// A system call as strace logs it: its name, its arguments as text, its
// result, and whether strace made it fail on purpose.  Lines of other kinds
// (signals, the exit) are left out.
struct TracedCall {
    std::string name;
    std::string args;
    long long result;
    bool injected;
};

std::vector<TracedCall> tracedCalls(const fs::path &log)
{
    std::vector<TracedCall> calls;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // Under -f, the process id comes first, padded with blanks.
        std::size_t at = 0;
        while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
            ++at;
        if (at > 0 && at < line.size() && line[at] == ' ') {
            while (at < line.size() && line[at] == ' ')
                ++at;
        } else {
            at = 0;
        }
        const std::size_t open = line.find('(', at);
        const std::size_t equals = line.rfind(" = ");
        if (open == std::string::npos || equals == std::string::npos || equals < open)
            continue;
        const std::size_t close = line.rfind(')', equals);
        const std::string name = line.substr(at, open - at);
        if (close == std::string::npos || close < open || name.empty() ||
            !std::all_of(name.begin(), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
            continue;
        TracedCall call;
        call.name = name;
        call.args = line.substr(open + 1, close - open - 1);
        call.result = std::strtoll(line.c_str() + equals + 3, nullptr, 10);
        call.injected = line.find("(INJECTED)", equals) != std::string::npos;
        calls.push_back(call);
    }
    return calls;
}

// The creation of the writer's temporary: a nameless file opened in a
// folder, or a new file of the temporary's name pattern.
bool createsTemporary(const TracedCall &c)
{
    return c.name == "openat" && c.result >= 0 &&
           (c.args.find("O_TMPFILE") != std::string::npos ||
            (c.args.find("\".matconv-") != std::string::npos && c.args.find("O_CREAT") != std::string::npos));
}

// The call's first argument is this descriptor.
bool onDescriptor(const TracedCall &c, long long fd) { return c.args.rfind(std::to_string(fd) + ",", 0) == 0; }

// The mode a call was given as its last argument, such as openat's "0600".
int modeArgument(const TracedCall &c)
{
    const std::size_t comma = c.args.rfind(", ");
    return comma == std::string::npos ? -1 : static_cast<int>(std::strtol(c.args.c_str() + comma + 2, nullptr, 8));
}

std::string octal(int mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

#endif

// A table file that is there but cannot be read ends the run right after
// the path lines, before the source is looked at; a missing one, a dangling
// link included, is no fault.  (A folder there: the run table's
// TableThatIsAFolderIsAFault, on every host.)
TEST(TableFile, ThereButUnreadableIsAFault)
{
    TEST_NEEDS_POSIX("fifos, sockets, symbolic links and file modes");
#if !defined(_WIN32)
    const std::string &source = fixtures::defaultSource;
    const std::string &table = fixtures::tableFile;
    const std::string refused = fixtures::defaultHead + "Error opening table file.\n\n";
    const RunCase cases[] = {
        {"Fifo",
         {defaultDest},
         [&](const Scratch &s) {
             s.write(source, Bytes{0, 2});
             ASSERT_EQ(mkfifo((s / table).c_str(), 0644), 0);
         },
         {},
         refused,
         7,
         {unchanged(defaultDest)},
         {},
         {},
         faultLine(table, "Not a regular file")},
        {"Socket",
         {defaultDest},
         [&](const Scratch &s) {
             s.write(source, Bytes{0, 2});
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string p = (s / table).string();
             ASSERT_LT(p.size(), sizeof addr.sun_path);
             std::copy(p.begin(), p.end(), addr.sun_path);
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
             close(fd);
         },
         {},
         refused,
         7,
         {unchanged(defaultDest)},
         {},
         {},
         faultLine(table, "Not a regular file")},
        {"LinkToADevice",
         {defaultDest},
         [&](const Scratch &s) {
             s.write(source, Bytes{0, 2});
             fs::create_symlink("/dev/zero", s / table);
         },
         {},
         refused,
         7,
         {unchanged(defaultDest)},
         {},
         {},
         faultLine(table, "Not a regular file")},
        // Refused as a user whom the mode binds, not as root.
        {"NoReadPermission",
         {defaultDest},
         [&](const Scratch &s) {
             s.write(source, Bytes{0, 2});
             s.write(table, Bytes{7});
             fs::permissions(s / table, fs::perms::none);
         },
         {},
         refused,
         7,
         {unchanged(defaultDest)},
         asUnprivilegedUser(),
         {},
         faultLine(table, "Permission denied")},
        {"DanglingLink",
         {defaultDest},
         [&](const Scratch &s) {
             s.write(source, Bytes{0, 2});
             fs::create_symlink("nowhere.hex", s / table);
         },
         {},
         rawTrace(source, defaultDest, noTable, Bytes{0, 2}, Bytes{0, 6}),
         0,
         {holds(defaultDest, {0, 6}), absent("nowhere.hex")}},
        {"LinkToATable",
         {defaultDest},
         [&](const Scratch &s) {
             s.write(source, Bytes{0, 2});
             s.write("real.hex", Bytes{7});
             fs::create_symlink("real.hex", s / table);
         },
         {},
         rawTrace(source, defaultDest, "tablesize is 1\n", Bytes{0, 2}, Bytes{7, 6}),
         0,
         {holds(defaultDest, {7, 6}), holds("real.hex", {7})}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::checkRun(c);
    }
#endif
}

// Destinations that are links, or that cannot be examined.  A link keeps its
// link and the file it finally names is replaced; nothing is written through
// a dangling link, as cp refuses to; a destination whose state cannot be
// found out (a loop of links, a folder on its path that this user may not
// search, a name longer than the system takes) is refused, never written in
// place.
TEST(DestinationKinds, LinksAndUnexaminablePaths)
{
    TEST_NEEDS_POSIX("symbolic links and folder modes");
#if !defined(_WIN32)
    const Bytes source{2, 3};
    const Bytes converted{6, 5};
    const auto refused = [&](const std::string &dest) {
        return writerFault("in.raw", dest, source, converted, openingFault);
    };
    const std::string name256 = std::string(252, 'n') + ".mat";
    const std::string written = rawTrace("in.raw", "out.mat", noTable, source, converted);
    const RunCase cases[] = {
        {"DanglingLink",
         {},
         [&](const Scratch &s) {
             s.write("in.raw", source);
             fs::create_symlink("missing.mat", s / "out.mat");
         },
         {"in.raw", "out.mat"},
         refused("out.mat"),
         8,
         {absent("missing.mat")},
         {},
         {},
         faultLine("out.mat", "No such file or directory")},
        {"DanglingLinkIntoAMissingFolder",
         {},
         [&](const Scratch &s) {
             s.write("in.raw", source);
             fs::create_symlink("nowhere/missing.mat", s / "out.mat");
         },
         {"in.raw", "out.mat"},
         refused("out.mat"),
         8,
         {absent("nowhere")},
         {},
         {},
         faultLine("out.mat", "No such file or directory")},
        {"LinkLoop",
         {},
         [&](const Scratch &s) {
             s.write("in.raw", source);
             fs::create_symlink("loop2.mat", s / "out.mat");
             fs::create_symlink("out.mat", s / "loop2.mat");
         },
         {"in.raw", "out.mat"},
         refused("out.mat"),
         8,
         {},
         {},
         [](const Scratch &s) {
             EXPECT_TRUE(fs::is_symlink(s / "out.mat"));
             EXPECT_TRUE(fs::is_symlink(s / "loop2.mat"));
         },
         faultLine("out.mat", "Too many levels of symbolic links")},
        {"PathThroughAFile",
         {},
         [&](const Scratch &s) { s.write("in.raw", source); },
         {"in.raw", "in.raw/out.mat"},
         refused("in.raw/out.mat"),
         8,
         {holds("in.raw", source)},
         {},
         {},
         faultLine("in.raw/out.mat", "Not a directory")},
        {"TrailingSlash",
         {},
         [&](const Scratch &s) { s.write("in.raw", source); },
         {"in.raw", "out.mat/"},
         refused("out.mat/"),
         8,
         {absent("out.mat")},
         {},
         {},
         faultLine("out.mat/", "Is a directory")},
        // Readable and writable, but not searchable, by the user of the run
        // (who is not root, for whom modes do not bind): what is in it can
        // be neither looked at nor replaced.
        {"FolderThatDeniesSearch",
         {"locked/out.mat"},
         [&](const Scratch &s) {
             s.write("in.raw", source);
             fs::permissions(s / "locked", fs::perms::owner_read | fs::perms::owner_write);
         },
         {"in.raw", "locked/out.mat"},
         refused("locked/out.mat"),
         8,
         {},
         asUnprivilegedUser(),
         [](const Scratch &s) {
             // Looked into only once searchable again: the tests' own user
             // may not be root either.
             fs::permissions(s / "locked", fs::perms::owner_all);
             std::vector<std::string> inLocked;
             for (const auto &e : fs::directory_iterator(s / "locked"))
                 inLocked.push_back(e.path().filename().string());
             EXPECT_EQ(inLocked, std::vector<std::string>{"out.mat"});
             EXPECT_EQ(s.read("locked/out.mat"), oldDestination);
         },
         faultLine("locked/out.mat", "Permission denied")},
        {"NameOf256Bytes",
         {},
         [&](const Scratch &s) {
             ASSERT_EQ(name256.size(), 256u);
             s.write("in.raw", source);
         },
         {"in.raw", name256},
         refused(name256),
         8,
         {},
         {},
         {},
         faultLine(name256, "File name too long")},
        {"ChainIntoAnotherFolder",
         {"maps/real.mat"},
         [&](const Scratch &s) {
             s.write("in.raw", source);
             fs::create_symlink("maps/step.mat", s / "out.mat");
             fs::create_symlink("real.mat", s / "maps/step.mat");
         },
         {"in.raw", "out.mat"},
         written,
         0,
         {holds("maps/real.mat", converted)},
         {},
         [](const Scratch &s) {
             EXPECT_TRUE(fs::is_symlink(s / "out.mat"));
             EXPECT_TRUE(fs::is_symlink(s / "maps/step.mat"));
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s / "maps/real.mat")));
             std::vector<std::string> inMaps;
             for (const auto &e : fs::directory_iterator(s / "maps"))
                 inMaps.push_back(e.path().filename().string());
             EXPECT_EQ(sorted(inMaps), sorted({"real.mat", "step.mat"}));
         }},
        {"AbsoluteLink",
         {"real.mat"},
         [&](const Scratch &s) {
             s.write("in.raw", source);
             fs::create_symlink(s / "real.mat", s / "out.mat");
         },
         {"in.raw", "out.mat"},
         written,
         0,
         {holds("real.mat", converted)},
         {},
         [](const Scratch &s) {
             EXPECT_TRUE(fs::is_symlink(s / "out.mat"));
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s / "real.mat")));
         }},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::checkRun(c);
    }
#endif
}

// Links planted at every name an earlier version used for its temporary,
// dangling or leading to a victim file outside the folder.  The victim
// stays as it was, no file appears where a dangling link points, and the
// destination is a regular file with the new bytes.
TEST(PlantedLinks, AtTheOldTemporaryNames)
{
    TEST_NEEDS_POSIX("symbolic links");
#if !defined(_WIN32)
    const Bytes victimBytes{'v', 'i', 'c', 't', 'i', 'm'};
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a victim");
        Scratch s(dangling ? "planted-dangling" : "planted-victim");
        const fs::path outside = s.dir().parent_path();
        e2e::writeFile(outside / "victim.bin", victimBytes);
        s.write("in.raw", Bytes{1, 15});
        s.write("out.mat", oldDestination);
        for (int n = 0; n < 10; ++n) {
            const std::string target = dangling ? "../planted-" + std::to_string(n) : "../victim.bin";
            fs::create_symlink(target, s / ("out.mat." + std::to_string(n) + ".tmp"));
        }
        const std::vector<std::string> before = s.listing();

        const e2e::RunResult r = s.run({"in.raw", "out.mat"});

        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, rawTrace("in.raw", "out.mat", noTable, Bytes{1, 15}, Bytes{1, 4}));
        EXPECT_EQ(s.read("out.mat"), (Bytes{1, 4}));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s / "out.mat")));
        EXPECT_EQ(e2e::readFile(outside / "victim.bin"), victimBytes);
        for (int n = 0; n < 10; ++n)
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside / ("planted-" + std::to_string(n)))));
        EXPECT_EQ(s.listing(), before);
    }
#endif
}

// Names at the system's limits: a file name of 255 bytes, and a path of
// 4,095 bytes (the longest a system call takes) through 16 nested folders.
TEST(LongNames, LongestNameAndLongestPath)
{
    TEST_NEEDS_POSIX("openat and the POSIX limits on names and paths");
#if !defined(_WIN32)
    {
        Scratch s("name255");
        const std::string name = std::string(251, 'n') + ".mat";
        ASSERT_EQ(name.size(), 255u);
        s.write("in.raw", Bytes{3});
        s.write(name, oldDestination);
        const e2e::RunResult r = s.run({"in.raw", name});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, rawTrace("in.raw", name, noTable, Bytes{3}, Bytes{5}));
        EXPECT_EQ(s.read(name), Bytes{5});
        EXPECT_EQ(s.listing(), sorted({"in.raw", name}));
    }
    {
        Scratch s("path4095");
        s.write("in.raw", Bytes{4});
        const std::string folder(254, 'd');
        std::string path;
        int fd = open(s.dir().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        std::vector<int> chain{fd};
        for (int level = 0; level < 16; ++level) {
            ASSERT_EQ(mkdirat(chain.back(), folder.c_str(), 0755), 0);
            const int next = openat(chain.back(), folder.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(next, 0);
            chain.push_back(next);
            path += folder + "/";
        }
        const std::string name(4095 - path.size(), 'm');
        path += name;
        ASSERT_EQ(path.size(), 4095u);

        const e2e::RunResult r = s.run({"in.raw", path});

        EXPECT_EQ(r.status, 0) << r.out.substr(0, 200);
        EXPECT_EQ(r.out, rawTrace("in.raw", path, noTable, Bytes{4}, Bytes{8}));
        // Read back, and clear away, through the folder descriptors: the
        // whole path is longer than the system takes from the tests too.
        const int in = openat(chain.back(), name.c_str(), O_RDONLY);
        ASSERT_GE(in, 0);
        unsigned char got[4] = {};
        EXPECT_EQ(read(in, got, sizeof got), 1);
        EXPECT_EQ(got[0], 8);
        close(in);
        DIR *d = fdopendir(dup(chain.back()));
        ASSERT_NE(d, nullptr);
        std::vector<std::string> deepest;
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                deepest.push_back(n);
        }
        closedir(d);
        EXPECT_EQ(deepest, std::vector<std::string>{name});
        EXPECT_EQ(unlinkat(chain.back(), name.c_str(), 0), 0);
        for (std::size_t level = chain.size() - 1; level > 0; --level) {
            close(chain[level]);
            EXPECT_EQ(unlinkat(chain[level - 1], folder.c_str(), AT_REMOVEDIR), 0);
        }
        close(chain[0]);
    }
#endif
}

// Write protection and folders this user may not write into, as an
// unprivileged user (root may write anything, as with a plain open): the
// run is refused before anything is written, and the file keeps its mode.
TEST(WriteProtection, RefusedBeforeAnythingIsWritten)
{
    TEST_NEEDS_POSIX("file modes and another user");
#if !defined(_WIN32)
    const Bytes source{1, 2};
    const Bytes converted{1, 6};
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
    const fs::perms r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms rwx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const fs::perms rx = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const auto modes = [&](fs::perms fileMode, fs::perms folderMode) {
        return [&source, fileMode, folderMode](const Scratch &s) {
            s.write("in.raw", source);
            fs::permissions(s / "out.mat", fileMode);
            fs::permissions(s.dir(), folderMode);
        };
    };
    const auto keepsMode = [](fs::perms fileMode) {
        return [fileMode](const Scratch &s) { EXPECT_EQ(fs::status(s / "out.mat").permissions(), fileMode); };
    };
    const std::string refused = writerFault("in.raw", "out.mat", source, converted, openingFault);
    const std::string denied = faultLine("out.mat", "Permission denied");
    const RunCase cases[] = {
        {"ReadOnlyFile", {"out.mat"}, modes(r, rwx), {"in.raw", "out.mat"}, refused, 8,
         {unchanged("out.mat")}, asUnprivilegedUser(), keepsMode(r), denied},
        {"ReadOnlyFolderWritableFile", {"out.mat"}, modes(rw, rx), {"in.raw", "out.mat"}, refused, 8,
         {unchanged("out.mat")}, asUnprivilegedUser(), keepsMode(rw), denied},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::checkRun(c);
    }
#endif
}

// Root may replace a write-protected file, as with a plain open; the file
// keeps its mode.
TEST(WriteProtection, RootMayReplaceAReadOnlyFile)
{
    TEST_NEEDS_POSIX("file modes and a root user");
#if !defined(_WIN32)
    if (!e2e::runningAsRoot())
        GTEST_SKIP() << "needs the tests to run as root (CI does)";
    Scratch s("protect-root");
    s.write("in.raw", Bytes{1, 2});
    s.write("out.mat", oldDestination);
    ASSERT_EQ(chmod((s / "out.mat").c_str(), 0444), 0);
    const e2e::RunResult r = s.run({"in.raw", "out.mat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, rawTrace("in.raw", "out.mat", noTable, Bytes{1, 2}, Bytes{1, 6}));
    EXPECT_EQ(s.read("out.mat"), (Bytes{1, 6}));
    struct stat st;
    ASSERT_EQ(stat((s / "out.mat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
#endif
}

// An existing destination keeps its mode, and when root replaces another
// user's file, its owner and group; a new one gets what a plain create
// gives under the umask.
TEST(Modes, KeptOrAsAPlainCreate)
{
    TEST_NEEDS_POSIX("file modes, a umask and file owners");
#if !defined(_WIN32)
    struct Case {
        const char *label;
        int oldMode;  // -1: no old destination
        int umask;
        int expected;
    };
    const Case cases[] = {
        {"Keeps0600", 0600, 022, 0600},
        {"Keeps0640", 0640, 077, 0640},
        {"Keeps0755", 0755, 022, 0755},
        {"NewUnder022", -1, 022, 0644},
        {"NewUnder077", -1, 077, 0600},
        {"NewUnder027", -1, 027, 0640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s(std::string("mode-") + c.label);
        s.write("in.raw", Bytes{9});
        if (c.oldMode >= 0) {
            s.write("out.mat", oldDestination);
            ASSERT_EQ(chmod((s / "out.mat").c_str(), static_cast<mode_t>(c.oldMode)), 0);
        }
        e2e::RunOptions o;
        o.umask = c.umask;
        const e2e::RunResult r = s.run({"in.raw", "out.mat"}, o);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, rawTrace("in.raw", "out.mat", noTable, Bytes{9}, Bytes{3}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.read("out.mat"), Bytes{3});
        EXPECT_EQ(s.listing(), sorted({"in.raw", "out.mat"}));
        struct stat st;
        ASSERT_EQ(stat((s / "out.mat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.expected));
    }

    if (!e2e::runningAsRoot()) {
        GTEST_SKIP() << "keeping another user's ownership needs the tests to run as root (CI does)";
    }
    Scratch s("mode-owner");
    s.write("in.raw", Bytes{9});
    s.write("out.mat", oldDestination);
    ASSERT_EQ(chown((s / "out.mat").c_str(), e2e::unprivilegedUid, e2e::unprivilegedGid), 0);
    const e2e::RunResult r = s.run({"in.raw", "out.mat"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, rawTrace("in.raw", "out.mat", noTable, Bytes{9}, Bytes{3}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.read("out.mat"), Bytes{3});
    EXPECT_EQ(s.listing(), sorted({"in.raw", "out.mat"}));
    struct stat st;
    ASSERT_EQ(stat((s / "out.mat").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, e2e::unprivilegedUid);
    EXPECT_EQ(st.st_gid, e2e::unprivilegedGid);
#endif
}

// ---------------------------------------------------------------------------
// Runs caught in the middle of their write.

#if !defined(_WIN32)

// A 64 MiB map, so that the write and its flush take long enough to be
// caught in the act; made once.
const Bytes &bigMap()
{
    static const Bytes b = [] {
        Bytes m(67108864);
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] = static_cast<unsigned char>((i >> 12) % 16);
        return m;
    }();
    return b;
}

// The big map converted through the built-in table.
const Bytes &bigConverted()
{
    static const Bytes b = [] {
        Bytes c(bigMap().size());
        std::transform(bigMap().begin(), bigMap().end(), c.begin(), fixtures::builtinCode);
        return c;
    }();
    return b;
}

// The whole console text of "big.raw" converted into "out.mat".
std::string bigTrace() { return rawTrace("big.raw", "out.mat", noTable, bigMap(), bigConverted()); }

// What a run interrupted in its write may have printed: its console text
// is buffered until it ends, so anything from nothing to all of it, and
// "bytes written" only once the new file is in place.
void expectInterruptedText(const std::string &out, bool newFileInPlace)
{
    const std::string trace = bigTrace();
    const std::string beforeWriting = trace.substr(0, trace.rfind(std::to_string(bigConverted().size())));
    EXPECT_TRUE(isPrefix(out, newFileInPlace ? trace : beforeWriting)) << out;
}

// The files the run `pid` holds open in `dir` other than its source: the
// writer's temporary, nameless or named.
std::vector<std::string> openTemporaries(int pid, const fs::path &dir)
{
    std::vector<std::string> found;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fdDir.c_str());
    if (d == nullptr)
        return found;
    const std::string prefix = fs::canonical(dir).string() + "/";
    while (const dirent *e = readdir(d)) {
        const std::string fd = fdDir + "/" + e->d_name;
        char target[8192];
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string t(target, static_cast<std::size_t>(n));
        if (t.rfind(prefix, 0) == 0 && isTemporaryName(t.substr(prefix.size())))
            found.push_back(fd);
        else if (t.rfind(prefix, 0) == 0 && t.find(" (deleted)") != std::string::npos)
            found.push_back(fd);
    }
    closedir(d);
    return found;
}

// True once the run has ended (a zombie waiting to be reaped counts).
bool exited(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Polls until the run has its temporary open; false when it ended first,
// or did not get there within a bound far past any run's length.
bool waitForTemporary(int pid, const fs::path &dir)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!openTemporaries(pid, dir).empty())
            return true;
        if (exited(pid))
            return false;
    }
    return false;
}

// 1 when this folder's file system makes nameless temporaries.
bool hasNamelessTemporaries(const fs::path &dir)
{
#if defined(O_TMPFILE)
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
#else
    static_cast<void>(dir);
    return false;
#endif
}

// The temporaries in the folder's listing.
std::vector<std::string> temporariesIn(const Scratch &s)
{
    std::vector<std::string> found;
    for (const std::string &n : s.listing()) {
        if (isTemporaryName(n))
            found.push_back(n);
    }
    return found;
}

#endif

// SIGINT, SIGTERM and SIGHUP in the middle of a write: the run ends by that
// signal, nothing is left, nothing goes to standard error, and the
// destination is the old file.  A signal that lands once the new file is in
// place is held: that run ends with status 0 and its whole trace, as does a
// run that finishes before the signal lands; either is tried again.
TEST(Signals, InterruptedWriteLeavesNothing)
{
    TEST_NEEDS_POSIX("signals and /proc");
#if !defined(_WIN32)
    Scratch s("signals");
    s.write("big.raw", bigMap());
    const struct {
        int sig;
        const char *name;
    } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &interruption : signals) {
        SCOPED_TRACE(interruption.name);
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            s.write("out.mat", oldDestination);
            const Scratch::Started run = s.start({"big.raw", "out.mat"}, attempt);
            const bool inWrite = waitForTemporary(run.pid, s.dir());
            if (inWrite)
                kill(run.pid, interruption.sig);
            int term = 0;
            const e2e::RunResult r = s.finish(run, &term);
            const Bytes got = s.read("out.mat");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(s.listing(), sorted({"big.raw", "out.mat"}));
            if (inWrite && term == interruption.sig) {
                caught = true;
                EXPECT_TRUE(got == oldDestination) << "ended by the signal, with a destination of " << got.size()
                                                   << " bytes";
                expectInterruptedText(r.out, false);
            } else {
                EXPECT_EQ(term, 0);
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, bigTrace());
                EXPECT_TRUE(got == bigConverted()) << "a destination of " << got.size() << " bytes";
            }
        }
        EXPECT_TRUE(caught) << "no run was caught in its write in 10 tries";
    }
#endif
}

// A signal that was ignored when the run started stays ignored: sent in the
// middle of the write, the run completes as if it had not come.  A run that
// finishes before it is seen writing is tried again.
TEST(Signals, IgnoredSignalStaysIgnored)
{
    TEST_NEEDS_POSIX("signals and /proc");
#if !defined(_WIN32)
    Scratch s("ignored");
    s.write("big.raw", bigMap());
    e2e::RunOptions o;
    o.ignoredSignals = {SIGTERM, SIGHUP};
    bool sent = false;
    for (int attempt = 0; attempt < 10 && !sent; ++attempt) {
        s.write("out.mat", oldDestination);
        const Scratch::Started run = s.start({"big.raw", "out.mat"}, attempt, o);
        if (waitForTemporary(run.pid, s.dir())) {
            kill(run.pid, SIGTERM);
            kill(run.pid, SIGHUP);
            sent = true;
        }
        int term = 0;
        const e2e::RunResult r = s.finish(run, &term);
        EXPECT_EQ(term, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, bigTrace());
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(s.read("out.mat") == bigConverted());
        EXPECT_EQ(s.listing(), sorted({"big.raw", "out.mat"}));
    }
    EXPECT_TRUE(sent) << "no run was seen writing in 10 tries";
#endif
}

// SIGKILL cannot be caught.  A killed run leaves the old destination, or the
// complete new one when the kill landed after the rename, and nothing on
// standard error.  Where the file system makes nameless temporaries it
// leaves nothing, unless the kill landed in the instant between naming the
// temporary and renaming it, when that temporary is complete; elsewhere its
// named temporary stays.  A later run succeeds all the same and leaves the
// stale temporaries alone.
TEST(Signals, KilledRunNeverBlocksALaterOne)
{
    TEST_NEEDS_POSIX("SIGKILL and /proc");
#if !defined(_WIN32)
    Scratch s("killed");
    s.write("big.raw", bigMap());
    s.write("small.raw", Bytes{2});
    const bool nameless = hasNamelessTemporaries(s.dir());
    std::vector<std::string> stale;
    int killed = 0;
    for (int attempt = 0; attempt < 10 && killed < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        s.write("out.mat", oldDestination);
        const Scratch::Started run = s.start({"big.raw", "out.mat"}, attempt);
        const bool inWrite = waitForTemporary(run.pid, s.dir());
        if (inWrite)
            kill(run.pid, SIGKILL);
        int term = 0;
        const e2e::RunResult r = s.finish(run, &term);
        const Bytes got = s.read("out.mat");
        std::vector<std::string> left;
        for (const std::string &n : temporariesIn(s)) {
            if (std::find(stale.begin(), stale.end(), n) == stale.end())
                left.push_back(n);
        }
        EXPECT_EQ(r.err, "");
        if (!(inWrite && term == SIGKILL)) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, bigTrace());
            EXPECT_TRUE(got == bigConverted()) << "a destination of " << got.size() << " bytes";
            EXPECT_TRUE(left.empty()) << left.front();
            continue;
        }
        ++killed;
        EXPECT_TRUE(got == oldDestination || got == bigConverted()) << "a destination of " << got.size() << " bytes";
        expectInterruptedText(r.out, got != oldDestination);
        EXPECT_LE(left.size(), 1u);
        if (got != oldDestination) {
            EXPECT_TRUE(left.empty()) << "renamed into place, yet " << left.front() << " is left";
        } else if (!nameless) {
            EXPECT_EQ(left.size(), 1u) << "a named temporary stays where SIGKILL found it";
        }
        for (const std::string &n : left) {
            if (nameless) {
                EXPECT_TRUE(s.read(n) == bigConverted()) << n << " was named before it was complete";
            }
            stale.push_back(n);
        }
    }
    EXPECT_EQ(killed, 3) << "fewer runs than tried were caught in their write";

    std::vector<Bytes> staleBytes;
    for (const std::string &n : stale)
        staleBytes.push_back(s.read(n));
    const e2e::RunResult r = s.run({"small.raw", "out.mat"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, rawTrace("small.raw", "out.mat", noTable, Bytes{2}, Bytes{6}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.read("out.mat"), Bytes{6});
    std::vector<std::string> expected = stale;
    expected.insert(expected.end(), {"big.raw", "out.mat", "small.raw"});
    EXPECT_EQ(s.listing(), sorted(expected));
    for (std::size_t i = 0; i < stale.size(); ++i)
        EXPECT_TRUE(s.read(stale[i]) == staleBytes[i]) << stale[i] << " was touched";
#endif
}

#if !defined(_WIN32)

// The process running `program` that `parent` started, such as the program
// strace runs (and not the children strace starts to try ptrace out); -1
// while there is none.
int childOf(int parent, const std::string &program)
{
    // The kernel keeps the first 15 bytes of a program's name.
    const std::string comm = "(" + program.substr(0, 15) + ")";
    int found = -1;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return found;
    while (const dirent *e = readdir(d)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        // "PID (NAME) S PPID ...".
        const std::size_t open = stat.find(" (");
        if (close != std::string::npos && open != std::string::npos && close + 4 < stat.size() &&
            stat.compare(open + 1, close - open, comm) == 0 &&
            std::strtol(stat.c_str() + close + 4, nullptr, 10) == parent) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    closedir(d);
    return found;
}

// The state letter of a process: 't' while a tracer holds it stopped.
char processState(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

std::string textOf(const fs::path &p)
{
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log's lines; the last one is the call under way when the log does
// not end in a line break.
std::vector<std::string> logLines(const std::string &log)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < log.size()) {
        const std::size_t end = log.find('\n', from);
        lines.push_back(log.substr(from, end == std::string::npos ? std::string::npos : end - from));
        from = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
}

bool isRename(const std::string &line) { return line.rfind("renameat(", 0) == 0 || line.rfind("renameat2(", 0) == 0; }

// The rename held at its entry: its line started, its result not yet there.
bool heldEnteringRename(const std::string &log)
{
    const std::vector<std::string> lines = logLines(log);
    return !log.empty() && log.back() != '\n' && isRename(lines.back()) &&
           lines.back().find(" = ") == std::string::npos;
}

// The rename made and held at its exit: its result logged, nothing after.
bool heldLeavingRename(const std::string &log)
{
    const std::vector<std::string> lines = logLines(log);
    return !lines.empty() && log.back() == '\n' && isRename(lines.back()) &&
           lines.back().find(" = 0 (DELAYED)") != std::string::npos;
}

// The temporary's flush made and held at its exit.
bool heldLeavingFlush(const std::string &log)
{
    const std::vector<std::string> lines = logLines(log);
    return !lines.empty() && log.back() == '\n' && lines.back().rfind("fsync(", 0) == 0 &&
           lines.back().find(" = 0 (DELAYED)") != std::string::npos;
}

#endif

// The commit point, timed under strace on both kinds of temporary.  The run
// is held for a moment at one call (strace's delay), and a signal is sent
// to it while it is held there:
// - at the entry of the rename: the interruptions are held from just
//   before it, the rename is made, and the run ends with status 0 and its
//   whole trace, the new file in place;
// - at the exit of the rename, which is made: the same;
// - at the entry of a rename that then fails (injected): the signal comes
//   through once the rename has failed, the temporary is removed and the
//   run ends by the signal, the old file in place;
// - at the exit of the temporary's flush, before any of that: the run ends
//   by the signal, the old file in place.
// Nothing is ever left beside the destination, and nothing goes to standard
// error.  Each case checks that its signal was sent while the run was held
// in the call meant; a run that was not caught there is tried again.
TEST(Signals, CommitPointIsTheRename)
{
    TEST_NEEDS_POSIX("strace and signals");
#if !defined(_WIN32)
    const std::string strace = toolForTests("strace", "strace");
    if (strace.empty())
        return;
    const Bytes source{1, 2, 3, 4};
    const Bytes converted{1, 6, 5, 8};
    const std::string trace = rawTrace("in.raw", "out.mat", noTable, source, converted);
    const std::string beforeWriting = trace.substr(0, trace.rfind(std::to_string(converted.size())));
    const std::string hold = "1500000";  // microseconds
    const std::string renames = "?renameat,?renameat2";
    const std::vector<std::string> traced = {"-o", straceLog, "-e", "trace=openat,fsync," + renames};

    Scratch s("commit");
    s.write("in.raw", source);
    const bool namelessHere = hasNamelessTemporaries(s.dir());
    if (!namelessHere && toolsRequired())
        ADD_FAILURE() << "MATCONV_REQUIRE_TOOLS is set, but this folder's file system makes no nameless temporaries";

    // Where the folder makes nameless temporaries, the named kind is had by
    // failing the open of the nameless one: which open that is, a plain run
    // under strace tells.
    std::string refuseNameless;
    if (namelessHere) {
        e2e::RunOptions o;
        underStrace(o, strace, {"-o", straceLog, "-e", "trace=openat"});
        s.write("out.mat", oldDestination);
        ASSERT_EQ(s.run({"in.raw", "out.mat"}, o).status, 0);
        const std::vector<TracedCall> calls = tracedCalls(straceLogOf(s));
        const auto at = std::find_if(calls.begin(), calls.end(), [](const TracedCall &c) {
            return c.args.find("O_TMPFILE") != std::string::npos;
        });
        ASSERT_NE(at, calls.end()) << "no nameless temporary in the probe's log";
        refuseNameless = "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(at - calls.begin() + 1);
    }

    const struct {
        const char *name;
        std::string inject;
        bool (*held)(const std::string &log);
        bool committed;
    } cases[] = {
        {"entering the rename", "inject=" + renames + ":delay_enter=" + hold, heldEnteringRename, true},
        {"leaving the rename", "inject=" + renames + ":delay_exit=" + hold, heldLeavingRename, true},
        {"entering a rename that fails", "inject=" + renames + ":error=EACCES:delay_enter=" + hold,
         heldEnteringRename, false},
        {"leaving the flush", "inject=fsync:delay_exit=" + hold + ":when=1", heldLeavingFlush, false},
    };
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int nth = 0;
    for (const bool nameless : {true, false}) {
        if (nameless && !namelessHere)
            continue;
        SCOPED_TRACE(nameless ? "nameless temporary" : "named temporary");
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const int sig = signals[nth++ % 3];
            e2e::RunOptions o;
            std::vector<std::string> options = traced;
            options.insert(options.end(), {"-e", c.inject});
            if (!nameless && namelessHere)
                options.insert(options.end(), {"-e", refuseNameless});
            underStrace(o, strace, options);
            bool caught = false;
            for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
                s.write("out.mat", oldDestination);
                fs::remove(straceLogOf(s));
                const Scratch::Started run = s.start({"in.raw", "out.mat"}, attempt, o);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                int tracee = -1;
                while (!caught && !exited(run.pid) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (tracee < 0)
                        tracee = childOf(run.pid, e2e::programFileName());
                    const std::string log = textOf(straceLogOf(s));
                    if (tracee < 0 || !c.held(log) || processState(tracee) != 't')
                        continue;
                    kill(tracee, sig);
                    // Still held in that call once the signal is there.
                    caught = processState(tracee) == 't' && textOf(straceLogOf(s)) == log;
                    break;
                }
                int term = 0;
                const e2e::RunResult r = s.finish(run, &term);
                if (!caught)
                    continue;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(s.listing(), sorted({"in.raw", "out.mat"}));
                if (c.committed) {
                    EXPECT_EQ(term, 0) << "ended by signal " << term << " with the new file in place";
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.out, trace);
                    EXPECT_EQ(s.read("out.mat"), converted);
                } else {
                    EXPECT_EQ(term, sig);
                    EXPECT_EQ(s.read("out.mat"), oldDestination);
                    EXPECT_TRUE(isPrefix(r.out, beforeWriting)) << r.out;
                }
                // The run made the kind of temporary meant.
                int namelessMade = 0;
                int namedMade = 0;
                for (const TracedCall &call : tracedCalls(straceLogOf(s))) {
                    if (createsTemporary(call))
                        ++(call.args.find("O_TMPFILE") != std::string::npos ? namelessMade : namedMade);
                }
                EXPECT_EQ(namelessMade, nameless ? 1 : 0);
                EXPECT_EQ(namedMade, nameless ? 0 : 1);
            }
            EXPECT_TRUE(caught) << "no run was held in the call meant when its signal came, in 3 tries";
        }
    }
#endif
}

#if !defined(_WIN32)

// How a run into a pipe nobody reads ended, and whether the pipe had indeed
// lost its reader.
struct PipeRun {
    int status;      // the exit status, or -1 when a signal ended the run
    int termSignal;  // that signal, or 0
    std::string err;
    bool readerGone;
};

// Runs matconv in the scratch folder with its standard output a pipe whose
// reading end is closed before the run starts, as in "matconv ... | true"
// once true has ended; every signal at its default and none blocked.
PipeRun runIntoClosedPipe(const Scratch &s, const std::vector<std::string> &args)
{
    std::vector<std::string> argStore = {e2e::matconvPath()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string dir = s.dir().string();
    const std::string errPath = (s.dir().parent_path() / "pipe.err").string();
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("cannot make a pipe");
    close(ends[0]);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(ends[1], 1) < 0 || dup2(err, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(125);
        struct sigaction byDefault;
        std::memset(&byDefault, 0, sizeof byDefault);
        byDefault.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                sigaction(sig, &byDefault, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    PipeRun r{-1, 0, "", false};
    int raw = 0;
    while (pid > 0 && waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.termSignal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    r.err = textOf(errPath);
    // A pipe's writing end reports an error once no reader is left.
    pollfd p{ends[1], POLLOUT, 0};
    r.readerGone = poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
    close(ends[1]);
    fs::remove(errPath);
    return r;
}

#endif

// "matconv in.raw out.mat | true": the trace goes to a pipe whose reader has
// gone, and can never be delivered.  A run that put its destination in place
// has succeeded all the same: status 0, the new file there and nothing
// beside it.  So has one that writes a preview first.  A run that fails
// still says so, with the destination untouched.
TEST(Signals, TraceNobodyReadsNeverFailsARunThatSucceeded)
{
    TEST_NEEDS_POSIX("pipes and fork");
#if !defined(_WIN32)
    const Bytes source{1, 2, 3, 4};
    const Bytes converted{1, 6, 5, 8};
    Scratch s("closed-pipe");
    s.write("in.raw", source);
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "with a preview" : "destination only");
        s.write("out.mat", oldDestination);
        std::vector<std::string> args = {"in.raw", "out.mat"};
        if (preview)
            args.insert(args.begin(), "--preview=pic.bmp");
        const PipeRun r = runIntoClosedPipe(s, args);
        EXPECT_TRUE(r.readerGone) << "the pipe still had a reader";
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.read("out.mat"), converted);
        EXPECT_EQ(s.listing(), preview ? sorted({"in.raw", "out.mat", "pic.bmp"}) : sorted({"in.raw", "out.mat"}));
        fs::remove(s / "pic.bmp");
    }
    s.write("out.mat", oldDestination);
    const PipeRun failed = runIntoClosedPipe(s, {"missing.raw", "out.mat"});
    EXPECT_TRUE(failed.readerGone);
    EXPECT_FALSE(failed.termSignal == 0 && failed.status == 0) << "a run without a source reported success";
    EXPECT_EQ(s.read("out.mat"), oldDestination);
    EXPECT_EQ(s.listing(), sorted({"in.raw", "out.mat"}));
#endif
}

// While a 0600 destination is replaced, its temporary is never readable by
// anyone else: every look at the run's open temporary finds mode 0600.  And
// in the program's own calls, seen under strace: a temporary that replaces
// a file (0600, 0640 or 0644) is created with mode 0600 and given the old
// file's mode before any data goes in; one for a new file is created with
// mode 0666 and left to the umask, as a plain create would be.
TEST(Modes, TemporaryNeverMoreOpenThanTheFile)
{
    TEST_NEEDS_POSIX("file modes, /proc and strace");
#if !defined(_WIN32)
    {
        Scratch s("tempmode");
        s.write("big.raw", bigMap());
        int looks = 0;
        for (int attempt = 0; attempt < 10 && looks == 0; ++attempt) {
            s.write("out.mat", oldDestination);
            ASSERT_EQ(chmod((s / "out.mat").c_str(), 0600), 0);
            const Scratch::Started run = s.start({"big.raw", "out.mat"}, attempt);
            while (!exited(run.pid)) {
                for (const std::string &fd : openTemporaries(run.pid, s.dir())) {
                    struct stat st;
                    if (stat(fd.c_str(), &st) == 0) {
                        ++looks;
                        EXPECT_EQ(st.st_mode & 0777, 0600u);
                    }
                }
                for (const std::string &n : s.listing()) {
                    struct stat st;
                    if (isTemporaryName(n) && lstat((s / n).c_str(), &st) == 0) {
                        ++looks;
                        EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
                    }
                }
            }
            const e2e::RunResult r = s.finish(run);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, bigTrace());
            struct stat st;
            ASSERT_EQ(stat((s / "out.mat").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        EXPECT_GT(looks, 0) << "the temporary was never seen";
    }

    const std::string strace = toolForTests("strace", "strace");
    if (strace.empty())
        return;
    struct ModeCase {
        const char *name;
        int oldMode;  // -1: no old destination
        int createdWith;
        int endsWith;
    };
    const ModeCase modeCases[] = {
        {"Replaces0600", 0600, 0600, 0600},
        {"Replaces0640", 0640, 0600, 0640},
        {"Replaces0644", 0644, 0600, 0644},
        {"NewUnder022", -1, 0666, 0644},
    };
    for (const ModeCase &m : modeCases) {
        SCOPED_TRACE(m.name);
        e2e::RunOptions o;
        o.umask = 022;
        underStrace(o, strace, {"-o", straceLog, "-s", "0", "-e", "trace=openat,fchmod,write,pwrite64,writev"});
        const RunCase c{
            m.name,
            m.oldMode >= 0 ? std::vector<std::string>{"out.mat"} : std::vector<std::string>{},
            [&m](const Scratch &s) {
                s.write("in.raw", Bytes{9});
                if (m.oldMode >= 0) {
                    ASSERT_EQ(chmod((s / "out.mat").c_str(), static_cast<mode_t>(m.oldMode)), 0);
                }
            },
            {"in.raw", "out.mat"},
            rawTrace("in.raw", "out.mat", noTable, Bytes{9}, Bytes{3}),
            0,
            {holds("out.mat", {3})},
            o,
            [&m](const Scratch &s) {
                const std::vector<TracedCall> calls = tracedCalls(straceLogOf(s));
                // The last temporary made is the one written: any before it
                // were given up at once.
                auto created = calls.end();
                for (auto call = calls.begin(); call != calls.end(); ++call) {
                    if (createsTemporary(*call))
                        created = call;
                }
                ASSERT_NE(created, calls.end()) << "no temporary was created";
                EXPECT_EQ(octal(modeArgument(*created)), octal(m.createdWith)) << created->args;
                const long long fd = created->result;
                const auto onIt = [fd](const char *name) {
                    return [fd, name](const TracedCall &call) { return call.name == name && onDescriptor(call, fd); };
                };
                const auto firstWrite = std::min({std::find_if(created, calls.end(), onIt("write")),
                                                  std::find_if(created, calls.end(), onIt("pwrite64")),
                                                  std::find_if(created, calls.end(), onIt("writev"))});
                ASSERT_NE(firstWrite, calls.end()) << "nothing was written to the temporary";
                if (m.oldMode >= 0) {
                    const auto modeSet = std::find_if(created, calls.end(), onIt("fchmod"));
                    ASSERT_NE(modeSet, calls.end()) << "the temporary never got the old file's mode";
                    EXPECT_LT(modeSet - calls.begin(), firstWrite - calls.begin()) << "data went in first";
                    EXPECT_EQ(octal(modeArgument(*modeSet)), octal(m.oldMode));
                }
                struct stat st;
                ASSERT_EQ(stat((s / "out.mat").c_str(), &st), 0);
                EXPECT_EQ(octal(static_cast<int>(st.st_mode & 07777)), octal(m.endsWith));
            }};
        e2e::checkRun(c);
    }
#endif
}

// The flushes, failed on purpose under strace.  A failed flush of the new
// file is a failed write: status 8, and the old destination stays as it was
// (or none appears).  A failed flush of the folder after the rename is not
// reported: the new file is complete and in place by then, and a status
// other than 0 would tell a script that it is not.  The log shows that the
// flush failed was the one meant: the temporary's, or the folder's.
TEST(Flush, FailedFlushOfTheFileOrTheFolder)
{
    TEST_NEEDS_POSIX("strace");
#if !defined(_WIN32)
    const std::string strace = toolForTests("strace", "strace");
    if (strace.empty())
        return;
    const Bytes source{1, 2};
    const Bytes converted{1, 6};
    // The nth flush fails, and it flushes what `opened` opened.
    const auto failing = [&](int nth) {
        e2e::RunOptions o;
        underStrace(o, strace,
                    {"-f", "-o", straceLog, "-e", "trace=openat,fsync", "-e",
                     "inject=fsync:error=EIO:when=" + std::to_string(nth)});
        return o;
    };
    const auto failed = [](int nth, bool (*opened)(const TracedCall &), const char *what) {
        return [nth, opened, what](const Scratch &s) {
            const std::vector<TracedCall> calls = tracedCalls(straceLogOf(s));
            std::vector<std::size_t> flushes;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].name == "fsync")
                    flushes.push_back(i);
            }
            ASSERT_GE(flushes.size(), static_cast<std::size_t>(nth));
            for (std::size_t k = 0; k < flushes.size(); ++k)
                EXPECT_EQ(calls[flushes[k]].injected, k + 1 == static_cast<std::size_t>(nth)) << "flush " << k + 1;
            const std::size_t failedAt = flushes[static_cast<std::size_t>(nth) - 1];
            const long long fd = std::strtoll(calls[failedAt].args.c_str(), nullptr, 10);
            // The last call before it that gave this descriptor.
            std::size_t openedAt = failedAt;
            while (openedAt > 0 && !(calls[openedAt - 1].name == "openat" && calls[openedAt - 1].result == fd))
                --openedAt;
            ASSERT_GT(openedAt, 0u) << "descriptor " << fd << " was never opened";
            EXPECT_TRUE(opened(calls[openedAt - 1])) << "the failed flush was not " << what << "'s: "
                                                     << calls[openedAt - 1].args;
        };
    };
    const auto isFolder = [](const TracedCall &c) { return c.args.find("O_DIRECTORY") != std::string::npos; };
    const std::string writingFault = writerFault("in.raw", "out.mat", source, converted, "Error writing to output file.");
    // The error the flush was made to fail with, in the system's words.
    const std::string ioError = faultLine("out.mat", "Input/output error");
    const RunCase cases[] = {
        {"FileFlushFails",
         {"out.mat"},
         [&](const Scratch &s) { s.write("in.raw", source); },
         {"in.raw", "out.mat"},
         writingFault,
         8,
         {unchanged("out.mat")},
         failing(1),
         failed(1, createsTemporary, "the temporary"),
         ioError},
        {"FileFlushFailsForANewFile",
         {},
         [&](const Scratch &s) { s.write("in.raw", source); },
         {"in.raw", "out.mat"},
         writingFault,
         8,
         {absent("out.mat")},
         failing(1),
         failed(1, createsTemporary, "the temporary"),
         ioError},
        {"FolderFlushFailsAfterTheRename",
         {"out.mat"},
         [&](const Scratch &s) { s.write("in.raw", source); },
         {"in.raw", "out.mat"},
         rawTrace("in.raw", "out.mat", noTable, source, converted),
         0,
         {holds("out.mat", converted)},
         failing(2),
         failed(2, isFolder, "the folder")},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::checkRun(c);
    }
#endif
}

// Whole blocks of a temporary go straight to the disk (O_DIRECT) where the
// file system allows it; what it refuses goes through the page cache, and
// the run converts as any other.  Both ways of refusal are tried: a host
// that will not turn direct writes on (every fcntl refused), and a direct
// write that fails (injected as EINVAL, which a device with larger blocks
// answers).  Each log shows that the refusal happened where it was
// meant to, so that the case cannot pass without the fallback.
TEST(DirectWrite, RefusedDirectWritesGoThroughThePageCache)
{
    TEST_NEEDS_POSIX("strace and O_DIRECT");
#if !defined(_WIN32)
    const std::string strace = toolForTests("strace", "strace");
    if (strace.empty())
        return;
    // Three whole blocks and a few bytes more: a direct part and a tail.
    Bytes source(3 * 4096 + 5);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i * 7 % 16);
    Bytes converted(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        converted[i] = fixtures::builtinCode(source[i]);
    const auto traced = [&](const std::vector<std::string> &inject) {
        e2e::RunOptions o;
        std::vector<std::string> options = {"-f", "-o", straceLog, "-e", "trace=openat,fcntl,write"};
        options.insert(options.end(), inject.begin(), inject.end());
        underStrace(o, strace, options);
        return o;
    };
    // The temporary's descriptor, and the calls after its creation.
    const auto afterTemporary = [](const Scratch &s, long long &fd) {
        std::vector<TracedCall> calls = tracedCalls(straceLogOf(s));
        auto created = std::find_if(calls.begin(), calls.end(), createsTemporary);
        fd = created == calls.end() ? -1 : created->result;
        return created == calls.end() ? std::vector<TracedCall>{}
                                      : std::vector<TracedCall>(created + 1, calls.end());
    };
    const auto turnsDirectOn = [](const TracedCall &c, long long fd) {
        return c.name == "fcntl" && std::strtoll(c.args.c_str(), nullptr, 10) == fd &&
               c.args.find("F_SETFL") != std::string::npos && c.args.find("O_DIRECT") != std::string::npos;
    };

    // Where the scratch folder's file system takes direct writes at all:
    // a plain run must use them, or the injected case below would test
    // nothing.  Its log also tells which fcntl call is the writer's first.
    std::size_t writersFcntl = 0;
    {
        Scratch probe("direct-probe");
        probe.write("in.raw", source);
        const e2e::RunResult r = probe.run({"in.raw", "out.mat"}, traced({}));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(probe.read("out.mat"), converted);
        long long fd = -1;
        const std::vector<TracedCall> calls = afterTemporary(probe, fd);
        ASSERT_GE(fd, 0) << "no temporary in the log";
        const auto on = std::find_if(calls.begin(), calls.end(),
                                     [&](const TracedCall &c) { return turnsDirectOn(c, fd); });
        ASSERT_NE(on, calls.end()) << "the writer never asked for direct writes";
        const std::vector<TracedCall> all = tracedCalls(straceLogOf(probe));
        for (const TracedCall &c : all) {
            if (c.name != "fcntl")
                continue;
            ++writersFcntl;
            if (std::strtoll(c.args.c_str(), nullptr, 10) == fd && &c >= &all[all.size() - calls.size()])
                break;
        }
        if (on->result != 0) {
            if (toolsRequired())
                FAIL() << "MATCONV_REQUIRE_TOOLS is set, but this folder's file system refuses direct writes";
            GTEST_SKIP() << "the temporary folder's file system refuses direct writes; the tmpfs case covers that";
        }
    }

    const RunCase injected{
        "DirectWriteFails",
        {"out.mat"},
        [&](const Scratch &s) { s.write("in.raw", source); },
        {"in.raw", "out.mat"},
        rawTrace("in.raw", "out.mat", noTable, source, converted),
        0,
        {holds("out.mat", converted)},
        traced({"-e", "inject=write:error=EINVAL:when=1"}),
        [&](const Scratch &s) {
            long long fd = -1;
            const std::vector<TracedCall> calls = afterTemporary(s, fd);
            ASSERT_GE(fd, 0) << "no temporary in the log";
            std::vector<const TracedCall *> writes;
            bool direct = false;
            for (const TracedCall &c : calls) {
                if (turnsDirectOn(c, fd) && c.result == 0)
                    direct = true;
                if (c.name == "write" && std::strtoll(c.args.c_str(), nullptr, 10) == fd) {
                    EXPECT_TRUE(direct || !writes.empty()) << "the first write came before direct writes were on";
                    writes.push_back(&c);
                }
            }
            ASSERT_GE(writes.size(), 2u) << "the refused write was not written again";
            EXPECT_TRUE(writes[0]->injected) << "the refused write was not the temporary's first";
            for (std::size_t i = 1; i < writes.size(); ++i)
                EXPECT_FALSE(writes[i]->injected);
        }};
    e2e::checkRun(injected);

    // A host that will not change the temporary's flags (every fcntl from
    // the writer's first on is refused): no direct writes, and every byte
    // through the page cache.
    const RunCase flagsRefused{
        "FlagsCannotBeChanged",
        {"out.mat"},
        [&](const Scratch &s) { s.write("in.raw", source); },
        {"in.raw", "out.mat"},
        rawTrace("in.raw", "out.mat", noTable, source, converted),
        0,
        {holds("out.mat", converted)},
        traced({"-e", "inject=fcntl:error=EINVAL:when=" + std::to_string(writersFcntl) + "+"}),
        [&](const Scratch &s) {
            long long fd = -1;
            const std::vector<TracedCall> calls = afterTemporary(s, fd);
            ASSERT_GE(fd, 0) << "no temporary in the log";
            bool refused = false;
            for (const TracedCall &c : calls) {
                if (c.name == "fcntl" && std::strtoll(c.args.c_str(), nullptr, 10) == fd)
                    refused = refused || c.injected;
                EXPECT_FALSE(turnsDirectOn(c, fd) && c.result == 0) << "direct writes were turned on";
            }
            EXPECT_TRUE(refused) << "the writer never asked for the temporary's flags";
        }};
    e2e::checkRun(flagsRefused);
#endif
}

// Root without CAP_DAC_READ_SEARCH, as in Docker's default set of
// capabilities, may not name a nameless file by its descriptor alone on
// older kernels; it names it through /proc instead.  Run that way (and
// under strace, to see which kind of temporary it made), a run converts as
// any other, through a nameless temporary where the file system makes them,
// and leaves nothing behind.
TEST(Privileges, RootWithoutDacReadSearchWritesNameless)
{
    TEST_NEEDS_POSIX("Linux capabilities");
#if !defined(_WIN32)
    if (!e2e::runningAsRoot()) {
        if (toolsRequired())
            FAIL() << "MATCONV_REQUIRE_TOOLS is set, but this case needs the tests to run as root";
        GTEST_SKIP() << "needs the tests to run as root, whose capability it drops (CI runs as root)";
    }
    const std::string setpriv = toolForTests("setpriv", "util-linux");
    const std::string strace = toolForTests("strace", "strace");
    const std::string cat = toolForTests("cat", "coreutils");
    if (setpriv.empty() || strace.empty() || cat.empty())
        return;
    const std::vector<std::string> dropped = {setpriv, "--inh-caps=-dac_read_search",
                                              "--bounding-set=-dac_read_search", "--"};

    // The drop takes: a program started this way lacks that capability
    // (bit 2) and keeps root's others, such as CAP_DAC_OVERRIDE (bit 1).
    {
        Scratch s("nocap-check");
        std::vector<std::string> args(dropped.begin() + 1, dropped.end());
        args.insert(args.end(), {cat, "/proc/self/status"});
        const e2e::RunResult r = s.runProgram(setpriv, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t at = r.out.find("CapEff:");
        ASSERT_NE(at, std::string::npos) << r.out;
        const unsigned long long effective = std::strtoull(r.out.c_str() + at + 7, nullptr, 16);
        EXPECT_EQ(effective & 4u, 0u) << "CAP_DAC_READ_SEARCH is still effective";
        EXPECT_NE(effective & 2u, 0u) << "CAP_DAC_OVERRIDE went too";
    }

    const Bytes source{3, 7};
    const Bytes converted{5, 7};
    e2e::RunOptions o;
    std::vector<std::string> straceThenDrop = {"-f", "-o", straceLog, "-e", "trace=openat"};
    straceThenDrop.insert(straceThenDrop.end(), dropped.begin(), dropped.end());
    underStrace(o, strace, straceThenDrop);
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        const RunCase c{
            replacing ? "NoDacReadSearchReplacing" : "NoDacReadSearchNew",
            replacing ? std::vector<std::string>{"out.mat"} : std::vector<std::string>{},
            [&](const Scratch &s) { s.write("in.raw", source); },
            {"in.raw", "out.mat"},
            rawTrace("in.raw", "out.mat", noTable, source, converted),
            0,
            {holds("out.mat", converted)},
            o,
            [](const Scratch &s) {
                const std::vector<TracedCall> calls = tracedCalls(straceLogOf(s));
                int nameless = 0;
                int named = 0;
                for (const TracedCall &call : calls) {
                    if (createsTemporary(call))
                        ++(call.args.find("O_TMPFILE") != std::string::npos ? nameless : named);
                }
                if (hasNamelessTemporaries(s.dir())) {
                    EXPECT_EQ(nameless, 1);
                    EXPECT_EQ(named, 0) << "fell back to a named temporary";
                } else {
                    EXPECT_EQ(named, 1);
                }
            }};
        e2e::checkRun(c);
    }
#endif
}

// Eight runs at once into one destination, round after round, from sources
// of different sizes and codes, with a reader looking at the destination
// all the while.  The destination is always exactly the old file or one
// run's complete output, every run succeeds and says so, and no temporary
// is left.  The runs start only once the reader is reading, and over all
// rounds some of its reads must have overlapped a run that had not yet
// ended, or the reader has shown nothing.
TEST(Concurrency, EightRunsIntoOneDestination)
{
    TEST_NEEDS_POSIX("runs started without waiting for them");
#if !defined(_WIN32)
    constexpr int runs = 8;
    constexpr int rounds = 20;
    Scratch s("race");
    s.write(fixtures::tableFile, fixtures::identityTable());
    std::vector<std::size_t> sizes;
    for (int k = 0; k < runs; ++k) {
        sizes.push_back(262144 + static_cast<std::size_t>(k) * 98304 + static_cast<std::size_t>(k));
        s.write("src" + std::to_string(k) + ".raw", Bytes(sizes.back(), static_cast<unsigned char>(k + 1)));
    }
    const Bytes old(1000, 0xEE);
    // Which run's output the bytes are: 1 to 8, 0 for the old file, -1 for
    // anything else.
    const auto whose = [&](const Bytes &b) {
        if (b == old)
            return 0;
        if (b.empty() || b[0] < 1 || b[0] > runs || b.size() != sizes[b[0] - 1u])
            return -1;
        return std::all_of(b.begin(), b.end(), [&](unsigned char c) { return c == b[0]; }) ? int(b[0]) : -1;
    };

    int overlappingReads = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        s.write("out.mat", old);
        std::atomic<bool> done{false};
        std::atomic<int> badReads{0};
        std::atomic<int> reads{0};
        std::atomic<int> overlapping{0};
        // The runs' process ids, set before `started`.
        std::array<std::atomic<int>, runs> pids{};
        std::atomic<bool> started{false};
        std::promise<void> reading;
        // True while the run has not ended; a run already reaped has.
        const auto alive = [](int pid) {
            siginfo_t info;
            std::memset(&info, 0, sizeof info);
            return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == 0;
        };
        std::thread reader([&] {
            bool first = true;
            while (!done) {
                const bool afterStart = started;
                Bytes b;
                bool readable = true;
                try {
                    b = e2e::readFile(s / "out.mat");
                } catch (const std::exception &) {
                    readable = false;  // the destination must always be there
                }
                if (first) {
                    reading.set_value();
                    first = false;
                }
                ++reads;
                if (!readable || whose(b) < 0)
                    ++badReads;
                // Begun after every run had started, and ended while one of
                // them still ran: the read overlapped that run.
                if (afterStart && std::any_of(pids.begin(), pids.end(), [&](const std::atomic<int> &p) {
                        return alive(p.load());
                    }))
                    ++overlapping;
            }
        });
        reading.get_future().wait();
        std::vector<Scratch::Started> runsStarted;
        for (int k = 0; k < runs; ++k) {
            runsStarted.push_back(s.start({"src" + std::to_string(k) + ".raw", "out.mat"}, k));
            pids[static_cast<std::size_t>(k)] = runsStarted.back().pid;
        }
        started = true;
        std::vector<e2e::RunResult> results;
        for (const Scratch::Started &st : runsStarted)
            results.push_back(s.finish(st));
        done = true;
        reader.join();
        overlappingReads += overlapping;

        EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
        for (int k = 0; k < runs; ++k) {
            const e2e::RunResult &r = results[static_cast<std::size_t>(k)];
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.err, "");
            const Bytes source(sizes[static_cast<std::size_t>(k)], static_cast<unsigned char>(k + 1));
            EXPECT_EQ(r.out, rawTrace("src" + std::to_string(k) + ".raw", "out.mat", "tablesize is 256\n", source,
                                      source));
        }
        EXPECT_GT(whose(s.read("out.mat")), 0);
        std::vector<std::string> expected{fixtures::tableFile, "out.mat"};
        for (int k = 0; k < runs; ++k)
            expected.push_back("src" + std::to_string(k) + ".raw");
        EXPECT_EQ(s.listing(), sorted(expected));
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(overlappingReads, 0) << "the reader never read while a run was going";
#endif
}


} // namespace
