// The event variables of message texts: ${name} and ${name:format}.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_event.h"
#include "general/lib/al_1/al_event_int.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_log_int.h"

namespace {


// Turns the text inside ${name} or ${name:format} into a value of at most 255 characters.
// event_format_var splits the text at the first colon, looks the name up in vars, checks its scope
// and passes the row's index to value_of, whose case labels are those indexes. The values come
// from the event context, the run time's hooks, the log layer's current user and the process
// itself. A variable without a value gives an empty text or a fixed word such as <Unknown>, and a
// name outside the table is looked up in the environment.
struct var_row {
  const char* name;
  int scope;
};

// By id; the order is the look-up order.
const var_row vars[] = {
    {"win", 0},       {"winnt", 0},     {"prog", 0},       {"portset", 0},    {"portno", 0},
    {"portdate", 0},  {"machineid", 0}, {"osrel", 0},      {"dbmsrel", 0},    {"session", 1},
    {"keyword", 1},   {"source", 1},    {"line", 1},       {"level", 1},      {"event", 1},
    {"category", 1},  {"evnum", 1},     {"date", 1},       {"time", 1},       {"pid", 1},
    {"user", 1},      {"utype", 1},     {"lang", 1},       {"tty", 1},        {"locale", 1},
    {"tss", 1},       {"nls", 1},       {"uid", 1},        {"euid", 1},       {"gid", 1},
    {"egid", 1},      {"errno", 1},     {"errnostr", 1},   {"kdmerror", 1},   {"kdmerrstr", 1},
    {"winerror", 1},  {"wsaerror", 1},  {"msg", 1},        {"data", 1},       {"stacktrace", 1},
    {"cwd", 1},       {"filter", 2},    {"file", 2},       {"oldfile", 2},
};
constexpr int VAR_COUNT = sizeof vars / sizeof vars[0];
// The case labels in value_of are row indexes: "level" is row 13, hence case 13. A row inserted in
// the middle shifts the cases after it. This check notices a changed count, but not a changed
// order.
static_assert(VAR_COUNT == 44);

const char* const level_names[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

// Null counts as an empty text, so callers can pass on a missing value unchecked.
void put(char* buf, const char* text) { std::snprintf(buf, EV_VAR_SIZE, "%s", text ? text : ""); }

void portset(char* buf, int item) { put(buf, al_portset_info(item)); }

// Only the last character of the format chooses the form. For level 2, "c" gives "W", "d" gives
// "2" whatever width is asked for, and "%-8s" pads "WARNING" to eight characters. Anything else
// gives the plain name. A level outside 0..4 has an empty name but still prints as a number.
void level_text(char* buf, const ev_context& c, const char* format) {
  const char* name = c.level >= 0 && c.level <= 4 ? level_names[c.level] : "";
  size_t n = format ? std::strlen(format) : 0;
  char last = n ? format[n - 1] : '\0';
  char safe[32];
  if (last == 'c') {
    std::snprintf(buf, EV_VAR_SIZE, "%.1s", name);
  } else if (last == 'd') {
    std::snprintf(buf, EV_VAR_SIZE, "%d", c.level);
  } else if (last == 's' && ev_format_fits(format, EV_PT_STRING, safe, sizeof safe)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, EV_VAR_SIZE, safe, name);
#pragma GCC diagnostic pop
  } else {
    put(buf, name);
  }
}

void time_text(char* buf, const ev_context& c, const char* format, const char* def) {
  const char* f = format && *format ? format : def;
  size_t n = al_tz_strftime(buf, EV_VAR_SIZE, f, &c.time);
  // A length of 0 or one that does not fit leaves an empty text, whatever the formatter wrote
  // before.
  buf[n < EV_VAR_SIZE ? n : 0] = '\0';
}

// The lines of the stack-trace file one after the other.
void stack_trace(char* buf, const char* path) {
  buf[0] = '\0';
  if (!path) return;
  FILE* f = std::fopen(path, "re");
  if (!f) return;
  size_t used = 0;
  char line[EV_VAR_SIZE];
  while (used + 1 < EV_VAR_SIZE && std::fgets(line, sizeof line, f)) {
    int n = std::snprintf(buf + used, EV_VAR_SIZE - used, "%s", line);
    if (n < 0) break;
    // snprintf returns the length it wanted, not what it wrote. With 200 used and a line of 100,
    // 55 characters go in and used becomes 255, which ends the loop.
    used += static_cast<size_t>(n) < EV_VAR_SIZE - used ? static_cast<size_t>(n) : EV_VAR_SIZE - 1 - used;
  }
  std::fclose(f);
}

void locale_names(const char** set, const char** locale) {
  *set = *locale = nullptr;
  al_vm_locale_names(set, locale);
  // The hook may leave either name null, and both are printed with %s later.
  if (!*set) *set = "";
  if (!*locale) *locale = "";
}

// The value of variable id into buf.
void value_of(int id, char* buf, const char* format) {
  const ev_context& c = *ev_get_context();
  char key[8];
  // Ids that only break, and those that reach the default, keep this empty text.
  buf[0] = '\0';
  switch (id) {
    case 0:
    case 1:
    case 37:
    case 38: break;
    case 2: put(buf, al_progname()); break;
    case 3: portset(buf, 8); break;
    case 4: portset(buf, 0); break;
    case 5: portset(buf, 1); break;
    case 6: portset(buf, 3); break;
    case 7: portset(buf, 4); break;
    case 8: portset(buf, 7); break;
    case 9: put(buf, c.session ? c.session() : ""); break;
    case 10: put(buf, c.keyword && c.keyword_flag == -1 ? c.keyword : "<Unknown>"); break;
    case 11: put(buf, c.source ? c.source : "<Unknown>"); break;
    case 12: std::snprintf(buf, EV_VAR_SIZE, "%d", c.line); break;
    case 13: level_text(buf, c, format); break;
    case 14: ev_event_key(buf, c.code); break;
    case 15:
      ev_event_key(key, c.code);
      std::snprintf(buf, EV_VAR_SIZE, "%.3s", key);
      break;
    // The number is the code's last four decimal digits: code 120042 gives "0042".
    case 16: std::snprintf(buf, EV_VAR_SIZE, "%04u", c.code % 10000); break;
    case 17: time_text(buf, c, format, "%y-%m-%d"); break;
    case 18: time_text(buf, c, format, "%H:%M:%S"); break;
    case 19: std::snprintf(buf, EV_VAR_SIZE, "%d", static_cast<int>(getpid())); break;
    case 20: put(buf, log_current_user().name); break;
    case 21: std::snprintf(buf, EV_VAR_SIZE, "%c", log_current_user().type); break;
    case 22: std::snprintf(buf, EV_VAR_SIZE, "%c", log_current_user().language); break;
    case 23: put(buf, log_current_user().tty); break;
    case 24:
    case 25:
    case 26: {
      const char *set, *locale;
      locale_names(&set, &locale);
      if (id == 24)
        std::snprintf(buf, EV_VAR_SIZE, "%s/%s", set, locale);
      else
        put(buf, id == 25 ? set : locale);
      break;
    }
    case 27:
    case 28:
    case 29:
    case 30: put(buf, "0"); break;
    case 31: std::snprintf(buf, EV_VAR_SIZE, "%d", c.error); break;
    case 32:
      if (c.error) {
        // al_errno_text reads errno itself, so the context's error is put there for the call and
        // the caller's errno comes back afterwards.
        int saved = errno;
        errno = c.error;
        std::snprintf(buf, EV_VAR_SIZE, "Errno %d (%s)", c.error, al_errno_text());
        errno = saved;
      } else {
        put(buf, "Errno 0");
      }
      break;
    case 33:
    case 34: {
      const char* ignored;
      int32_t kdm = log_db_error(&ignored);
      if (id == 33)
        std::snprintf(buf, EV_VAR_SIZE, "%d", kdm);
      else if (kdm)
        std::snprintf(buf, EV_VAR_SIZE, "kdm_errno %d (%s)", kdm, kdm_error_text(kdm));
      else
        put(buf, "kdm_errno 0");
      break;
    }
    // The last system and socket errors are both errno here.
    case 35:
    // Read live at this moment, unlike ${errno}, which shows the error stored in the context.
    case 36: std::snprintf(buf, EV_VAR_SIZE, "%d", errno); break;
    case 39: stack_trace(buf, c.stack_trace_path); break;
    case 40:
      // A path that does not fit into 256 bytes makes getcwd fail and gives an empty text.
      if (!getcwd(buf, EV_VAR_SIZE)) buf[0] = '\0';
      break;
    default: break;
  }
}

}  // namespace


// The format stays a pointer into text while buf is already being written, so the two must not
// overlap. Names are compared in full and with case.
void event_format_var(char* buf, const char* text, int highest_scope) {
  char name[EV_VAR_SIZE];
  const char* colon = std::strchr(text, ':');
  size_t len = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  if (len >= sizeof name) len = sizeof name - 1;
  std::memcpy(name, text, len);
  name[len] = '\0';
  const char* format = colon ? colon + 1 : nullptr;
  for (int id = 0; id < VAR_COUNT; id++) {
    if (std::strcmp(vars[id].name, name) != 0) continue;
    if (vars[id].scope > highest_scope)
      std::snprintf(buf, EV_VAR_SIZE, "${%.*s: invalid scope}", static_cast<int>(EV_VAR_SIZE - 20), name);
    else
      value_of(id, buf, format);
    return;
  }
  // A format after the colon has no effect here, and an unset variable gives an empty text.
  put(buf, al_getenv(name));
}
