// The event and parameter pools, the text buffer and the composition of an
// event's text: message texts, $n substitution and the parameters.
#include "general/lib/al_1/al_event.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "general/lib/al_1/al_event_int.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log_int.h"
#include "general/lib/al_1/al_text.h"

namespace {

int state;  // 0, 1 after ev_init, 2 after ev_ready
ev_param params[EV_PARAMS];
ev_event events[EV_EVENTS];
// Handed out by ev_alloc when the pool is used up. Its state is not EV_EVENT, so ev_add_param and
// ev_free leave it alone, and ev_text prints a fixed message for it.
ev_event overflow = {EV_NO_FREE_EVENT, 0, 0, {}, {}};
char text_buf[EV_TEXT_SIZE];
// Where the next text goes, kept within 0..EV_TEXT_SIZE - 1 by the writers here, so there is room
// for at least a NUL.
size_t pos;
ev_context context;

// The kind word that events and parameters begin with.
uint32_t kind_of(const ev_param* p) { return *reinterpret_cast<const uint32_t*>(p); }
// An ev_param pointer may really point to an ev_event, which is how events nest. Only the first
// word tells them apart, so both types must begin with it.
bool is_event(const ev_param* p) {
  uint32_t k = kind_of(p);
  return k == EV_EVENT || k == EV_NO_FREE_EVENT;
}
ev_event* as_event(ev_param* p) { return reinterpret_cast<ev_event*>(p); }

// The cell stays marked free until the caller sets its kind; a second call before that returns the
// same cell.
ev_param* take_param() {
  for (ev_param& p : params)
    if (p.kind == EV_PT_FREE) return &p;
  return nullptr;
}

// A string parameter whose text is formatted into the buffer; the position
// moves past its NUL.
ev_param* text_param(const char* fmt, va_list ap) {
  // The cell is taken before anything is formatted, so an exhausted pool leaves the buffer as it
  // was.
  ev_param* p = take_param();
  if (!p) return nullptr;
  size_t start = pos;
  size_t room = EV_TEXT_SIZE - pos;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(text_buf + pos, room, fmt, ap);
#pragma GCC diagnostic pop
  if (n < 0) {
    text_buf[pos] = '\0';
    n = 0;
  }
  // vsnprintf returns the length it wanted, not what it wrote: with 10 bytes of room and a result
  // of 25, 9 bytes were used.
  size_t used = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
  // The NUL is kept; at the very end the text is empty but still ended.
  pos = start + used + 1 < EV_TEXT_SIZE ? start + used + 1 : EV_TEXT_SIZE - 1;
  p->kind = EV_PT_STRING;
  // The parameter points into the shared buffer and owns no copy; after ev_buffer_reset new texts
  // overwrite it.
  p->value.s = text_buf + start;
  p->length = 0;
  return p;
}

ev_param* text_paramf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
ev_param* text_paramf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ev_param* p = text_param(fmt, ap);
  va_end(ap);
  return p;
}

const char* text_since(size_t start) { return text_buf + start; }

// A value printed with a checked format, or with the kind's default.
void print_value(const ev_param* p, const char* format) {
  // Indexed by the kind, so the order must follow the EV_PT_ values. Data parameters have no entry
  // and must not be passed here; ev_param_text handles them itself.
  static const char* const defaults[] = {"", "%p", "%f", "%ld", "%lu", "%d", "%u", "%s"};
  char safe[32];
  if (!format || !*format || !ev_format_fits(format, p->kind, safe, sizeof safe))
    ev_format_fits(defaults[p->kind], p->kind, safe, sizeof safe);
  // ev_format_fits writes the conversion as the last character, so it can be read back from there.
  char conv = safe[std::strlen(safe) - 1];
  switch (p->kind) {
    case EV_PT_POINTER: ev_appendf(safe, p->value.p); break;
    case EV_PT_DOUBLE: ev_appendf(safe, p->value.d); break;
    case EV_PT_STRING: ev_appendf(safe, p->value.s); break;
    default:  // the integer kinds: 32-bit values, signed or not by the conversion
      // The length modifiers were dropped from the format, so the argument must be a plain int or
      // unsigned; passing the value in its stored type could mismatch the conversion.
      if (conv == 'd' || conv == 'i')
        ev_appendf(safe, static_cast<int>(p->value.l));
      else
        ev_appendf(safe, static_cast<unsigned>(p->value.u));
      break;
  }
}

}  // namespace

