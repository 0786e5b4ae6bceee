// Every way a run can fail, in one table: each fault's exit status and the
// exact text the console shows for it.  A fault is raised by its name; the
// text is spelt here and nowhere else, and the tests name faults too.
#ifndef MATCONV_FAULTS_H
#define MATCONV_FAULTS_H

#include "common/runstate.h"
#include "common/shutdown.h"

enum Fault {
    // The command line (status 2).
    faultUnknownSwitch,        // %s: the switch's letter
    faultExtraArgument,        // %s: the argument
    faultPreviewWithoutPath,
    faultPreviewIsDestination, // %s: the preview's path
    faultPreviewIsSource,      // %s: the preview's path
    faultPreviewIsTable,       // %s: the preview's path
    faultUnknownOption,        // %s: the argument
    faultTableWithoutPath,
    faultTwoTables,
    faultDestinationIsTable,   // %s: the destination's path
    // Memory (status 3).
    faultPathCopy,
    // Reading the table and the source (status 7).
    faultTableOpen,
    faultTableTooLarge,
    faultTableTextTooLarge,
    faultTableText,            // %s: the path, a line number and what is wrong
    faultSourceOpen,
    faultSourceTooLarge,
    faultReadIncomplete,       // the table's or the source's bytes
    faultPreviewNotSquare,     // %lld: the raw source's size
    faultPreviewNoWidth,       // %lld: the source's size
    // Bitmap headers (statuses 7, 16 and 17); %s: the source's path.
    faultBmpHeaderShort,
    faultBmpSignature,
    faultBmpInfoShort,
    faultBmpInfoSize,
    faultBmpNotSquare,
    faultBmpCompressed,
    faultBmpColorsMismatch,
    faultBmpNoColorTable,
    faultBmpBitCount,
    faultBmpTooWide,
    faultBmpPixelsInHeaders,
    // Writing (status 8).
    faultDestinationOpen,
    faultDestinationWrite,
    faultPreviewOpen,
    faultPreviewWrite,
    faultCount
};

// The exit status a fault ends the run with.
ExitStatus faultStatus(Fault fault);

// The fault's console text, a printf format with at most one conversion (see
// the list above); the newline the console adds after it is not part of it.
const char *faultMessage(Fault fault);

// Ends the run with the fault: its text and a newline on standard output,
// then its exit status.
[[noreturn]] void fail(Fault fault);
// The same, with the text's "%s" filled with name, shown as typed.
[[noreturn]] void failNaming(Fault fault, const char *name);
// The same, with the text's "%lld" filled with a count.
[[noreturn]] void failCounting(Fault fault, long long count);
// A fault about a file: the console text as failNaming gives it (arg fills
// its "%s"; nullptr where it has none), and one line for the user on
// standard error, "matconv: PATH: REASON".
[[noreturn]] void failOnFile(Fault fault, const char *arg, const char *path, const char *reason);

// One line for the user on standard error: "matconv: PATH: REASON".
void diagnose(const char *path, const char *reason);
// One line of text for the user on standard error, as it is.
void tellUser(const char *line);

#endif
