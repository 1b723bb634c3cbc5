// Password scrambling and string encryption.
//
// Scrambling turns a password of at most 31 characters into 32 printable
// characters (33..126) that carry their own seed: character 0 is the seed
// plus '!', characters 1..31 are the padded password shifted by draws of
// the system generator (al_rand.h). It is obfuscation for stored files and
// the login wire, not protection: anyone with the program can undo it, so
// what holds scrambled passwords must be owner-only.
//
// String encryption is Twofish with a 256-bit key given as 64 hex digits,
// each 16-byte block encrypted 16 times in electronic-codebook mode (no IV:
// equal blocks give equal output), written as uppercase hex. The key text is
// read as the published reference code reads it: hex pairs are the key
// bytes in order.
#pragma once

#include <cstddef>
#include <cstdint>

// (seconds now mod 10) + (|pid| mod 10) * 9: 0..90.
int al_scramble_seed();
// Scrambles `password` into `out` (at least 33 bytes, NUL-ended). 0, or -1
// when the padded form would exceed 31 characters (out is then untouched).
int al_scramble_passwd(const char* password, char* out);
// The same with a given seed (0..90); readers and tests that need a fixed
// text use it. -1 also for a seed out of range.
int al_scramble_passwd_seeded(const char* password, char* out, int seed);
// Undoes the scrambling: 32 characters in, the password out (at most
// size-1 bytes, NUL-ended). 0, or -1 for a text that is not 32 characters
// of 33..126. Incomplete ><n} forms are copied unchanged.
int al_unscramble_passwd(const char* scrambled, char* out, size_t size);

// Uppercase hex of `count` bytes into buf (2*count+1 bytes), NUL-ended.
void al_hex_encode(const void* bytes, size_t count, char* buf);
// Decodes `count` pairs of hex digits (either case) into buf and writes a
// NUL after them (buf needs count+1 bytes). 0, or -1 on a non-hex digit
// (also a NUL before the count is reached).
int al_hex_decode(const char* hex, void* buf, size_t count);

// Encrypts `text` (up to its NUL) into `out` as hex. The hex length
// (blocks * 32), or: -1 key not 64 characters, -2 cipher set-up, -3 key
// set-up (key not hex), -4 out smaller than blocks * 32 + 1, -5 block
// encryption. An empty text is one block.
int twofish_encrypt_string(const char* text, char* out, size_t size, const char* key);
// Decrypts hex text into `out` (NUL-ended). The text length (the bytes
// before the last block plus the last block's text up to its first zero
// byte), or: -1 empty, odd or not whole blocks, -2 not hex, -3 key not 64
// characters, -4 cipher set-up, -5 key set-up, -6 out smaller than
// blocks * 16 + 1, -7 block decryption.
int twofish_decrypt_string(const char* hex, char* out, size_t size, const char* key);
