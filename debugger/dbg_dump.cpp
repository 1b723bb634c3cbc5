// Dumps for the spool program: the instructions of a release-60 process
// and the symbol and function tables of a process's linked objects.
#include <cstring>

#include "debugger/dbg_int.h"
#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_env.h"
#include "logic/mir/mir/mr_assign.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "logic/mir/mir/mr_rtlog.h"
#include "logic/mir/mir/mr_sched.h"

namespace {

// Reads n bytes, most significant first: 01 2C gives 300. Zero bytes give 0, which switch_operand
// relies on for operands without data; more than four would not fit the result.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

// The tables of the running release-60 object.
struct r60_view {
  // The view borrows all its pointers from the process and the registers, so it is valid only
  // while the dump runs and frees nothing.
  const uint8_t* code;
  uint32_t size;
  symbol** vars;
  uint32_t nvars;
  const uint8_t* pool;
  // Points just past the pool, so pool_end - pool is its size in bytes.
  const uint8_t* pool_end;
  const double* doubles;
  builtin_fn* externals;
};

std::string value_text(const symbol* s) {
  char buf[257];
  // A missing symbol and a value that cannot be converted both give an empty text, so callers can
  // print the result without a test.
  if (!s || _get_sval(s, buf, sizeof buf, 0) < 0) return {};
  return buf;
}

// "naam  (%s)" with the variable's name, or "value (%s)" with its value.
std::string variable(const r60_view& v, uint32_t i, const char* sep) {
  // An index outside the table is treated like a missing symbol and prints as "value ()" instead
  // of ending the dump.
  const symbol* s = i < v.nvars ? v.vars[i] : nullptr;
  char buf[400];
  if (s && s->name && *s->name)
    std::snprintf(buf, sizeof buf, "naam  (%s)%s", s->name, sep);
  else
    std::snprintf(buf, sizeof buf, "value (%s)%s", value_text(s).c_str(), sep);
  return buf;
}

std::string pool_string(const r60_view& v, uint32_t off) {
  // A string is stored as a two-byte length followed by its bytes. The sum is made in 64 bits so
  // that a large offset cannot wrap round and pass the test.
  if (!v.pool || uint64_t(off) + 2 > uint64_t(v.pool_end - v.pool)) return "0:''";
  uint32_t n = be(v.pool + off, 2);
  // A length that runs past the pool is cut to what is left: in a pool of 100 bytes, offset 90
  // with length 20 leaves 100 - 90 - 2 = 8.
  if (uint64_t(off) + 2 + n > uint64_t(v.pool_end - v.pool)) n = uint32_t(v.pool_end - v.pool) - off - 2;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u:'", n);
  // The explicit length keeps zero bytes inside the string. The form is 5:'hello', which the
  // OPK_LINE case takes apart again.
  return buf + std::string(reinterpret_cast<const char*>(v.pool + off + 2), n) + "'";
}

std::string builtin(const r60_view& v, uint32_t e) { return v.externals ? builtin_name(v.externals[e]) : ""; }

// One switch operand: its type byte and bytes at *at; its value as a
// number in *number when it is one.
std::string switch_operand(const r60_view& v, uint32_t* at, long* number) {
  // The type byte is consumed even if the kind is unknown; such a kind has width 0 and ends as
  // EMPTY.
  uint8_t kind = v.code[(*at)++];
  int w = kind < ARG_KIND_COUNT ? argument_widths[kind] : 0;
  // When the data would pass the end of the code, *at stays just behind the type byte and *number
  // is not written.
  if (*at + uint32_t(w) > v.size) return "ILLEGAL ARGUMENT";
  uint32_t x = be(v.code + *at, w);
  *at += uint32_t(w);
  char buf[400];
  *number = 0;
  switch (kind) {
    case ARG_END: return "END";
    case ARG_POP: return "POP STACK";
    case ARG_VAR8:
    case ARG_VAR16: {
      // For a variable the operand is an index into vars. A symbol without a name is a constant,
      // so its value is shown.
      const symbol* s = x < v.nvars ? v.vars[x] : nullptr;
      bool named = s && s->name && *s->name;
      std::snprintf(buf, sizeof buf, "%s (%dB:%s) ", named ? "naam " : "value", w, named ? s->name : value_text(s).c_str());
      return buf;
    }
    case ARG_POOL8: {
      std::string t = pool_string(v, x);
      std::snprintf(buf, sizeof buf, "value (1B:%-.*s) ", 64, t.c_str());
      return buf;
    }
    case ARG_POOL16: case ARG_POOL24: return pool_string(v, x);
    // The value is narrowed to its stored width first, so that the sign is kept: one byte FF reads
    // as 255 and becomes -1.
    case ARG_NUM8: case ARG_NUM16: case ARG_NUM32:
      *number = long(int32_t(w == 1 ? int8_t(x) : w == 2 ? int16_t(x) : int32_t(x)));
      std::snprintf(buf, sizeof buf, "%ld", *number);
      return buf;
    case ARG_DOUBLE8: case ARG_DOUBLE16:
      std::snprintf(buf, sizeof buf, "%f", v.doubles ? v.doubles[x] : 0.0);
      return buf;
    // The three bytes of this kind have already been stepped over, so the operands after it are
    // still read from the right place.
    case ARG_NUM24: return "ILLEGAL ARGUMENT";
    default: return "EMPTY";
  }
}

void dump_switch(FILE* f, const r60_view& v, uint32_t off, uint32_t len) {
  // Operands have varying widths, so at runs through them in stored order and each call starts
  // where the last one stopped.
  uint32_t at = off + 1;
  // Zeroed because switch_operand can return without storing a number; the entry count n[0] is
  // then 0 and no table is printed.
  long n[4] = {};
  long dummy;
  std::fprintf(f, "arg %s ", switch_operand(v, &at, &dummy).c_str());
  std::string t[4];
  for (int i = 0; i < 4; i++) t[i] = switch_operand(v, &at, &n[i]);
  std::fprintf(f, "dept '%s'default '%s' subtract '%s' divide '%s'\n", t[0].c_str(), t[1].c_str(), t[2].c_str(),
               t[3].c_str());
  // Two kind bytes follow the operands and fix the width of all table entries: kk for the keys, ko
  // for the offsets. After them at is the start of the table, as the heading shows.
  uint8_t kk = v.code[at], ko = v.code[at + 1];
  at += 2;
  int wk = argument_widths[kk], wo = argument_widths[ko];
  std::fprintf(f, "%16.16s s_pc %d jump tbl %d default %ld e_pc %d size_o %d size_e %d dept %ld\n", "SWITCH_T",
               int(off), int(at), n[1], int(off + len), wo, wk, n[0]);
  // Stops at the stored count or at the end of the code, whichever comes first. Entries of zero
  // width are refused, since at would not move.
  for (long i = 0; i < n[0] && wk + wo > 0 && at + uint32_t(wk + wo) <= v.size; i++) {
    std::fprintf(f, "(%d)", int(at));
    // A table without keys has only offsets, so just the position and the offset are printed.
    if (wk) {
      char key[32];
      std::snprintf(key, sizeof key, "%d", int32_t(be(v.code + at, wk)));
      std::fprintf(f, " entry %32.32s", key);
    }
    at += uint32_t(wk);
    // Targets lie before the table's instruction: with off 100 and a stored offset of 30 the
    // address shown is 101 - 30 = 71.
    std::fprintf(f, " offset %8.8s:%8d\n", argument_kind_name(ko), int(off + 1) - int(be(v.code + at, wo)));
    at += uint32_t(wo);
  }
}

// The name of the function whose entry is at off (its FUNCTION symbol).
const char* function_at(const r60_view& v, uint32_t off) {
  for (uint32_t i = 0; i < v.nvars; i++) {
    const symbol* s = v.vars[i];
    // A symbol that also carries a value type is passed over, since its value is data and not an
    // entry offset. The scan is linear and the first match wins.
    if (s && (s->flags & SYMF_FUNCTION) && !(s->flags & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING)) &&
        uint32_t(s->value.l) == off)
      return s->name ? s->name : "";
  }
  return "";
}

}  // namespace

