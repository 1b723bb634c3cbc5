// Test hooks of the machine and user queries.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Where adapter addresses come from: fills up to `max` six-byte addresses in
// the system's order (loopback left out) and answers how many. Null restores
// getifaddrs. Also forgets the identifier computed so far.
void al_mach_set_adapter_source(int (*fn)(uint8_t (*macs)[6], int max));
// Where the process's credentials come from: the effective user and the
// group list (the effective group included). Null restores the system's.
void al_mach_set_cred_source(int (*fn)(uid_t* euid, gid_t* groups, int max));
