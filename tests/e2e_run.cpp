// End-to-end runs of the converter on raw sources, the table file, the
// command line and "/D".  Every case checks the exact console text, the exit
// status, each file it names, and the folder afterwards; a failing case
// plants an old destination that must come through byte for byte.
#include "e2e_cases.h"
#include "e2e_support.h"
#include "fixtures.h"
#include "host_only.h"
#include "reference_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using e2e::absent;
using e2e::files;
using e2e::holds;
using e2e::RunCase;
using e2e::Scratch;
using e2e::unchanged;
using fixtures::Bytes;
using fixtures::defaultHead;
using fixtures::faultLine;
using fixtures::noTable;
using fixtures::oldDestination;
using fixtures::pathLines;

namespace {

const std::string &dest = fixtures::defaultDestination;
const std::string &source = fixtures::defaultSource;
const std::string &table = fixtures::tableFile;

// Codes 0 to 15 in order, so one case shows every built-in mapping at once. With the table {7},
// code 0 becomes 7 and codes 1 to 15 keep their built-in results: 1 6 5 8 8 9 7 3 3 2 2 12 2 8 4.
const Bytes sixteenCodes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

const std::string usageText = fixtures::usageText(e2e::programFileName());
const std::string versionLine = fixtures::versionLine(e2e::programFileName());
// The console text every "/D" case expects. It has no path lines, whatever other arguments came
// with the switch.
const std::string testFileWritten = "524288 bytes written\n";

// Each case gives, in order: its name, the files planted beforehand with old destination contents,
// a setup step, the arguments, the exact standard output, the exit status, the file checks, run
// options, a check run afterwards, and the expected standard error. The statuses seen here are 0
// for success, 2 for a refused argument, 7 for a table or source fault and 8 for a destination
// fault.
std::vector<RunCase> runCases()
{
    // The dump cases check the destination against these bytes with holds and expect "524288 bytes
    // written". Both checks pass together only if this reference holds exactly that many bytes.
    const Bytes testFile = reference::file(262144);
    // The built-in table takes 0 to 0, 1 to 1, 2 to 6, 3 to 5 and 15 to 4, while 16 and 255 have
    // no entry and become 0, so seven bytes give 0 1 6 5 4 0 0. Two of seven is 28.57 percent,
    // printed as 28%. Each standard output lists the first twelve source codes and the first
    // sixteen converted codes, padded with zeros, before the byte count.
    return {
        {"BuiltInTableEdgeCodes",
         {dest},
         files({{source, {0x00, 0x01, 0x02, 0x03, 0x0F, 0x10, 0xFF}}}),
         {},
         defaultHead + noTable +
             "found 1 file to open\nfilesize is 7\n0 1 2 3 15 16 255 0 0 0 0 0 \n"
             "0 1 6 5 4 0 0 0 0 0 0 0 0 0 0 0 7 bytes written\n",
         0,
         {holds(dest, {0x00, 0x01, 0x06, 0x05, 0x04, 0x00, 0x00})},
         {},
         {},
         "matconv: warning: 2 of 7 texels (28%) have codes that no table defines (16, 255); they became 0. "
         "Is materialmap.raw a material map?\n"},
        {"OneByteTableReplacesOnlyCodeZero",
         {dest},
         files({{table, {7}}, {source, sixteenCodes}}),
         {},
         defaultHead +
             "tablesize is 1\nfound 1 file to open\nfilesize is 16\n0 1 2 3 4 5 6 7 8 9 10 11 \n"
             "7 1 6 5 8 8 9 7 3 3 2 2 12 2 8 4 16 bytes written\n",
         0,
         {holds(dest, {7, 1, 6, 5, 8, 8, 9, 7, 3, 3, 2, 2, 12, 2, 8, 4})}},
        {"IdentityTableKeepsEveryCode",
         {dest},
         files({{table, fixtures::identityTable()}, {source, {0x00, 0x01, 0x02, 0x03, 0x0F, 0x10, 0xFF}}}),
         {},
         defaultHead +
             "tablesize is 256\nfound 1 file to open\nfilesize is 7\n0 1 2 3 15 16 255 0 0 0 0 0 \n"
             "0 1 2 3 15 16 255 0 0 0 0 0 0 0 0 0 7 bytes written\n",
         0,
         {holds(dest, {0x00, 0x01, 0x02, 0x03, 0x0F, 0x10, 0xFF})}},
        {"EmptyTableFailsBeforeTheSource",
         {dest},
         files({{table, {}}, {source, {1, 2}}}),
         {},
         defaultHead + "tablesize is 0\nError reading from input file.\n\n",
         7,
         {unchanged(dest)},
         {},
         {},
         faultLine(table, "the file is empty")},
        {"TableOverTheLimitIsRefused",
         {dest},
         [](const Scratch &s) {
             // An identity table plus one byte makes 257 entries, one past the limit. The expected
             // text reports the size, then refuses, with no source line after it.
             Bytes t = fixtures::identityTable();
             t.push_back(9);
             s.write(table, t);
             s.write(source, Bytes{1, 2});
         },
         {},
         defaultHead + "tablesize is 257\nError: table file exceeds the 256-entry limit.\n\n",
         7,
         {unchanged(dest)},
         {},
         {},
         faultLine(table, "a binary table holds one byte for each code, 256 at most")},
        // A missing source is a fault that creates nothing: neither a
        // destination nor the source.  That a missing source keeps an old
        // destination, LongArgumentIsAPathNotASwitch shows.
        {"TableThatIsAFolderIsAFault",
         {dest},
         [](const Scratch &s) {
             // A folder named like the table file. A missing table falls back to the built-in one,
             // but this ends the run with status 7 before any source line.
             fs::create_directory(s / table);
             s.write(source, Bytes{2});
         },
         {},
         defaultHead + "Error opening table file.\n\n",
         7,
         {unchanged(dest)},
         {},
         {},
         faultLine(table, e2e::reason::folder())},
        {"MissingSourceIsAFailure",
         {},
         {},
         {},
         defaultHead + noTable + "found 0 file to open\nError opening input file.\n\n",
         7,
         {absent(dest), absent(source)},
         {},
         {},
         faultLine(source, e2e::reason::missing())},
        {"EmptySourceFails",
         {dest},
         files({{source, {}}}),
         {},
         defaultHead + noTable + "found 1 file to open\nfilesize is 0\nError reading from input file.\n\n",
         7,
         {unchanged(dest)},
         {},
         {},
         faultLine(source, "the file is empty")},
        {"SourceThatIsAFolderFails",
         {dest},
         [](const Scratch &s) { fs::create_directory(s / source); },
         {},
         defaultHead + noTable + "found 0 file to open\nError opening input file.\n\n",
         7,
         {unchanged(dest)},
         {},
         {},
         faultLine(source, e2e::reason::folder())},
        {"NamedSourceAndDestinationLeaveTheDefaultAlone",
         {dest},
         files({{"a.raw", {3, 4}}}),
         {"a.raw", "b.mat"},
         pathLines("a.raw", "b.mat") + noTable +
             "found 1 file to open\nfilesize is 2\n3 4 0 0 0 0 0 0 0 0 0 0 \n"
             "5 8 0 0 0 0 0 0 0 0 0 0 0 0 0 0 2 bytes written\n",
         0,
         {holds("b.mat", {5, 8}), unchanged(dest)}},
        {"ShortNamesArePathsToo",
         {},
         files({{"m", {15}}}),
         {"m", "o"},
         pathLines("m", "o") + noTable +
             "found 1 file to open\nfilesize is 1\n15 0 0 0 0 0 0 0 0 0 0 0 \n"
             "4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 bytes written\n",
         0,
         {holds("o", {4}), absent(dest)}},
        {"ThirdPathIsAUsageError",
         {dest},
         files({{"a.raw", {3}}}),
         {"a.raw", "b.mat", "c"},
         "What do I do with this: c ? \n",
         2,
         {unchanged(dest), absent("b.mat"), absent("c")}},
        {"LongArgumentIsAPathNotASwitch",
         {dest},
         {},
         {"/help"},
         pathLines("/help", dest) + noTable + "found 0 file to open\nError opening input file.\n\n",
         7,
         {unchanged(dest)},
         {},
         {},
         faultLine("/help", e2e::reason::missing())},
        {"SwitchEndsTheRunBeforeTheSourceIsOpened",
         {dest},
         files({{"a.raw", {3}}}),
         {"a.raw", "/V"},
         versionLine,
         0,
         {unchanged(dest)}},
        {"DestinationInAMissingFolder",
         {dest},
         files({{source, {1}}}),
         {source, "nowhere/out.mat"},
         pathLines(source, "nowhere/out.mat") + noTable +
             "found 1 file to open\nfilesize is 1\n1 0 0 0 0 0 0 0 0 0 0 0 \n"
             "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 Error opening output file.\n\n",
         8,
         {unchanged(dest), absent("nowhere")},
         {},
         {},
         faultLine("nowhere/out.mat", e2e::reason::missingFolderForWriting())},
        {"DestinationThatIsAFolder",
         {dest},
         [](const Scratch &s) {
             // The source is valid, so the run converts it and prints its sample before it fails
             // to open the folder as output. The check afterwards confirms the folder still
             // stands.
             s.write(source, Bytes{1});
             fs::create_directory(s / "out.mat");
         },
         {source, "out.mat"},
         pathLines(source, "out.mat") + noTable +
             "found 1 file to open\nfilesize is 1\n1 0 0 0 0 0 0 0 0 0 0 0 \n"
             "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 Error opening output file.\n\n",
         8,
         {unchanged(dest)},
         {},
         [](const Scratch &s) { EXPECT_TRUE(fs::is_directory(s / "out.mat")); },
         faultLine("out.mat", e2e::reason::folderForWriting())},

        // "/D" writes the test file, and looks at no source or table.  A path
        // right after it names the test file; a destination before it does
        // when no path follows; an argument after that path is refused.
        {"DumpWritesTheTestFileOnly",
         {dest},
         files({{table, {}}, {source, {}}}),
         {"/D"},
         testFileWritten,
         0,
         {holds(dest, testFile)}},
        {"DumpPathAfterIt",
         {dest},
         files({{"a.raw", {1, 2, 3}}}),
         {"/D", "test.mat"},
         testFileWritten,
         0,
         {holds("test.mat", testFile), unchanged(dest)}},
        {"DumpPathAfterReplacesAnEarlierDestination",
         {dest},
         files({{"a.raw", {1, 2, 3}}}),
         {"a.raw", "b.mat", "/D", "c.mat"},
         testFileWritten,
         0,
         {holds("c.mat", testFile), absent("b.mat"), unchanged(dest)}},
        // The source named before "/D" is not even looked for.
        {"DumpGoesToTheDestinationBeforeIt",
         {dest},
         {},
         {"a.raw", "test.mat", "-D"},
         testFileWritten,
         0,
         {holds("test.mat", testFile), unchanged(dest), absent("a.raw")}},
        {"DumpSwitchAfterItIsNotExamined",
         {dest},
         files({{"a.raw", {1, 2, 3}}}),
         {"/D", "/V"},
         testFileWritten,
         0,
         {holds(dest, testFile)}},
        {"DumpTwoPathsAfterIt",
         {dest},
         files({{"a.raw", {1, 2, 3}}}),
         {"/D", "c.mat", "d.mat"},
         "What do I do with this: d.mat ? \n",
         2,
         {unchanged(dest), absent("c.mat"), absent("d.mat")}},
        {"DumpSwitchAfterThePath",
         {dest},
         files({{"a.raw", {1, 2, 3}}}),
         {"/D", "c.mat", "/V"},
         "What do I do with this: /V ? \n",
         2,
         {unchanged(dest), absent("c.mat")}},
    };
}

// An empty fixture. Each RunCase becomes one instance named by its name field through the lambda
// below, so names must stay unique and use only letters, digits and underscores for gtest to
// accept them.
class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, ConsoleStatusAndFiles) { e2e::checkRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Run, ::testing::ValuesIn(runCases()),
                         [](const ::testing::TestParamInfo<RunCase> &i) { return i.param.name; });

