// The text-table reader on arbitrary bytes.  After every input it checks,
// and aborts on any difference:
//   - a refused text changes neither the table nor the marks of the codes
//     it names, and says what is wrong in a non-empty text;
//   - an accepted text sets between 1 and 256 codes, marks exactly those,
//     and leaves every other entry as it was;
//   - the accepted table, printed as text and read back over the same
//     starting table, gives the same entries and marks.
#include "conversion/tabletext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

// A starting table that is not the built-in one, so that a code the text
// does not name shows if it is changed.
void startingTable(unsigned char *table, unsigned char *named)
{
    for (int i = 0; i < tableEntries; ++i) {
        table[i] = static_cast<unsigned char>(i * 7 + 3);
        named[i] = 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    unsigned char table[tableEntries];
    unsigned char named[tableEntries];
    startingTable(table, named);
    const TableText result = parseTableText(data, size, table, named);

    unsigned char before[tableEntries];
    unsigned char none[tableEntries];
    startingTable(before, none);
    if (result.problem != tableTextFine) {
        if (std::memcmp(table, before, sizeof table) != 0 || std::memcmp(named, none, sizeof named) != 0)
            broken("a refused text changed the table");
        char text[128];
        describeTableText(result, text, sizeof text);
        if (text[0] == '\0')
            broken("a refusal says nothing");
        return 0;
    }
    int marked = 0;
    for (int i = 0; i < tableEntries; ++i) {
        marked += named[i];
        if (!named[i] && table[i] != before[i])
            broken("a code the text does not name changed");
    }
    if (result.entries < 1 || result.entries > tableEntries || marked != result.entries)
        broken("the count of entries is not the count of codes marked");

    static char printed[tablePrintBytes];
    const std::size_t length = formatTableText(table, named, printed, sizeof printed);
    unsigned char again[tableEntries];
    unsigned char againNamed[tableEntries];
    startingTable(again, againNamed);
    const TableText reread =
        parseTableText(reinterpret_cast<const unsigned char *>(printed), length, again, againNamed);
    if (reread.problem != tableTextFine || reread.entries != result.entries ||
        std::memcmp(again, table, sizeof table) != 0 || std::memcmp(againNamed, named, sizeof named) != 0)
        broken("the printed table reads back differently");
    return 0;
}
