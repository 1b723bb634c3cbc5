// Date texts: the current broken-down time, the twelve-digit time stamp,
// dates typed by an input date format (D, M, Y or D, W, Y), and unique
// temporary file names created exclusively.
//
// Broken-down times are C `struct tm` records with the month 1-based
// (1..12); the year counts from 1900. The clock and the user-side look-ups
// (format table, temporary directory, terminal number) are hooks so that
// the configuration layer can supply them and tests can fix them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Current local and UTC time, month 1-based. When the clock cannot be read
// the failure is logged and 1 January 1970 00:00:00 is returned.
struct tm al_getdate();
struct tm al_getdate_utc();

// "MMDDYYhhmmss" of the local time now; `out` holds at least 13 bytes.
// Returns the length (12).
int32_t al_dte(char* out);

// Resolves an input date format: a plain format is copied, a reference
// "%...D<code>[,<lang>]" is looked up in the user's format table. `out` holds
// at least `size` bytes. Returns out, or null for a null format, a reference
// that is not found or a result that does not fit.
char* al_resolve_date_format(const char* format, char* out, size_t size, const void* table_arg);
// Day number of a typed date: "+n"/"-n" from today, or digits split by the
// text's length. 0 for an empty text, "0" or an unusable format; -1 when
// the text is not a date.
int32_t al_date_from_input(const char* text, const char* format, const void* table_arg);
// Writes a date by the input format; returns the length, or -1 when the
// format cannot be resolved or the text would not fit `size`.
int32_t al_date_to_input(int32_t daynum, const char* format, char* out, size_t size, int32_t width,
                         const void* table_arg);

// Creates a new empty file "<dir>/<pre><9 digits>" exclusively with mode
// 0600 and returns its name in out. 0 on success; 2 when no file can be
// made (or the name would not fit `size`).
int32_t al_tmpname(const char* dir, const char* prefix, int32_t number, char* out, size_t size);

// The clock (seconds since 1970 UTC: al_sys_time_now), the user's date
// input format for a code and language (al_bi_date_format: 0 with the
// format in out, else non-zero; the default reads field AL_DATE_INPUT_FIELD
// of the date line, tag D, keyed by code and language in the user's format
// table) and the user's terminal number (al_sys_tty; default: the terminal
// setting read as a number) are slots of al_hooks.h.
enum : int { AL_DATE_INPUT_FIELD = 2 };