// The four-byte run from the documentation, line for line.
TEST(RawRun, WorkedFourByteRun)
{
    Scratch s("worked");
    s.write(source, Bytes{1, 2, 3, 4});
    // With no arguments the run reads materialmap.raw, writes HeightmapPrimary.mat and looks for
    // conversiontable.hex, as the expected lines show. The built-in table turns 1 2 3 4 into 1 6 5
    // 8.
    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.out,
              "materialmap.raw is the inpath\n"
              "HeightmapPrimary.mat is the outpath\n"
              "didn't find conversiontable.hex,using built-in\n"
              "found 1 file to open\n"
              "filesize is 4\n"
              "1 2 3 4 0 0 0 0 0 0 0 0 \n"
              "1 6 5 8 0 0 0 0 0 0 0 0 0 0 0 0 4 bytes written\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.read(dest), (Bytes{1, 6, 5, 8}));
    // Only the destination and the source remain: no table appears and no other file is left
    // behind.
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
}

// Switches print their text and end at once; letters are case-sensitive.
TEST(CommandLine, Switches)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // "/h" then "/V" gives only the usage text, so the first switch ends the run before the second
    // is read. "/x" then "/V" is refused with status 2 even though a valid switch follows. "/v"
    // and "-H" fail because letters are matched by case.
    const Case cases[] = {
        {{"/V"}, versionLine, 0},
        {{"-V"}, versionLine, 0},
        {{"--version"}, versionLine, 0},
        {{"/?"}, usageText, 0},
        {{"-?"}, usageText, 0},
        {{"/h"}, usageText, 0},
        {{"-h"}, usageText, 0},
        {{"--help"}, fixtures::helpText(e2e::programFileName()), 0},
        {{"/h", "/V"}, usageText, 0},
        {{"/v"}, "Unknown parameter: v\n", 2},
        {{"-H"}, "Unknown parameter: H\n", 2},
        {{"/x", "/V"}, "Unknown parameter: x\n", 2},
    };
    for (const Case &c : cases) {
        // Labels any failure with the row's first argument, since the loop runs every row in one
        // test.
        SCOPED_TRACE(c.args[0]);
        Scratch s("switch");
        // A valid source is present, so a switch that fell through to conversion would leave a
        // destination that the listing check catches.
        s.write(source, Bytes{1});
        const e2e::RunResult r = s.run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.listing(), std::vector<std::string>{source});
    }
}

