// The protocol library's texts, formatting and reports.
#include "ui/lib/ds_1/ds_text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "charsets/tss.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_conv.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_log.h"
#include "ui/lib/ds_1/ds.h"

// The defaults are in force from the start, so that a report before the
// first load (a table check, a stray call) has its text.
const char* ds_texts[DS_NUM_TEXTS] = {
#define DS_X(n, name, text) text,
    DS_TEXTS(DS_X)
#undef DS_X
};

// Made from the same list as ds_texts, so row n points to slot n. The default stands beside the
// slot, and DsTextKeyword compares with both.
text_entry ds_text_table[DS_NUM_TEXTS + 1] = {
#define DS_X(n, name, text) {"key", &ds_texts[n], text},
    DS_TEXTS(DS_X)
#undef DS_X
    {nullptr, nullptr, nullptr}};

namespace {

bool defaults_installed;
// 0 stands for no language loaded yet, so DsLoadTexts(0) does nothing at the start.
char loaded_language;

// The state's outputs, or the standard error stream. Text goes out in the
// external character set.
void to_stderr(const char* text) {
  // Before a character set is loaded, every byte stands for itself.
  std::string ext;
  // Stays negative without a character set and becomes negative when the conversion fails; either
  // way the text goes out unconverted.
  int32_t n = -1;
  if (tss_cur_set) {
    // Room for four external bytes per internal byte and the NUL: a 10-byte text gets 41.
    ext.assign(std::strlen(text) * 4 + 1, '\0');
    n = TSStssmbs2extmbs(ext.data(), text);
  }
  std::fputs(n >= 0 ? ext.c_str() : text, stderr);
  std::fflush(stderr);
}
void default_log(const char* text) { to_stderr(text); }
// The report already contains the text, so the third argument is not needed here.
void default_message(int, const char* report, const char*) { to_stderr(report); }
const ds_output default_output = {default_log, default_message};

const ds_output& output_of(const ds_state& st) { return st.output ? *st.output : default_output; }

// Declared separately because GCC does not accept the attribute behind the declarator of a
// definition.
int32_t format(char* out, int32_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int32_t format(char* out, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int32_t n = ds_vformat(out, size, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace

int32_t ds_vformat(char* out, int32_t size, const char* fmt, va_list ap) {
  if (size <= 0) return 0;
  // The format with every '%' inside a four-byte character protected.
  size_t flen = std::strlen(fmt) + 1;
  char stack_fmt[1100];
  std::string heap_fmt;
  char* f = stack_fmt;
  if (flen > sizeof stack_fmt) {
    heap_fmt.assign(flen, '\0');
    f = heap_fmt.data();
  }
  TSScopy_fmt(f, fmt, static_cast<int32_t>(flen), 1);
  int n = std::vsnprintf(out, static_cast<size_t>(size), f, ap);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length it wanted, not the length written. With size 256 and a 300-byte
  // result, len becomes 255, and the cut below may shorten it further to keep a four-byte
  // character whole.
  int32_t len = n >= size ? size - 1 : n;
  if (n >= size) {
    len = static_cast<int32_t>(al_quad_cut(out, static_cast<size_t>(len)));
    out[len] = '\0';
  }
  // Back to '%' where the protection stood (TSScopy_fmt mode 0, in place).
  for (int32_t i = 0; i + 3 < len; i++)
    if (al_quad_lead(out[i])) {
      // Only bytes inside a four-byte character are changed back; a \x01 elsewhere in the text
      // stays.
      for (int k = 1; k <= 3; k++)
        if (out[i + k] == '\x01') out[i + k] = '%';
      // Together with the loop's i++ this steps over the whole character.
      i += 3;
    }
  return len;
}

const char* DsText(ds_state& st, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // No argument may point into st.text_area, since the output would overwrite it while it is being
  // read.
  ds_vformat(st.text_area, sizeof st.text_area, fmt, ap);
  va_end(ap);
  return st.text_area;
}

const char* DsTextKeyword(const char* text) {
  if (!text) return nullptr;
  // Compares addresses, so a text that DsText has formatted is not found, even when it came from a
  // table entry. DsReport then uses "DS_NOKEYWORD".
  for (const text_entry* e = ds_text_table; e->key; e++)
    if (e->def == text || *e->slot == text) return e->key;
  return nullptr;
}

void DsInitTexts() {
  if (defaults_installed) return;
  defaults_installed = true;
  deftext_load(ds_text_table);
}

void DsLoadTexts(char language) {
  // Loading the same language again costs only this test.
  if (language == loaded_language) return;
  DsInitTexts();
  hashtext(ds_text_table, "ds", language);
  loaded_language = language;
}

// The texts in force and defaults_installed stay as they are; only the next DsLoadTexts is made to
// load again.
void ds_texts_forget_language() { loaded_language = 0; }

void DsReport(ds_state& st, const char* file, int line, const char* function, int severity, const char* keyword,
              const char* text) {
  if (!keyword) keyword = "DS_NOKEYWORD";
  if (!text) text = "";
  Log_mesg(file, line, keyword, severity == DS_WARNING ? uint32_t(LOG_WARN) : 0u, "%s", text);
  // A local buffer, because text is often the result of DsText and using the state's area here
  // would overwrite it.
  char report[512];
  int32_t n = format(report, sizeof report, DsTxt(DS_TX_error_in), function ? function : "");
  // The placeholder keyword goes to the central log but is left blank in the report.
  const char* shown = std::strcmp(keyword, "DS_NOKEYWORD") == 0 ? "" : keyword;
  // Continues on the NUL of the first part. n is at most 511, so at least one byte is left.
  format(report + n, static_cast<int32_t>(sizeof report) - n, DsTxt(DS_TX_report_file), shown, file ? file : "",
         line, text);
  output_of(st).message(severity, report, text);
}

void DsError(ds_state& st, const char* file, int line, const char* function, const char* text) {
  DsReport(st, file, line, function, DS_ERROR, DsTextKeyword(text), text);
}

void DsWarning(ds_state& st, const char* file, int line, const char* function, const char* text) {
  DsReport(st, file, line, function, DS_WARNING, DsTextKeyword(text), text);
}

void DsLog(ds_state& st, const char* fmt, ...) {
  char line[1088];
  va_list ap;
  va_start(ap, fmt);
  ds_vformat(line, sizeof line, fmt, ap);
  va_end(ap);
  output_of(st).log(line);
}

void DsDebugPrintf(ds_state& st, const char* keyword, const char* fmt, ...) {
  char line[1088];
  int32_t n = format(line, sizeof line, "(%4d)%s:\t", st.debug_counter++, keyword ? keyword : "");
  va_list ap;
  va_start(ap, fmt);
  // The prefix and the text share the 1088 bytes, so a long keyword leaves less room for the text.
  ds_vformat(line + n, static_cast<int32_t>(sizeof line) - n, fmt, ap);
  va_end(ap);
  to_stderr(line);
}

void DsSetErrorCallback(ds_state& st, void (*callback)(const char* text)) { st.error_callback = callback; }

void DsErrorCallback(ds_state& st, const char* text) {
  if (!st.error_callback) return;
  // Set before the call, so the callback already sees the flag.
  st.error = true;
  st.error_callback(text);
}
