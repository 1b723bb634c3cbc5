// dsrv's graphic parts: their geometry by part type, bounding boxes, hit
// tests, box moves and resizes, and the values a get of a part answers.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "peers/dsrv/dsrv_objects.h"
#include "ui/lib/ds_1/ds_gif.h"

namespace {

constexpr int DEPTH = 16;  // composites within composites, at most

// Takes 64 bits so that callers can add and scale without wrapping before the limit applies: 40000
// becomes 32767.
int32_t clamp16(int64_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : static_cast<int32_t>(v); }

// Parts placed by DsNx, DsNy (the others by end points or point lists).
bool has_xy(int32_t type) { return type != DsCgpLine && type != DsCgpPolyline && type != DsCgpPolygon && type != DsCgpComposite; }
// Parts whose size is their own DsNwidth, DsNheight.
bool has_size(int32_t type) { return type == DsCgpRectangle || type == DsCgpArc || type == DsCgpPie; }
bool has_points(int32_t type) { return type == DsCgpPolyline || type == DsCgpPolygon; }

// Creates the attribute if the part lacks it, and sets its type too, so a new entry is complete.
void set_number(dsrv_subobject& p, int32_t id, int64_t v) {
  dsrv_value& a = p.attributes[id];
  a.type = ds_attribute_type(id);
  a.number = clamp16(v);
}

std::vector<int32_t>* points_of(dsrv_subobject& p) {
  auto it = p.attributes.find(DsNpointArray);
  return it == p.attributes.end() ? nullptr : &it->second.list;
}

// The member parts of a composite that are still there, each once.
std::vector<const dsrv_subobject*> members(const dsrv_model& m, const dsrv_subobject& c) {
  std::vector<const dsrv_subobject*> out;
  auto it = c.attributes.find(DsNsubObjectArray);
  if (it == c.attributes.end()) return out;
  std::set<int32_t> seen;
  // Members are looked up under the composite's own parent, so an id that is only known in another
  // window is dropped. The order of the list is kept.
  for (int32_t id : it->second.list)
    if (id != c.id && seen.insert(id).second)
      if (const dsrv_subobject* p = dsrv_find_part(m, c.parent, id)) out.push_back(p);
  return out;
}

// `seen` holds the composites being measured: a member met again (a cycle,
// or a part in two nested composites) counts once.
dsrv_box box_of(const dsrv_model& m, const dsrv_subobject& p, int depth, std::set<int32_t>& seen) {
  dsrv_box b;
  auto n = [&](int32_t id) { return dsrv_part_number(p, id, 0); };
  switch (p.cls) {
    case DsCgpText: {
      int32_t font = dsrv_gc_font(m, dsrv_part_number(p, DsNgc, 0));
      auto s = p.attributes.find(DsNstring);
      b = {n(DsNx), n(DsNy), 0, dsrv_font_height(m, font)};
      // Without a string the box keeps width 0 but still has the font's height.
      if (s != p.attributes.end()) b.width = dsrv_text_columns(s->second.bytes) * dsrv_font_width(m, font);
      return b;
    }
    case DsCgpImage: {
      // The placeholder size stands unless the pixmap can be read, because dsrv_pixmap_size leaves
      // its outputs alone on failure.
      b = {n(DsNx), n(DsNy), DSRV_NO_IMAGE, DSRV_NO_IMAGE};
      dsrv_pixmap_size(m, n(DsNpixmap), &b.width, &b.height);
      return b;
    }
    case DsCgpLine: {
      int32_t x0 = n(DsNxo), y0 = n(DsNyo), x1 = n(DsNxn), y1 = n(DsNyn);
      // Works for either direction of the line, and the size is the plain difference of the ends:
      // x from 10 to 4 gives x 4, width 6.
      return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
    }
    case DsCgpPolyline:
    case DsCgpPolygon: {
      auto it = p.attributes.find(DsNpointArray);
      if (it == p.attributes.end() || it->second.list.size() < 2) return b;
      const std::vector<int32_t>& v = it->second.list;
      int32_t x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        x0 = std::min(x0, v[i]), x1 = std::max(x1, v[i]);
        y0 = std::min(y0, v[i + 1]), y1 = std::max(y1, v[i + 1]);
      }
      return {x0, y0, x1 - x0, y1 - y0};
    }
    case DsCgpComposite: {
      // Stops both runaway nesting and cycles; the set is shared by the whole measurement, not
      // just the current branch.
      if (depth >= DEPTH || !seen.insert(p.id).second) return b;
      bool any = false;
      int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      for (const dsrv_subobject* q : members(m, p)) {
        // Nested composites that were already measured or have no members are skipped, since their
        // empty box would otherwise be merged into the union.
        if (q->cls == DsCgpComposite && (seen.count(q->id) || members(m, *q).empty())) continue;
        dsrv_box e = box_of(m, *q, depth + 1, seen);
        // The first member sets the bounds outright; starting from the zeros would stretch the box
        // to the origin.
        if (!any) x0 = e.x, y0 = e.y, x1 = e.x + e.width, y1 = e.y + e.height;
        x0 = std::min(x0, e.x), y0 = std::min(y0, e.y);
        x1 = std::max(x1, e.x + e.width), y1 = std::max(y1, e.y + e.height);
        any = true;
      }
      return any ? dsrv_box{x0, y0, x1 - x0, y1 - y0} : b;
    }
    default: {
      // Rectangles, arcs, pies (and parts of no known type): their own
      // rectangle, a negative size measured backwards.
      b = {n(DsNx), n(DsNy), n(DsNwidth), n(DsNheight)};
      // A rectangle at x 10 with width -5 is measured as x 5, width 5.
      if (b.width < 0) b.x += b.width, b.width = -b.width;
      if (b.height < 0) b.y += b.height, b.height = -b.height;
      return b;
    }
  }
}

