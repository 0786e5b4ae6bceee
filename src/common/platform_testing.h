// Hooks into the platform layer for the tests only: the program never sets
// them.  Only the tests and the platform's own source files include this.
#ifndef MATCONV_PLATFORM_TESTING_H
#define MATCONV_PLATFORM_TESTING_H

// When 0, openTemporary always makes a named temporary, so that the tests
// cover the hosts and file systems that lack the nameless kind.  Only hosts
// that have it (Linux) look at it.
extern int namelessTemporaries;

// When set, try number n (from 0) of openTemporary uses the name this
// returns, in the target's folder, instead of a random one, so that a test
// can plant files at the names the writer will try.  Windows only.
extern const char *(*temporaryNameForAttempt)(int attempt);

#endif
