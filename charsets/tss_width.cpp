// Display width of internal texts, columns of characters and characters at
// columns, and the cut of a text to a display width. Also installs the
// library's width and case into the system layer's text operations, and the
// national tables into the locale start-up.
#include "charsets/tss_width.h"
#include "charsets/tss_bidi.h"
#include "charsets/tss_case.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_nls.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_user.h"

#include <cstring>

namespace {

bool suspended = false;

inline bool bidi_on() { return (tss_cur_locale.flags & TSS_LOC_BIDI) != 0; }
inline bool feature_wc(tss_wc c) { return c >= 0x8B && c <= 0x9A; }

int32_t byte_width(tss_wc b) {
  if (b < 0x20 || b == 0x7F || (b >= 0x8B && b <= 0x9F)) return 0;
  return 1;
}

// Font width of a four-byte character, or -1 when it lies in no range of
// the current set. A range whose font number has no font counts 1.
int32_t quad_width(tss_wc c) {
  const tss_range* r = find_range_sorted(c);
  if (!r) return -1;
  int f = r->font;
  if (f < 1 || f > tss_cur_locale.font_count || !tss_cur_locale.fonts) return 1;
  int32_t w = tss_cur_locale.fonts[f - 1].width;
  return w > 0 ? w : 1;
}

// Width of one character, reporting a code in no range under `fname`.
int32_t char_width(tss_wc c, const char* fname) {
  if (c < 256) return byte_width(c);
  if (TSSsingle_byte()) return 1;
  int32_t w = quad_width(c);
  if (w >= 0) return w;
  tss_error(fname, TSS_WARN, TSS_E_TSS_CHAR, c);
  return 0;
}

// The escape-sequence state of one walk over a text: single bytes pass
// through the state machine, four-byte characters never belong to a sequence.
struct esc_walk {
  int state = 0, count = 0;
  bool in_seq(tss_wc c) { return c < 256 && TSSesc_state(static_cast<unsigned char>(c), &state, &count) != 0; }
};

bool has_rtl(const tss_wc* w) { return tss_text_ops_on && tss_bidi_wcs_hasbidi(w, TSS_WBUF - 1) != 0; }

// Visual order of w with the map of logical positions; the length, 0 when
// the slot is empty or the text is.
int32_t visual(const tss_wc* w, tss_wc* vis, uint16_t* map) {
  if (!tss_text_ops_on) return 0;
  vis[0] = 0;
  tss_bidi_wcs_visual(vis, w, TSS_WBUF - 1, map);
  vis[TSS_WBUF - 1] = 0;
  return TSSwcslen(vis);
}

// Bytes of the escape sequence that starts with the ESC at p (at most len,
// never past a NUL). A lone ESC is a sequence of one byte.
int32_t esc_length(const unsigned char* p, int32_t len) {
  int state = 0, count = 0;
  TSSesc_state(p[0], &state, &count);
  int32_t n = 1;
  while (n < len && p[n]) {
    if (TSSesc_state(p[n], &state, &count) == 0) break;
    ++n;
    if (state == 0) break;
  }
  return n;
}

using reorder_fn = void (*)(char* out, const char* in, int32_t n);
// A right-to-left reordering, none until the text operations are on.
reorder_fn rtl(reorder_fn fn) { return tss_text_ops_on ? fn : nullptr; }

// Reorders the first n bytes of out through a scratch copy.
void reorder_output(char* out, int32_t& n, reorder_fn fn) {
  if (!fn) return;
  char tmp[TSS_WBUF + 1];
  fn(tmp, out, n);
  tmp[n] = '\0';
  int32_t m = static_cast<int32_t>(std::strlen(tmp));
  std::memcpy(out, tmp, static_cast<size_t>(m));
  if (m < n) out[m] = '\0';
  n = m;
}

void reorder_old_method(char* out, const char* in, int32_t n) {
  if (!tss_text_ops_on) return;
  char tmp[TSS_WBUF + 1];
  int32_t m = tss_bidi_mbs_visual(tmp, in, n);
  if (m < 0) m = 0;
  if (m > TSS_WBUF) m = TSS_WBUF;
  tmp[m] = '\0';
  tss_bidi_reverse_runs(out, tmp, m);
}


void text_upper(char* text, size_t max) {
  TSSmbs_toupper_n(text, max > static_cast<size_t>(TSS_UNBOUNDED) ? TSS_UNBOUNDED : static_cast<int32_t>(max));
}
void text_lower(char* text, size_t max) {
  TSSmbs_tolower_n(text, max > static_cast<size_t>(TSS_UNBOUNDED) ? TSS_UNBOUNDED : static_cast<int32_t>(max));
}

}  // namespace

int32_t TSSwc_width(tss_wc c) { return char_width(c, "TSSwc_width"); }

