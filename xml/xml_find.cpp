// Name searches, enumerations and the range comparison.
#include "xml/xml_find.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "xml/xml_edit.h"

namespace {

bool named(const XmlNode* n, const char* name) { return (n->kind & 8) && n->text && std::strcmp(n->text, name) == 0; }

// Next node of a depth-first walk below `top` (top's siblings excluded).
XmlNode* next_in_tree(XmlNode* n, const XmlNode* top) {
  if ((n->kind & 8) && n->first_child) return n->first_child;
  while (n != top && !n->next) n = n->parent;
  return n == top ? nullptr : n->next;
}

bool same_attributes(const XmlNode* a, const XmlNode* b) {
  const XmlAttribute* x = a->attributes;
  const XmlAttribute* y = b->attributes;
  for (; x && y; x = x->next, y = y->next)
    if (std::strcmp(x->name, y->name) != 0 || std::strcmp(x->value, y->value) != 0) return false;
  return !x && !y;
}

bool same_text(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// A new element Enumeration with its TYPE under `parent` (0: top-level).
int32_t new_enumeration(const char* type, int32_t parent, xml_store* s) {
  int32_t list = xml_new_element("Enumeration", parent, s);
  if (list && xml_set_attribute(list, "TYPE", type, s) != 0) {
    xml_delete_node(list, list, s);
    return 0;
  }
  return list;
}

// `v` in signed decimal at `out` (12 bytes are enough), NUL-terminated;
// its length. Enumerations write two numbers a result: without the
// formatter.
size_t decimal(char* out, int32_t v) {
  char digits[12];
  int k = 0;
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  do {
    digits[k++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  char* at = out;
  if (v < 0) *at++ = '-';
  while (k) *at++ = digits[--k];
  *at = '\0';
  return size_t(at - out);
}

// The data element e<index> holding the node's id, under `list`. Both
// texts belong to this result alone, so they stay out of the string table:
// a search of a million results would otherwise add two million texts to it.
bool enumerate(XmlNode* list, int32_t index, const XmlNode* n, xml_store* s) {
  char e[16] = "e", id[16];
  size_t e_len = 1 + decimal(e + 1, index);
  size_t id_len = decimal(id, xml_node_id(n));
  XmlNode* d = xml_make_lone_node(s, list, XML_ELEMENT, e, e_len);
  if (!d) return false;
  if (!xml_make_lone_node(s, d, XML_TEXT, id, id_len)) {
    xml_delete_range(s, d, d);
    return false;
  }
  return true;
}

}  // namespace

XmlNode* xml_find_element(XmlNode* top, const char* name) {
  for (XmlNode* n = top; n; n = next_in_tree(n, top))
    if (named(n, name)) return n;
  return nullptr;
}

int32_t xml_find_first(int32_t first_id, int32_t last_id, const char* name, const xml_store* s) {
  XmlNode* first = nullptr;
  XmlNode* last = nullptr;
  if (!name || !xml_range(first_id, last_id, s, &first, &last)) return 0;
  for (XmlNode* n = first; n; n = n->next) {
    if (XmlNode* f = xml_find_element(n, name)) return xml_node_id(f);
    if (n == last) break;
  }
  return 0;
}

int32_t xml_find_nodes(int32_t node, const char* name, int32_t maximum, int32_t* count, xml_store* s) {
  if (count) *count = 0;
  XmlNode* top = node ? xml_node(node, s) : nullptr;
  if (!top || !name) return 0;
  int32_t found = 0, list = 0;
  XmlNode* list_cell = nullptr;
  for (XmlNode* n = top; n && (maximum <= 0 || found < maximum); n = next_in_tree(n, top)) {
    if (!named(n, name)) continue;
    if (!list) {
      if (!(list = new_enumeration("InMemory XmlNodes", 0, s))) break;
      list_cell = xml_node(list, s);
    }
    if (!enumerate(list_cell, found, n, s)) {
      xml_delete_node(list, list, s);
      return 0;
    }
    found++;
  }
  if (!found) {
    if (list) xml_delete_node(list, list, s);
    return 0;
  }
  if (count) *count = found;
  return list;
}

int xml_compare_ranges(int32_t first1, int32_t last1, int32_t first2, int32_t last2, int depth, int flags,
                       const xml_store* s) {
  XmlNode *a0, *a1, *b0, *b1;
  if (!xml_range(first1, last1, s, &a0, &a1) || !xml_range(first2, last2, s, &b0, &b1)) return -1;
  if (depth < 1) depth = 99999;
  // Pending pairs of chains: the order of the work does not change the
  // answer, only how soon a difference is met.
  struct chains {
    XmlNode *a, *a_end, *b, *b_end;
    int depth;
  };
  std::vector<chains> work{{a0, a1, b0, b1, depth}};
  while (!work.empty()) {
    chains c = work.back();
    work.pop_back();
    XmlNode* x = c.a;
    XmlNode* y = c.b;
    for (;;) {
      if (!x || !y) {
        if (x != y) return 1;
        break;
      }
      if (x->kind != y->kind) return 1;
      if (x->kind & 16) {
        if (!(flags & 1) && !same_text(x->text, y->text)) return 1;
      } else {
        if (!same_text(x->text, y->text)) return 1;
        if (!(flags & 2) && !same_attributes(x, y)) return 1;
        if (c.depth >= 2) {
          if (!x->first_child != !y->first_child) return 1;
          if (x->first_child) work.push_back({x->first_child, x->last_child, y->first_child, y->last_child, c.depth - 1});
        }
      }
      bool end_x = x == c.a_end, end_y = y == c.b_end;
      if (end_x || end_y) {
        if (end_x != end_y) return 1;
        break;
      }
      x = x->next;
      y = y->next;
    }
  }
  return 0;
}

// ---- path patterns ----

namespace {

constexpr size_t TAG_MAX = 255;    // a longer tag name makes the test malformed
constexpr size_t WORD_MAX = 1023;  // the same for attribute names and values

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A copy of text[0..n) in the pattern's pool, or null when it does not fit.
const char* pool_copy(xml_pattern* p, const char* text, size_t n) {
  if (size_t(p->used) + n + 1 > sizeof p->pool) return nullptr;
  char* at = p->pool + p->used;
  std::memcpy(at, text, n);
  at[n] = '\0';
  p->used += int(n + 1);
  return at;
}

// The body of one node test, between "<" and its ">".
struct test_reader {
  const char* t;
  size_t len, i = 0;
  xml_pattern* p;
  xml_condition* head = nullptr;
  xml_condition* tail = nullptr;

  bool at_end() const { return i >= len; }
  char peek() const { return i < len ? t[i] : '\0'; }
  void skip_blanks() {
    while (i < len && blank(t[i])) i++;
  }
  // A word up to an unquoted blank or "=" (or the end); quotes switch the
  // quoted state and are removed. In a value an unquoted "=" is malformed.
  bool word(char* out, size_t max, size_t* n, bool value) {
    bool quoted = false;
    *n = 0;
    for (; i < len; i++) {
      char c = t[i];
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && blank(c)) break;
      if (!quoted && c == '=') {
        if (value) return false;
        break;
      }
      if (*n >= max) return false;
      out[(*n)++] = c;
    }
    return true;
  }
  bool condition(const char* name, size_t nn, const char* value, size_t vn) {
    if (p->nconditions >= XML_PATTERN_CONDITIONS) return false;
    xml_condition* c = &p->conditions[p->nconditions++];
    c->next = nullptr;
    c->name = name ? pool_copy(p, name, nn) : nullptr;
    c->value = value ? pool_copy(p, value, vn) : nullptr;
    (tail ? tail->next : head) = c;
    tail = c;
    return true;
  }
  // After "=": a value in double quotes, else false (malformed).
  bool quoted_value(const char* name, size_t nn) {
    if (peek() != '"') return false;
    char v[WORD_MAX];
    size_t vn;
    return word(v, sizeof v, &vn, true) && condition(name, nn, v, vn);
  }
  // Reads the whole test; the tag name (null for any) into *tag.
  bool read(const char** tag) {
    *tag = nullptr;
    char w[WORD_MAX];
    size_t n;
    skip_blanks();
    if (peek() == '=') {
      // "=" right after "<": some attribute has the value.
      i++;
      if (!quoted_value(nullptr, 0)) return false;
    } else {
      if (!word(w, TAG_MAX, &n, false)) return false;
      if (peek() == '=') {
        // The first word is an attribute name and there is no tag name.
        i++;
        if (!quoted_value(w, n)) return false;
      } else if (n > 0) {
        *tag = pool_copy(p, w, n);
      }
    }
    for (;;) {
      skip_blanks();
      if (at_end()) return true;
      if (peek() == '=') return false;  // "=" after an empty attribute name
      if (!word(w, sizeof w, &n, false)) return false;
      if (peek() == '=') {
        i++;
        if (peek() == '"') {
          if (!quoted_value(w, n)) return false;
          continue;
        }
        // An unquoted value: the name alone; the next word is a name too.
      }
      if (!condition(w, n, nullptr, 0)) return false;
    }
  }
};

struct word_step {
  const char* word;
  uint8_t code;
};
const word_step k_words[] = {{"fChild", XML_STEP_FCHILD}, {"lChild", XML_STEP_LCHILD}, {"left", XML_STEP_LEFT},
                             {"right", XML_STEP_RIGHT},   {"parent", XML_STEP_PARENT}};

}  // namespace

bool xml_pattern_compile(const char* text, xml_pattern* p) {
  p->nsteps = p->nconditions = p->used = 0;
  p->first = nullptr;
  if (!text) return false;
  xml_step* last = nullptr;
  bool attach = false;  // the last step is a search step a test may fill
  auto push = [&](uint8_t code) -> xml_step* {
    // Two steps in a row that test or search: the second looks at the
    // first one's children.
    if (last && (last->code & 64) && (code & 64)) {
      xml_step* f = nullptr;
      if (p->nsteps >= XML_PATTERN_STEPS) return nullptr;
      f = &p->steps[p->nsteps++];
      *f = {XML_STEP_FCHILD, nullptr, nullptr, nullptr};
      last->next = f;
      last = f;
    }
    if (p->nsteps >= XML_PATTERN_STEPS) return nullptr;
    xml_step* s = &p->steps[p->nsteps++];
    *s = {code, nullptr, nullptr, nullptr};
    (last ? last->next : p->first) = s;
    last = s;
    return s;
  };
  size_t len = std::strlen(text);
  for (size_t i = 0; i < len;) {
    char c = text[i];
    if (c == '<') {
      size_t b = ++i;
      bool quoted = false;
      while (i < len && (quoted || text[i] != '>')) {
        if (text[i] == '"') quoted = !quoted;
        i++;
      }
      test_reader r{text + b, i - b, 0, p};
      if (i < len) i++;  // the ">"
      const char* tag;
      if (!r.read(&tag)) goto refused;
      if (attach) {
        last->name = tag;
        if (r.head) {
          xml_condition** end = &last->conditions;
          while (*end) end = &(*end)->next;
          *end = r.head;
        }
      } else {
        xml_step* s = push(XML_STEP_TEST);
        if (!s) goto refused;
        s->name = tag;
        s->conditions = r.head;
      }
      continue;
    }
    if (c == '?' || c == '-' || c == '^') {
      if (!push(c == '?' ? XML_STEP_DEPTH : c == '-' ? XML_STEP_LEVEL : XML_STEP_UP)) goto refused;
      attach = true;
      i++;
      continue;
    }
    bool stepped = false;
    for (const word_step& w : k_words) {
      size_t n = std::strlen(w.word);
      if (std::strncmp(text + i, w.word, n) != 0) continue;
      char after = text[i + n];
      if (after == '.' || after == '<' || after == '\0') {
        if (!push(w.code)) goto refused;
        attach = false;
      }
      // Otherwise the word's letters are ignored.
      i += n;
      stepped = true;
      break;
    }
    if (!stepped) i++;
  }
  return p->first != nullptr;
refused:
  p->first = nullptr;
  return false;
}

bool xml_pattern_test(const xml_step* step, const XmlNode* n) {
  if (!(n->kind & 8)) return false;
  if (step->name && (!n->text || std::strcmp(n->text, step->name) != 0)) return false;
  for (const xml_condition* c = step->conditions; c; c = c->next) {
    if (c->name) {
      const char* v = xml_attribute_find(n, c->name);
      if (!v || (c->value && std::strcmp(v, c->value) != 0)) return false;
    } else if (c->value) {
      const XmlAttribute* a = n->attributes;
      while (a && std::strcmp(a->value, c->value) != 0) a = a->next;
      if (!a) return false;
    }
  }
  return true;
}

namespace {

// One pending application of a step to a range of siblings (last null: to
// the chain's end). "-" runs over its range twice (phase 0 tests, phase 1
// descends).
struct match_frame {
  XmlNode* cur;
  XmlNode* first;
  XmlNode* last;
  const xml_step* step;
  int phase;
};

// A stack that lives in the caller's frame until it outgrows it.
class frame_stack {
 public:
  bool empty() const { return n_ == 0; }
  match_frame& top() { return at(n_ - 1); }
  void pop() { n_--; }
  void push(const match_frame& f) {
    if (n_ >= INLINE) {
      if (more_.size() < n_ - INLINE + 1) more_.resize(n_ - INLINE + 1);
    }
    at(n_++) = f;
  }

 private:
  static constexpr size_t INLINE = 128;
  match_frame& at(size_t i) { return i < INLINE ? inline_[i] : more_[i - INLINE]; }
  match_frame inline_[INLINE];
  std::vector<match_frame> more_;
  size_t n_ = 0;
};

// Applies the pattern to first..last. `found` is called per match in the
// order of a recursive walk; it returns true to end the search.
template <class F>
void run_pattern(const xml_pattern& p, XmlNode* first, XmlNode* last, F&& found) {
  frame_stack st;
  st.push({first, first, last, p.first, 0});
  // Going on from x: the next step over x's chain from x on.
  auto go_on = [&](const xml_step* step, XmlNode* x) -> bool {
    if (!step->next) return found(x);
    st.push({x, x, nullptr, step->next, 0});
    return false;
  };
  while (!st.empty()) {
    match_frame& f = st.top();
    XmlNode* n = f.cur;
    const xml_step* step = f.step;
    int phase = f.phase;
    XmlNode* next = n == f.last ? nullptr : n->next;
    if (step->code == XML_STEP_FCHILD) next = nullptr;
    if (step->code == XML_STEP_UP) next = n->parent;
    // A finished frame goes before its successors are pushed, so that a
    // deep tree keeps the stack as short as the work still pending.
    if (next) {
      f.cur = next;
    } else if (step->code == XML_STEP_LEVEL && phase == 0) {
      f.phase = 1;
      f.cur = f.first;
    } else {
      st.pop();
    }
    bool stop = false;
    switch (step->code) {
      case XML_STEP_FCHILD:
        if ((n->kind & 8) && n->first_child) stop = go_on(step, n->first_child);
        break;
      case XML_STEP_LCHILD:
        if ((n->kind & 8) && n->last_child) stop = go_on(step, n->last_child);
        break;
      case XML_STEP_RIGHT:
        if (n->next) stop = go_on(step, n->next);
        break;
      case XML_STEP_LEFT:
        if (n->prev) stop = go_on(step, n->prev);
        break;
      case XML_STEP_PARENT:
        if (n->parent) stop = go_on(step, n->parent);
        break;
      case XML_STEP_TEST:
        if (xml_pattern_test(step, n)) stop = go_on(step, n);
        break;
      case XML_STEP_DEPTH:
        // The subtree of n comes after n's own match, before n's sibling.
        if ((n->kind & 8) && n->first_child) st.push({n->first_child, n->first_child, nullptr, step, 0});
        if (xml_pattern_test(step, n)) stop = go_on(step, n);
        break;
      case XML_STEP_LEVEL:
        if (phase == 0) {
          if (xml_pattern_test(step, n)) stop = go_on(step, n);
        } else if ((n->kind & 8) && n->first_child) {
          st.push({n->first_child, n->first_child, nullptr, step, 0});
        }
        break;
      case XML_STEP_UP:
        if (xml_pattern_test(step, n)) stop = go_on(step, n);
        break;
      default:
        break;
    }
    if (stop) return;
  }
}

XmlNode* first_match(XmlNode* first, XmlNode* last, const char* pattern) {
  xml_pattern p;
  if (!xml_pattern_compile(pattern, &p)) return nullptr;
  XmlNode* hit = nullptr;
  run_pattern(p, first, last, [&](XmlNode* x) {
    hit = x;
    return true;
  });
  return hit;
}

}  // namespace

XmlNode* xml_match_cell(XmlNode* node, const char* pattern) {
  return node ? first_match(node, node, pattern) : nullptr;
}

int32_t xml_match_path(int32_t node, const char* pattern, const xml_store* s) {
  XmlNode* n = node ? xml_node(node, s) : nullptr;
  return xml_node_id(xml_match_cell(n, pattern));
}

int32_t xml_find_first_match(int32_t first_id, int32_t last_id, const char* pattern, const xml_store* s) {
  XmlNode *first, *last;
  if (!xml_range(first_id, last_id, s, &first, &last)) return 0;
  return xml_node_id(first_match(first, last, pattern));
}

int32_t xml_find_match(int32_t first_id, int32_t last_id, const char* pattern, xml_store* s) {
  XmlNode *first, *last;
  if (!xml_range(first_id, last_id, s, &first, &last)) return 0;
  int32_t list = new_enumeration("InMemory XmlNodes", 0, s);
  if (!list) return 0;
  xml_pattern p;
  if (!xml_pattern_compile(pattern, &p)) return list;
  int32_t found = 0;
  XmlNode* list_cell = xml_node(list, s);
  run_pattern(p, first, last, [&](XmlNode* x) {
    // A result that cannot be recorded is skipped; the search goes on.
    if (enumerate(list_cell, found, x, s)) found++;
    return false;
  });
  return list;
}

int32_t xml_find_sibling_sets(int32_t node, const char* name, int32_t maximum, int32_t* count, xml_store* s) {
  if (count) *count = 0;
  XmlNode* start = node ? xml_node(node, s) : nullptr;
  if (!start || !name) return 0;
  int32_t top = new_enumeration("Enumeration", 0, s);
  if (!top) return 0;
  int32_t total = 0;
  // Lists the matches of one chain in a group of its own; false when a
  // node cannot be made.
  auto list = [&](XmlNode* first, int level) {
    XmlNode* inner = nullptr;
    int32_t k = 0;
    for (XmlNode* n = first; n && (maximum <= 0 || total < maximum); n = n->next) {
      if (!named(n, name)) continue;
      if (!inner) {
        char g[24];
        std::snprintf(g, sizeof g, "e%d", level);
        int32_t group = xml_new_element(g, top, s);
        int32_t enumeration = group ? new_enumeration("InMemory XmlNodeId", group, s) : 0;
        if (!enumeration) return false;
        inner = xml_node(enumeration, s);
      }
      if (!enumerate(inner, k++, n, s)) return false;
      total++;
    }
    return true;
  };
  // The chains depth first, without a stack: after a chain, the child chain
  // of its first element with children; after a chain and all below it, the
  // next child chain of the chain it hangs from.
  int level = 0;
  XmlNode* owner = nullptr;  // the element whose child chain is walked (level > 0)
  XmlNode* chain = start;    // a chain to list next, or none
  XmlNode* at = nullptr;     // where the next child chain is looked for
  for (;;) {
    if (chain) {
      if (!list(chain, level)) goto failed;
      if (maximum > 0 && total >= maximum) break;
      at = chain;
      chain = nullptr;
    }
    while (at && !((at->kind & 8) && at->first_child)) at = at->next;
    if (at) {
      owner = at;
      level++;
      chain = at->first_child;
      at = nullptr;
      continue;
    }
    if (level == 0) break;
    at = owner->next;
    owner = --level > 0 ? static_cast<XmlNode*>(owner->parent) : nullptr;
  }
  if (total == 0) {
    xml_delete_node(top, top, s);
    return 0;
  }
  if (count) *count = total;
  return top;
failed:
  xml_delete_node(top, top, s);
  return 0;
}