// ---- the buffer ----

ev_context* ev_get_context() { return &context; }
size_t ev_buffer_pos() { return pos; }
char* ev_buffer_at(size_t at) { return text_buf + (at < EV_TEXT_SIZE ? at : EV_TEXT_SIZE - 1); }

void ev_buffer_reset() {
  pos = 0;
  text_buf[0] = '\0';
}

void ev_append(const char* text, size_t n) {
  // One byte is held back for the NUL. Text that does not fit is cut without notice: with 2 bytes
  // of room, 5 bytes are stored as 2.
  size_t room = EV_TEXT_SIZE - 1 - pos;
  if (n > room) n = room;
  std::memcpy(text_buf + pos, text, n);
  pos += n;
  text_buf[pos] = '\0';
}

void ev_append_str(const char* text) { ev_append(text, std::strlen(text)); }

void ev_appendf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t room = EV_TEXT_SIZE - pos;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(text_buf + pos, room, fmt, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (n < 0) {
    text_buf[pos] = '\0';
    return;
  }
  // The position stops on the NUL, not after it as in text_param, so the next append continues the
  // same text.
  pos += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// Formats come out of message texts, and a conversion that does not match the value would make
// vsnprintf read the wrong argument. So the format is taken apart, checked against the kind and
// rebuilt in safe: %-5.2lf for a double becomes %-5.2f.
bool ev_format_fits(const char* format, uint32_t kind, char* safe, size_t size) {
  const char* f = format;
  // The longest result is 14 characters (percent sign, 5 flags, 3 width digits, point, 3 precision
  // digits, conversion) plus the NUL, so 16 bytes are enough.
  if (*f++ != '%' || size < 16) return false;
  std::string_view flags(f, std::strspn(f, "-+ #0"));
  if (flags.size() > 5) return false;
  f += flags.size();
  size_t width = std::strspn(f, "0123456789");
  if (width > 3) return false;
  const char* width_at = f;
  f += width;
  size_t prec = 0;
  const char* prec_at = nullptr;
  if (*f == '.') {
    prec_at = ++f;
    prec = std::strspn(f, "0123456789");
    if (prec > 3) return false;
    f += prec;
  }
  // Length modifiers are dropped: every integer value here is 32 bits.
  if (f[0] == 'h' && f[1] == 'h')
    f += 2;
  else if (f[0] == 'l' && f[1] == 'l')
    f += 2;
  else if (*f == 'h' || *f == 'l' || *f == 'L')
    f++;
  char conv = *f;
  // The conversion must end the format, so %d%s is refused. The test for the NUL is needed because
  // strchr below would find the NUL that ends fits.
  if (!conv || f[1]) return false;
  const char* fits;
  switch (kind) {
    case EV_PT_POINTER: fits = "p"; break;
    case EV_PT_DOUBLE: fits = "fFeEgGaA"; break;
    case EV_PT_LONG:
    case EV_PT_ULONG:
    case EV_PT_INT:
    case EV_PT_UINT: fits = "diuoxX"; break;
    case EV_PT_STRING: fits = "s"; break;
    default: return false;
  }
  // This also refuses a '*' width, which would take an argument of its own: the '*' is then seen
  // as the conversion, or has text after it.
  if (!std::strchr(fits, conv)) return false;
  std::snprintf(safe, size, "%%%.*s%.*s%s%.*s%c", static_cast<int>(flags.size()), flags.data(),
                static_cast<int>(width), width_at, prec_at ? "." : "", static_cast<int>(prec), prec_at ? prec_at : "",
                conv);
  return true;
}

// ---- pools ----

void ev_init(const char* program_path) {
  // Only the first call works; a later one would otherwise wipe events still in use.
  if (state != 0) return;
  al_init(program_path);
  for (ev_param& p : params) p = {};
  for (ev_event& e : events) e = {};
  pos = 0;
  state = 1;
}

void ev_ready() {
  // Has no effect before ev_init, so the states are passed in order.
  if (state == 1) state = 2;
}

// Never returns null: with all events in use the caller gets the overflow event and can carry on
// as usual.
ev_event* ev_alloc(uint32_t code) {
  for (ev_event& e : events) {
    if (e.state == 0) {
      e = {};
      e.state = EV_EVENT;
      e.code = code;
      return &e;
    }
  }
  return &overflow;
}

void ev_free(ev_event* event) {
  // The state test makes a second free of the same event harmless as long as its cell has not been
  // given out again.
  if (!event || event->state != EV_EVENT) return;
  // Nested events are freed too, through ev_param_free and back to here, so an event must not
  // contain itself, not even indirectly.
  for (int i = event->count - 1; i >= 0; i--) ev_param_free(event->params[i]);
  event->state = 0;
  event->count = 0;
}

ev_param* ev_param_new(uint32_t kind, ev_value value, uint16_t length) {
  // A nested event takes no parameter cell: its own pointer is passed on under the parameter type.
  if (kind == EV_EVENT || kind == EV_NO_FREE_EVENT) return reinterpret_cast<ev_param*>(value.e);
  // Wrong kinds become string parameters, so the mistake shows up in the event's text.
  if (kind == EV_PT_FREE) return text_paramf("%s", "Unsupported paramType EV_PT_FREE");
  if (kind > EV_NO_FREE_EVENT) return text_paramf("Unknown param type %d", static_cast<int>(kind));
  ev_param* p = take_param();
  if (!p) return nullptr;
  p->kind = kind;
  // For strings and data only the pointer is stored, so what it points to must last until the
  // event's text has been made.
  p->value = value;
  p->length = kind == EV_PT_DATA ? length : 0;
  return p;
}

ev_param* ev_param_vprintf(const char* fmt, va_list ap) { return text_param(fmt ? fmt : "", ap); }

ev_param* ev_param_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ev_param* p = text_param(fmt ? fmt : "", ap);
  va_end(ap);
  return p;
}

