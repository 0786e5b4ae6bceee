// What the platform's own source files share; no other file includes this.
#ifndef MATCONV_PLATFORM_INTERNAL_H
#define MATCONV_PLATFORM_INTERNAL_H

#include "common/platform.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// A temporary name that is taken already is drawn again; this many tries
// cannot all collide by chance with 64 random bits each.
constexpr int temporaryNameAttempts = 64;

// Links followed to the file they finally name, as the host's own limit.
constexpr int maxLinkHops = 40;

// ".matconv-" + 16 hexadecimal digits + ".tmp" and the terminating NUL.
constexpr std::size_t temporaryNameBytes = sizeof(MATCONV_TEMPORARY_PREFIX) - 1 + 16 +
                                           sizeof(MATCONV_TEMPORARY_SUFFIX) - 1 + 1;

// Writes a fresh temporary name, NUL-terminated, into out (at least
// temporaryNameBytes long).
void makeTemporaryName(char *out);

// Eight bytes from the host's random source into bits: true when it had
// them.  Each host's file defines it.
bool hostRandomBits(std::uint64_t *bits);

// This process's id, to keep names apart where there is no random source.
std::uint64_t hostProcessId();

// Records the reason of a failure for systemReason: an errno value (its
// text is the C library's strerror), or a text of the caller's own, which
// must live as long as the process (a literal, or a buffer of the caller's
// that it fills only here).
void failedWithErrno(int error);
void failedWithText(const char *reason);

} // namespace platform

#endif
