// The run time's start-up wiring: the one place that sees every layer. Each
// library's tables and hooks towards the layers above it are installed
// here, once, with one wiring function per library, lowest first. main()
// calls tolvex_wire() before it hands the command line to the start-up,
// and the wiring test calls the same function.
#pragma once

// Installs every library's tables, in layer order. Called once per process,
// before anything else of the run time runs.
void tolvex_wire();
