#include "mainConv/rundriver.h"

#include "conversion/conversion.h"
#include "conversion/tabletext.h"
#include "common/platform.h"
#include "common/runstate.h"
#include "common/faults.h"
#include "source/sourceload.h"
#include "mainConv/preview.h"
#include "mainConv/version.h"
#include "mainConv/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *name = "matconv";
char *previewpath = nullptr;
char *tablepath = nullptr;
int printTable = 0;

namespace {

// Bytes of the "/D" test file: 512 x 512 samples of 16 bits.
constexpr std::int32_t testFileBytes = 524288;

// The table files a run finds in its folder without --table.
char binaryTableName[] = "conversiontable.hex";
char textTableName[] = "conversiontable.txt";

// The switch letter of arg, or 0 when arg is not a switch.  A switch is two
// characters, "/" or "-" and any other character; "--version" is the
// version switch's long form.
char switchLetter(const char *arg)
{
    if (std::strcmp(arg, "--version") == 0)
        return 'V';
    if ((arg[0] == '/' || arg[0] == '-') && arg[1] != '\0' && arg[2] == '\0')
        return arg[1];
    return 0;
}

// 1 when arg is the long option `option`, alone or with "=VALUE".
int isLongOption(const char *arg, const char *option)
{
    const std::size_t n = std::strlen(option);
    return std::strncmp(arg, option, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

// 1 when arg names an option of its own that no path can be mistaken for:
// "-" and more than one character after it.
int looksLikeLongOption(const char *arg) { return arg[0] == '-' && arg[1] != '\0' && arg[2] != '\0'; }

// The path of an option that takes one: "--option PATH", where PATH is the
// next argument whatever it is, as getopt takes it, or "--option=PATH".
// Returns a copy, and moves i past what it took.
char *optionPath(int argc, char **argv, int &i, Fault withoutPath)
{
    const char *arg = argv[i];
    const char *path = std::strchr(arg, '=');
    if (path != nullptr) {
        ++path;
    } else {
        if (i + 1 == argc)
            fail(withoutPath);
        path = argv[++i];
    }
    if (path[0] == '\0')
        fail(withoutPath);
    return dupString(path);
}

// 1 when path is, or would become, a table file of this folder or the
// one --table names, however it is spelt: a file written there would stop
// every later run in the folder, or change its conversion.
int isTableFile(const char *path)
{
    return sameFile(path, binaryTableName) || sameFile(path, textTableName) ||
           (tablepath != nullptr && sameFile(path, tablepath));
}

// No file the run writes may overwrite what it reads, however the paths are
// spelt.
void checkOutputPaths()
{
    if (isTableFile(outpath))
        failNaming(faultDestinationIsTable, outpath);
    if (previewpath == nullptr)
        return;
    if (sameFile(previewpath, outpath))
        failNaming(faultPreviewIsDestination, previewpath);
    if (sameFile(previewpath, inpath))
        failNaming(faultPreviewIsSource, previewpath);
    if (isTableFile(previewpath))
        failNaming(faultPreviewIsTable, previewpath);
}

// The table file the run uses, if any, into tabpath: the one --table names,
// else conversiontable.hex, else conversiontable.txt.  Two in the folder
// and none named is a question only the user can answer.
int chooseTable()
{
    if (tablepath != nullptr) {
        tabpath = tablepath;
        return 1;
    }
    const int binary = pathExists(binaryTableName);
    const int text = pathExists(textTableName);
    if (binary && text)
        fail(faultTwoTables);
    tabpath = text ? textTableName : binaryTableName;
    return binary || text;
}

// Prints the table a run with these arguments would use, as a text table,
// and ends the run.
[[noreturn]] void printTheTable(int haveTable)
{
    int entries = 0;
    if (haveTable)
        entries = loadTableFile(tabpath, tableFormatOf(tabpath), 0);
    std::printf("# The conversion table of matconv: BF1942 code = BF2 code.\n");
    if (!haveTable) {
        std::printf("# The built-in table.\n");
    } else {
        char line[96];
        std::snprintf(line, sizeof line, "# The built-in table with %%s over it (%s, %d %s).\n",
                      tableFormatOf(tabpath) == tableText ? "text" : "binary", entries,
                      entries == 1 ? "entry" : "entries");
        printWithName(line, tabpath);
    }
    std::printf("# Each line: SOURCE = DESTINATION, or FIRST-LAST = DESTINATION; codes 0 to 255,\n"
                "# decimal or 0x hexadecimal; # starts a comment.\n");
    int all = 1;
    for (int code = 0; code < tableEntries; ++code)
        all = all && codeDefined[code];
    if (!all)
        std::printf("# Codes not named here stay 0, and a map that holds them draws a warning.\n");
    static char text[tablePrintBytes];
    formatTableText(Translate, codeDefined, text, sizeof text);
    std::fputs(text, stdout);
    std::exit(exitSuccess);
}

// "1,048,576": a count with its thousands marked, as the warning shows it.
void groupDigits(long long n, char *out, std::size_t size)
{
    char plain[32];
    std::snprintf(plain, sizeof plain, "%lld", n);
    const std::size_t len = std::strlen(plain);
    std::size_t o = 0;
    for (std::size_t i = 0; i < len && o + 2 < size; ++i) {
        if (i > 0 && (len - i) % 3 == 0)
            out[o++] = ',';
        out[o++] = plain[i];
    }
    out[o] = '\0';
}

// After an 8-bit source is converted: one line on standard error when any
// texel holds a code that no table defines, which BF1942 material maps never
// do, so that a heightmap or another raw file given by mistake does not
// pass as converted.  The largest code the conversion saw settles the
// common case without another look at the map.
void warnOfUndefinedCodes()
{
    if (depth != 8 || !mayHoldUndefinedCodes(largestCode, codeDefined))
        return;
    const long long loaded = inputbufSize;
    const long long side = res;
    const UndefinedCodes found =
        isBmp ? findUndefinedCodes(indata, loaded, side, (side + 3) / 4 * 4, side, codeDefined)
              : findUndefinedCodes(indata, loaded, loaded, loaded, 1, codeDefined);
    if (found.texels == 0)
        return;
    char texels[32];
    char total[32];
    groupDigits(found.texels, texels, sizeof texels);
    groupDigits(found.total, total, sizeof total);
    const long long percent = found.texels * 100 / found.total;
    char share[16];
    if (percent == 0)
        std::snprintf(share, sizeof share, "under 1%%");
    else
        std::snprintf(share, sizeof share, "%lld%%", percent);
    char codes[96] = "";
    for (int k = 0; k < found.shown; ++k) {
        char one[8];
        std::snprintf(one, sizeof one, k == 0 ? "%d" : ", %d", found.codes[k]);
        std::strcat(codes, one);
    }
    if (found.more)
        std::strcat(codes, ", ...");
    const std::size_t size = std::strlen(inpath) + 256;
    char *line = static_cast<char *>(std::malloc(size));
    if (line == nullptr)
        return;
    std::snprintf(line, size,
                  "matconv: warning: %s of %s texels (%s) have codes that no table defines (%s); they became 0. "
                  "Is %s a material map?",
                  texels, total, share, codes, inpath);
    tellUser(line);
    std::free(line);
}

// The preview's width for the loaded source, or the end of the run when it
// has none: right after the source's size is shown, before anything is
// converted or written.
std::int32_t previewSide()
{
    std::int32_t w = 0;
    switch (previewWidth(isBmp, res, inputbufSize, &w)) {
    case previewFine:
        break;
    case previewNotSquare:
        diagnose(inpath, "a picture needs a square map, and a raw map's size must then be a square number");
        failCounting(faultPreviewNotSquare, inputbufSize);
    case previewNoWidth:
        diagnose(inpath, "a picture of a map of width 0 has no pixels");
        failCounting(faultPreviewNoWidth, inputbufSize);
    }
    return w;
}

// Floor division by 256, the arithmetic shift right by 8, spelt out so the
// result does not depend on how the compiler shifts negative numbers.
long floorDiv256(long v)
{
    return v >= 0 ? v / 256 : -((-v + 255) / 256);
}

} // namespace

const char *programName(const char *argv0)
{
    if (argv0 == nullptr || argv0[0] == '\0')
        return "matconv";
    const char *cut = argv0;
    for (const char *p = argv0; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/')
            cut = p + 1;
    }
    return cut;
}

void usage(const char *program)
{
    printWithName("\nUsage: %s [options] <source file> <destination path>\n\n", program);
    printWithName("%s reads a BF1942 Materialmap and converts it to a BF2 compatible materialmap.\n",
                  program);
    std::printf("  \n");
    std::printf("-h(elp)  or ? :outputs this help \n");
    std::printf("-D(ump) outputs a test file \n");
    std::printf("-V(ersion) outputs version data  \n");
    std::exit(exitSuccess);
}

void help(const char *program)
{
    printWithName("Usage: %s [options] [SOURCE [DESTINATION]]\n", program);
    std::printf(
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
        "on Windows, README.html and docs\\windows-guide.html beside matconv.exe.\n");
    std::exit(exitSuccess);
}

// The options that take the next argument as their path when no "=" joins
// them to it.
int takesNextArgument(const char *arg)
{
    return std::strcmp(arg, "--preview") == 0 || std::strcmp(arg, "--table") == 0;
}

// Refuses an unknown option wherever it stands, before any switch acts: a
// mistyped option must not let "/D" before it write its file.
void refuseUnknownOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return;
        if (takesNextArgument(arg)) {
            ++i;
            continue;
        }
        if (looksLikeLongOption(arg) && !isLongOption(arg, "--preview") && !isLongOption(arg, "--table") &&
            std::strcmp(arg, "--print-table") != 0 && std::strcmp(arg, "--help") != 0 &&
            std::strcmp(arg, "--version") != 0)
            failNaming(faultUnknownOption, arg);
    }
}

