// The fault table, the text-table reader and printer, and the count of
// codes no table defines, in-process.
#include "common/faults.h"
#include "conversion/conversion.h"
#include "conversion/tabletext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Faults are taken as the numbers 0 to faultCount - 1; for each one the text must be present,
// non-empty and spelt by no other fault, and its exit status must be one of the documented ones.
TEST(Faults, EveryFaultHasItsOwnTextAndADocumentedStatus)
{
    const std::set<int> documented = {exitUsage, exitOutOfMemory, exitUnreadable, exitUnwritable, exitBadSignature,
                                      exitUnsupportedBitmap};
    std::set<std::string> texts;
    for (int f = 0; f < faultCount; ++f) {
        const Fault fault = static_cast<Fault>(f);
        ASSERT_NE(faultMessage(fault), nullptr) << "fault " << f;
        EXPECT_NE(std::string(faultMessage(fault)), "") << "fault " << f;
        EXPECT_EQ(documented.count(faultStatus(fault)), 1u) << faultMessage(fault);
        // insert's second is false when the same text was already in the set, which is how a
        // message shared by two faults is caught.
        EXPECT_TRUE(texts.insert(faultMessage(fault)).second) << "spelt twice: " << faultMessage(fault);
    }
}

struct Parsed {
    TableText result;
    std::vector<unsigned char> table;
    std::vector<unsigned char> named;
};

Parsed parse(const std::string &text)
{
    // The table starts as 77 everywhere and named as 0, so any entry the parser writes shows up
    // against those markers.
    Parsed p{{}, std::vector<unsigned char>(256, 77), std::vector<unsigned char>(256, 0)};
    // The text goes in with its length and no terminator, which is what lets a case hold an
    // embedded NUL.
    p.result = parseTableText(reinterpret_cast<const unsigned char *>(text.data()), text.size(), p.table.data(),
                              p.named.data());
    return p;
}

std::string described(const TableText &r)
{
    char text[128];
    describeTableText(r, text, sizeof text);
    return text;
}

