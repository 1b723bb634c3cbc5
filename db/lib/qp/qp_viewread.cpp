// The driver half of view messages: the reading of a message into its
// decoded form (conditions as the shared evaluator's records), and the
// reply items. Every count, length and nesting level read is bounded.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// What the skipping of a part too deeply nested has still to read: `n`
// operands, an element whose first byte is `byte`, the rest of a chain
// under the connective `byte`, the end byte `byte` of a list or an
// expression, an expression, or a sub-query body.
enum skip_kind : uint8_t { SK_OPERANDS, SK_ELEMENT, SK_CHAIN, SK_END, SK_EXPRESSION, SK_BODY };
// One step still to be read. `n` matters to SK_OPERANDS alone; `byte` carries a code for an
// element, a chain or an end, and is an int because it can hold the -1 of a failed u8().
struct skip_frame {
  skip_kind kind;
  int byte;
  int n;
};

// Reads one message from `s` into `m`. Failure is sticky: once `failed` is set, the readers take
// nothing more from the stream, so a caller may read several fields in a row and test once.
// `refused` leaves reading in step and changes only the final answer; a later failure still
// outranks it.
struct reader {
  al_stream* s;
  dbv_msg* m;
  std::string* error;
  bool failed = false;
  bool refused = false;  // read on, but not to be acted on

  // A part nested too deeply, or a count beyond a bound whose items can
  // still be read, is refused: the message is read to its end and not
  // acted on. The first of a failure or a refusal is the one *error tells.
  void note(const char* fmt, va_list ap) {
    // A null `error` is allowed. When a refusal is followed by a failure, the text of the refusal
    // stays, although the result becomes that of the failure.
    if (failed || refused || !error) return;
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    *error = buf;
  }
  // Returns false in every case, so that a reader can leave with `return fail(...)`.
  bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (failed) return false;
    va_list ap;
    va_start(ap, fmt);
    note(fmt, ap);
    va_end(ap);
    failed = true;
    return false;
  }
  // Returns nothing, since the caller must go on and consume the items it has just refused;
  // otherwise the next tag would be read from the middle of them.
  void refuse(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    note(fmt, ap);
    va_end(ap);
    refused = true;
  }

  // Gives 0 to 255, or -1 after a failure. Callers that use the value as a count rely on the -1:
  // their loops then do not run.
  int u8() {
    if (failed) return -1;
    int c = sgetc(s);
    if (c < 0) fail("the message ends early");
    return c;
  }
  bool u16(uint16_t* v) {
    // The two declarators are evaluated in order, so `a` is the high byte: 01 2C gives 300.
    int a = u8(), b = u8();
    if (failed) return false;
    *v = uint16_t((a << 8) | b);
    return true;
  }
  bool u32(uint32_t* v) {
    // Collected in a local, so that *v keeps its old value when the input ends within the four
    // bytes.
    uint32_t r = 0;
    for (int i = 0; i < 4; i++) {
      int c = u8();
      if (failed) return false;
      r = (r << 8) | uint32_t(c);
    }
    *v = r;
    return true;
  }
  bool bytes(void* p, uint32_t n) {
    if (failed) return false;
    if (n && sread(p, int32_t(n), s) != int32_t(n)) return fail("the message ends early");
    return true;
  }
  // A text of at most `max` bytes before its NUL, kept in the message.
  const char* text(uint32_t max, const char* what) {
    // Only a gathering place. The pointer handed out comes from the copy in m->texts, so the next
    // call may overwrite this string.
    static std::string t;  // one thread: its storage stays for the next text
    t.clear();
    for (;;) {
      // what the stream's buffer holds up to the NUL at once, then a byte
      // at a time from the next fill
      if (!failed && s->rcnt > 0) {
        const auto* z = static_cast<const uint8_t*>(std::memchr(s->ptr, 0, size_t(s->rcnt)));
        size_t k = z ? size_t(z - s->ptr) : size_t(s->rcnt);
        // Tested before the append, so `t` never holds more than `max`. With max 64 and 60 bytes
        // gathered, 4 more pass and 5 more fail; the NUL is not counted.
        if (t.size() + k > max) {
          fail("%s longer than %u bytes", what, max);
          return nullptr;
        }
        t.append(reinterpret_cast<const char*>(s->ptr), k);
        // ptr and rcnt must move together, or the stream would lose its place. `k` excludes the
        // NUL, which is stepped over separately below.
        s->ptr += k;
        s->rcnt -= int32_t(k);
        if (z) {
          s->ptr++;
          s->rcnt--;
          break;
        }
        continue;
      }
      int c = u8();
      if (failed) return nullptr;
      if (c == 0) break;
      // The NUL is tested first, so a text of exactly `max` bytes is accepted here just as in the
      // buffered path.
      if (t.size() >= max) {
        fail("%s longer than %u bytes", what, max);
        return nullptr;
      }
      t.push_back(char(c));
    }
    return m->texts.add(t.data(), t.size());
  }
  bool name8(char out[9]) {
    // The wire carries eight bytes without a terminator; the ninth, zeroed here, ends a name that
    // uses all eight.
    std::memset(out, 0, 9);
    return bytes(out, 8);
  }

  qp_operand* new_operand(int32_t code) {
    // The returned pointer stays good while deeper operands are added, because a dbv_list does not
    // move its records. The recursion in operand() depends on that.
    m->operands.push_back(qp_operand{});
    qp_operand* o = &m->operands.back();
    o->code = code;
    return o;
  }

  // ---- values and operands ----
  bool set_value(qp_operand* o);
  bool value(qp_operand* o, int code);
  qp_operand* operand(uint32_t depth);
  bool body_item(int tag, dbv_body* b, uint32_t depth);
  bool body(dbv_body* b, uint32_t depth);
  qp_where* element(int first, uint32_t depth);
  qp_where* expression(uint32_t depth);
  bool params(std::vector<dbv_param>* out);
  bool item(int tag);
  bool skip(skip_frame start);
};