dsrv_box box(const dsrv_model& m, const dsrv_subobject& p) {
  std::set<int32_t> seen;
  return box_of(m, p, 0, seen);
}

// A composite has no coordinates of its own to shift, so only its members move. The done set keeps
// a part reached by two routes from moving twice.
void translate(dsrv_model& m, dsrv_subobject& p, int64_t dx, int64_t dy, int depth, std::set<int32_t>& done) {
  if (!done.insert(p.id).second) return;
  if (p.cls == DsCgpComposite) {
    if (depth >= DEPTH) return;
    for (const dsrv_subobject* q : members(m, p)) {
      // members() hands out const pointers, so the part is found again by key to be changed; it
      // was just found in this same map, hence no check for end.
      auto it = m.store.subobjects.find({q->parent, q->id});
      translate(m, it->second, dx, dy, depth + 1, done);
    }
  } else if (p.cls == DsCgpLine) {
    // Both ends get the same shift, but each is limited to 16 bits by itself, so a line pushed
    // past the limit changes its length.
    set_number(p, DsNxo, dsrv_part_number(p, DsNxo, 0) + dx);
    set_number(p, DsNxn, dsrv_part_number(p, DsNxn, 0) + dx);
    set_number(p, DsNyo, dsrv_part_number(p, DsNyo, 0) + dy);
    set_number(p, DsNyn, dsrv_part_number(p, DsNyn, 0) + dy);
  } else if (has_points(p.cls)) {
    if (std::vector<int32_t>* v = points_of(p))
      for (size_t i = 0; i + 1 < v->size(); i += 2) (*v)[i] = clamp16((*v)[i] + dx), (*v)[i + 1] = clamp16((*v)[i + 1] + dy);
  } else {
    set_number(p, DsNx, dsrv_part_number(p, DsNx, 0) + dx);
    set_number(p, DsNy, dsrv_part_number(p, DsNy, 0) + dy);
  }
}

