// The socket error numbers that 4GL programs compare against: the Windows
// Sockets numbers of the system's origin, mapped from Linux errno values in
// one table.
#pragma once

// errno of a failed host-name resolution (outside the Linux range), which
// maps to 11001, host not found.
inline constexpr int OS_EHOSTNOTFOUND = 0x10000;

// The Windows Sockets number of a Linux errno value; 0 stays 0, and a value
// the table does not know maps to itself.
int os_wsa_error(int err);
