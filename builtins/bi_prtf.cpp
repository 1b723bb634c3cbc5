// The 4GL printf engine: one directive parser over one argument reader,
// the conversions, date and time patterns, edit masks and amounts, and the
// rules of width, precision and sign. The output is bounded by the
// caller's size; texts are counted on past it, so that the caller learns
// how much room the whole text wants.
#include <cstdio>
#include <cstring>

#include "builtins/bi_fmt.h"
#include "builtins/bi_fmt_int.h"
#include "builtins/bi_hooks.h"
#include "builtins/bi_hooks_int.h"
#include "charsets/tss_width.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_esc.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_mask.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"

namespace {

constexpr unsigned char TSS_LEAD = 0x9B;
constexpr int32_t LIMIT = 512;           // widths and precisions above it count as none
constexpr int32_t VALUE_TEXT_MAX = 127;  // the value text of @ and A
constexpr size_t MASK_SIZE = 1024;       // masks and patterns: 1023 bytes
constexpr size_t PATTERN_OUT = 4096;     // a date or time text (longer ones are cut)
constexpr size_t NAME_SIZE = 61;         // a date name: 60 bytes
constexpr size_t NUMBER_SIZE = 1100;     // digits of d, f, e and g at a precision of 512
const char* const WHO = "mir_prtf";

// ---- output ----

// Bytes go to out while they fit cap; n counts them all.
struct sink {
  char* out;
  int64_t cap;
  int64_t n = 0;
  void put(char c) {
    // One unsigned compare: n never goes below 0, which the optimizer
    // cannot see for a sink that only counts (cap 0).
    if (static_cast<uint64_t>(n) < static_cast<uint64_t>(cap)) out[n] = c;
    n++;
  }
  void put(const char* p, int64_t len) {
    if (len <= 0) return;
    if (n < cap) memcpy(out + n, p, static_cast<size_t>(len < cap - n ? len : cap - n));
    n += len;
  }
  void fill(char c, int64_t k) {
    if (k <= 0) return;
    if (n < cap) memset(out + n, c, static_cast<size_t>(k < cap - n ? k : cap - n));
    n += k;
  }
  // The bytes written so far, as a text (cap must leave room for the NUL).
  int32_t close() {
    int64_t end = n < cap ? n : cap;
    out[end] = 0;
    return static_cast<int32_t>(end);
  }
};

// Copies the multibyte character at p (the lead and at most three bytes,
// whatever they are) and moves past it; false when a zero byte among them
// ends the text.
bool copy_group(sink& o, const char*& p, const char* end) {
  o.put(*p++);
  for (int i = 0; i < 3 && p < end; i++) {
    if (*p == 0) return false;
    o.put(*p++);
  }
  return true;
}

// ---- directives ----

struct directive {
  bool left = false, plus = false, zero = false;
  int32_t width = 0;  // as written or taken by '*' (may be negative)
  int32_t prec = -1;
};

int32_t norm_width(int32_t w) { return w < 0 || w > LIMIT ? 0 : w; }
int32_t norm_prec(int32_t p) { return p < 0 || p > LIMIT ? -1 : p; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int32_t read_digits(const char*& p, const char* end) {
  int64_t v = 0;
  while (p < end && is_digit(*p)) {
    if (v < INT32_MAX) v = v * 10 + (*p - '0');
    p++;
  }
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// ---- arguments ----

// The argument source: the entries of a 4GL call, or a direct call's list.
struct arg_reader {
  const symbol_stack_entry* next = nullptr;
  int32_t left = 0;
  va_list* ap = nullptr;
};

// One argument: the 4GL symbol, or the value of a direct call.
struct arg_value {
  const symbol* sym = nullptr;
  int32_t l = 0;
  double d = 0.0;
  const char* s = "";
};

enum arg_kind { ARG_INT, ARG_DOUBLE, ARG_TEXT, ARG_ANY };

struct engine {
  arg_reader args;
  sink o;
  const char* format;
  int32_t format_len;
  bool failed = false;  // an argument without storage
};

void report_missing(engine& e) {
  proc_message(3, "Missing argument(s) for format '%.*s'.", static_cast<int>(e.format_len), e.format);
}

// A string or based argument without storage: the message, then the fatal
// error once the call returns, with the rest of the budget given up.
void report_null_based(engine& e, const symbol* s) {
  proc_message(3, "'%s' NULL and BASED", s->name ? s->name : "");
  cpu.flags |= CPUF_FATAL_PENDING;
  cpu_give_up();
  e.failed = true;
}

// The next argument; false (reported, formatting ends) when there is none
// or it has no storage. A direct call has no count: ARG_ANY takes nothing.
bool take(engine& e, arg_kind kind, arg_value* v) {
  *v = arg_value{};
  if (e.args.ap) {
    switch (kind) {
      case ARG_INT:
        v->l = va_arg(*e.args.ap, int);
        break;
      case ARG_DOUBLE:
        v->d = va_arg(*e.args.ap, double);
        break;
      case ARG_TEXT: {
        const char* s = va_arg(*e.args.ap, const char*);
        v->s = s ? s : "";
        break;
      }
      case ARG_ANY:
        break;
    }
    return true;
  }
  if (e.args.left <= 0 || !e.args.next || !e.args.next->sym) {
    report_missing(e);
    return false;
  }
  const symbol* s = e.args.next->sym;
  e.args.next++;
  e.args.left--;
  if ((s->flags & (SYMF_STRING | SYMF_BASED)) && !s->value.p) {
    report_null_based(e, s);
    return false;
  }
  v->sym = s;
  return true;
}

int32_t as_long(const arg_value& v) { return v.sym ? acc_lval(v.sym, WHO) : v.l; }
double as_double(const arg_value& v) { return v.sym ? acc_dval(v.sym, WHO) : v.d; }

// The text of s: a string's bytes up to its first zero byte or its size, a
// number's text as the text accessor gives it (into buf).
void as_text(const arg_value& v, char* buf, int32_t size, const char** text, int32_t* len) {
  if (!v.sym) {
    *text = v.s;
    *len = static_cast<int32_t>(strlen(v.s));
    return;
  }
  fmt_text t;
  fmt_arg_text(v.sym, buf, size, &t, WHO);
  *text = t.data;
  *len = t.len;
}

// The value text of @ and A: a long in decimal, a double with the
// precision's decimals, a string's bytes.
void value_text(const arg_value& v, int32_t prec, char* buf, int32_t size, const char** text, int32_t* len) {
  if (v.sym && (v.sym->flags & SYMF_STRING)) {
    as_text(v, buf, size, text, len);
    return;
  }
  if (v.sym && (v.sym->flags & 7) == SYMF_LONG) {
    *len = al_ltos(acc_lval(v.sym, WHO), buf);
  } else {
    *len = al_dtoa(as_double(v), buf, static_cast<size_t>(size), prec);
    if (*len < 0) *len = 0;
  }
  *text = buf;
}

// A '*' width or precision.
bool take_count(engine& e, int32_t* out) {
  arg_value v;
  if (!take(e, ARG_INT, &v)) return false;
  *out = as_long(v);
  return true;
}

// '%' [-] [+] [0] [width] ['.' precision] at p, which is left at the letter.
// e is null in patterns, where '*' is no width. 1: a letter follows; 0: the
// text ends here; -1: a '*' argument is missing (reported).
int parse_spec(const char*& p, const char* end, directive& d, engine* e) {
  if (p < end && *p == '-') d.left = true, p++;
  if (p < end && *p == '+') d.plus = true, p++;
  if (p < end && *p == '0') d.zero = true, p++;
  if (e && p < end && *p == '*') {
    p++;
    if (!take_count(*e, &d.width)) return -1;
  } else {
    d.width = read_digits(p, end);
  }
  if (p < end && *p == '.') {
    p++;
    if (e && p < end && *p == '*') {
      p++;
      if (!take_count(*e, &d.prec)) return -1;
    } else if (p < end && is_digit(*p)) {
      d.prec = read_digits(p, end);
    }
  }
  return p < end && *p ? 1 : 0;
}

// ---- width, precision and sign ----

enum : unsigned {
  EM_SIGN = 1,     // d, f, e, g and number fields: a sign for negatives or '+'
  EM_CUT = 2,      // a precision above 0 cuts the text
  EM_DISPLAY = 4,  // measured and cut by display width
};

// Bytes of the longest start of s[0..n) that is at most cols columns wide.
int32_t cut_to_columns(const char* s, int32_t n, int32_t cols, int32_t* width) {
  int32_t b = 0, w = 0;
  while (b < n) {
    int32_t c = al_quad_in(s + b, static_cast<size_t>(n - b)) ? 4 : 1;
    int32_t cw = TSSmbs_width_n(s + b, c);
    if (w + cw > cols) break;
    w += cw;
    b += c;
  }
  *width = w;
  return b;
}

void emit(sink& o, const directive& d, const char* text, int32_t len, bool negative, unsigned how) {
  int32_t width = norm_width(d.width), prec = norm_prec(d.prec);
  int32_t shown = (how & EM_DISPLAY) ? TSSmbs_width_n(text, len) : len;
  if ((how & EM_CUT) && prec > 0 && shown > prec) {
    if (how & EM_DISPLAY)
      len = cut_to_columns(text, len, prec, &shown);
    else
      len = shown = prec;
  }
  char sign = 0;
  if (how & EM_SIGN) sign = negative ? '-' : d.plus ? '+' : 0;
  int32_t room = width - shown - (sign ? 1 : 0);
  if (d.left) {
    if (sign) o.put(sign);
    o.put(text, len);
    o.fill(' ', room);
    return;
  }
  if (d.zero) {
    if (sign) o.put(sign);
    o.fill('0', room);
  } else {
    o.fill(' ', room);
    if (sign) o.put(sign);
  }
  o.put(text, len);
}

// Decimal digits of v with at least min_digits (zeros in front); buf holds
// LIMIT + 12 bytes.
int32_t digits_of(uint32_t v, int32_t min_digits, char* buf) {
  char tmp[12];
  int k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  int32_t n = 0;
  while (n + k < min_digits) buf[n++] = '0';
  while (k) buf[n++] = tmp[--k];
  return n;
}

void emit_number(sink& o, const directive& d, int32_t v) {
  char buf[LIMIT + 12];
  uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  int32_t n = digits_of(mag, norm_prec(d.prec), buf);
  emit(o, d, buf, n, v < 0, EM_SIGN);
}

// x and o: the 32-bit value's digits padded to the width as written ('0'
// or blanks); '-', '+' and the precision do nothing.
void emit_radix(sink& o, const directive& d, uint32_t v, unsigned shift) {
  char tmp[12];
  int k = 0;
  unsigned mask = (1u << shift) - 1;
  do {
    tmp[k++] = "0123456789abcdef"[v & mask];
    v >>= shift;
  } while (v);
  if (d.width > k) o.fill(d.zero ? '0' : ' ', int64_t(d.width) - k);
  while (k) o.put(tmp[--k]);
}

// ---- date names ----

const char* const k_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const k_month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
const char* const k_days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const k_day_names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct name_table {
  const char* domain;
  int count;
  const char* const* english;
  char (*texts)[NAME_SIZE];
};

char g_moab[12][NAME_SIZE], g_monm[12][NAME_SIZE], g_daab[7][NAME_SIZE], g_danm[7][NAME_SIZE];
const name_table k_tables[4] = {{"ttaad.moab", 12, k_months, g_moab},
                                {"ttaad.monm", 12, k_month_names, g_monm},
                                {"ttaad.daab", 7, k_days, g_daab},
                                {"ttaad.danm", 7, k_day_names, g_danm}};
char g_names_language = 0;  // 0: nothing loaded

void copy_name(char* out, const char* text) {
  size_t n = strnlen(text, NAME_SIZE - 1);
  memcpy(out, text, n);
  out[n] = 0;
}

// Loads the four tables for a language, each from its domain or, when the
// domain gives too few texts, wholly English.
void load_names(char language) {
  if (g_names_language == language) return;
  for (const name_table& t : k_tables) {
    bool ok = true;
    char buf[NAME_SIZE];
    for (int i = 0; ok && i < t.count; i++) {
      buf[0] = 0;
      ok = bi_dict_enum_text(t.domain, language, i + 1, buf, sizeof buf) == 0;
      buf[NAME_SIZE - 1] = 0;
      if (ok) copy_name(t.texts[i], buf);
    }
    if (!ok)
      for (int i = 0; i < t.count; i++) copy_name(t.texts[i], t.english[i]);
  }
  g_names_language = language;
}

// ---- dates and times ----

struct date_parts {
  int32_t month, week, wweek, mday, wday, yday, year, wyear;
  const char *moab, *monm, *daab, *danm;
};

int first_dow_digit() {
  char c = al_settings.first_dow;
  return c >= '1' && c <= '7' ? c - '0' : 1;
}

void date_parts_of(int32_t day, char language, date_parts* dp) {
  if (day < 1) day = 1;
  if (day > AL_DAYNUM_MAX) day = AL_DAYNUM_MAX;
  *dp = date_parts{};
  daynum_to_date(day, &dp->year, &dp->month, &dp->mday);
  daynum_to_week(day, nullptr, &dp->wday, &dp->yday, &dp->week, nullptr);
  daynum_to_week(day, nullptr, nullptr, nullptr, &dp->wweek, &dp->wyear);
  load_names(language);
  int idx = dp->wday + first_dow_digit() - 1;
  if (idx > 7) idx -= 7;
  if (idx < 1) idx = 1;
  dp->moab = g_moab[dp->month - 1];
  dp->monm = g_monm[dp->month - 1];
  dp->daab = g_daab[idx - 1];
  dp->danm = g_danm[idx - 1];
}

struct time_parts {
  int32_t hour, minute, second;
};

struct date_ctx {
  date_parts parts;
  bool week_year;  // the pattern has a W field: y and Y give the week-year
};

// A number or a name field of a pattern.
void emit_field(sink& o, const directive& d, int32_t number, const char* name) {
  if (name)
    emit(o, d, name, static_cast<int32_t>(strlen(name)), false, EM_CUT);
  else
    emit_number(o, d, number);
}

// The position of a field letter among letters, or -1.
int letter_index(const char* letters, char letter) {
  const char* at = letter ? strchr(letters, letter) : nullptr;
  return at ? static_cast<int>(at - letters) : -1;
}

// One field of a date pattern; false for a letter that is none.
bool date_field(const void* ctx, char letter, sink& o, const directive& d) {
  const date_ctx& c = *static_cast<const date_ctx*>(ctx);
  const date_parts& p = c.parts;
  int32_t year = c.week_year ? p.wyear : p.year;
  const char* const names[] = {p.moab, p.monm, p.daab, p.danm};
  const int32_t numbers[] = {p.mday, p.month, p.wday, p.yday, p.week, p.wweek, year % 100, year};
  if (int i = letter_index("hHaA", letter); i >= 0) {
    emit_field(o, d, 0, names[i]);
  } else if (int k = letter_index("dmejwWyY", letter); k >= 0) {
    emit_field(o, d, numbers[k], nullptr);
  } else {
    return false;
  }
  return true;
}

bool time_field(const void* ctx, char letter, sink& o, const directive& d) {
  const time_parts& t = *static_cast<const time_parts*>(ctx);
  const int32_t numbers[] = {t.hour, t.hour == 0 ? 12 : t.hour > 12 ? t.hour - 12 : t.hour, t.minute, t.second};
  if (letter == 'x') {  // one separator, no width
    o.put(al_settings.timesep ? al_settings.timesep : ':');
  } else if (letter == 'a') {
    emit_field(o, d, 0, t.hour >= 12 ? al_settings.timepm : al_settings.timeam);
  } else if (int k = letter_index("Hhms", letter); k >= 0) {
    emit_field(o, d, numbers[k], nullptr);
  } else {
    return false;
  }
  return true;
}

using field_fn = bool (*)(const void* ctx, char letter, sink& o, const directive& d);

// The fields of a pattern in order, each given to visit with its letter;
// plain bytes go to o. Unknown letters are written as '%' and the bytes
// after it as plain text.
void render_pattern(const char* p, const char* end, sink& o, field_fn field, const void* ctx) {
  while (p < end && *p) {
    if (static_cast<unsigned char>(*p) == TSS_LEAD) {
      if (!copy_group(o, p, end)) return;
      continue;
    }
    if (*p != '%') {
      o.put(*p++);
      continue;
    }
    const char* start = p++;
    if (p < end && *p == '%') {
      o.put('%');
      p++;
      continue;
    }
    directive d;
    if (parse_spec(p, end, d, nullptr) == 0) {
      o.put('%');
      return;
    }
    if (!field(ctx, *p, o, d)) {
      o.put('%');
      p = start + 1;
      continue;
    }
    p++;
  }
}

bool null_field(const void* ctx, char letter, sink&, const directive&) {
  if (letter == 'W') *static_cast<bool*>(const_cast<void*>(ctx)) = true;
  return true;
}

// Whether a date pattern has a W field.
bool has_week_field(const char* p, const char* end) {
  char scratch[1];
  sink none{scratch, 0};
  bool found = false;
  render_pattern(p, end, none, null_field, &found);
  return found;
}

// The pattern of a D, u or U directive at p (just after its letter): either
// "(pattern)" or a three-character code with an optional ",language",
// looked up as field 1 of the date and currency table's entry of kind. The
// directive's language goes to *language. False when it is cut short or
// not found.
bool take_pattern(const char*& p, const char* end, int kind, char* buf, const char** pat, const char** pat_end,
                  char* language) {
  *language = user_language();
  if (p < end && *p == '(') {
    int depth = 1;
    const char* q = p + 1;
    while (q < end && *q) {
      if (static_cast<unsigned char>(*q) == TSS_LEAD) {
        q += end - q >= 4 ? 4 : end - q;
        continue;
      }
      if (*q == '(') depth++;
      if (*q == ')' && --depth == 0) break;
      q++;
    }
    if (q >= end || *q != ')') return false;
    *pat = p + 1;
    *pat_end = q;
    p = q + 1;
    return true;
  }
  char key[8];
  int k = 0;
  while (k < 3 && p < end && *p) key[k++] = *p++;
  if (p < end && *p == ',') {
    p++;
    if (p < end && *p && *p != ' ') *language = *p;
    if (p < end && *p) p++;
  }
  key[k++] = *language;
  key[k] = 0;
  if (get_format_entry(kind, 1, key, buf, MASK_SIZE) != 0) return false;
  *pat = buf;
  *pat_end = buf + strlen(buf);
  return true;
}

void render_date(sink& o, int32_t day, char language, const char* pat, const char* pat_end) {
  date_ctx c;
  date_parts_of(day, language, &c.parts);
  c.week_year = has_week_field(pat, pat_end);
  render_pattern(pat, pat_end, o, date_field, &c);
}

// T and t: the fields in the order of the dateformat setting.
int32_t layout_date(int32_t day, bool separators, bool four_digits, char* out) {
  const char* f = al_settings.dateformat;
  bool ok = strlen(f) == 6;
  for (int i = 0; ok && i < 6; i += 2) ok = f[i] == f[i + 1] && (f[i] == 'D' || f[i] == 'M' || f[i] == 'Y');
  if (ok) ok = f[0] != f[2] && f[0] != f[4] && f[2] != f[4];
  if (!ok) f = "YYMMDD";
  char sep = al_settings.datesep ? al_settings.datesep : '/';
  int32_t y = 0, m = 0, d = 0;
  bool valid = daynum_to_date(day, &y, &m, &d) == 0;
  int32_t n = 0;
  for (int i = 0; i < 3; i++) {
    char c = f[2 * i];
    int w = c == 'Y' && four_digits ? 4 : 2;
    if (i && separators) out[n++] = sep;
    if (valid) {
      int v = c == 'D' ? d : c == 'M' ? m : w == 4 ? y : y % 100;
      n += snprintf(out + n, 8, "%0*d", w, v);
    } else {
      memset(out + n, ' ', static_cast<size_t>(w));
      n += w;
    }
  }
  out[n] = 0;
  return n;
}

// ---- edit masks and amounts ----

char overflow_char() { return al_settings.overflow_ch ? al_settings.overflow_ch : '!'; }

// The value text shaped by the mask into out (room for the mask's text);
// on failure the overflow result, and the log line.
int32_t shape(const char* mask, const char* value, int32_t vlen, char* out, size_t size) {
  char v[VALUE_TEXT_MAX + 1];
  int32_t keep = vlen < VALUE_TEXT_MAX ? vlen : VALUE_TEXT_MAX;
  memcpy(v, value, static_cast<size_t>(keep));
  v[keep] = 0;
  if (vlen > VALUE_TEXT_MAX) {
    // Too long for any mask: a row of overflow characters, one for each
    // position of the result.
    const char* m = *mask == '*' ? mask + 1 : mask;
    size_t n = 0;
    for (; *m && n + 1 < size; m++)
      if (*m != 'V') out[n++] = overflow_char();
    out[n] = 0;
    prtf_log_overflow(mask, v);
    return static_cast<int32_t>(n);
  }
  if (!al_edit_mask(v, mask, out, size)) prtf_log_overflow(mask, v);
  return static_cast<int32_t>(strlen(out));
}

// ---- the conversions ----

// '%' and the end of formatting: a directive cut short.
constexpr int CUT_SHORT = 0;
constexpr int GO_ON = 1;

int convert_date(engine& e, const directive& d, char letter, const char*& p, const char* end) {
  arg_value v;
  if (!take(e, ARG_INT, &v)) return -1;
  char buf[MASK_SIZE];
  const char *pat, *pat_end;
  char language;
  if (!take_pattern(p, end, letter == 'U' ? 9 : 5, buf, &pat, &pat_end, &language)) return CUT_SHORT;
  int32_t value = as_long(v);
  char text[PATTERN_OUT];
  sink t{text, sizeof text - 1};
  if (letter == 'D') {
    if (value >= 1) render_date(t, value, language, pat, pat_end);
  } else if (value >= 1) {
    struct tm tm {};
    if (al_tz_localtime(value, &tm)) {
      if (letter == 'u') {
        int32_t day = date_to_daynum(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        if (day >= 1) render_date(t, day, language, pat, pat_end);
      } else {
        time_parts tp{tm.tm_hour, tm.tm_min, tm.tm_sec};
        render_pattern(pat, pat_end, t, time_field, &tp);
      }
    }
  }
  emit(e.o, d, text, t.close(), false, EM_CUT | EM_DISPLAY);
  return GO_ON;
}

int convert_mask(engine& e, const directive& d, const char*& p, const char* end) {
  arg_value v;
  if (!take(e, ARG_DOUBLE, &v)) return -1;
  const char* close = p;
  while (close < end && *close && *close != '@') close++;
  if (close >= end || *close != '@' || static_cast<size_t>(close - p) >= MASK_SIZE) return CUT_SHORT;
  char mask[MASK_SIZE];
  memcpy(mask, p, static_cast<size_t>(close - p));
  mask[close - p] = 0;
  p = close + 1;
  char vbuf[AL_DTOA_SIZE];
  const char* value;
  int32_t vlen;
  value_text(v, norm_prec(d.prec), vbuf, sizeof vbuf, &value, &vlen);
  char out[MASK_SIZE];
  int32_t n = shape(mask, value, vlen, out, sizeof out);
  emit(e.o, d, out, n, false, 0);
  return GO_ON;
}

int convert_amount(engine& e, const directive& d, const char*& p, const char* end) {
  arg_value v;
  if (!take(e, ARG_DOUBLE, &v)) return -1;
  char code[4] = {}, currency[4] = {};
  for (int i = 0; i < 3 && p < end && *p; i++) code[i] = *p++;
  if (p < end && *p == ',') {
    p++;
    for (int i = 0; i < 3 && p < end && *p; i++) currency[i] = *p++;
  }
  char mask[MASK_SIZE], symbol_text[MASK_SIZE];
  if (prtf_amount_mask(code, currency, mask, sizeof mask, symbol_text, sizeof symbol_text) != 0) return CUT_SHORT;
  char vbuf[AL_DTOA_SIZE];
  const char* value;
  int32_t vlen;
  int32_t prec = norm_prec(d.prec);
  value_text(v, prec, vbuf, sizeof vbuf, &value, &vlen);
  char out[MASK_SIZE];
  int32_t n = shape(mask, value, vlen, out, sizeof out);
  const char* sym = symbol_text;
  for (int32_t i = 0; i < n; i++)
    if (out[i] == '$') out[i] = *sym ? *sym++ : ' ';
  const char* text = out;
  if (prec >= 1 && n > prec) {
    int32_t excess = n - prec;
    bool significant = false;
    for (int32_t i = 0; i < excess; i++)
      if ((out[i] >= '1' && out[i] <= '9') || out[i] == '-') significant = true;
    if (significant)
      memset(out, overflow_char(), static_cast<size_t>(prec));
    else
      text = out + excess;
    n = prec;
  }
  emit(e.o, d, text, n, false, 0);
  return GO_ON;
}

// One directive whose letter is at p (moved past what it uses): GO_ON,
// CUT_SHORT, or -1 when an argument was missing or had no storage.
int convert(engine& e, const directive& d, const char*& p, const char* end) {
  char letter = *p++;
  arg_value v;
  switch (letter) {
    case 'd':
      if (!take(e, ARG_INT, &v)) return -1;
      emit_number(e.o, d, as_long(v));
      return GO_ON;
    case 'x':
    case 'o':
      if (!take(e, ARG_INT, &v)) return -1;
      emit_radix(e.o, d, static_cast<uint32_t>(as_long(v)), letter == 'x' ? 4 : 3);
      return GO_ON;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      if (!take(e, ARG_DOUBLE, &v)) return -1;
      char buf[NUMBER_SIZE];
      int32_t neg = 0, n;
      double x = as_double(v);
      int32_t prec = norm_prec(d.prec);
      if (letter == 'f')
        n = al_fmt_fixed(x, buf, sizeof buf, prec, &neg);
      else if (letter == 'e' || letter == 'E')
        n = al_fmt_exp(x, buf, sizeof buf, prec, letter, &neg);
      else
        n = al_fmt_general(x, buf, sizeof buf, prec, letter == 'g' ? 'e' : 'E', &neg);
      emit(e.o, d, buf, n < 0 ? 0 : n, neg != 0, EM_SIGN);
      return GO_ON;
    }
    case 's': {
      if (!take(e, ARG_TEXT, &v)) return -1;
      char buf[AL_DTOA_SIZE];
      const char* text;
      int32_t len;
      as_text(v, buf, sizeof buf, &text, &len);
      emit(e.o, d, text, len, false, EM_CUT | EM_DISPLAY);
      return GO_ON;
    }
    case 'T':
    case 't': {
      if (!take(e, ARG_INT, &v)) return -1;
      char buf[16];
      int32_t w = norm_width(d.width);
      int32_t n = layout_date(as_long(v), letter == 'T', w >= (letter == 'T' ? 10 : 8), buf);
      emit(e.o, d, buf, n, false, 0);
      return GO_ON;
    }
    case 'D':
    case 'u':
    case 'U':
      return convert_date(e, d, letter, p, end);
    case '@':
      return convert_mask(e, d, p, end);
    case 'A':
      return convert_amount(e, d, p, end);
    default:
      return 2;  // no conversion
  }
}

void run(engine& e, const char* p, const char* end) {
  while (p < end && *p) {
    if (static_cast<unsigned char>(*p) == TSS_LEAD) {
      if (!copy_group(e.o, p, end)) return;
      continue;
    }
    if (*p != '%') {
      e.o.put(*p++);
      continue;
    }
    const char* start = p++;
    if (p < end && *p == '%') {
      e.o.put('%');
      p++;
      continue;
    }
    directive d;
    int r = parse_spec(p, end, d, &e);
    if (r < 0) return;
    if (r == 0) {
      e.o.put('%');
      return;
    }
    const char* letter = p;
    r = convert(e, d, p, end);
    if (r < 0) return;
    if (r == CUT_SHORT) {
      e.o.put('%');
      return;
    }
    if (r == 2) {
      // Not a conversion: it still takes its argument in a 4GL call; the
      // directive's bytes are copied as they are.
      arg_value v;
      if (!take(e, ARG_ANY, &v)) return;
      e.o.put('%');
      e.o.put(start + 1, letter - (start + 1));
      p = letter;
      if (static_cast<unsigned char>(*p) == TSS_LEAD) continue;
      e.o.put(*p++);
    }
  }
}

}  // namespace

int32_t mir_vprtf(const symbol_stack_entry* first, int32_t count, char* out, int32_t size, const char* format,
                  int32_t format_len, va_list ap) {
  char none[1];
  if (!out || size <= 0) {
    out = none;
    size = 1;
  }
  if (!format) format = "";
  if (format_len < 0) format_len = static_cast<int32_t>(strlen(format));
  va_list copy;
  va_copy(copy, ap);
  engine e{};
  e.o = sink{out, int64_t(size) - 1};
  e.format = format;
  e.format_len = format_len;
  if (first) {
    e.args.next = first + 1;
    e.args.left = count;
  } else {
    e.args.ap = &copy;
  }
  run(e, format, format + format_len);
  va_end(copy);
  if (e.failed) {
    out[0] = 0;
    return -1;
  }
  e.o.close();
  return e.o.n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e.o.n);
}

int32_t mir_prtf(const symbol_stack_entry* first, int32_t count, char* out, int32_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int32_t n = mir_vprtf(first, count, out, size, format, -1, ap);
  va_end(ap);
  return n;
}

void prtf_forget_names() { g_names_language = 0; }

int prtf_amount_mask(const char* code, const char* currency, char* mask, size_t mask_size, char* symbol,
                     size_t symbol_size) {
  char cur[16];
  bool blank = true;
  for (const char* c = currency; c && *c; c++)
    if (*c != ' ') blank = false;
  if (blank) {
    int company = proces_header ? proces_header->company : user_compnr();
    if (get_currency_field(company, 0, cur, sizeof cur) != 0) return -1;
  } else {
    snprintf(cur, sizeof cur, "%s", currency);
  }
  char key[32];
  snprintf(key, sizeof key, "%s%s", code, cur);
  char m[MASK_SIZE];
  if (get_format_entry(3, 1, key, m, sizeof m) != 0) return -1;
  if (mask) snprintf(mask, mask_size, "%s", m);
  if (symbol && symbol_size) {
    symbol[0] = 0;
    get_format_entry(3, 0, key, symbol, symbol_size);
  }
  return 0;
}

void prtf_log_overflow(const char* mask, const char* value) {
  const char* who = proces_header && proces_header->session[0] ? proces_header->session : WHO;
  Log_mesg(LOG_HERE, who, 0, "Overflow: format='%s' value='%s'", mask, value);
}