// v scaled about the origin o from a side of `from` to one of `to`, rounded.
int64_t scale(int64_t v, int64_t o, int64_t from, int64_t to) {
  // A side of 0 has nothing to scale by and would divide by zero, so the value stays and the
  // callers' shift alone applies.
  if (from <= 0) return v;
  // Halves round away from zero on both sides of the origin. With o 10, from 4 and to 2, v 15 is
  // 2.5 away and gives 13, while v 5 gives 7.
  int64_t d = (v - o) * to, q = d >= 0 ? (d + from / 2) / from : -((-d + from / 2) / from);
  return o + q;
}

void resize(dsrv_model& m, dsrv_subobject& p, const dsrv_box& from, const dsrv_box& to, int depth, std::set<int32_t>& done) {
  if (!done.insert(p.id).second) return;
  // Scales about the old corner, then shifts to the new one. From x 10, width 20 to x 30, width
  // 40, the middle 20 becomes 30 and then 50, the new middle.
  auto sx = [&](int64_t v) { return scale(v, from.x, from.width, to.width) + (to.x - from.x); };
  auto sy = [&](int64_t v) { return scale(v, from.y, from.height, to.height) + (to.y - from.y); };
  if (p.cls == DsCgpComposite) {
    if (depth >= DEPTH) return;
    for (const dsrv_subobject* q : members(m, p)) {
      auto it = m.store.subobjects.find({q->parent, q->id});
      dsrv_subobject& r = it->second;
      dsrv_box b = box(m, r);
      int64_t x0 = sx(b.x), y0 = sy(b.y);
      // The new size is the difference of the two scaled edges, not a scaled width, so members
      // that share an edge before the resize get the same rounded edge after it.
      dsrv_box nb{clamp16(x0), clamp16(y0), clamp16(sx(int64_t(b.x) + b.width) - x0), clamp16(sy(int64_t(b.y) + b.height) - y0)};
      resize(m, r, b, nb, depth + 1, done);
    }
  } else if (p.cls == DsCgpLine) {
    // The ends are scaled one by one, so the line keeps its direction.
    set_number(p, DsNxo, sx(dsrv_part_number(p, DsNxo, 0)));
    set_number(p, DsNxn, sx(dsrv_part_number(p, DsNxn, 0)));
    set_number(p, DsNyo, sy(dsrv_part_number(p, DsNyo, 0)));
    set_number(p, DsNyn, sy(dsrv_part_number(p, DsNyn, 0)));
  } else if (has_points(p.cls)) {
    if (std::vector<int32_t>* v = points_of(p))
      for (size_t i = 0; i + 1 < v->size(); i += 2) (*v)[i] = clamp16(sx((*v)[i])), (*v)[i + 1] = clamp16(sy((*v)[i + 1]));
  } else if (has_size(p.cls) || (p.cls != DsCgpText && p.cls != DsCgpImage)) {
    // The target comes from a measured box, so a size stored as negative is replaced here by a
    // corner and a size that isn't.
    set_number(p, DsNx, to.x);
    set_number(p, DsNy, to.y);
    set_number(p, DsNwidth, to.width);
    set_number(p, DsNheight, to.height);
  } else {
    // Text and images keep their size (the font's, the GIF's) and move.
    set_number(p, DsNx, dsrv_part_number(p, DsNx, 0) + (to.x - from.x));
    set_number(p, DsNy, dsrv_part_number(p, DsNy, 0) + (to.y - from.y));
  }
}

}  // namespace

// Reads the number field whatever the attribute's type; dflt is used only when the attribute is
// absent.
int32_t dsrv_part_number(const dsrv_subobject& p, int32_t id, int32_t dflt) {
  auto it = p.attributes.find(id);
  return it == p.attributes.end() ? dflt : it->second.number;
}

// The store also holds subobjects that aren't parts, such as speed bar buttons; for those, as for
// unknown ids, the result is null.
const dsrv_subobject* dsrv_find_part(const dsrv_model& m, int32_t window, int32_t part) {
  auto it = m.store.subobjects.find({window, part});
  return it != m.store.subobjects.end() && it->second.part ? &it->second : nullptr;
}

