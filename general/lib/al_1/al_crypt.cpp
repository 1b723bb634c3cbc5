// Password scrambling, hex texts and Twofish string encryption. The cipher
// itself is nettle's; the small layer below gives it the shape of the
// published reference interface (key from hex text, cipher instance in ECB
// mode, 128-bit block calls) that the string functions are written against.
#include "general/lib/al_1/al_crypt.h"

#include <nettle/twofish.h>
#include <nettle/version.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "general/lib/al_1/al_crypt_int.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_rand.h"
#include "general/lib/os/os_late.h"

namespace {

// nettle's cipher calls, bound when a key is first made: most runs encrypt
// nothing and need not map the library at their start.
static_assert(NETTLE_VERSION_MAJOR == 3 && NETTLE_VERSION_MINOR >= 6, "nettle 3.6 and later are libnettle.so.8");
// The pointer types come from nettle's own header through decltype, so a call through a slot is
// checked against the real signature although nothing is linked at build time.
struct nettle_calls {
  decltype(&nettle_twofish_set_key) set_key;
  decltype(&nettle_twofish_encrypt) encrypt;
  decltype(&nettle_twofish_decrypt) decrypt;
};

// The calls, or null (logged once) when the library cannot be bound.
const nettle_calls* nettle() {
  // The initialiser runs once, on the first call, and its result is kept even when it is null:
  // after a failed bind, later calls return null without trying again.
  static const nettle_calls* calls = [] {
    static nettle_calls c;
    // The order matters: slots[i] receives the address of names[i], and the casts below pick them
    // by index.
    static const char* const names[] = {"nettle_twofish_set_key", "nettle_twofish_encrypt", "nettle_twofish_decrypt"};
    void* slots[3];
    char why[256];
    if (!os_late_bind("libnettle.so.8", "NETTLE_8", names, slots, 3, why, sizeof why)) {
      Log_mesg(LOG_HERE, "crypt", 0, "Cannot load the cipher library: %s", why);
      return static_cast<const nettle_calls*>(nullptr);
    }
    c.set_key = reinterpret_cast<decltype(c.set_key)>(slots[0]);
    c.encrypt = reinterpret_cast<decltype(c.encrypt)>(slots[1]);
    c.decrypt = reinterpret_cast<decltype(c.decrypt)>(slots[2]);
    return static_cast<const nettle_calls*>(&c);
  }();
  return calls;
}

// Gives -1 for a NUL as for other non-digits, which lets al_hex_decode stop at the end of a short
// text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Each failure returns before k is written, so a false result leaves the key as it was. Only
// bits/4 digits are read and longer text is not noticed here; the string functions check for 64
// characters first.
bool tf_make_key(tf_key* k, int direction, int bits, const char* material) {
  if (bits != 128 && bits != 192 && bits != 256) return false;
  uint8_t key[33];  // al_hex_decode writes a NUL behind the bytes
  size_t n = static_cast<size_t>(bits) / 8;
  if (al_hex_decode(material, key, n) != 0) return false;
  const nettle_calls* cipher = nettle();
  if (!cipher) return false;
  // The key schedule serves both directions; the direction is only stored for tf_block to choose
  // its call.
  k->direction = direction;
  cipher->set_key(&k->ctx, n, key);
  std::memset(key, 0, sizeof key);
  return true;
}

bool tf_cipher_init(tf_cipher* c, int mode) {
  if (mode != TF_MODE_ECB) return false;  // CBC and CFB1 are not used here
  c->mode = mode;
  return true;
}

bool tf_block(const tf_cipher* c, const tf_key* k, const uint8_t* in, uint8_t* out) {
  if (c->mode != TF_MODE_ECB) return false;
  // A key was made, so the calls are bound.
  if (k->direction == TF_DIR_ENCRYPT)
    nettle()->encrypt(&k->ctx, TWOFISH_BLOCK_SIZE, out, in);
  else
    nettle()->decrypt(&k->ctx, TWOFISH_BLOCK_SIZE, out, in);
  return true;
}

namespace {

// Both string functions must use the same count, and changing it makes texts encrypted earlier
// unreadable.
constexpr int rounds = 16;  // each block goes through the cipher this often

// The padded form of a password, or false when it exceeds 31 characters.
bool pad_password(const char* pw, std::string* out) {
  std::string p;
  for (const char* s = pw; *s; s++) {
    auto b = static_cast<unsigned char>(*s);
    if (b < 33 || b >= 127) {
      // The longest form, "><-128}", is 7 characters and its NUL, so it just fits. The byte is
      // written as a signed number: a space becomes "><32}" and 0xE9 becomes "><-23}".
      char form[8];
      std::snprintf(form, sizeof form, "%c%c%d%c", '>', '<', static_cast<int>(static_cast<int8_t>(b)), '}');
      p += form;
    } else {
      p += static_cast<char>(b);
    }
    if (p.size() > 31) return false;
  }
  // A trailing backslash would be taken for padding.
  if (!p.empty() && p.back() == '\\') p.replace(p.size() - 1, 1, "><92}");
  // Replacing the backslash adds four characters, so the length is tested again: 27 characters
  // ending in one grow to 31 and pass, 28 grow to 32 and fail.
  if (p.size() > 31) return false;
  p.resize(31, '\\');
  *out = std::move(p);
  return true;
}

}  // namespace

int al_scramble_seed() {
  int pid = static_cast<int>(::getpid());
  if (pid < 0) pid = -pid;
  return static_cast<int>(std::time(nullptr) % 10) + (pid % 10) * 9;
}

int al_scramble_passwd_seeded(const char* password, char* out, int seed) {
  std::string padded;
  if (!password || seed < 0 || seed > 90 || !pad_password(password, &padded)) return -1;
  // The seed fixes the run of draws. al_unscramble_passwd seeds alike and draws once for each
  // character in the same order, so an additional draw on one side would garble the rest.
  al_random_seed(static_cast<uint32_t>(seed));
  out[0] = static_cast<char>(seed + 33);
  for (int i = 0; i < 31; i++) {
    int c = static_cast<unsigned char>(padded[i]) + static_cast<int>(al_random_range(93));
    // Sums past 126 wrap around the 94 printable characters: 'z' (122) with a draw of 10 gives
    // 132, stored as 38 ('&'). Undoing it gives 28, which is below 33, so 94 is added to reach 122
    // again.
    out[i + 1] = static_cast<char>(c < 127 ? c : c - 94);
  }
  out[32] = 0;
  std::fill(padded.begin(), padded.end(), '\0');
  return 0;
}

int al_scramble_passwd(const char* password, char* out) {
  return al_scramble_passwd_seeded(password, out, al_scramble_seed());
}

int al_unscramble_passwd(const char* s, char* out, size_t size) {
  if (!s || !out || size == 0 || std::strlen(s) != 32) return -1;
  for (int i = 0; i < 32; i++)
    if (static_cast<unsigned char>(s[i]) < 33 || static_cast<unsigned char>(s[i]) > 126) return -1;
  al_random_seed(static_cast<uint32_t>(static_cast<unsigned char>(s[0]) - 33));
  char plain[32];
  for (int i = 1; i < 32; i++) {
    int c = static_cast<unsigned char>(s[i]) - static_cast<int>(al_random_range(93));
    if (c < 33) c += 94;
    plain[i - 1] = static_cast<char>(c);
  }
  // Trailing backslashes are padding, since a password's own last backslash was stored as "><92}".
  // An empty password is all padding and leaves n at 0.
  int n = 31;
  while (n > 0 && plain[n - 1] == '\\') n--;
  size_t o = 0;
  // Stopping at o + 1 < size keeps room for the NUL; a longer password is cut without an error.
  for (int i = 0; i < n && o + 1 < size;) {
    // Turns a "><n}" form back into its byte: "><-23}" yields v = 23 and neg, written as 0xE9.
    // Without digits or the closing brace, only the '>' is copied and the scan resumes at the next
    // character.
    if (i + 2 < n && plain[i] == '>' && plain[i + 1] == '<') {
      int j = i + 2, v = 0;
      bool neg = plain[j] == '-';
      if (neg) j++;
      int digits = 0;
      while (j < n && plain[j] >= '0' && plain[j] <= '9' && digits < 4) v = v * 10 + (plain[j++] - '0'), digits++;
      if (digits && j < n && plain[j] == '}') {
        out[o++] = static_cast<char>(neg ? -v : v);
        i = j + 1;
        continue;
      }
    }
    out[o++] = plain[i++];
  }
  out[o] = 0;
  explicit_bzero(plain, sizeof plain);
  return 0;
}

void al_hex_encode(const void* bytes, size_t count, char* buf) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; i++) {
    buf[2 * i] = digits[p[i] >> 4];
    buf[2 * i + 1] = digits[p[i] & 15];
  }
  buf[2 * count] = 0;
}

