// Event reports: the layer through which the central log reports to the
// system log in event mode, and the error texts that log blocks carry.
//
// An event (pool of 16, plus one overflow event handed out when all are in
// use) holds up to 16 typed parameters (pool of 256). Its text is composed in
// one 4096-byte buffer: the message text of its code, from the category's
// text file with $n and ${var} substituted, then the parameters not yet
// printed, each after a blank. event_report hands the text to the message
// library ("libveskmsg.so", found along the shared-library path) and empties
// the buffer, so the buffer holds the texts of one report at a time.
//
// An event and a parameter begin with the same kind word: an event given to
// ev_param_new with kind 9 (or the overflow event with 10) stands in a
// parameter's place, and its whole text is printed there.
//
// Bounds: every append to the text buffer and to a variable's 256-byte
// value is cut to fit; a format from a message file is applied only when it
// is one conversion that fits the parameter's kind, else the kind's default.
// Nothing here allocates. One thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Parameter kinds; an event's state word takes the values 0, 9 and 10.
enum : uint32_t {
  EV_PT_FREE = 0,
  EV_PT_POINTER = 1,
  EV_PT_DOUBLE = 2,
  EV_PT_LONG = 3,
  EV_PT_ULONG = 4,
  EV_PT_INT = 5,
  EV_PT_UINT = 6,
  EV_PT_STRING = 7,
  EV_PT_DATA = 8,
  EV_EVENT = 9,
  EV_NO_FREE_EVENT = 10,
};

constexpr int EV_EVENTS = 16;
constexpr int EV_PARAMS = 256;
constexpr int EV_MAX_PARAMS = 16;  // per event
constexpr size_t EV_TEXT_SIZE = 4096;
constexpr size_t EV_VAR_SIZE = 256;

struct ev_event;

union ev_value {
  int32_t l;
  uint32_t u;
  double d;
  const void* p;
  const char* s;
  ev_event* e;
};

struct ev_param {
  uint32_t kind;  // EV_PT_FREE: a free record
  ev_value value;
  uint16_t length;  // EV_PT_DATA only
};

struct ev_event {
  uint32_t state;  // 0 free, EV_EVENT in use, EV_NO_FREE_EVENT the overflow event
  uint32_t code;   // category * 10000 + number; 0: no message text
  int32_t count;
  ev_param* params[EV_MAX_PARAMS];  // a slot may hold an event (kind 9 or 10)
  int32_t printed[EV_MAX_PARAMS];
};

// Start-up: once per run (state 0 -> 1) starts the system layer with the
// argument vector's program path and frees every record; ev_ready: 1 -> 2.
void ev_init(const char* program_path);
void ev_ready();

// The first free event, in use with the code; the overflow event when all
// 16 are taken.
ev_event* ev_alloc(uint32_t code);
// Frees an event in use and its parameters (last to first); others are left.
void ev_free(ev_event* event);

// A parameter of a kind. Kinds 9 and 10 return value.e itself. Kind 0 gives
// the text "Unsupported paramType EV_PT_FREE", a kind above 10 the text
// "Unknown param type %d". Null when all 256 records are in use.
ev_param* ev_param_new(uint32_t kind, ev_value value, uint16_t length = 0);
// A string parameter formatted into the text buffer (cut to what is left).
ev_param* ev_param_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
ev_param* ev_param_vprintf(const char* fmt, va_list ap);
// Marks the record free (an event in a parameter's place is freed as an
// event); null is ignored. Returns the parameter.
ev_param* ev_param_free(ev_param* param);
// Appends to an event in use with fewer than 16 parameters; null, a full or
// another event is left as it is. Returns the event.
ev_event* ev_add_param(ev_event* event, ev_param* param);

// Composes the event's text at the buffer position and frees the event.
const char* ev_text(ev_event* event);
// Reports the event with a severity (below 0 and 3 up: error, 0 and 1:
// information, 2: warning) and frees it and the extra parameter. The
// library's result, 0 when it was not called.
int event_report(int32_t severity, ev_event* event, ev_param* extra);
// The system event type of a severity: 1 error, 2 warning, 4 information.
int32_t ev_event_type(int32_t severity);

// The code's seven-character key ("ABC0042") into buf (at least 8 bytes).
void ev_event_key(char* buf, uint32_t code);
// The message text of a code in the user's language into buf (256 bytes),
// or the key and ": Message not found.".
void ev_message_text(uint32_t code, char* buf);
// Appends the expanded message text at the buffer position.
void ev_expand(const char* text, ev_event* event);
// Appends what "$n" (with an optional format) stands for.
void ev_subst_param(ev_event* event, int32_t n, const char* format);
// Appends one parameter's text; an empty format means the kind's default.
void ev_param_text(const ev_param* param, const char* format);
// The value of "name" or "name:format" into buf (256 bytes). A variable of
// a scope above `highest_scope` gives "${name: invalid scope}"; an unknown
// name the environment variable's value.
void event_format_var(char* buf, const char* text, int highest_scope);

// Error texts. al_errno_text: the current errno's text ("Error %d" when the
// C library has none); errno is kept. al_win_error_text: the text of a
// system error code (errno values here) into buf (static when null).
const char* al_errno_text();
const char* al_win_error_text(int32_t code, char* buf, size_t size);
// "" for 0; "database error %d" with n - 1000 above 1000; the table's text;
// else "kdm_errno %d" with the current database error number (the run
// time's, al_vm_db_errno). One static buffer.
const char* kdm_error_text(int32_t n);

// The database error texts: pairs ended by number 0, the first pair with the
// number winning (al_db_error_texts; empty by default).
struct kdm_error_pair {
  int32_t number;
  const char* text;
};

// The character-set and locale names of ${locale}, ${tss} and ${nls} come
// from the run time (al_vm_locale_names); each may stay null.
