// A one-process machine for interpreter tests and benchmarks: assembles a
// program text with the object assembler, reads the object back, gives its
// variables storage, fills the register block and runs cpu_run with a
// scheduler that ends after a given number of budgets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fuse.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/tests/test_vm_wire.h"
#include "tools/objasm/objasm.h"

namespace cpu_test {

struct machine;
inline machine* current = nullptr;

struct machine {
  obj_builder b;
  object_record rec;
  std::string errors;
  const uint8_t* code = nullptr;
  uint32_t code_size = 0;
  std::vector<double> doubles;
  std::vector<std::unique_ptr<symbol>> syms;
  std::vector<std::vector<char>> storage;
  std::vector<std::vector<int32_t>> pair_store;
  std::vector<symbol*> vartab;
  std::vector<function_symbol> fsyms;
  std::vector<symbol_stack_entry> stack;
  std::vector<char> strings;
  adres_frame frames[ADRES_STACK_FRAMES]{};
  std::unique_ptr<process_record> proc;

  // Test scheduler: ends cpu_run after `budgets` tails (or at -3); each
  // tail's ip offset is kept, and the next budget is `slice`.
  int budgets = 1;
  int32_t slice = 1024;
  std::vector<int32_t> tail_ips;
  std::vector<int32_t> tail_ticks;  // the tick counter each scheduling found
  std::vector<std::string> fatals;
  const uint8_t* resume_at = nullptr;  // set: the scheduler moves ip here once
  const uint8_t* stop_ip = nullptr;    // set: the scheduler also ends when ip is here
  bool stop_on_fatal = false;          // set: the scheduler also ends after a fatal error

  // Extra flags for variables (by name), applied before storage is made:
  // the object format cannot say NOT_FIXED, and TSS_STRING depends on the
  // locale.
  std::vector<std::pair<std::string, uint32_t>> extra_flags;

  // The program gets a final end byte, so that it cannot run off its code.
  bool assemble(const std::string& text) {
    asm_parse_text(&b, text + "\n.bytes 122\n");
    std::vector<uint8_t> file = b.build("/tmp/cpu_test.obj");
    for (auto& e : b.errors) errors += "line " + std::to_string(e.line) + ": " + e.text + "\n";
    if (file.empty()) return false;
    if (object_read_buffer(&rec, file.data(), file.size(), "/tmp/cpu_test.obj", true, nullptr, nullptr, false) != 0) {
      errors += "object not readable\n";
      return false;
    }
    code = object_section(&rec, OBJS_CODE, &code_size);
    uint32_t pool_size = 0;
    const uint8_t* pool = object_section(&rec, OBJS_POOL, &pool_size);
    doubles = b.doubles;
    make_symbols();
    stack.assign(SYMBOL_STACK_ENTRIES, symbol_stack_entry{});
    strings.assign(STRING_STACK_SIZE, 0);
    proc = std::make_unique<process_record>();
    strcpy(proc->object, "cputest");
    proc->state = P_RUN;
    cpu = cpu_registers{};
    cpu.sym_base = stack.data();
    cpu.sym_top = stack.data();
    cpu.adr_base = frames;
    cpu.adr_top = frames;
    cpu.str_base = strings.data();
    cpu.str_top = strings.data();
    frames[0].saved_string_top = strings.data();
    cpu.pool_start = pool;
    cpu.pool_end = pool + pool_size;
    cpu.doubles = doubles.data();
    cpu.variables = reinterpret_cast<void**>(vartab.data());
    make_functions();
    cpu.functions = fsyms.data();
    // Skip the entry of the main function: binding belongs to the calls.
    cpu.ip = code + (code_size >= 7 && code[0] == OP_SUB_TEXT ? 7 : 0);
    proces_header = proc.get();
    current = this;
    hooks({});
    return true;
  }
  // Installs the tables given, keeping the machine's scheduler and fatal
  // error.
  static void hooks(const mr_hooks& h) { vmwire::wire(h, &machine::fatal, &machine::schedule); }