ev_param* ev_param_free(ev_param* param) {
  if (!param) return param;
  // Marking the overflow event free would break it for every later report.
  if (is_event(param))
    ev_free(as_event(param));
  else
    param->kind = EV_PT_FREE;
  return param;
}

ev_event* ev_add_param(ev_event* event, ev_param* param) {
  // A null parameter, as ev_param_new returns when its pool is empty, is ignored here, so callers
  // need not test for it.
  if (!event || !param || event->state != EV_EVENT || event->count >= EV_MAX_PARAMS) return event;
  event->params[event->count] = param;
  // Set by ev_subst_param when the message text refers to the parameter; ev_text appends the ones
  // still at 0.
  event->printed[event->count] = 0;
  event->count++;
  return event;
}

// ---- texts ----

void ev_event_key(char* buf, uint32_t code) {
  // The upper part of the code packs three letters of 5 bits each, with A as 1. For 10910042 it is
  // 1091 = 1 * 1024 + 2 * 32 + 3, so the key is ABC0042: 7 characters and the NUL.
  uint32_t cat = code / 10000;
  std::snprintf(buf, 8, "%c%c%c%04u", static_cast<char>(((cat >> 10) & 31) + 64),
                static_cast<char>(((cat >> 5) & 31) + 64), static_cast<char>((cat & 31) + 64), code % 10000);
}

namespace {

struct key_search {
  const char* key;
  char* out;
};

int match_key(const char* key, const char* text, void* arg) {
  key_search* s = static_cast<key_search*>(arg);
  if (std::strcmp(key, s->key) != 0) return 0;
  // The text is copied into the caller's buffer, which must hold EV_VAR_SIZE bytes.
  std::snprintf(s->out, EV_VAR_SIZE, "%s", text);
  return 1;
}

}  // namespace