void parseArgs(int argc, char **argv)
{
    refuseUnknownOptions(argc, argv);
    int positional = 0;
    int optionsEnded = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!optionsEnded) {
            if (std::strcmp(arg, "--") == 0) {
                optionsEnded = 1;
                continue;
            }
            if (isLongOption(arg, "--preview")) {
                std::free(previewpath);  // a later one replaces it
                previewpath = optionPath(argc, argv, i, faultPreviewWithoutPath);
                continue;
            }
            if (isLongOption(arg, "--table")) {
                std::free(tablepath);
                tablepath = optionPath(argc, argv, i, faultTableWithoutPath);
                continue;
            }
            if (std::strcmp(arg, "--print-table") == 0) {
                printTable = 1;
                continue;
            }
            if (std::strcmp(arg, "--help") == 0)
                help(name);
        }
        const char argType = optionsEnded ? 0 : switchLetter(arg);
        switch (argType) {
        case 0:
            // Source first, destination second; nothing more is expected.
            ++positional;
            if (positional == 1) {
                inpath = dupString(arg);
            } else if (positional == 2) {
                outpath = dupString(arg);
            } else {
                failNaming(faultExtraArgument, arg);
            }
            break;
        case 'V':
            printWithName("%s Version " MATCONV_VERSION_TEXT "\n", name);
            std::exit(exitSuccess);
        case 'D':
            // A path right after the switch names the test file's
            // destination; nothing may follow it.  An option is no path,
            // and the test file gets no picture.
            if (i + 1 < argc && switchLetter(argv[i + 1]) == 0 && argv[i + 1][0] != '-') {
                if (positional >= 2)
                    std::free(outpath);  // the destination given before it
                outpath = dupString(argv[i + 1]);
                if (i + 2 < argc) {
                    failNaming(faultExtraArgument, argv[i + 2]);
                }
            }
            if (isTableFile(outpath))
                failNaming(faultDestinationIsTable, outpath);
            outputbufSize = testfill(testFileBytes);
            outputfile(outpath);
            std::exit(exitSuccess);
        case '?':
        case 'h':
            usage(name);
        default: {
            const char letter[2] = {argType, '\0'};
            failNaming(faultUnknownSwitch, letter);
        }
        }
    }
    checkOutputPaths();
}

