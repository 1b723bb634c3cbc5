// Window stations and desktops. Linux has none: the names and the switch are
// kept as state only, so that callers keep their logic (a server run time is
// on its "own" station, every other one on the interactive one) and the
// station a child starts on is passed through the environment.
//
// State: current station 0 (not yet known), 1 own, 2 interactive. On first
// use it comes from the environment variable ZRE_WINSTATION: "VeskWinstation"
// means own, anything else interactive.
#pragma once

#include <cstdint>

constexpr const char* AL_OWN_WINSTATION = "VeskWinstation";
constexpr const char* AL_OWN_DESKTOP = "VeskDesktop";
constexpr const char* AL_USER_WINSTATION = "WinSta0";
constexpr const char* AL_USER_DESKTOP = "Default";
constexpr const char* AL_WINSTATION_ENV = "ZRE_WINSTATION";

// Moves the process to its own station (recorded, and passed on to children
// through ZRE_WINSTATION). Always 1 here.
int al_create_winstation();
// Switches to 1 (own) or 2 (interactive); returns the previous station, or 0
// for any other value (nothing changes then).
int al_switch_winstation(int which);
// The current station, 0 before first use (for tests and the trace).
int al_current_winstation();
// Forgets the state, so that the next use reads the environment again.
void al_winstation_reset();

// Restricts the processor affinity from the installation's settings (dword
// values under the key ProcessAffinity, al_reg_get_dword): the program's
// mask, else the one named "default"; a value that cannot be read is stored
// as 0. 0 means all processors and changes nothing (result 1). A mask that
// has no processor in common with the system's gives 0; otherwise the result
// of setting it (1 or 0).
int al_set_affinity(const char* program);
// A program whose start may yet be refused (the run time, for want of a
// user file and the like) calls al_affinity_defer_writes before the
// library starts: the values that al_set_affinity would store as 0 are
// then kept, and written by al_affinity_write_deferred once the start is
// accepted. A refused start writes no settings file.
void al_affinity_defer_writes();
void al_affinity_write_deferred();
