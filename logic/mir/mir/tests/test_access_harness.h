// A process for calling built-ins without the interpreter: a symbol stack,
// a string stack, captured fatal errors and messages, and symbols whose
// storage the harness owns.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/tests/test_vm_wire.h"

struct access_harness {
  static inline std::vector<std::string>* fatals;
  static inline std::vector<std::string>* messages;

  std::unique_ptr<process_record> proc = std::make_unique<process_record>();
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(SYMBOL_STACK_ENTRIES);
  std::unique_ptr<char[]> strings = std::make_unique<char[]>(STRING_STACK_SIZE);
  std::deque<symbol> syms;
  std::deque<std::vector<char>> data;
  std::vector<std::string> fatal_texts, message_texts;
  int argc = 0;

  access_harness() {
    proc->pool = mal_heap_create(0, 0);
    proces_header = proc.get();
    cpu = cpu_registers{};
    cpu.sym_base = cpu.sym_top = stack.data();
    cpu.str_base = cpu.str_top = strings.get();
    fatals = &fatal_texts;
    messages = &message_texts;
    hooks({});
  }
  // Fatal errors end the slice as the real one would for this process.
  static void fatal(const char* t) {
    fatals->push_back(t);
    cpu_give_up();
  }
  // Installs the tables given, keeping the harness's fatal error.
  static void hooks(const mr_hooks& h) { vmwire::wire(h, fatal); }
  ~access_harness() {
    vmwire::unwire();
    proces_header = nullptr;
    cpu = cpu_registers{};
    mal_heap_destroy(proc->pool);
  }

  symbol* sym(uint32_t flags, const char* name = "") {
    syms.emplace_back();
    symbol* s = &syms.back();
    s->flags = flags;
    s->name = name;
    return s;
  }
  symbol* lng(int32_t v, const char* name = "") {
    symbol* s = sym(SYMF_LONG, name);
    s->value.l = v;
    return s;
  }
  symbol* dbl(double v, const char* name = "") {
    symbol* s = sym(SYMF_DOUBLE, name);
    s->value.d = v;
    return s;
  }
  // A string variable of `size` bytes holding `text` (zero bytes after it).
  symbol* str(const std::string& text, int32_t size = -1, uint32_t extra = 0, const char* name = "") {
    if (size < 0) size = static_cast<int32_t>(text.size());
    data.emplace_back(static_cast<size_t>(size) + 1, '\0');
    memcpy(data.back().data(), text.data(), std::min(text.size(), static_cast<size_t>(size)));
    symbol* s = sym(SYMF_STRING | extra, name);
    s->value.s = data.back().data();
    s->dims.data = s->value.s;
    s->size = size;
    s->ndims = 1;
    return s;
  }
  // An array of `flags` (LONG, DOUBLE or STRING) with counts first
  // dimension first; for strings the last count is the string length.
  symbol* array(uint32_t flags, std::vector<int32_t> counts, const char* name = "") {
    int n = static_cast<int>(counts.size());
    data.emplace_back(sizeof(int32_t) * 2 * counts.size() + 16, '\0');
    int32_t* pairs = reinterpret_cast<int32_t*>(data.back().data());
    int32_t stride = 1;
    for (int i = n - 1; i >= 0; i--) {
      pairs[2 * i] = stride;
      pairs[2 * i + 1] = counts[static_cast<size_t>(i)];
      stride *= counts[static_cast<size_t>(i)];
    }
    int32_t elem = flags & SYMF_LONG ? 4 : flags & SYMF_DOUBLE ? 8 : 1;
    data.emplace_back(static_cast<size_t>(stride * elem) + 8, '\0');
    symbol* s = sym(flags | SYMF_ARRAY, name);
    s->value.p = data.back().data();
    s->dims.pairs = pairs + 2 * n;
    s->ndims = static_cast<int16_t>(n);
    s->size = flags & SYMF_STRING ? counts.back() : stride;
    return s;
  }

  // Arguments: by reference to a harness symbol.
  void push(symbol* s) {
    stack[static_cast<size_t>(argc)].sym = s;
    argc++;
  }
  void reset_args() {
    for (auto& e : stack) e = symbol_stack_entry{};
    argc = 0;
    cpu.sym_top = stack.data();
  }
  // Calls a built-in of the table with the pushed arguments; the result.
  symbol* call(const char* name) {
    builtin_entry* e = builtin_find(name);
    EXPECT_NE(e, nullptr) << name;
    if (!e) return nullptr;
    cpu.builtin = e;
    e->fn(argc);
    return stack[0].sym;
  }
  // Calls a built-in with the given arguments; the result, a long result
  // (checked to be one) or a string result's text.
  symbol* call(const char* name, std::initializer_list<symbol*> args) {
    reset_args();
    for (symbol* s : args) push(s);
    return call(name);
  }
  int32_t lcall(const char* name, std::initializer_list<symbol*> args) {
    symbol* r = call(name, args);
    EXPECT_EQ(r->flags, SYMF_LONG) << name;
    return r->value.l;
  }
  std::string scall(const char* name, std::initializer_list<symbol*> args) {
    symbol* r = call(name, args);
    EXPECT_TRUE(r->flags & SYMF_STRING) << name;
    return text(r);
  }
  static std::string text(const symbol* s) {
    return std::string(s->value.s, static_cast<size_t>(s->size));
  }
};
