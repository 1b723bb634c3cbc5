// Fletcher checksums, object-name checksums and packed name/value items.
#include "general/lib/al_1/al_cksum.h"

#include <cstdio>
#include <cstring>

uint16_t al_checksum(const void* bytes, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  for (size_t i = 0; i < count; i++) {
    s1 += p[i];
    if (s1 >= 255) s1 -= 255;
    s2 += s1;
    // Keep the second sum bounded so that huge blocks cannot wrap 32 bits;
    // reducing early does not change the value modulo 255.
    if (s2 >= 0x80000000u) s2 %= 255;
  }
  return static_cast<uint16_t>(((s2 % 255) << 8) | s1);
}

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// The last separator from the second character on, or null.
static const char* last_sep(const char* path) {
  const char* found = nullptr;
  if (path[0] == '\0') return nullptr;
  for (const char* p = path + 1; *p; p++)
    if (is_sep(*p)) found = p;
  return found;
}

uint16_t al_name_checksum(const char* path) {
  if (path == nullptr) return 0;
  const char* sep = last_sep(path);
  if (sep == nullptr) return al_checksum(path, strlen(path));
  const char* file = sep + 1;
  const char* dir = sep;
  while (dir > path && !is_sep(dir[-1])) dir--;
  size_t dir_len = static_cast<size_t>(sep - dir);
  size_t file_len = strlen(file);
  // The package directory repeats the object's first letter and its
  // letters 2 to 4; the directory name is 6 or 7 long, so dir[3..5] exist.
  bool package = (dir_len == 6 || dir_len == 7) && file_len >= 4 && dir[0] == file[0] &&
                 memcmp(dir + 3, file + 1, 3) == 0;
  const char* from = package ? dir : file;
  return al_checksum(from, strlen(from));
}

char* al_pack_item(const char* name, const void* value, char* pos, int32_t length, const char* end) {
  if (pos == nullptr || end == nullptr || pos > end) return nullptr;
  size_t room = static_cast<size_t>(end - pos);
  if (name == nullptr) {
    if (room < 6) return nullptr;
    memcpy(pos, "<END>,", 6);
    return pos + 6;
  }
  if (length < 0 || (length > 0 && value == nullptr)) return nullptr;
  size_t name_len = strlen(name);
  char num[16];
  int num_len = snprintf(num, sizeof num, ",%d,", static_cast<int>(length));
  size_t need = name_len + static_cast<size_t>(num_len) + static_cast<size_t>(length);
  if (need > room) return nullptr;
  memcpy(pos, name, name_len);
  pos += name_len;
  memcpy(pos, num, static_cast<size_t>(num_len));
  pos += num_len;
  if (length > 0) memcpy(pos, value, static_cast<size_t>(length));
  return pos + length;
}

char* al_pack_string(const char* name, const char* value, char* pos, const char* end) {
  if (value == nullptr) value = "";
  size_t n = strlen(value) + 1;
  if (n > INT32_MAX) return nullptr;
  return al_pack_item(name, value, pos, static_cast<int32_t>(n), end);
}
