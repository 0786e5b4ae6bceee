/*
 * Reads and writes the text form of the translation table. parseTableText walks the text one line
 * at a time, cutting off a byte-order mark, comments and the CR of CR LF, and reads numbers
 * through readNumber over a Cursor that spans just one line's entry part. Each code is staged in
 * local arrays and copied into the caller's table and named arrays only once the whole text has
 * passed, so a failing text changes neither. describeTableText turns a TableText into a message
 * from problemText, and formatTableText writes named codes back as lines that parseTableText reads
 * again.
 */
#include "conversion/tabletext.h"

#include <cstdio>
#include <cstring>

namespace {

// What each problem says, after "line N: " where it has a line.  The
// arguments follow TableText's fields: the token, or first and last, or the
// code and the line it was first named on.
const char *const problemText[] = {
    "",
    "not SOURCE = DESTINATION or FIRST-LAST = DESTINATION",
    "%s is not a code (0 to 255)",
    "the range %d-%d runs backwards (FIRST must not be above LAST)",
    "code %d is named twice (first on line %d)",
    "no entries (lines of the form SOURCE = DESTINATION)",
};

bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Accepts either letter case; -1 for any other byte, which readNumber takes as the end of the
// number.
int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One line being read: its bytes from `at` up to `end`, without the line
// end or the comment.
struct Cursor {
    const unsigned char *at;
    const unsigned char *end;
};

void skipBlanks(Cursor &c)
{
    while (c.at < c.end && blank(*c.at))
        ++c.at;
}

// A number, decimal or "0x" hexadecimal.  Returns its value, 256 for any
// value past 255 (with the token kept for the message), or -1 when there is
// no number here.
int readNumber(Cursor &c, TableText &result)
{
    const unsigned char *start = c.at;
    int base = 10;
    // After "0x" with no hex digit, c.at still equals digits, so the token counts as no number
    // even though the cursor has moved past the prefix.
    if (c.end - c.at >= 2 && c.at[0] == '0' && (c.at[1] == 'x' || c.at[1] == 'X')) {
        base = 16;
        c.at += 2;
    }
    const unsigned char *digits = c.at;
    long value = 0;
    while (c.at < c.end) {
        const int d = base == 16 ? hexDigit(*c.at) : (*c.at >= '0' && *c.at <= '9' ? *c.at - '0' : -1);
        if (d < 0)
            break;
        // Accumulation stops once the value passes 255, so long digit strings cannot overflow:
        // "99999" goes 9, 99, 999 and then stays at 999.
        if (value <= 255)
            value = value * base + d;
        ++c.at;
    }
    if (c.at == digits)
        return -1;
    if (value > 255) {
        const std::size_t length = static_cast<std::size_t>(c.at - start);
        // room is 23 bytes, so a longer token keeps its first 20 bytes, then "..." and the NUL.
        const std::size_t room = sizeof result.token - 1;
        if (length <= room) {
            std::memcpy(result.token, start, length);
            result.token[length] = '\0';
        } else {
            std::memcpy(result.token, start, room - 3);
            std::memcpy(result.token + room - 3, "...", 4);
        }
        return 256;
    }
    return static_cast<int>(value);
}

} // namespace

