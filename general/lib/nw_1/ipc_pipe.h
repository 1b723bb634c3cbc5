// Names of the local pipes between a starter and the servers it starts.
#pragma once

#include <cstdint>
#include <string>

// The socket path of pipe `number` of the run time `starter_pid`:
// "<private socket directory>/VeskX%x.%03d".
std::string ipc_pipe_name(int32_t starter_pid, int number);