dsrv_box dsrv_part_box(const dsrv_model& m, const dsrv_subobject& p) { return box(m, p); }

// Reads the size from the GIF bytes in the object's data. On false, *width and *height are
// untouched, which box_of relies on for its placeholder.
bool dsrv_pixmap_size(const dsrv_model& m, int32_t pixmap, int32_t* width, int32_t* height) {
  auto o = m.objects.find(pixmap);
  if (o == m.objects.end()) return false;
  auto d = o->second.attributes.find(DsNdata);
  if (d == o->second.attributes.end()) return false;
  int32_t colours, w, h;
  const std::string& b = d->second.bytes;
  if (!gif_get_info(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &colours, &w, &h)) return false;
  *width = w;
  *height = h;
  return true;
}

// Walks the stack from its last entry to its first, so a part later in the stack comes earlier in
// the result. Composites are left out; their members are tested through their own stack entries.
std::vector<int32_t> dsrv_parts_at(const dsrv_model& m, int32_t window, int32_t x, int32_t y) {
  std::vector<int32_t> hits;
  auto st = m.store.stacks.find(window);
  if (st == m.store.stacks.end()) return hits;
  for (auto it = st->second.rbegin(); it != st->second.rend(); ++it) {
    const dsrv_subobject* p = dsrv_find_part(m, window, *it);
    if (!p || p->cls == DsCgpComposite) continue;
    dsrv_box b = box(m, *p);
    // The far edges count as inside, so a vertical line with box width 0 can still be hit. The
    // sums use 64 bits because x plus width may exceed 32.
    if (x >= b.x && x <= int64_t(b.x) + b.width && y >= b.y && y <= int64_t(b.y) + b.height) hits.push_back(*it);
  }
  return hits;
}

// Pairs each part that meets the rectangle with 1 if its box lies wholly inside, else 0, in the
// same order as dsrv_parts_at.
std::vector<std::pair<int32_t, int32_t>> dsrv_parts_in(const dsrv_model& m, int32_t window, const dsrv_box& r) {
  std::vector<std::pair<int32_t, int32_t>> hits;
  auto st = m.store.stacks.find(window);
  if (st == m.store.stacks.end()) return hits;
  const int64_t rx1 = int64_t(r.x) + r.width, ry1 = int64_t(r.y) + r.height;
  for (auto it = st->second.rbegin(); it != st->second.rend(); ++it) {
    const dsrv_subobject* p = dsrv_find_part(m, window, *it);
    if (!p || p->cls == DsCgpComposite) continue;
    dsrv_box b = box(m, *p);
    const int64_t bx1 = int64_t(b.x) + b.width, by1 = int64_t(b.y) + b.height;
    // Boxes that merely touch stay in: with r from x 0 to 10, a box from x 10 to 15 is reported,
    // with 0.
    if (b.x > rx1 || bx1 < r.x || b.y > ry1 || by1 < r.y) continue;
    hits.emplace_back(*it, b.x >= r.x && bx1 <= rx1 && b.y >= r.y && by1 <= ry1 ? 1 : 0);
  }
  return hits;
}

// x and y are for the box corner, not DsNx and DsNy. A rectangle at x 10 with width -5 has its box
// at 5, so moving it to 20 adds 15 and stores 25.
void dsrv_part_move_box(dsrv_model& m, dsrv_subobject& p, int32_t x, int32_t y) {
  dsrv_box b = box(m, p);
  std::set<int32_t> done;
  translate(m, p, int64_t(x) - b.x, int64_t(y) - b.y, 0, done);
}

// The top left corner of the box stays put, so text and images, which only follow the corner,
// don't change at all. A negative size is ignored.
void dsrv_part_resize_box(dsrv_model& m, dsrv_subobject& p, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return;
  dsrv_box b = box(m, p);
  std::set<int32_t> done;
  resize(m, p, b, {b.x, b.y, clamp16(width), clamp16(height)}, 0, done);
}

