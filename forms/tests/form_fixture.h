// A 4GL process with forms, without the interpreter: its pool, symbol hash
// and predefined slots, over the sample installation's dictionary, with a
// path table that sends form names to $ZRE/forms; the display messages and
// fatal errors it gets are recorded; forms come from formasm texts, into
// the installation or a memory stream.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dbfun/tests/bind_fixture.h"
#include "forms/frm.h"
#include "forms/frm_file.h"
#include "forms/frm_model.h"
#include "forms/tests/arg_symbols.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_cpu.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_stack.h"
#include "logic/mir/mir/mr_symbol.h"
#include "tools/formasm/formasm.h"

namespace form_test {

inline std::vector<std::string> messages;  // "level:text"
inline void record_message(int32_t, int level, const char* text) {
  messages.push_back(std::to_string(level) + ":" + text);
}

// A display link that records messages, beside the forms' own table.
inline const mr_ds_hooks& recording_ds() {
  static const mr_ds_hooks ds = {.send_message = record_message};
  return ds;
}

inline std::vector<uint8_t> assemble(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(formasm_build(text, &bytes, &error)) << error << "\n" << text;
  return bytes;
}

}  // namespace form_test

class FormTest : public BindTest {
 protected:
  static void SetUpTestSuite() {
    install(std::string(TOLVEX_SOURCE_DIR) + "/samples/zre/dict");
    std::ofstream(root() + "/lib/fd" + al_version_string() + ".tst", std::ios::app) << "f:${ZRE}/forms\n";
  }

  void SetUp() override {
    BindTest::SetUp();
    p_->pid = 7;
    p_->handle_tables = static_cast<void**>(proc_alloc(p_, 5 * sizeof(void*)));
    form_test::messages.clear();
    mr_hooks h{};
    h.ds = &form_test::recording_ds();
    h.frm = &frm_proc_hooks;
    h.sys = &k_seams;
    mr_hooks_install(h);
  }
  void TearDown() override {
    mr_hooks_install({});
    BindTest::TearDown();
  }

  // A program variable: a long, a double, or a string of `size` bytes
  // (blank-filled when FIXED), or an array with `count` elements.
  symbol* declare(const char* name, uint32_t flags, int32_t size = 0, int32_t count = 0) {
    symbol* s = NEW_SYMBOL(p_);
    char* n = static_cast<char*>(proc_malloc(static_cast<int32_t>(std::strlen(name) + 1)));
    std::strcpy(n, name);
    s->name = n;
    s->flags = flags | (count ? uint32_t(SYMF_ARRAY) : 0u);
    int32_t elem = flags & SYMF_LONG ? 4 : flags & SYMF_DOUBLE ? 8 : size;
    if (count || (flags & SYMF_STRING)) {
      int32_t total = elem * (count ? count : 1);
      char* data = static_cast<char*>(proc_malloc(total + 16));
      if (flags & SYMF_STRING) std::memset(data, ' ', static_cast<size_t>(total));
      s->value.p = data;
      s->data_end = data + total;
      if (count) {
        int32_t* pairs = static_cast<int32_t*>(proc_malloc(4 * sizeof(int32_t)));
        if (flags & SYMF_STRING) {
          pairs[0] = size;
          pairs[1] = count;
          pairs[2] = 1;
          pairs[3] = size;
          s->dims.pairs = pairs + 4;
          s->ndims = 2;
          s->size = size;
        } else {
          pairs[0] = 1;
          pairs[1] = count;
          s->dims.pairs = pairs + 2;
          s->ndims = 1;
          s->size = count;
        }
      } else {
        s->dims.data = data;
        s->ndims = 1;
        s->size = size;
      }
    }
    hash_insert(cpu.symbols, s);
    return s;
  }
  // Every predefined form variable of the tables: texts of 256 bytes,
  // the rest longs; then the slots are bound.
  void declare_predefs() {
    for (int n = 1; n < PREDEF_SLOTS; n++) {
      const char* name = predef_slot_names[n].name;
      if (!name[0] || find_symbol(name)) continue;
      size_t len = std::strlen(name);
      // Texts end in '$', but for three names of the tables.
      bool text = name[len - 1] == '$' || !std::strcmp(name, "attr.conv") || !std::strcmp(name, "attr.adju") ||
                  !std::strcmp(name, "attr.refpath");
      if (text)
        declare(name, SYMF_STRING, 256);
      else
        declare(name, SYMF_LONG);
    }
    declare("number.forms", SYMF_LONG);
    bind_predef_slots();
  }
  static std::string text(const symbol* s) {
    std::string v(s->value.s, static_cast<size_t>(s->size));
    size_t end = v.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? "" : v.substr(0, end + 1);
  }
  std::string slot_text(int slot) { return text(p_->predef_slots[slot]); }
  int32_t slot_long(int slot) { return get_ival(p_->predef_slots[slot]); }

