// Password scrambling (the inverse of ipc_unscramble_password) and Twofish
// text encryption over nettle.
#include "general/lib/al_1/al_passwd.h"

#include <nettle/twofish.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_rand.h"

void al_wipe(void* p, size_t n) {
  if (!p) return;
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

int al_scramble_passwd(const char* password, char* out, size_t size) {
  if (!password || !out || size < 33) return -1;
  size_t n = strlen(password);
  if (n > 31) return -1;
  // Characters that the unscrambler would not give back as they are go as
  // "><value}"; the places after the text are filled with '\'.
  std::string plain;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(password[i]);
    if (c < 33 || c > 126 || c == '>' || c == '\\') {
      char esc[12];
      snprintf(esc, sizeof esc, "><%d}", static_cast<int>(static_cast<signed char>(c)));
      plain += esc;
    } else {
      plain += static_cast<char>(c);
    }
  }
  if (plain.size() > 31) {
    al_wipe(plain.data(), plain.size());
    return -2;
  }
  plain.append(31 - plain.size(), '\\');
  uint32_t seed = al_random_range(94);
  al_random_seed(seed);
  out[0] = static_cast<char>(33 + seed);
  for (int i = 1; i < 32; i++) {
    int c = static_cast<unsigned char>(plain[static_cast<size_t>(i - 1)]) + static_cast<int>(al_random_range(93));
    if (c > 126) c -= 94;
    out[i] = static_cast<char>(c);
  }
  out[32] = 0;
  al_wipe(plain.data(), plain.size());
  return 0;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_key(const char* key, uint8_t* bytes) {
  if (!key || strlen(key) != 64) return false;
  for (int i = 0; i < 32; i++) {
    int hi = hex_value(key[2 * i]), lo = hex_value(key[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

struct cipher {
  twofish_ctx ctx{};
  ~cipher() { al_wipe(&ctx, sizeof ctx); }
  // Sets the key: 0, or -1 for a key that is not 64 hexadecimal digits.
  int open(const char* key) {
    uint8_t k[32];
    if (!parse_key(key, k)) return -1;
    twofish256_set_key(&ctx, k);
    al_wipe(k, sizeof k);
    return 0;
  }
};

}  // namespace

int twofish_encrypt_string(const char* text, char* out, size_t size, const char* key) {
  cipher c;
  if (c.open(key) < 0) return -1;
  if (!text) text = "";
  size_t n = strlen(text);
  size_t blocks = (n + 15) / 16;
  if (!out || size < blocks * 32 + 1) return -4;
  static const char digits[] = "0123456789ABCDEF";
  for (size_t b = 0; b < blocks; b++) {
    uint8_t in[16] = {}, enc[16];
    size_t take = n - b * 16 < 16 ? n - b * 16 : 16;
    memcpy(in, text + b * 16, take);
    twofish_encrypt(&c.ctx, 16, enc, in);
    al_wipe(in, sizeof in);
    for (int i = 0; i < 16; i++) {
      out[b * 32 + 2 * i] = digits[enc[i] >> 4];
      out[b * 32 + 2 * i + 1] = digits[enc[i] & 15];
    }
  }
  out[blocks * 32] = 0;
  return static_cast<int>(blocks * 32);
}

int twofish_decrypt_string(const char* hex, char* out, size_t size, const char* key) {
  cipher c;
  if (c.open(key) < 0) return -1;
  if (!hex) hex = "";
  size_t n = strlen(hex);
  if (n % 32) return -6;
  size_t blocks = n / 32;
  if (!out || size < blocks * 16 + 1) return -4;
  for (size_t b = 0; b < blocks; b++) {
    uint8_t in[16];
    for (int i = 0; i < 16; i++) {
      int hi = hex_value(hex[b * 32 + 2 * i]), lo = hex_value(hex[b * 32 + 2 * i + 1]);
      if (hi < 0 || lo < 0) {
        al_wipe(out, b * 16);
        return -6;
      }
      in[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    twofish_decrypt(&c.ctx, 16, reinterpret_cast<uint8_t*>(out) + b * 16, in);
  }
  out[blocks * 16] = 0;
  return static_cast<int>(strlen(out));
}
