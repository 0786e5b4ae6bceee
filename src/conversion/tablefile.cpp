#include "conversion/conversion.h"

#include "common/faults.h"
#include "common/platform.h"
#include "common/runstate.h"
#include "conversion/tabletext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int readintable(const char *infile)
{
    loadTableFile(infile, tableBinary, 1);
    return 1;
}

int loadTableFile(const char *path, TableFormat format, int trace)
{
    const InputFile file(openRegularForReading(path));
    std::FILE *fp = file.get();
    if (fp == nullptr)
        failOnFile(faultTableOpen, nullptr, path, systemReason());

    const long long size = fileSize(fp);
    if (format == tableBinary) {
        if (trace)
            std::printf("tablesize is %lld\n", size);
        // A larger file would run past the table; refuse it before reading.
        if (size > tableEntries)
            failOnFile(faultTableTooLarge, nullptr, path,
                       "a binary table holds one byte for each code, " MATCONV_STRINGIFY(MATCONV_TABLE_ENTRIES)
                       " at most");
        inputbufSize = static_cast<std::int32_t>(size);
        if (inputbufSize < 0)
            failOnFile(faultReadIncomplete, nullptr, path, systemReason());
        if (inputbufSize == 0)
            failOnFile(faultReadIncomplete, nullptr, path, "the file is empty");
        if (std::fread(Translate, static_cast<std::size_t>(inputbufSize), 1, fp) != 1)
            failOnFile(faultReadIncomplete, nullptr, path, shortReadReason(fp));
        std::memset(codeDefined, 1, static_cast<std::size_t>(inputbufSize));
        return inputbufSize;
    }

    if (size > static_cast<long long>(tableTextBytes))
        failOnFile(faultTableTextTooLarge, nullptr, path,
                   "a text table may have at most " MATCONV_STRINGIFY(MATCONV_TABLE_TEXT_BYTES) " bytes");
    if (size < 0)
        failOnFile(faultReadIncomplete, nullptr, path, systemReason());
    inputbufSize = static_cast<std::int32_t>(size);
    // The text is read into the source's buffer, which is free until the
    // source is loaded, and cleared again: bytes past a short source must
    // still be 0 there.
    if (inputbufSize > 0 && std::fread(indata, static_cast<std::size_t>(inputbufSize), 1, fp) != 1)
        failOnFile(faultReadIncomplete, nullptr, path, shortReadReason(fp));
    const std::size_t length = inputbufSize > 0 ? static_cast<std::size_t>(inputbufSize) : 0;
    const TableText result = parseTableText(indata, length, Translate, codeDefined);
    std::memset(indata, 0, length);
    if (result.problem != tableTextFine) {
        char detail[128];
        describeTableText(result, detail, sizeof detail);
        // "conversiontable.txt line 3: ..." on the console, as a modder
        // reads it; the diagnostic names the file in its usual form.
        const std::size_t textSize = std::strlen(path) + sizeof detail + 4;
        char *text = static_cast<char *>(std::malloc(textSize));
        if (text == nullptr)
            fail(faultPathCopy);
        std::snprintf(text, textSize, result.line > 0 ? "%s %s" : "%s: %s", path, detail);
        failOnFile(faultTableText, text, path, detail);
    }
    if (trace) {
        char line[64];
        std::snprintf(line, sizeof line, "table is %%s, %d entries\n", result.entries);
        printWithName(line, path);
    }
    return result.entries;
}
