// The option tables of forms.
#include "forms/frm_options.h"

#include <cstring>

#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_extvar.h"

namespace {

// One record at *at within [at, end): false when it runs past the end.
struct option_reader {
  const uint8_t* at;
  const uint8_t* end;
  bool byte(uint8_t* v) {
    if (at >= end) return false;
    *v = *at++;
    return true;
  }
  bool text(const char** t, int32_t* len) {
    const uint8_t* z = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    // The search stops at the block's end, so a text without its NUL there fails and the position
    // stays put.
    if (!z) return false;
    *t = reinterpret_cast<const char*>(at);
    *len = static_cast<int32_t>(z - at);
    at = z + 1;
    return true;
  }
  // With a null o the record is only walked, which is how the counting pass uses it. The texts
  // point into the block and are not copies.
  bool record(dtopt_option* o, const char* texts[4], int32_t lens[4]) {
    uint8_t key = 0, option = 0, last = 0;
    if (!byte(&key) || !byte(&option)) return false;
    for (int i = 0; i < 4; i++)
      if (!text(&texts[i], &lens[i])) return false;
    if (!byte(&last)) return false;
    if (o) {
      o->key = key;
      o->option = option;
      o->last = last;
    }
    return true;
  }
};

// Copies a text out of the block into form storage; an empty text or a failed allocation shares
// frm_empty_text instead.
const char* save(const char* t, int32_t n) {
  if (n <= 0) return frm_empty_text;
  char* c = static_cast<char*>(frm_alloc(n + 1));
  if (!c) return frm_empty_text;
  std::memcpy(c, t, static_cast<size_t>(n));
  return c;
}

}  // namespace

int count_option_records(int32_t size, const uint8_t* block) {
  option_reader r{block, block + (size > 0 ? size : 0)};
  int n = 0;
  const char* texts[4];
  int32_t lens[4];
  // Each whole record takes at least 7 bytes (two bytes, four NULs, one byte), so the loop always
  // advances.
  while (r.at < r.end) {
    if (!r.record(nullptr, texts, lens)) return -1;
    n++;
  }
  return n;
}

int form_read_options(int32_t size, const uint8_t* block, fattr* f) {
  // Counting first sizes both arrays and finds damage before anything is allocated. The limit of
  // 255 is what the 8-bit option_count can hold.
  int n = count_option_records(size, block);
  if (n < 0 || n > 255) return -1;
  if (n == 0) return 0;
  auto* options = static_cast<dtopt_option*>(frm_alloc(static_cast<int32_t>(sizeof(dtopt_option)) * n));
  auto* keys = static_cast<uint8_t*>(frm_alloc(n));
  if (!options || !keys) return -1;
  option_reader r{block, block + size};
  for (int i = 0; i < n; i++) {
    const char* texts[4];
    int32_t lens[4];
    // The count above read the same records.
    if (!r.record(&options[i], texts, lens)) return -1;
    options[i].text = save(texts[0], lens[0]);
    options[i].short_text = save(texts[2], lens[2]);
    options[i].third_text = save(texts[3], lens[3]);
    // Kept in the same order as options, so index i means the same record in both arrays.
    keys[i] = static_cast<uint8_t>(options[i].key);
  }
  // The form is changed only once every record has been read; an earlier failure or an empty block
  // leaves its fields as they were.
  f->options = options;
  f->option_keys = keys;
  f->option_count = static_cast<uint8_t>(n);
  return 0;
}

int form_key_to_option(const fattr* f, int key) {
  // A null form counts as an empty table, and the first of several records with the same key wins.
  for (int i = 0; f && i < f->option_count; i++)
    if (f->options[i].key == key) return f->options[i].option;
  return -1;
}

int form_is_option_on(const fattr* f, int option, const uint8_t* bits) {
  for (int i = 0; f && i < f->option_count; i++)
    if (f->options[i].option == option) {
      if (!bits) return 1;
      // The key, not the option number, picks the bit: key 13 tests bit 5 of byte 1. The set must
      // therefore reach byte 31 if keys go up to 255. Only the first record of the option is
      // looked at.
      uint8_t b = static_cast<uint8_t>(f->options[i].key);
      return (bits[b / 8] >> (b % 8)) & 1;
    }
  return 0;
}
