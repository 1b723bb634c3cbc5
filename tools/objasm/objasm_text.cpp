// The parser of the assembly text: one directive, label or instruction per
// line, driving the builder. Syntax in README.md.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_builtin_args.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_opcode.h"
#include "tools/objasm/objasm.h"

namespace {

// A word of the line with quotes and escapes already taken out. The quoted flag keeps what the
// text has lost: the number and label readers refuse a quoted token whatever it spells.
struct token {
  std::string text;
  bool quoted = false;
};

// Cursor over the tokens of one source line, passed from method to method while operands are
// consumed. Only the first failure reaches the builder, since later operands of the line may fail
// just because an earlier one did.
struct line_parser {
  obj_builder* b;
  std::vector<token> toks;
  size_t at = 0;
  // Readers that fail still return a value, often 0, so a caller must test this flag before it
  // emits an instruction; otherwise a bad operand would be assembled as number 0.
  bool failed = false;

  void fail(const std::string& t) {
    if (!failed) b->error(t);
    failed = true;
  }
  bool more() const { return at < toks.size(); }
  // The pointer goes into toks, which must not change while a line is being worked on. Null means
  // that the operand is missing and the error is already recorded, so callers simply return.
  const token* next() {
    if (!more()) {
      fail("missing operand");
      return nullptr;
    }
    return &toks[at++];
  }
};

// Commas count as blanks, so "20, @c20" and "20 @c20" give the same tokens. On a malformed string
// the result is false with *err set, and parse() drops the whole line.
bool split_line(const std::string& line, std::vector<token>* out, std::string* err) {
  size_t i = 0, n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      i++;
      continue;
    }
    // A ; ends the code anywhere outside a string. A # does so only where a token would start and
    // no digit follows: in "k4:#16" it is part of a word that is already being read.
    if (c == ';' || c == '#') {
      if (c == '#' && i + 1 < n && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
        // "#12": a raw table number
      } else {
        break;
      }
    }
    token t;
    if (c == '"') {
      t.quoted = true;
      i++;
      while (true) {
        if (i >= n) return *err = "unterminated string", false;
        char d = line[i++];
        if (d == '"') break;
        if (d != '\\') {
          t.text += d;
          continue;
        }
        if (i >= n) return *err = "unterminated string", false;
        char e = line[i++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case '0': t.text += '\0'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          case 'x': {
            // i stands on the first digit, so i + 2 may equal n but not pass it. Exactly two
            // digits are taken: \x414 gives the character A and then a plain 4.
            if (i + 2 > n || !std::isxdigit(static_cast<unsigned char>(line[i])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 1])))
              return *err = "\\x needs two hex digits", false;
            t.text += char(std::strtol(line.substr(i, 2).c_str(), nullptr, 16));
            i += 2;
            break;
          }
          default: return *err = std::string("unknown escape \\") + e, false;
        }
      }
    } else if (c == '{' || c == '}') {
      // A brace is a token of its own even without blanks around it, as the word loop below stops
      // at braces: "{1 @x}" gives {, 1, @x and }.
      t.text = c;
      i++;
    } else {
      while (i < n && !std::strchr(" \t,\r{}\"", line[i]) && line[i] != ';') t.text += line[i++];
    }
    out->push_back(std::move(t));
  }
  return true;
}

// Takes the whole text or nothing: "12a" fails because *end is not the closing zero, and an
// overflow fails through errno, which strtoll sets but never clears. *v is written only on
// success. A leading zero does not mean octal: "010" is 10.
bool parse_int(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  errno = 0;
  char* end;
  bool hex = s.size() > 2 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 3, "-0x") == 0);
  long long x = std::strtoll(s.c_str(), &end, hex ? 16 : 10);
  if (errno || *end) return false;
  *v = x;
  return true;
}

// Tells a double constant from a whole number in a CAT_N or SWITCH_T argument. A point or an
// exponent must be present, so "5" stays a number while "5.0" and "1e3" are doubles. In "0x1e" the
// e is a hex digit, hence the 0x test.
bool looks_double(const std::string& s) {
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+' || s[0] == '.'))
    return false;
  if (s.find_first_of(".eE") == std::string::npos || s.compare(0, 2, "0x") == 0) return false;
  char* end;
  std::strtod(s.c_str(), &end);
  return *end == 0;
}

