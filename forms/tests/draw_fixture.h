// Forms in a real 4GL process against dsrv in process: the form files
// written into the installation, the session's forms, built-ins called
// with arguments, and the form window's rows and cells on dsrv's grid.
#pragma once

#include <deque>
#include <fstream>

#include "forms/frm.h"
#include "forms/frm_field.h"
#include "forms/frm_file.h"
#include "forms/frm_model.h"
#include "forms/tests/arg_symbols.h"
#include "general/lib/al_1/al_path.h"
#include "ui/lib/ds_link/tests/ds_link_fixture.h"
#include "tools/formasm/formasm.h"

namespace linktest {

struct FormShown : LinkTest, arg_symbols {
  static void SetUpTestSuite() {
    LinkTest::SetUpTestSuite();
    builtin_install_list(frm_file_builtins);
    builtin_install_list(frm_field_builtins);
    // Forms before everything else.
    std::ofstream(root + "/lib/fd" + al_version_string() + ".tst") << "f:${ZRE}/forms\n*:${ZRE}/objs\n";
  }
  process_record* proc = nullptr;
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(16);

  // The form file of `name` (language 2) from the form text.
  static void put_form(const std::string& name, const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(formasm_build(text, &bytes, &error)) << error;
    write_file("forms/" + name.substr(0, 6) + "2/" + name.substr(0, 1) + name.substr(3) + "2",
               std::string(bytes.begin(), bytes.end()));
  }
  // dsrv answering from its model; a process of the object with the
  // session's forms.
  void start(std::initializer_list<const char*> codes = {"frmtest"}, const char* object = "ottfrmshow") {
    start_link("ack\n", false, true);
    if (HasFatalFailure()) return;
    proc = spawn(object);
    ASSERT_TRUE(proc);
    std::string list;
    for (const char* c : codes) {
      std::string code = c;
      code.resize(14, ' ');
      list += "xx" + code + "00";
    }
    frm_session_forms(proc, list.data(), list.size());
    switch_to_process(proc);
  }
  fattr* form(int n = 0) { return &frm_block_of(proc)->forms[n]; }
  // A request line without its "pid=.. object=.." header.
  static std::string attrs_of(const std::string& line) {
    size_t at = line.find(' ', line.find("object="));
    return at == std::string::npos ? "" : line.substr(at + 1);
  }
  // A built-in of the table with these arguments: its long result (the
  // first argument's slot; 0 for a call without one).
  int32_t call(const char* name, std::vector<symbol*> args = {}) {
    builtin_fn fn = builtin_lookup(name);
    EXPECT_TRUE(fn) << name;
    if (!fn) return -99;
    symbol* result = lng(0);
    stack[0] = symbol_stack_entry{args.empty() ? result : args[0], nullptr, {}};
    for (size_t i = 0; i < args.size(); i++) stack[i] = symbol_stack_entry{args[i], nullptr, {}};
    symbol_stack_entry* saved = cpu.sym_top;
    cpu.sym_top = stack.data();
    fn(static_cast<int>(args.size()));
    int32_t r = cpu.sym_top[0].sym ? cpu.sym_top[0].sym->value.l : 0;
    cpu.sym_top = saved;
    pump();
    return r;
  }
  void set(const char* var, int32_t v) { put_lval(find_symbol(var), v); }
  void set(const char* var, const char* text) { put_sval(find_symbol(var), text, -1); }

  dsrv_screen& screen() { return srv.session.model.screen; }
  // The window of form n (0: the first).
  dsrv_cwindow& win(int n = 0) {
    dsrv_cwindow* w = dsrv_find_cwindow(screen(), static_cast<int32_t>(form(n)->window));
    EXPECT_TRUE(w);
    static dsrv_cwindow none;
    return w ? *w : none;
  }
  // The rows of form n's window, blanks at the end dropped.
  std::vector<std::string> rows(int n = 0) {
    pump();
    std::vector<std::string> r = dsrv_cells_text(dsrv_cw_cells(screen(), win(n)), win(n).columns);
    for (auto& s : r) s.erase(s.find_last_not_of(' ') + 1);
    return r;
  }
  uint16_t attr_at(int row, int col) {
    const dsrv_cell* c = dsrv_cw_cell(screen(), win(), row, col);
    return c ? c->attr : 0xffff;
  }
  // The current form, its current field the one named.
  void make_current(const char* field = nullptr) {
    frm_set_current_form(proc, form());
    form()->current = field ? find_form_field(form(), field) : nullptr;
    ASSERT_TRUE(!field || form()->current) << field;
  }
};

}  // namespace linktest
