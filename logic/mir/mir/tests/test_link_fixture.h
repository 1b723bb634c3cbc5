// A temporary installation for the process and link tests: objects are
// assembled from text into $ZRE/objs, found through "F_OBJ:<name>", and the
// services of the layers above are captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_extvar.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/tests/test_vm_wire.h"
#include "tools/objasm/objasm.h"

namespace vmtest {

inline std::vector<std::string> fatals, messages;

// The process fatal error as a test sees it: the text, and the process
// marked as the real one would leave it for its creator.
inline void cap_fatal(const char* t) {
  fatals.push_back(t);
  if (proces_header) cpu.flags |= proces_header->state == P_INIT ? CPUF_INIT_FATAL : CPUF_FATAL_PENDING;
}
inline void cap_message(int32_t, int level, const char* t) { messages.push_back(std::to_string(level) + ":" + t); }
inline const mr_ds_hooks capturing_ds = {.send_message = cap_message};

inline int builtin_abort(int) { return 0; }
inline int builtin_other(int) { return 0; }
// The few built-ins the test objects call.
inline builtin_fn lookup(const char* name) {
  if (!std::strcmp(name, "abort")) return builtin_abort;
  if (!std::strcmp(name, "other")) return builtin_other;
  return nullptr;
}

class VmTest : public ::testing::Test {
 protected:
  static inline std::string root;
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-vm-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    std::filesystem::create_directories(root + "/lib");
    std::ofstream(root + "/lib/fd" + al_version_string() + ".tst") << "*:${ZRE}/objs\n";
    setenv("ZRE", root.c_str(), 1);
    al_env_reset();
    path_reset_tables();
    std::strcpy(al_settings.pacc, "tst");
    al_settings.compnr = 5;
    objects_hash_init();
    // As the start-up: the common variables' binding before the first
    // predefined externals are made.
    extvar_install_hooks();
    init_initial_process();
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(root);
    path_reset_tables();
  }
  void SetUp() override {
    fatals.clear();
    messages.clear();
    dbg_flags = 0;
    wire();
  }
  void TearDown() override {
    vmwire::unwire();
    dbg_flags = 0;
  }
  // The machine with the given tables, fatal errors and messages captured.
  // The linker finds the built-ins of lookup unless h has seams of its own.
  static void wire(mr_hooks h = {}, void (*fatal)(const char*) = cap_fatal) {
    static const mr_sys_hooks sys = {.builtin_lookup = lookup};
    if (!h.ds) h.ds = &capturing_ds;
    if (!h.sys) h.sys = &sys;
    vmwire::wire(h, fatal);
  }
  // Where "F_OBJ:<name>" finds an object: the first six characters as the
  // directory, 'o' and the name from its fourth character as the file.
  static std::string object_path(const std::string& name) {
    return root + "/objs/" + name.substr(0, 6) + "/o" + name.substr(3);
  }
  // Assembles text into the object of that name.
  static void make(const std::string& name, const std::string& text, const asm_damage& d = {}) {
    std::string path = object_path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    obj_builder b;
    asm_parse_text(&b, text);
    std::vector<uint8_t> f = b.build(path, d);
    ASSERT_TRUE(b.errors.empty()) << name << ": " << b.errors[0].text;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  static bool has(const std::vector<std::string>& v, const std::string& text) {
    for (const auto& s : v)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  static std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
  }
  // Runs fn as process p, then makes the caller current again.
  template <class F>
  static void as(process_record* p, F fn) {
    process_record* was = proces_header;
    switch_to_process(p);
    fn();
    switch_to_process(was);
  }
};

}  // namespace vmtest