// Lists the attributes that dsrv_part_value answers for a type even when they were never stored; a
// composite has none.
std::vector<int32_t> dsrv_part_geometry(int32_t type) {
  switch (type) {
    case DsCgpText:
    case DsCgpImage:
    case DsCgpRectangle: return {DsNx, DsNy, DsNwidth, DsNheight};
    case DsCgpLine: return {DsNxo, DsNyo, DsNxn, DsNyn};
    case DsCgpPolyline:
    case DsCgpPolygon: return {DsNpointArray};
    case DsCgpArc:
    case DsCgpPie: return {DsNx, DsNy, DsNwidth, DsNheight, DsNangle, DsNrotation};
    default: return {};
  }
}

// Resets *v first, so even a false return leaves a fresh value with the id's type. Computed
// answers take precedence over stored attributes.
bool dsrv_part_value(const dsrv_model& m, const dsrv_subobject& p, int32_t id, dsrv_value* v) {
  *v = dsrv_value{};
  v->type = ds_attribute_type(id);
  auto stored = p.attributes.find(id);
  auto number = [&](int32_t n) {
    v->number = n;
    return true;
  };
  switch (id) {
    case DsNobjectType: return number(p.cls);
    case DsNboxX: return number(box(m, p).x);
    case DsNboxY: return number(box(m, p).y);
    case DsNboxWidth: return number(box(m, p).width);
    case DsNboxHeight: return number(box(m, p).height);
    case DsNx:
    case DsNy:
      // Parts placed by points have no position of their own, so x and y answer with the box
      // corner.
      if (has_xy(p.cls)) return number(dsrv_part_number(p, id, 0));
      return number(id == DsNx ? box(m, p).x : box(m, p).y);
    case DsNwidth:
    case DsNheight:
      // Text, images, lines, point lists and composites answer with their measured size, even if a
      // width or height was stored on them.
      if (has_size(p.cls)) return number(dsrv_part_number(p, id, 0));
      return number(id == DsNwidth ? box(m, p).width : box(m, p).height);
    case DsNgc:
    case DsNattribute: return number(dsrv_part_number(p, id, 0));
    case DsNsubObjectArray:
      // A composite answers with the members still present, not its stored list; other types go on
      // to the stored lookup.
      if (p.cls != DsCgpComposite) break;
      for (const dsrv_subobject* q : members(m, p)) v->list.push_back(q->id);
      return true;
    default: break;
  }
  if (stored != p.attributes.end()) {
    *v = stored->second;
    return true;
  }
  // The geometry of the part's own type is always there.
  for (int32_t g : dsrv_part_geometry(p.cls))
    if (g == id) return true;
  return false;
}

// ---- stacks ----

void dsrv_stack_remove(dsrv_model& m, int32_t window, int32_t part) {
  auto st = m.store.stacks.find(window);
  if (st == m.store.stacks.end()) return;
  std::vector<int32_t>& v = st->second;
  // Removes every occurrence, and leaves an emptied stack in the map, which is why
  // dsrv_stack_neighbour tests for one.
  v.erase(std::remove(v.begin(), v.end(), part), v.end());
}

void dsrv_stack_insert(dsrv_model& m, int32_t window, int32_t part, int32_t sequence, int32_t ref) {
  // Removing the part first keeps it in the stack once, and must come before any iterator is
  // taken, as erasing would invalidate it.
  dsrv_stack_remove(m, window, part);
  std::vector<int32_t>& v = m.store.stacks[window];
  auto at = v.end();
  if (sequence == 0) at = v.begin();
  // Sequence 2 puts the part right after ref: in 1, 2, 3, placing 3 after 1 gives 1, 3, 2. An
  // unknown ref leaves the part at the end, as other sequences do.
  if (sequence == 2) {
    auto r = std::find(v.begin(), v.end(), ref);
    if (r != v.end()) at = r + 1;
  }
  v.insert(at, part);
}

