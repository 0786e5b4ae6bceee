// End-to-end runs of what a modder meets first: the text table and its
// faults, --table, --print-table and its round trip, the warning for a map
// that is no material map, mistakes on the command line, and outputs that
// would overwrite a table.  Every case checks the exact console text,
// standard error, the exit status, each file it names and the folder
// afterwards.
#include "e2e_cases.h"
#include "e2e_support.h"
#include "fixtures.h"
#include "host_only.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using e2e::absent;
using e2e::files;
using e2e::holds;
using e2e::RunCase;
using e2e::Scratch;
using e2e::unchanged;
using fixtures::Bytes;
using fixtures::defaultHead;
using fixtures::noTable;
using fixtures::pathLines;

namespace {

// Bound by reference to the fixtures' names, so these cases and the fixtures' expected texts
// always agree on the default destination, source and binary table name.
const std::string &dest = fixtures::defaultDestination;
const std::string &source = fixtures::defaultSource;
const std::string &binaryTable = fixtures::tableFile;
// The name the program looks for as a text table when no --table is given; refusedTextTable and
// tableLine splice it into the expected console and error texts.
const std::string textTable = "conversiontable.txt";

// Copies each char as one byte, so "1 = 2\n" becomes six bytes. Tables are written through it, and
// so is printed text that is read back as a table.
Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The console text of a run on `src` that converts: the lines after the
// table's, with the source and destination as the defaults.
std::string converts(const Bytes &src, const Bytes &converted)
{
    // The written count is expected to equal the source size. For src {0, 1, 2} the lines read
    // "filesize is 3" and "3 bytes written". The converted values end with no "\n" of their own
    // before the written count.
    return "found 1 file to open\nfilesize is " + std::to_string(src.size()) + "\n" +
           fixtures::consoleValues(src, 12) + "\n" + fixtures::consoleValues(converted, 16) +
           std::to_string(src.size()) + " bytes written\n";
}

// A run with conversiontable.txt holding `text` over the source `src`.
RunCase withTextTable(const std::string &name, const std::string &text, const Bytes &src, const std::string &out,
                      int status, const std::vector<e2e::FileAfter> &after, const std::string &err)
{
    // The fourth field is the argument list, empty here, so the run uses its default paths. In
    // RunCase, err comes two fields after the checks (the ten-field cases below fill them with
    // {}), so it is set by name instead.
    RunCase c{name, {dest}, files({{textTable, bytesOf(text)}, {source, src}}), {}, out, status, after};
    c.err = err;
    return c;
}

// A text table refused: the run stops after its path lines, the old
// destination stays.
RunCase refusedTextTable(const std::string &name, const std::string &text, const std::string &problem)
{
    const std::string at = problem.rfind("line ", 0) == 0 ? " " : ": ";
    // Source {1, 2} is never converted. Standard output ends with the problem and a blank line,
    // the status is 7, and the destination must keep its old bytes.
    return withTextTable(name, text, {1, 2}, defaultHead + textTable + at + problem + "\n\n", 7, {unchanged(dest)},
                         "matconv: " + textTable + ": " + problem + "\n");
}

// A range counts one entry per code. "0-2 = 1" gives 3 entries and "0-255 = 9" gives 256.
std::string tableLine(const std::string &path, int entries)
{
    return "table is " + path + ", " + std::to_string(entries) + " entries\n";
}

std::vector<RunCase> textTableCases()
{
    // Codes 0 to 3 lie inside the built-in table (builtinEntries names 0 to 15). Code 16 is just
    // past it and 200 is far past it, so the cases that name high codes, and the warning, have
    // undefined codes to hit.
    const Bytes codes = {0, 1, 2, 3, 16, 200};
    std::vector<RunCase> c;
    // Only code 0 is named here. Codes 1 and 2 keep their built-in values 1 and 6, so {0, 1, 2}
    // becomes {7, 1, 6}: a text table lies over the built-in one instead of replacing it.
    c.push_back(withTextTable("OneEntry", "0 = 7\n", {0, 1, 2}, defaultHead + tableLine(textTable, 1) +
                                  converts({0, 1, 2}, {7, 1, 6}), 0, {holds(dest, {7, 1, 6})}, ""));
    // As Notepad saves it: a byte-order mark and CR LF; blanks and tabs
    // around every token, hexadecimal in either case, comments and blank
    // lines anywhere.
    c.push_back(withTextTable("AsNotepadSavesIt",
                              "\xEF\xBB\xBF# my table\r\n\r\n  2 - 3\t=\t0x0A   # grass\r\n0X10=0x1f\r\n"
                              "\t# only a comment\r\n200 = 007\r\n",
                              codes,
                              defaultHead + tableLine(textTable, 4) + converts(codes, {0, 1, 10, 10, 31, 7}), 0,
                              {holds(dest, {0, 1, 10, 10, 31, 7})}, ""));
    // A final line with no newline still counts as an entry, so 1 becomes 2.
    c.push_back(withTextTable("LastLineWithoutItsEnd", "1=2", {1}, defaultHead + tableLine(textTable, 1) +
                                  converts({1}, {2}), 0, {holds(dest, {2})}, ""));
    // The full range maps every code, so 16 and 200 become 9 and no warning appears (err is "").
    c.push_back(withTextTable("WholeRange", "0-255 = 9\n", codes, defaultHead + tableLine(textTable, 256) +
                                  converts(codes, {9, 9, 9, 9, 9, 9}), 0, {holds(dest, {9, 9, 9, 9, 9, 9})}, ""));
    // Codes it names are defined, whatever their value, so only 16 draws the
    // warning.
    c.push_back(withTextTable("DefinesAHighCode", "200 = 0\n", codes,
                              defaultHead + tableLine(textTable, 1) + converts(codes, {0, 1, 6, 5, 0, 0}), 0,
                              {holds(dest, {0, 1, 6, 5, 0, 0})},
                              "matconv: warning: 1 of 6 texels (16%) have codes that no table defines (16); they "
                              "became 0. Is materialmap.raw a material map?\n"));

    c.push_back(refusedTextTable("CodePastTheLimit", "0 = 1\n1 = 2\n256 = 3\n",
                                 "line 3: 256 is not a code (0 to 255)"));
    c.push_back(refusedTextTable("HexCodePastTheLimit", "# x\n0x100 = 1\n", "line 2: 0x100 is not a code (0 to 255)"));
    // The destination side is held to 0 to 255 as well.
    c.push_back(refusedTextTable("DestinationPastTheLimit", "1 = 300\n", "line 1: 300 is not a code (0 to 255)"));
    // Only the range end is past the limit, and the message names that end, not the range.
    c.push_back(refusedTextTable("RangeEndPastTheLimit", "250-256 = 1\n", "line 1: 256 is not a code (0 to 255)"));
    // The 26-digit number must come back as this message and not as any overflow. The number is
    // quoted cut to its first 20 digits, followed by "...".
    c.push_back(refusedTextTable("HugeNumber", "99999999999999999999999999 = 1\n",
                                 "line 1: 99999999999999999999... is not a code (0 to 255)"));
    c.push_back(refusedTextTable("CodeNamedTwice", "1 = 2\n\n1 = 3\n", "line 3: code 1 is named twice (first on line 1)"));
    c.push_back(refusedTextTable("OverlappingRanges", "0-9 = 1\n5-20 = 2\n",
                                 "line 2: code 5 is named twice (first on line 1)"));
    // A reversed range is refused, not read as 3-9.
    c.push_back(refusedTextTable("RangeBackwards", "9-3 = 1\n",
                                 "line 1: the range 9-3 runs backwards (FIRST must not be above LAST)"));
    // One message covers every line that fits neither entry form. Each case below fails to fit in
    // its own way.
    const std::string noParse = "not SOURCE = DESTINATION or FIRST-LAST = DESTINATION";
    const std::vector<std::pair<std::string, std::string>> unreadable = {
        {"Arrow", "1 -> 2"},         {"NoSource", "= 3"},          {"NoDestination", "1 ="},
        {"TwoSources", "1 2 = 3"},   {"Words", "grass = sand"},    {"Negative", "-1 = 2"},
        {"TwoDestinations", "1 = 2 3"}, {"HexWithoutDigits", "0x = 1"}, {"Comma", "1, 2 = 3"},
        {"LoneCarriageReturn", "1 = 2\r3 = 4"}, {"OpenRange", "1- = 2"}, {"TwoEquals", "1 = = 2"},
    };
    // The cases are named UnreadableArrow, UnreadableNoSource and so on. gtest takes these as
    // parameter names, which must stay unique and use only letters, digits and underscores.
    for (const auto &u : unreadable)
        c.push_back(refusedTextTable("Unreadable" + u.first, "# fine\n" + u.second + "\n", "line 2: " + noParse));
    // Comments, blank lines and lines of blanks alone give no entries. Like the empty file, this
    // is refused with the colon form, since the problem has no "line " prefix.
    c.push_back(refusedTextTable("NothingButComments", "# nothing here\n\n   \n",
                                 "no entries (lines of the form SOURCE = DESTINATION)"));
    c.push_back(refusedTextTable("EmptyFile", "", "no entries (lines of the form SOURCE = DESTINATION)"));
    // A byte-order mark on its own is skipped like in AsNotepadSavesIt and leaves nothing to read.
    c.push_back(refusedTextTable("ByteOrderMarkAlone", "\xEF\xBB\xBF", "no entries (lines of the form SOURCE = DESTINATION)"));
    return c;
}

class TextTable : public ::testing::TestWithParam<RunCase> {};
// checkRun does the run and all the checks. Each case name becomes the test name through the
// lambda below.
TEST_P(TextTable, ConsoleStatusAndFiles) { e2e::checkRun(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, TextTable, ::testing::ValuesIn(textTableCases()),
                         [](const ::testing::TestParamInfo<RunCase> &c) { return c.param.name; });

// Expected when both default tables sit in the folder: the program refuses to choose between them
// and exits with status 2, even for --print-table.
const std::string twoTables =
    "Two table files here: conversiontable.hex and conversiontable.txt. Remove one, or choose one with "
    "--table PATH\n";

std::vector<RunCase> tableChoiceCases()
{
    const Bytes src = {0, 1, 2};
    // The two-byte binary table maps only codes 0 and 1, both to 5. Code 2 keeps its built-in 6,
    // so {0, 1, 2} becomes {5, 5, 6}, and the table is reported by size ("tablesize is 2") rather
    // than by entries.
    const Bytes hex = {5, 5};
    std::vector<RunCase> c;
    c.push_back({"BothTablesIsAQuestion", {dest},
                 files({{binaryTable, hex}, {textTable, bytesOf("0 = 9\n")}, {source, src}}), {}, twoTables, 2,
                 {unchanged(dest)}});
    // There is no source here, yet the question comes before anything else.
    c.push_back({"BothTablesEvenForPrintTable", {}, files({{binaryTable, hex}, {textTable, bytesOf("0 = 9\n")}}),
                 {"--print-table"}, twoTables, 2, {}});
    c.push_back({"BinaryFirst", {dest}, files({{binaryTable, hex}, {source, src}}), {},
                 defaultHead + "tablesize is 2\n" + converts(src, {5, 5, 6}), 0, {holds(dest, {5, 5, 6})}});
    c.push_back({"TextWhenNoBinary", {dest}, files({{textTable, bytesOf("2 = 4\n")}, {source, src}}), {},
                 defaultHead + tableLine(textTable, 1) + converts(src, {0, 1, 4}), 0, {holds(dest, {0, 1, 4})}});
    // --table chooses a name with a space and an upper-case .TXT, read as text. Both default
    // tables are present and ignored: 1 becomes 3, and 0 keeps its built-in 0 rather than the 9 or
    // the 5 of the default files.
    c.push_back({"NamedTextTable", {dest},
                 files({{binaryTable, hex}, {textTable, bytesOf("0 = 9\n")}, {"my table.TXT", bytesOf("1 = 3\n")},
                        {source, src}}),
                 {"--table", "my table.TXT"}, defaultHead + tableLine("my table.TXT", 1) + converts(src, {0, 3, 6}),
                 0, {holds(dest, {0, 3, 6})}});
    // The --table=PATH form. codes.bin is read as binary, its three bytes mapping codes 0 to 2 to
    // 4.
    c.push_back({"NamedBinaryTable", {dest}, files({{"codes.bin", {4, 4, 4}}, {source, src}}), {"--table=codes.bin"},
                 defaultHead + "tablesize is 3\n" + converts(src, {4, 4, 4}), 0, {holds(dest, {4, 4, 4})}});
    // The named file is missing, so the run ends with status 7 before converting, even though
    // conversiontable.hex is there to fall back on. The reason text is the host's own, from
    // e2e::reason::missing.
    c.push_back({"NamedTableMissing", {dest}, files({{binaryTable, hex}, {source, src}}), {"--table", "gone.txt"},
                 defaultHead + "Error opening table file.\n\n", 7, {unchanged(dest)}, {}, {},
                 fixtures::faultLine("gone.txt", e2e::reason::missing())});
    // --table after the paths still leaves in.raw and out.mat as source and destination. "0-2 = 1"
    // without a newline counts 3 entries.
    c.push_back({"NamedTableAfterThePaths", {"out.mat"}, files({{"t.txt", bytesOf("0-2 = 1")}, {"in.raw", src}}),
                 {"in.raw", "out.mat", "--table", "t.txt"},
                 pathLines("in.raw", "out.mat") + tableLine("t.txt", 3) + converts(src, {1, 1, 1}), 0,
                 {holds("out.mat", {1, 1, 1})}});
    // A missing path and an empty path after "=" both get the same refusal, with status 2, and the
    // destination is untouched.
    c.push_back({"TableWithoutPath", {dest}, files({{source, src}}), {"--table"},
                 "Option --table needs a path: --table PATH or --table=PATH\n", 2, {unchanged(dest)}});
    c.push_back({"TableWithEmptyPath", {dest}, files({{source, src}}), {"--table="},
                 "Option --table needs a path: --table PATH or --table=PATH\n", 2, {unchanged(dest)}});
    return c;
}

class TableChoice : public ::testing::TestWithParam<RunCase> {};
TEST_P(TableChoice, ConsoleStatusAndFiles) { e2e::checkRun(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, TableChoice, ::testing::ValuesIn(tableChoiceCases()),
                         [](const ::testing::TestParamInfo<RunCase> &c) { return c.param.name; });

// ---------------------------------------------------------------------------
// --print-table

const std::string printHead = "# The conversion table of matconv: BF1942 code = BF2 code.\n";
const std::string printFormat = "# Each line: SOURCE = DESTINATION, or FIRST-LAST = DESTINATION; codes 0 to 255,\n"
                                "# decimal or 0x hexadecimal; # starts a comment.\n";
const std::string printRest = "# Codes not named here stay 0, and a map that holds them draws a warning.\n";
// The table printing joins consecutive codes that share a destination into a range. Codes 4 and 5,
// both to 8, give "4-5 = 8". 10-11 and 13 both go to 2 but stay apart, because 12 lies between
// them.
const std::string builtinEntries = "0 = 0\n1 = 1\n2 = 6\n3 = 5\n4-5 = 8\n6 = 9\n7 = 7\n8-9 = 3\n10-11 = 2\n"
                                   "12 = 12\n13 = 2\n14 = 8\n15 = 4\n";

TEST(PrintTable, BuiltInTable)
{
    Scratch s("print-builtin");
    const e2e::RunResult r = s.run({"--print-table"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // "# The built-in table." is the origin line when no table file is present.
    EXPECT_EQ(r.out, printHead + "# The built-in table.\n" + printFormat + printRest + builtinEntries);
    // An empty folder afterwards shows that --print-table writes nothing.
    EXPECT_TRUE(s.listing().empty()) << "nothing read or written";
}

TEST(PrintTable, TableFilesOverTheBuiltInOne)
{
    // Each case has a label for SCOPED_TRACE, the files to write, the arguments placed before
    // --print-table, and the exact output. In the 18-byte binary case, byte 0 (9) overrides code
    // 0. Bytes 16 and 17 add "16 = 0" and "17 = 33", so a defined code is printed even when its
    // value is 0.
    const struct {
        const char *label;
        std::vector<std::pair<std::string, Bytes>> files;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"binary, 18 entries", {{binaryTable, {9, 1, 6, 5, 8, 8, 9, 7, 3, 3, 2, 2, 12, 2, 8, 4, 0, 0x21}}}, {},
         printHead + "# The built-in table with conversiontable.hex over it (binary, 18 entries).\n" + printFormat +
             printRest + "0 = 9\n1 = 1\n2 = 6\n3 = 5\n4-5 = 8\n6 = 9\n7 = 7\n8-9 = 3\n10-11 = 2\n12 = 12\n13 = 2\n"
                         "14 = 8\n15 = 4\n16 = 0\n17 = 33\n"},
        {"binary, all 256", {{binaryTable, fixtures::identityTable()}}, {},
         printHead + "# The built-in table with conversiontable.hex over it (binary, 256 entries).\n" + printFormat +
             [] {
                 // Every code maps to itself, so no two neighbours share a destination and nothing
                 // joins into a range. This case also has no printRest line, since no code is left
                 // unnamed.
                 std::string all;
                 for (int i = 0; i < 256; ++i)
                     all += std::to_string(i) + " = " + std::to_string(i) + "\n";
                 return all;
             }()},
        {"text, named", {{"mine.txt", bytesOf("# x\n20-22 = 3\n0x17 = 3\n1 = 0\n")}}, {"--table", "mine.txt"},
         printHead + "# The built-in table with mine.txt over it (text, 5 entries).\n" + printFormat + printRest +
             "0-1 = 0\n2 = 6\n3 = 5\n4-5 = 8\n6 = 9\n7 = 7\n8-9 = 3\n10-11 = 2\n12 = 12\n13 = 2\n14 = 8\n15 = 4\n"
             "20-23 = 3\n"},
        {"text, one entry", {{textTable, bytesOf("5 = 5\n")}}, {},
         printHead + "# The built-in table with conversiontable.txt over it (text, 1 entry).\n" + printFormat +
             printRest + "0 = 0\n1 = 1\n2 = 6\n3 = 5\n4 = 8\n5 = 5\n6 = 9\n7 = 7\n8-9 = 3\n10-11 = 2\n12 = 12\n"
                         "13 = 2\n14 = 8\n15 = 4\n"},
    };
    // In "text, named", 0x17 is 23 and joins 20-22 into "20-23 = 3", and "1 = 0" joins the
    // built-in "0 = 0" into "0-1 = 0". Ranges join by value whatever their origin. In "text, one
    // entry", "5 = 5" splits the built-in "4-5 = 8" in two.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s("print");
        for (const auto &f : c.files)
            s.write(f.first, f.second);
        // Comparing the listing before and after shows the table files themselves are left as they
        // were.
        const std::vector<std::string> before = s.listing();
        std::vector<std::string> args = c.args;
        // --print-table goes last, after any --table PATH. TableFaultsStillEndTheRun puts it
        // first.
        args.push_back("--print-table");
        const e2e::RunResult r = s.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(s.listing(), before);
    }
}

// What --print-table prints, saved as conversiontable.txt, gives the same
// table: every code of a map converts to the same code as with the table it
// was printed from, and printing it again gives the same entries.
TEST(PrintTable, PrintedTableReadsBackTheSame)
{
    // Each code from 0 to 255 appears once, so the comparison covers the whole table, undefined
    // codes included.
    Bytes everyCode(256);
    for (int i = 0; i < 256; ++i)
        everyCode[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    Bytes scrambled(40);
    // The table gets 40 bytes from (i * 37 + 11) % 256, such as 11, 48 and 85 for i = 0, 1 and 2.
    // This binary table defines codes 0 to 39 with values unrelated to the built-in ones.
    for (std::size_t i = 0; i < scrambled.size(); ++i)
        scrambled[i] = static_cast<unsigned char>((i * 37 + 11) % 256);
    const struct {
        const char *label;
        std::vector<std::pair<std::string, Bytes>> files;
    } origins[] = {
        {"built-in", {}},
        {"binary table", {{binaryTable, scrambled}}},
        {"text table", {{textTable, bytesOf("0-3 = 15\n100-120 = 7\n255 = 254\n16 = 0\n")}}},
    };
    for (const auto &o : origins) {
        SCOPED_TRACE(o.label);
        Scratch first("roundtrip-a");
        for (const auto &f : o.files)
            first.write(f.first, f.second);
        first.write(source, everyCode);
        const e2e::RunResult printed = first.run({"--print-table"});
        ASSERT_EQ(printed.status, 0) << printed.out;
        // An empty argument list uses the default source and destination. Its err holds any
        // undefined-code warning for the comparison below.
        const e2e::RunResult converted = first.run({});
        ASSERT_EQ(converted.status, 0) << converted.out;

        Scratch second("roundtrip-b");
        // The whole printed text, comment lines included, becomes the second folder's text table,
        // so the printed header itself must read as a valid table.
        second.write(textTable, bytesOf(printed.out));
        second.write(source, everyCode);
        const e2e::RunResult again = second.run({});
        ASSERT_EQ(again.status, 0) << again.out;
        // The same destination bytes mean each of the 256 codes converts the same.
        EXPECT_EQ(second.read(dest), first.read(dest)) << "the printed table converts differently";
        // The same standard error means the same codes draw the warning, so printing may neither
        // add codes the origin left undefined nor drop any.
        EXPECT_EQ(again.err, converted.err) << "the printed table defines other codes";
        // The reprint's origin comment names conversiontable.txt, not the first origin, so only
        // entry lines are compared.
        const e2e::RunResult reprinted = second.run({"--print-table"});
        ASSERT_EQ(reprinted.status, 0);
        // The entries, without the comments that say where they came from.
        const auto entries = [](const std::string &text) {
            std::string kept;
            std::size_t at = 0;
            while (at < text.size()) {
                // Once no newline is left, find gives npos and substr takes the rest. The npos
                // test then ends the loop, so a last line with no newline is still kept, with "\n"
                // added.
                const std::size_t end = text.find('\n', at);
                const std::string line = text.substr(at, end - at);
                // This tests only for '#' at position 0. Empty lines are kept as "\n".
                if (line.rfind('#', 0) != 0)
                    kept += line + "\n";
                at = end == std::string::npos ? text.size() : end + 1;
            }
            return kept;
        };
        EXPECT_EQ(entries(reprinted.out), entries(printed.out));
    }
}

TEST(PrintTable, TableFaultsStillEndTheRun)
{
    Scratch s("print-fault");
    // 1000 is on the destination side, so the fault is in the table and not in a map.
    s.write(textTable, bytesOf("7 = 1000\n"));
    const e2e::RunResult r = s.run({"--print-table"});
    EXPECT_EQ(r.status, 7);
    // Nothing of the table is printed before the fault, and the line and error forms match
    // refusedTextTable.
    EXPECT_EQ(r.out, "conversiontable.txt line 1: 1000 is not a code (0 to 255)\n\n");
    EXPECT_EQ(r.err, "matconv: conversiontable.txt: line 1: 1000 is not a code (0 to 255)\n");

    Scratch m("print-missing");
    // Here --print-table comes before --table. A missing named table ends the run with status 7,
    // as in a conversion.
    const e2e::RunResult missing = m.run({"--print-table", "--table", "none.txt"});
    EXPECT_EQ(missing.status, 7);
    EXPECT_EQ(missing.out, "Error opening table file.\n\n");
    EXPECT_EQ(missing.err, fixtures::faultLine("none.txt", e2e::reason::missing()));
    EXPECT_TRUE(m.listing().empty()) << "nothing written";
}

// ---------------------------------------------------------------------------
// The warning for a map that holds codes no table defines.

TEST(UndefinedCodes, WarningCountsTheTexels)
{
    // 1,048,576 texels, three quarters of them codes 16 to 255, as a
    // heightmap given by mistake would be.
    Bytes heightmap(1u << 20);
    // Every fourth byte is i % 16, a defined code. The rest are 16 + (i / 4) % 240, codes 16 to
    // 255. So i = 0 to 5 give 0, 16, 16, 16, 4, 17, and 3/4 of 1,048,576 is 786,432 undefined
    // texels. The warning names eight codes, 16 to 23, then "...".
    for (std::size_t i = 0; i < heightmap.size(); ++i)
        heightmap[i] = static_cast<unsigned char>(i % 4 == 0 ? i % 16 : 16 + (i / 4) % 240);
    // Counts carry thousands commas and percentages round down. 1 of 3 shows 33%, and in
    // DefinesAHighCode 1 of 6 shows 16%.
    const struct {
        const char *label;
        Bytes map;
        std::string err;
    } cases[] = {
        {"material codes only", Bytes{0, 15, 7, 3}, ""},
        {"a heightmap", heightmap,
         "matconv: warning: 786,432 of 1,048,576 texels (75%) have codes that no table defines (16, 17, 18, 19, 20, "
         "21, 22, 23, ...); they became 0. Is heightmap.raw a material map?\n"},
        {"one texel of 255", Bytes{1, 2, 255}, "matconv: warning: 1 of 3 texels (33%) have codes that no table "
                                               "defines (255); they became 0. Is heightmap.raw a material map?\n"},
        {"every texel", Bytes{16, 16, 17}, "matconv: warning: 3 of 3 texels (100%) have codes that no table "
                                           "defines (16, 17); they became 0. Is heightmap.raw a material map?\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Scratch s("warning");
        s.write("heightmap.raw", c.map);
        const e2e::RunResult r = s.run({"heightmap.raw", "out.mat"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        // The literal texts must also agree with what fixtures::undefinedWarning builds from the
        // map and the name.
        EXPECT_EQ(r.err, fixtures::undefinedWarning(c.map, "heightmap.raw"));
        // With no table file, the expected bytes come from the built-in codes. The console shows
        // noTable instead of a table line.
        Bytes converted(c.map.size());
        for (std::size_t i = 0; i < c.map.size(); ++i)
            converted[i] = fixtures::builtinCode(c.map[i]);
        EXPECT_EQ(s.read("out.mat"), converted);
        EXPECT_EQ(r.out, pathLines("heightmap.raw", "out.mat") + noTable + converts(c.map, converted));
    }
}

TEST(UndefinedCodes, BinaryTableDefinesItsLeadingCodes)
{
    Scratch s("warning-binary");
    // The table starts from the built-in codes so that 0 to 15 keep their values. Here a binary
    // table defines as many codes as it has bytes, so 16 and 17 count as defined but 18 and 40 do
    // not: 2 of 4 is 50%.
    Bytes table = fixtures::builtinTable;
    table.resize(18, 1);  // codes 16 and 17 now defined, as 1
    s.write(binaryTable, table);
    s.write(source, Bytes{16, 17, 18, 40});
    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "matconv: warning: 2 of 4 texels (50%) have codes that no table defines (18, 40); they became "
                     "0. Is materialmap.raw a material map?\n");
    // The undefined 18 and 40 became 0.
    EXPECT_EQ(s.read(dest), (Bytes{1, 1, 0, 0}));
}

TEST(UndefinedCodes, NoWarningForTrueColourBitmaps)
{
    // 2 x 2 pixels whose bytes are far past 15: samples, not codes.
    Bytes bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
                 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes pixels = {200, 201, 202, 203, 204, 205, 0, 0, 210, 211, 212, 213, 214, 215, 0, 0};
    bmp.insert(bmp.end(), pixels.begin(), pixels.end());
    Scratch s("warning-24");
    s.write("map.bmp", bmp);
    // With only a source path, the test checks just the status and an empty standard error: the
    // bitmap draws no warning.
    const e2e::RunResult r = s.run({"map.bmp"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Mistakes on the command line.

std::string unknownOption(const std::string &arg)
{
    return "Unknown option: " + arg + " (matconv --help lists the options)\n";
}

std::vector<RunCase> commandLineCases()
{
    const Bytes src = {1, 2};
    const Bytes converted = {1, 6};
    std::vector<RunCase> c;
    const std::vector<std::pair<std::string, std::string>> mistakes = {
        {"Hepl", "--hepl"},   {"Verbose", "--verbose"}, {"SingleDashHelp", "-help"},
        {"Dump", "-Dump"},    {"CapitalHelp", "--Help"}, {"DashNamedFile", "-x.raw"},
        {"PrintTableValue", "--print-table=x"},          {"TableTypo", "--tables"},
    };
    // Each mistake follows a valid source path and still ends the run with status 2, before the
    // destination is touched. "-x.raw" counts as an option here, and so does "--print-table=x",
    // since that option takes no value.
    for (const auto &m : mistakes)
        c.push_back({"Unknown" + m.first, {dest}, files({{source, src}}), {source, m.second}, unknownOption(m.second), 2,
                     {unchanged(dest)}});
    // Only the first unknown option is reported, and standard output holds nothing else.
    c.push_back({"UnknownBeforeAnythingElse", {dest}, files({{source, src}}), {"--hepl", "/V"}, unknownOption("--hepl"),
                 2, {unchanged(dest)}});
    // A switch acts where it stands, but an unknown option anywhere stops
    // the run first: "/D" writes no test file.
    c.push_back({"UnknownAfterTheTestFileSwitch", {dest}, files({{source, src}}), {"/D", "--hepl"},
                 unknownOption("--hepl"), 2, {unchanged(dest)}});
    // "-x.mat" is not taken as /D's path. It is refused, and no file of that name appears.
    c.push_back({"UnknownAsTheTestFilesPath", {dest}, files({{source, src}}), {"/D", "-x.mat"}, unknownOption("-x.mat"),
                 2, {unchanged(dest), absent("-x.mat")}});
    c.push_back({"UnknownAfterVersion", {}, files({{source, src}}), {"/V", "--verbose"}, unknownOption("--verbose"), 2,
                 {}});
    // An option's own path may look like an option.
    c.push_back({"TableNamedLikeAnOption", {}, files({{"-t.txt", bytesOf("1 = 3\n")}, {source, src}}),
                 {"--table", "-t.txt"}, defaultHead + tableLine("-t.txt", 1) + converts(src, {3, 6}), 0,
                 {holds(dest, {3, 6})}});
    // After --, even "--hepl" is a path, here the destination, and the converted bytes are written
    // under that name.
    c.push_back({"UnknownAfterTheDoubleDashIsAPath", {}, files({{source, src}}), {"--", source, "--hepl"},
                 pathLines(source, "--hepl") + noTable + converts(src, converted), 0, {holds("--hepl", converted)}});
    // "--" alone leaves the default paths and the conversion as they are.
    c.push_back({"DoubleDashAlone", {dest}, files({{source, src}}), {"--"},
                 defaultHead + noTable + converts(src, converted), 0, {holds(dest, converted)}});
    c.push_back({"DoubleDashBeforeADashedName", {}, files({{"-x.raw", src}}), {"--", "-x.raw", "-o.mat"},
                 pathLines("-x.raw", "-o.mat") + noTable + converts(src, converted), 0, {holds("-o.mat", converted)}});
    // After --, "/V" is taken as the source path. No such file exists, so the run finds 0 files
    // and ends with status 7, with the missing-file reason on standard error.
    c.push_back({"DoubleDashBeforeASwitch", {}, {}, {"--", "/V"},
                 pathLines("/V", dest) + noTable + "found 0 file to open\nError opening input file.\n\n", 7, {}, {},
                 {}, fixtures::faultLine("/V", e2e::reason::missing())});
    // Only the first "--" ends the options, so a second one is the destination named "--".
    c.push_back({"SecondDoubleDashIsAPath", {}, files({{source, src}}), {"--", source, "--"},
                 pathLines(source, "--") + noTable + converts(src, converted), 0, {holds("--", converted)}});
    // "-1" is refused with its own "Unknown parameter" message rather than as an unknown option,
    // and the status is 2.
    c.push_back({"SwitchWithADigit", {dest}, files({{source, src}}), {"-1", "out.mat"}, "Unknown parameter: 1\n", 2,
                 {unchanged(dest)}});
    // "/." counts as a switch with parameter ".". Like "-1", it is refused with status 2.
    c.push_back({"SlashDotIsASwitch", {dest}, files({{source, src}}), {source, "/."}, "Unknown parameter: .\n", 2,
                 {unchanged(dest)}});
    // Unlike the one-character /D, /V and /., the longer /help is a path. It is tried as the
    // source, is not found, and the status is 7.
    c.push_back({"SlashWordIsAPath", {dest}, files({{source, src}}), {"/help"},
                 pathLines("/help", dest) + noTable + "found 0 file to open\nError opening input file.\n\n", 7,
                 {unchanged(dest)}, {}, {}, fixtures::faultLine("/help", e2e::reason::missing())});
    // A lone dash is a file named "-", read like any other source.
    c.push_back({"LoneDashIsAPath", {}, files({{"-", src}}), {"-", "out.mat"},
                 pathLines("-", "out.mat") + noTable + converts(src, converted), 0, {holds("out.mat", converted)}});
    return c;
}

class CommandLine : public ::testing::TestWithParam<RunCase> {};
TEST_P(CommandLine, ConsoleStatusAndFiles) { e2e::checkRun(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Mistakes, CommandLine, ::testing::ValuesIn(commandLineCases()),
                         [](const ::testing::TestParamInfo<RunCase> &c) { return c.param.name; });

// ---------------------------------------------------------------------------
// A destination or preview that is a table file, however it is spelt.

std::string notTheTable(const std::string &path) { return "The destination cannot be the table file: " + path + "\n"; }

std::vector<RunCase> tableAsOutputCases()
{
    const Bytes src = {1, 2};
    const Bytes hex = {3, 3};
    std::vector<RunCase> c;
    // A destination that is the table file is refused with status 2, and the table keeps its
    // bytes.
    c.push_back({"BinaryTableThere", {}, files({{source, src}, {binaryTable, hex}}), {source, binaryTable},
                 notTheTable(binaryTable), 2, {holds(binaryTable, hex)}});
    // This is refused even when no table file of that name exists yet, and none appears.
    c.push_back({"BinaryTableNotThereYet", {}, files({{source, src}}), {source, binaryTable}, notTheTable(binaryTable),
                 2, {absent(binaryTable)}});
    // The "./" spelling still matches, and the message quotes the path as given.
    c.push_back({"TextTableOtherSpelling", {}, files({{source, src}}), {source, "./conversiontable.txt"},
                 notTheTable("./conversiontable.txt"), 2, {absent(textTable)}});
    c.push_back({"NamedTable", {},
                 [src](const Scratch &s) {
                     // This setup runs instead of files() so that the folder t exists before
                     // mine.txt is written into it.
                     fs::create_directory(s / "t");
                     s.write(source, src);
                     s.write("t/mine.txt", bytesOf("1 = 1\n"));
                 },
                 {"--table", "t/mine.txt", source, "t/../t/mine.txt"}, notTheTable("t/../t/mine.txt"), 2,
                 {holds("t/mine.txt", bytesOf("1 = 1\n"))}});
    // The path after /D is checked like a destination, so the test file may not overwrite the
    // table either.
    c.push_back({"TestFileOverTheTable", {}, files({{binaryTable, hex}}), {"/D", binaryTable},
                 notTheTable(binaryTable), 2, {holds(binaryTable, hex)}});
    // The preview path is checked with its own message. No table file exists here, yet the default
    // text table name is still refused, and nothing is created under it.
    c.push_back({"PreviewOverTheTextTable", {}, files({{source, {1, 2, 3, 4}}}), {"--preview", textTable},
                 "The preview cannot be the table file: conversiontable.txt\n", 2, {absent(textTable)}});
    return c;
}

class TableAsOutput : public ::testing::TestWithParam<RunCase> {};
TEST_P(TableAsOutput, IsRefusedBeforeAnythingIsWritten) { e2e::checkRun(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, TableAsOutput, ::testing::ValuesIn(tableAsOutputCases()),
                         [](const ::testing::TestParamInfo<RunCase> &c) { return c.param.name; });

TEST(TableAsOutput, ThroughALink)
{
    TEST_NEEDS_POSIX("symbolic links");
    Scratch s("table-link");
    s.write(source, Bytes{1, 2});
    s.write("real.txt", bytesOf("1 = 1\n"));
    // link.mat points at real.txt. Writing through the link would change the named table, so the
    // run refuses it by the link's own name, and real.txt keeps its one line.
    fs::create_symlink("real.txt", s / "link.mat");
    const e2e::RunResult r = s.run({"--table", "real.txt", source, "link.mat"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, notTheTable("link.mat"));
    EXPECT_EQ(s.read("real.txt"), bytesOf("1 = 1\n"));
}

} // namespace