// Returns -1 when there is no process or no output file, which the command reports. A process of
// another release gets a hint on the log and counts as success.
int dump_instructions(dbg_record* d) {
  process_record* p = proces_header;
  if (!p) return -1;
  if (!p->r60_mode) {
    const char* name = cpu.link && cpu.link->name ? cpu.link->name : p->object;
    log_printf("From Release %s you can disasemble the object by\n", al_version_string());
    log_printf("the unix command: zox_info%s -i %s\n", al_version_string(), name);
    return 0;
  }
  FILE* f = dbg_open_output(d);
  if (!f) return -1;
  // Process fields and cpu registers may be mixed here because p is the running process, whose
  // registers are in cpu.
  r60_view v{p->code_base, p->code_size, reinterpret_cast<symbol**>(cpu.variables), p->variable_count,
             cpu.pool_start, cpu.pool_end, cpu.doubles, cpu.externals};
  std::fputs("****** start of instructions *******\n\r", f);
  for (uint32_t off = 0; v.code && off < v.size;) {
    uint8_t op = v.code[off];
    // The length of an unknown opcode cannot be told, so the next instruction cannot be found and
    // the dump ends.
    if (op > OP_LAST_EXECUTABLE) {
      std::fprintf(f, "instr (%o) *** error ***\n\r", unsigned(op));
      break;
    }
    // This length alone moves the loop on. A length of 0 is caught below, as it would repeat the
    // same instruction for ever.
    uint32_t len = dbg_instruction_length(v.code, v.size, off, true);
    if (op == OP_SUB_LINK) std::fprintf(f, "\n\rfunction: %s\n\r", function_at(v, off));
    std::fprintf(f, "(%5d:%-8s) ", int(off), opcode_name(op));
    uint16_t kind = opcode_table[op].kind;
    // A release-61 entry has its block elsewhere: the dump cannot follow.
    // A release-60 entry carries its operands inline, and every function,
    // the first included, begins with one: the dump steps over it.
    if (kind == OPK_SUB_TEXT || !len) {
      log_printf("use zox_info.. for instruction code\n");
      break;
    }
    // Operands start right behind the opcode byte.
    const uint8_t* a = v.code + off + 1;
    char t[600];
    t[0] = 0;
    switch (kind) {
      case OPK_NUM16: std::snprintf(t, sizeof t, "%s", variable(v, be(a, 2), " ").c_str()); break;
      case OPK_VAR8: std::snprintf(t, sizeof t, "%s", variable(v, a[0], " ").c_str()); break;
      // The base is the byte after the opcode and the displacement is signed: at off 200 the
      // operand FFF6 is -10, which gives 191.
      case OPK_DISP16: std::snprintf(t, sizeof t, "short adress %4d ", int(off + 1) + int16_t(be(a, 2))); break;
      case OPK_FWD8: std::snprintf(t, sizeof t, "byte  adress %4d ", int(off + 1 + a[0])); break;
      case OPK_BACK8: std::snprintf(t, sizeof t, "byte  adress %4d ", int(off + 1) - int(a[0])); break;
      case OPK_FWD16: std::snprintf(t, sizeof t, "short  adress %4d ", int(off + 1 + be(a, 2))); break;
      case OPK_BACK16: std::snprintf(t, sizeof t, "short  adress %4d ", int(off + 1) - int(be(a, 2))); break;
      // The argument count comes before the offset, so the base is one byte further on: off 100
      // and offset 20 give 122.
      case OPK_ARGC_FWD16: std::snprintf(t, sizeof t, "argc %d adress %4d ", a[0], int(off + 2 + be(a + 1, 2))); break;
      case OPK_ARGC_BACK16:
        std::snprintf(t, sizeof t, "argc %d adress %4d ", a[0], int(off + 2) - int(be(a + 1, 2)));
        break;
      case OPK_EXT8: std::snprintf(t, sizeof t, "naam  (%s) ", builtin(v, a[0]).c_str()); break;
      case OPK_EXT16: std::snprintf(t, sizeof t, "naam  (%s) ", builtin(v, be(a, 2)).c_str()); break;
      case OPK_EXT8_ARGC: std::snprintf(t, sizeof t, "naam  (%s), byte  val %4d ", builtin(v, a[0]).c_str(), a[1]); break;
      case OPK_EXT16_ARGC:
        std::snprintf(t, sizeof t, "naam  (%s), byte  val %4d ", builtin(v, be(a, 2)).c_str(), a[2]);
        break;
      case OPK_XY16:
        std::snprintf(t, sizeof t, "%s%s", variable(v, be(a, 2), ", ").c_str(), variable(v, be(a + 2, 2), " ").c_str());
        break;
      case OPK_XY8: {
        const symbol* y = a[1] < v.nvars ? v.vars[a[1]] : nullptr;
        std::string second = y && y->name && *y->name ? "naam  (" + std::string(y->name) + ") "
                                                      : "value (" + value_text(y).substr(0, 64) + ") ";
        std::snprintf(t, sizeof t, "%s%s", variable(v, a[0], ", ").c_str(), second.c_str());
        break;
      }
      case OPK_ARGC_NUM16: std::snprintf(t, sizeof t, "byte arg %4d %s", a[0], variable(v, be(a + 1, 2), " ").c_str()); break;
      case OPK_U8: std::snprintf(t, sizeof t, "%u", a[0]); break;
      case OPK_U16: std::snprintf(t, sizeof t, "%u", be(a, 2)); break;
      case OPK_U32: std::snprintf(t, sizeof t, "%u", be(a, 4)); break;
      case OPK_DOUBLE8: std::snprintf(t, sizeof t, "%lf", v.doubles ? v.doubles[a[0]] : 0.0); break;
      case OPK_DOUBLE16: std::snprintf(t, sizeof t, "%lf", v.doubles ? v.doubles[be(a, 2)] : 0.0); break;
      case OPK_POOL8: std::snprintf(t, sizeof t, "%s", pool_string(v, a[0]).c_str()); break;
      case OPK_POOL16: std::snprintf(t, sizeof t, "%s", pool_string(v, be(a, 2)).c_str()); break;
      case OPK_POOL24: std::snprintf(t, sizeof t, "%s", pool_string(v, be(a, 3)).c_str()); break;
      case OPK_LINE: {
        std::string name = pool_string(v, be(a + 2, 3));
        size_t q = name.find(':');
        // Strips the length and quotes from the pool text. For 5:'hello' the colon is at 1, so 9 -
        // 1 - 3 = 5 characters are taken from position 3. Only digits precede the first colon, so
        // colons in the name do no harm.
        name = name.substr(q + 2, name.size() - q - 3);
        std::snprintf(t, sizeof t, "%d: %s", int(be(a, 2)), name.c_str());
        break;
      }
      // Writes directly to the file and leaves t empty, so the common print below adds only the
      // line end.
      case OPK_SWITCH_T: dump_switch(f, v, off, len); break;
      case OPK_SUB_LINK: std::snprintf(t, sizeof t, "byte arg %4d byte  val %4d ", a[0], a[1]); break;
      default: break;  // no operands, or CAT_N, stepped over
    }
    std::fprintf(f, "%s\n\r", t);
    off += len;
  }
  std::fputs("****** end of instructions *******\n\r", f);
  std::fclose(f);
  return 0;
}