std::int32_t testfill(std::int32_t length)
{
    long d = 0;
    long delta = 2;
    std::int32_t x = 0;
    while (x < length && x + 1 < bufferSize) {
        outdata[x + 1] = static_cast<unsigned char>(d / 256 + 40);
        outdata[x] = static_cast<unsigned char>(floorDiv256(d - 256 * d));
        // The first level past a bound is still written once before turning.
        d += delta;
        if (d < 0 || d > 32768)
            delta = -delta;
        x += 2;
    }
    return x;
}

int runConversion(int argc, char **argv)
{
    ignoreFileSizeSignal();

    static char defaultInpath[] = "materialmap.raw";
    static char defaultOutpath[] = "HeightmapPrimary.mat";
    inpath = defaultInpath;
    outpath = defaultOutpath;
    tabpath = binaryTableName;
    name = programName(argc > 0 ? argv[0] : nullptr);

    parseArgs(argc, argv);
    const int haveTable = chooseTable();
    if (printTable)
        printTheTable(haveTable);

    printWithName("%s is the inpath\n", inpath);
    printWithName("%s is the outpath\n", outpath);

    // A table file that is there but cannot be read is a fault, not a
    // reason to convert with another table; so is a named one that is not
    // there at all.
    if (haveTable)
        loadTableFile(tabpath, tableFormatOf(tabpath), 1);
    else
        std::printf("didn't find conversiontable.hex,using built-in\n");

    const int validinput = isFile(inpath);
    std::printf("found %d file to open\n", validinput);
    // A run that cannot even open its source has done nothing asked of it.
    if (!validinput)
        failOnFile(faultSourceOpen, nullptr, inpath, systemReason());

    readinfile(inpath);
    const std::int32_t side = previewpath != nullptr ? previewSide() : 0;

    for (int i = 0; i < 12; ++i)
        std::printf("%d ", indata[i]);
    outputbufSize = process();
    std::printf("\n");
    warnOfUndefinedCodes();
    // The picture goes first: a run that cannot write it ends before the
    // destination is touched.
    if (previewpath != nullptr) {
        char line[64];
        std::snprintf(line, sizeof line, "preview is %%s, %d x %d\n", static_cast<int>(side), static_cast<int>(side));
        printWithName(line, previewpath);
        previewfile(previewpath, side, isBmp && depth == 24 ? previewGray : previewCodes);
    }
    for (int i = 0; i < 16; ++i)
        std::printf("%d ", outdata[i]);
    outputfile(outpath);
    return 0;
}
