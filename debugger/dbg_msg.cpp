// The debugger's numbered messages and its writes into the command output:
// every part of the debugger reports through these.
#include <cstdio>
#include <cstring>

#include "debugger/dbg_int.h"

// Turns message numbers into text and passes it, like other debugger output, to the front
// installed in dbg_front_table. Until a front is set, dbg_write drops its text and dbg_more
// answers -1, so callers need no check of their own. Formatting uses fixed buffers and cuts longer
// results.
const dbg_front* dbg_front_table = nullptr;

namespace {

// S stands for the text argument and D for the number, in the order the format uses them. A row
// whose placeholders disagree makes snprintf read the wrong arguments.
enum arg_order { N, S, D, SD, DS };

struct message {
  int number;
  bool error;
  const char* text;
  arg_order order;
};

#define DBG_MESSAGE_ROW(n, e, t, o) {n, e != 0, t, o},
const message k_messages[] = {DBG_MESSAGES(DBG_MESSAGE_ROW)};
#undef DBG_MESSAGE_ROW

// The first row with the number wins if one occurs twice.
const message* find_message(int n) {
  for (const message& m : k_messages)
    if (m.number == n) return &m;
  return nullptr;
}

}  // namespace

std::string debug_message_text(const char* text, int32_t number, int n) {
  const message* m = find_message(n);
  if (!m) return "\aMessage not found";
  const char* t = text ? text : "";
  char buf[1400];
  switch (m->order) {
    // Printed through "%s", so a percent sign in such a message stays as it is.
    case N: std::snprintf(buf, sizeof buf, "%s", m->text); break;
    // The formats come from the table above, each with the placeholders
    // its order names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    case S: std::snprintf(buf, sizeof buf, m->text, t); break;
    case D: std::snprintf(buf, sizeof buf, m->text, int(number)); break;
    case SD: std::snprintf(buf, sizeof buf, m->text, t, int(number)); break;
    case DS: std::snprintf(buf, sizeof buf, m->text, int(number), t); break;
#pragma GCC diagnostic pop
  }
  // Errors ring the bell through a leading "\a".
  return std::string(m->error ? "\a" : "") + buf;
}

void debug_message(dbg_record* d, const char* text, int32_t number, int n) {
  dbg_write(d, "\n\r " + debug_message_text(text, number, n));
}

void dbg_write(dbg_record* d, std::string_view text) {
  if (d && dbg_front_table && dbg_front_table->output) dbg_front_table->output(d, text.data(), text.size());
}

static std::string format_args(const char* fmt, va_list ap) {
  char buf[2048];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return {};
  // vsnprintf returns the full length even when it cut the text: 3000 characters come back as the
  // 2047 that fit.
  return std::string(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

std::string dbg_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string t = format_args(fmt, ap);
  va_end(ap);
  return t;
}

void dbg_print(dbg_record* d, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string t = format_args(fmt, ap);
  va_end(ap);
  dbg_write(d, t);
}

int dbg_more(dbg_record* d, int32_t* counter, size_t length) {
  if (!d || !dbg_front_table || !dbg_front_table->more) return -1;
  return dbg_front_table->more(d, counter, length);
}
