// Points where the locale start-up and the string operations call the
// national tables, character classes and right-to-left support. Those live
// in later modules of this library; each installs its functions here, and
// an empty slot keeps the single-byte behaviour.
#pragma once

#include "charsets/tss.h"

#include <cstddef>
#include <cstdint>

struct tss_hook_table {
  int (*iswspace)(tss_wc c);             // space class of the current locale
  void (*read_nls_tables)(const char* locale);  // case, class and sort tables
  void (*default_classes)();             // built-in space and digit classes
  void (*build_bidi_table)();            // bidi categories of the current locale
  // Right-to-left support used by the column functions and the fitting of
  // texts; an empty slot means "no right-to-left text": nothing reorders.
  int (*wcs_hasbidi)(const tss_wc* w, int32_t limit);  // 1 when w holds a right-to-left character
  // Reverses the left-to-right runs of w (at most limit characters) into out
  // and terminates it; map[i] receives the input position of out[i].
  int32_t (*wcs_visual)(tss_wc* out, const tss_wc* w, int32_t limit, uint16_t* map);
  // Visual order by level resolution; out may be in.
  void (*bidi_reverse_tssmbs)(char* out, const char* in, int32_t n);
  // Old two-step method: LTR runs reversed, then the whole text.
  int32_t (*mbs_visual)(char* out, const char* in, int32_t n);
  void (*reverse_tssmbs)(char* out, const char* in, int32_t n);
  // Whether a language is written right to left, from the language table of
  // the database (filled by the user interface): 1, 0, or -1 when the table
  // cannot be read. An empty slot answers -1.
  int (*islang_bidi)(const char* language);
};
extern tss_hook_table tss_hooks;

// Space test through the hook; blank, tab and the line controls otherwise.
inline bool tss_iswspace_hooked(tss_wc c) {
  if (tss_hooks.iswspace) return tss_hooks.iswspace(c) != 0;
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Columns of the first len bytes of an internal text (stops at a NUL).
int32_t tss_text_width(const char* text, size_t len);
// Gives the system layer's text operations our display width (once).
void tss_install_text_ops();