// True means the frame carried a stacking request, not that anything moved: unknown parts are
// ignored. Only one request is honoured, tried in the order first, last, next.
bool dsrv_restack(dsrv_model& m, int32_t window, const dsrv_frame& f) {
  const dsrv_value* first = f.find(DsNfirstSubObject);
  const dsrv_value* last = f.find(DsNlastSubObject);
  const dsrv_value* next = f.find(DsNnextSubObject);
  const dsrv_value* ref = f.find(DsNrefSubObject);
  if (!first && !last && !next) return false;
  auto known = [&](const dsrv_value* v) { return v && dsrv_find_part(m, window, v->number); };
  if (known(first)) dsrv_stack_insert(m, window, first->number, 0, 0);
  else if (known(last)) dsrv_stack_insert(m, window, last->number, 1, 0);
  else if (known(next) && known(ref) && next->number != ref->number) dsrv_stack_insert(m, window, next->number, 2, ref->number);
  return true;
}

// Returns 0 for no neighbour: an empty or absent stack, an unknown ref, or a step past either end.
int32_t dsrv_stack_neighbour(const dsrv_model& m, int32_t window, int32_t which, int32_t ref) {
  auto st = m.store.stacks.find(window);
  if (st == m.store.stacks.end() || st->second.empty()) return 0;
  const std::vector<int32_t>& v = st->second;
  if (which == DsNfirstSubObject) return v.front();
  if (which == DsNlastSubObject) return v.back();
  auto r = std::find(v.begin(), v.end(), ref);
  if (r == v.end()) return 0;
  if (which == DsNnextSubObject) return r + 1 == v.end() ? 0 : *(r + 1);
  if (which == DsNprevSubObject) return r == v.begin() ? 0 : *(r - 1);
  return 0;
}

void dsrv_part_change(dsrv_model& m, dsrv_subobject& p, const dsrv_frame& f) {
  const dsrv_value *bx = nullptr, *by = nullptr, *bw = nullptr, *bh = nullptr;
  // Box values are only noted in this loop and applied after it, because the box depends on
  // attributes such as the string or the points that the same frame may set.
  for (const auto& [id, v] : f.attributes) {
    switch (id) {
      case DsNparent:
      case DsNwindow:
      case DsNobjectType: break;
      case DsNboxX: bx = &v; break;
      case DsNboxY: by = &v; break;
      case DsNboxWidth: bw = &v; break;
      case DsNboxHeight: bh = &v; break;
      case DsNx:
      case DsNy:
        // A part placed by its points moves its box there.
        if (!has_xy(p.cls)) {
          (id == DsNx ? bx : by) = &v;
          break;
        }
        [[fallthrough]];
      default: {
        dsrv_value& a = p.attributes[id];
        a = v;
        // The list holds x and y in turn, hence twice the point limit; the next step drops an
        // unpaired last number.
        if (id == DsNpointArray && a.list.size() > 2 * DSRV_MAX_POINTS) a.list.resize(2 * DSRV_MAX_POINTS);
        if (id == DsNpointArray && a.list.size() % 2) a.list.pop_back();
        if (id == DsNsubObjectArray && a.list.size() > DSRV_MAX_SUBOBJECTS) a.list.resize(DSRV_MAX_SUBOBJECTS);
      }
    }
  }
  if (bx || by) {
    dsrv_box b = box(m, p);
    // An axis the frame doesn't name keeps its present corner, so the part doesn't move along it.
    dsrv_part_move_box(m, p, bx ? bx->number : b.x, by ? by->number : b.y);
  }
  if (bw || bh) {
    // Measured anew because the move may have changed the corner, and the resize holds on to that
    // corner.
    dsrv_box b = box(m, p);
    dsrv_part_resize_box(m, p, bw ? bw->number : b.width, bh ? bh->number : b.height);
  }
}