// Turns the tokens of a line into calls on the builder. Readers such as variable() and pool_ref()
// consume one operand each and return its number; instruction() and directive() decide which
// readers run and in what order. An instruction is handed over only after its operands were read
// without failure.
struct assembler {
  obj_builder* b;
  // Index into b->functions, or -1 while no function is open. The .params, .locals and .externs
  // lists and the own-argument mark of builtin_call() go to this function.
  int function = -1;  // being defined

  // A value outside lo..hi is reported but still returned, so p.failed and not the result tells
  // whether it can be used.
  int64_t number(line_parser& p, int64_t lo, int64_t hi, const char* what) {
    const token* t = p.next();
    int64_t v = 0;
    if (!t) return 0;
    if (t->quoted || !parse_int(t->text, &v)) return p.fail(std::string("expected ") + what), 0;
    if (v < lo || v > hi)
      p.fail(std::string(what) + " " + std::to_string(v) + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return v;
  }
  // "#n" gives a raw number; otherwise -1.
  static int64_t raw(const token* t) {
    // The text after # goes through parse_int(), so "#0x10" is 16. "#-5" comes back negative, and
    // callers, which test for r >= 0, then treat it as a name.
    int64_t v;
    if (!t->quoted && t->text.size() > 1 && t->text[0] == '#' && parse_int(t->text.substr(1), &v)) return v;
    return -1;
  }
  int64_t variable(line_parser& p) {
    const token* t = p.next();
    if (!t) return 0;
    int64_t r = raw(t);
    if (r >= 0) return r;
    int v = t->quoted ? -1 : b->find_var(t->text);
    if (v < 0) p.fail("unknown variable '" + t->text + "'");
    return v < 0 ? 0 : v;
  }
  // A built-in by name: one of the run time's table, so that a misspelt
  // name fails here and not when the object is started.
  int builtin_name(line_parser& p, const std::string& name) {
    if (b->known_builtins_only && !builtin_find(name.c_str()))
      return p.fail("unknown built-in '" + name + "' (not in the built-in table)"), -1;
    return b->builtin(name);
  }
  // name is filled only when the operand was written as a name. After "#0" it stays empty, and
  // builtin_call() then leaves the count unchecked.
  int64_t builtin(line_parser& p, std::string* name = nullptr) {
    const token* t = p.next();
    if (!t) return 0;
    int64_t r = raw(t);
    if (r >= 0) return r;
    int v = builtin_name(p, t->text);
    if (name && v >= 0) *name = t->text;
    return v < 0 ? 0 : v;
  }
  // A built-in call with argc arguments. Its count must be one that the
  // built-in takes: the run time would give it what lies on the stack below
  // the arguments, or drop what it never reads. A call of a built-in that
  // reads the calling function's own arguments lets calls of that function
  // pass more than its parameters.
  void builtin_call(line_parser& p, const std::string& name, int64_t argc) {
    if (name.empty() || p.failed) return;
    static const char* const own_args[] = {"get.argc",       "get.arg.type",   "get.long.arg",
                                           "get.double.arg", "get.string.arg", "put.long.arg",
                                           "put.double.arg", "put.string.arg", "vsprintf$"};
    // The mark is set before the check_arg_counts test, so it is recorded whether or not counts
    // are checked. With no function open there is no record to mark.
    if (function >= 0)
      for (const char* n : own_args)
        if (name == n) b->functions[size_t(function)].reads_own_args = true;
    if (!b->check_arg_counts) return;
    const builtin_arg_range* r = builtin_args(name.c_str());
    // A built-in without a known range is accepted with any count. Both bounds are inclusive: for
    // a range of 2 to 3, the counts 2 and 3 pass and 1 fails.
    if (!r || (argc >= r->least && argc <= r->most)) return;
    char takes[40];
    builtin_args_text(*r, takes, sizeof takes);
    bool one = r->least == 1 && r->most == 1;
    p.fail("built-in '" + name + "' takes " + takes + (one ? " argument" : " arguments") + ", this call passes " +
           std::to_string(argc) + " (see docs/builtins.md)");
  }
  // A function by name, or "#n" where only its number is written (not where
  // its record is needed: definitions, declarations and call targets).
  int64_t function_ref(line_parser& p, bool number_only = true) {
    const token* t = p.next();
    if (!t) return 0;
    int64_t r = raw(t);
    if (r >= 0 && number_only) return r;
    // Callers that pass number_only as false go on to index b->functions or to ask for an entry
    // label, so a bare number is refused there.
    if (r >= 0) return p.fail("a function is named here, not numbered"), 0;
    int f = t->quoted ? -1 : b->function(t->text);
    if (f < 0) p.fail("bad function name");
    return f < 0 ? 0 : f;
  }
  int label_ref(line_parser& p) {
    const token* t = p.next();
    if (!t) return -1;
    // The size test refuses a lone "@". The label need not be bound yet: the builder hands out its
    // number now, and parse() binds it when "name:" is met, so forward references work in one pass
    // over the text.
    if (t->quoted || t->text.size() < 2 || t->text[0] != '@') return p.fail("expected a @label"), -1;
    return b->label(t->text.substr(1));
  }
  // A call target: @label, or a function name (its entry).
  int target_ref(line_parser& p) {
    // Looks at the next token without consuming it, since label_ref() or function_ref() reads it
    // again. With no token left, function_ref() reports the missing operand.
    if (p.more() && !p.toks[p.at].quoted && p.toks[p.at].text[0] == '@') return label_ref(p);
    int64_t f = function_ref(p, false);
    return p.failed ? -1 : b->entry_label(int(f));
  }
  int64_t pool_ref(line_parser& p) {
    const token* t = p.next();
    if (!t) return 0;
    int64_t r = raw(t);
    if (r >= 0) return r;
    if (!t->quoted) return p.fail("expected a \"string\""), 0;
    int64_t off = b->string(t->text);
    return off < 0 ? 0 : off;
  }
  int64_t double_ref(line_parser& p) {
    const token* t = p.next();
    if (!t) return 0;
    int64_t r = raw(t);
    if (r >= 0) return r;
    char* end;
    // Unlike argument(), this takes whole numbers too: the operand can only be a double here, so
    // "2" is read as 2.0.
    double d = std::strtod(t->text.c_str(), &end);
    if (t->quoted || t->text.empty() || *end) return p.fail("expected a double constant"), 0;
    int i = b->dbl(d);
    return i < 0 ? 0 : i;
  }
  // A CAT_N or SWITCH_T argument.
  asm_arg argument(line_parser& p) {
    asm_arg a;
    // Stays 0xff unless the text itself settles the kind, by new, pop, next, empty or a kN:
    // prefix.
    a.kind = 0xff;
    const token* t = p.next();
    if (!t) return a;
    std::string s = t->text;
    int64_t v;
    if (t->quoted) {
      a.what = asm_arg::STRING;
      int64_t off = b->string(s);
      a.value = uint32_t(off < 0 ? 0 : off);
      return a;
    }
    // "kN:value" forces the argument kind.
    if (s.size() > 2 && s[0] == 'k' && s.find(':') != std::string::npos) {
      // For "k3:v5" the kind is 3, and "v5" is read by a second parser that holds just this token;
      // its kind is then overwritten. In "k1:k2:x" the outer kind therefore wins. A prefix with
      // nothing behind it gives the bare kind with value 0.
      int64_t k;
      if (!parse_int(s.substr(1, s.find(':') - 1), &k) || k < 0 || k > 255) return p.fail("bad argument kind"), a;
      token rest{s.substr(s.find(':') + 1), false};
      line_parser sub{b, {rest}};
      asm_arg inner = rest.text.empty() ? asm_arg{} : argument(sub);
      // The nested parser has already reported the error to the same builder, so only the flag is
      // carried over; p.fail() would report it twice.
      if (sub.failed) p.failed = true;
      inner.kind = uint8_t(k);
      if (inner.what == asm_arg::NONE) inner.value = 0;
      return inner;
    }
    if (s == "new" || s == "pop") return a.kind = ARG_POP, a;
    if (s == "next") return a.kind = ARG_NEXT, a;
    if (s == "empty") return a.kind = ARG_EMPTY, a;
    if ((v = raw(t)) >= 0) return a.what = asm_arg::VAR, a.value = uint32_t(v), a;
    if (looks_double(s)) {
      a.what = asm_arg::DOUBLE;
      int i = b->dbl(std::strtod(s.c_str(), nullptr));
      a.value = uint32_t(i < 0 ? 0 : i);
      return a;
    }
    if (parse_int(s, &v)) {
      // The range covers signed and unsigned 32-bit values, as both end as the same 32 bits: -1
      // and 4294967295 are each stored as 0xffffffff.
      if (v < INT32_MIN || v > UINT32_MAX) return p.fail("number out of 32-bit range"), a;
      a.what = asm_arg::NUMBER;
      a.value = uint32_t(v);
      return a;
    }
    int vi = b->find_var(s);
    if (vi < 0) return p.fail("unknown variable '" + s + "'"), a;
    a.what = asm_arg::VAR;
    a.value = uint32_t(vi);
    return a;
  }

  void cat_n(line_parser& p) {
    // In "CAT_N 0 new s k4:#16" the count is 0, new is the destination and the other two are
    // sources. The list has no closing mark and runs to the end of the line.
    int64_t n = number(p, 0, 255, "stacked count");
    asm_arg dest = argument(p);
    std::vector<asm_arg> src;
    while (p.more() && !p.failed) src.push_back(argument(p));
    if (!p.failed) b->cat_n(uint32_t(n), dest, src);
  }

  void switch_t(line_parser& p) {
    asm_arg sel = argument(p);
    std::string keys = "long";
    int64_t offs = -1, subtract = 0, divisor = 0;
    int dflt = -1;
    while (p.more() && p.toks[p.at].text != "{" && !p.failed) {
      const token* t = p.next();
      // Without an = the whole word becomes k and v stays empty, which the numeric options and
      // default= refuse. keys= takes any word here; it is judged only where the key kind is
      // chosen.
      size_t eq = t->text.find('=');
      std::string k = t->text.substr(0, eq), v = eq == std::string::npos ? "" : t->text.substr(eq + 1);
      int64_t x = 0;
      if (k == "keys") {
        keys = v;
      } else if (k == "offs" && parse_int(v, &x) && x >= 1 && x <= 4) {
        offs = x;
      } else if (k == "subtract" && parse_int(v, &x) && x >= 0 && x <= UINT32_MAX) {
        subtract = x;
      } else if (k == "divisor" && parse_int(v, &x) && x >= 0 && x <= UINT32_MAX) {
        divisor = x;
      } else if (k == "default" && v.size() > 1 && v[0] == '@') {
        dflt = b->label(v.substr(1));
      } else {
        p.fail("bad SWITCH_T option '" + t->text + "'");
      }
    }
    if (p.failed) return;
    if (!p.more() || p.next()->text != "{") return p.fail("SWITCH_T needs a { table }");
    std::vector<std::pair<int64_t, int>> entries;
    bool direct = keys == "direct";
    int64_t index = 0, max_key = 0;
    bool negative = false;
    while (p.more() && p.toks[p.at].text != "}" && !p.failed) {
      // Counts every slot of the table, also one written as "-". In a direct table it is itself
      // the key, so { @a - @b } gives the keys 0 and 2; in other tables the key read below
      // replaces it.
      int64_t key = index++;
      if (!direct) {
        if (keys == "string") {
          key = pool_ref(p);
        } else if (keys == "double") {
          key = double_ref(p);
        } else {
          key = number(p, INT32_MIN, UINT32_MAX, "key");
          // max_key starts at 0 and cannot show a negative key, so the sign is noted apart. It
          // forces the 32-bit kind below.
          negative |= key < 0;
        }
      }
      max_key = std::max(max_key, key);
      if (direct && p.more() && p.toks[p.at].text == "-") {
        p.at++;
        continue;
      }
      int l = label_ref(p);
      entries.push_back({key, l});
    }
    if (p.failed) return;
    if (!p.more() || p.next()->text != "}") return p.fail("SWITCH_T table is not closed with }");
    uint8_t kk;
    if (direct) {
      kk = 0;
    } else if (keys == "string") {
      kk = max_key <= 0xff ? ARG_POOL8 : max_key <= 0xffff ? ARG_POOL16 : ARG_POOL24;
    } else if (keys == "double") {
      kk = max_key <= 0xff ? ARG_DOUBLE8 : ARG_DOUBLE16;
    } else if (keys == "long") {
      // All keys of a table share one width, so the largest decides: 20 fits ARG_NUM8, 300 needs
      // ARG_NUM16, and 70000 or a negative key takes ARG_NUM32.
      kk = negative || max_key > 0xffff ? ARG_NUM32 : max_key > 0xff ? ARG_NUM16 : ARG_NUM8;
    } else {
      int64_t x;
      if (!parse_int(keys, &x) || x < 0 || x > 255) return p.fail("bad key kind '" + keys + "'");
      kk = uint8_t(x);
    }
    // A trailing "-" still counts in the length of a direct table.
    if (direct && index > 0 && (entries.empty() || entries.back().first != index - 1))
      entries.push_back({index - 1, -1});
    // offs=1 to 4 is passed on as 7 to 10, and a missing option as 0xff. A default or entry label
    // of -1 stands for no label.
    b->switch_t(sel, kk, offs < 0 ? 0xff : uint8_t(6 + offs), uint32_t(subtract), uint32_t(divisor), std::move(entries),
                dflt);
  }

  // Operands are gathered in v in the order of the encoding, and b->op() writes them at the end.
  // Cases that depend on a label return early through branch(), call() or push_label_offset(),
  // since distances are unknown until the code is laid out.
  void instruction(line_parser& p, const std::string& mnemonic) {
    if (mnemonic.compare(0, 3, "br.") == 0) {
      std::string cond = mnemonic.substr(3);
      for (auto& c : cond) c = char(std::toupper(static_cast<unsigned char>(c)));
      int op = opcode_by_name(cond.c_str());
      // Only the long forms from OP_TBGT to OP_BRA may follow "br."; a name tied to a short form,
      // such as br.f_bra, is refused. The true given to branch() lets the builder choose the form,
      // while a branch written as TBEQ or F_BRA keeps its own.
      if (op < OP_TBGT || op > OP_BRA) return p.fail("unknown branch '" + mnemonic + "'");
      int l = label_ref(p);
      if (!p.failed) b->branch(op, l, true);
      return;
    }
    if (mnemonic == "call" || mnemonic == "call.p") {
      int l = target_ref(p);
      // The count follows the target here, while F_JSR takes it first. Without a count the opcode
      // without a count field is used. The forward opcode is only a starting point: "call main"
      // becomes B_JSR_0 when main lies behind the call.
      int argc = p.more() ? int(number(p, 0, 255, "argument count")) : -1;
      int op = mnemonic == "call" ? (argc < 0 ? OP_F_JSR_0 : OP_F_JSR) : (argc < 0 ? OP_F_JSR_0P : OP_F_JSR_P);
      if (!p.failed) b->call(op, l, argc, true);
      return;
    }
    int op = opcode_by_name(mnemonic.c_str());
    if (op < 0 || op >= OP_LAST) return p.fail("unknown instruction '" + mnemonic + "'");
    std::vector<int64_t> v;
    switch (opcode_table[op].kind) {
      case OPK_NONE: break;
      case OPK_NUM16:
        if (b->release == 60 && (op == OP_S_JSR_0 || op == OP_S_JSR_0P))
          return p.fail("release 60 has no function symbols to call through S_JSR");
        if (op == OP_S_JSR_0 || op == OP_S_JSR_0P) {
          // Must be found out before function_ref() consumes the token. Only a call by name is
          // noted for the argument count check; "#n" is not.
          bool named = p.more() && raw(&p.toks[p.at]) < 0;
          v.push_back(function_ref(p));
          if (named && !p.failed) b->expect_call(int(v.back()), 0);
        } else {
          v.push_back(variable(p));
        }
        break;
      case OPK_VAR8: v.push_back(variable(p)); break;
      case OPK_DISP16:
      case OPK_FWD8:
      case OPK_BACK8: {
        int l = label_ref(p);
        if (!p.failed) b->branch(op, l, false);
        return;
      }
      case OPK_FWD16:
      case OPK_BACK16: {
        int l = target_ref(p);
        if (!p.failed) b->call(op, l, -1, false);
        return;
      }
      case OPK_ARGC_FWD16:
      case OPK_ARGC_BACK16: {
        int argc = int(number(p, 0, 255, "argument count"));
        int l = target_ref(p);
        if (!p.failed) b->call(op, l, argc, false);
        return;
      }
      case OPK_EXT8:
      case OPK_EXT16: {
        std::string name;
        v.push_back(builtin(p, &name));
        builtin_call(p, name, 0);
        break;
      }
      case OPK_EXT8_ARGC:
      case OPK_EXT16_ARGC: {
        std::string name;
        v.push_back(builtin(p, &name));
        v.push_back(number(p, 0, 255, "argument count"));
        builtin_call(p, name, v.back());
        break;
      }
      case OPK_XY16:
      case OPK_XY8:
        v.push_back(variable(p));
        v.push_back(variable(p));
        break;
      case OPK_ARGC_NUM16:
        v.push_back(number(p, 0, 255, "argument count"));
        if (b->release == 60 && (op == OP_S_JSR || op == OP_S_JSR_P))
          return p.fail("release 60 has no function symbols to call through S_JSR");
        if (op == OP_S_JSR || op == OP_S_JSR_P) {
          bool named = p.more() && raw(&p.toks[p.at]) < 0;
          v.push_back(function_ref(p));
          if (named && !p.failed) b->expect_call(int(v.back()), int(v[0]));
        } else {
          v.push_back(variable(p));
        }
        break;
      case OPK_SUB_TEXT: return p.fail("SUB_TEXT is written by .function");
      case OPK_SUB_LINK: return p.fail("SUB_LINK is the release-60 function entry; this assembler writes release 61");
      case OPK_U8:
      case OPK_U16:
      case OPK_U32:
        // The label's offset in the code is known only after layout, so it goes to the builder as
        // a reference and not through number().
        if (op == OP_PUSHLONG && p.more() && p.toks[p.at].text[0] == '@') {
          int l = label_ref(p);
          if (!p.failed) b->push_label_offset(l);
          return;
        }
        // Only the 32-bit limit is tested here. A value too wide for the opcode's own field, such
        // as PUSHBYTE 256, is refused by the builder.
        v.push_back(number(p, 0, UINT32_MAX, "value"));
        break;
      case OPK_DOUBLE8:
      case OPK_DOUBLE16: v.push_back(double_ref(p)); break;
      case OPK_POOL8:
      case OPK_POOL16:
      case OPK_POOL24: v.push_back(pool_ref(p)); break;
      case OPK_LINE:
        v.push_back(number(p, 0, 0xffff, "line number"));
        v.push_back(pool_ref(p));
        break;
      case OPK_CAT_N: return cat_n(p);
      case OPK_SWITCH_T: return switch_t(p);
      default: return p.fail("instruction without an encoding");
    }
    if (!p.failed) b->op(op, v);
  }

  // The caller passes one of the two lists: params for .params, out for .locals and .externs. A
  // leading & marks a parameter taken by reference and is not part of the name.
  void var_list(line_parser& p, std::vector<uint32_t>* out, std::vector<std::pair<uint32_t, bool>>* params) {
    while (p.more() && !p.failed) {
      const token* t = p.next();
      bool ref = !t->text.empty() && t->text[0] == '&';
      std::string n = ref ? t->text.substr(1) : t->text;
      int v = b->find_var(n);
      if (v < 0) return p.fail("unknown variable '" + n + "'");
      if (params)
        params->push_back({uint32_t(v), ref});
      else if (ref)
        return p.fail("only parameters are passed by reference");
      else
        out->push_back(uint32_t(v));
    }
  }

  void var_decl(line_parser& p) {
    asm_var v;
    const token* t = p.next();
    if (!t) return;
    v.name = t->text;
    const token* ty = p.next();
    if (!ty) return;
    if (ty->text == "long") {
      v.flags = SYMF_LONG;
    } else if (ty->text == "double") {
      v.flags = SYMF_DOUBLE;
    } else if (ty->text == "string") {
      v.flags = SYMF_STRING;
      v.size = uint32_t(number(p, 0, UINT32_MAX, "string size"));
    } else {
      return p.fail("variable type must be long, double or string");
    }
    while (p.more() && !p.failed) {
      std::string w = p.next()->text;
      int64_t x;
      if (w == "array") {
        // Dimensions are read while the next word is a number, so in "array 2 fixed" the word
        // fixed ends them.
        v.flags |= SYMF_ARRAY;
        while (p.more() && parse_int(p.toks[p.at].text, &x)) v.dims.push_back(uint32_t(number(p, 0, UINT32_MAX, "dimension")));
      } else if (w == "extern") {
        v.flags |= SYMF_EXTERN;
      } else if (w == "fixed") {
        v.flags |= SYMF_FIXED;
      } else if (w == "based") {
        v.flags |= SYMF_BASED;
      } else if (w == "common") {
        v.flags |= SYMF_COMMON;
      } else if (w == "tss") {
        v.flags |= SYMF_TSS_STRING;
      } else if (w == "ddname") {
        v.flags |= SYMF_DD_NAME;
      } else if (w == "table") {
        v.flags |= SYMF_TABLE;
      } else if (w.compare(0, 6, "flags=") == 0 && parse_int(w.substr(6), &x) && x >= 0 && x <= UINT32_MAX) {
        // Replaces what the type and earlier attributes have set; attributes written after it are
        // added to the new value.
        v.flags = uint32_t(x);
      } else {
        return p.fail("unknown variable attribute '" + w + "'");
      }
    }
    if (!p.failed) b->var(v);
  }

  void directive(line_parser& p, const std::string& d) {
    int64_t x;
    if (d == ".object") {
      while (p.more() && !p.failed) {
        std::string w = p.next()->text;
        size_t eq = w.find('=');
        std::string k = w.substr(0, eq), v = eq == std::string::npos ? "" : w.substr(eq + 1);
        bool num = parse_int(v, &x) && x >= 0 && x <= UINT32_MAX;
        if (w == "names") b->object_flags |= OBJF_NAMES;
        else if (w == "profile") b->object_flags |= OBJF_PROFILE;
        else if (w == "resident") b->object_flags |= OBJF_RESIDENT;
        else if (w == "shared_transaction") b->object_flags |= OBJF_SHARED_TRANSACTION;
        else if (k == "flags" && num) b->object_flags = uint32_t(x);
        else if (k == "header_flags" && num) b->header_flags = uint32_t(x);
        else if (k == "reserve" && num) b->variable_reserve = x;
        else if (k == "revision" && num) b->obj_revision = uint32_t(x);
        else p.fail("unknown .object setting '" + w + "'");
      }
    } else if (d == ".library") {
      if (const token* t = p.next()) b->library(t->text);
    } else if (d == ".builtin") {
      while (p.more() && !p.failed) builtin_name(p, p.next()->text);
    } else if (d == ".var") {
      var_decl(p);
    } else if (d == ".ident") {
      const token* t = p.next();
      if (t && !t->quoted) return p.fail(".ident takes a \"text\"");
      if (t) b->ident(t->text);
    } else if (d == ".domain") {
      const token* t = p.next();
      if (!t) return;
      std::string name = t->text;
      while (p.more() && !p.failed) b->domain(name, uint32_t(variable(p)));
    } else if (d == ".extern_function") {
      int f = int(function_ref(p, false));
      if (p.failed) return;
      asm_function& fn = b->functions[size_t(f)];
      // A function is either defined here or external. This test and its counterpart under
      // .function catch the conflict whichever line comes first.
      if (fn.defined) return p.fail("function '" + fn.name + "' is defined here");
      fn.external = true;
      while (p.more() && !p.failed) {
        std::string w = p.next()->text;
        if (w.compare(0, 4, "lib=") != 0) return p.fail("unknown .extern_function setting '" + w + "'");
        std::string v = w.substr(4);
        if (parse_int(v, &x)) {
          if (x < 0 || x > 0xffff) return p.fail("library index out of range");
          fn.library = uint16_t(x);
        } else {
          int l = b->library(v);
          fn.library = uint16_t(l < 0 ? 0 : l);
        }
      }
    } else if (d == ".function") {
      int f = int(function_ref(p, false));
      if (p.failed) return;
      asm_function& fn = b->functions[size_t(f)];
      if (fn.external) return p.fail("function '" + fn.name + "' is declared external");
      while (p.more() && !p.failed) {
        std::string w = p.next()->text;
        if (w == "long") fn.flags = SYMF_FUNCTION | SYMF_LONG;
        else if (w == "double") fn.flags = SYMF_FUNCTION | SYMF_DOUBLE;
        else if (w == "string") fn.flags = SYMF_FUNCTION | SYMF_STRING;
        else if (w == "void") fn.flags = SYMF_FUNCTION;
        else if (w.compare(0, 7, "domain=") == 0) fn.domain = w.substr(7);
        else if (w.compare(0, 6, "flags=") == 0 && parse_int(w.substr(6), &x) && x >= 0 && x <= UINT32_MAX) fn.flags = uint32_t(x);
        else return p.fail("unknown .function setting '" + w + "'");
      }
      // A refused setting returns before this point, so the function is not begun and the function
      // field keeps its old value.
      b->begin_function(f);
      function = f;
    } else if (d == ".params" || d == ".locals" || d == ".externs") {
      if (function < 0) return p.fail(d + " outside a function");
      asm_function& fn = b->functions[size_t(function)];
      if (d == ".params") var_list(p, nullptr, &fn.params);
      else var_list(p, d == ".locals" ? &fn.locals : &fn.externs, nullptr);
    } else if (d == ".end") {
      b->end_function();
      function = -1;
    } else if (d == ".bytes") {
      std::vector<uint8_t> bytes;
      while (p.more() && !p.failed) bytes.push_back(uint8_t(number(p, 0, 255, "byte")));
      if (!p.failed) b->bytes(bytes);
    } else {
      p.fail("unknown directive '" + d + "'");
    }
  }
};

// The text of one source and the files being read, for .include.
struct source_reader {
  obj_builder* b;
  // One assembler serves the whole include chain, so an included file can go on with a function
  // that its includer has begun.
  assembler a;
  std::vector<std::string> open;  // the include chain, outermost first
  static constexpr size_t MAX_DEPTH = 16;

