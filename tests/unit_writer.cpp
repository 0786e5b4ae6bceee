// The destination writer in-process, on both kinds of temporary: the
// nameless one most Linux file systems make, and the named one every other
// host and file system gets.  The end-to-end tests see only the kind the
// tests' own folder allows, so the named kind is forced here; interrupted,
// killed and concurrent writes run in children forked from this process.
#include "common/platform.h"
#include "common/platform_testing.h"
#include "common/runstate.h"
#include "mainConv/writer.h"

#include "fixtures.h"
#include "host_only.h"
#include "unit_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

using unitfiles::names;
using unitfiles::readAll;
using unitfiles::writeAll;

// `size` bytes of one writer's output: each 4 KiB page holds the writer's
// seed plus the page's number, so that output pieced together from two
// writers, or from two places in one, never equals any writer's.
Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>(seed * 37 + (i >> 12));
    return b;
}

// Puts bytes in the output buffer, as a conversion leaves them there.
void stage(const Bytes &bytes)
{
    std::copy(bytes.begin(), bytes.end(), outdata);
    outputbufSize = static_cast<std::int32_t>(bytes.size());
}

std::string bytesWritten(std::size_t n) { return std::to_string(n) + " bytes written\n"; }

#if !defined(_WIN32)

std::string readText(const fs::path &p)
{
    const Bytes b = readAll(p);
    return std::string(b.begin(), b.end());
}

bool isTemporary(const std::string &name) { return name.rfind(MATCONV_TEMPORARY_PREFIX, 0) == 0; }

// The signals a run cleans up after.
struct NamedSignal {
    int sig;
    const char *name;
};
const NamedSignal interruptions[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// This process as a run starts from a shell that ignores and blocks
// nothing.  The writer installs its interruption handlers at its first use
// here, and leaves a signal that was ignored then as it was; the children
// forked below inherit whatever it found.  Started as a background job
// (SIGINT ignored) or under nohup (SIGHUP ignored), the tests would
// otherwise interrupt children that cannot hear them.
struct SignalsAtTheirDefaults {
    SignalsAtTheirDefaults()
    {
        for (const NamedSignal &s : interruptions)
            std::signal(s.sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }
} signalsAtTheirDefaults;

// Forks a child that writes `bytes` to dest through the writer, as a run
// does, its console text going to the file `console`.  With a gate (a
// pipe), the child first waits until every writing end of it is closed, so
// that children forked one after another start their writes together.  The
// child ends as a run would: 0, or 8 from a failed write.
pid_t forkWriter(const std::string &dest, const Bytes &bytes, const fs::path &console, const int *gate = nullptr)
{
    // Nothing buffered here may reach the child's console a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || dup2(out, 1) < 0)
        _exit(125);
    if (gate != nullptr) {
        close(gate[1]);
        char c;
        while (read(gate[0], &c, 1) != 0) {
            if (errno != EINTR)
                break;
        }
        close(gate[0]);
    }
    stage(bytes);
    outputfile(dest.c_str());
    std::fflush(stdout);
    _exit(0);
}

// How a child ended: its exit status, or the signal that ended it.
struct Ending {
    int status = -1;  // -1 when a signal ended it
    int signal = 0;
};

Ending reap(pid_t pid)
{
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR)
            return Ending{};
    }
    Ending e;
    if (WIFEXITED(raw))
        e.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        e.signal = WTERMSIG(raw);
    return e;
}

// A whole write in a child, as a run of its own: a failed write ends the
// child with status 8 and is reported here, where in this process it
// would end the tests.
Ending writeInChild(const std::string &dest, const Bytes &bytes, const fs::path &console)
{
    const pid_t pid = forkWriter(dest, bytes, console);
    return pid < 0 ? Ending{} : reap(pid);
}

// True once the child has ended, without reaping it.
bool ended(pid_t pid)
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid == pid;
}

// True while the child has a temporary in dir open: a named one, or a
// nameless one, which /proc shows as a deleted file of the folder.
bool holdsTemporary(pid_t pid, const fs::path &dir)
{
    std::error_code ec;
    const std::string folder = fs::canonical(dir, ec).string() + "/";
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        const std::string t = fs::read_symlink(e.path(), linkError).string();
        if (linkError || t.rfind(folder, 0) != 0)
            continue;
        const std::string name = t.substr(folder.size());
        if (isTemporary(name) || name.find(" (deleted)") != std::string::npos)
            return true;
    }
    return false;
}

