// What the tests share about the program: its default file names, its
// built-in table, the trace lines every run starts with, its usage and
// version texts, and the old destination a run must keep when it fails.
// No GoogleTest and no harness here, so that the unit tests use it too.
#ifndef MATCONV_TESTS_FIXTURES_H
#define MATCONV_TESTS_FIXTURES_H

#include "mainConv/version.h"

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

// The names a run uses when the command line names none.
inline const std::string defaultSource = "materialmap.raw";
inline const std::string defaultDestination = "HeightmapPrimary.mat";
inline const std::string tableFile = "conversiontable.hex";

// The converter's built-in material table: these 16 entries, every later
// code translating to 0.
inline const Bytes builtinTable = {0, 1, 6, 5, 8, 8, 9, 7, 3, 3, 2, 2, 12, 2, 8, 4};

inline unsigned char builtinCode(unsigned char code)
{
    return code < builtinTable.size() ? builtinTable[code] : 0;
}

// A full table file that keeps every code as it is.
inline Bytes identityTable()
{
    Bytes t(256);
    std::iota(t.begin(), t.end(), 0);
    return t;
}

// What stands in a destination before a run, to see that a refused run
// leaves it alone.  Its length is no square's 2 x w x w and its bytes are
// no conversion's output, so no run can write it by chance.
inline const Bytes oldDestination = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11};

// The first two lines of every run that converts.
inline std::string pathLines(const std::string &source, const std::string &destination)
{
    return source + " is the inpath\n" + destination + " is the outpath\n";
}

inline const std::string defaultHead = pathLines(defaultSource, defaultDestination);
inline const std::string noTable = "didn't find " + tableFile + ",using built-in\n";

// The four lines every run with the source `path`, the default destination
// and no table file starts with, when the source is there.
inline std::string traceHead(const std::string &path)
{
    return pathLines(path, defaultDestination) + noTable + "found 1 file to open\n";
}

// The first n bytes as the console shows them: "%d " each, missing ones as 0.
inline std::string consoleValues(const Bytes &b, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += std::to_string(i < b.size() ? b[i] : 0) + " ";
    return s;
}

// "/V" of a program file named `program`.
inline std::string versionLine(const std::string &program)
{
    return program + " Version " MATCONV_VERSION_TEXT "\n";
}

// "/?" and "/h" of a program file named `program`.
inline std::string usageText(const std::string &program)
{
    return "\nUsage: " + program + " [options] <source file> <destination path>\n\n" + program +
           " reads a BF1942 Materialmap and converts it to a BF2 compatible materialmap.\n"
           "  \n"
           "-h(elp)  or ? :outputs this help \n"
           "-D(ump) outputs a test file \n"
           "-V(ersion) outputs version data  \n";
}

