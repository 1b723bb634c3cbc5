// dsrv's store of sub-objects, gcs, fonts and displays, the class
// catalogue, and the answers of the model to gets and queries.
#include "peers/dsrv/dsrv_objects.h"

#include <algorithm>

#include "charsets/tss_width.h"
#include "ui/lib/ds_1/ds_gif.h"

namespace {

int32_t number_of(const dsrv_frame& f, int32_t id, int32_t dflt) {
  const dsrv_value* v = f.find(id);
  return v ? v->number : dflt;
}

// The pointer leads into m.objects and must not be used after that object is erased.
const dsrv_object* object_of(const dsrv_model& m, int32_t id) {
  auto it = m.objects.find(id);
  return it == m.objects.end() ? nullptr : &it->second;
}

// Decides how sub-objects are kept: under these two classes they are graphic parts with a stacking
// order, under others plain attribute sets.
bool graphic_window(const dsrv_model& m, int32_t id) {
  const dsrv_object* o = object_of(m, id);
  return o && (o->cls == DsCgwindow || o->cls == DsCgpart);
}

// The type comes from the attribute id, as in dsrv_parse_value, so a formatted value reads the
// field that was filled. list_value and text_value below work the same way.
dsrv_value number_value(int32_t id, int32_t n) {
  dsrv_value v;
  v.type = ds_attribute_type(id);
  v.number = n;
  return v;
}

dsrv_value list_value(int32_t id, std::vector<int32_t> list) {
  dsrv_value v;
  v.type = ds_attribute_type(id);
  v.list = std::move(list);
  return v;
}

dsrv_value text_value(int32_t id, const std::string& text) {
  dsrv_value v;
  v.type = ds_attribute_type(id);
  v.bytes = text;
  return v;
}

// The gc attributes in array order (a position's mask bit is 1 << index).
const int32_t gc_attributes[] = {DsNgcFunction, DsNgcForeground, DsNgcBackground, DsNgcFillColor,
                                 DsNgcLineWidth, DsNgcLineStyle, DsNgcFillStyle,  DsNgcFontSet,
                                 DsNgcTextStyle, DsNgcCapStyle,  DsNgcJoinStyle};

// ---- the class catalogue ----

// Access bits of a resource: given at create, changed, read.
constexpr int32_t ACCESS_CREATE = 1, ACCESS_CHANGE = 2, ACCESS_GET = 4, ACCESS_ALL = 7;

// One class as the catalogue tells it. Programs read these rows to learn what a class offers; the
// rows do not restrict which attributes a create or change may store.
struct class_row {
  std::vector<int32_t> resources;  // besides DsNobjectType and DsNparent, which every class has
  std::vector<int32_t> subclasses;
  std::vector<int32_t> events;
};

const std::vector<int32_t> window_resources = {DsNx, DsNy, DsNwidth, DsNheight, DsNforeground, DsNbackground,
                                               DsNtitle, DsNmapped, DsNborderWidth};
const std::vector<int32_t> window_events = {DsEbuttonPress, DsEbuttonRelease, DsEmotionNotify, DsEkeyPress,
                                            DsEmoveWindow, DsEresizeWindow, DsEenterNotify, DsEleaveNotify};
const std::vector<int32_t> button_resources = {DsNx, DsNy, DsNwidth, DsNheight, DsNstring, DsNforeground,
                                               DsNbackground, DsNmnemonic};
const std::vector<int32_t> button_events = {DsEbuttonSelect, DsEarmButton, DsEdisarmButton};
// All four may stand in a menu, but dsrv_menu_buttons returns just the cascade and menu buttons.
const std::vector<int32_t> menu_items = {DsCcascadeButton, DsCmenuButton, DsCseparator, DsCmenuCheckBox};

// Builds the row by value at each call, from lists shared by similar classes. A class without its
// own case gets position and size alone, with no sub-objects and no events.
class_row class_of(int32_t cls) {
  switch (cls) {
    case DsCshellWindow:
    case DsCmwindow:
    case DsCcwindow:
    case DsCpwindow:
    case DsCscrollWindow:
    case DsCframe: return {window_resources, {}, window_events};
    case DsCgwindow:
      return {window_resources,
              {DsCgpText, DsCgpLine, DsCgpPolyline, DsCgpPolygon, DsCgpRectangle, DsCgpArc, DsCgpPie, DsCgpImage,
               DsCgpComposite},
              window_events};
    case DsCbarMenu:
    case DsCpopupMenu:
    case DsCpulldownMenu: return {{DsNx, DsNy, DsNmapped}, menu_items, {DsEmenuSelect}};
    case DsCcascadeButton:
    case DsCmenuButton:
    case DsCmenuCheckBox: return {{DsNstring, DsNmnemonic, DsNsubMenu}, {}, {DsEmenuSelect}};
    case DsCpushButton:
    case DsClabel:
    case DsCbarButton:
    case DsCcheckBox:
    case DsCradioButton:
    case DsCdrawnButton:
    case DsCarrowButton:
    case DsCtabButton: return {button_resources, {}, button_events};
    case DsCspeedBar: return {{DsNx, DsNy, DsNwidth, DsNheight, DsNmapped}, {DsCspeedBarButton}, {DsEbuttonSelect}};
    case DsCspeedBarButton: return {{DsNname, DsNattribute, DsNtoolTip, DsNpixmap}, {}, {DsEbuttonSelect}};
    case DsCgc: {
      class_row r{{DsNgcMask}, {}, {}};
      // Appended from gc_attributes so that the catalogue and the mask bits in object_value rest
      // on the same array.
      r.resources.insert(r.resources.end(), std::begin(gc_attributes), std::end(gc_attributes));
      return r;
    }
    case DsCfontSet:
      return {{DsNfsTypeface, DsNfsWeight, DsNfsSlant, DsNfsHeight, DsNfsPoints, DsNfsSpacing, DsNfsWidth,
               DsNfsBaseline, DsNfsMaWidth},
              {},
              {}};
    case DsCpixmap: return {{DsNdata, DsNwidth, DsNheight, DsNnumColors}, {}, {}};
    default: return {{DsNx, DsNy, DsNwidth, DsNheight}, {}, {}};
  }
}

// The resources of a graphic-part class: its geometry, its gc, its stacking
// (given at create) and its box (changed and read).
std::vector<std::pair<int32_t, int32_t>> part_resources(int32_t type) {
  // Pairs of an attribute and its access bits. The stacking attributes can be given at create
  // alone, with access 1, while the box has change and read, 2 + 4 = 6. Images and composites have
  // no gc; they name a pixmap or their members instead.
  std::vector<std::pair<int32_t, int32_t>> r;
  for (int32_t id : dsrv_part_geometry(type)) r.emplace_back(id, ACCESS_ALL);
  if (type == DsCgpText) r.emplace_back(DsNstring, ACCESS_ALL);
  if (type == DsCgpImage) r.emplace_back(DsNpixmap, ACCESS_CREATE | ACCESS_GET);
  if (type == DsCgpComposite) r.emplace_back(DsNsubObjectArray, ACCESS_CREATE | ACCESS_GET);
  if (type != DsCgpImage && type != DsCgpComposite) r.emplace_back(DsNgc, ACCESS_ALL);
  r.emplace_back(DsNsequence, ACCESS_CREATE);
  r.emplace_back(DsNrefSubObject, ACCESS_CREATE);
  r.emplace_back(DsNattribute, ACCESS_CHANGE | ACCESS_GET);
  for (int32_t id : {DsNboxX, DsNboxY, DsNboxWidth, DsNboxHeight}) r.emplace_back(id, ACCESS_CHANGE | ACCESS_GET);
  return r;
}

std::vector<std::pair<int32_t, int32_t>> object_resources(int32_t cls) {
  std::vector<std::pair<int32_t, int32_t>> r = {{DsNobjectType, ACCESS_CREATE | ACCESS_GET},
                                                {DsNparent, ACCESS_CREATE | ACCESS_GET}};
  for (int32_t id : class_of(cls).resources) r.emplace_back(id, ACCESS_ALL);
  return r;
}

// The two lists run in parallel: entry i of the access list belongs to entry i of the resource
// list, and the count is the length of both.
void resource_lists(const std::vector<std::pair<int32_t, int32_t>>& r, std::vector<dsrv_attribute>* out) {
  std::vector<int32_t> ids, access;
  for (const auto& [id, a] : r) ids.push_back(id), access.push_back(a);
  out->emplace_back(DsNnumResources, number_value(DsNnumResources, int32_t(ids.size())));
  out->emplace_back(DsNresourceList, list_value(DsNresourceList, ids));
  out->emplace_back(DsNresourceAccessList, list_value(DsNresourceAccessList, access));
}

bool valid_class(int32_t cls) { return cls >= 0 && cls < DS_NUM_OBJECT_CLASSES; }

// Here f.object is not an object's id but a class, attribute or event number, depending on the
// request. The answers come from fixed tables, so no model is needed.
dsrv_answer_kind catalogue(const dsrv_frame& f, std::vector<dsrv_attribute>* out) {
  switch (f.type) {
    case DS_GetObjectClassList: {
      std::vector<int32_t> all;
      for (int32_t i = 0; i < DS_NUM_OBJECT_CLASSES; i++) all.push_back(i);
      out->emplace_back(DsNnumObjectClasses, number_value(DsNnumObjectClasses, DS_NUM_OBJECT_CLASSES));
      out->emplace_back(DsNobjectClassList, list_value(DsNobjectClassList, all));
      return DSRV_ANSWER_REPLY;
    }
    case DS_GetObjectClass: {
      if (!valid_class(f.object)) return DSRV_ANSWER_ERROR;
      class_row c = class_of(f.object);
      out->emplace_back(DsNobjectClassName, text_value(DsNobjectClassName, ds_object_class_name(f.object)));
      resource_lists(object_resources(f.object), out);
      out->emplace_back(DsNnumSubObjectClasses, number_value(DsNnumSubObjectClasses, int32_t(c.subclasses.size())));
      out->emplace_back(DsNsubObjectClassList, list_value(DsNsubObjectClassList, c.subclasses));
      out->emplace_back(DsNnumEvents, number_value(DsNnumEvents, int32_t(c.events.size())));
      out->emplace_back(DsNeventList, list_value(DsNeventList, c.events));
      return DSRV_ANSWER_REPLY;
    }
    case DS_GetSubObjectClass: {
      if (!valid_class(f.object)) return DSRV_ANSWER_ERROR;
      int32_t sub = number_of(f, DsNsubObjectClass, -1);
      class_row c = class_of(f.object);
      // This also protects the table lookup below: a missing DsNsubObjectClass gives -1, which is
      // in no list, so sub is a listed class when it is used as an index.
      if (std::find(c.subclasses.begin(), c.subclasses.end(), sub) == c.subclasses.end()) return DSRV_ANSWER_ERROR;
      // A graphic window's sub-objects are graphic parts; others objects.
      bool parts = f.object == DsCgwindow;
      const char* name = parts ? ds_gpart_class_table[sub].name : ds_object_class_name(sub);
      out->emplace_back(DsNsubObjectClassName, text_value(DsNsubObjectClassName, name));
      resource_lists(parts ? part_resources(sub) : object_resources(sub), out);
      return DSRV_ANSWER_REPLY;
    }
    case DS_GetResource: {
      int32_t type = ds_attribute_type(f.object);
      if (type == DS_T_NONE) return DSRV_ANSWER_ERROR;
      out->emplace_back(DsNresourceName, text_value(DsNresourceName, ds_attribute_name(f.object)));
      out->emplace_back(DsNresourceType, number_value(DsNresourceType, type));
      return DSRV_ANSWER_REPLY;
    }
    case DS_GetEventClass: {
      // The number comes from the request and indexes the event table below, so it is checked
      // against both ends first.
      if (f.object < 0 || f.object >= DS_NUM_EVENTS) return DSRV_ANSWER_ERROR;
      out->emplace_back(DsNeventName, text_value(DsNeventName, ds_event_name(f.object)));
      out->emplace_back(DsNeventMaskName, text_value(DsNeventMaskName, ds_event_mask_table[f.object].name));
      out->emplace_back(DsNeventMask, number_value(DsNeventMask, int32_t(ds_event_mask_table[f.object].bit)));
      return DSRV_ANSWER_REPLY;
    }
    default: return DSRV_NOT_ANSWERED;
  }
}

// ---- values of objects ----

bool object_value(const dsrv_model& m, const dsrv_object& o, int32_t id, dsrv_value* v) {
  // Values are tried from the most derived to the stored: type and parent from the object's own
  // fields, then what fonts and gcs compute, then the display, then the attributes. False means
  // the object has no such value, and the reply leaves it out.
  if (id == DsNobjectType) return *v = number_value(id, o.cls), true;
  if (id == DsNparent) return *v = number_value(id, o.parent), true;
  if (o.cls == DsCfontSet) {
    // Computed metrics win over stored ones, so a height outside the accepted range is answered
    // with the default the server works with. Height 16 gives width 8 and baseline 16 - 4 = 12.
    int32_t h = dsrv_font_height(m, o.id);
    switch (id) {
      case DsNfsHeight: return *v = number_value(id, h), true;
      case DsNfsWidth:
      case DsNfsMaWidth: return *v = number_value(id, h / 2), true;
      case DsNfsBaseline: return *v = number_value(id, h - h / 4), true;
      default: break;
    }
  }
  if (o.cls == DsCgc && id == DsNgcMask) {
    int32_t mask = 0;
    // 11 is the length of gc_attributes and must change with it. A gc with foreground (index 1)
    // and font set (index 7) has the mask 2 + 128 = 130.
    for (int i = 0; i < 11; i++)
      if (o.attributes.count(gc_attributes[i])) mask |= 1 << i;
    return *v = number_value(id, mask), true;
  }
  if (id == DsNdisplay) {
    auto d = m.store.object_display.find(o.id);
    // Without an assigned display the search goes on to a stored DsNdisplay attribute.
    if (d != m.store.object_display.end()) return *v = number_value(id, d->second), true;
  }
  auto it = o.attributes.find(id);
  if (it != o.attributes.end()) return *v = it->second, true;
  // A pixmap tells the size and colours of the GIF it holds.
  if (o.cls == DsCpixmap && (id == DsNwidth || id == DsNheight || id == DsNnumColors)) {
    auto d = o.attributes.find(DsNdata);
    int32_t colours, w, h;
    // Reached just when the pixmap has no stored value of its own for the attribute. If there is
    // no data or it cannot be read as a GIF, the value is missing from the reply.
    if (d != o.attributes.end() &&
        gif_get_info(reinterpret_cast<const uint8_t*>(d->second.bytes.data()), d->second.bytes.size(), &colours, &w, &h))
      return *v = number_value(id, id == DsNwidth ? w : id == DsNheight ? h : colours), true;
  }
  return false;
}

// The asked attributes of a reply, each once, at most 32.
struct reply_builder {
  std::vector<dsrv_attribute>* out;
  bool has(int32_t id) const {
    return std::any_of(out->begin(), out->end(), [&](const dsrv_attribute& a) { return a.first == id; });
  }
  void add(int32_t id, const dsrv_value& v) {
    // An id that is already there keeps its first value, and values beyond the limit are dropped
    // without an error.
    if (out->size() < size_t(DS_MAX_ATTRIBUTES) && !has(id)) out->emplace_back(id, v);
  }
};

// Queries on graphic windows and fonts have forms of their own, tried first; each returns at once
// when it fits. What fits none of them is answered as a plain get of the asked attributes. An
// unknown object is an error, but an unknown attribute is simply absent from the reply.
dsrv_answer_kind answer_object(const dsrv_model& m, const dsrv_frame& f, std::vector<dsrv_attribute>* out) {
  const dsrv_object* o = object_of(m, f.object);
  if (!o) return DSRV_ANSWER_ERROR;
  reply_builder r{out};
  if (f.type == DS_QueryObject && graphic_window(m, o->id)) {
    // The first of the four that the query names is answered, and the others are ignored.
    // DsNrefSubObject counts as 0 when it is not given.
    for (int32_t which : {DsNfirstSubObject, DsNlastSubObject, DsNnextSubObject, DsNprevSubObject})
      if (f.find(which)) {
        r.add(which, number_value(which, dsrv_stack_neighbour(m, o->id, which, number_of(f, DsNrefSubObject, 0))));
        return DSRV_ANSWER_REPLY;
      }
    if (f.find(DsNsubObjectArray)) {
      dsrv_box b{number_of(f, DsNx, 0), number_of(f, DsNy, 0), number_of(f, DsNwidth, 0), number_of(f, DsNheight, 0)};
      auto hits = dsrv_parts_in(m, o->id, b);
      // DsNsize is the most parts the asker has room for. Missing or negative it becomes 0, and
      // the reply then has empty lists.
      size_t room = size_t(std::max(0, number_of(f, DsNsize, 0)));
      if (hits.size() > room) hits.resize(room);
      std::vector<int32_t> ids, status;
      for (const auto& [id, s] : hits) ids.push_back(id), status.push_back(s);
      // The size sent back is the count after the cut, so it matches the length of both lists; it
      // does not tell how many parts were hit in all.
      r.add(DsNsize, number_value(DsNsize, int32_t(ids.size())));
      r.add(DsNsubObjectArray, list_value(DsNsubObjectArray, ids));
      r.add(DsNstatusArray, list_value(DsNstatusArray, status));
      return DSRV_ANSWER_REPLY;
    }
    if (f.find(DsNsubObject) && f.find(DsNx) && f.find(DsNy)) {
      auto hits = dsrv_parts_at(m, o->id, number_of(f, DsNx, 0), number_of(f, DsNy, 0));
      // The first hit is the answer, and 0 means that no part lies at the point.
      r.add(DsNsubObject, number_value(DsNsubObject, hits.empty() ? 0 : hits.front()));
      return DSRV_ANSWER_REPLY;
    }
  }
  if (f.type == DS_QueryObject && o->cls == DsCfontSet) {
    if (const dsrv_value* s = f.find(DsNstring)) {
      // Columns times the font's width: 4 columns in a font of height 16 give 4 * 8 = 32. The
      // string is measured, not stored.
      r.add(DsNwidth, number_value(DsNwidth, dsrv_text_columns(s->bytes) * dsrv_font_width(m, o->id)));
      r.add(DsNheight, number_value(DsNheight, dsrv_font_height(m, o->id)));
      return DSRV_ANSWER_REPLY;
    }
  }
  dsrv_value v;
  for (const auto& a : f.attributes)
    if (object_value(m, *o, a.first, &v)) r.add(a.first, v);
  // A gc always tells which of its attributes are set.
  if (o->cls == DsCgc && object_value(m, *o, DsNgcMask, &v)) r.add(DsNgcMask, v);
  return DSRV_ANSWER_REPLY;
}

dsrv_answer_kind answer_subobject(const dsrv_model& m, const dsrv_frame& f, std::vector<dsrv_attribute>* out) {
  // Sub-object ids are unique within their parent only, so the key needs both. A request without
  // DsNparent looks under 0.
  auto it = m.store.subobjects.find({number_of(f, DsNparent, 0), f.object});
  if (it == m.store.subobjects.end()) return DSRV_ANSWER_ERROR;
  const dsrv_subobject& s = it->second;
  reply_builder r{out};
  dsrv_value v;
  for (const auto& a : f.attributes) {
    int32_t id = a.first;
    if (id == DsNparent) r.add(id, number_value(id, s.parent));
    else if (s.part ? dsrv_part_value(m, s, id, &v) : (id == DsNobjectType ? (v = number_value(id, s.cls), true) : false))
      r.add(id, v);
    else if (!s.part && s.attributes.count(id))
      r.add(id, s.attributes.at(id));
  }
  // A part's type comes with the geometry of that type, whatever was asked.
  if (s.part && f.find(DsNobjectType))
    for (int32_t id : dsrv_part_geometry(s.cls))
      if (dsrv_part_value(m, s, id, &v)) r.add(id, v);
  return DSRV_ANSWER_REPLY;
}

// Display 1 is open without an entry in the store; other displays need one.
bool display_open(const dsrv_model& m, int32_t d) { return d == 1 || m.store.displays.count(d); }

// Tells the outcome of a change by looking at the model, so change_server has to run first: a name
// it refused for its length or the bound is not found here and gives an error.
dsrv_answer_kind answer_server(const dsrv_model& m, const dsrv_frame& f, std::vector<dsrv_attribute>* out) {
  switch (number_of(f, DsNtype, -1)) {
    case 5: {
      const dsrv_value* name = f.find(DsNname);
      if (!name) return DSRV_ANSWER_ERROR;
      for (const auto& [id, n] : m.store.displays)
        if (n == name->bytes) {
          out->emplace_back(DsNdisplay, number_value(DsNdisplay, id));
          return DSRV_ANSWER_REPLY;
        }
      return DSRV_ANSWER_ERROR;
    }
    case 7:
    case 8:
      return object_of(m, f.object) && display_open(m, number_of(f, DsNdisplay, 0)) ? DSRV_ANSWER_REPLY
                                                                                      : DSRV_ANSWER_ERROR;
    case 9: return object_of(m, f.object) ? DSRV_ANSWER_REPLY : DSRV_ANSWER_ERROR;
    default: return DSRV_NOT_ANSWERED;
  }
}

// ---- applying ----

void create_subobject(dsrv_model& m, const dsrv_frame& f) {
  int32_t parent = number_of(f, DsNparent, 0);
  // A character window's sub-objects are its field areas.
  if (!object_of(m, parent) && !m.screen.cwindows.count(parent)) return;  // recorded only: a get finds nothing
  std::pair<int32_t, int32_t> key{parent, f.object};
  auto old = m.store.subobjects.find(key);
  // The bound applies to new keys, so a sub-object that exists can be created again even when the
  // store is full.
  if (old == m.store.subobjects.end() && m.store.subobjects.size() >= DSRV_MAX_SUBOBJECTS) return;
  // The old entry leaves the stack before the insert below, or the id would stand in the stacking
  // order twice.
  if (old != m.store.subobjects.end()) dsrv_stack_remove(m, parent, f.object);
  dsrv_subobject& s = m.store.subobjects[key];
  s = dsrv_subobject{};
  s.id = f.object;
  s.parent = parent;
  s.cls = number_of(f, DsNobjectType, 0);
  s.owner = f.pid;
  s.seq = m.store.next_seq++;
  // Settled once, at create, from the parent's class; later changes and gets go by this flag.
  s.part = graphic_window(m, parent);
  dsrv_frame given = f;
  // These four are kept elsewhere, in the fields of s or as a place in the stack. Left in, they
  // would be stored as ordinary attributes too.
  std::erase_if(given.attributes, [](const dsrv_attribute& a) {
    return a.first == DsNparent || a.first == DsNobjectType || a.first == DsNsequence || a.first == DsNrefSubObject;
  });
  if (!s.part) {
    for (const auto& a : given.attributes) s.attributes[a.first] = a.second;
    return;
  }
  dsrv_part_change(m, s, given);
  // The part is given its attributes before it enters the stack. Without DsNsequence the insert is
  // asked for with 1 and reference 0.
  dsrv_stack_insert(m, parent, s.id, number_of(f, DsNsequence, 1), number_of(f, DsNrefSubObject, 0));
}

// The stack and the store both know the part, so they are cleared together.
void erase_subobject(dsrv_model& m, int32_t parent, int32_t id) {
  dsrv_stack_remove(m, parent, id);
  m.store.subobjects.erase({parent, id});
}

void destroy_subobject(dsrv_model& m, const dsrv_frame& f) {
  int32_t parent = number_of(f, DsNparent, 0);
  auto it = m.store.subobjects.find({parent, f.object});
  if (it == m.store.subobjects.end()) return;
  // A composite destroyed as one (DsNtype 1) takes its members along.
  if (it->second.part && it->second.cls == DsCgpComposite && number_of(f, DsNtype, 0) == 1) {
    dsrv_value v;
    // The member list is read into v before anything is erased, since the composite's entry goes
    // last. If there is no list, v stays empty and just the composite is removed.
    dsrv_part_value(m, it->second, DsNsubObjectArray, &v);
    for (int32_t member : v.list) erase_subobject(m, parent, member);
  }
  erase_subobject(m, parent, f.object);
}

// The gc takes the settings of the gc that a part draws with.
void load_gc(dsrv_model& m, dsrv_object& gc, int32_t window, int32_t part) {
  const dsrv_subobject* p = dsrv_find_part(m, window, part);
  const dsrv_object* from = p ? object_of(m, dsrv_part_number(*p, DsNgc, 0)) : nullptr;
  // With no such part or no gc on it, gc stays as it is. Copying from itself would change nothing,
  // so that case ends here too.
  if (!from || from == &gc) return;
  for (int32_t id : gc_attributes) {
    auto a = from->attributes.find(id);
    // A setting the source lacks is erased instead of kept, so afterwards both gcs have the same
    // mask.
    if (a == from->attributes.end()) gc.attributes.erase(id);
    else gc.attributes[id] = a->second;
  }
}

// DsNtype picks the change. Nothing is reported from here when a check fails; answer_server finds
// out what holds afterwards.
void change_server(dsrv_model& m, const dsrv_frame& f) {
  dsrv_store& st = m.store;
  int32_t display = number_of(f, DsNdisplay, 0);
  switch (number_of(f, DsNtype, -1)) {
    case 5: {
      const dsrv_value* name = f.find(DsNname);
      // Names of 1 to 511 bytes are taken. A name that is already open adds no second display, so
      // answer_server returns the existing id for it.
      if (!name || name->bytes.empty() || name->bytes.size() > 511) return;
      for (const auto& d : st.displays)
        if (d.second == name->bytes) return;
      if (st.displays.size() < DSRV_MAX_DISPLAYS) st.displays[st.next_display++] = name->bytes;
      return;
    }
    case 6:
      // Objects and keyboards that pointed to the display lose the link, so that they do not name
      // a display that is gone.
      st.displays.erase(f.object);
      std::erase_if(st.object_display, [&](const auto& e) { return e.second == f.object; });
      std::erase_if(st.keyboard_display, [&](const auto& e) { return e.second == f.object; });
      st.keyboard_lang.erase(f.object);
      return;
    case 7:
      // A missing DsNdisplay counts as 0, and the link is made just when that display is open and
      // the object exists.
      if (object_of(m, f.object) && display_open(m, display)) st.object_display[f.object] = display;
      return;
    case 8:
      if (object_of(m, f.object) && display_open(m, display)) st.keyboard_display[f.object] = display;
      return;
    case 9: st.keyboard_display.erase(f.object); return;
    case 11:
      // The editor names the main window whose keyboard follows it.
      if (display_open(m, display) || m.screen.mwindows.count(display) || m.main_windows.count(display))
        st.keyboard_lang[display] = number_of(f, DsNkeyboardLang, 0);
      return;
    default: return;
  }
}

}  // namespace

