/*
 * Checks and decodes the headers of a bitmap source, and turns any refusal into a message for the
 * user. loadBmpHeader reads the first bytes of the open file, and bmpHeaderFault runs its checks
 * over them in a fixed order. On a fault, describeBmpFault formats the reason from those same
 * bytes before failOnFile ends the run. On success the headers are decoded again, the file is
 * moved to the pixel data, and depth, res and isBmp are set in the shared run state, which
 * readinfile and the writer then read.
 */
#include "source/bmpheader.h"

#include "common/platform.h"
#include "common/runstate.h"

#include <cstdint>
#include <cstdio>

namespace {

std::uint16_t le16(const unsigned char *p)
{
    // The sum is an int of at most 0xFFFF, so the cast keeps every bit.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char *p)
{
    // Each byte is widened before it is shifted, so p[3] << 24 cannot overflow a signed int when
    // the top bit is set.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Two's complement reading of a 32-bit field, without relying on how the
// host converts an out-of-range unsigned value.
std::int32_t le32s(const unsigned char *p)
{
    const std::uint32_t u = le32(p);
    if (u <= 0x7FFFFFFFu)
        return static_cast<std::int32_t>(u);
    // Above 0x7FFFFFFF the value is first brought into signed range, then moved down by 2^31:
    // 0xFFFFFFFC gives 0x7FFFFFFC - 0x7FFFFFFF - 1 = -4.
    return static_cast<std::int32_t>(u - 0x80000000u) - 0x7FFFFFFF - 1;
}

} // namespace

_bidHeader decodeBidHeader(const unsigned char *bytes)
{
    _bidHeader h;
    h.sig = le16(bytes + 0);
    h.fileSize = le32(bytes + 2);
    h.res1 = le16(bytes + 6);
    h.res2 = le16(bytes + 8);
    h.offBits = le32(bytes + 10);
    return h;
}

_bidInfoHeader decodeBidInfoHeader(const unsigned char *bytes)
{
    _bidInfoHeader h;
    h.biSize = le32(bytes + 0);
    // Width, height and resolutions are read as signed, so a top-down bitmap's negative height
    // reaches the square check as it stands.
    h.biWidth = le32s(bytes + 4);
    h.biHeight = le32s(bytes + 8);
    h.biPlanes = le16(bytes + 12);
    h.biBitCount = le16(bytes + 14);
    h.biCompression = le32(bytes + 16);
    h.biSizeImage = le32(bytes + 20);
    h.biXPelsPerMeter = le32s(bytes + 24);
    h.biYPelsPerMeter = le32s(bytes + 28);
    h.biClrUsed = le32(bytes + 32);
    h.biClrImportant = le32(bytes + 36);
    return h;
}

_rgbQuad decodeRgbQuad(const unsigned char *bytes)
{
    _rgbQuad q;
    q.rgbBlue = bytes[0];
    q.rgbGreen = bytes[1];
    q.rgbRed = bytes[2];
    q.rgbReserved = bytes[3];
    return q;
}

// With offBits 1078 this gives (1078 - 54) / 4 = 256 entries; with 53 the subtraction wraps to
// 0xFFFFFFFF and the count is 1073741823.
std::uint32_t bmpNumColors(const _bidHeader &header)
{
    // Wraps for offBits below 54, as the palette-count check expects.
    return (header.offBits - bmpHeadersBytes) / 4u;
}

int bmpWidthFits(std::int32_t width)
{
    // A zero width passes here; readinfile then refuses a 0 x 0 map that has no pixel bytes, and
    // endOutput refuses one that has nothing to write.
    if (width < 0)
        return 0;
    return width <= maxBmpWidth ? 1 : 0;
}

Fault bmpHeaderFault(const unsigned char *bytes, std::size_t have)
{
    // Each check needs only the bytes before it, so a short file is refused at the first header it
    // cannot hold, and nothing past have is read.
    if (have < bidHeaderBytes)
        return faultBmpHeaderShort;
    const _bidHeader header = decodeBidHeader(bytes);
    // 0x4D42 is the letters B and M read little-endian.
    if (header.sig != 0x4D42)
        return faultBmpSignature;

    if (have < bmpHeadersBytes)
        return faultBmpInfoShort;
    const _bidInfoHeader info = decodeBidInfoHeader(bytes + bidHeaderBytes);
    if (info.biSize != bidInfoHeaderBytes)
        return faultBmpInfoSize;
    // Width and height are compared as signed values, so a top-down bitmap, whose height is
    // negative, fails here rather than at the width check.
    if (info.biWidth != info.biHeight)
        return faultBmpNotSquare;
    if (info.biCompression != 0)
        return faultBmpCompressed;
    // Zero leaves the count to offBits, so only a nonzero count is compared; an offset below 54
    // wraps to a huge count here, and the offset check further on still refuses it if the two
    // happen to match.
    if (info.biClrUsed != 0 && info.biClrUsed != bmpNumColors(header))
        return faultBmpColorsMismatch;

    // Only a check that the file goes on past its headers: 8-bit pixels are
    // material codes, so the palette's colours are never used.
    if (have < bmpCheckedBytes)
        return faultBmpNoColorTable;

    // The bit count is checked before the width, so a file that is neither 8 nor 24 bits is
    // reported for its bit count, however wide it is.
    if (info.biBitCount != 8 && info.biBitCount != 24)
        return faultBmpBitCount;
    // The square check has passed, so a negative width here comes with an equal negative height,
    // and it is refused as out of range.
    if (!bmpWidthFits(info.biWidth))
        return faultBmpTooWide;
    // Pixel data that overlaps the headers would convert header bytes as map.
    if (header.offBits < bmpHeadersBytes)
        return faultBmpPixelsInHeaders;
    return faultCount;
}

namespace {

// How a modder gets a bitmap this reader takes, with ImageMagick: BMP3 is
// the format with the 40-byte header, written bottom-up and uncompressed.
const char *const remake = "e.g. convert in.png -compress none BMP3:map.bmp";

// The names let the message say which header kind the file holds; a size with no name gets an
// empty suffix.
const char *infoHeaderName(std::uint32_t size)
{
    switch (size) {
    case 12: return " (BITMAPCOREHEADER)";
    case 52: return " (BITMAPV2INFOHEADER)";
    case 56: return " (BITMAPV3INFOHEADER)";
    case 64: return " (OS/2 2.x)";
    case 108: return " (BITMAPV4HEADER)";
    case 124: return " (BITMAPV5HEADER)";
    default: return "";
    }
}

const char *compressionName(std::uint32_t compression)
{
    switch (compression) {
    case 1: return " (RLE8)";
    case 2: return " (RLE4)";
    case 3: return " (BITFIELDS)";
    case 4: return " (JPEG)";
    case 5: return " (PNG)";
    case 6: return " (ALPHABITFIELDS)";
    default: return "";
    }
}

} // namespace

void describeBmpFault(Fault fault, const unsigned char *bytes, std::size_t have, char *out, std::size_t size)
{
    // Headers the bytes cannot hold are zero-initialised, so a fault found early still formats
    // without reading past have.
    const _bidHeader header = have >= bidHeaderBytes ? decodeBidHeader(bytes) : _bidHeader{};
    const _bidInfoHeader info = have >= bmpHeadersBytes ? decodeBidInfoHeader(bytes + bidHeaderBytes) : _bidInfoHeader{};
    const unsigned long long n = have;
    switch (fault) {
    case faultBmpHeaderShort:
        std::snprintf(out, size,
                      "only %llu bytes, too few for the 14-byte header of a bitmap; a name ending in p or P is "
                      "read as a bitmap, so give a raw map another name",
                      n);
        break;
    case faultBmpSignature:
        std::snprintf(out, size,
                      "begins with the bytes 0x%02X 0x%02X, not BM, so it is no Windows bitmap; a name ending in p "
                      "or P is read as a bitmap, so give a raw map another name, or convert a picture, %s",
                      bytes[0], bytes[1], remake);
        break;
    case faultBmpInfoShort:
        std::snprintf(out, size, "only %llu bytes, too few for the 54 bytes of a bitmap's headers; save it again, %s", n,
                      remake);
        break;
    case faultBmpInfoSize:
        std::snprintf(out, size,
                      "information header of %lu bytes%s is not accepted, only the 40-byte BITMAPINFOHEADER; "
                      "save it as BMP3, %s",
                      static_cast<unsigned long>(info.biSize), infoHeaderName(info.biSize), remake);
        break;
    case faultBmpNotSquare:
        // The INT32_MIN guard keeps -biHeight from overflowing; a negated height equal to the
        // width means a square image whose rows are stored top-down.
        if (info.biHeight < 0 && info.biHeight != INT32_MIN && -info.biHeight == info.biWidth)
            std::snprintf(out, size,
                          "height %ld: its rows are stored top-down, and only bottom-up bitmaps are accepted; "
                          "save it again, %s",
                          static_cast<long>(info.biHeight), remake);
        else
            std::snprintf(out, size,
                          "%ld x %ld pixels, and a map must be square with its rows bottom-up; make it square, "
                          "e.g. convert in.png -extent 1024x1024 -compress none BMP3:map.bmp",
                          static_cast<long>(info.biWidth), static_cast<long>(info.biHeight));
        break;
    case faultBmpCompressed:
        std::snprintf(out, size, "compression %lu%s is not accepted; save it uncompressed, %s",
                      static_cast<unsigned long>(info.biCompression), compressionName(info.biCompression), remake);
        break;
    case faultBmpColorsMismatch:
        std::snprintf(out, size,
                      "the header counts %lu palette colours, but the pixel data at byte %lu leaves room for %lu; "
                      "save it again, %s",
                      static_cast<unsigned long>(info.biClrUsed), static_cast<unsigned long>(header.offBits),
                      static_cast<unsigned long>(bmpNumColors(header)), remake);
        break;
    // This fault is reached only when have is from 54 to 57, so n - bmpHeadersBytes is 0 to 3.
    case faultBmpNoColorTable:
        std::snprintf(out, size,
                      "only %llu bytes follow its 54 bytes of headers, fewer than the 4 of one palette entry or "
                      "pixel; the file is cut short: save it again, %s",
                      n - bmpHeadersBytes, remake);
        break;
    case faultBmpBitCount:
        std::snprintf(out, size,
                      "%u bits per pixel is not accepted, only 8 (one material code per pixel) or 24; for codes, "
                      "e.g. convert in.png -type palette -compress none BMP3:map.bmp",
                      static_cast<unsigned>(info.biBitCount));
        break;
    case faultBmpTooWide:
        std::snprintf(out, size,
                      "width %ld is not accepted: from 0 to " MATCONV_STRINGIFY(MATCONV_MAX_BMP_WIDTH)
                      ", so that the converted map fits its " MATCONV_STRINGIFY(MATCONV_BUFFER_BYTES) "-byte buffer",
                      static_cast<long>(info.biWidth));
        break;
    case faultBmpPixelsInHeaders:
        std::snprintf(out, size, "its pixel data would start at byte %lu, inside its 54 bytes of headers; save it again, %s",
                      static_cast<unsigned long>(header.offBits), remake);
        break;
    // faultCount and any fault that is not a bitmap fault land here.
    default:
        std::snprintf(out, size, "%s", "not a bitmap this program reads");
        break;
    }
}

void loadBmpHeader(std::FILE *fp)
{
    // Only the first bmpCheckedBytes are read; fread returns fewer for a short file, and have
    // records how many.
    unsigned char bytes[bmpCheckedBytes];
    const std::size_t have = std::fread(bytes, 1, sizeof bytes, fp);
    const Fault fault = bmpHeaderFault(bytes, have);
    if (fault != faultCount) {
        // snprintf cuts a longer message to fit the 320 bytes.
        char reason[320];
        describeBmpFault(fault, bytes, have, reason, sizeof reason);
        failOnFile(fault, inpath, inpath, reason);
    }

    // The checks passed with every checked byte present, so both headers can be decoded in full.
    const _bidHeader header = decodeBidHeader(bytes);
    const _bidInfoHeader info = decodeBidInfoHeader(bytes + bidHeaderBytes);
    // Seeking past the end succeeds; the loader then finds nothing to read.
    seek64(fp, static_cast<long long>(header.offBits), SEEK_SET);

    // res is the side of the square; with isBmp set, outputfile sizes the destination as res * 2 *
    // res bytes, whatever the length of the pixel block.
    depth = info.biBitCount;
    res = info.biWidth;
    std::printf("Found a BMP with color depth of %d and a width of %d\n", depth,
                static_cast<int>(res));
    isBmp = 1;
}
