// System information built-ins: facts of the machine, the system and the
// run time, two checksums of a text, the interpreter's debug switches, and
// the stand-in of built-in names whose features this run time lacks.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "general/lib/al_1/al_cksum.h"
#include "general/lib/al_1/al_dir.h"
#include "general/lib/al_1/al_hashname.h"
#include "general/lib/al_1/al_init.h"
#include "general/lib/al_1/al_mach.h"
#include "general/lib/al_1/al_res.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_options.h"

namespace {

// The debug switches a program may change: all but the interpreter choice
// (dbgcpu, toggle.cpu's), dbgpty, dbgsock and a few internal bits.
constexpr uint32_t DEBUG_OPTS_MASK = 0xBBBBFFF;



// Three arguments are needed: the kind of checksum, the text and a seed. With fewer, the result is
// -1 before an argument is read.
int bi_ct(int argc) {
  if (argc < 3) return bi_lresult(-1);
  int32_t type = get_lval_arg(arg(0));
  char text[256];
  bi_text_arg(1, argc, text, sizeof text);
  int32_t seed = get_lval_arg(arg(2));
  // The kind picks one of three name hashes, and each gets the same text and seed; kind 2, for
  // example, goes to al_hash_name_b. Another kind, such as 0 or 4, gives -1.
  switch (type) {
    case 1: return bi_lresult(al_hash_name(text, seed));
    case 2: return bi_lresult(al_hash_name_b(text, seed));
    case 3: return bi_lresult(al_hash_name_c(text, seed));
    default: return bi_lresult(-1);  // no such kind of checksum
  }
}

// The checksum runs over the text in the local buffer up to its first zero byte, since strlen sets
// the length. Unlike ct, it takes no seed.
int bi_fsum(int argc) {
  char text[255];
  bi_text_arg(0, argc, text, sizeof text);
  return bi_lresult(al_checksum(text, strlen(text)));
}

int bi_get_mach_id(int) { return bi_lresult(static_cast<int32_t>(al_get_mach_id())); }

// An unknown name and a withheld one look the same to the program: both give an empty string. The
// secrecy test stands first, so the value of a secret setting is not even fetched into the buffer.
int bi_get_resource(int argc) {
  char name[256], value[1024];
  bi_text_arg(0, argc, name, sizeof name);
  // A secret setting (a stored password) is not handed to programs.
  if (al_resource_secret(name) || al_get_resource(name, value, sizeof value) < 0) value[0] = 0;
  return ret_sval(value, -1);
}

// The sources are tried in order, and the first non-empty one wins: the ZRE_HOSTNAME environment
// variable, the hostname resource, then the system's own name. If all fail, the result is an empty
// string.
int bi_hostname(int) {
  const char* env = getenv("ZRE_HOSTNAME");
  if (env && *env) return ret_sval(env, -1);
  char buf[257];
  if (al_get_resource("hostname", buf, sizeof buf) >= 0 && buf[0]) return ret_sval(buf, -1);
  if (gethostname(buf, 256) == 0) {
    // gethostname need not end a truncated name with a zero byte, so the buffer has one byte more
    // than the call is told of, and that byte ends the text.
    buf[256] = 0;
    return ret_sval(buf, -1);
  }
  return ret_sval("", 0);
}

int bi_user_exists(int argc) {
  char name[256];
  bi_text_arg(0, argc, name, sizeof name);
  return bi_lresult(al_user_exists(name));
}

int bi_group_exists(int argc) {
  char name[256];
  bi_text_arg(0, argc, name, sizeof name);
  return bi_lresult(al_group_exists(name));
}

int bi_is_administrator(int) { return bi_lresult(al_user_is_admin()); }

int bi_getcwd(int) {
  char buf[1024];
  // On failure the buffer is made an empty string, so that no unset bytes are returned.
  if (!al_getcwd(buf, sizeof buf)) buf[0] = 0;
  return ret_sval(buf, -1);
}

int bi_ostype(int) { return bi_lresult(al_os_version()); }

int bi_tolvex_pid(int) {
  // The id is read on the first call and kept; later calls return the stored value.
  static const int32_t pid = static_cast<int32_t>(getpid());
  return bi_lresult(pid);
}

// Serves corba.available: the answer is a plain 0, not the -100 that the other corba names give.
int bi_zero(int) { return bi_lresult(0); }

// Returns the switches as they were before the call, so a program can pass the result back later
// to restore them. Without an argument it changes nothing and only reports.
int bi_set_debug_cpu_opts(int argc) {
  uint32_t old = dbg_flags & DEBUG_OPTS_MASK;
  if (argc >= 1) {
    uint32_t v = static_cast<uint32_t>(get_lval_arg(arg(0)));
    // Bits outside the mask keep their state whatever is passed. An argument of 0 clears every bit
    // in the mask but leaves those of 0xF4444000 as they were.
    dbg_flags = (dbg_flags & ~DEBUG_OPTS_MASK) | (v & DEBUG_OPTS_MASK);
  }
  return bi_lresult(static_cast<int32_t>(old));
}

// The mask's top four bits are clear, so the signed result is never negative.
int bi_get_debug_cpu_opts(int) { return bi_lresult(static_cast<int32_t>(dbg_flags & DEBUG_OPTS_MASK)); }

int bi_cpu_is_debug(int) { return bi_lresult((dbg_flags & DBG_dbgcpu) ? 1 : 0); }

// Names of features this run time does not offer.
int bi_unsupported(int) { return bi_lresult(-100); }

}  // namespace

