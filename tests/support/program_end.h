// Running what must end the program, for the tests of the screens and
// flows that end it.
#pragma once

#include <gtest/gtest.h>

#include "platform/programexit.h"
#include "platform/screen/headless.h"

// Runs what must end the program; gives the exit. Returning, or waiting
// for a key the test never queued, is a failure (and gives {-1, Plain}).
template <typename F>
ProgramExit UntilProgramEnds(F&& run) {
  try {
    run();
  } catch (const ProgramExit& exit) {
    return exit;
  } catch (const NoMoreKeys&) {
    ADD_FAILURE() << "waited for a key instead of ending the program";
    return {-1, ExitKind::Plain};
  }
  ADD_FAILURE() << "returned instead of ending the program";
  return {-1, ExitKind::Plain};
}
