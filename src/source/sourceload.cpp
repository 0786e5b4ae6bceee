/*
 * Reads the whole source into indata and sets inputbufSize, the byte count the conversion uses. A
 * bitmap, told by its path, is first checked by loadBmpHeader and then read from its pixel data to
 * the end of the file; any other file is read whole as 8-bit codes. Every failure ends the run
 * through failOnFile.
 */
#include "source/sourceload.h"

#include "source/bmpheader.h"
#include "common/platform.h"
#include "common/runstate.h"
#include "common/faults.h"

#include <cstdlib>
#include <cstring>

int readinfile(const char *infile)
{
    const InputFile file(openRegularForReading(infile));
    std::FILE *fp = file.get();
    if (fp == nullptr)
        failOnFile(faultSourceOpen, nullptr, infile, systemReason());

    // The kind is told by the path alone: a last letter "P" means a bitmap,
    // so terrain.map is read as one too.
    char *upper = strToUpper(dupString(infile));
    const std::size_t len = std::strlen(upper);
    const int bitmap = len > 0 && upper[len - 1] == 'P';
    std::free(upper);

    long long count;
    long long pixelStart = 0;
    long long size = 0;
    if (bitmap) {
        loadBmpHeader(fp);
        pixelStart = tell64(fp);
        size = fileSize(fp);
        // An offset past the end gives a negative count: a 134-byte file with offBits 1000 gives
        // -866. A failed tell or size query gives -1.
        count = (pixelStart < 0 || size < 0) ? -1 : size - pixelStart;
    } else {
        size = fileSize(fp);
        count = size;
        depth = 8;
        isBmp = 0;
    }

    std::printf("filesize is %lld\n", count);
    char reason[160];
    // The size limit is checked before any failed query is reported, so an oversized source is
    // refused for its size.
    if (count > bufferSize) {
        std::snprintf(reason, sizeof reason, "%lld bytes of map; at most " MATCONV_STRINGIFY(MATCONV_BUFFER_BYTES)
                      " are converted, an 8192 x 8192 map", count);
        failOnFile(faultSourceTooLarge, nullptr, infile, reason);
    }
    inputbufSize = static_cast<std::int32_t>(count < 0 ? -1 : count);

    if (size < 0 || pixelStart < 0)
        failOnFile(faultReadIncomplete, nullptr, infile, systemReason());
    // A bitmap whose offset is at or past its end is reported apart from an empty raw file.
    if (inputbufSize <= 0 && bitmap) {
        std::snprintf(reason, sizeof reason, "no pixel data: it would start at byte %lld, and the file has %lld",
                      pixelStart, size);
        failOnFile(faultReadIncomplete, nullptr, infile, reason);
    }
    if (inputbufSize <= 0)
        failOnFile(faultReadIncomplete, nullptr, infile, "the file is empty");
    prepareForFill(indata, sizeof indata, static_cast<std::size_t>(inputbufSize), fillSource);
    // One element of the whole size is read, so any short read returns 0 and fails.
    if (std::fread(indata, static_cast<std::size_t>(inputbufSize), 1, fp) != 1)
        failOnFile(faultReadIncomplete, nullptr, infile, shortReadReason(fp));
    return 1;
}