void ev_message_text(uint32_t code, char* buf) {
  char key[8];
  ev_event_key(key, code);
  std::snprintf(buf, EV_VAR_SIZE, "%s", key);
  char file[8];
  // The three letters of the key choose the text file: ABC0042 is looked up in EV_ABC.
  std::snprintf(file, sizeof file, "EV_%3.3s", key);
  key_search s = {key, buf};
  if (textfile_search(file, log_current_user().language, match_key, &s) < 1)
    std::snprintf(buf, EV_VAR_SIZE, "%s: Message not found.", key);
}

void ev_subst_param(ev_event* event, int32_t n, const char* format) {
  bool suppress = format && format[0] == '-';
  if (n == 0) {
    char key[8];
    ev_event_key(key, event ? event->code : 0);
    ev_append_str(key);
  } else if (event && n >= 1 && n <= event->count) {
    // Marked even when a '-' format suppresses the output, so that ev_text does not append the
    // parameter after all.
    event->printed[n - 1] = 1;
    if (!suppress) ev_param_text(event->params[n - 1], format);
  } else if (!suppress) {
    // A number without a parameter stays visible in the text, as in $7?.
    ev_appendf("$%d?", n);
  }
}

void ev_expand(const char* text, ev_event* event) {
  const char* p = text;
  while (*p) {
    if (*p != '$') {
      const char* d = std::strchr(p, '$');
      size_t n = d ? static_cast<size_t>(d - p) : std::strlen(p);
      ev_append(p, n);
      p += n;
      continue;
    }
    char c = p[1];
    // A single '$' at the very end is dropped.
    if (c == '\0') break;
    if (c == '$') {
      ev_append("$", 1);
      p += 2;
    } else if (c >= '0' && c <= '9') {
      p++;
      int32_t n = 0;
      // All digits are skipped, but n stops growing once it reaches 100000, so it stays at or
      // below 999999 and cannot overflow.
      for (; *p >= '0' && *p <= '9'; p++)
        if (n < 100000) n = n * 10 + (*p - '0');
      char format[64] = "";
      // Without a closing parenthesis there is no format, and the '(' is copied as ordinary text.
      const char* close = *p == '(' ? std::strchr(p, ')') : nullptr;
      if (close) {
        size_t len = static_cast<size_t>(close - p - 1);
        // A format too long to be a conversion is not one: the default
        // serves, and a leading '-' still suppresses.
        if (len < sizeof format) {
          std::memcpy(format, p + 1, len);
          format[len] = '\0';
        } else {
          format[0] = p[1] == '-' ? '-' : '?';
          format[1] = '\0';
        }
        p = close + 1;
      }
      ev_subst_param(event, n, format);
    } else if (c == '{') {
      const char* close = std::strchr(p + 2, '}');
      char value[EV_VAR_SIZE];
      if (close) {
        char name[EV_VAR_SIZE];
        size_t len = static_cast<size_t>(close - p - 2);
        // A longer name is cut to fit, but p still moves past the brace.
        if (len >= sizeof name) len = sizeof name - 1;
        std::memcpy(name, p + 2, len);
        name[len] = '\0';
        event_format_var(value, name, 1);
        ev_append_str(value);
        p = close + 1;
      } else {
        event_format_var(value, "", 1);
        ev_append_str(value);
        p++;  // the brace is copied as it stands
      }
    } else {
      // Before other characters the '$' is dropped and the character kept.
      ev_append(&p[1], 1);
      p += 2;
    }
  }
  text_buf[pos] = '\0';
}

void ev_param_text(const ev_param* param, const char* format) {
  if (!param) return;
  switch (kind_of(param)) {
    case EV_PT_POINTER:
    case EV_PT_DOUBLE:
    case EV_PT_LONG:
    case EV_PT_ULONG:
    case EV_PT_INT:
    case EV_PT_UINT: print_value(param, format); break;
    case EV_PT_STRING:
      if (param->value.s)
        print_value(param, format);
      else
        ev_append_str("(NULLSTR)");
      break;
    case EV_PT_DATA: ev_append_str(param->value.p ? "Data not implemented" : "(NULLDATA)"); break;
    case EV_EVENT:
    // ev_text also frees the event it prints, so a nested event yields its text only once.
    case EV_NO_FREE_EVENT: ev_text(as_event(const_cast<ev_param*>(param))); break;
    default: break;
  }
}