bool valid_column(uint8_t type, uint16_t size, uint16_t dept) {
  // The product is taken in 32 bits, where even 65535 * 65535 = 4294836225 fits, so a large size
  // and depth cannot wrap to a small row.
  if (dept == 0 || uint32_t(size) * dept > RDS_MAX_ROW) return false;
  switch (type) {
    case RDS_U8: return size == 1;
    case RDS_I16: return size == 2;
    case RDS_I32: return size == 4;
    case RDS_FLOAT: return size == 4;
    case RDS_DOUBLE: return size == 8;
    case RDS_TEXT:
    case RDS_LTEXT: return size >= 1;
    default: return false;
  }
}

// A set has its type, width and row count in front of the set's own message form. The count is
// checked twice: as a bound before anything is created, and against the rows that really came.
bool reader::set_value(qp_operand* o) {
  int type = u8();
  uint16_t size = 0;
  uint32_t rows = 0;
  if (!u16(&size) || !u32(&rows)) return false;
  if (!valid_column(uint8_t(type), size, 1)) return fail("a set of type %d and width %u", type, size);
  // Widened to 64 bits before multiplying, so that a huge row count cannot wrap below the bound.
  if (uint64_t(rows) * size > DBV_MAX_SET) return fail("a set of %u rows exceeds %u bytes", rows, DBV_MAX_SET);
  RDS* set = rds_create_single(size, uint32_t(type), 0, 1 | 2);
  if (!set) return fail("no room for a set");
  // Handed to the message before it is filled: if the read below fails, the destructor of dbv_msg
  // still frees it.
  m->sets.push_back(set);
  if (rds_read_msg(set, s, DBV_MAX_SET) != 0) return fail("a broken set");
  // Beside the count, the rows must fill the used bytes exactly: 3 rows of full_size 10 need
  // bytes_used 30.
  if (set->tot_entry != rows || uint64_t(set->tot_entry) * set->full_size != set->bytes_used)
    return fail("a set whose rows do not match its count");
  o->code = QP_SET;
  o->ptr = set;
  return true;
}

// A value of code 33 to 36.
bool reader::value(qp_operand* o, int code) {
  switch (code) {
    case QP_STRING: {
      const char* t = text(DBV_MAX_TEXT, "a string value");
      if (!t) return false;
      o->code = QP_STRING;
      // The cast only fits the field's type. The text belongs to m->texts and lives until the
      // message is reset or destroyed.
      o->str = const_cast<char*>(t);
      return true;
    }
    case QP_LONG: {
      uint32_t v = 0;
      if (!u32(&v)) return false;
      o->code = QP_LONG;
      // The same 32 bits read as signed: FF FF FF FF becomes -1.
      o->lval = int32_t(v);
      return true;
    }
    case QP_DOUBLE: {
      uint8_t b[8];
      if (!bytes(b, 8)) return false;
      int digits = u8(), mark = u8();
      if (failed) return false;
      // The number is stored with 0.0 first and its eight value bytes are copied in afterwards, so
      // they are never converted on the way.
      m->numbers.push_back(qp_number{uint8_t(digits), uint8_t(mark), 0.0});
      std::memcpy(&m->numbers.back().value, b, 8);
      o->code = QP_DOUBLE;
      o->num = &m->numbers.back();
      return true;
    }
    case QP_SET:
      return set_value(o);
    default:
      return fail("a value of code %d", code);
  }
}