// Sources at and past the size of the input buffer.  Sizes are taken in 64
// bits, so a file of 4 GiB + 10 bytes must not pass for a 10-byte one.
TEST(SourceSize, LimitIsExactlyTheBuffer)
{
    // 67108864 is 8192 x 8192, the map size the fault text names. The first block fills the buffer
    // exactly and must succeed.
    const std::uint64_t limit = 67108864;
    {
        Scratch s("limit");
        Bytes big(limit, 0);
        // Puts a code from 0 to 15 at every 4096th byte, so the sampled check below covers each
        // built-in mapping without comparing 64 MiB byte by byte. Byte 0 gets code 0 and bytes 1
        // to 11 stay 0, hence the all-zero console sample.
        for (std::size_t i = 0; i < big.size(); i += 4096)
            big[i] = static_cast<unsigned char>(i / 4096 % 16);
        // Code 15 maps to 4, which is checked below. This proves the very last byte of a full
        // buffer is converted.
        big[limit - 1] = 15;
        s.write(source, big);
        const e2e::RunResult r = s.run({});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, defaultHead + noTable +
                             "found 1 file to open\nfilesize is 67108864\n0 0 0 0 0 0 0 0 0 0 0 0 \n"
                             "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 67108864 bytes written\n");
        const Bytes out = s.read(dest);
        ASSERT_EQ(out.size(), limit);
        // Compares only the marked bytes, each against the built-in mapping of its source code.
        for (std::size_t i = 0; i < big.size(); i += 4096)
            ASSERT_EQ(out[i], fixtures::builtinCode(big[i])) << "byte " << i;
        EXPECT_EQ(out[limit - 1], 4);
        EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
    }
    struct Case {
        std::uint64_t size;
        std::string shown;
    };
    // 67108865 is one byte past the limit. 4294967306 is 2^32 + 10; if the size were cut to 32
    // bits it would read as 10 and pass.
    const Case cases[] = {
        {limit + 1, "67108865"},
        {(std::uint64_t(1) << 32) + 10, "4294967306"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        Scratch s("overlimit");
        // An old destination is planted so the refusal can be shown to leave it byte for byte.
        s.write(dest, oldDestination);
        s.write(source, Bytes{1, 2, 3});
        fs::resize_file(s / source, c.size);  // sparse where the filesystem allows
        const e2e::RunResult r = s.run({});
        EXPECT_EQ(r.out, defaultHead + noTable + "found 1 file to open\nfilesize is " + c.shown +
                             "\nError: source file exceeds the 67108864-byte limit.\n\n");
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, faultLine(source, c.shown + " bytes of map; at most 67108864 are converted, an 8192 x 8192 "
                                                     "map"));
        EXPECT_EQ(s.read(dest), oldDestination);
        EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
    }
}

