// The block-cipher layer under the string encryption, in the shape of the
// published Twofish reference interface: a key instance made from the key
// as hex text, a cipher instance in electronic-codebook mode, and 128-bit
// block calls. The known-answer tests drive it directly.
#pragma once

#include <nettle/twofish.h>

#include <cstdint>

enum { TF_DIR_ENCRYPT = 0, TF_DIR_DECRYPT = 1, TF_MODE_ECB = 1 };

struct tf_key {
  int direction;
  twofish_ctx ctx;
};
struct tf_cipher {
  int mode;
};

// Key set-up from bits/4 hex digits (128, 192 or 256 bits; hex pairs are
// the key bytes in order). False on a bad length or digit.
bool tf_make_key(tf_key* k, int direction, int bits, const char* material);
// Only ECB is offered; false for any other mode.
bool tf_cipher_init(tf_cipher* c, int mode);
// One 128-bit block in the key's direction; in and out may be the same.
bool tf_block(const tf_cipher* c, const tf_key* k, const uint8_t* in, uint8_t* out);
