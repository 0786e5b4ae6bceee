/*
 * Defines the run-state globals and the file and string helpers every stage shares: probing a
 * path, sizing an open file, explaining a short read, copying and upper-casing strings.
 */
#include "common/runstate.h"

#include "common/platform.h"
#include "common/faults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

char *inpath;
char *outpath;
char *tabpath;

MATCONV_LARGE_PAGE_ALIGN unsigned char indata[bufferSize];
MATCONV_LARGE_PAGE_ALIGN unsigned char outdata[bufferSize];

std::int32_t inputbufSize;
std::int32_t outputbufSize;
int depth;
int isBmp;
std::int32_t res;

int isFile(const char *str)
{
    // Only a regular file counts: opening a pipe would block, and a folder is
    // never a map or a table.
    std::FILE *fp = openRegularForReading(str);
    if (fp == nullptr)
        return 0;
    std::fclose(fp);
    return 1;
}

long long fileSize(std::FILE *fp)
{
    if (fp == nullptr)
        return -1;
    const long long here = tell64(fp);
    // A failed tell or seek yields -1 rather than a wrong size.
    if (here < 0 || seek64(fp, 0, SEEK_END) != 0)
        return -1;
    const long long size = tell64(fp);
    // Seeks back so the caller keeps reading where it was; a failed seek back also gives -1.
    if (seek64(fp, here, SEEK_SET) != 0)
        return -1;
    return size;
}

const char *shortReadReason(std::FILE *fp)
{
    if (std::ferror(fp))
        return std::strerror(errno);
    return "the file ended before all its bytes were read (did it change meanwhile?)";
}

char *dupString(const char *str)
{
    const std::size_t len = std::strlen(str);
    // calloc zeroes all len + 1 bytes, so the copy ends in a terminator after the memcpy.
    char *copy = static_cast<char *>(std::calloc(len + 1, 1));
    if (copy == nullptr)
        fail(faultPathCopy);
    std::memcpy(copy, str, len);
    return copy;
}

char *strToUpper(char *str)
{
    // Only ASCII a to z change, in place, and the same pointer comes back.
    for (char *p = str; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    }
    return str;
}