// "--help" of a program file named `program`.
inline std::string helpText(const std::string &program)
{
    return "Usage: " + program + " [options] [SOURCE [DESTINATION]]\n"
           "\n"
           "Converts a BF1942 material map into a BF2-compatible material map.\n"
           "\n"
           "  SOURCE       the map to convert (default materialmap.raw): a raw file of one\n"
           "               code per texel, or, when its name ends in p or P, a square,\n"
           "               uncompressed 8-bit or 24-bit BMP\n"
           "  DESTINATION  the file to write (default HeightmapPrimary.mat)\n"
           "\n"
           "Options:\n"
           "  --table PATH, --table=PATH      use this conversion table file\n"
           "  --print-table                   print the table a run would use, as text, and stop\n"
           "  --preview PATH, --preview=PATH  also write a picture of the converted map (BMP)\n"
           "  --help                          print this help and stop\n"
           "  --version, /V, -V               print the version and stop\n"
           "  /?, -?, /h, -h                  print a short usage text and stop\n"
           "  /D [PATH], -D [PATH]            write a 512 x 512 test file of 16-bit samples to\n"
           "                                  PATH (or DESTINATION) and stop\n"
           "  --                              end of the options: what follows are paths\n"
           "A switch is / or - and one character, case-sensitive. Any other argument that\n"
           "begins with - and is not an option above is refused; put -- before a path that\n"
           "begins with -.\n"
           "\n"
           "The table file:\n"
           "  Without --table, conversiontable.hex in the current folder is used, or else\n"
           "  conversiontable.txt; with neither, the built-in table.\n"
           "  A name ending in .txt is a text table: lines SOURCE = DESTINATION or\n"
           "  FIRST-LAST = DESTINATION, codes 0 to 255 (decimal or 0x hexadecimal), and #\n"
           "  starts a comment; codes it does not name keep their built-in values.\n"
           "  Any other name is a binary table: byte i is the new code for code i.\n"
           "  matconv --print-table > conversiontable.txt writes one to start from.\n"
           "\n"
           "Standard output carries the run's trace; standard error, the reasons of faults\n"
           "and warnings.\n"
           "\n"
           "Exit status:\n"
           "  0   success, also after --help, --version, --print-table, /D and the usage text\n"
           "  2   usage error: an unknown option or switch, a third path, an option without\n"
           "      its path, two table files, or an output that would overwrite an input\n"
           "  3   out of memory\n"
           "  7   a source or table file cannot be found, opened or read, or is not valid\n"
           "  8   the destination or the preview cannot be written; the old file is kept\n"
           "  16  a bitmap source does not begin with BM\n"
           "  17  a bitmap source of a kind that is not accepted\n"
           "\n"
           "More: the manual page (man matconv) and the README in /usr/share/doc/matconv;\n"
           "on Windows, README.html and docs\\windows-guide.html beside matconv.exe.\n";
}

// The one line a fault about a file writes on standard error: the file as
// the command line (or the default) gave it, and the reason.
inline std::string faultLine(const std::string &path, const std::string &reason)
{
    return "matconv: " + path + ": " + reason + "\n";
}

// A count as the warning shows it: "1,048,576".
inline std::string grouped(long long n)
{
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// The line an 8-bit map with these texel codes draws on standard error:
// the texels whose code `defined` leaves out (by default every code from 16
// on, as with the built-in table alone), their share, the first eight such
// codes; "" when there are none.
inline std::string undefinedWarning(const Bytes &texels, const std::string &path,
                                    const std::vector<bool> &defined = std::vector<bool>(16, true))
{
    std::vector<long long> count(256, 0);
    for (unsigned char c : texels)
        ++count[c];
    long long undefinedTexels = 0;
    std::vector<int> codes;
    for (int c = 0; c < 256; ++c) {
        const bool isDefined = c < static_cast<int>(defined.size()) && defined[static_cast<std::size_t>(c)];
        if (count[static_cast<std::size_t>(c)] > 0 && !isDefined) {
            undefinedTexels += count[static_cast<std::size_t>(c)];
            codes.push_back(c);
        }
    }
    if (undefinedTexels == 0)
        return "";
    const long long total = static_cast<long long>(texels.size());
    const long long percent = undefinedTexels * 100 / total;
    std::string list;
    for (std::size_t k = 0; k < codes.size() && k < 8; ++k)
        list += (k == 0 ? "" : ", ") + std::to_string(codes[k]);
    if (codes.size() > 8)
        list += ", ...";
    return "matconv: warning: " + grouped(undefinedTexels) + " of " + grouped(total) + " texels (" +
           (percent == 0 ? std::string("under 1") : std::to_string(percent)) +
           "%) have codes that no table defines (" + list + "); they became 0. Is " + path +
           " a material map?\n";
}

// Names the writer's temporaries have had, the current ones and the older
// "<dest>.<n>.tmp": none may be left in a folder after a run.
inline bool isTemporaryName(const std::string &name)
{
    return name.rfind(".matconv-", 0) == 0 || name.find(".tmp") != std::string::npos;
}

} // namespace fixtures

#endif
