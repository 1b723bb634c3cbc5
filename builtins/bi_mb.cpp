// Multibyte and Unicode built-ins: the character-set library for 4GL
// programs. Conversions between the internal form and the locale's code
// page, UTF-16 and UTF-8; cleaning; display width and positions;
// right-to-left text; facts about the locale and its sets.
//
// Each built-in reads its arguments in place, calls the library on a
// buffer of fixed size (the library never writes past the size it is given)
// and returns the library's answer. Out arguments receive the result, or
// the empty string when a conversion fails.
#include <cstring>
#include <string>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "charsets/tss_bidi.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_unicode.h"
#include "charsets/tss_width.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_resource.h"

namespace {

constexpr int32_t IMPORT_BUF = 4096;   // mb.import$, mb.import.raw
constexpr int32_t EXPORT_BUF = 4095;   // the exports, uni.* and utf8.*
constexpr int32_t DISPLAY_BUF = 1024;  // mb.display, mb.rev$
constexpr int32_t ESCAPE_CODE = 16 + AL_ESC_HIGH;

// The field editor's right-overflow mark; 0 until the editor starts, so a
// cut carries no mark.
constexpr int OVERFLOW_MARK = 0;

// Modes of mb.rev$.
enum : int32_t { REV_ASCII_ONLY = 2, REV_ON = 4, REV_REVERSE_ONLY = 8, REV_REVERSE_FIRST = 16, REV_DEFAULT = 12 };

int ret_long(int32_t v) {
  ret_lval(v);
  return 1;
}

int32_t long_arg(int i) { return get_lval_arg(arg(i)); }
int32_t opt_long(int argc, int i, int32_t dflt) { return argc > i ? long_arg(i) : dflt; }

// The character set of an optional argument: a name, or the index of a
// loaded set. -1 when the argument names no set.
int set_arg(int i) {
  const symbol* s = arg(i);
  if (!(s->flags & SYMF_STRING)) {
    int32_t n = get_lval_arg(s);
    return TSSset_by_index(n) ? n : -1;
  }
  text_arg t = read_text(i);
  if (!t.ok) return -1;
  std::string name(t.data, static_cast<size_t>(t.len));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return find_charset(name.c_str());
}

// Escapes are on from cvt_ldc_cf 1 on; its default (negative) means "on
// unless the library runs in single-byte mode".
bool escapes_on() { return mr_res.cvt_ldc_cf >= 1 || (mr_res.cvt_ldc_cf < 0 && !TSSsingle_byte()); }

// Stores a conversion's result in the out argument: the text for a length
// of 0 or more, the empty string for an error. Returns the result.
int store_result(int out, const char* buf, int32_t r, bool raw = false) {
  if (r >= 0) raw ? put_sval_raw(arg(out), buf, r) : put_sval(arg(out), buf, r);
  else put_sval(arg(out), "", 0);
  return ret_long(r);
}

int import_text(int argc, const char* name, bool escapes) {
  if (!need_args(argc, 2, name)) return 0;
  text_arg t = read_text(1);
  int set = argc > 2 ? set_arg(2) : -2;
  if (set == -1) return store_result(0, "", -1);
  char buf[IMPORT_BUF + 1];
  int32_t r = set >= 0 ? TSSextmbs_n2tssmbs_n(buf, t.data, t.len, IMPORT_BUF, 0, set)
                       : TSSext2tss_n(buf, t.data, t.len, IMPORT_BUF, 0);
  if (r < 0) return ret_long(r);  // the output is left as it was
  buf[r] = '\0';
  if (r > 0 && escapes) {
    char dec[IMPORT_BUF + 1];
    int32_t n = al_unescape(buf, dec, sizeof dec);
    // A trailing lone backslash ends the decoding: what came before it stays.
    r = n > 0 ? n : static_cast<int32_t>(strnlen(dec, IMPORT_BUF));
    std::memcpy(buf, dec, static_cast<size_t>(r));
  }
  put_sval(arg(0), buf, r);
  return ret_long(r);
}

int export_text(int argc, const char* name, bool escapes) {
  if (!need_args(argc, 2, name)) return 0;
  text_arg t = read_text(1);
  int set = argc > 2 ? set_arg(2) : -2;
  if (set == -1) return store_result(0, "", -1);
  const char* src = t.data;
  int32_t len = t.len;
  char esc[EXPORT_BUF + 1];
  if (escapes && len > 0) {
    len = al_escape_n(t.data, esc, ESCAPE_CODE, t.len, EXPORT_BUF);
    if (len < 0) len = 0;
    esc[len] = '\0';
    src = esc;
  }
  char buf[EXPORT_BUF + 1];
  int32_t r = set >= 0 ? TSStssmbs_n2extmbs_n(buf, src, len, EXPORT_BUF, set) : TSStss2ext_n(buf, src, len, EXPORT_BUF);
  return store_result(0, buf, r);
}

int bi_mb_import(int argc) { return import_text(argc, "mb.import$", escapes_on()); }
int bi_mb_import_raw(int argc) { return import_text(argc, "mb.import.raw", false); }
int bi_mb_export(int argc) { return export_text(argc, "mb.export$", escapes_on()); }
int bi_mb_export_raw(int argc) { return export_text(argc, "mb.export.raw", false); }

int bi_uni_import(int argc) {
  if (!need_args(argc, 2, "uni.import")) return 0;
  text_arg t = read_text(1);
  // UTF-16 holds zero bytes: the whole declared size counts, up to the first
  // zero unit.
  int32_t len = (arg(1)->flags & SYMF_STRING) ? t.declared : t.len;
  int32_t units = len / 2, n = 0;
  while (n < units && (t.data[2 * n] || t.data[2 * n + 1])) ++n;
  char buf[EXPORT_BUF + 1];
  int32_t r = TSSunicode_n2tssmbs_n(buf, reinterpret_cast<const unsigned char*>(t.data), EXPORT_BUF, 2 * n,
                                    opt_long(argc, 2, 1));
  return store_result(0, buf, r);
}

int bi_uni_export(int argc) {
  if (!need_args(argc, 2, "uni.export")) return 0;
  text_arg t = read_text(1);
  unsigned char buf[EXPORT_BUF + 1];
  int32_t r = TSStssmbs_n2unicode_n(buf, t.data, EXPORT_BUF, t.len, opt_long(argc, 2, 1));
  return store_result(0, reinterpret_cast<const char*>(buf), r, true);
}

int bi_utf8_import(int argc) {
  if (!need_args(argc, 3, "utf8.import")) return 0;
  text_arg t = read_text(1);
  int32_t option = long_arg(2);
  char buf[EXPORT_BUF + 1];
  int32_t r = TSSutf82tssmbs_n(buf, t.data, EXPORT_BUF, t.len, option);
  return store_result(0, buf, r);
}

int bi_utf8_export(int argc) {
  if (!need_args(argc, 3, "utf8.export")) return 0;
  text_arg t = read_text(1);
  char buf[EXPORT_BUF + 1];
  int32_t r = TSStssmbs_n2utf8_n(buf, t.data, EXPORT_BUF, t.len, long_arg(2));
  return store_result(0, buf, r);
}

// The text of a string variable, for cleaning in place; null for others.
char* own_text(int i, int32_t* len) {
  symbol* s = arg(i);
  if (!(s->flags & SYMF_STRING) || !s->value.s) return nullptr;
  *len = cpu_text_len(s->value.s, s->size);
  return s->value.s;
}

// Blanks every character that no loaded set holds, and a broken four-byte
// character with everything after it; the first blanked position or 0.
int32_t clean_internal(char* p, int32_t len) {
  int32_t first = 0;
  for (int32_t at = 0; at < len && p[at];) {
    int32_t size = 1;
    tss_wc c = static_cast<unsigned char>(p[at]);
    if (c == TSS_LEAD) {
      if (len - at < 4 || !al_quad_at(p + at)) {
        if (!first) first = at + 1;
        for (; at < len && p[at]; ++at) p[at] = ' ';
        break;
      }
      c = al_quad_value(p + at);
      size = 4;
    }
    if (TSSset_of_code(c) < 0) {
      if (!first) first = at + 1;
      std::memset(p + at, ' ', static_cast<size_t>(size));
    }
    at += size;
  }
  return first;
}

int bi_tss_clean(int argc) {
  if (!need_args(argc, 1, "mb.tss.clean$")) return 0;
  int32_t len = 0;
  char* p = own_text(0, &len);
  return ret_long(p ? clean_internal(p, len) : 0);
}

int bi_ext_clean(int argc) {
  if (!need_args(argc, 1, "mb.ext.clean$")) return 0;
  int32_t len = 0;
  char* p = own_text(0, &len);
  return ret_long(p ? TSSext_clean(p, len) : 0);
}

int bi_width(int argc) {
  if (!need_args(argc, 1, "mb.width")) return 0;
  text_arg t = read_text(0);
  return ret_long(TSSmbs_width_n(t.data, t.len));
}

// Runs a measure without right-to-left reordering when plain is set.
template <typename F>
int32_t measured(bool plain, F f) {
  bool was = TSSbidi_suspended() != 0;
  if (plain) TSSbidi_suspend();
  int32_t r = f();
  if (plain && !was) TSSbidi_resume();
  return r;
}

int32_t one_based(int32_t r) { return r < 0 ? -1 : r + 1; }

int bi_scrpos(int argc) {
  if (!need_args(argc, 2, "mb.scrpos")) return 0;
  text_arg t = read_text(0);
  int32_t pos = long_arg(1);
  bool plain = opt_long(argc, 2, 0) != 0;
  if (pos < 1) return ret_long(-1);
  return ret_long(one_based(measured(plain, [&] { return TSSmbs_scrpos(t.data, t.len, pos - 1); })));
}

int bi_strpos(int argc) {
  if (!need_args(argc, 2, "mb.strpos")) return 0;
  text_arg t = read_text(0);
  int32_t col = long_arg(1);
  bool plain = opt_long(argc, 2, 0) != 0;
  if (col < 1) return ret_long(-1);
  return ret_long(one_based(measured(plain, [&] { return TSSmbs_strpos(t.data, t.declared, col - 1); })));
}

int bi_display(int argc) {
  if (!need_args(argc, 3, "mb.display")) return 0;
  text_arg t = read_text(0);
  int32_t width = long_arg(2);
  int mode = opt_long(argc, 3, 1);
  if (width < 0) width = 0;
  char buf[DISPLAY_BUF + 1];
  char* end = nullptr;
  int32_t cut = TSSmbs_fit_width(buf, t.data, t.len, DISPLAY_BUF, width, &end, OVERFLOW_MARK, mode);
  int32_t n = static_cast<int32_t>(end - buf);
  buf[n] = '\0';
  put_sval(arg(1), buf, static_cast<int32_t>(strnlen(buf, static_cast<size_t>(n))));
  // It fits when all of it is copied: within the width, before any newline,
  // and within the buffer.
  bool fits = t.len < DISPLAY_BUF && TSSmbs_width_n(t.data, t.len) <= width &&
              !std::memchr(t.data, '\n', static_cast<size_t>(t.len));
  return ret_long(fits ? 0 : cut + 1);
}

int bi_char(int argc) {
  if (!need_args(argc, 1, "mb.char")) return 0;
  uint32_t c = static_cast<uint32_t>(long_arg(0));
  return ret_long(c >= 0x9B000000u ? 2 : (c >= 1 && c <= 255) ? 1 : 0);
}

int bi_type(int argc) {
  if (!need_args(argc, 1, "mb.type")) return 0;
  return ret_long((arg(0)->flags & SYMF_TSS_STRING) ? 1 : 0);
}

int cast(int argc, const char* name, int tss) {
  if (!need_args(argc, 1, name)) return 0;
  text_arg t = read_text(0);
  return ret_sval_ex(t.data, t.len, tss);
}
int bi_cast(int argc) { return cast(argc, "mb.cast$", 1); }
int bi_cast_to_str(int argc) { return cast(argc, "mb.cast.to.str$", 0); }

int bi_long_to_str(int argc) {
  if (!need_args(argc, 1, "mb.long.to.str$")) return 0;
  tss_wc c = static_cast<tss_wc>(long_arg(0));
  // A byte, or a four-byte character; any other code has no text.
  char buf[4];
  if (c == 0) return ret_sval("", 0);
  int32_t n = TSSwc2mbs(buf, c);
  if (n == 4 && !al_quad_at(buf)) return ret_sval("", 0);
  return ret_sval_ex(buf, n, static_cast<unsigned char>(buf[0]) == TSS_LEAD);
}

int bi_char_info(int argc) {
  if (!need_args(argc, 1, "mb.char.info")) return 0;
  text_arg t = read_text(0);
  if (t.len <= 0) return ret_long(-1);
  tss_wc c = t.len >= 4 && al_quad_at(t.data) ? al_quad_value(t.data) : static_cast<unsigned char>(t.data[0]);
  return ret_long(TSSset_of_code(c));
}

int bi_isbidi(int) { return ret_long(TSSbidi_on()); }

// A text argument as a C string.
std::string c_text(int i) {
  text_arg t = read_text(i);
  return std::string(t.data, static_cast<size_t>(t.len));
}

int bi_isbidi_language(int argc) {
  if (!need_args(argc, 1, "mb.isbidi.language")) return 0;
  return ret_long(TSSislang_bidi(c_text(0).c_str()));
}

int bi_hasbidi(int argc) {
  if (!need_args(argc, 1, "mb.hasbidi")) return 0;
  text_arg t = read_text(0);
  return ret_long(TSSmbs_hasbidi(t.data, t.len));
}

int bi_rev(int argc) {
  if (!need_args(argc, 1, "mb.rev$")) return 0;
  text_arg t = read_text(0);
  int32_t mode = opt_long(argc, 1, REV_DEFAULT);
  int32_t len = t.len > DISPLAY_BUF ? DISPLAY_BUF : t.len;
  // Never cut a four-byte character in two.
  if (len < t.len) len = static_cast<int32_t>(al_quad_cut(t.data, static_cast<size_t>(len)));
  char in[DISPLAY_BUF + 1], out[DISPLAY_BUF + 1];
  std::memcpy(in, t.data, static_cast<size_t>(len));
  in[len] = '\0';
  if ((mode & REV_ASCII_ONLY) && TSSbidi_on() && !TSSis_ascii_n(in, len)) mode &= ~REV_ASCII_ONLY;
  bool full = al_settings.unicode_l2d != 0;
  if ((mode & (REV_ASCII_ONLY | REV_ON)) == 0) {
    std::memcpy(out, in, static_cast<size_t>(len) + 1);
  } else if (!(mode & REV_REVERSE_FIRST)) {
    if (mode & REV_REVERSE_ONLY) {
      TSSreverse_tssmbs(out, in, len);
    } else if (full) {
      TSSbidi_reverse_tssmbs(out, in, len);
    } else {
      char vis[DISPLAY_BUF + 1];
      int32_t m = TSSmbs_visual(vis, in, len);
      TSSreverse_tssmbs(out, vis, m);
    }
  } else if (full) {
    TSSbidi_reverse_tssmbs(out, in, len);
  } else {
    char rev[DISPLAY_BUF + 1];
    TSSreverse_tssmbs(rev, in, len);
    TSSmbs_visual(out, rev, static_cast<int32_t>(strnlen(rev, DISPLAY_BUF)));
  }
  return ret_sval_ex(out, static_cast<int32_t>(strnlen(out, DISPLAY_BUF)), t.tss);
}

int bi_kb_lang(int argc) {
  if (!need_args(argc, 1, "mb.kb.lang")) return 0;
  mr_ds_set_keyboard_lang(c_text(0).c_str());
  return 0;
}

const char* or_empty(const char* s) { return s ? s : ""; }

int bi_localename(int) { return ret_sval(or_empty(tss_cur_locale.name), -1); }

int bi_locale_info(int argc) {
  if (!need_args(argc, 1, "mb.locale.info")) return 0;
  char num[16];
  switch (long_arg(0)) {
    case 1: return ret_sval(or_empty(tss_cur_locale.name), -1);
    case 2: return ret_sval(or_empty(tss_cur_locale.nls), -1);
    case 3: return ret_sval(or_empty(tss_cur_locale.set_name), -1);
    case 4: return ret_sval(num, std::snprintf(num, sizeof num, "%d", static_cast<int>(tss_cur_locale.int_factor)));
    case 5: return ret_sval(num, std::snprintf(num, sizeof num, "%d", static_cast<int>(tss_cur_locale.db_factor)));
    default: return ret_sval("", 0);
  }
}

int bi_nsets(int) { return ret_long(TSSnum_sets()); }

int bi_set_info(int argc) {
  if (!need_args(argc, 4, "mb.set.info")) return 0;
  const tss_charset* set = TSSset_by_index(long_arg(0));
  if (!set) return ret_long(-1);
  put_sval(arg(1), or_empty(set->name), -1);
  put_sval(arg(2), or_empty(set->description), -1);
  put_lval(arg(3), set->range_count);
  return ret_long(0);
}

}  // namespace

