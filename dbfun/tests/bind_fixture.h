// A 4GL process for the database built-ins without the interpreter: its
// pool, symbol hash and captured fatal errors, over a test dictionary.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/lib/qpd/tests/dd_fixture.h"
#include "dbfun/kdm_fun.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_stack.h"
#include "logic/mir/mir/mr_symbol.h"

// Sets up a process by hand for each test and lets built-ins run on it directly. BindTest replaces
// the globals cpu and proces_header in SetUp and restores them in TearDown; args builds argument
// symbols and a stack, and call points cpu.sym_top at that stack, finds the built-in by name and
// reads its result from slot 0. Use call inside a running BindTest, and keep the args object alive
// while its symbols are in use.
inline std::vector<std::string> g_fatals;

class BindTest : public DictTest {
 protected:
  // Fatal errors are collected in g_fatals instead of ending the process.
  static inline const mr_sys_hooks k_seams = {.fatal_divert = [](const char* t) { g_fatals.emplace_back(t); }};
  static void SetUpTestSuite() { install(std::string(TOLVEX_SOURCE_DIR) + "/dbfun/tests/dict"); }
  void SetUp() override {
    DictTest::SetUp();
    saved_ = cpu;
    caller_ = proces_header;
    pool_ = mal_heap_create(0, 1 << 16);
    // The process record lives in its own pool, so destroying the pool frees it along with what
    // the built-ins allocated there.
    p_ = static_cast<process_record*>(mal_alloc(sizeof(process_record), MAL_GROUP | MAL_ZERO, pool_, nullptr));
    p_->pool = pool_;
    p_->pid = 3;
    proces_header = p_;
    // The registers are cleared before the symbol table is stored in them; the other way round the
    // table would be lost.
    cpu = cpu_registers{};
    cpu.symbols = proc_symbol_hash_create(31);
    g_fatals.clear();
    mr_hooks_install({.sys = &k_seams});
  }
  void TearDown() override {
    mr_hooks_install({});
    // The globals are put back before the pool goes, so that proces_header does not point into
    // freed memory.
    cpu = saved_;
    proces_header = caller_;
    mal_heap_destroy(pool_);
    DictTest::TearDown();
  }
  static symbol* var(const char* name) { return find_symbol(name); }
  // A program variable declared before the binding.
  symbol* declare(uint32_t flags, const char* name) {
    symbol* s = NEW_SYMBOL(p_);
    // The pointer is kept, so the name must outlive the symbol; a string literal does.
    s->name = name;
    s->flags = flags;
    hash_insert(cpu.symbols, s);
    return s;
  }
  static const dd_column& column(const pr_table* e, const char* name) {
    for (int i = 0; i < e->table->ncols; i++)
      if (std::strcmp(e->table->columns[i].name, name) == 0) return e->table->columns[i];
    ADD_FAILURE() << name;
    // ADD_FAILURE does not stop the test, so a reference to some column is still needed.
    return e->table->columns[0];
  }
  static uint8_t* at(pr_table* e, const char* name) { return e->rec + column(e, name).offset; }

  cpu_registers saved_{};
  process_record* caller_ = nullptr;
  process_record* p_ = nullptr;
  uint32_t pool_ = 0;
};

// Plain values for the arguments of a built-in called without the interpreter.
struct args {
  // Room for 12 arguments; set does not check the count.
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(12);
  std::vector<std::unique_ptr<symbol>> owned;
  std::vector<std::unique_ptr<std::string>> texts;
  symbol* text(const std::string& t, const char* name = "") {
    // Held through a pointer, so the address stored in the symbol stays valid when the vector
    // grows.
    texts.push_back(std::make_unique<std::string>(t));
    owned.push_back(std::make_unique<symbol>());
    symbol* s = owned.back().get();
    s->flags = SYMF_STRING;
    s->value.s = texts.back()->data();
    s->dims.data = s->value.s;
    s->ndims = 1;
    s->size = static_cast<int32_t>(t.size());
    s->name = name;
    return s;
  }
  symbol* number(int32_t v) {
    owned.push_back(std::make_unique<symbol>());
    symbol* s = owned.back().get();
    s->flags = SYMF_LONG;
    s->value.l = v;
    s->name = "";
    return s;
  }
  void set(std::initializer_list<symbol*> list) {
    int i = 0;
    for (symbol* s : list) stack[static_cast<size_t>(i++)].sym = s;
    cpu.sym_top = stack.data();
  }
};

// Calls a built-in of a list by name with the arguments; its long result.
inline int32_t call(const builtin_impl* list, const char* name, args& a, std::initializer_list<symbol*> argv) {
  for (const builtin_impl* b = list; b->name; b++)
    if (std::strcmp(b->name, name) == 0) {
      a.set(argv);
      b->fn(static_cast<int>(argv.size()));
      // Reads the result as a long, which suits built-ins that answer through ret_lval.
      return cpu.sym_top[0].sym->value.l;
    }
  ADD_FAILURE() << "no built-in " << name;
  return -99;
}