// Polls until the child has its temporary open: false when it ended first,
// or did not get there within a bound far past any write's length.
bool waitForTemporary(pid_t pid, const fs::path &dir)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (holdsTemporary(pid, dir))
            return true;
        if (ended(pid))
            return false;
    }
    return false;
}

// What a file was, to see that nothing touched it: its identity, size and
// time of last change.
struct Seen {
    ino_t inode;
    off_t size;
    long long mtimeSeconds;
    long long mtimeNanoseconds;
    bool operator==(const Seen &o) const
    {
        return inode == o.inode && size == o.size && mtimeSeconds == o.mtimeSeconds &&
               mtimeNanoseconds == o.mtimeNanoseconds;
    }
};

Seen seen(const fs::path &p)
{
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
        return Seen{0, -1, 0, 0};
    return Seen{st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long long>(st.st_mtim.tv_nsec)};
}

#endif

class WriterTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        std::string label = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : label)
            c = c == '/' ? '_' : c;
#if defined(_WIN32)
        const std::string pid = "w";
#else
        const std::string pid = std::to_string(getpid());
#endif
        dir_ = fs::temp_directory_path() / ("matconv-writer-" + pid + "-" + label);
        // Beside the folder, so that the folder holds only what the writer
        // leaves: the children's console text.
        io_ = fs::temp_directory_path() / ("matconv-writer-" + pid + "-" + label + "-io");
        fs::remove_all(dir_);
        fs::remove_all(io_);
        fs::create_directories(dir_);
        fs::create_directories(io_);
        savedKind_ = namelessTemporaries;
        namelessTemporaries = GetParam();
        isBmp = 0;
    }
    void TearDown() override
    {
        namelessTemporaries = savedKind_;
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove_all(io_, ec);
    }
    // In UTF-8, as the program keeps its paths (on Windows too, where
    // string() would give the ANSI code page's bytes).
    std::string path(const std::string &rel) const { return (dir_ / fs::u8path(rel)).u8string(); }

    fs::path dir_;
    fs::path io_;
    int savedKind_ = 1;
};

std::string kindName(const ::testing::TestParamInfo<int> &i) { return i.param ? "Nameless" : "Named"; }

TEST_P(WriterTest, ReplacesTheOldFileAndLeavesNoTemporary)
{
    writeAll(dir_ / "out.mat", Bytes(5000, 0xEE));
    for (int i = 0; i < 1000; ++i)
        outdata[i] = static_cast<unsigned char>(i * 7);
    outputbufSize = 1000;
    testing::internal::CaptureStdout();
    outputfile(path("out.mat").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1000 bytes written\n");
    const Bytes got = readAll(dir_ / "out.mat");
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), outdata));
    EXPECT_EQ(names(dir_), std::vector<std::string>{"out.mat"});
}

TEST_P(WriterTest, PiecesMakeOneFile)
{
    const Bytes a{1, 2, 3};
    const Bytes b{4};
    const Bytes c(70000, 9);
    beginOutput(path("new.mat").c_str());
    appendOutput(a.data(), a.size());
    appendOutput(b.data(), 0);
    appendOutput(b.data(), b.size());
    appendOutput(c.data(), c.size());
    endOutput();
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(readAll(dir_ / "new.mat"), want);
    EXPECT_EQ(names(dir_), std::vector<std::string>{"new.mat"});
}

