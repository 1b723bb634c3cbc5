// Builder of evaluator cases: reads the prefix notation of the case files
// under tests/eval into conditions, where lists and operands, and serves the
// values of one row through the evaluator's callback table.
//
// Notation: 'text' string; 12 long; 1.25 double (digits = decimals written,
// or 1.25:6); null; {e, e}[:width[z]] a set (blank-padded strings, z pads
// with zero bytes); $c a column; :h a host variable; %c a HAVING part; @ the
// company-number table; [e e] a combined list; (sub e) a subquery whose
// value is e; (spec e) a company-number clause; (view) a database
// view whose rows the "rows" line counts; (+ a b), (- ...), (* ...), (/ ...),
// (\ ...), (& ...), (paren e), (index e i [j [n]]), (RNG lo hi); (AND ...)
// and (OR ...) lists; (op a b) a condition by its registry name, with '_'
// for a blank (NOT_LIKE) and REF_skip for "REF (skip)".
#pragma once

#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_eval.h"

// Turns the prefix text of a case into the operand and condition structures that the evaluator
// reads, then plays the database for them. tree, operand and read_row each set the shared cursor p
// on a copy of their text; value, set and form read on from it recursively and append what they
// build to the deques. The structures point at one another, and a deque leaves its elements in
// place while it grows at the end, so those pointers hold until the world is destroyed. The
// callbacks in ops reach the row and the report list through current, which has to point at the
// world before an evaluation.
struct eval_world {
  std::deque<qp_operand> operands;
  std::deque<qp_number> numbers;
  std::deque<qp_subexpr> subs;
  std::deque<qp_cond> conds;
  std::deque<qp_where> nodes;
  std::deque<qp_col_info> cols;
  std::deque<qp_hostvar> hvs;
  std::deque<qp_combined> combs;
  std::deque<qp_compnr_oper> specs;
  std::deque<std::vector<qp_operand*>> lists;
  std::deque<std::string> texts;
  // Owned here: the operands hold bare pointers to these sets, so they can be used only while the
  // world lives.
  std::vector<RDS*> sets;
  std::map<std::string, qp_operand> row;  // "$c", ":h", "%c", "@"
  std::vector<std::string> out;           // what the callbacks report
  // Counted down by dbview, one per call: with 2 it answers 0, 0 and then 1.
  int32_t view_rows = 0;
  std::string error;

  ~eval_world() {
    for (RDS* s : sets) rds_free(s);
    // A spec starts with a null set; one that has been filled in by the end is freed here too.
    for (auto& sp : specs)
      if (sp.set) rds_free(sp.set);
  }

  // ---- reader ----
  const char* p = nullptr;

  // Commas count as blanks, so {1, 2} and {1 2} read the same.
  void skip() {
    while (*p && (isspace(static_cast<unsigned char>(*p)) || *p == ',')) p++;
  }
  // Stops in front of a bracket, comma or blank and leaves it unread; the result is empty when p
  // already stands on one of the closing brackets or "(". "=" does not end a word, which is why
  // read_row collects its names itself.
  std::string word() {
    skip();
    std::string w;
    while (*p && !isspace(static_cast<unsigned char>(*p)) && *p != ')' && *p != ']' && *p != '}' && *p != ',' &&
           *p != '(')
      w += *p++;
    return w;
  }
  qp_operand* opnd(int32_t code) {
    operands.push_back(qp_operand{});
    operands.back().code = code;
    return &operands.back();
  }
  qp_number* number(double v, int32_t digits) {
    numbers.push_back(qp_number{static_cast<uint8_t>(digits), 255, v});
    return &numbers.back();
  }

