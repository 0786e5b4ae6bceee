// <windows.h> for the tests that call the Windows API, always included the
// same way: without its min and max macros, which would break std::min,
// std::max and std::numeric_limits<T>::max, and without the parts of the
// API the tests never use.  On other hosts this header holds nothing, so a
// test file includes it wherever it builds.
#ifndef MATCONV_TESTS_WINDOWS_API_H
#define MATCONV_TESTS_WINDOWS_API_H

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#endif
