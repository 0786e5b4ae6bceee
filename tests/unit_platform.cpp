// The platform layer's reasons for its failures (systemReason), which a
// fault message can name beside the path, and its text writer for either
// stream.  In-process, on every host; what only one kind of host has says
// so.
#include "common/platform.h"

#include "host_only.h"
#include "unit_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using unitfiles::Folder;

namespace {

// A reason as the contract gives it: some text, with no closing period or
// line break.
void expectPlainReason(const std::string &reason)
{
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(std::strchr(".\r\n ", reason.back()), nullptr) << "\"" << reason << "\"";
}

TEST(Reasons, MissingSourceIsNoSuchFile)
{
    Folder f("missing");
    EXPECT_EQ(openRegularForReading(f.utf8("missing.raw").c_str()), nullptr);
    EXPECT_STREQ(systemReason(), "No such file or directory");
}

// A folder where a file must be: POSIX opens it and refuses it as one; the
// C runtime on Windows refuses to open it.
TEST(Reasons, FolderAsASource)
{
    Folder f("folder");
    fs::create_directories(f.dir / "maps");
    EXPECT_EQ(openRegularForReading(f.utf8("maps").c_str()), nullptr);
#if defined(_WIN32)
    EXPECT_STREQ(systemReason(), "Permission denied");
#else
    EXPECT_STREQ(systemReason(), "Is a directory");
#endif
}

TEST(Reasons, FifoAsASourceIsNotARegularFile)
{
    TEST_NEEDS_POSIX("fifos");
#if !defined(_WIN32)
    Folder f("fifo");
    ASSERT_EQ(mkfifo(f.utf8("pipe.raw").c_str(), 0600), 0);
    EXPECT_EQ(openRegularForReading(f.utf8("pipe.raw").c_str()), nullptr);
    EXPECT_STREQ(systemReason(), "Not a regular file");
#endif
}

// A call that succeeds leaves the reason of the failure before it.
TEST(Reasons, KeptUntilTheNextFailure)
{
    Folder f("kept");
    unitfiles::writeAll(f.dir / "there.raw", unitfiles::Bytes{1, 2});
    EXPECT_EQ(openRegularForReading(f.utf8("missing.raw").c_str()), nullptr);
    const InputFile there(openRegularForReading(f.utf8("there.raw").c_str()));
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(pathExists(f.utf8("there.raw").c_str()), 1);
    EXPECT_STREQ(systemReason(), "No such file or directory");
}

// A destination in a folder that is not there: POSIX finds out when it
// opens the folder, Windows when it creates the temporary.  Either way the
// reason is the system's, in its words.
TEST(Reasons, DestinationInAMissingFolder)
{
    Folder f("nofolder");
    const std::string dest = f.utf8("nowhere") + "/out.mat";
    const TargetKind kind = openTarget(dest.c_str());
    const bool failed = kind == targetRefused || openTemporary() == 0;
    discardTemporary();
    EXPECT_TRUE(failed);
    EXPECT_EQ(fs::exists(f.dir / "nowhere"), false);
    expectPlainReason(systemReason());
#if !defined(_WIN32)
    EXPECT_EQ(kind, targetRefused);
    EXPECT_STREQ(systemReason(), "No such file or directory");
#endif
}

// A write to a device that is full, as a disk can be.
TEST(Reasons, FullDeviceIsNoSpaceLeft)
{
    TEST_NEEDS_POSIX("/dev/full");
#if !defined(_WIN32)
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "this host has no /dev/full";
    ASSERT_EQ(openTarget("/dev/full"), targetOther);
    ASSERT_EQ(openInPlace(), 1);
    const unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(writeOutput(bytes, sizeof bytes), 0);
    EXPECT_STREQ(systemReason(), "No space left on device");
    closeInPlace(completesStep);
#endif
}

// Away from a console, text goes out as its UTF-8 bytes, whichever stream
// it is given.
TEST(WriteText, FileGetsTheBytes)
{
    Folder f("text");
    const fs::path p = f.dir / "text.out";
    std::FILE *stream = std::fopen(p.string().c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    writeText(stream, "Stalingrad \xd0\xa1\xd1\x82\xd0\xb0\xd0\xbb\xd0\xb8\xd0\xbd\n");
    writeText(stream, "two\n");
    std::fclose(stream);
    const unitfiles::Bytes got = unitfiles::readAll(p);
    const std::string expected = "Stalingrad \xd0\xa1\xd1\x82\xd0\xb0\xd0\xbb\xd0\xb8\xd0\xbd\ntwo\n";
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

} // namespace