int32_t TSSwcs_width(const tss_wc* w) {
  int32_t total = 0;
  esc_walk e;
  for (; *w; ++w)
    if (!e.in_seq(*w)) total += char_width(*w, "TSSwcs_width");
  return total;
}

int32_t TSSmbs_width_n(const char* s, int32_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  int32_t total = 0;
  esc_walk e;
  for (int32_t i = 0; i < limit && p[i];) {
    if (e.in_seq(p[i])) {
      ++i;
      continue;
    }
    if (p[i] == TSS_LEAD) {
      if (limit - i < 4 || !p[i + 1] || !p[i + 2] || !p[i + 3]) break;
      total += TSSwc_width(TSSmbs2wc(s + i));
      i += 4;
      continue;
    }
    total += byte_width(p[i]);
    ++i;
  }
  return total;
}

int32_t TSSmbs_width(const char* s) { return TSSmbs_width_n(s, TSS_UNBOUNDED); }

int32_t tss_text_width(const char* text, size_t len) {
  return TSSmbs_width_n(text, len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len));
}

int32_t TSSwcs_scrpos(const tss_wc* w, int32_t pos, uint16_t* widths, int flags) {
  if (!w || pos < 0) return -1;
  if (!suspended && tss_text_ops_on && ((flags & TSS_SCR_REORDER) || (bidi_on() && has_rtl(w)))) {
    tss_wc vis[TSS_WBUF];
    uint16_t map[TSS_WBUF];
    int32_t n = visual(w, vis, map);
    if (n == 0) return -1;
    int32_t total = 0, before = -1;
    esc_walk e;
    for (int32_t i = 0; i < n; ++i) {
      if (map[i] == pos) before = total;
      int32_t cw = e.in_seq(vis[i]) ? 0 : TSSwc_width(vis[i]);
      if (widths) widths[i] = static_cast<uint16_t>(cw);
      total += cw;
    }
    return before < 0 ? -1 : total - before - 1;
  }
  int32_t total = 0, at = -1, i = 0;
  esc_walk e;
  for (; w[i]; ++i) {
    if (i == pos) {
      at = total;
      if (!widths) return at;
    }
    int32_t cw = e.in_seq(w[i]) ? 0 : TSSwc_width(w[i]);
    if (widths) widths[i] = static_cast<uint16_t>(cw);
    total += cw;
  }
  if (at >= 0) return at;
  if (!(flags & TSS_SCR_PAST_END)) return -1;
  return total + (pos - i);
}

int32_t TSSmbs_scrpos(const char* s, int32_t limit, int32_t pos) {
  tss_wc w[TSS_WBUF];
  TSSmbs2wcs_n(w, s, limit, TSS_WBUF);
  return TSSwcs_scrpos(w, pos, nullptr, 0);
}

int32_t TSSwcs_width_pos_ex(const tss_wc* w, int32_t col, int32_t* total) {
  int32_t width = 0;
  if (!w) {
    if (total) *total = 0;
    return -1;
  }
  if (!suspended && bidi_on() && tss_text_ops_on && has_rtl(w)) {
    tss_wc vis[TSS_WBUF];
    uint16_t map[TSS_WBUF];
    int32_t n = visual(w, vis, map);
    int32_t sum = 0;
    esc_walk e;
    for (int32_t i = 0; i < n; ++i)
      if (!e.in_seq(vis[i])) sum += TSSwc_width(vis[i]);
    int32_t r = sum - col - 1;
    if (r >= 0 && col >= 0) {
      esc_walk f;
      for (int32_t i = 0; i < n; ++i) {
        if (f.in_seq(vis[i]) || feature_wc(vis[i])) continue;
        if (width >= r) return map[i];
        width += TSSwc_width(vis[i]);
      }
    }
    if (total) *total = sum;
    return -1;
  }
  esc_walk e;
  for (int32_t i = 0; w[i]; ++i) {
    if (e.in_seq(w[i]) || feature_wc(w[i])) continue;
    width += TSSwc_width(w[i]);
    if (col >= 0 && width > col) return i;
  }
  if (total) *total = width;
  return -1;
}

int32_t TSSwcs_width_pos(const tss_wc* w, int32_t col) { return TSSwcs_width_pos_ex(w, col, nullptr); }

int32_t TSSmbs_strpos(const char* s, int32_t limit, int32_t col) {
  if (!s || col < 0) return -1;
  tss_wc w[TSS_WBUF];
  int32_t n = TSSmbs2wcs_n(w, s, limit, TSS_WBUF);
  int32_t total = 0;
  int32_t r = TSSwcs_width_pos_ex(w, col, &total);
  if (r >= 0) return r;
  if (col < total) return -1;
  int32_t text = static_cast<int32_t>(strnlen(s, limit > 0 ? static_cast<size_t>(limit) : 0));
  int32_t pad = limit - text;
  if (pad <= 0) return -1;
  return pad > col - total ? n + col - total : -1;
}

