// The run time's start-up: command line, option table and the main loop.
#pragma once

int mr_main(int argc, char** argv, char** envp);