// Past the nesting bound a part is read without being kept and without
// recursion: the message still ends where it should, and its refusal is
// answered as the view's error. The work list grows by at most two
// frames per byte read.
bool reader::skip(skip_frame start) {
  // Used as a stack: the frame pushed last is read first. Each case therefore pushes what comes
  // later on the wire before what comes next.
  std::vector<skip_frame> todo{start};
  // Values are still decoded by value(), with its bounds. Their texts, numbers and sets go to the
  // message, which frees them; just the operand itself is thrown away.
  qp_operand scratch{};
  dbv_body flat;
  while (!todo.empty() && !failed) {
    skip_frame f = todo.back();
    todo.pop_back();
    switch (f.kind) {
      case SK_OPERANDS: {
        if (f.n <= 0) break;
        // The remaining siblings go below the parts of this operand. For two operands of which the
        // first is a sum, the stack holds one operand under the two terms of the sum.
        if (f.n > 1) todo.push_back({SK_OPERANDS, 0, f.n - 1});
        int code = u8();
        if (failed) break;
        auto operands = [&](int n) { todo.push_back({SK_OPERANDS, 0, n}); };
        switch (code) {
          case QP_NOP: break;
          case QP_STRING: case QP_LONG: case QP_DOUBLE: case QP_SET: value(&scratch, code); break;
          case QP_C_COL: u8(); text(DBV_MAX_NAME, "a column name"); break;
          case QP_C_HAVING: u8(); text(DBV_MAX_NAME, "a column name"); u8(); break;
          case QP_INCOL: u8(); u8(); break;
          case QP_C_HOSTVAR: case QP_C_COMPNR_TBL: case QP_C_SUBQVIEW: u8(); break;
          case QP_COMPNR_OPER: operands(1); break;
          case QP_C_SUBQUERY: {
            // These two functions have no table byte and column name on the wire. The same test
            // stands in operand(), and both must agree, or the skipped part would end at the wrong
            // byte.
            int fn = u8();
            if (fn != 7 && fn != 10) {
              u8();
              text(DBV_MAX_NAME, "a column name");
            }
            todo.push_back({SK_BODY, 0, 0});
            break;
          }
          case QP_C_COMBINED: operands(u8()); break;
          default:
            // The operand counts must match those in operand(): one for a parenthesis, four for an
            // index, two for the rest.
            if (code >= QP_PLUS && code <= QP_INDEX) operands(code == QP_PAREN ? 1 : code == QP_INDEX ? 4 : 2);
            else fail("an operand of code %d", code);
        }
        break;
      }
      case SK_ELEMENT:
        // The byte after a connective already starts the first element, so it is read here and
        // travels in the SK_ELEMENT frame; the rest of the chain waits beneath it.
        if (f.byte == QP_AND || f.byte == QP_OR) {
          int b = u8();
          todo.push_back({SK_CHAIN, f.byte, 0});
          todo.push_back({SK_ELEMENT, b, 0});
        } else if (f.byte >= QP_EQ && f.byte <= QP_SEARCH) {
          todo.push_back({SK_OPERANDS, 0, 2});
        } else {
          fail("a condition of code %d", f.byte);
        }
        break;
      case SK_CHAIN: {  // an element of the chain is read: the connective again, or its last element
        int b = u8();
        if (failed) break;
        // After AND e1, a further AND announces a middle element, while another byte is itself the
        // start of the last one. Only then is the end of the list due.
        if (b != f.byte) {
          todo.push_back({SK_END, QP_ENDLIST, 0});
          todo.push_back({SK_ELEMENT, b, 0});
        } else {
          int next = u8();
          todo.push_back({SK_CHAIN, f.byte, 0});
          todo.push_back({SK_ELEMENT, next, 0});
        }
        break;
      }
      case SK_END:
        if (u8() != f.byte) fail(f.byte == QP_ENDLIST ? "a list without its end" : "an expression without its end");
        break;
      case SK_EXPRESSION: {
        int b = u8();
        // The end byte straight away means an empty expression, with no element and no second end
        // byte to wait for.
        if (failed || b == QP_ENDEXPR) break;
        todo.push_back({SK_END, QP_ENDEXPR, 0});
        todo.push_back({SK_ELEMENT, b, 0});
        break;
      }
      case SK_BODY: {
        int tag = u8();
        if (failed || tag == DBV_END_QUERY) break;
        // The body waits under its current item, so the next tag is read once that item is done.
        // DBV_END_QUERY is what stops the repetition.
        todo.push_back({SK_BODY, 0, 0});
        // Conditions go on the work list and not through body_item(), which would recurse through
        // expression().
        if (tag == DBV_WHERE || tag == DBV_HAVING) todo.push_back({SK_EXPRESSION, 0, 0});
        else body_item(tag, &flat, 0);  // the other items hold no expression
        break;
      }
    }
  }
  return !failed;
}

