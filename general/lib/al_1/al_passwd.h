// Password scrambling and the text encryption of the system layer.
//
// Scrambling is obfuscation for the files that must keep a password the
// run time can read back (the remote-information file): it is undone by
// ipc_unscramble_password (general/lib/nw_1/ipc_remote.h), whose steps this
// mirrors. It is no protection against anyone who can read the text.
//
// The text encryption is Twofish with a 256-bit key given as 64 hexadecimal
// digits; each 16-byte block of the text (the last one filled with zero
// bytes) becomes 32 hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>

// The 32 printable characters of the scrambled password (at most 31 bytes,
// no zero byte) into out (at least 33 bytes): 0, -1 for a password too long
// or an output too small, -2 when its escaped form does not fit 31 places.
// The seed character comes from the system layer's own generator.
int al_scramble_passwd(const char* password, char* out, size_t size);

// 0 or more (the number of hexadecimal digits written) on success; -1 key
// not 64 hexadecimal digits, -2/-3 cipher set-up failed, -4 output smaller
// than 32 digits per block plus one byte, -5 a block failed.
int twofish_encrypt_string(const char* text, char* out, size_t size, const char* key);
// The inverse: the length of the text, or -1 (key), -4 (output too small),
// -6 (not an even number of hexadecimal digits, or not whole blocks).
int twofish_decrypt_string(const char* hex, char* out, size_t size, const char* key);

// Clears a buffer in a way the compiler keeps.
void al_wipe(void* p, size_t n);