int al_hex_decode(const char* hex, void* buf, size_t count) {
  auto* p = static_cast<uint8_t*>(buf);
  for (size_t i = 0; i < count; i++) {
    int hi = hex_value(hex[2 * i]);
    // The first digit is tested before the second is read, so a text that ends early is not read
    // past its NUL. Pairs decoded before a failure stay in buf.
    if (hi < 0) return -1;
    int lo = hex_value(hex[2 * i + 1]);
    if (lo < 0) return -1;
    p[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  p[count] = 0;
  return 0;
}

int twofish_encrypt_string(const char* text, char* out, size_t size, const char* key) {
  if (!key || std::strlen(key) != 64) return -1;
  tf_cipher ci;
  if (!tf_cipher_init(&ci, TF_MODE_ECB)) return -2;
  tf_key k;
  if (!tf_make_key(&k, TF_DIR_ENCRYPT, 256, key)) return -3;
  size_t len = std::strlen(text);
  // Rounds up to whole blocks: 16 characters take one block, 17 take two and need 65 bytes of out.
  size_t blocks = len == 0 ? 1 : (len - 1) / 16 + 1;
  if (size < blocks * 32 + 1) return -4;
  // The zero fill is the padding that twofish_decrypt_string later uses to find the end of the
  // text.
  std::vector<uint8_t> work(blocks * 16, 0);
  std::memcpy(work.data(), text, len);
  for (size_t b = 0; b < blocks; b++)
    for (int r = 0; r < rounds; r++)
      if (!tf_block(&ci, &k, &work[b * 16], &work[b * 16])) return -5;
  al_hex_encode(work.data(), work.size(), out);
  explicit_bzero(work.data(), work.size());
  explicit_bzero(&k, sizeof k);
  return static_cast<int>(blocks * 32);
}

int twofish_decrypt_string(const char* hex, char* out, size_t size, const char* key) {
  size_t hl = hex ? std::strlen(hex) : 0;
  if (hl == 0 || hl % 2 || (hl / 2) % 16) return -1;
  size_t bytes = hl / 2, blocks = bytes / 16;
  // One byte more than the data, for the NUL that al_hex_decode writes.
  std::vector<uint8_t> work(bytes + 1);
  if (al_hex_decode(hex, work.data(), bytes) != 0) return -2;
  // Tested after the hex, so when both text and key are bad the result is -2.
  if (!key || std::strlen(key) != 64) return -3;
  tf_cipher ci;
  if (!tf_cipher_init(&ci, TF_MODE_ECB)) return -4;
  tf_key k;
  if (!tf_make_key(&k, TF_DIR_DECRYPT, 256, key)) return -5;
  if (size < blocks * 16 + 1) return -6;
  for (size_t b = 0; b < blocks; b++)
    for (int r = 0; r < rounds; r++)
      if (!tf_block(&ci, &k, &work[b * 16], &work[b * 16])) return -7;
  std::memcpy(out, work.data(), bytes);
  out[bytes] = 0;
  explicit_bzero(work.data(), work.size());
  explicit_bzero(&k, sizeof k);
  // Only the last block is searched for a zero byte. A 17-character text fills 32 bytes, giving 32
  // - 16 + 1 = 17; a full last block has no zero and counts as 16.
  return static_cast<int>(bytes - 16 + strnlen(out + bytes - 16, 16));
}