TableText parseTableText(const unsigned char *text, std::size_t size, unsigned char *table,
                         unsigned char *named)
{
    TableText result{};
    result.problem = tableTextFine;
    // The line each code was named on, 0 for none yet.
    int namedOn[tableEntries] = {};
    unsigned char values[tableEntries] = {};

    const unsigned char *p = text;
    const unsigned char *end = text + size;
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;
    for (int line = 1; p < end; ++line) {
        const unsigned char *lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        const unsigned char *next = lineEnd < end ? lineEnd + 1 : lineEnd;
        // The entry part: up to a comment, without the CR of a CR LF.
        const unsigned char *stop = p;
        while (stop < lineEnd && *stop != '#')
            ++stop;
        // The CR is dropped only when no '#' cut the line; with a comment, the CR falls inside the
        // cut-off part anyway.
        if (stop == lineEnd && stop > p && stop[-1] == '\r')
            --stop;
        Cursor c{p, stop};
        p = next;

        skipBlanks(c);
        if (c.at == c.end)
            continue;  // blank, or a comment alone
        // Set before anything is parsed so that every problem on this line reports it; it is reset
        // to 0 on success and for tableTextNoEntries.
        result.line = line;
        const int first = readNumber(c, result);
        int last = first;
        skipBlanks(c);
        if (first >= 0 && c.at < c.end && *c.at == '-') {
            ++c.at;
            skipBlanks(c);
            last = readNumber(c, result);
            skipBlanks(c);
        }
        int destination = -1;
        // '=' is looked for only after valid numbers, so any earlier failure leaves destination at
        // -1 and ends as tableTextNoParse.
        if (first >= 0 && last >= 0 && c.at < c.end && *c.at == '=') {
            ++c.at;
            skipBlanks(c);
            destination = readNumber(c, result);
            skipBlanks(c);
        }
        if (destination < 0 || c.at != c.end) {
            result.problem = tableTextNoParse;
            return result;
        }
        // readNumber returns 256 for any oversized number and keeps its text in result.token for
        // the message.
        if (first > 255 || last > 255 || destination > 255) {
            result.problem = tableTextNotACode;
            return result;
        }
        if (first > last) {
            result.problem = tableTextBackwards;
            result.first = first;
            result.last = last;
            return result;
        }
        for (int code = first; code <= last; ++code) {
            if (namedOn[code] != 0) {
                result.problem = tableTextTwice;
                result.first = code;
                result.firstLine = namedOn[code];
                return result;
            }
            namedOn[code] = line;
            values[code] = static_cast<unsigned char>(destination);
            ++result.entries;
        }
    }
    if (result.entries == 0) {
        result.problem = tableTextNoEntries;
        result.line = 0;
        return result;
    }
    result.line = 0;
    // Commits only the codes this text named, leaving every other entry of both arrays as it was.
    for (int code = 0; code < tableEntries; ++code) {
        if (namedOn[code] != 0) {
            table[code] = values[code];
            named[code] = 1;
        }
    }
    return result;
}

void describeTableText(const TableText &result, char *out, std::size_t size)
{
    if (size == 0)
        return;
    int n = 0;
    // Without a line, as for tableTextNoEntries, the message is the problem text alone.
    if (result.line > 0)
        n = std::snprintf(out, size, "line %d: ", result.line);
    // If even the prefix did not fit, the buffer already holds a cut-off, NUL-ended prefix and
    // nothing more is added.
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        return;
    char *rest = out + n;
    const std::size_t room = size - static_cast<std::size_t>(n);
    // Indexed by the enum value, so problemText must list its texts in the order of
    // TableTextProblem.
    const char *format = problemText[result.problem];
    switch (result.problem) {
    case tableTextNotACode:
        std::snprintf(rest, room, format, result.token);
        break;
    case tableTextBackwards:
        std::snprintf(rest, room, format, result.first, result.last);
        break;
    case tableTextTwice:
        std::snprintf(rest, room, format, result.first, result.firstLine);
        break;
    default:
        std::snprintf(rest, room, "%s", format);
        break;
    }
}

std::size_t formatTableText(const unsigned char *table, const unsigned char *named, char *out,
                            std::size_t size)
{
    std::size_t length = 0;
    if (size > 0)
        out[0] = '\0';
    for (int code = 0; code < tableEntries;) {
        if (!named[code]) {
            ++code;
            continue;
        }
        int last = code;
        // A run needs consecutive named codes with the same destination: codes 2 and 3 both set to
        // 6 give "2-3 = 6", while an unnamed code between them splits the run.
        while (last + 1 < tableEntries && named[last + 1] && table[last + 1] == table[code])
            ++last;
        char entry[32];
        if (last == code)
            std::snprintf(entry, sizeof entry, "%d = %d\n", code, table[code]);
        else
            std::snprintf(entry, sizeof entry, "%d-%d = %d\n", code, last, table[code]);
        const std::size_t n = std::strlen(entry);
        // Stops at the first entry that would not fit with its NUL, so the output holds only whole
        // lines; the returned length leaves out the NUL.
        if (length + n + 1 > size)
            break;
        std::memcpy(out + length, entry, n + 1);
        length += n;
        code = last + 1;
    }
    return length;
}
