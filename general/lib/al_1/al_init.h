// Start-up of the system layer and small process services: the program's
// short name and process-set identity, fatal reports, the shared-memory path
// key, CPU times, the floating-point reset, sleep and the current time.
//
// al_init runs once per process (open_log_file calls it); every later call
// does nothing. Until it has run, al_progname() is empty and
// al_process_set() derives nothing from the program path.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the system layer for the program started as `program_path` (argv[0],
// possibly followed by '+' and an inherited connection): installs the crash
// filter unless CORE is set, puts the character sets into their built-in
// locale, derives the short name and process-set identity, lets writes to a
// closed socket fail with EPIPE instead of a signal, and applies the
// processor affinity of the program.
void al_init(const char* program_path);

const char* al_progname();     // at most 31 characters; empty before al_init
const char* al_process_set();  // user@host:pid, or the identity a parent passed

// Logs a fatal report (keyword "Fatal", flags 0) formatted into at most 1023
// bytes; longer texts are cut. The caller then ends the process.
void al_fatal(const char* src, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The 16-bit key of a text (a Fletcher-style checksum modulo 255 of the
// lower-cased text), or -1 when `on` is 0. Bytes above 127 count as their
// unsigned value, so every process gets the same key in the range 0-0xFEFE.
int32_t al_path_key(const char* text, int on);

// Fills times[0] and times[1] with the user and system CPU milliseconds of
// the process and times[2], times[3] with 0. Returns the milliseconds since
// system start, or -1 (times untouched) when they cannot be read.
int64_t al_process_times(int32_t times[4]);

// Clears pending floating-point exceptions and keeps every hardware trap
// masked: arithmetic checks its own zero divisors and overflows.
void al_fpu_init();

// Suspends the thread for `ms` milliseconds (signals do not cut it short).
void al_sleep(int32_t ms);

// The current time in seconds since 1970, also stored in *out when given.
// Follows the shared clock when one was active at the first call.
int64_t al_time(int64_t* out);

// Platform kind: 1, a multi-user system with full range locks.
int al_os_version();

// The clock block of the shared-memory segment.
struct al_shared_clock {
  uint32_t now;     // seconds since 1970
  uint32_t active;  // non-zero while the clock is kept
};

// al_time looks the shared-memory segment's clock block up at its first
// call only (al_sys_shared_clock); the segment's unlink drops it again.
// al_init switches to the character sets' built-in locale
// (al_tss_builtin_locale).
void al_forget_shared_clock();

// Helpers of al_init, usable on their own. Both write a terminated text
// into `out` and cut it to `size`.
// The short name of a program path: the connection part after '+', a host
// prefix up to '!' and the directories are dropped, then the text is cut at
// its first '.' and to 31 characters.
void al_short_name(const char* program_path, char* out, size_t size);
// The process-set identity: the text between '<' and '>' when the path holds
// '<', then '@' (or failing that ':') and after it '>'; otherwise
// "%s%s%s:%d" of the login name, '@' when there is one, the host name (or
// "unknown_host") and the process id.
void al_derive_process_set(const char* program_path, char* out, size_t size);