  // One literal or operand into *o; false after an error.
  bool value(qp_operand* o) {
    skip();
    if (*p == '\'') {
      std::string t;
      // There is no escape for a quote: the next one ends the string, and without one the string
      // runs to the end of the text.
      for (p++; *p && *p != '\''; p++) t += *p;
      if (*p) p++;
      texts.push_back(t);
      o->code = QP_STRING;
      o->str = texts.back().data();
      return true;
    }
    if (*p == '{') return set(o);
    if (*p == '[') {
      p++;
      // The reference l stays good while nested lists are appended to the deque during the loop.
      auto& l = lists.emplace_back();
      for (skip(); *p && *p != ']'; skip()) {
        l.push_back(opnd(0));
        if (!value(l.back())) return false;
      }
      if (*p) p++;
      // The array address is taken only now that the list is full, since growing the vector could
      // have moved it.
      combs.push_back(qp_combined{static_cast<int32_t>(l.size()), l.data()});
      o->code = QP_C_COMBINED;
      o->comb = &combs.back();
      return true;
    }
    // Without a where node, form accepts only the operand forms and reports a condition name as an
    // error.
    if (*p == '(') return form(o, nullptr);
    std::string w = word();
    // Also what ends the loops over members: a stray ")" inside "{" or "[" gives an empty word and
    // an error instead of no progress.
    if (w.empty()) return fail("operand expected");
    if (w == "null") {
      o->code = QP_NULL_VALUE;
      return true;
    }
    if (w == "@") {
      o->code = QP_C_COMPNR_TBL;
      return true;
    }
    // The sign stays part of the name, because the row is keyed the same way: "$a" and ":a" are
    // different entries.
    if (w[0] == '$' || w[0] == ':' || w[0] == '%') {
      cols.push_back(qp_col_info{});
      texts.push_back(w);
      cols.back().name = texts.back().c_str();
      o->code = w[0] == '$' ? QP_C_COL : w[0] == ':' ? QP_C_HOSTVAR : QP_C_HAVING;
      o->col = &cols.back();
      return true;
    }
    return literal(w, o);
  }

  bool literal(const std::string& w, qp_operand* o) {
    size_t colon = w.find(':');
    std::string num = w.substr(0, colon);
    char* end = nullptr;
    // A point or an "e" makes the number a double; without them it is a long, which takes no
    // ":digits" suffix.
    if (num.find('.') == std::string::npos && num.find('e') == std::string::npos) {
      long long v = strtoll(num.c_str(), &end, 10);
      if (*end || colon != std::string::npos) return fail("bad number " + w);
      o->code = QP_LONG;
      o->lval = static_cast<int32_t>(v);
      return true;
    }
    double v = strtod(num.c_str(), &end);
    if (*end) return fail("bad number " + w);
    // Decimals as written: "1.25" has 4 characters with the point at 1, so 4 - 1 - 1 = 2. A suffix
    // as in "1.25:6" replaces this with 6.
    int32_t digits = static_cast<int32_t>(num.size() - num.find('.') - 1);
    if (colon != std::string::npos) digits = atoi(w.c_str() + colon + 1);
    o->code = QP_DOUBLE;
    o->num = number(v, digits);
    return true;
  }

  bool set(qp_operand* o) {
    p++;
    // The elements may move as this vector grows, but the strings and numbers they point to live
    // in the deques.
    std::vector<qp_operand> el;
    for (skip(); *p && *p != '}'; skip()) {
      el.push_back(qp_operand{});
      if (!value(&el.back())) return false;
    }
    if (*p) p++;
    uint32_t width = 0;
    bool zero = false;
    // The first element decides the column type of the whole set; an empty set becomes a set of
    // longs.
    int32_t kind = el.empty() ? QP_LONG : el[0].code;
    for (auto& e : el)
      if (e.code == QP_STRING) width = std::max<uint32_t>(width, static_cast<uint32_t>(strlen(e.str)));
    if (*p == ':') {
      p++;
      // Replaces the width of the longest string, and strtoul moves p past the digits. {'ab',
      // 'c'}:4z stores "c" followed by three zero bytes, without the z by three blanks; {'abc'}:2
      // keeps only "ab".
      width = static_cast<uint32_t>(strtoul(p, const_cast<char**>(&p), 10));
      if (*p == 'z') zero = true, p++;
    }
    uint8_t type = kind == QP_STRING ? RDS_TEXT : kind == QP_DOUBLE ? RDS_DOUBLE : RDS_I32;
    uint16_t size = static_cast<uint16_t>(kind == QP_STRING ? width : kind == QP_DOUBLE ? 8 : 4);
    RDS* s = rds_create_single(size, type, 0, 1 | 2);
    if (!s) return fail("set");
    // Recorded before the rows go in, so that a set whose filling fails is still freed by the
    // destructor.
    sets.push_back(s);
    for (auto& e : el) {
      std::vector<uint8_t> r(size, zero ? 0 : ' ');
      if (e.code == QP_STRING) memcpy(r.data(), e.str, std::min<size_t>(size, strlen(e.str)));
      else if (e.code == QP_LONG) rds_put_long(s, 0, r.data(), e.lval);
      else rds_put_double(s, 0, r.data(), e.num->value);
      if (rds_add_row(s, r.data()) < 0) return fail("set row");
    }
    o->code = QP_SET;
    o->ptr = s;
    return true;
  }