TEST(TableText, ProblemsNameTheirLineAndChangeNothing)
{
    const struct {
        std::string text;
        TableTextProblem problem;
        std::string said;
    } cases[] = {
        {"1 = 2\n2 = 256\n", tableTextNotACode, "line 2: 256 is not a code (0 to 255)"},
        {"0x0ff = 1\n0x1FF = 1\n", tableTextNotACode, "line 2: 0x1FF is not a code (0 to 255)"},
        {"3-1 = 0", tableTextBackwards, "line 1: the range 3-1 runs backwards (FIRST must not be above LAST)"},
        {"0-255 = 1\r\n\r\n255 = 1\r\n", tableTextTwice, "line 3: code 255 is named twice (first on line 1)"},
        {"#\n#\n\n1 : 2\n", tableTextNoParse, "line 4: not SOURCE = DESTINATION or FIRST-LAST = DESTINATION"},
        {"1 = 2 # fine\n\xEF\xBB\xBF" "2 = 3\n", tableTextNoParse,
         "line 2: not SOURCE = DESTINATION or FIRST-LAST = DESTINATION"},
        {std::string("1 = 2\0", 6), tableTextNoParse, "line 1: not SOURCE = DESTINATION or FIRST-LAST = DESTINATION"},
        {"\n\n   \t\n# =\n", tableTextNoEntries, "no entries (lines of the form SOURCE = DESTINATION)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.result.problem, c.problem);
        EXPECT_EQ(described(p.result), c.said);
        EXPECT_EQ(p.table, std::vector<unsigned char>(256, 77));
        EXPECT_EQ(p.named, std::vector<unsigned char>(256, 0));
    }
}

TEST(TableText, EntriesSetAndMarkOnlyTheirCodes)
{
    // The start-of-text BOM, leading space, CRLF, spaces around the dash, hex numbers and a
    // trailing comment are all accepted, whereas the BOM in the middle of a line failed above.
    const Parsed p = parse("\xEF\xBB\xBF 7=1\r\n250 - 255 = 0xFE # the top\n0x0=0\n");
    ASSERT_EQ(p.result.problem, tableTextFine);
    // entries counts codes, not lines: 7, then 250 to 255, then 0, which makes 1 + 6 + 1 = 8.
    EXPECT_EQ(p.result.entries, 8);
    for (int c = 0; c < 256; ++c) {
        const bool set = c == 0 || c == 7 || c >= 250;
        EXPECT_EQ(p.named[static_cast<std::size_t>(c)], set ? 1 : 0) << c;
        EXPECT_EQ(p.table[static_cast<std::size_t>(c)], c == 0 ? 0 : c == 7 ? 1 : c >= 250 ? 0xFE : 77) << c;
    }
}

TEST(TableText, PrintsRunsAsRangesAndLeavesUnmarkedCodesOut)
{
    std::vector<unsigned char> table(256, 0);
    std::vector<unsigned char> named(256, 0);
    // Code 3 is left unnamed, so it splits what would otherwise be a run from 2 to 5.
    for (int c : {0, 1, 2, 4, 5, 255})
        named[static_cast<std::size_t>(c)] = 1;
    table[2] = 9;
    table[4] = table[5] = 3;
    char out[tablePrintBytes];
    const std::size_t n = formatTableText(table.data(), named.data(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), "0-1 = 0\n2 = 9\n4-5 = 3\n255 = 0\n");

    std::fill(named.begin(), named.end(), 1);
    std::fill(table.begin(), table.end(), 200);
    EXPECT_EQ(std::string(out, formatTableText(table.data(), named.data(), out, sizeof out)), "0-255 = 200\n");
    // No two neighbouring codes share a destination here, so every code prints a line of its own;
    // this is the longest output, and it must still fit and parse back to the same table.
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<unsigned char>(255 - c);
    const std::size_t longest = formatTableText(table.data(), named.data(), out, sizeof out);
    EXPECT_LT(longest, sizeof out);
    const Parsed back = parse(std::string(out, longest));
    EXPECT_EQ(back.table, table);
}

TEST(UndefinedCodes, CountsTexelsNotPaddingAndZeroFillsShortData)
{
    std::vector<unsigned char> defined(256, 0);
    std::fill(defined.begin(), defined.begin() + 16, 1);
    // Three rows of three codes, each padded to four bytes; the padding
    // holds codes no table defines, and must not count.
    const std::vector<unsigned char> rows = {1, 20, 3, 99, 4, 5, 6, 99, 30, 30, 31, 99};
    // The arguments are 12 bytes loaded, 3 texels per row, 4 bytes per row and 3 rows. Of the 9
    // texels, 20, 30, 30 and 31 are undefined, which gives 4 texels and 3 distinct codes.
    UndefinedCodes u = findUndefinedCodes(rows.data(), 12, 3, 4, 3, defined.data());
    EXPECT_EQ(u.total, 9);
    EXPECT_EQ(u.texels, 4);
    ASSERT_EQ(u.shown, 3);
    EXPECT_EQ(u.codes[0], 20);
    EXPECT_EQ(u.codes[2], 31);
    EXPECT_EQ(u.more, 0);
    // Only the first row's bytes loaded: the rest are texels of code 0.
    u = findUndefinedCodes(rows.data(), 4, 3, 4, 3, defined.data());
    EXPECT_EQ(u.total, 9);
    EXPECT_EQ(u.texels, 1);

    std::vector<unsigned char> many(100);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<unsigned char>(16 + i % 10);
    // Ten distinct undefined codes (16 to 25) exceed the 8 shown, so more is set.
    u = findUndefinedCodes(many.data(), 100, 100, 100, 1, defined.data());
    EXPECT_EQ(u.texels, 100);
    EXPECT_EQ(u.shown, 8);
    EXPECT_EQ(u.more, 1);
}

TEST(UndefinedCodes, TheLargestCodeSettlesTheCommonCase)
{
    std::vector<unsigned char> defined(256, 0);
    std::fill(defined.begin(), defined.begin() + 16, 1);
    // The result is 1 only when some code from 0 up to the given largest is undefined; 255 reaches
    // the undefined codes from 17 upward.
    EXPECT_EQ(mayHoldUndefinedCodes(-1, defined.data()), 0);
    EXPECT_EQ(mayHoldUndefinedCodes(15, defined.data()), 0);
    EXPECT_EQ(mayHoldUndefinedCodes(16, defined.data()), 1);
    defined[16] = 1;
    EXPECT_EQ(mayHoldUndefinedCodes(16, defined.data()), 0);
    EXPECT_EQ(mayHoldUndefinedCodes(255, defined.data()), 1);
}

} // namespace
