// objasm: assembles a readable assembly text into a release-61 compiled
// object file. Usage in tools/objasm/README.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "general/lib/os/os_fd.h"
#include "general/lib/al_1/al_path.h"
#include "logic/mir/mir/mr_fatal.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_verify.h"
#include "tools/objasm/objasm.h"

static const char k_usage[] =
    "usage: objasm [--release 60|61] [--name-path PATH] [--param-blocks code|section3] [--damage SWITCH]...\n"
    "              [--unchecked] [--list] INPUT -o OUTPUT\n"
    "damage switches: bad-magic, release=N, header-size=N, not-runnable,\n"
    "  corrupt-byte[=OFFSET], bad-checksum, bad-name-checksum, unknown-builtin\n"
    "--unchecked: write the object although an argument count is wrong or the\n"
    "  run time's verifier refuses its code (for tests of the run time's refusals)\n";

static int usage() {
  std::fputs(k_usage, stderr);
  return 2;
}

static bool parse_damage(const std::string& s, asm_damage* d) {
  auto num = [&](size_t at, int64_t* v) {
    char* end;
    *v = std::strtoll(s.c_str() + at, &end, 0);
    return *end == 0 && s.size() > at && *v >= 0;
  };
  int64_t v;
  if (s == "bad-magic") d->bad_magic = true;
  else if (s.compare(0, 8, "release=") == 0 && num(8, &v) && v <= INT32_MAX) d->release = int32_t(v);
  else if (s.compare(0, 12, "header-size=") == 0 && num(12, &v) && v <= INT32_MAX) d->header_size = int32_t(v);
  else if (s == "not-runnable") d->not_runnable = true;
  else if (s == "corrupt-byte") d->corrupt_byte = -2;
  else if (s.compare(0, 13, "corrupt-byte=") == 0 && num(13, &v)) d->corrupt_byte = v;
  else if (s == "bad-checksum") d->bad_checksum = true;
  else if (s == "bad-name-checksum") d->bad_name_checksum = true;
  else if (s == "unknown-builtin") d->unknown_builtin = true;
  else return false;
  return true;
}

// Writes through a temporary file in the same directory, so that a failed
// run never leaves a half-written object behind.
static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string tmp = path + ".tmpXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back(0);
  os_fd fd(mkstemp(name.data()));
  if (!fd) return false;
  bool ok = os_write_all(fd.get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
  mode_t mask = umask(0);
  umask(mask);
  ok = ok && fchmod(fd.get(), 0666 & ~mask) == 0 && fsync(fd.get()) == 0;
  fd.reset();
  if (ok && rename(name.data(), path.c_str()) == 0) return true;
  unlink(name.data());
  return false;
}

static std::string fault;

// Reads the object back as the run time would: 0, or the reader's result
// with its report in fault.
static int read_back(const std::vector<uint8_t>& file, const std::string& path, object_record* r) {
  // No run time: the reader's faults and messages are kept, and every
  // domain leaves its records as they are.
  static const mr_sys_hooks sys = {.fatal_divert = [](const char* t) { fault = t; }};
  static const mr_ds_hooks ds = {.send_message = [](int32_t, int, const char* t) { fault = t; }};
  static const mr_dict_hooks dict = {
      .find_domain = [](const char*, int32_t* length, int32_t* type) { return *length = -1, *type = 0, true; }};
  mr_hooks h{};
  h.ds = &ds;
  h.dict = &dict;
  h.sys = &sys;
  mr_hooks_install(h);
  r->name = al_basename(path.c_str());
  return object_read_buffer(r, file.data(), file.size(), path.c_str(), false, nullptr, nullptr, false);
}

