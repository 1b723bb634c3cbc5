// Questions about the machine and its users: a 32-bit identifier of the
// machine from the hardware address of its first network adapter, whether a
// user account or a group exists, and whether the current user is an
// administrator.
//
// Administrators: the effective user root, or a member of the group that the
// installation's settings file names (value "AdminGroup" under the subkey
// "Security"; default "sudo"). Neither the user's settings nor the
// environment can make anyone an administrator.
#pragma once

#include <cstdint>

// ((a2 << 24) + (a3 << 16) + (a4 << 8) + a5 - 1) ^ (a1 << 4) of the first
// adapter (in the system's order, loopback skipped) whose address is not all
// zero; computed once. 0xFFFFFFFF while no address is found (tried again at
// the next call).
uint32_t al_get_mach_id();
// 1 when the account or group exists, else 0 (null: 0 without a look-up).
int al_user_exists(const char* name);
int al_group_exists(const char* name);
int al_user_is_admin();
// The common body of the operations that only answer 0.
int al_stub_zero();