  // An included file's path: relative names from the including file's
  // directory.
  static std::string resolve(const std::string& from, const std::string& name) {
    // From "src/a.asm" the name "b.inc" becomes "src/b.inc". If the including path has no slash,
    // the name is used as it stands.
    if (name.empty() || name[0] == '/') return name;
    size_t slash = from.rfind('/');
    return slash == std::string::npos ? name : from.substr(0, slash + 1) + name;
  }

  void include(line_parser& p, const std::string& from) {
    const token* t = p.next();
    if (!t) return;
    if (p.more()) return p.fail("unexpected '" + p.toks[p.at].text + "' after the file name");
    std::string path = resolve(from, t->text);
    // Paths are compared as text, so another spelling of the same file is stopped only by the
    // depth limit below. open already holds the outermost source, which makes 16 files the longest
    // chain.
    for (const std::string& f : open)
      if (f == path) return p.fail(".include of " + path + " inside itself");
    if (open.size() >= MAX_DEPTH) return p.fail(".include nested deeper than " + std::to_string(MAX_DEPTH));
    std::ifstream in(path, std::ios::binary);
    if (!in) return p.fail("cannot read the included file " + path);
    std::stringstream text;
    text << in.rdbuf();
    // parse() moves b->line on to the lines of the included file; putting it back ties later
    // errors to the .include line again.
    int back = b->line;
    parse(text.str(), path);
    b->line = back;
  }