// Reads one operand with everything below it. Null is returned only after a failure, so callers
// need no further test of `failed`. Depth 200 is still decoded, and 201 is skipped.
qp_operand* reader::operand(uint32_t depth) {
  if (depth > DBV_MAX_DEPTH) {
    refuse("operands nested deeper than %u", DBV_MAX_DEPTH);
    // A null-value operand takes the place of the skipped part, so that the levels above have
    // something to link and can read on to the message's end.
    return skip({SK_OPERANDS, 0, 1}) ? new_operand(QP_NULL_VALUE) : nullptr;
  }
  int code = u8();
  if (failed) return nullptr;
  // The wire code is kept as the operand's code unless a case below replaces it, as those for
  // QP_NOP, QP_INCOL and the arithmetic codes do.
  qp_operand* o = new_operand(code);
  auto column = [&](int32_t table, int32_t incol, const char* name) {
    m->cols.push_back(dbv_column_ref{});
    dbv_column_ref* r = &m->cols.back();
    r->table = table;
    r->incol = incol;
    r->info.name = name;
    return r;
  };
  switch (code) {
    case QP_NOP:
      o->code = QP_NULL_VALUE;
      return o;
    case QP_STRING:
    case QP_LONG:
    case QP_DOUBLE:
    case QP_SET:
      return value(o, code) ? o : nullptr;
    case QP_C_COL:
    case QP_C_HAVING: {
      int t = u8();
      const char* name = text(DBV_MAX_NAME, "a column name");
      if (!name) return nullptr;
      dbv_column_ref* r = column(t, -1, name);
      if (code == QP_C_COL) {
        o->col = &r->info;
        return o;
      }
      r->func = u8();
      if (failed) return nullptr;
      // The function is kept twice: in the record for the evaluator and in the column reference
      // beside its table. Both records stay where they are, so the pointer between them holds.
      m->havings.push_back(qp_having{r->func, &r->info});
      qp_having* hav = &m->havings.back();
      o->hav = hav;
      return o;
    }
    case QP_INCOL: {
      uint16_t n = 0;
      if (!u16(&n)) return nullptr;
      // An input column becomes an ordinary column operand. What tells it apart is its reference:
      // table -1 and the descriptor number in incol.
      o->code = QP_C_COL;
      o->col = &column(-1, n, "")->info;
      return o;
    }
    case QP_C_HOSTVAR: {
      int pos = u8();
      if (failed) return nullptr;
      m->hvs.push_back(dbv_hostvar_ref{{"", 0}, uint8_t(pos)});
      o->hv = &m->hvs.back().hv;
      return o;
    }
    case QP_C_COMPNR_TBL: {
      int t = u8();
      if (failed) return nullptr;
      o->col = &column(t, -1, "_compnr")->info;
      return o;
    }
    case QP_COMPNR_OPER: {
      qp_operand* v = operand(depth + 1);
      if (!v) return nullptr;
      // The operand is copied into the record. Its set starts as null; the message's destructor
      // frees whatever set is there by then.
      m->specs.push_back(qp_compnr_oper{*v, nullptr});
      o->ptr = &m->specs.back();
      return o;
    }
    case QP_C_SUBQUERY: {
      int fn = u8();
      if (failed) return nullptr;
      // `q` must outlive the reading of its body, which may add more sub-queries to the same list;
      // the list keeps earlier records in place.
      m->subqs.emplace_back();
      dbv_subquery* q = &m->subqs.back();
      q->func = uint8_t(fn);
      q->table = -1;
      q->column = nullptr;
      if (fn != 7 && fn != 10) {
        q->table = u8();
        q->column = text(DBV_MAX_NAME, "a column name");
        if (!q->column) return nullptr;
      }
      if (!body(&q->body, depth + 1)) return nullptr;
      o->ptr = q;
      return o;
    }
    case QP_C_COMBINED: {
      int n = u8();
      if (failed) return nullptr;
      // The reference stays valid while nested lists are added, since m->lists keeps its vectors
      // in place.
      std::vector<qp_operand*>& items = m->lists.emplace_back();
      for (int i = 0; i < n; i++) {
        qp_operand* e = operand(depth + 1);
        if (!e) return nullptr;
        items.push_back(e);
      }
      // data() is taken only after the last push_back, because a growing vector moves its array.
      // No items may be added to this list afterwards.
      m->combs.push_back(qp_combined{n, items.data()});
      o->comb = &m->combs.back();
      return o;
    }
    case QP_C_SUBQVIEW: {
      int pos = u8();
      if (failed) return nullptr;
      o->lval = pos;
      return o;
    }
    default:
      break;
  }
  if (code >= QP_PLUS && code <= QP_INDEX) {
    m->subs.push_back(qp_subexpr{});
    qp_subexpr* e = &m->subs.back();
    e->code = code;
    int n = code == QP_PAREN ? 1 : code == QP_INDEX ? 4 : 2;
    for (int i = 0; i < n; i++) {
      qp_operand* a = operand(depth + 1);
      if (!a) return nullptr;
      // an absent index part stays absent
      e->op[i] = (code == QP_INDEX && i >= 2 && a->code == QP_NULL_VALUE) ? nullptr : a;
    }
    // The operator now lives in the sub-expression's code, and the operand only says that it holds
    // one.
    o->code = QP_SUBEXPR;
    o->sub = e;
    return o;
  }
  fail("an operand of code %d", code);
  return nullptr;
}

