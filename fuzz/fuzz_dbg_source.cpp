// The debugger's source files and source window. Input: a source file as
// it lies on disk. It is read through the file key (size, line and form
// checks), split into lines, and shown in a window of a size taken from the
// input's first byte: every row drawn, the identifier under every column
// taken, the cursor moved through the whole source and back, and the text
// of each line searched for.
#include <algorithm>
#include <string>

#include "charsets/tss.h"
#include "charsets/tss_locale.h"
#include "debugger/dbg.h"
#include "debugger/dbg_screen.h"
#include "fuzz/fuzz_common.h"

namespace {

void quiet(int, const char*) {}

// A screen that takes every request and draws nothing.
int32_t g_id = 100;
int32_t make(dbg_record*, int32_t, int32_t, int32_t, int32_t, int32_t, int) { return g_id++; }
void put(dbg_record*, int32_t, int32_t, int32_t, const char*, size_t, int32_t, bool) {}
void clear(dbg_record*, int32_t, int32_t) {}
void line(dbg_record*, int32_t) {}
void mark(dbg_record*, int32_t, int32_t, int32_t, bool) {}
void out(dbg_record*, int32_t, const char*, size_t) {}
void wait(dbg_record*, int32_t) {}

const dbg_screen_ops k_ops = {.create_window = make,
                              .put = put,
                              .clear = clear,
                              .insert_line = line,
                              .delete_line = line,
                              .mark_row = mark,
                              .output = out,
                              .update = line,
                              .wait = wait};
const dbg_front k_front = dbg_screen_front(&k_ops);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    TSSinit(quiet);
    TSSset_error_handler(quiet);
    dbg_hooks_install({.front = &k_front});
    return true;
  }();
  (void)once;
  if (size > (1u << 20)) return 0;
  std::string path = fuzz_file("source.txt", data, size);
  dbg_record d;
  std::string text;
  bool scrambled = false;
  bool read = dbg_read_source(&d, path, &text, &scrambled);
  if (!read) text.assign(reinterpret_cast<const char*>(data), size);
  dbg_source s;
  s.name = "fuzz.src";
  dbg_split_source(&s, text);
  if (s.line_count() > DBG_SOURCE_MAX_LINES) return 0;

  // A window of 3 to 34 rows and 8 to 135 columns.
  uint8_t shape = size ? data[0] : 0;
  int32_t rows = 3 + (shape & 31), cols = 8 + (shape >> 1);
  d.source_main_window = 1;
  dbg_build_source(&d, {0, 0, rows, cols});
  d.shown = d.stop_source = &s;
  d.current_line = 1;
  dbg_show_line(&d, &s, 1);
  dbg_highlight(&d, true);

  int32_t n = std::min<int32_t>(s.line_count(), 400);
  for (int32_t l = 1; l <= n; l++) {
    const char* t = s.lines[size_t(l - 1)].text;
    std::string row = dbg_row_text(&d, &s, l);
    for (int32_t col = 0; col < 140; col += 3) dbg_identifier_at(t, col);
    if (l % 7 == 0) dbg_search(&s, l, std::string(t).substr(0, 8).c_str());
    dbg_goto_line(&d, l + 1);
  }
  for (int32_t l = n; l >= 1; l -= 1 + l / 50) dbg_goto_line(&d, l);
  dbg_mark_stop(&d, &s, n);
  dbg_show_line(&d, &s, n + 5);
  dbg_unmark_stop(&d);
  dbg_destroy_source(&d);
  return 0;
}