  void parse(const std::string& text, const std::string& path) {
    open.push_back(path);
    size_t start = 0;
    int lineno = 0;
    // With <= a text that is empty or ends in a newline yields one last empty line, which has no
    // tokens and emits nothing.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      // b->line is an index into places and not a line number, since with .include the same number
      // occurs in several files. Entries are never removed while parsing, so an error found during
      // layout can still be traced to its file and line.
      b->places.push_back({path, ++lineno});
      b->line = int(b->places.size() - 1);
      line_parser p{b};
      std::string err;
      if (!split_line(line, &p.toks, &err)) {
        b->error(err);
        continue;
      }
      // Labels: "name:" before anything else.
      while (p.more() && !p.toks[p.at].quoted && p.toks[p.at].text.size() > 1 && p.toks[p.at].text.back() == ':' &&
             p.toks[p.at].text[0] != '.') {
        // Several labels may stand before one instruction or alone on a line. A lone ":" is too
        // short to be a label, and a word that begins with a point is left to directive().
        std::string name = p.toks[p.at].text;
        name.pop_back();
        b->bind(b->label(name));
        p.at++;
      }
      if (!p.more()) continue;
      const token* head = p.next();
      if (head->quoted) {
        b->error("a line begins with a directive, label or instruction");
        continue;
      }
      if (head->text == ".include")
        include(p, path);
      else if (head->text[0] == '.')
        a.directive(p, head->text);
      else
        a.instruction(p, head->text);
      // Leftover words are reported only if the line is good so far; after a failure the cursor
      // has merely stopped early.
      if (!p.failed && p.more()) p.fail("unexpected '" + p.toks[p.at].text + "'");
      if (start > text.size()) break;
    }
    open.pop_back();
  }
};

}  // namespace

// Only fills the builder. Undefined labels and branches out of reach come out in b->build(), so a
// caller has to look at b->errors after both steps.
void asm_parse_text(obj_builder* b, const std::string& text, const std::string& path) {
  source_reader r{b, assembler{b}, {}};
  // Place 0 belongs to no source line. With it in front, the index of a place equals its line
  // number as long as nothing is included.
  b->places.assign(1, {path, 0});
  r.parse(text, path);
  b->line = 0;
}