// One element of a condition list whose first byte is read: a condition,
// or a chain under a connective.
qp_where* reader::element(int first, uint32_t depth) {
  // Conditions and operands share one depth count: the elements of a chain and the two operands of
  // a condition are each one level below this element.
  m->nodes.push_back(qp_where{});
  qp_where* node = &m->nodes.back();
  if (depth > DBV_MAX_DEPTH) {
    refuse("conditions nested deeper than %u", DBV_MAX_DEPTH);
    node->flags = QP_W_LEAF;  // a stand-in of a message not to be acted on
    m->conds.push_back(qp_cond{});
    node->cond = &m->conds.back();
    return skip({SK_ELEMENT, first, 0}) ? node : nullptr;
  }
  if (first == QP_AND || first == QP_OR) {
    uint8_t conn = first == QP_AND ? QP_W_AND : QP_W_OR;
    qp_where* head = nullptr;
    // `at` points to the link to fill next: first `head`, then the `next` of the element just
    // added. The elements so keep their wire order.
    qp_where** at = &head;
    int b = u8();
    // Three elements come as AND e1 AND e2 e3 and the end byte. After e2 the byte read is not AND,
    // so it starts e3 and `last` is set. The last element can thus not begin with the connective
    // of its own chain.
    for (bool last = false; !failed; ) {
      qp_where* e = element(b, depth + 1);
      if (!e) return nullptr;
      // Each element carries the connective of the list it stands in. Its other flags, such as
      // QP_W_LEAF, are kept.
      e->flags = uint8_t((e->flags & ~QP_W_CONNECTIVE) | conn);
      *at = e;
      at = &e->next;
      if (last) break;
      b = u8();
      if (b != first) last = true;
      else b = u8();
    }
    if (failed) return nullptr;
    if (u8() != QP_ENDLIST) {
      fail("a list without its end");
      return nullptr;
    }
    // This node gets no connective here; the enclosing chain or expression() decides which list it
    // belongs to.
    node->sub = head;
    return node;
  }
  if (first < QP_EQ || first > QP_SEARCH) {
    fail("a condition of code %d", first);
    return nullptr;
  }
  m->conds.push_back(qp_cond{});
  qp_cond* c = &m->conds.back();
  c->oper = first;
  qp_operand* a = operand(depth + 1);
  // The second operand is read only if the first succeeded, and a null in either place leaves with
  // the failure already noted.
  qp_operand* b = a ? operand(depth + 1) : nullptr;
  if (!b) return nullptr;
  // The operands are copied by value; what they point at still belongs to the message.
  c->op1 = *a;
  c->op2 = *b;
  node->flags = QP_W_LEAF;
  node->cond = c;
  return node;
}

// A WHERE or HAVING expression up to its 164; null for an empty one (or a
// failure, then `failed`).
qp_where* reader::expression(uint32_t depth) {
  // The result is an AND list, whatever came in. A single condition becomes a list of one, a AND b
  // gives the list a, b without the chain's own node, and a OR b gives one member whose sub is the
  // list a, b.
  int b = u8();
  if (failed || b == QP_ENDEXPR) return nullptr;
  qp_where* top = element(b, depth + 1);
  if (!top) return nullptr;
  if (u8() != QP_ENDEXPR) {
    fail("an expression without its end");
    return nullptr;
  }
  if (top->flags & QP_W_LEAF) top->flags |= QP_W_AND;
  else if (b == QP_OR) {  // a lone OR chain is one member of the AND list
    m->nodes.push_back(qp_where{});
    qp_where* wrap = &m->nodes.back();
    wrap->flags = QP_W_AND;
    wrap->sub = top;
    return wrap;
  } else {
    return top->sub;  // the AND list itself
  }
  return top;
}

bool reader::body_item(int tag, dbv_body* b, uint32_t depth) {
  switch (tag) {
    // Here and in the lists below a failed count is -1, which runs no turn of the loop.
    case DBV_QUERY_TBL: {
      int n = u8();
      for (int i = 0; i < n && !failed; i++) b->tables.push_back(uint8_t(u8()));
      return !failed;
    }
    case DBV_WHERE:
      // Set even when the expression turns out empty, so that an empty WHERE, with a null `where`,
      // differs from none at all.
      b->has_where = true;
      b->where = expression(depth);
      return !failed;
    case DBV_HAVING:
      b->has_having = true;
      b->having = expression(depth);
      return !failed;
    case DBV_GROUPBY: {
      b->has_group = true;
      int n = u8();
      for (int i = 0; i < n && !failed; i++) {
        uint16_t c = 0;
        if (u16(&c)) b->group.push_back(c);
      }
      return !failed;
    }
    case DBV_ORDERBY: {
      b->has_order = true;
      int n = u8();
      for (int i = 0; i < n && !failed; i++) {
        uint16_t c = 0;
        if (!u16(&c)) break;
        int d = u8();
        // Only the byte 1 means descending; every other value is stored as 0.
        b->order.push_back(dbv_order_entry{c, uint8_t(d == 1)});
      }
      return !failed;
    }
    case DBV_HINTS: {
      // Hints are read past by their kind and not kept. Only the fact that some came is recorded,
      // but each form must be known to find the next item.
      b->has_hints = true;
      int kinds = u8();
      for (int k = 0; k < kinds && !failed; k++) {
        int kind = u8();
        uint32_t skip = 0;
        switch (kind) {
          case 0:
            // index hints until a zero table byte
            for (int t = u8(); t > 0 && !failed; t = u8()) {
              u8();
              int n = u8();
              // Without a valid count the position of the next hint is unknown, hence a failure
              // and not a refusal.
              if (n > 4) return fail("an index hint of %d indexes", n);
              for (int i = 0; i < n; i++) u8();
            }
            break;
          case 1: case 3: if (!u32(&skip)) return false; break;
          case 2: case 4: u8(); break;
          case 5: if (!text(DBV_MAX_HINT, "a string hint")) return false; break;
          // The count is not on the wire but taken from m->tables, so the item with the tables has
          // to come before these hints in the message.
          case 6: {
            // one byte per table of the view (of the statement's tables)
            size_t n = m->tables.size();
            for (size_t i = 0; i < n; i++) u8();
            break;
          }
          case 7: break;
          default: return fail("a hint of kind %d", kind);
        }
      }
      return !failed;
    }
    default:
      return fail("item %d inside a query body", tag);
  }
}