int32_t TSSmbs_fit_width(char* out, const char* in, int32_t len, int32_t size, int32_t width, char** end, int fill,
                         int flags) {
  if (size < 1 || !out) {
    if (end) *end = out;
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(in ? in : "");
  const int32_t in_len = in ? len : 0;
  char* o = out;
  int32_t room = size, count = 0;
  auto dropped = [flags](unsigned char b) {
    return ((flags & TSS_FIT_NO_FEATURE) && b >= 0x8B && b <= 0x9A) ||
           ((flags & TSS_FIT_NO_CONTROL) && b >= 0x80 && b <= 0x8A);
  };
  // Copies (or drops) the escape sequence at p; false when it does not fit.
  auto escape = [&]() {
    int32_t n = esc_length(p, len);
    if (!(flags & TSS_FIT_NO_ESC)) {
      if (room < n) return false;
      std::memcpy(o, p, static_cast<size_t>(n));
      o += n;
      room -= n;
    }
    p += n;
    len -= n;
    return true;
  };
  // A character that does not fit: the fill byte and a terminator, at once.
  auto fill_exit = [&]() {
    *o++ = static_cast<char>(fill);
    *o = '\0';
    if (end) *end = o;
    return count;
  };
  while (len > 0 && *p) {
    unsigned char b = *p;
    if (width > 0) {
      if (b == TSS_LEAD) {
        if (len < 4 || !p[1] || !p[2] || !p[3]) break;
        int32_t cw = TSSwc_width(TSSmbs2wc(reinterpret_cast<const char*>(p)));
        if (cw > width) {
          if (room >= 3) return fill_exit();
          break;
        }
        if (room < 4) break;
        std::memcpy(o, p, 4);
        o += 4;
        room -= 4;
        p += 4;
        len -= 4;
        ++count;
        width -= cw;
        continue;
      }
      if (b == 0x1B) {
        if (!escape()) break;
        continue;
      }
      if (b == '\n') break;
      if (dropped(b)) {
        ++p;
        --len;
        continue;
      }
      int32_t cw = byte_width(b);
      if (cw > width) {
        if (room >= 3) return fill_exit();
        break;
      }
      if (room < 1) break;
      *o++ = static_cast<char>(b);
      --room;
      ++p;
      --len;
      ++count;
      width -= cw;
      continue;
    }
    // No width left: only what takes none follows, uncounted.
    if (room < 1 || b == TSS_LEAD || b == '\n') break;
    if (b == 0x1B) {
      if (!escape()) break;
      continue;
    }
    if (!dropped(b)) {
      if (byte_width(b) != 0) break;
      *o++ = static_cast<char>(b);
      --room;
    }
    ++p;
    --len;
  }
  if (flags & TSS_FIT_PAD)
    for (; width > 0 && room > 0; --width, --room) *o++ = ' ';
  if (room > 0) *o = '\0';
  int32_t n = static_cast<int32_t>(o - out);
  if (n > TSS_WBUF) n = TSS_WBUF;
  bool bidi = bidi_on();
  bool l2d = al_settings.unicode_l2d != 0;
  int32_t before = n;
  if ((flags & TSS_FIT_BIDI) && bidi && l2d) {
    reorder_output(out, n, rtl(tss_bidi_reverse));
  } else if ((((flags & TSS_FIT_BIDI) && bidi) || (flags & TSS_FIT_REORDER)) && !TSSis_ascii_n(in ? in : "", in_len)) {
    if (flags & TSS_FIT_REVERSE) reorder_output(out, n, rtl(tss_bidi_reverse_runs));
    else if (l2d) reorder_output(out, n, rtl(tss_bidi_reverse));
    else reorder_output(out, n, reorder_old_method);
  }
  if (n < before) o = out + n;
  if (end) *end = o;
  return count;
}

void TSSbidi_suspend() { suspended = true; }
void TSSbidi_resume() { suspended = false; }
int TSSbidi_suspended() { return suspended ? 1 : 0; }

void tss_install_text_ops() { tss_text_ops_on = true; }

namespace {
// The system layer's text operations: ours once they are on, its
// single-byte defaults before.
int32_t al_width(const char* text, size_t len) {
  return tss_text_ops_on ? tss_text_width(text, len) : al_byte_width(text, len);
}
void al_upper(char* text, size_t max) { tss_text_ops_on ? text_upper(text, max) : al_ascii_upper(text, max); }
void al_lower(char* text, size_t max) { tss_text_ops_on ? text_lower(text, max) : al_ascii_lower(text, max); }
}  // namespace

const al_tss_hooks tss_al_hooks = {al_width, al_upper, al_lower, TSSdefault_locale};