// Pairs each built-in name with its handler; the pair of null pointers marks the end, so new
// entries go before it. A const array at namespace scope has internal linkage by default, and
// extern makes it visible to other source files.
extern const builtin_impl bi_sysinfo_builtins[] = {
    {"ct", bi_ct},
    {"fsum", bi_fsum},
    {"get.mach.id", bi_get_mach_id},
    {"get.resource$", bi_get_resource},
    {"hostname$", bi_hostname},
    {"user.exists", bi_user_exists},
    {"group.exists", bi_group_exists},
    {"is.administrator", bi_is_administrator},
    {"getcwd", bi_getcwd},
    {"ostype", bi_ostype},
    {"tolvex.pid", bi_tolvex_pid},
    {"corba.available", bi_zero},
    {"set.debug.cpu.opts", bi_set_debug_cpu_opts},
    {"get.debug.cpu.opts", bi_get_debug_cpu_opts},
    {"cpu.is.debug", bi_cpu_is_debug},
    {"container.actual.size", bi_unsupported},
    {"container.clear", bi_unsupported},
    {"container.create", bi_unsupported},
    {"container.free", bi_unsupported},
    {"container.get.actual.size", bi_unsupported},
    {"container.get.fields", bi_unsupported},
    {"container.get.ifields", bi_unsupported},
    {"container.get.nfields", bi_unsupported},
    {"container.resize", bi_unsupported},
    {"container.set.actual.size", bi_unsupported},
    {"container.set.fields", bi_unsupported},
    {"container.set.ifields", bi_unsupported},
    {"container.set.nfields", bi_unsupported},
    {"container.size", bi_unsupported},
    {"corba.boa.process_next_event", bi_unsupported},
    {"corba.boa.set_impl", bi_unsupported},
    {"corba.orb.release", bi_unsupported},
    {"corba.orb.string_to_object", bi_unsupported},
    {"corba.request.delete", bi_unsupported},
    {"corba.request.get_response", bi_unsupported},
    {"corba.request.invoke", bi_unsupported},
    {"corba.request.object", bi_unsupported},
    {"corba.request.send", bi_unsupported},
    {"fini.service", bi_unsupported},
    {"type.define", bi_unsupported},
    {"type.free", bi_unsupported},
    {"type.get.fieldnumber", bi_unsupported},
    {"xma.init_instance", bi_unsupported},
    {"xma.process_next_event", bi_unsupported},
    {nullptr, nullptr},
};