// The items of a sub-query body up to its 178.
bool reader::body(dbv_body* b, uint32_t depth) {
  // An inline sub-query costs several levels. From an operand at depth 2, its body is at 3, the
  // items of the body at 4, the first condition at 5 and that condition's operands at 6.
  if (depth > DBV_MAX_DEPTH) {
    refuse("sub-queries nested deeper than %u", DBV_MAX_DEPTH);
    // A skipped body counts as read: it stays empty, and the caller keeps its sub-query record in
    // a message already refused.
    return skip({SK_BODY, 0, 0});
  }
  for (;;) {
    int tag = u8();
    if (failed) return false;
    if (tag == DBV_END_QUERY) return true;
    if (!body_item(tag, b, depth + 1)) return false;
  }
}

bool reader::params(std::vector<dbv_param>* out) {
  // Each entry is a position, a code and a value. Only plain values or QP_NOP are accepted, as
  // value() refuses columns and expressions. The count is one byte, so at most 255 come in one
  // item.
  int n = u8();
  for (int i = 0; i < n && !failed; i++) {
    int pos = u8();
    int code = u8();
    if (failed) return false;
    qp_operand* v = new_operand(0);
    if (code == QP_NOP) v->code = QP_NULL_VALUE;  // a result without a value
    else if (!value(v, code)) return false;
    out->push_back(dbv_param{uint8_t(pos), v});
  }
  return !failed;
}