  // 0 means that the word is no subexpression, and form goes on to its other cases.
  static int32_t subexpr_code(const std::string& w) {
    static const std::map<std::string, int32_t> m = {
        {"+", QP_PLUS},   {"-", QP_MINUS},      {"*", QP_TIMES},  {"/", QP_DIVIDE}, {"\\", QP_IDIV},
        {"&", QP_CONCAT}, {"paren", QP_PAREN}, {"index", QP_INDEX}, {"RNG", QP_RNG}};
    auto it = m.find(w);
    return it == m.end() ? 0 : it->second;
  }
  static int32_t cond_code(std::string w) {
    // REF_skip becomes "REF (skip)"; the test on 'R' below then leaves such names alone. NOT_LIKE
    // becomes "NOT LIKE", while NOT_INRANGE is registered with its underscore and has to keep it.
    if (w.rfind("REF_", 0) == 0) w = "REF (" + w.substr(4) + ")";
    for (char& c : w)
      if (c == '_' && w != "NOT_INRANGE" && w[0] != 'R') c = ' ';
    for (int32_t c = 1; c <= 32; c++) {
      if (c == 19) continue;  // not registered
      const char* n = qp_code_name(c);
      if (n && w == n) return c;
    }
    return 0;
  }

  // A parenthesised form: an operand into *o, or (with `node`) a where node.
  bool form(qp_operand* o, qp_where* node) {
    p++;
    std::string w = word();
    if (int32_t code = subexpr_code(w); code && o) {
      subs.push_back(qp_subexpr{code, {}, 0});
      qp_subexpr* e = &subs.back();
      int i = 0;
      // Takes up to four operands, as many as (index e i j n) needs; a fifth is left unread and
      // fails the check for ")". Operands not written stay null.
      for (skip(); *p && *p != ')' && i < 4; skip(), i++) {
        e->op[i] = opnd(0);
        if (!value(e->op[i])) return false;
      }
      if (*p++ != ')') return fail("')' expected");
      o->code = QP_SUBEXPR;
      o->sub = e;
      return true;
    }
    if ((w == "sub" || w == "spec") && o) {
      // For sub the operand itself is kept as the query, and the subquery callback evaluates it
      // later; for spec it is copied into the clause record.
      qp_operand* inner = opnd(0);
      if (!value(inner)) return false;
      skip();
      if (*p++ != ')') return fail("')' expected");
      if (w == "sub") {
        o->code = QP_C_SUBQUERY;
        o->ptr = inner;
      } else {
        specs.push_back(qp_compnr_oper{*inner, nullptr});
        o->code = QP_COMPNR_OPER;
        o->ptr = &specs.back();
      }
      return true;
    }
    if (w == "view" && o) {
      skip();
      if (*p++ != ')') return fail("')' expected");
      o->code = QP_C_DBVIEW;
      return true;
    }
    if (!node) return fail("operand expected at " + w);
    if (w == "AND" || w == "OR") {
      uint8_t conn = w == "AND" ? QP_W_AND : QP_W_OR;
      // at is the link to fill next: first the list's sub, then the next of the member just added.
      // Members so keep their written order, and an empty list leaves sub null.
      qp_where** at = &node->sub;
      node->sub = nullptr;
      for (skip(); *p && *p != ')'; skip()) {
        nodes.push_back(qp_where{});
        qp_where* n = &nodes.back();
        // Each member carries the connective of the list it stands in. It is set before form runs,
        // which adds the leaf bit to it.
        n->flags = conn;
        if (*p != '(' || !form(nullptr, n)) return fail("member expected");
        *at = n;
        at = &n->next;
      }
      if (*p++ != ')') return fail("')' expected");
      return true;
    }
    int32_t code = cond_code(w);
    if (!code) return fail("unknown operator " + w);
    conds.push_back(qp_cond{});
    qp_cond* c = &conds.back();
    c->oper = code;
    // An operand that is not written stays QP_NOP, as the second one of (EXISTS (sub 1)).
    c->op1.code = QP_NOP;
    c->op2.code = QP_NOP;
    skip();
    if (*p != ')' && !value(&c->op1)) return false;
    skip();
    if (*p != ')' && !value(&c->op2)) return false;
    skip();
    if (*p++ != ')') return fail("')' expected");
    node->flags |= QP_W_LEAF;
    node->cond = c;
    return true;
  }

