// Run-time expressions: a compiler that turns a text into a self-contained
// block of tokens, and an evaluator that parses that block anew on every
// evaluation and computes a long, a double, a string or a truth value.
//
// Ownership: a block is one allocation made by the caller's allocator; its
// records refer to their strings, names and patterns by offsets from the
// start of the block, so it may be copied, moved or placed in shared memory
// as a whole. All evaluator state is process-wide and single-threaded; an
// evaluation cannot be started from inside a callback of another one.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 no expression (failed to compile), 1 constant false, 2 constant true,
// anything else the address of a token block.
using expr_handle = uintptr_t;
enum : expr_handle { EXPR_NONE = 0, EXPR_FALSE = 1, EXPR_TRUE = 2 };

// One record of a token block. `value` holds the integer (259), the double
// (260) or, for 257, 258 and 261, the offset of the text or compiled
// pattern from the start of the block.
struct expr_token {
  int32_t code;
  int32_t unused;
  union {
    int32_t number;
    double real;
    uint64_t offset;
  } value;
};
static_assert(sizeof(expr_token) == 16);

// Kinds of values.
enum : int32_t { EXPR_LONG = 1, EXPR_DOUBLE = 2, EXPR_STRING = 3 };

constexpr int EXPR_MAX_INDEX = 4;  // indexes a name cell carries (the length takes the fifth slot)

// A value cell: parser values, the result and callback arguments. In a name
// cell `text` is the lower-cased name, `index` the indexes followed by the
// length (-1 when none was written) and `index_count` the number of indexes.
struct expr_value {
  int32_t kind;
  const char* text;
  int32_t number;
  double real;
  int16_t index[5];
  int16_t index_count;
};

// The value of `$$`: the integer (kind 1), the double (kind 2) or the string
// (kind 3) of the current evaluation.
union expr_dollar {
  int32_t number;
  double real;
  const char* text;
  uint64_t raw;
};
inline expr_dollar expr_dollar_long(int32_t v) { expr_dollar d{}; d.number = v; return d; }
inline expr_dollar expr_dollar_double(double v) { expr_dollar d{}; d.real = v; return d; }
inline expr_dollar expr_dollar_string(const char* v) { expr_dollar d{}; d.text = v; return d; }

// ---- compiling ----
using expr_allocator = void* (*)(size_t size);
// Compiles a NUL-terminated internal text. Never returns 0: callers that
// find expr_errno set afterwards free the block and keep 0. Cost: one pass
// over the text, two work areas sized from it, one call of `alloc`.
expr_handle expr_compile(const char* text, expr_allocator alloc);
// Clears the raw length of string results and frees a block (mal_free)
// unless the handle is 0, 1 or 2.
void expr_free(expr_handle h);
// The end of a block (one past its last byte), for copying it whole.
size_t expr_block_size(expr_handle h);
// Set by the start-up's dbgyy switch: compile traces on standard error.
extern int expr_debug_yy;

// ---- evaluating ----
// Each answers constant handles without parsing. A syntax error gives 0.
double expr_eval_double(expr_handle h, int32_t dollar_kind, expr_dollar dollar);
int32_t expr_eval_long(expr_handle h, int32_t dollar_kind, expr_dollar dollar);
int32_t expr_eval_bool(expr_handle h, int32_t dollar_kind, expr_dollar dollar);
// Writes the result as text into out (size bytes, NUL included; a raw
// result is exactly its raw length and has no NUL) and returns its kind, or
// 0 when there is no valid result. A result that does not fit is reported,
// sets expr_errno to -1, empties out and returns 0.
int32_t expr_eval_string(expr_handle h, char* out, size_t size, int32_t dollar_kind, expr_dollar dollar);

// 0 untouched, -1 after an expression error, else a pattern error number.
// Set and never cleared by the language; callers clear it before use.
extern int32_t expr_errno;

// ---- variable callbacks ----
using expr_assign_fn = void (*)(expr_value* name, expr_value* value);
using expr_get_fn = void (*)(expr_value* result, expr_value* name);
using expr_bound_fn = void (*)(expr_value* result, expr_value* name);
using expr_error_hook = int (*)(const char* text);

// ---- the host: its variables and its messages ----
// The language calls up to its host (the 4GL variables of the built-in
// library) through one const table that the program's start-up installs
// once. A null slot is no host: a variable is then an unknown symbol, and
// a message goes to the log's standard error channel. The get slot is never
// null: without a host it holds the language's own, which reports every
// name as unknown.
struct expr_host_hooks {
  expr_assign_fn assign;
  expr_get_fn get;
  expr_bound_fn fmin;
  expr_bound_fn fmax;
  expr_error_hook error;  // gets each message; its result is expr_error's
};
struct expr_hooks {
  const expr_host_hooks* host;
};
// Installs every table at once (null: the defaults). Cost: a copy.
void expr_hooks_install(const expr_hooks& h);
struct expr_hook_tables {
  expr_host_hooks host;
};
// Hidden: every program links the language in whole, so each evaluation's
// reads of the table need no address from the global offset table.
extern expr_hook_tables expr_hook_live __attribute__((visibility("hidden")));

// The variables of the evaluations made while it lives: each callback that
// is not null replaces the host's; the host's come back at its end.
class expr_vars_scope {
 public:
  expr_vars_scope(expr_assign_fn assign, expr_get_fn get, expr_bound_fn fmin = nullptr, expr_bound_fn fmax = nullptr)
      : saved_(expr_hook_live.host) {
    expr_host_hooks& h = expr_hook_live.host;
    if (assign) h.assign = assign;
    if (get) h.get = get;
    if (fmin) h.fmin = fmin;
    if (fmax) h.fmax = fmax;
  }
  ~expr_vars_scope() {
    expr_host_hooks& h = expr_hook_live.host;
    h.assign = saved_.assign;
    h.get = saved_.get;
    h.fmin = saved_.fmin;
    h.fmax = saved_.fmax;
  }
  expr_vars_scope(const expr_vars_scope&) = delete;
  expr_vars_scope& operator=(const expr_vars_scope&) = delete;

 private:
  expr_host_hooks saved_;
};

// The messages made while it lives go to hook (null: to the log).
class expr_error_scope {
 public:
  explicit expr_error_scope(expr_error_hook hook) : saved_(expr_hook_live.host.error) {
    expr_hook_live.host.error = hook;
  }
  ~expr_error_scope() { expr_hook_live.host.error = saved_; }
  expr_error_scope(const expr_error_scope&) = delete;
  expr_error_scope& operator=(const expr_error_scope&) = delete;

 private:
  expr_error_hook saved_;
};

// ---- the work area of one evaluation (for the get and bound callbacks) ----
constexpr size_t EXPR_WORK_CAPACITY = 131071;
// Copies n bytes and a NUL to the current position and moves past the NUL:
// the copy, or null (nothing written) when the room left is too small.
char* expr_work_put(const char* text, size_t n);
// Room left in bytes.
size_t expr_work_room();
// The raw length of the string result: n bytes, which may hold NULs. A
// negative n is reported and gives 0.
void yy_set_binary_length(int32_t n);
void expr_reset_strlen();
int32_t expr_raw_length();

// ---- messages ----
// Formats a message (at most 4160 bytes; longer ones are cut). The error
// slot gets it and its result is returned; without one it goes to the log's
// standard error channel and 0 is returned.
int expr_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
