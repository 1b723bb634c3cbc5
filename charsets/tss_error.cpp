// The character-set library's one report call: a fixed message table, an
// optional hook that the run time installs, and an abort counter for tracing.
#include "charsets/tss.h"
#include "charsets/tss_int.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Formats a numbered message into a fixed stack buffer and passes it to the installed hook, or
// writes it to standard error when there is none. The hook, one saved hook, the context name and
// the abort countdown are plain file-level variables without locking. Silencing is built on the
// save and restore pair, so it occupies the single saved slot for as long as it lasts.
#define TSS_MSG_ENTRY(name, text) text,
const char* const messages[] = {TSS_MESSAGES(TSS_MSG_ENTRY)};
#undef TSS_MSG_ENTRY
static_assert(sizeof(messages) / sizeof(messages[0]) == TSS_MSG_COUNT);

tss_error_hook cur_hook = nullptr;
tss_error_hook saved_hook = nullptr;
// Needed beside saved_hook because the hook that was saved may itself be null.
bool hook_saved = false;
char context_name[256];

bool abort_read = false;
int8_t abort_count = 0;
bool abort_on = false;

void write_stderr(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// With TSSABORT=3 the count goes 3, 2, 1, 0 and the third report aborts. Unset, empty or zero
// leaves abort_on false.
void read_abort_count() {
  abort_read = true;
  const char* v = al_getenv("TSSABORT");
  if (v && *v) {
    abort_count = static_cast<int8_t>(std::atoi(v));
    abort_on = abort_count > 0;
  }
}

}  // namespace

const char* tss_message_text(int msgno) {
  if (msgno < 0 || msgno >= TSS_MSG_COUNT) return nullptr;
  return messages[msgno];
}

// Appends printf output at `used` in a buffer of `size` bytes; a cut keeps the
// buffer terminated and never leaves half a four-byte character at its end.
static size_t bounded_append(char* buf, size_t size, size_t used, const char* fmt, va_list ap) {
  if (used + 1 >= size) return used;
  int n = std::vsnprintf(buf + used, size - used, fmt, ap);
  if (n < 0) {
    buf[used] = '\0';
    return used;
  }
  if (static_cast<size_t>(n) < size - used) return used + static_cast<size_t>(n);
  // Cut: mark the end so a reader sees the text is incomplete.
  size_t end = size - 1;
  // A lead byte in the last three places has its four-byte character cut off. With size 100, end
  // is 99; a lead byte at 97 would need bytes 97 to 100, so the text ends at 97.
  for (size_t k = end >= 3 ? end - 3 : 0; k < end; ++k)
    if (static_cast<unsigned char>(buf[k]) == TSS_LEAD && k + 4 > end) {
      end = k;
      break;
    }
  buf[end] = '\0';
  // Written only when this call added at least four bytes, so the marker cannot overwrite text
  // that stood before `used`.
  if (end >= used + 4) std::memcpy(buf + end - 4, "...\n", 4);
  return end;
}

static size_t bounded_appendf(char* buf, size_t size, size_t used, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  used = bounded_append(buf, size, used, fmt, ap);
  va_end(ap);
  return used;
}

void tss_error(const char* fname, int flags, int msgno, ...) {
  if (!abort_read) read_abort_count();
  const char* fmt = tss_message_text(msgno);
  bool bad_number = fmt == nullptr;
  // The caller's arguments cannot be matched to an unknown number, so this entry is formatted
  // below with the function's name and that number instead.
  if (bad_number) fmt = messages[52];

  char text[TSS_REPORT_SIZE];
  size_t used = 0;
  text[0] = '\0';
  bool named = fname && *fname;
  if (cur_hook) {
    const char* loc = tss_current_locale_name();
    if (loc)
      used = bounded_appendf(text, sizeof text, used, "(%s) ", loc);
    else if (context_name[0])
      used = bounded_appendf(text, sizeof text, used, "(%s) ", context_name);
    else
      used = bounded_appendf(text, sizeof text, used, "(Unknown locale) ");
  }
  if (named) used = bounded_appendf(text, sizeof text, used, messages[21], fname);
  if (bad_number) {
    used = bounded_appendf(text, sizeof text, used, fmt, "tss_error", msgno);
  } else {
    va_list ap;
    va_start(ap, msgno);
    used = bounded_append(text, sizeof text, used, fmt, ap);
    va_end(ap);
  }

  if (cur_hook)
    cur_hook(flags, text);
  else
    write_stderr(text);

  // Counted after delivery, so the report that triggers the abort has already been passed on.
  if (abort_on) {
    --abort_count;
    if (abort_count < 1) {
      char line[TSS_REPORT_SIZE];
      std::snprintf(line, sizeof line, "%s: tss_error: aborting process...\n", program_name());
      write_stderr(line);
      std::abort();
    }
  }
  // With a hook installed a fatal report returns whenever the hook does, and the caller has to
  // fail by itself.
  if (!cur_hook && (flags & TSS_FATAL)) std::exit(1);
}

void TSSset_error_handler(tss_error_hook hook) { cur_hook = hook; }
tss_error_hook TSSget_error_handler() { return cur_hook; }

void TSSsave_error_handler() {
  // A second save keeps the first hook, so quiet on, on, off ends with the original hook back.
  if (hook_saved) return;
  saved_hook = cur_hook;
  hook_saved = true;
}

tss_error_hook TSSrestore_error_handler() {
  if (!hook_saved) return nullptr;
  tss_error_hook h = saved_hook;
  cur_hook = h;
  saved_hook = nullptr;
  hook_saved = false;
  return h;
}

void TSSset_error_context(const char* text) {
  if (!text) {
    context_name[0] = '\0';
    return;
  }
  al_join(context_name, sizeof context_name, {text});
}

void TSSquiet_handler(int flags, const char* text) {
  if (flags & TSS_FATAL) {
    write_stderr(text);
    std::exit(1);
  }
}

void TSSquiet_errors(int on) {
  if (on) {
    TSSsave_error_handler();
    cur_hook = TSSquiet_handler;
  } else {
    TSSrestore_error_handler();
  }
}

void tss_error_reset_abort() {
  abort_read = false;
  abort_count = 0;
  abort_on = false;
}