bool reader::item(int tag) {
  switch (tag) {
    case DBV_SEND_BREAK:
    case DBV_SEND_CLOSE: {
      uint32_t n = 0;
      if (!u32(&n)) return false;
      // Checked before the ids are read. The ids are appended, so a repeated item adds to the list
      // and does not replace it.
      if (n > DBV_QUEUE) return fail("%u queued ids exceed %u", n, DBV_QUEUE);
      std::vector<uint32_t>& q = tag == DBV_SEND_BREAK ? m->breaks : m->closes;
      for (uint32_t i = 0; i < n; i++) {
        uint32_t id = 0;
        if (!u32(&id)) return false;
        q.push_back(id);
      }
      return true;
    }
    case DBV_SEND_SEL_STATEMENT:
    case DBV_SEND_DEL_STATEMENT:
    case DBV_SEND_UPD_STATEMENT:
      // The test is > 0, so a -1 left by an earlier body item does not stand in the way of the
      // statement's kind.
      if (m->statement > 0) return fail("two statements in one message");
      m->statement = tag;
      return true;
    case DBV_TABLES: {
      if (!u16(&m->company)) return false;
      int n = u8();
      if (failed) return false;
      // The surplus entries are still read and stored to stay in step with the stream; one byte of
      // count limits them to 255.
      if (uint32_t(n) > DBV_MAX_TABLES) refuse("%d tables exceed %u", n, DBV_MAX_TABLES);
      for (int i = 0; i < n; i++) {
        dbv_table_entry t{};
        if (!name8(t.name)) return false;
        t.nr = uint8_t(u8());
        m->tables.push_back(t);
      }
      return !failed;
    }
    case DBV_OUTCOLS: {
      uint16_t n = 0;
      if (!u16(&n)) return false;
      if (n > DBV_MAX_COLUMNS) refuse("%u output columns exceed %u", n, DBV_MAX_COLUMNS);
      for (uint16_t i = 0; i < n; i++) {
        dbv_outcol c{};
        c.kind = uint8_t(u8());
        c.table = uint8_t(u8());
        const char* name = text(DBV_MAX_NAME, "a column name");
        if (!name) return false;
        // Copied into a string of its own, so the column does not depend on the message's texts.
        c.name = name;
        c.type = 0;
        if (!u16(&c.desc)) return false;
        c.type = uint8_t(u8());
        if (!u16(&c.size) || !u16(&c.dept)) return false;
        if (!valid_column(c.type, c.size, c.dept)) return fail("output column %u of type %u", i, c.type);
        m->outcols.push_back(std::move(c));
      }
      return true;
    }
    case DBV_INCOLS: {
      uint16_t n = 0;
      if (!u16(&n)) return false;
      if (n > DBV_MAX_COLUMNS) refuse("%u input columns exceed %u", n, DBV_MAX_COLUMNS);
      uint32_t width = 0;
      for (uint16_t i = 0; i < n; i++) {
        dbv_incol c{};
        if (!u16(&c.desc)) return false;
        c.type = uint8_t(u8());
        if (!u16(&c.size) || !u16(&c.dept)) return false;
        if (!valid_column(c.type, c.size, c.dept)) return fail("input column %u of type %u", i, c.type);
        width += uint32_t(c.size) * c.dept;
        // Tested after each column, and valid_column() limits each addend to RDS_MAX_ROW, so the
        // sum is stopped long before it could wrap.
        if (width > RDS_MAX_ROW) return fail("input rows wider than %u bytes", RDS_MAX_ROW);
        m->incols.push_back(c);
      }
      return true;
    }
    case DBV_MAP_IN_OUT: {
      uint16_t n = 0;
      if (!u16(&n)) return false;
      if (n > DBV_MAX_COLUMNS) refuse("%u input groups exceed %u", n, DBV_MAX_COLUMNS);
      for (uint16_t i = 0; i < n; i++) {
        dbv_ingroup g{};
        if (!u16(&g.rownr_in) || !u16(&g.source_out)) return false;
        m->maps.push_back(g);
      }
      return true;
    }
    case DBV_HOSTVAR: m->nhostvars = u8(); return !failed;
    case DBV_SUBQ_VAR: m->nsubqueries = u8(); return !failed;
    case DBV_QID: m->has_qid = true; return u32(&m->qid);
    case DBV_RDS_FULL: m->has_row_limit = true; return u32(&m->row_limit);
    case DBV_UPDATE_SPEC: {
      uint16_t n = 0;
      if (!u16(&n)) return false;
      if (n > DBV_MAX_COLUMNS) refuse("%u SET entries exceed %u", n, DBV_MAX_COLUMNS);
      m->has_update = true;
      for (uint16_t i = 0; i < n; i++) {
        const char* name = text(DBV_MAX_NAME, "a column name");
        if (!name) return false;
        // The value may be a whole expression; each SET entry starts its own depth count at 0.
        qp_operand* v = operand(0);
        if (!v) return false;
        m->updates.push_back(dbv_update_entry{name, v});
      }
      return true;
    }
    case DBV_WHERE:
    case DBV_HAVING:
    case DBV_GROUPBY:
    case DBV_ORDERBY:
    case DBV_HINTS:
    case DBV_QUERY_TBL:
      // Notes a body that came without a statement. A kind already read is left alone.
      if (m->statement == 0) m->statement = -1;
      return body_item(tag, &m->body, 0);
    case DBV_END_QUERY:
      return true;
    case DBV_SEND_PREPARED: m->prepared = true; return true;
    case DBV_SEND_NR_ROWS: m->has_nr_rows = true; return u32(&m->nr_rows);
    case DBV_SEND_COMPNR: m->has_company = true; return u16(&m->new_company);
    case DBV_SEND_HVARS: m->has_hostvars = true; return params(&m->hostvars);
    case DBV_SEND_SUBQ_RESULT: m->has_subq_results = true; return params(&m->subq_results);
    case DBV_SEND_INCOLS: {
      // The message has one pointer for its input set; a second one would overwrite the first and
      // lose it.
      if (m->inputs) return fail("two input sets in one message");
      // Columns described in this message win over those the caller gave. They have to be read
      // before the rows, since the set is built from them here.
      const std::vector<dbv_incol>& incols = m->incols.empty() ? m->known_incols : m->incols;
      if (incols.empty()) return fail("input rows without input columns");
      std::vector<rds_col> cols;
      uint16_t off = 0;
      for (const dbv_incol& c : incols) {
        // Columns are packed without gaps. One of size 4 and depth 1 followed by one of size 8 and
        // depth 2 get offsets 0 and 4, and `off` ends at 20.
        cols.push_back(rds_col{c.type, RDS_VALUE, RDS_VALUE, c.size, off, c.dept});
        off = uint16_t(off + c.size * c.dept);
      }
      // delta-coded rows: a row word, then per column its number, state and value
      uint32_t coded = uint32_t(off) + 8 + 5 * uint32_t(cols.size());
      // For those two columns the coded row takes 20 + 8 + 5 * 2 = 38 bytes. It is this longer
      // form that has to stay within the row bound.
      if (coded > RDS_MAX_ROW) return fail("input rows wider than %u bytes", RDS_MAX_ROW);
      // Stored in the message at once, so that a set that breaks while being read is still freed
      // by the destructor.
      m->inputs = rds_create(coded, off, uint16_t(cols.size()), cols.data(), RDS_DELTA);
      if (!m->inputs) return fail("no room for the input set");
      if (rds_read_msg(m->inputs, s, DBV_MAX_SET) != 0) return fail("a broken input set");
      return true;
    }
    case QP_ALLOWED_COMPNRS: {
      uint16_t n = 0;
      if (!u16(&n)) return false;
      // Tells a list that came empty from no list at all.
      m->has_allowed = true;
      for (uint16_t i = 0; i < n; i++) {
        uint16_t c = 0;
        if (!u16(&c)) return false;
        m->allowed.push_back(c);
      }
      return true;
    }
    case DBV_SEND_FETCH:
    case DBV_SEND_EXEC:
      // Fetch and exec exclude each other: a message asks for at most one of them, once.
      if (m->action) return fail("two actions in one message");
      m->action = tag;
      return true;
    default:
      // An unknown item has no known length, so nothing after it could be read in step.
      return fail("an item of code %d", tag);
  }
}

}  // namespace

