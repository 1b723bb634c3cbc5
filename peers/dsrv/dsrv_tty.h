// dsrv --tty: the display server on a terminal (ncursesw), README.md
// "On a terminal".
#pragma once

// Whether the command line asks for the terminal (--tty before any --exec).
bool dsrv_tty_wanted(int argc, char** argv);
// Runs it: the program's exit status (1 when the link failed, 2 on a usage
// error, 128 + the signal that stopped dsrv or the program).
int dsrv_tty_main(int argc, char** argv);