TEST_P(WriterTest, KeepsTheModeOfTheFileItReplaces)
{
    TEST_NEEDS_POSIX("file modes");
#if !defined(_WIN32)
    writeAll(dir_ / "out.mat", Bytes{1});
    ASSERT_EQ(chmod(path("out.mat").c_str(), 0640), 0);
    outdata[0] = 5;
    outputbufSize = 1;
    testing::internal::CaptureStdout();
    outputfile(path("out.mat").c_str());
    testing::internal::GetCapturedStdout();
    struct stat st;
    ASSERT_EQ(stat(path("out.mat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readAll(dir_ / "out.mat"), Bytes{5});
#endif
}

// A folder full of what earlier writes may have left behind: 1,000
// temporaries of this writer's pattern and the 1,000 names
// "<dest>.<n>.tmp" an older writer used, each holding its own name.  The
// write still succeeds, and not one of them is touched.
TEST_P(WriterTest, StaleTemporariesNeitherBlockNorAreTouched)
{
    std::mt19937_64 draw(20240611);
    std::vector<std::string> stale;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t bits = draw();
        std::string hex;
        for (int shift = 60; shift >= 0; shift -= 4)
            hex += "0123456789abcdef"[(bits >> shift) & 0xF];
        stale.push_back(MATCONV_TEMPORARY_PREFIX + hex + MATCONV_TEMPORARY_SUFFIX);
    }
    for (int n = 0; n < 1000; ++n)
        stale.push_back("out.mat." + std::to_string(n) + ".tmp");
    std::map<std::string, fs::file_time_type> stamps;
    for (const std::string &n : stale) {
        writeAll(dir_ / n, Bytes(n.begin(), n.end()));
        stamps[n] = fs::last_write_time(dir_ / n);
    }
    writeAll(dir_ / "out.mat", fixtures::oldDestination);

    const Bytes fresh = pattern(3000, 3);
#if defined(_WIN32)
    stage(fresh);
    testing::internal::CaptureStdout();
    outputfile(path("out.mat").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), bytesWritten(fresh.size()));
#else
    const Ending e = writeInChild(path("out.mat"), fresh, io_ / "console");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(readText(io_ / "console"), bytesWritten(fresh.size()));
#endif

    EXPECT_EQ(readAll(dir_ / "out.mat"), fresh);
    std::vector<std::string> expected = stale;
    expected.push_back("out.mat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(dir_), expected);
    int touched = 0;
    for (const std::string &n : stale) {
        if (readAll(dir_ / n) != Bytes(n.begin(), n.end()) || fs::last_write_time(dir_ / n) != stamps[n]) {
            ++touched;
            ADD_FAILURE() << n << " was touched";
        }
        if (touched == 10)
            break;
    }
}

// Writes interrupted in the middle: in a child of this process, a 64 MiB
// write is caught while its temporary is open, by SIGINT, SIGTERM and
// SIGHUP in turn.  The child ends by that signal and leaves no temporary;
// the destination is the old file.  A signal that lands once the new file
// is in place is held, and that child ends with status 0, as does one that
// finished first; either is tried again.
TEST_P(WriterTest, InterruptedWriteRemovesTheTemporary)
{
    TEST_NEEDS_POSIX("fork, signals and /proc");
#if !defined(_WIN32)
    const Bytes &old = fixtures::oldDestination;
    const Bytes fresh = pattern(static_cast<std::size_t>(bufferSize), 1);
    const std::string dest = path("out.mat");
    const fs::path console = io_ / "console";
    for (const NamedSignal &interruption : interruptions) {
        SCOPED_TRACE(interruption.name);
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            writeAll(dir_ / "out.mat", old);
            const pid_t pid = forkWriter(dest, fresh, console);
            ASSERT_GT(pid, 0);
            const bool inWrite = waitForTemporary(pid, dir_);
            if (inWrite)
                kill(pid, interruption.sig);
            const Ending e = reap(pid);
            const Bytes got = readAll(dir_ / "out.mat");
            const std::string text = readText(console);
            EXPECT_EQ(names(dir_), std::vector<std::string>{"out.mat"});
            if (inWrite && e.signal == interruption.sig) {
                caught = true;
                EXPECT_TRUE(got == old) << "ended by the signal, with a destination of " << got.size() << " bytes";
                // Its console text is buffered until it ends.
                EXPECT_EQ(text, "");
            } else {
                EXPECT_EQ(e.signal, 0);
                EXPECT_EQ(e.status, 0);
                EXPECT_TRUE(got == fresh) << "a destination of " << got.size() << " bytes";
                EXPECT_EQ(text, bytesWritten(fresh.size()));
            }
        }
        EXPECT_TRUE(caught) << "no write was caught in 10 tries";
    }
#endif
}

// Once the destination is in place the run has succeeded: an interruption
// that comes then is held, in a child of this process, and does not end
// it.  The hold lasts until the next replacement starts, which in a
// process that goes on writing (as this one does) lets the signal through.
// A preview's rename is only a step: a signal right after it ends the
// child at once, with the complete picture in place and no temporary.
TEST_P(WriterTest, InterruptionsHeldOnceTheDestinationIsInPlace)
{
    TEST_NEEDS_POSIX("fork and signals");
#if !defined(_WIN32)
    const Bytes fresh = pattern(100000, 3);
    const fs::path console = io_ / "console";
    for (const NamedSignal &interruption : interruptions) {
        SCOPED_TRACE(interruption.name);
        for (const OutputKind kind : {outputDestination, outputPreview}) {
            SCOPED_TRACE(kind == outputDestination ? "destination" : "preview");
            writeAll(dir_ / "out.mat", fixtures::oldDestination);
            std::fflush(nullptr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (out < 0 || dup2(out, 1) < 0)
                    _exit(125);
                beginOutput(path("out.mat").c_str(), kind);
                appendOutput(fresh.data(), fresh.size());
                endOutput();
                raise(interruption.sig);
                std::printf("went on\n");
                std::fflush(stdout);
                // The next replacement ends the hold.
                beginOutput(path("next.mat").c_str());
                std::printf("never printed\n");
                std::fflush(stdout);
                _exit(0);
            }
            const Ending e = reap(pid);
            EXPECT_EQ(e.signal, interruption.sig);
            EXPECT_EQ(readText(console), kind == outputDestination ? "went on\n" : "");
            EXPECT_TRUE(readAll(dir_ / "out.mat") == fresh);
            EXPECT_EQ(names(dir_), std::vector<std::string>{"out.mat"});
        }
    }
#endif
}

// A write killed outright (SIGKILL cannot be caught) never blocks a later
// one.  A named temporary is left where the kill found it; a nameless one
// goes with the process, unless the kill landed in the instant between
// naming it and renaming it, when it is named only once complete.  The
// destination is the old file, or the complete new one after the rename.
// A later write into the same folder succeeds and leaves every stale
// temporary exactly as it was.
TEST_P(WriterTest, KilledWriteNeverBlocksALaterOne)
{
    TEST_NEEDS_POSIX("fork, SIGKILL and /proc");
#if !defined(_WIN32)
    const Bytes &old = fixtures::oldDestination;
    const Bytes fresh = pattern(static_cast<std::size_t>(bufferSize), 2);
    const std::string dest = path("out.mat");
    const fs::path console = io_ / "console";
    std::map<std::string, Seen> stale;
    int killed = 0;
    for (int attempt = 0; attempt < 10 && killed < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        writeAll(dir_ / "out.mat", old);
        const pid_t pid = forkWriter(dest, fresh, console);
        ASSERT_GT(pid, 0);
        const bool inWrite = waitForTemporary(pid, dir_);
        if (inWrite)
            kill(pid, SIGKILL);
        const Ending e = reap(pid);
        const Bytes got = readAll(dir_ / "out.mat");
        std::vector<std::string> left;
        for (const std::string &n : names(dir_)) {
            if (n != "out.mat" && stale.count(n) == 0)
                left.push_back(n);
        }
        if (!(inWrite && e.signal == SIGKILL)) {
            EXPECT_EQ(e.status, 0);
            EXPECT_TRUE(got == fresh) << "a destination of " << got.size() << " bytes";
            EXPECT_TRUE(left.empty()) << left.front();
            continue;
        }
        ++killed;
        EXPECT_TRUE(got == old || got == fresh) << "a destination of " << got.size() << " bytes";
        // Its console text is buffered until it ends: nothing, or after the
        // rename what it had printed by then.
        const std::string text = readText(console);
        EXPECT_EQ(got == old ? "" : bytesWritten(fresh.size()).substr(0, text.size()), text);
        EXPECT_LE(left.size(), 1u);
        if (got == fresh) {
            EXPECT_TRUE(left.empty()) << "renamed into place, yet " << left.front() << " is left";
        } else if (GetParam() == 0) {
            EXPECT_EQ(left.size(), 1u) << "a named temporary stays where SIGKILL found it";
        }
        for (const std::string &n : left) {
            EXPECT_TRUE(isTemporary(n)) << n;
            if (GetParam() != 0) {
                EXPECT_TRUE(readAll(dir_ / n) == fresh) << n << " was named before it was complete";
            }
            stale[n] = seen(dir_ / n);
        }
    }
    EXPECT_EQ(killed, 3) << "fewer writes than tried were caught";

    const Bytes later = pattern(777, 9);
    const Ending e = writeInChild(dest, later, console);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(readText(console), bytesWritten(later.size()));
    EXPECT_EQ(readAll(dir_ / "out.mat"), later);
    std::vector<std::string> expected{"out.mat"};
    for (const auto &kv : stale) {
        expected.push_back(kv.first);
        EXPECT_TRUE(seen(dir_ / kv.first) == kv.second) << kv.first << " was touched";
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(dir_), expected);
#endif
}

// Eight writers at once into one destination, round after round, each in
// a child of this process with output of a size and bytes of its own, and
// this process reading the destination all the while.  Every read finds the
// old file or one writer's complete output, every writer succeeds and says
// so, the destination ends as one writer's complete output, and no
// temporary is left.
TEST_P(WriterTest, ConcurrentWritersLeaveOneCompleteFile)
{
    TEST_NEEDS_POSIX("fork");
#if !defined(_WIN32)
    constexpr int writers = 8;
    constexpr int rounds = 10;
    const Bytes &old = fixtures::oldDestination;
    std::vector<Bytes> outputs;
    for (int k = 0; k < writers; ++k)
        outputs.push_back(pattern(262144 + static_cast<std::size_t>(k) * 98305, static_cast<unsigned>(k + 1)));
    // Whose the bytes are: 1 to 8 for a writer's, 0 for the old file, -1
    // for anything else.
    const auto whose = [&](const Bytes &b) {
        if (b == old)
            return 0;
        for (int k = 0; k < writers; ++k) {
            if (b == outputs[static_cast<std::size_t>(k)])
                return k + 1;
        }
        return -1;
    };
    const std::string dest = path("out.mat");

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeAll(dir_ / "out.mat", old);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> pids;
        for (int k = 0; k < writers; ++k) {
            const pid_t pid = forkWriter(dest, outputs[static_cast<std::size_t>(k)],
                                         io_ / ("console." + std::to_string(k)), gate);
            if (pid < 0)
                break;
            pids.push_back(pid);
        }
        // Every writer forked starts now.
        close(gate[0]);
        close(gate[1]);
        if (pids.size() < static_cast<std::size_t>(writers)) {
            for (const pid_t pid : pids)
                reap(pid);
            FAIL() << "cannot fork writer " << pids.size();
        }

        std::vector<Ending> endings(writers);
        std::vector<bool> reaped(writers, false);
        int running = writers;
        int reads = 0;
        int badReads = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (running > 0) {
            ++reads;
            if (whose(readAll(dir_ / "out.mat")) < 0)
                ++badReads;
            for (int k = 0; k < writers; ++k) {
                const std::size_t i = static_cast<std::size_t>(k);
                if (!reaped[i] && ended(pids[i])) {
                    endings[i] = reap(pids[i]);
                    reaped[i] = true;
                    --running;
                }
            }
            if (running > 0 && std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << running << " writers never ended";
                for (int k = 0; k < writers; ++k) {
                    const std::size_t i = static_cast<std::size_t>(k);
                    if (!reaped[i]) {
                        kill(pids[i], SIGKILL);
                        endings[i] = reap(pids[i]);
                    }
                }
                break;
            }
        }

        EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
        for (int k = 0; k < writers; ++k) {
            const std::size_t i = static_cast<std::size_t>(k);
            EXPECT_EQ(endings[i].status, 0) << "writer " << k;
            EXPECT_EQ(readText(io_ / ("console." + std::to_string(k))), bytesWritten(outputs[i].size()));
        }
        EXPECT_GT(whose(readAll(dir_ / "out.mat")), 0);
        EXPECT_EQ(names(dir_), std::vector<std::string>{"out.mat"});
        if (::testing::Test::HasFailure())
            break;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriterTest, ::testing::Values(0, 1), kindName);

} // namespace