const builtin_impl bi_mb_builtins[] = {
    {"mb.import$", bi_mb_import},
    {"mb.import.raw", bi_mb_import_raw},
    {"mb.export$", bi_mb_export},
    {"mb.export.raw", bi_mb_export_raw},
    {"uni.import", bi_uni_import},
    {"uni.export", bi_uni_export},
    {"utf8.import", bi_utf8_import},
    {"utf8.export", bi_utf8_export},
    {"mb.tss.clean$", bi_tss_clean},
    {"mb.ext.clean$", bi_ext_clean},
    {"mb.width", bi_width},
    {"mb.scrpos", bi_scrpos},
    {"mb.strpos", bi_strpos},
    {"mb.display", bi_display},
    {"mb.char", bi_char},
    {"mb.type", bi_type},
    {"mb.cast$", bi_cast},
    {"mb.cast.to.str$", bi_cast_to_str},
    {"mb.long.to.str$", bi_long_to_str},
    {"mb.char.info", bi_char_info},
    {"mb.isbidi", bi_isbidi},
    {"mb.isbidi.language", bi_isbidi_language},
    {"mb.hasbidi", bi_hasbidi},
    {"mb.rev$", bi_rev},
    {"mb.kb.lang", bi_kb_lang},
    {"mb.localename$", bi_localename},
    {"mb.locale.info", bi_locale_info},
    {"mb.nsets", bi_nsets},
    {"mb.set.info", bi_set_info},
    {nullptr, nullptr},
};