// Frees the sets, which the records hold as plain pointers. Sets that are operand values are freed
// through `sets` alone, not through the operands that point at them.
dbv_msg::~dbv_msg() {
  for (RDS* s : sets) rds_free(s);
  for (qp_compnr_oper& sp : specs)
    if (sp.set) rds_free(sp.set);
  if (inputs) rds_free(inputs);
}

namespace {
// The least size of a block. It is also well beyond what a string holds inside itself, so a
// block's bytes are on the heap and do not move when blocks_ grows.
constexpr size_t k_text_block = 1024;
constexpr size_t k_kept_texts = 16 * 1024;  // storage of texts kept by a clear
}  // namespace

const char* dbv_texts::add(const char* p, size_t n) {
  // the block in use, else the next kept one with room, else a new one
  for (;;) {
    // The text must fit with its NUL into the reserved room; growth would move the block and leave
    // earlier pointers dangling. With capacity 1024 and 1000 bytes used, 23 bytes still fit and 24
    // go to another block.
    if (used_ > 0 && blocks_[used_ - 1].capacity() - blocks_[used_ - 1].size() >= n + 1) break;
    if (used_ == blocks_.size()) {
      std::string b;
      b.reserve(std::max(k_text_block, n + 1));
      blocks_.push_back(std::move(b));  // its storage stays where it is
    }
    // Moves on to the next block, kept or new, and the test is made again. A kept block that is
    // too small is passed over until the next clear; a new one has room by its size.
    used_++;
  }
  std::string& b = blocks_[used_ - 1];
  // The end of the block is where the copy will start. It can be taken before the append because
  // the room was checked above.
  const char* at = b.data() + b.size();
  b.append(p, n);
  b.push_back('\0');
  return at;
}

void dbv_texts::clear() {
  size_t kept = 0, keep = 0;
  // Keeps blocks from the front while their capacities fit the bound. With 1024, 8192 and 8192 the
  // first two make 9216 and stay; the third would make 17408 and goes, with all behind it.
  for (; keep < blocks_.size() && kept + blocks_[keep].capacity() <= k_kept_texts; keep++) {
    kept += blocks_[keep].capacity();
    blocks_[keep].clear();
  }
  blocks_.resize(keep);
  used_ = 0;
}

void dbv_msg_reset(dbv_msg* m) {
  // What is worth keeping is moved out, the message is destroyed and built anew, and the emptied
  // storage is moved back. Every other field so gets its default without being named here.
  // known_incols is not kept: the caller has to fill it in again.
  std::vector<uint32_t> breaks = std::move(m->breaks);
  std::vector<uint32_t> closes = std::move(m->closes);
  std::vector<dbv_param> hostvars = std::move(m->hostvars);
  dbv_list<qp_operand> operands = std::move(m->operands);
  dbv_texts texts = std::move(m->texts);
  breaks.clear();
  closes.clear();
  hostvars.clear();
  operands.clear();
  texts.clear();
  // Frees the sets and input rows of the old message. Until it is rebuilt the message must not be
  // used: a moved-from dbv_list still has its old size_ over no blocks.
  std::destroy_at(m);
  std::construct_at(m);
  m->breaks = std::move(breaks);
  m->closes = std::move(closes);
  m->hostvars = std::move(hostvars);
  m->operands = std::move(operands);
  m->texts = std::move(texts);
}

int32_t dbv_read_message(al_stream* s, dbv_msg* m, std::string* error) {
  // Nothing is cleared here and the lists are appended to, so `m` has to be new or reset.
  reader r{s, m, error};
  for (;;) {
    int tag = r.u8();
    if (r.failed) return -1;
    // Reading stops right behind the end code, and the next message can follow on the stream. This
    // is also the one place where a refusal becomes the result.
    if (tag == DBV_SEND_END_MSG) return r.refused ? 1 : 0;
    if (!r.item(tag)) return -1;
  }
}

void dbv_reply_rows(al_stream* s, RDS* rows, bool end) {
  // The code in front of the rows tells the client whether more can be fetched or this was the
  // last batch.
  sputc(end ? DBV_RCV_FETCH_END : DBV_RCV_FETCH_CONT, s);
  rds_write_msg(rows, s);
}

void dbv_reply_success(al_stream* s) { sputc(DBV_RCV_SUCCESS, s); }

void dbv_reply_error(al_stream* s, uint32_t number, const char* text) {
  sputc(DBV_RCV_ERROR, s);
  sput_long(s, number);
  // A null text is sent as an empty one, so the item has its string in either case. Longer texts
  // are cut to 1023 bytes.
  std::string t(text ? text : "");
  if (t.size() > 1023) t.resize(1023);
  sput_string(s, t.c_str());
}

void dbv_reply_missing(al_stream* s, uint32_t n, const uint8_t* names) {
  sputc(DBV_RCV_DD_MISSING, s);
  sput_long(s, n);
  // With no names the item is just its code and a zero count. Otherwise 3 names, for example, are
  // written as 30 bytes in one go.
  if (n) swrite(names, int32_t(n * 10), s);
}