  void make_symbols() {
    for (const asm_var& v : b.vars) {
      auto s = std::make_unique<symbol>();
      s->flags = v.flags;
      for (auto& [n, f] : extra_flags)
        if (n == v.name) s->flags |= f;
      s->name = v.name.c_str();
      std::vector<uint32_t> counts = v.dims;
      if (!counts.empty()) s->flags |= SYMF_ARRAY;
      bool str = s->flags & SYMF_STRING;
      if (str) counts.push_back(v.size);
      size_t elems = 1;
      for (uint32_t c : counts) elems *= c;
      if (counts.size() > (str ? 1u : 0u)) {
        // dimension pairs {stride, count}, first dimension lowest
        std::vector<int32_t> pairs(2 * counts.size());
        int32_t stride = 1;
        for (size_t i = counts.size(); i-- > 0;) {
          pairs[2 * i] = stride;
          pairs[2 * i + 1] = static_cast<int32_t>(counts[i]);
          stride *= static_cast<int32_t>(counts[i]);
        }
        pair_store.push_back(std::move(pairs));
        s->ndims = static_cast<int16_t>(counts.size());
        s->size = str ? static_cast<int32_t>(v.size) : static_cast<int32_t>(elems);
        size_t bytes = str ? elems : elems * ((s->flags & SYMF_DOUBLE) ? 8 : 4);
        storage.emplace_back(bytes + 8, 0);
        s->value.p = storage.back().data();
        s->data_end = storage.back().data() + bytes;
        s->dims.pairs = pair_store.back().data() + pair_store.back().size();
      } else if (str) {
        storage.emplace_back(v.size + 8, 0);
        s->value.s = storage.back().data();
        s->dims.data = s->value.s;
        s->ndims = 1;
        s->size = static_cast<int32_t>(v.size);
        if (s->flags & SYMF_FIXED) memset(s->value.s, ' ', v.size);
      }
      vartab.push_back(s.get());
      syms.push_back(std::move(s));
    }
  }

  // Function symbols with their entries; their symbols count as loaded
  // (the machine has no object link to load them from).
  void make_functions() {
    fsyms.assign(b.functions.size(), function_symbol{});
    for (size_t i = 0; i < b.functions.size(); i++) {
      fsyms[i].name = b.functions[i].name.c_str();
      fsyms[i].flags = FSYM_SYMBOLS_LOADED;
      fsyms[i].index = static_cast<uint32_t>(i);
    }
    for (auto [off, len] : b.instruction_spans) {
      if (off + 7 > code_size || code[off] != OP_SUB_TEXT) continue;
      uint32_t fn = uint32_t(code[off + 5]) << 8 | code[off + 6];
      if (fn < fsyms.size()) {
        fsyms[fn].code = code + off;
        function_entry_decode(&fsyms[fn], code + off);
      }
    }
  }
  // The internal runs that a verified object gets (mr_fuse.h), over the
  // instructions as the assembler laid them out; the opcode bytes changed.
  int fuse_code() {
    std::vector<uint32_t> starts;
    for (auto [off, len] : b.instruction_spans) starts.push_back(off);
    std::sort(starts.begin(), starts.end());
    uint32_t n = 0;
    uint8_t* c = object_section_mut(&rec, OBJS_CODE, &n);
    std::vector<uint8_t> before(c, c + n);
    code_fuse(c, n, starts);
    int changed = 0;
    for (uint32_t i = 0; i < n; i++) changed += before[i] != c[i];
    return changed;
  }
  const uint8_t* entry(const std::string& name) {
    int i = b.find_function(name);
    return i < 0 ? nullptr : fsyms[static_cast<size_t>(i)].code;
  }

  symbol* var(const std::string& name) {
    int i = b.find_var(name);
    return i < 0 ? nullptr : vartab[static_cast<size_t>(i)];
  }
  std::string text(const std::string& name) {
    symbol* s = var(name);
    return std::string(s->value.s, static_cast<size_t>(s->size));
  }
  int32_t ip_offset() const { return static_cast<int32_t>(cpu.ip - code); }
  int depth() const { return static_cast<int>(cpu.sym_top - cpu.sym_base); }
  symbol* top() const { return cpu.sym_top->sym; }

  // Runs with a first budget of `ticks`.
  void run(int32_t ticks, int nbudgets = 1) {
    budgets = nbudgets;
    cpu.ticks = ticks;
    cpu_run();
  }

  static int schedule() {
    machine* m = current;
    m->tail_ips.push_back(static_cast<int32_t>(cpu.ip - m->code));
    m->tail_ticks.push_back(cpu.ticks);
    bool leave = cpu.ticks == -3 || --m->budgets <= 0 || (m->stop_ip && cpu.ip == m->stop_ip) ||
                 (m->stop_on_fatal && !m->fatals.empty());
    cpu.ticks = m->slice;
    if (m->resume_at) {
      cpu.ip = m->resume_at;
      m->resume_at = nullptr;
    }
    return leave;
  }
  static void fatal(const char* text) {
    current->fatals.push_back(text);
    cpu_give_up();
  }
};

}  // namespace cpu_test