int dump_symbols(dbg_record* d, int32_t pid) {
  process_record* p = pid ? find_process(pid) : proces_header;
  if (!p) return -1;
  // The running process has its current registers in cpu; for another process the set saved in its
  // record is used.
  const cpu_registers& r = p == proces_header ? cpu : p->regs;
  // Tested before the output is opened, so a process without objects starts no dump.
  if (!r.objects || !r.objects->first) return -1;
  FILE* f = dbg_open_output(d);
  if (!f) return -1;
  for (const object_attach* a = r.objects->first; a; a = a->next) {
    const object_link* l = a->link;
    if (!l || !l->object || !l->object->descriptor) continue;
    const object_descriptor* desc = l->object->descriptor.get();
    std::fprintf(f, "****** object: %s ; start of symboltbl *******\n\rSYMBOLS:\n", l->name);
    // The count comes from the descriptor and the table from the link, so the loop also tests that
    // the link has a table.
    uint32_t nv = desc->section_count[OBJS_SYMBOLS];
    for (uint32_t i = 0; i < nv && l->variables; i++) {
      void* e = l->variables[i];
      // Record entries share this table but are not symbols, so they must be skipped before the
      // cast below.
      if (!e || link_entry_is_record(l, e)) continue;
      const symbol* s = static_cast<const symbol*>(e);
      bool predefined = false;
      for (symbol* q : p->predef_slots) predefined = predefined || q == s;
      if (predefined) continue;
      // The number is the place in the table counted from 1, so skipped entries leave gaps. Flags
      // are printed in octal.
      std::fprintf(f, "(%d)-> flags %lo ", int(i + 1), static_cast<unsigned long>(s->flags));
      bool named = s->name && *s->name;
      if (s->flags & (SYMF_LONG | SYMF_DOUBLE | SYMF_STRING)) {
        std::fprintf(f, "size %d ", int(symbol_any_data_size(s)));
        if ((s->flags & SYMF_ARRAY) && s->dims.pairs && s->ndims > 0) {
          std::fprintf(f, "nr_dims %d ", int(s->ndims));
          // dims.pairs points behind the last pair, so the first lies 2 * ndims numbers back. With
          // two dimensions that is four back, and first[1] and first[3] are printed.
          const int32_t* first = s->dims.pairs - 2 * s->ndims;
          for (int k = 0; k < s->ndims; k++) std::fprintf(f, "[%d] %d ", k, int(first[2 * k + 1]));
        }
        std::fprintf(f, " value (%s)", value_text(s).c_str());
      }
      if (named) std::fprintf(f, " name (%s)", s->name);
      std::fputs("\n\r", f);
    }
    std::fputs("FUNCTIONS:\n", f);
    uint32_t nf = desc->section_count[OBJS_FUNCTION_SYMBOLS];
    for (uint32_t i = 0; i < nf && l->functions; i++) {
      function_symbol* fn = &l->functions[i];
      const uint8_t* code = dbg_function_code(l, i);
      const object_link* owner = l;
      // A function without code in this object may be bound to another one. The owner changes with
      // it, because pc must be measured from the code base of the object that holds the code.
      if (!code && fn->code && fn->link) {
        code = fn->code;
        owner = fn->link;
      }
      int pc = code && owner->code_base ? int(code - owner->code_base) : 0;
      std::fprintf(f, "(%d)-> flags %lo ", int(i + 1), static_cast<unsigned long>(fn->flags));
      std::fprintf(f, " name (%s) refcount (%d) pc (%d)", fn->name ? fn->name : "", int(function_activations(fn)), pc);
      // No code means the function is still unresolved; otherwise the other object's name is given
      // only when the code lies outside this one.
      if (!code)
        std::fputs(" unresolved dll function\n", f);
      else if (owner != l)
        std::fprintf(f, " function in dll: %s\n", owner->name ? owner->name : "");
      else
        std::fputs("\n", f);
    }
    std::fprintf(f, "****** object: %s ; end of symboltbl *******\n\r", l->name);
  }
  std::fclose(f);
  return 0;
}