// Platform files that are not regular files, on hosts that have them.
TEST(SpecialFiles, PipeSourceIsRefusedWithoutBlocking)
{
    TEST_NEEDS_POSIX("a fifo");
#if !defined(_WIN32)
    Scratch s("fifo");
    s.write(dest, oldDestination);
    // With no writer, a blocking open of a fifo for reading would wait, so the run must refuse it
    // as not a regular file without opening it for data. Mode 0600 gives the owner read and write.
    ASSERT_EQ(mkfifo((s / source).c_str(), 0600), 0);
    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.out, defaultHead + noTable + "found 0 file to open\nError opening input file.\n\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, faultLine(source, "Not a regular file"));
    EXPECT_EQ(s.read(dest), oldDestination);
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
#endif
}

TEST(SpecialFiles, DeviceDestinationsAreWrittenInPlace)
{
    TEST_NEEDS_POSIX("/dev/null and /dev/full");
#if !defined(_WIN32)
    struct Case {
        const char *device;
        std::string tail;
        int status;
        std::string err;
    };
    // /dev/null takes both converted bytes (2 becomes 6, 3 becomes 5) and the run succeeds.
    // /dev/full fails every write with "No space left on device", which gives status 8.
    const Case cases[] = {
        {"/dev/null", "2 bytes written\n", 0, ""},
        {"/dev/full", "Error writing to output file.\n\n", 8, faultLine("/dev/full", "No space left on device")},
    };
    std::string missing;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        // A device this host lacks is recorded and skipped, so the other device still runs. The
        // skip naming every missing device comes after the loop.
        if (!fs::exists(c.device)) {
            missing += std::string(" ") + c.device;
            continue;
        }
        Scratch s("device");
        s.write("a.raw", Bytes{2, 3});
        const e2e::RunResult r = s.run({"a.raw", c.device});
        EXPECT_EQ(r.out, pathLines("a.raw", c.device) + noTable +
                             "found 1 file to open\nfilesize is 2\n2 3 0 0 0 0 0 0 0 0 0 0 \n"
                             "6 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " + c.tail);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // The device must still be a character file: it was written in place, not replaced by a
        // new file renamed over it.
        EXPECT_TRUE(fs::is_character_file(c.device));
        // Nothing but the source is left in the scratch folder after writing to a device.
        EXPECT_EQ(s.listing(), std::vector<std::string>{"a.raw"});
    }
    if (!missing.empty())
        GTEST_SKIP() << "this host has no" << missing;
