#include "conversion/conversion.h"

#include "common/platform.h"
#include "common/runstate.h"
#include "conversion/kernels.h"

#include <cstring>

// Built-in BF1942-to-BF2 material codes.  Only codes 0 to 15 occur in BF1942
// maps; every other code maps to 0.
unsigned char Translate[tableEntries] = {
    0, 1, 6, 5, 8, 8, 9, 7, 3, 3, 2, 2, 12, 2, 8, 4,
};
// The built-in table defines codes 0 to 15; a table file may define more.
unsigned char codeDefined[tableEntries] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};
int largestCode = -1;

std::int32_t process()
{
    const std::int32_t n = inputbufSize < bufferSize ? inputbufSize : bufferSize;
    if (n <= 0)
        return 0;

    // The fastest loop this processor runs; every one writes the same bytes.
    const Kernel kernel = fastestKernel();
    const std::size_t count = static_cast<std::size_t>(n);
    if (depth == 8) {
        // One translated code per source byte.
        prepareForFill(outdata, sizeof outdata, count, fillDestination);
        largestCode = translateCodes(kernel, indata, count, outdata, Translate);
        return n;
    }

    // 24-bit: each blue-green-red pixel becomes a little-endian 16-bit sample
    // of green x 256.  Bytes run on in file order; rows are not seen.  At most
    // 2 x ceil(bufferSize / 3) bytes, well inside the buffer and an int32_t.
    prepareForFill(outdata, sizeof outdata, count / 3 * 2, fillDestination);
    return static_cast<std::int32_t>(greenSamples(kernel, indata, count, outdata));
}

TableFormat tableFormatOf(const char *path)
{
    const std::size_t len = std::strlen(path);
    if (len < 4)
        return tableBinary;
    const char *ext = path + len - 4;
    const bool text = ext[0] == '.' && (ext[1] == 't' || ext[1] == 'T') && (ext[2] == 'x' || ext[2] == 'X') &&
                      (ext[3] == 't' || ext[3] == 'T');
    return text ? tableText : tableBinary;
}

int mayHoldUndefinedCodes(int largest, const unsigned char *defined)
{
    for (int code = 0; code <= largest && code < tableEntries; ++code) {
        if (!defined[code])
            return 1;
    }
    return 0;
}

UndefinedCodes findUndefinedCodes(const unsigned char *in, long long available, long long rowBytes,
                                  long long stride, long long rows, const unsigned char *defined)
{
    UndefinedCodes found{};
    long long count[tableEntries] = {};
    for (long long r = 0; r < rows; ++r) {
        const long long start = r * stride;
        const long long stop = start + rowBytes < available ? start + rowBytes : available;
        for (long long i = start; i < stop; ++i)
            ++count[in[i]];
        // Texels past the loaded bytes are code 0.
        if (stop < start + rowBytes)
            count[0] += start + rowBytes - (stop > start ? stop : start);
    }
    for (int code = 0; code < tableEntries; ++code) {
        found.total += count[code];
        if (defined[code] || count[code] == 0)
            continue;
        found.texels += count[code];
        if (found.shown < 8)
            found.codes[found.shown++] = code;
        else
            found.more = 1;
    }
    return found;
}
