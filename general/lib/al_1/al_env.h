// The installation environment: the root $ZRE and the installation name, the
// temporary directory, opening files along the installation search path
// (locally and on the file server of $ZRE_REM), environment get and put, the
// installation's key/value settings file (in place of a system registry),
// the version texts and the bounded copy the system layer shares.
//
// The root, the installation name and the temporary directory are read on
// first use and kept for the run; al_env_reset() forgets them (tests, or a
// start-up that changes $ZRE before anything has looked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct al_stream;

// ---- installation root and name ----

// The value of ZRE, unchanged; empty when unset (paths then begin with "/").
// A value of PATH_MAX characters or more is reported once and taken as unset.
const char* al_zre_root();
// The root in slash form ('\' turned into '/'); with native != 0 the
// unchanged root.
const char* zre_dir(int native = 0);
// ZRE_NAME, or "Zre" when unset or empty.
const char* al_install_name();

// The temporary directory in slash form: ZRE_TMP when readable and writable,
// else $ZRE/tmp when so, else TMPDIR or "/tmp" (unchecked, case kept).
const char* al_tmpdir();
// The same choice; native != 0 keeps ZRE_TMP's backslashes.
const char* get_zre_tmp(int native);

// Forgets every cached value (root, name, temporary directory).
void al_env_reset();

// ---- search path ----

// Formats a relative name (printf style, at most 511 characters), splits it
// at ';' and opens the first candidate that opens: each element is tried
// under "${ZRE}/" and then on the remote root "${ZRE_REM}!${ZRE}/". Mode
// "rt". Null when nothing opens (no message; the caller reports) or when the
// name does not fit (errno ENAMETOOLONG).
al_stream* al_open_search(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
al_stream* al_open_search_mode(const char* fmt, const char* mode, ...) __attribute__((format(printf, 1, 3)));
// Builds the candidate list for a formatted name into out. Returns its
// length, or -1 when it does not fit into size bytes.
int al_search_list(const char* name, char* out, size_t size);

// ---- environment ----

const char* al_getenv(const char* name);
// Sets name=value. With overwrite 0 an existing variable is kept and the
// result is 0. Otherwise 0, or -1 with errno (an empty name or one holding
// '=' is refused with EINVAL).
int al_putenv(const char* name, const char* value, int overwrite);
// Always 0: the installation is configured by environment and files.
int al_use_registry();

// ---- installation settings file ----
//
// "$ZRE/lib/registry" holds lines "key: type:data", where the key is the
// installation name, the subkey (when given) and the value name joined by
// '\', compared without regard to case. Types: "sz" and "expand_sz" texts,
// handed out with %VAR% references expanded; "dword" a decimal or 0x number;
// any other type's data is handed out as it stands. '#' and '!' begin
// comments.

// 1 with the value as text in buf (at most size-1 characters), else 0.
int al_reg_query(const char* subkey, const char* value_name, char* buf, size_t size);
// 1 when the value exists and is a dword, else 0.
int al_reg_get_dword(const char* subkey, const char* value_name, uint32_t* result);
// The same for n (at most 31) value names with one read of the file: bit i
// of the result is set when names[i] is a dword, whose value is then in
// values[i] (the others are left alone).
int al_reg_get_dwords(const char* subkey, const char* const* names, int n, uint32_t* values);
// Stores a dword, creating the file (0660) or the key as needed. The file is
// replaced atomically. 1 on success, else 0.
int al_reg_set_dword(const char* subkey, const char* value_name, uint32_t value);

// ---- version texts ----

// The version number 62 and its text "6.2".
int al_version_number();
const char* al_version_string();
// The identification text of an item 0..13; null otherwise. Items 9, 11, 12
// and 13 share one buffer that the next such call overwrites.
const char* al_portset_info(int item);
// Prints the notice line, "Porting set %s" and "Port number %s" to standard
// output.
void al_print_version(int flag);

// ---- small text helpers ----

// Copies src up to and including its NUL, at most n characters. With
// terminate a NUL follows the copied characters and the result points past
// it (dst needs n+1 bytes); without, the result points where copying
// stopped. n <= 0 copies nothing (with terminate and n == 0 a NUL is stored).
char* al_strlcpy(char* dst, const char* src, int n, int terminate);
// The texts joined into out (size bytes, its NUL included), cut where
// snprintf would cut them; returns out. Size 0 writes nothing.
char* al_join(char* out, size_t size, std::initializer_list<const char*> parts);
// Separator conversion in place.
void al_slash_to_backslash(char* path);
void al_backslash_to_slash(char* path);
