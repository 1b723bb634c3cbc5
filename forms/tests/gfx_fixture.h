// The display-object built-ins' fixture: a real 4GL process of its own
// against dsrv in process (answering from its model, or by script), a
// built-in called with argument symbols of the test's and run again while
// it waits, and dsrv's transcript of what went over the link.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "forms/frm_gfx.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "logic/mir/mir/mr_options.h"

namespace linktest {

struct GfxTest : LinkTest {
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    builtin_install_list(gfx_object_builtins);
    builtin_install_list(gfx_gpart_builtins);
    builtin_install_list(gfx_display_builtins);
    builtin_install_list(gfx_mwindow_builtins);
  }
  process_record* proc = nullptr;
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(64);
  std::deque<symbol> syms;
  std::deque<std::vector<char>> data;
  symbol_stack_entry* saved_top = nullptr;
  int argc = 0;

  void SetUp() override {
    LinkTest::SetUp();
    window_names = 0;
  }
  void TearDown() override {
    if (saved_top) cpu.sym_top = saved_top;
    window_names = 0;
    LinkTest::TearDown();
  }
  // dsrv answering from its model (after the script, when one is given).
  void start(const std::string& script = "ack\n") {
    start_link(script, false, true);
    if (HasFatalFailure()) return;
    proc = spawn();
    ASSERT_TRUE(proc);
    switch_to_process(proc);
    saved_top = cpu.sym_top;
  }

  symbol* sym(uint32_t flags, const char* name = "") {
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = flags;
    s->name = name;
    return s;
  }
  symbol* lng(int32_t v) {
    symbol* s = sym(SYMF_LONG);
    s->value.l = v;
    return s;
  }
  symbol* str(const std::string& text, int32_t size = -1) {
    if (size < 0) size = static_cast<int32_t>(text.size());
    data.emplace_back(static_cast<size_t>(size) + 1, '\0');
    std::memcpy(data.back().data(), text.data(), std::min(text.size(), static_cast<size_t>(size)));
    symbol* s = sym(SYMF_STRING);
    s->value.s = data.back().data();
    s->dims.data = s->value.s;
    s->size = size;
    s->ndims = 1;
    return s;
  }
  symbol* longs(std::vector<int32_t> counts, std::vector<int32_t> values = {}, const char* name = "") {
    int n = static_cast<int>(counts.size());
    data.emplace_back(sizeof(int32_t) * 2 * counts.size() + 16, '\0');
    auto* pairs = reinterpret_cast<int32_t*>(data.back().data());
    int32_t stride = 1;
    for (int i = n - 1; i >= 0; i--) {
      pairs[2 * i] = stride;
      pairs[2 * i + 1] = counts[static_cast<size_t>(i)];
      stride *= counts[static_cast<size_t>(i)];
    }
    data.emplace_back(static_cast<size_t>(stride) * 4 + 8, '\0');
    if (!values.empty()) std::memcpy(data.back().data(), values.data(), std::min(values.size(), size_t(stride)) * 4);
    symbol* s = sym(SYMF_LONG | SYMF_ARRAY, name);
    s->value.p = data.back().data();
    s->dims.pairs = pairs + 2 * n;
    s->ndims = static_cast<int16_t>(n);
    s->size = stride;
    return s;
  }
  static std::vector<int32_t> values_of(const symbol* a) {
    return std::vector<int32_t>(a->value.lp, a->value.lp + a->size);
  }

  // Calls a built-in with these arguments; a wait is run again (after dsrv
  // had its turn) until it is done. The long result.
  int32_t call(const char* name, std::vector<symbol*> args, int* runs = nullptr) {
    builtin_fn fn = builtin_lookup(name);
    EXPECT_TRUE(fn) << name;
    int n = 0;
    for (;;) {
      for (size_t i = 0; i < args.size(); i++) stack[i] = symbol_stack_entry{args[i], nullptr, {}};
      cpu.sym_top = stack.data();
      cpu.ticks = 100;
      fn(static_cast<int>(args.size()));
      n++;
      if (!(cpu.flags & CPU_ENTRY)) break;
      cpu.flags &= ~CPU_ENTRY;
      pump();
      if (n > 20) break;
    }
    if (runs) *runs = n;
    const symbol* r = stack[0].sym;
    return r ? r->value.l : 0;
  }
  // The transcript lines of requests of a type.
  std::vector<std::string> sent(const std::string& type) {
    pump();
    return lines("> 1 " + type + " ");
  }
  // One request line without its "pid=.. object=.." header.
  static std::string attrs(const std::string& line) {
    size_t at = line.find("object=");
    at = line.find(' ', at);
    return at == std::string::npos ? "" : line.substr(at + 1);
  }
};

}  // namespace linktest
