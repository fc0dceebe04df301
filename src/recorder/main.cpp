/*
 * Hands the command line to RunRecorderProgram and returns its exit status.
 */
#include "recorder/RecorderProgram.h"

int main(int argc, char** argv) {
  return RunRecorderProgram(argc, argv);
}
