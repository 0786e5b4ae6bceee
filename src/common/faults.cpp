/*
 * Each Fault is an index into one table that pairs an exit status with a printf format.
 * faultStatus and faultMessage read that table. fail, failNaming and failCounting pass the status
 * and the text to myshutdown or myshutdownWith, and the header declares all three as never
 * returning. diagnose and tellUser write one line to standard error through writeText. failOnFile
 * writes that line first and then ends the run with the fault.
 */
#include "common/faults.h"

#include "common/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One row of the table: the exit status and the format, with at most one conversion, whose
// argument comes from the caller.
struct FaultEntry {
    ExitStatus status;
    const char *message;
};

// Indexed by Fault.  Several texts end in a newline of their own, to which
// the console adds one more: that blank line is part of what scripts see.
// The "%s" of three bitmap texts is the source's path.
const FaultEntry faultTable[] = {
    {exitUsage, "Unknown parameter: %s"},
    {exitUsage, "What do I do with this: %s ? "},
    {exitUsage, "Option --preview needs a path: --preview PATH or --preview=PATH"},
    {exitUsage, "The preview cannot be the destination: %s"},
    {exitUsage, "The preview cannot be the source: %s"},
    {exitUsage, "The preview cannot be the table file: %s"},
    {exitUsage, "Unknown option: %s (matconv --help lists the options)"},
    {exitUsage, "Option --table needs a path: --table PATH or --table=PATH"},
    {exitUsage, "Two table files here: conversiontable.hex and conversiontable.txt. Remove one, or choose one with "
                "--table PATH"},
    {exitUsage, "The destination cannot be the table file: %s"},

    {exitOutOfMemory, "Error duplicating string.\n"},

    {exitUnreadable, "Error opening table file.\n"},
    {exitUnreadable, "Error: table file exceeds the " MATCONV_STRINGIFY(MATCONV_TABLE_ENTRIES) "-entry limit.\n"},
    {exitUnreadable, "Error: text table file exceeds the " MATCONV_STRINGIFY(MATCONV_TABLE_TEXT_BYTES) "-byte limit.\n"},
    {exitUnreadable, "%s\n"},
    {exitUnreadable, "Error opening input file.\n"},
    {exitUnreadable, "Error: source file exceeds the " MATCONV_STRINGIFY(MATCONV_BUFFER_BYTES) "-byte limit.\n"},
    {exitUnreadable, "Error reading from input file.\n"},
    {exitUnreadable, "Error: cannot preview a raw map of %lld bytes: not a square number.\n"},
    {exitUnreadable, "Error: cannot preview a map of width 0 (%lld bytes).\n"},

    {exitUnreadable, "Error reading %s bitmap header\n"},
    {exitBadSignature, "input Bitmap file has bad signature\n"},
    {exitUnreadable, "Error reading input file bitmap info header\n"},
    {exitUnsupportedBitmap, "Unexpected bitmap info header size for input file.\n"},
    {exitUnsupportedBitmap, "input bitmap file must be square\n"},
    {exitUnsupportedBitmap, "input bitmap file compression is unsupported.\n"},
    {exitUnsupportedBitmap, "%s bitmap file allocated colors mismatch.\n"},
    {exitUnsupportedBitmap, "Error reading color table in image file.\n"},
    {exitUnsupportedBitmap, "%s bitmap file must be 8 or 24 bit\n"},
    {exitUnsupportedBitmap, "input bitmap file width must be from 0 to " MATCONV_STRINGIFY(MATCONV_MAX_BMP_WIDTH) "\n"},
    {exitUnreadable, "input bitmap file pixel data offset lies inside its headers\n"},

    {exitUnwritable, "Error opening output file.\n"},
    {exitUnwritable, "Error writing to output file.\n"},
    {exitUnwritable, "Error opening preview file.\n"},
    {exitUnwritable, "Error writing to preview file.\n"},
};

// This checks only the count, so any Fault below faultCount stays inside the table; the rows must
// still follow the enum's order by hand.
static_assert(sizeof faultTable / sizeof faultTable[0] == faultCount, "one entry for every fault");

} // namespace

// fault must be below faultCount, because the table is indexed with no range check.
ExitStatus faultStatus(Fault fault) { return faultTable[fault].status; }

const char *faultMessage(Fault fault) { return faultTable[fault].message; }

void fail(Fault fault) { myshutdown(faultStatus(fault), faultMessage(fault)); }

void failNaming(Fault fault, const char *name) { myshutdownWith(faultStatus(fault), faultMessage(fault), name); }

void failCounting(Fault fault, long long count)
{
    // 160 bytes is enough for every %lld text: the longest is 64 characters plus at most 20 for a
    // long long with its sign, 84 in all.
    char text[160];
    std::snprintf(text, sizeof text, faultMessage(fault), count);
    myshutdown(faultStatus(fault), text);
}

void tellUser(const char *line)
{
    // Whatever the trace has printed goes first, so that a console shows the
    // lines in the order they came.
    std::fflush(stdout);
    // writeText sends this to the console as UTF-16 where standard error is one, and through fputs
    // otherwise.
    writeText(stderr, line);
    writeText(stderr, "\n");
}

void diagnose(const char *path, const char *reason)
{
    // The 16 extra bytes cover "matconv: " (9), ": " (2) and the NUL (1). For path "a.bmp" and
    // reason "No such file", 33 bytes are allocated and 29 are used.
    const std::size_t size = std::strlen(path) + std::strlen(reason) + 16;
    char *line = static_cast<char *>(std::malloc(size));
    if (line == nullptr) {
        // Out of memory as well: the reason alone still goes out.
        tellUser(reason);
        return;
    }
    std::snprintf(line, size, "matconv: %s: %s", path, reason);
    tellUser(line);
    std::free(line);
}

void failOnFile(Fault fault, const char *arg, const char *path, const char *reason)
{
    diagnose(path, reason);
    // failNaming does not return, so fail below is reached only when arg is nullptr.
    if (arg != nullptr)
        failNaming(fault, arg);
    fail(fault);
}
