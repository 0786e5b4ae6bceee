// The text form of the translation table, for a table file a modder writes
// in any editor:
//
//   # conversiontable.txt: BF1942 code = BF2 code
//   2-3 = 6        # both grass kinds
//   0x0C = 12
//
// UTF-8 or ASCII, LF or CR LF line ends, an optional UTF-8 byte-order mark.
// "#" starts a comment that runs to the end of the line; blank lines are
// allowed.  Every other line is SOURCE = DESTINATION or FIRST-LAST =
// DESTINATION, blanks optional around each token; numbers are decimal, or
// hexadecimal after "0x", from 0 to 255, and a range needs FIRST <= LAST.
// Codes the file does not name keep their values.
//
// Reading and printing are pure: the caller reads the file and writes the
// text.
#ifndef MATCONV_TABLETEXT_H
#define MATCONV_TABLETEXT_H

#include "common/runstate.h"

#include <cstddef>

// What can be wrong with a text table.
enum TableTextProblem {
    tableTextFine,
    tableTextNoParse,    // a line that is neither blank, a comment nor an entry
    tableTextNotACode,   // a number past 255
    tableTextBackwards,  // a range whose FIRST is above its LAST
    tableTextTwice,      // a code named twice, by overlapping ranges too
    tableTextNoEntries,  // not a single entry
};

struct TableText {
    TableTextProblem problem;
    int line;       // the line of the problem, from 1
    int entries;    // the codes the file sets, on success
    int first;      // the code named twice, or the range's FIRST
    int last;       // the range's LAST
    int firstLine;  // where a code named twice was named first
    char token[24]; // a number past 255 as written, cut short when long
};

// Reads size bytes of text.  On success sets table[c] and named[c] = 1 for
// every code c the text names, and leaves every other entry of both alone;
// on a problem changes neither.
TableText parseTableText(const unsigned char *text, std::size_t size, unsigned char *table,
                         unsigned char *named);

// What is wrong, as "line 3: 256 is not a code (0 to 255)", into out.
void describeTableText(const TableText &result, char *out, std::size_t size);

// The table's entries as text that parseTableText reads back to the same
// entries: every code that `named` marks, one line each, runs of codes with
// the same destination as ranges.  Codes not marked are left out; they keep
// their values when the text is read back over the built-in table.  Writes
// at most size bytes, NUL included; returns the length.
std::size_t formatTableText(const unsigned char *table, const unsigned char *named, char *out,
                            std::size_t size);

// Room for every entry formatTableText can write ("255-255 = 255\n" at
// most, one per code), and the NUL.
constexpr std::size_t tablePrintBytes = tableEntries * 16 + 1;

#endif
