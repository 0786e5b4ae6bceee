#include "conversion/conversion.h"

#include "common/platform.h"
#include "common/runstate.h"
#include "common/faults.h"

#include <cstdio>

int readintable(const char *infile)
{
    const InputFile file(openRegularForReading(infile));
    std::FILE *fp = file.get();
    if (fp == nullptr)
        fail(faultTableOpen);

    const long long size = fileSize(fp);
    std::printf("tablesize is %lld\n", size);
    // A larger file would run past the table; refuse it before reading.
    if (size > tableEntries)
        fail(faultTableTooLarge);
    inputbufSize = static_cast<std::int32_t>(size);

    if (inputbufSize <= 0 ||
        std::fread(Translate, static_cast<std::size_t>(inputbufSize), 1, fp) != 1)
        fail(faultReadIncomplete);
    return 1;
}
