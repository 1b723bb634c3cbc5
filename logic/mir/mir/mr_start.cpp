// Start-up of the run time. For now it parses nothing and prints the version.
#include "logic/mir/mir/mr_start.h"

#include <cstdio>

int mr_main(int argc, char** argv, char** envp) {
  std::printf("tolvex 0.1\n");
  return 0;
}
