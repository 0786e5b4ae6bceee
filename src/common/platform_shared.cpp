// The part of the platform layer that is the same on every host: the
// temporary's random name and the reason of the last failure.
#include "common/platform_internal.h"
#include "common/platform_testing.h"

#include <cstring>
#include <ctime>

int namelessTemporaries = 1;

namespace platform {

namespace {

// The last failure: an errno value, or a text of its own when reasonText
// is set.
int reasonErrno = 0;
const char *reasonText = nullptr;

// Eight bytes for a temporary's name, from the system's random source where
// there is one.  Exclusive creation keeps the file ours whatever they are;
// the randomness only keeps other programs from guessing the name.
std::uint64_t randomBits()
{
    std::uint64_t bits = 0;
    if (hostRandomBits(&bits))
        return bits;
    // No random source: still distinct per process, call and moment.
    static std::uint64_t counter = 0;
    ++counter;
    return (hostProcessId() << 32) ^ (static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u) ^
           (counter << 16) ^ static_cast<std::uint64_t>(std::clock());
}

} // namespace

void makeTemporaryName(char *out)
{
    static const char digits[] = "0123456789abcdef";
    const std::uint64_t bits = randomBits();
    std::size_t n = 0;
    for (const char *p = MATCONV_TEMPORARY_PREFIX; *p != '\0'; ++p)
        out[n++] = *p;
    for (int shift = 60; shift >= 0; shift -= 4)
        out[n++] = digits[(bits >> shift) & 0xF];
    for (const char *p = MATCONV_TEMPORARY_SUFFIX; *p != '\0'; ++p)
        out[n++] = *p;
    out[n] = '\0';
}

void failedWithErrno(int error)
{
    reasonErrno = error;
    reasonText = nullptr;
}

void failedWithText(const char *reason) { reasonText = reason; }

} // namespace platform

const char *systemReason()
{
    if (platform::reasonText != nullptr)
        return platform::reasonText;
    return platform::reasonErrno != 0 ? std::strerror(platform::reasonErrno) : "";
}