  // Keeps the first message, the one nearest the cause, while the false passes up through the
  // nested calls.
  bool fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }

  // A top-level condition or list: the first node of the tree.
  qp_where* tree(const std::string& text) {
    texts.push_back(text);
    p = texts.back().c_str();
    nodes.push_back(qp_where{});
    qp_where* top = &nodes.back();
    top->flags = QP_W_AND;
    skip();
    if (*p != '(' || !form(nullptr, top)) return nullptr;
    if (top->flags & QP_W_LEAF) return top;
    return top;  // a list: the wrapper node, AND of one member
  }
  // Null after an error, with the reason in error.
  qp_operand* operand(const std::string& text) {
    texts.push_back(text);
    p = texts.back().c_str();
    qp_operand* o = opnd(0);
    return value(o) ? o : nullptr;
  }
  // "row $a=1 $b='x' @=100": the values of one row.
  bool read_row(const std::string& line) {
    // Nothing carries over from the row before. The line must begin with the three letters of
    // "row", which are cut off unchecked; a name given twice keeps its last value.
    row.clear();
    texts.push_back(line.substr(3));
    p = texts.back().c_str();
    for (skip(); *p; skip()) {
      std::string name;
      while (*p && *p != '=') name += *p++;
      if (*p++ != '=') return fail("bad row");
      qp_operand v{};
      if (!value(&v)) return false;
      row[name] = v;
    }
    return true;
  }

  // ---- callbacks ----
  static eval_world* current;
  // Serves columns, host variables and HAVING parts alike, since the sign in the name tells them
  // apart. A name missing from the row is reported in out and fails the evaluation step with -1.
  static int32_t named(const qp_operand* o, qp_operand* out) {
    auto it = current->row.find(o->col->name);
    if (it == current->row.end()) {
      current->out.push_back(std::string("> no value for ") + o->col->name);
      return -1;
    }
    *out = it->second;
    return 0;
  }
  static int32_t column(void*, const qp_operand* o, qp_operand* out, qp_scratch*) { return named(o, out); }
  static int32_t subquery(void*, const qp_operand* o, qp_operand* out, qp_scratch* s) {
    return qp_operand_value(out, static_cast<const qp_operand*>(o->ptr), s);
  }
  static int32_t dbview(void*, const qp_operand*) { return current->view_rows-- > 0 ? 0 : 1; }
  static int32_t set_company(void*, const qp_operand*, int32_t company) {
    current->out.push_back("> company " + std::to_string(company));
    return 0;
  }
  // Needs "@" in the row as a long; otherwise -1, without a report.
  static int32_t row_company(void*, const qp_operand*, int32_t* company) {
    auto it = current->row.find("@");
    if (it == current->row.end() || it->second.code != QP_LONG) return -1;
    *company = it->second.lval;
    return 0;
  }
  static const qp_eval_ops* ops() {
    // Filled by position, so the order has to follow the members of qp_eval_ops.
    static const qp_eval_ops table{column, column, column, subquery, dbview, set_company, row_company};
    return &table;
  }
};
// Null until a test sets it, and the callbacks that use it do not check; only one world can be
// evaluated at a time.
inline eval_world* eval_world::current = nullptr;
