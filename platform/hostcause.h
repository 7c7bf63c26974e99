// What the host says went wrong, for a failure that brings up the error
// screen: no sound device, a device lost, a file that is not a VOC file, a
// write that failed. The error screen names none of it (it lists the same
// five reasons whatever happened), so the cause goes where a user can read
// it without the screen being touched: to the file TEBRO_LOG names, when
// the error screen comes, and as one line on standard error once the
// terminal is given back.
#pragma once

#include <string>

// Where the host explained a failure: the latest one told stands (any
// thread may tell).
void TellHostCause(const std::string& cause);
// A new start (the card looked for again): what failed before no longer
// explains what comes.
void ForgetHostCause();
// The error screen is up: the latest cause is the one to report, and
// TEBRO_LOG gets it now. Causes told afterwards are not reported.
void HoldHostCause();
// Prints "tebro: CAUSE" on standard error once, if the error screen held a
// cause; only once the terminal has been given back.
void PrintHostCause();