// The run time's own checks of what was written: the reader and the
// verifier that every object passes when it is loaded, so that a program
// that assembles is never refused as "corrupted object" when it starts.
// A refusal names the line of the instruction it is about. Release 60 is
// verified by its loader in the process that runs it: its variables are
// only known there.
static bool run_time_accepts(obj_builder& b, const std::vector<uint8_t>& file, const std::string& path,
                             const std::string& input) {
  if (b.release == 60) return true;
  object_record r;
  int rc = read_back(file, path, &r);
  std::string why;
  uint32_t at = 0;
  if (rc)
    why = "the run time cannot read the object back: " + fault;
  else
    why = object_verify_reason(&r, nullptr, &at);
  if (why.empty()) return true;
  asm_place place = b.where(b.line_at(at));
  if (!rc && place.line)
    std::fprintf(stderr, "%s:%d: error: the run time would refuse this code: %s\n", place.file.c_str(), place.line,
                 why.c_str());
  else
    std::fprintf(stderr, "%s: error: the run time would refuse this object: %s\n", input.c_str(), why.c_str());
  return false;
}

// Reads the object back as the run time would and prints its listing.
static int list_object(const std::vector<uint8_t>& file, const std::string& path) {
  object_record r;
  int rc = read_back(file, path, &r);
  if (rc) {
    std::fprintf(stderr, "objasm: the object does not read back (%d): %s\n", rc, fault.c_str());
    return 1;
  }
  std::fputs(object_contents_text(&r).c_str(), stdout);
  return 0;
}

int main(int argc, char** argv) {
  std::string input, output, name_path;
  asm_damage damage;
  bool list = false, unchecked = false;
  int release = 61;
  bool blocks_in_section3 = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(k_usage, stdout);
      return 0;
    }
    if (a == "-o" && i + 1 < argc) output = argv[++i];
    else if (a == "--unchecked") unchecked = true;
    else if (a == "--name-path" && i + 1 < argc) name_path = argv[++i];
    else if (a == "--list") list = true;
    else if (a == "--release" && i + 1 < argc) {
      std::string r = argv[++i];
      if (r != "60" && r != "61") return usage();
      release = std::atoi(r.c_str());
    }
    else if (a == "--param-blocks" && i + 1 < argc) {
      std::string w = argv[++i];
      if (w != "code" && w != "section3") return usage();
      blocks_in_section3 = w == "section3";
    }
    else if (a == "--damage" && i + 1 < argc) {
      if (!parse_damage(argv[++i], &damage)) {
        std::fprintf(stderr, "objasm: unknown damage switch '%s'\n", argv[i]);
        return usage();
      }
    } else if (a[0] != '-' && input.empty()) input = a;
    else return usage();
  }
  if (input.empty() || output.empty()) return usage();
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "objasm: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (list && release == 60) {
    std::fprintf(stderr, "objasm: --list reads release 61 objects only\n");
    return 2;
  }
  obj_builder b;
  b.release = release;
  b.blocks_in_section3 = blocks_in_section3;
  b.known_builtins_only = true;
  b.check_arg_counts = !unchecked;
  asm_parse_text(&b, text.str(), input);
  std::vector<uint8_t> file;
  const std::string& read_as = name_path.empty() ? output : name_path;
  if (b.errors.empty()) file = b.build(read_as, {});
  // The checks see the object as the program wrote it; a damage switch then
  // breaks it on purpose.
  if (b.errors.empty() && !unchecked && !run_time_accepts(b, file, read_as, input)) return 1;
  bool damaged = damage.bad_magic || damage.release >= 0 || damage.header_size >= 0 || damage.not_runnable ||
                 damage.corrupt_byte != -1 || damage.bad_checksum || damage.bad_name_checksum || damage.unknown_builtin;
  if (b.errors.empty() && damaged) file = b.build(read_as, damage);
  if (!b.errors.empty()) {
    for (const asm_error& e : b.errors) {
      asm_place at = b.where(e.line);
      if (e.line)
        std::fprintf(stderr, "%s:%d: error: %s\n", at.file.c_str(), at.line, e.text.c_str());
      else
        std::fprintf(stderr, "%s: error: %s\n", input.c_str(), e.text.c_str());
    }
    return 1;
  }
  if (!write_file(output, file)) {
    std::fprintf(stderr, "objasm: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  if (list) return list_object(file, read_as);
  return 0;
}