  // A session form list of the given form codes (14 characters each), each
  // of type `ftype`, into the process's form records.
  void session_forms(std::initializer_list<const char*> codes, char ftype = '0') {
    std::string list;
    for (const char* c : codes) {
      std::string code = c;
      code.resize(14, ' ');
      list += "xx" + code + ftype + "0";
    }
    frm_session_forms(p_, list.data(), list.size());
  }
  fattr* form(int n) { return &frm_block_of(p_)->forms[n]; }

  // The path of a form name in the installation, its directory made.
  static std::string form_path(const std::string& name) {
    char out[256] = {};
    explode_state st{};
    std::string logical = "F_FORM:" + name;
    EXPECT_EQ(_explode("test", logical.c_str(), out, 0, &st), 1) << name;
    std::string path = out;
    std::string dir = path.substr(0, path.rfind('/'));
    al_mkdir_p(dir.c_str());
    return path;
  }
  // Writes the form text's bytes as the form file (or dump) of `name`.
  static void put_form(const std::string& name, const std::string& text) {
    put_bytes(name, form_test::assemble(text));
  }
  static void put_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(form_path(name), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Reads a form from the bytes over a memory stream: the reader's result.
  int read_bytes(fattr* f, std::vector<uint8_t>& bytes, bool fast = false) {
    al_stream* s = smemopen(bytes.data(), bytes.size(), "rb");
    EXPECT_NE(s, nullptr);
    return fast ? frm_read_fast_form_stream(f, s, "test") : frm_read_form_stream(f, s, "test");
  }
  int read_text(fattr* f, const std::string& form_text, bool fast = false) {
    bytes_ = form_test::assemble(form_text);
    return read_bytes(f, bytes_, fast);
  }
  // A form record of its own (not one of the session's).
  fattr* scratch_form() {
    scratch_.emplace_back(std::make_unique<fattr>());
    fattr* f = scratch_.back().get();
    std::strcpy(f->name, "ftest");
    return f;
  }
  bool messaged(const std::string& part) const {
    for (const auto& m : form_test::messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  std::string message_text() const {
    std::string all;
    for (const auto& m : form_test::messages) all += m + "\n";
    return all;
  }

  std::vector<uint8_t> bytes_;
  std::deque<std::unique_ptr<fattr>> scratch_;
};

// Arguments for a built-in called without the interpreter.
struct form_args : arg_symbols {
  std::vector<symbol_stack_entry> stack = std::vector<symbol_stack_entry>(16);
  symbol* text(const std::string& t) { return str(t); }
  symbol* number(int32_t v) { return lng(v); }
  // Calls the built-in of a list: its long result.
  int32_t call(const builtin_impl* list, const char* name, std::initializer_list<symbol*> argv) {
    for (auto& e : stack) e = symbol_stack_entry{};
    int i = 0;
    for (symbol* s : argv) stack[static_cast<size_t>(i++)].sym = s;
    cpu.sym_top = stack.data();
    for (const builtin_impl* b = list; b->name; b++)
      if (std::strcmp(b->name, name) == 0) {
        b->fn(static_cast<int>(argv.size()));
        return cpu.sym_top[0].sym->value.l;
      }
    ADD_FAILURE() << "no built-in " << name;
    return -99;
  }
};