// Accepts a stored height from 1 to 1024. A missing height, one outside that range, an unknown id
// or an object that is no font set gives the default, so callers can use the result without a
// check.
int32_t dsrv_font_height(const dsrv_model& m, int32_t font) {
  const dsrv_object* o = object_of(m, font);
  if (!o || o->cls != DsCfontSet) return DSRV_FONT_HEIGHT;
  auto h = o->attributes.find(DsNfsHeight);
  return h != o->attributes.end() && h->second.number >= 1 && h->second.number <= 1024 ? h->second.number
                                                                                       : DSRV_FONT_HEIGHT;
}

// Half the height, rounded down: 15 gives 7.
int32_t dsrv_font_width(const dsrv_model& m, int32_t font) { return dsrv_font_height(m, font) / 2; }

// An unknown gc and an unset attribute both give dflt, so the caller cannot tell them apart.
int32_t dsrv_gc_value(const dsrv_model& m, int32_t gc, int32_t attribute, int32_t dflt) {
  const dsrv_object* o = object_of(m, gc);
  if (!o) return dflt;
  auto a = o->attributes.find(attribute);
  return a == o->attributes.end() ? dflt : a->second.number;
}

int32_t dsrv_gc_font(const dsrv_model& m, int32_t gc) { return dsrv_gc_value(m, gc, DsNgcFontSet, 0); }