#endif
}

// A write that fails half way: the file-size limit stops the temporary at
// 8 blocks of 512 bytes, well short of the 1 MiB map.
TEST(Writer, FailedWriteKeepsTheOldDestination)
{
    TEST_NEEDS_POSIX("a file-size limit");
#if !defined(_WIN32)
    Scratch s("fsize");
    s.write(dest, oldDestination);
    // 1 MiB of code 3. Every byte maps to 5, as the sample lines show.
    s.write(source, Bytes(1 << 20, 3));
    e2e::RunOptions limited;
    // 8 x 512 = 4096 bytes, far below the 1048576-byte output, so writing stops part way with
    // "File too large".
    limited.fileSizeLimit = 8 * 512;
    const e2e::RunResult r = s.run({}, limited);
    EXPECT_EQ(r.out, defaultHead + noTable +
                         "found 1 file to open\nfilesize is 1048576\n3 3 3 3 3 3 3 3 3 3 3 3 \n"
                         "5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 5 Error writing to output file.\n\n");
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, faultLine(dest, "File too large"));
    // The old destination survives byte for byte and the listing shows no extra file, so the
    // partial output neither replaced it nor stayed beside it.
    EXPECT_EQ(s.read(dest), oldDestination);
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
#endif
}

// Sources and destinations this user may not read or write, as the
// unprivileged user (root may read and write anything), and a path through
// a file: one line on standard error names the file as given and the
// system's reason, and nothing is written.
TEST(FileFaults, UnreadableSourcesAndUnwritableDestinations)
{
    TEST_NEEDS_POSIX("file modes and another user");
#if !defined(_WIN32)
    e2e::RunOptions unprivileged;
    // These options are shared by each case that depends on file modes. SourceThroughAFile leaves
    // them at their defaults, since "Not a directory" does not depend on who runs.
    unprivileged.unprivileged = true;
    // The shared tail for a source that cannot be opened: no filesize line, and status 7 follows.
    const std::string refusedSource = "found 0 file to open\nError opening input file.\n\n";
    const RunCase cases[] = {
        {"UnreadableSource",
         {dest},
         [](const Scratch &s) {
             s.write(source, Bytes{1, 2});
             // With no permission bits the owner cannot open the file either. The check afterwards
             // confirms the run left the mode as it was.
             fs::permissions(s / source, fs::perms::none);
         },
         {},
         defaultHead + noTable + refusedSource,
         7,
         {unchanged(dest)},
         unprivileged,
         [](const Scratch &s) { EXPECT_EQ(fs::status(s / source).permissions(), fs::perms::none); },
         faultLine(source, "Permission denied")},
        // The path exactly as the command line gave it, "./" and all.
        {"UnreadableSourceInAFolder",
         {},
         [](const Scratch &s) {
             fs::create_directory(s / "maps");
             s.write("maps/m.raw", Bytes{1, 2});
             // The source is named below as "./maps/m.raw", and both the path lines and the fault
             // line must repeat that form, not a shortened one.
             fs::permissions(s / "maps/m.raw", fs::perms::none);
         },
         {"./maps/m.raw", "out.mat"},
         pathLines("./maps/m.raw", "out.mat") + noTable + refusedSource,
         7,
         {absent("out.mat")},
         unprivileged,
         {},
         faultLine("./maps/m.raw", "Permission denied")},
        {"SourceInAFolderThatDeniesSearch",
         {dest},
         [](const Scratch &s) {
             fs::create_directory(s / "locked");
             s.write("locked/m.raw", Bytes{1, 2});
             // Without the execute bit the folder cannot be searched, so the file inside is out of
             // reach even though the folder is readable.
             fs::permissions(s / "locked", fs::perms::owner_read | fs::perms::owner_write);
         },
         {"locked/m.raw"},
         pathLines("locked/m.raw", dest) + noTable + refusedSource,
         7,
         {unchanged(dest)},
         unprivileged,
         [](const Scratch &s) {
             // Search is restored first so the check can read the file, whose bytes must still be
             // 1 2.
             fs::permissions(s / "locked", fs::perms::owner_all);
             EXPECT_EQ(s.read("locked/m.raw"), (Bytes{1, 2}));
         },
         faultLine("locked/m.raw", "Permission denied")},
        {"SourceThroughAFile",
         {dest},
         files({{source, {1, 2}}}),
         {source + "/m.raw"},
         pathLines(source + "/m.raw", dest) + noTable + refusedSource,
         7,
         {unchanged(dest), holds(source, {1, 2})},
         {},
         {},
         faultLine(source + "/m.raw", "Not a directory")},
        // A new destination in a folder this user may not write into.
        {"NewDestinationInAReadOnlyFolder",
         {},
         [](const Scratch &s) {
             s.write(source, Bytes{1, 2});
             fs::create_directory(s / "out");
             // Read and search, but no write: a new file cannot be created inside this folder.
             fs::permissions(s / "out", fs::perms::owner_read | fs::perms::owner_exec);
         },
         {source, "out/new.mat"},
         pathLines(source, "out/new.mat") + noTable +
             "found 1 file to open\nfilesize is 2\n1 2 0 0 0 0 0 0 0 0 0 0 \n"
             "1 6 0 0 0 0 0 0 0 0 0 0 0 0 0 0 Error opening output file.\n\n",
         8,
         {absent("out/new.mat")},
         unprivileged,
         [](const Scratch &s) {
             // Write is restored before the check. The folder must be empty, so no new or partial
             // file was left in it.
             fs::permissions(s / "out", fs::perms::owner_all);
             EXPECT_TRUE(fs::is_empty(s / "out"));
         },
         faultLine("out/new.mat", "Permission denied")},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        // checkRun runs each case in turn, labelled by name, as the parameterized suite does for
        // runCases.
        e2e::checkRun(c);
    }
#endif
}

TEST(Writer, ReplacingKeepsPermissionsAndLinks)
{
    TEST_NEEDS_POSIX("file modes and symbolic links");
#if !defined(_WIN32)
    Scratch s("links");
    s.write(source, Bytes{2});
    s.write("real.mat", oldDestination);
    // Mode 0640 on the real file, which replacing the destination must not change.
    fs::permissions(s / "real.mat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The default destination is a relative symbolic link to real.mat, so the run writes through
    // the link.
    fs::create_symlink("real.mat", s / dest);

    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The link itself survives and is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(s / dest));
    // Code 2 maps to 6 through the built-in table, and the result lands in the file the link
    // points to.
    EXPECT_EQ(s.read("real.mat"), Bytes{6});
    EXPECT_EQ(fs::status(s / "real.mat").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Exactly the link, the source and the real file remain, with no file left over from replacing
    // it.
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source, "real.mat"}));
#endif
}

} // namespace
