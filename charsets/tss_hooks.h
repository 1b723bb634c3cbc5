// The hooks of the character-set library: the calls that leave it for a
// subsystem above (the expression rules of set files, the user interface's
// language table) and the seams of its own right-to-left support and
// allocator, which tests and fuzzers replace, each one const table.
//
// Installation: tss_hooks_install takes one pointer per table; a null
// pointer keeps that table's defaults, and so does every null slot of a
// given table. The program's entry calls it once at start-up, and a test
// calls the same function with its fakes. The defaults (tss_hooks.cpp) are
// the library without expressions and without a user interface.
//
// The locale start-up's own text operations (the space class, the national
// tables, the built-in classes, the right-to-left slots) are on from the
// first TSSinit or TSSdefault_locale (tss_install_text_ops); until then the
// string operations behave as for single-byte text and nothing reorders.
//
// Use: callers call the inline wrappers below, never a table.
#pragma once

#include "charsets/tss.h"
#include "charsets/tss_case.h"
#include "charsets/tss_charset.h"

#include <cstddef>
#include <cstdint>

// ---- run-time expressions (rule 5 of set files) ----
struct tss_expr_hooks {
  // Compiles a rule's text: 0 for a text that does not compile (the file is
  // then refused). Default: nothing compiles.
  expr_handle (*rule_compile)(const char* text);
  // The expression's value with $$ = code. Default: the code itself.
  uint32_t (*rule_eval)(expr_handle compiled, uint32_t code);
};

// ---- the user interface ----
struct tss_ui_hooks {
  // Whether a language is written right to left, from the language table of
  // the database: 1, 0, or -1 (the default) when the table cannot be read.
  int (*islang_bidi)(const char* language);
};

// ---- right-to-left support (tss_bidi.cpp; tests put fakes in) ----
struct tss_bidi_hooks {
  void (*build_bidi_table)();  // bidi categories of the current locale
  int (*wcs_hasbidi)(const tss_wc* w, int32_t limit);  // 1 when w holds a right-to-left character
  // Reverses the left-to-right runs of w (at most limit characters) into out
  // and terminates it; map[i] receives the input position of out[i].
  int32_t (*wcs_visual)(tss_wc* out, const tss_wc* w, int32_t limit, uint16_t* map);
  // Visual order by level resolution; out may be in.
  void (*bidi_reverse_tssmbs)(char* out, const char* in, int32_t n);
  // Old two-step method: LTR runs reversed, then the whole text.
  int32_t (*mbs_visual)(char* out, const char* in, int32_t n);
  void (*reverse_tssmbs)(char* out, const char* in, int32_t n);
};

// ---- the allocator of set and locale records (tests and fuzzers) ----
struct tss_sys_hooks {
  // A block of size bytes, or null. Default: static zeroed memory of the
  // system layer, which TSSfree_charsets gives back.
  void* (*alloc)(size_t size);
};

struct tss_hooks {
  const tss_expr_hooks* expr;
  const tss_ui_hooks* ui;
  const tss_bidi_hooks* bidi;
  const tss_sys_hooks* sys;
};

// Installs every table at once (null: the defaults); a second call replaces
// all of them. Cost: a copy of each table.
void tss_hooks_install(const tss_hooks& h);

// The live tables: read only through the wrappers below.
struct tss_hook_tables {
  tss_expr_hooks expr;
  tss_ui_hooks ui;
  tss_bidi_hooks bidi;
  tss_sys_hooks sys;
};
extern tss_hook_tables tss_hook_live;
// Both expression slots were given: sets that use rule 5 can be loaded.
// Without them such a set is refused with a report.
extern bool tss_expr_rules;
// The locale start-up's text operations are on (tss_install_text_ops).
extern bool tss_text_ops_on;

// ---- wrappers ----
inline expr_handle tss_expr_rule_compile(const char* text) { return tss_hook_live.expr.rule_compile(text); }
inline uint32_t tss_expr_rule_eval(expr_handle compiled, uint32_t code) {
  return tss_hook_live.expr.rule_eval(compiled, code);
}
inline int tss_ui_islang_bidi(const char* language) { return tss_hook_live.ui.islang_bidi(language); }
inline void tss_bidi_build_table() { tss_hook_live.bidi.build_bidi_table(); }
inline int tss_bidi_wcs_hasbidi(const tss_wc* w, int32_t limit) { return tss_hook_live.bidi.wcs_hasbidi(w, limit); }
inline int32_t tss_bidi_wcs_visual(tss_wc* out, const tss_wc* w, int32_t limit, uint16_t* map) {
  return tss_hook_live.bidi.wcs_visual(out, w, limit, map);
}
inline void tss_bidi_reverse(char* out, const char* in, int32_t n) { tss_hook_live.bidi.bidi_reverse_tssmbs(out, in, n); }
inline int32_t tss_bidi_mbs_visual(char* out, const char* in, int32_t n) {
  return tss_hook_live.bidi.mbs_visual(out, in, n);
}
inline void tss_bidi_reverse_runs(char* out, const char* in, int32_t n) { tss_hook_live.bidi.reverse_tssmbs(out, in, n); }
inline void* tss_sys_alloc(size_t size) { return tss_hook_live.sys.alloc(size); }

// Space test: the current locale's class once the text operations are on;
// blank, tab and the line controls before.
inline bool tss_iswspace_hooked(tss_wc c) {
  if (tss_text_ops_on) return TSSiswspace(c) != 0;
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Columns of the first len bytes of an internal text (stops at a NUL).
int32_t tss_text_width(const char* text, size_t len);
// Turns the locale start-up's text operations on: from then on the system
// layer's text operations are ours too (tss_al_hooks).
void tss_install_text_ops();
// The library's table of the system layer (al_hooks_install): display
// width and case of internal texts, and the built-in locale.
struct al_tss_hooks;
extern const al_tss_hooks tss_al_hooks;
