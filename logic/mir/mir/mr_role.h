// Session roles: which sessions a user may run, loaded at start-up from the
// role files that the user's setting "roles" names (lib/roles/session).
// A role file's header may name further roles, which are loaded after it,
// each role once. "STPROLE" is the base role: faults in its file fail the
// load; a faulty file of another role only leaves that role out.
//
// Each permission entry's value is a session_perm of the default heap,
// owned by the role store for the run.
#pragma once

#include <cstdint>

struct role;

constexpr int SESSION_WINDOW_BYTES = 96;

struct session_perm {
  int32_t value;    // the values of every line of the permission, or-ed
  uint8_t* window;  // null, or 96 zeroed bytes: bit n = minutes 15n .. 15n+14
};

bool load_session_roles();
bool load_role_list(const char* text);
bool load_role(const char* name);

// Sets the bits of a window "hhmmhhmm" in a 96-byte block (cleared first).
void session_window_set(uint8_t* window, const char* text);
bool session_window_bit(const uint8_t* window, int bit);
// The permission of a loaded role, or null.
session_perm* session_role_perm(role* r, const char* name);