const char* ev_text(ev_event* event) {
  // The text may start in the middle of the buffer, as it does for a nested event; start marks
  // where this event's own part begins.
  size_t start = pos;
  text_buf[pos] = '\0';
  if (!event) {
    ev_append_str("NULL event");
  } else if (event->state == 0) {
    ev_append_str("Event already free");
  } else if (event->state == EV_NO_FREE_EVENT) {
    ev_appendf("No free event (%d used)", EV_EVENTS);
  } else if (event->state != EV_EVENT) {
    ev_appendf("Invalid event type %u", event->state);
  } else {
    if (event->code != 0) {
      char message[EV_VAR_SIZE];
      ev_message_text(event->code, message);
      if (message[0]) ev_expand(message, event);
    }
    for (int i = 0; i < event->count; i++) {
      if (event->printed[i]) continue;
      // A blank separates the parameter from what precedes it, unless nothing has been written yet
      // or the text ends with a newline.
      if (pos > start && text_buf[pos - 1] != '\n') ev_append(" ", 1);
      ev_param_text(event->params[i], "");
    }
    // The event is used up by printing, and the caller must not touch it afterwards.
    ev_free(event);
  }
  // The position stays on this text's NUL, so a later append lengthens the returned text and a
  // reset lets it be overwritten; use or copy it before that.
  return text_since(start);
}

// ---- error texts ----

const char* al_errno_text() {
  static char buf[256];
  int saved = errno;
  // Cleared so that an EINVAL found after the call can only come from strerror_r, which reports an
  // unknown number that way.
  errno = 0;
  char work[256];
  const char* t = strerror_r(saved, work, sizeof work);
  if (!t || errno == EINVAL) {
    std::snprintf(buf, sizeof buf, "Error %d", saved);
  } else {
    std::snprintf(buf, sizeof buf, "%s", t);
  }
  // Restored so that asking for the text does not change the error for the caller. The text itself
  // lasts until the next call.
  errno = saved;
  return buf;
}

const char* al_win_error_text(int32_t code, char* buf, size_t size) {
  static char own[256];
  // Without a buffer the text goes to a static one, which the next such call overwrites.
  if (!buf || size == 0) {
    buf = own;
    size = sizeof own;
  }
  char work[256];
  const char* t = strerror_r(code, work, sizeof work);
  std::snprintf(buf, size, "%s", t ? t : "");
  return buf;
}

namespace {
// The entry with number 0 is the end mark that kdm_error_text looks for, so this table counts as
// empty.
const kdm_error_pair no_texts[] = {{0, nullptr}};
}  // namespace

const kdm_error_pair* al_no_db_texts() { return no_texts; }

const char* kdm_error_text(int32_t n) {
  static char buf[256];
  if (n == 0) return "";
  // Numbers above 1000 carry a database error shifted by 1000: 1205 prints database error 205.
  if (n > 1000) {
    std::snprintf(buf, sizeof buf, "database error %d", n - 1000);
    return buf;
  }
  for (const kdm_error_pair* p = al_db_error_texts(); p->number != 0; p++) {
    if (p->number == n) {
      std::snprintf(buf, sizeof buf, "%s", p->text ? p->text : "");
      return buf;
    }
  }
  // Not through the log's database error source: that source may well be
  // this function.
  std::snprintf(buf, sizeof buf, "kdm_errno %d", al_vm_db_errno());
  return buf;
}

void ev_reset_for_tests() {
  state = 0;
  for (ev_param& p : params) p = {};
  for (ev_event& e : events) e = {};
  // Rebuilt with its special state, as clearing it like the pool events would make it look like a
  // freed event.
  overflow = {EV_NO_FREE_EVENT, 0, 0, {}, {}};
  pos = 0;
  text_buf[0] = '\0';
  context = {};
  ev_report_reset_for_tests();
}
