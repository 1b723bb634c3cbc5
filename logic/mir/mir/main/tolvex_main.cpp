// The tolvex executable: hands the command line to the run time's start-up.
#include "logic/mir/mir/mr_start.h"

int main(int argc, char** argv, char** envp) { return mr_main(argc, argv, envp); }
