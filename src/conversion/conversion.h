// Material conversion: source samples in indata become destination samples in
// outdata, through the translation table for 8-bit codes.
#ifndef MATCONV_CONVERSION_H
#define MATCONV_CONVERSION_H

#include <cstdint>

// Converts inputbufSize bytes of indata according to depth and returns the
// number of bytes written to the start of outdata.
std::int32_t process();

// Loads the binary table file over the leading entries of Translate.
int readintable(const char *infile);

// The two forms of a table file: binary, byte i the new code for code i,
// or text (a name ending in ".txt", see tabletext.h).
enum TableFormat { tableBinary, tableText };

// The form a table file's name asks for.
TableFormat tableFormatOf(const char *path);

// Loads a table file of either form over Translate and marks the codes it
// sets in codeDefined; with trace, prints the table's trace line
// ("tablesize is N" or "table is PATH, N entries").  Returns the codes it
// set.  A fault ends the run.
int loadTableFile(const char *path, TableFormat format, int trace);

// The codes of an 8-bit map that no table defines, counted over its texels:
// `rows` rows of `rowBytes` codes, `stride` bytes apart, within the first
// `available` bytes of `in` (texels past them count as code 0).
struct UndefinedCodes {
    long long texels;      // texels whose code no table defines
    long long total;       // texels looked at
    int codes[8];          // the first such codes, in ascending order
    int shown;             // how many of codes[] are set
    int more;              // 1 when there are more such codes than shown
};
UndefinedCodes findUndefinedCodes(const unsigned char *in, long long available, long long rowBytes,
                                  long long stride, long long rows, const unsigned char *defined);

// 1 when a map whose largest code is `largest` may hold a code no table
// defines; 0 when every code up to it is defined, which is all a map of
// codes 0 to 15 needs to know.
int mayHoldUndefinedCodes(int largest, const unsigned char *defined);

#endif
