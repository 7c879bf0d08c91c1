// SPDX-License-Identifier: Apache-2.0
// quendrel: splits the accelerogram in the current folder into 32
// quarter-octave bands. No arguments, no options, no environment settings.
#include "driver/run.h"
#include "textio/startup.h"

int main() {
  quendrel::start_up();
  quendrel::run();
  return 0;
}
