// Sorting and searching the elements of a 4GL array by a list of keys.
//
// An element is one long or double of a one-dimensional array, one row of
// a long or double array of more dimensions, or one string of a string
// array, whose fixed records the keys take apart by byte position, type
// and length. The keys are given as a long array of up to 32 rows of
// four: position (0 ends the list), flags (1 descending, 2 zero-ended
// text), type and length.
//
// The order of equal elements is not promised; the sort keeps it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt_int.h"
#include "general/lib/al_1/al_bytes.h"
#include "logic/mir/mir/mr_access.h"

namespace {

constexpr int MAX_KEYS = 32;
constexpr int32_t STACK_ITEMS = 2048;
constexpr int32_t STACK_ELEMENT = 4096;
constexpr int32_t STACK_SEARCH = 8192;

enum : int32_t { KEY_DESCENDING = 1, KEY_TEXT = 2 };
enum : int32_t { TYPE_LONGS = 15, TYPE_DOUBLES = 16 };

struct key {
  int32_t offset, flags, type, length;
};

// An array prepared for sorting or searching.
struct prepared {
  uint8_t* data;
  int32_t element;  // bytes
  int32_t count;
  uint32_t kind;  // SYMF_LONG, SYMF_DOUBLE or SYMF_STRING
  int nkeys;
  key keys[MAX_KEYS];
};

int32_t key_bytes(int32_t type, int32_t length) {
  switch (type) {
    case 1:
    case 11:
      return 1;
    case 6:
    case 14:
      return length;
    case 2:
      return 2;
    case 5:
    case TYPE_DOUBLES:
      return 8;
    default:
      return 4;
  }
}

bool zero_pointer(const symbol* s) { return (s->flags & (SYMF_STRING | SYMF_POINTER | SYMF_ARRAY)) && !s->value.p; }

// 0, a code of the table below -10, or 1 after a zero-pointer report.
int prepare(const symbol* array, const symbol* spec, int32_t count, const char* who, prepared* p) {
  if (!(array->flags & SYMF_ARRAY)) return (array->flags & SYMF_STRING) ? -12 : -11;
  if ((spec->flags & (SYMF_LONG | SYMF_ARRAY)) != (SYMF_LONG | SYMF_ARRAY)) return -11;
  for (const symbol* s : {array, spec}) {
    if (zero_pointer(s)) {
      report_zero_pointer(s, who);
      return 1;
    }
  }
  p->kind = array->flags & 7;
  if (p->kind != SYMF_LONG && p->kind != SYMF_DOUBLE && p->kind != SYMF_STRING) return -14;
  if (count < -1) return -13;
  int32_t dims[OBJ_MAX_DIMS_SYMBOL + 1];
  int n = get_array_dims(array, dims);
  int32_t unit = p->kind == SYMF_LONG ? 4 : p->kind == SYMF_DOUBLE ? 8 : 1;
  int64_t elements = 1;
  int32_t element;
  if (n <= 1 && p->kind != SYMF_STRING) {
    element = unit;
    elements = n == 1 ? dims[0] : 0;
  } else {
    element = dims[n - 1] * unit;
    for (int i = 0; i < n - 1; i++) elements *= dims[i];
  }
  void* at;
  int32_t bytes;
  if (symbol_value_span(array, &at, &bytes) != 0) return -14;
  if (count == -1) count = static_cast<int32_t>(elements);
  if (int64_t(count) * element > bytes) return -14;
  p->data = static_cast<uint8_t*>(at);
  p->element = element;
  p->count = count;
  int32_t sdims[OBJ_MAX_DIMS_SYMBOL + 1];
  if (get_array_dims(spec, sdims) != 2 || sdims[1] != 4 || sdims[0] > MAX_KEYS) return -14;
  const int32_t* rows = spec->value.lp;
  p->nkeys = 0;
  for (int r = 0; r < sdims[0] && rows[4 * r] != 0; r++) {
    const int32_t* row = rows + 4 * r;
    key& k = p->keys[p->nkeys++];
    k.flags = row[1];
    k.length = row[3];
    if (p->kind == SYMF_STRING) {
      k.type = row[2];
      if (k.type == 13 || k.type < 1 || k.type > 14) return -16;
      k.offset = row[0] - 1;
    } else {
      k.type = p->kind == SYMF_LONG ? TYPE_LONGS : TYPE_DOUBLES;
      k.offset = (row[0] - 1) * unit;
    }
    int32_t size = key_bytes(k.type, k.length);
    if (k.offset < 0 || size < 0 || int64_t(k.offset) + size > element) return -15;
  }
  return p->nkeys ? 0 : -18;
}

int32_t be16(const uint8_t* p) { return static_cast<int16_t>(al_get_be16(p)); }
int32_t be32(const uint8_t* p) { return static_cast<int32_t>(al_get_be32(p)); }

// Without a branch: a scan of values in no order would otherwise miss the
// prediction of about every second element.
template <typename T>
int order(T a, T b) {
  return (a > b) - (a < b);
}

// A value that is not comparable counts as smaller.
int order_real(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  return std::isnan(a) ? (std::isnan(b) ? 0 : -1) : 1;
}

int compare_key(const key& k, const uint8_t* a, const uint8_t* b) {
  a += k.offset;
  b += k.offset;
  switch (k.type) {
    case 1:
    case 11:
      return order(a[0], b[0]);
    case 2:
      return order(be16(a), be16(b));
    case 4: {
      float x, y;
      memcpy(&x, a, 4);
      memcpy(&y, b, 4);
      return order_real(x, y);
    }
    case 5:
    case TYPE_DOUBLES: {
      double x, y;
      memcpy(&x, a, 8);
      memcpy(&y, b, 8);
      return order_real(x, y);
    }
    case 6:
    case 14: {
      if (k.flags & KEY_TEXT) {
        for (int32_t i = 0; i < k.length; i++) {
          if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
          if (a[i] == 0) return 0;
        }
        return 0;
      }
      int c = memcmp(a, b, static_cast<size_t>(k.length));
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case TYPE_LONGS: {
      int32_t x, y;
      memcpy(&x, a, 4);
      memcpy(&y, b, 4);
      return order(x, y);
    }
    default:
      return order(be32(a), be32(b));
  }
}

int compare(const prepared& p, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < p.nkeys; i++) {
    int c = compare_key(p.keys[i], a, b);
    if (c) return (p.keys[i].flags & KEY_DESCENDING) ? -c : c;
  }
  return 0;
}

// The first key of an element as an unsigned number that orders as the key
// compares: equal keys give equal numbers (-0.0 and 0.0, every NaN, texts
// equal up to their end), and a key longer than 8 bytes gives its first 8.
uint64_t key_prefix(const key& k, const uint8_t* e) {
  e += k.offset;
  uint64_t v;
  switch (k.type) {
    case 1:
    case 11:
      v = e[0];
      break;
    case 2:
      v = uint16_t(al_get_be16(e) ^ 0x8000u);
      break;
    case 4:
    case 5:
    case TYPE_DOUBLES: {
      double d;
      if (k.type == 4) {
        float f;
        memcpy(&f, e, 4);
        d = f;
      } else {
        memcpy(&d, e, 8);
      }
      if (std::isnan(d)) {
        v = 0;  // below every number
        break;
      }
      if (d == 0) d = 0;  // -0.0 is 0.0
      uint64_t b;
      memcpy(&b, &d, 8);
      v = ((b >> 63) ? ~b : b | (uint64_t(1) << 63)) + 1;
      break;
    }
    case 6:
    case 14: {
      v = 0;
      for (int32_t i = 0; i < 8; i++) {
        uint8_t c = i < k.length ? e[i] : 0;
        v = v << 8 | c;
        if (c == 0 && (k.flags & KEY_TEXT)) {
          v <<= 8 * (7 - i);
          break;
        }
      }
      break;
    }
    case TYPE_LONGS: {
      int32_t x;
      memcpy(&x, e, 4);
      v = uint32_t(x) ^ 0x80000000u;
      break;
    }
    default:
      v = al_get_be32(e) ^ 0x80000000u;
  }
  return (k.flags & KEY_DESCENDING) ? ~v : v;
}

struct sort_item {
  uint64_t prefix;  // the first key (key_prefix)
  uint8_t* p;       // the element
};

// Sorts the elements by their keys, equal ones in the order they stand, and
// moves them into that order by following the permutation's cycles with one
// spare element. The first key is compared as a number kept beside each
// element's pointer, so that most comparisons read no element: a sort of a
// million elements does not wait on memory for each comparison.
void sort_elements(const prepared& p) {
  int32_t n = p.count;
  if (n < 2) return;
  sort_item stack_items[STACK_ITEMS];
  std::unique_ptr<sort_item[]> heap_items;
  sort_item* items = stack_items;
  if (n > STACK_ITEMS) {
    heap_items = std::make_unique<sort_item[]>(static_cast<size_t>(n));
    items = heap_items.get();
  }
  size_t size = static_cast<size_t>(p.element);
  for (int32_t i = 0; i < n; i++) {
    uint8_t* e = p.data + size * static_cast<size_t>(i);
    items[i] = {key_prefix(p.keys[0], e), e};
  }
  std::sort(items, items + n, [&p](const sort_item& a, const sort_item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    int c = compare(p, a.p, b.p);
    return c ? c < 0 : a.p < b.p;
  });
  uint8_t stack_spare[STACK_ELEMENT];
  std::unique_ptr<uint8_t[]> heap_spare;
  uint8_t* spare = stack_spare;
  if (size > sizeof stack_spare) {
    heap_spare = std::make_unique<uint8_t[]>(size);
    spare = heap_spare.get();
  }
  for (int32_t i = 0; i < n; i++) {
    uint8_t* home = p.data + size * static_cast<size_t>(i);
    if (items[i].p == home) continue;
    memcpy(spare, home, size);
    int32_t j = i;
    for (;;) {
      uint8_t* dest = p.data + size * static_cast<size_t>(j);
      auto k = static_cast<int32_t>((items[j].p - p.data) / p.element);
      items[j].p = dest;
      if (k == i) {
        memcpy(dest, spare, size);
        break;
      }
      memcpy(dest, p.data + size * static_cast<size_t>(k), size);
      j = k;
    }
  }
}

int32_t count_arg(int argc, int i) { return argc > i ? get_lval_arg(arg(i)) : -1; }

int bi_qss_sort(int argc) {
  if (!bi_time_need(argc, 2, "qss.sort")) return 0;
  prepared p;
  int r = prepare(arg(0), arg(1), count_arg(argc, 2), "qss.sort", &p);
  if (r == 1) return ret_lval(-1), 0;
  if (r < 0) return ret_lval(r), 0;
  sort_elements(p);
  ret_lval(0);
  return 0;
}

// ---- searching ----

enum : int32_t { MODE_SORTED = 0x40, MODE_WHOLE = 0x80, MODE_RUNS = 0x100 };

// The search element from the value: 0, or a code.
int build_probe(const prepared& p, const symbol* value, int32_t mode, uint8_t* probe) {
  memset(probe, 0, static_cast<size_t>(p.element));
  if (zero_pointer(value)) {
    report_zero_pointer(value, "qss.search");
    return 1;
  }
  void* at;
  int32_t len;
  if (mode & MODE_WHOLE) {
    if (!(value->flags & SYMF_STRING) || symbol_value_span(value, &at, &len) != 0) return -21;
  } else {
    uint32_t want = p.kind;
    if ((value->flags & 7) != want || symbol_value_span(value, &at, &len) != 0) return -23;
  }
  const auto* v = static_cast<const uint8_t*>(at);
  int32_t extent = 0, need = 0;
  for (int i = 0; i < p.nkeys; i++) {
    int32_t b = key_bytes(p.keys[i].type, p.keys[i].length);
    extent = std::max(extent, p.keys[i].offset + b);
    need += b;
  }
  if (mode & MODE_WHOLE) {
    if (len < extent) return -22;
    memcpy(probe, v, static_cast<size_t>(std::min(len, p.element)));
    return 0;
  }
  if (len < need) return -22;
  int32_t from = 0;
  for (int i = 0; i < p.nkeys; i++) {
    int32_t b = key_bytes(p.keys[i].type, p.keys[i].length);
    memcpy(probe + p.keys[i].offset, v + from, static_cast<size_t>(b));
    from += b;
  }
  return 0;
}

const uint8_t* element_at(const prepared& p, int32_t i) { return p.data + static_cast<int64_t>(i) * p.element; }

// Linear scan: the 0-based position, or -1.
int32_t scan(const prepared& p, const uint8_t* probe, int32_t mode) {
  int32_t best = -1;
  for (int32_t i = 0; i < p.count; i++) {
    const uint8_t* e = element_at(p, i);
    int c = compare(p, e, probe);  // element against value
    switch (mode) {
      case 1:
        if (best < 0 || compare(p, e, element_at(p, best)) < 0) best = i;
        break;
      case 2:
        if (best < 0 || compare(p, e, element_at(p, best)) > 0) best = i;
        break;
      case 5:
        if (c > 0 && (best < 0 || compare(p, e, element_at(p, best)) < 0)) best = i;
        break;
      case 6:
        if (c == 0) return i;
        if (c > 0 && (best < 0 || compare(p, e, element_at(p, best)) < 0)) best = i;
        break;
      case 7:
        if (c == 0) return i;
        break;
      case 8:
        if (c < 0 && (best < 0 || compare(p, e, element_at(p, best)) > 0)) best = i;
        break;
      case 9:
        if (c == 0) return i;
        if (c < 0 && (best < 0 || compare(p, e, element_at(p, best)) > 0)) best = i;
        break;
      case 10:
        if (c != 0) return i;
        break;
      default:
        return -1;
    }
  }
  return best;
}

// Binary search of a sorted array: the 0-based position, or -1.
int32_t bisect(const prepared& p, const uint8_t* probe, int32_t mode) {
  int32_t low = mode & 0xF;
  if (p.count <= 0) return -1;
  if (low == 1) return 0;
  if (low == 2) return p.count - 1;
  if (low < 5 || low > 9) return -1;
  int32_t lo = 0, hi = p.count - 1, pos = 0;
  int c = 0;  // value against the element reached
  while (lo <= hi) {
    pos = lo + (hi - lo) / 2;
    c = compare(p, probe, element_at(p, pos));
    if (c == 0) break;
    if (c < 0)
      hi = pos - 1;
    else
      lo = pos + 1;
  }
  int step = 0;  // 1 next, -1 previous
  switch (low) {
    case 5:
      step = c >= 0 ? 1 : 0;
      break;
    case 6:
      step = c > 0 ? 1 : 0;
      break;
    case 7:
      if (c != 0) return -1;
      break;
    case 8:
      step = c > 0 ? 0 : -1;
      break;
    case 9:
      step = c < 0 ? -1 : 0;
      break;
  }
  if (mode & MODE_RUNS) {
    // Over the run of elements equal to the one reached.
    const uint8_t* reached = element_at(p, pos);
    int32_t first = pos, last = pos;
    while (first > 0 && compare(p, element_at(p, first - 1), reached) == 0) first--;
    while (last < p.count - 1 && compare(p, element_at(p, last + 1), reached) == 0) last++;
    return step > 0 ? last + 1 : step < 0 ? first - 1 : first;
  }
  return pos + step;
}

int bi_qss_search(int argc) {
  if (!bi_time_need(argc, 4, "qss.search")) return 0;
  int32_t mode = get_lval_arg(arg(0));
  prepared p;
  int r = prepare(arg(2), arg(3), count_arg(argc, 4), "qss.search", &p);
  if (r == 1) return ret_lval(-1), 0;
  if (r < 0) return ret_lval(r), 0;
  uint8_t stack_probe[STACK_SEARCH];
  std::unique_ptr<uint8_t[]> heap_probe;
  uint8_t* probe = stack_probe;
  if (p.element > STACK_SEARCH) {
    heap_probe = std::make_unique<uint8_t[]>(static_cast<size_t>(p.element));
    probe = heap_probe.get();
  }
  r = build_probe(p, arg(1), mode, probe);
  if (r == 1) return ret_lval(-1), 0;
  if (r < 0) return ret_lval(r), 0;
  int32_t low = mode & 0xF;
  int32_t pos = (mode & MODE_SORTED) && low != 10 ? bisect(p, probe, mode) : scan(p, probe, low);
  ret_lval(pos >= 0 && pos < p.count ? pos + 1 : -1);
  return 0;
}

}  // namespace

const builtin_impl bi_qss_builtins[] = {
    {"qss.sort", bi_qss_sort},
    {"qss.search", bi_qss_search},
    {nullptr, nullptr},
};