int32_t dsrv_text_columns(const std::string& text) {
  // The length is passed as int32_t, so a longer size is capped before the cast.
  return TSSmbs_width_n(text.c_str(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}

// True stops dsrv_apply, false lets it go on with its own handling. Requests on sub-objects and
// the server end here even when the target is unknown, since the model has no other place for
// them.
bool dsrv_objects_apply(dsrv_model& m, const dsrv_frame& f) {
  if (f.way != '>' || f.cls != DS_CLASS_REQUEST) return false;
  switch (f.type) {
    // True means the store is full and the id is new, so dsrv_apply enters nothing. An id that
    // already exists passes, because replacing it does not add an object.
    case DS_CreateObject:
    case DS_CreateMainWindow:
    case DS_CreateCWindow:
      // Beyond the bound a create is recorded only.
      return m.objects.size() >= DSRV_MAX_OBJECTS && !m.objects.count(f.object);
    case DS_CreateSubObject: create_subobject(m, f); return true;
    case DS_ChangeSubObject: {
      auto it = m.store.subobjects.find({number_of(f, DsNparent, 0), f.object});
      if (it == m.store.subobjects.end()) return true;
      if (it->second.part) {
        dsrv_part_change(m, it->second, f);
      } else {
        // DsNparent is half of the key under which the sub-object was found, not a value to
        // change.
        for (const auto& a : f.attributes)
          if (a.first != DsNparent) it->second.attributes[a.first] = a.second;
      }
      return true;
    }
    case DS_DestroySubObject: destroy_subobject(m, f); return true;
    case DS_ChangeObject: {
      auto o = m.objects.find(f.object);
      if (o == m.objects.end()) return false;
      // For a graphic window dsrv_restack decides: if it returns false, the change goes on to
      // dsrv_apply as an ordinary one.
      if (graphic_window(m, f.object)) return dsrv_restack(m, f.object, f);
      // A change that names both a window and a sub-object copies the gc of that part. With just
      // one of them it is stored as a plain attribute change.
      if (o->second.cls == DsCgc && f.find(DsNwindow) && f.find(DsNsubObject)) {
        load_gc(m, o->second, number_of(f, DsNwindow, 0), number_of(f, DsNsubObject, 0));
        return true;
      }
      return false;
    }
    case DS_ChangeServer: change_server(m, f); return true;
    default: return false;
  }
}

// Drops what the store keeps under ids that are no longer objects. It checks the whole store
// against m.objects instead of f.object, so it also works for requests that name a process. A
// destroy that only removed one of several holds leaves the object, and with it its sub-objects.
void dsrv_objects_after(dsrv_model& m, const dsrv_frame& f) {
  if (f.way != '>' || f.cls != DS_CLASS_REQUEST) return;
  if (f.type != DS_DestroyObject && f.type != DS_DestroyWindow && f.type != DS_DestroyProcess) return;
  dsrv_store& st = m.store;
  std::erase_if(st.subobjects, [&](const auto& e) { return !m.objects.count(e.first.first); });
  std::erase_if(st.stacks, [&](const auto& e) { return !m.objects.count(e.first); });
  std::erase_if(st.object_display, [&](const auto& e) { return !m.objects.count(e.first); });
  std::erase_if(st.keyboard_display, [&](const auto& e) { return !m.objects.count(e.first); });
}

// Answers from the model without changing it. The list is emptied first, so old entries do not
// count against the limit in reply_builder. A request that no branch knows ends in catalogue,
// which returns DSRV_NOT_ANSWERED.
dsrv_answer_kind dsrv_objects_answer(const dsrv_model& m, const dsrv_frame& f, std::vector<dsrv_attribute>* attributes) {
  attributes->clear();
  if (f.cls != DS_CLASS_REQUEST) return DSRV_NOT_ANSWERED;
  switch (f.type) {
    case DS_GetObject:
    case DS_QueryObject: return answer_object(m, f, attributes);
    case DS_GetSubObject:
    case DS_QuerySubObject: return answer_subobject(m, f, attributes);
    case DS_ChangeServer: return answer_server(m, f, attributes);
    case DS_GetWindow: return dsrv_gwindow_info(m, f, attributes);
    default: return catalogue(f, attributes);
  }
}
