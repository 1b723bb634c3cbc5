// The word splitter: separators, blank trimming and merged runs.
#include <cstring>

#include "general/lib/al_1/al_user.h"
#include "general/lib/al_1/mal.h"

// Splits text in two passes: one counts the words, the other cuts the text in place and points the
// array at the pieces. Both passes need the same separators and merge flag, or the count would not
// fit the cuts. The words live in the text buffer, so it must outlast the array. The end of the
// text is never a set member, though strchr would find it, which stops the scans there.
static bool in(const char* set, char c) { return c && set && std::strchr(set, c); }

static int count_words(const char* text, const char* seps, bool merge) {
  if (!*text) return 0;
  int n = 1;
  for (const char* p = text; *p; p++) {
    if (!in(seps, *p)) continue;
    if (merge) {
      if (p > text && in(seps, p[-1])) continue;  // inside a run
      const char* q = p;
      while (in(seps, *q)) q++;
      // With merge and blank separators, "a b  " has two words, but a leading run still yields an
      // empty first word.
      if (!*q) continue;  // a trailing run
    }
    n++;
  }
  return n;
}

// Cuts text in place into n words.
static char** cut_words(char** array, int n, char* text, const char* seps, const char* blanks, bool merge) {
  char* p = text;
  for (int i = 0; i < n; i++) {
    char* start = p;
    while (*p && !in(seps, *p)) p++;
    char* end = p;
    if (*p) {
      *p++ = '\0';
      while (merge && in(seps, *p)) p++;
    }
    while (start < end && in(blanks, *start)) start++;
    while (end > start && in(blanks, end[-1])) *--end = '\0';
    array[i] = start;
  }
  array[n] = nullptr;
  return array;
}

// The array needs max + 1 entries, for the closing null. On a null result the text is uncut.
char** split_words_n(char** array, int max, char* text, const char* seps, const char* blanks, bool merge) {
  if (!text) return nullptr;
  int n = count_words(text, seps, merge);
  if (n == 0 || n > max) return nullptr;
  return cut_words(array, n, text, seps, blanks, merge);
}

char** split_words(char** array, int max, char* buf, size_t bufsize, const char* text, const char* seps,
                   const char* blanks, bool merge) {
  if (!text || std::strlen(text) + 1 > bufsize) return nullptr;
  std::memcpy(buf, text, std::strlen(text) + 1);
  return split_words_n(array, max, buf, seps, blanks, merge);
}

char** split_words_alloc(const char* text, const char* seps, const char* blanks, bool merge) {
  if (!text) return nullptr;
  int n = count_words(text, seps, merge);
  if (n == 0) return nullptr;
  size_t len = std::strlen(text) + 1;
  // Two words take three pointers, then the copy; freeing the block releases the words too.
  size_t head = sizeof(char*) * static_cast<size_t>(n + 1);
  auto* block = static_cast<char**>(mal_alloc(static_cast<int32_t>(head + len), MAL_GENERAL | MAL_FREEABLE, 0, nullptr));
  if (!block) return nullptr;
  char* copy = reinterpret_cast<char*>(block) + head;
  std::memcpy(copy, text, len);
  return cut_words(block, n, copy, seps, blanks, merge);
}
