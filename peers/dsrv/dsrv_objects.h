// dsrv's store of display objects beyond windows: sub-objects, graphic
// parts in their stacking order, graphic contexts, fonts of fixed metrics,
// displays, and the class catalogue; and the answers the model gives to
// gets, queries and the catalogue. README.md ("Objects, graphics and
// displays") defines what each answer holds.
//
// The session applies every request (dsrv_objects_apply before the generic
// model, dsrv_objects_after behind it) and, when answering is on, asks
// dsrv_objects_answer whether the model answers the request and with what.
//
// Bounds: at most DSRV_MAX_OBJECTS objects and DSRV_MAX_SUBOBJECTS
// sub-objects (further creates are recorded only, and a later get of them
// gets a reply error), DSRV_MAX_DISPLAYS displays, DSRV_MAX_POINTS points a
// part. Everything a reply carries is computed from what is stored, never
// from a count the peer sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/dsrv/dsrv.h"

constexpr size_t DSRV_MAX_OBJECTS = 65536;
constexpr size_t DSRV_MAX_SUBOBJECTS = 65536;
constexpr size_t DSRV_MAX_DISPLAYS = 64;
constexpr size_t DSRV_MAX_POINTS = 65536;
constexpr int32_t DSRV_FONT_HEIGHT = 16;  // a font that asks no height
constexpr int32_t DSRV_NO_IMAGE = 32;     // side of an image whose pixmap holds no GIF

// ---- applying requests (dsrv_objects.cpp) ----
// The requests this store takes alone (sub-objects, restacking a graphic
// window, loading a gc from a part, displays): true, and the generic model
// leaves them.
bool dsrv_objects_apply(dsrv_model& m, const dsrv_frame& f);
// After the generic model: the sub-objects and parts of objects that are
// gone go with them.
void dsrv_objects_after(dsrv_model& m, const dsrv_frame& f);

enum dsrv_answer_kind {
  DSRV_NOT_ANSWERED = 0,  // not a request of the store's
  DSRV_ANSWER_REPLY,      // a reply with *attributes
  DSRV_ANSWER_ERROR,      // a reply error (an unknown object, class, display ...)
};
// The model's answer to a request: GetObject, QueryObject, GetSubObject,
// QuerySubObject, the class catalogue (GetObjectClassList, GetObjectClass,
// GetSubObjectClass, GetResource, GetEventClass) and ChangeServer's open,
// link and unlink. At most DS_MAX_ATTRIBUTES attributes, in the order asked.
dsrv_answer_kind dsrv_objects_answer(const dsrv_model& m, const dsrv_frame& f, std::vector<dsrv_attribute>* attributes);

// GetWindow 46 of a graphic window (dsrv_gwindow.cpp): DsNlongArray of its
// parent, x, y, width, height, border width, background and event mask
// (0 for what was never set), in the order of the other displays' answer;
// a reply error for an object that is no graphic window. Other sub-commands
// are not the store's.
dsrv_answer_kind dsrv_gwindow_info(const dsrv_model& m, const dsrv_frame& f, std::vector<dsrv_attribute>* attributes);

// ---- fonts and gcs ----
// A font object's metrics: the height asked (1..1024), else 16; the width
// half of it.
int32_t dsrv_font_height(const dsrv_model& m, int32_t font);
int32_t dsrv_font_width(const dsrv_model& m, int32_t font);
// A gc's font (DsNgcFontSet), 0 when it has none or the gc is unknown.
int32_t dsrv_gc_font(const dsrv_model& m, int32_t gc);
// A gc attribute, or dflt when the gc or the attribute is not there.
int32_t dsrv_gc_value(const dsrv_model& m, int32_t gc, int32_t attribute, int32_t dflt);
// The display columns of an internal text.
int32_t dsrv_text_columns(const std::string& text);

// ---- graphic parts (dsrv_gfx.cpp) ----
struct dsrv_box {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
// A part's number attribute, or dflt.
int32_t dsrv_part_number(const dsrv_subobject& p, int32_t id, int32_t dflt);
// The part of a graphic window, or null.
const dsrv_subobject* dsrv_find_part(const dsrv_model& m, int32_t window, int32_t part);
// A part's bounding box: its rectangle (text: the font's height and the
// text's width; image: the GIF's size), the extreme points of a line or a
// polyline or polygon, the whole ellipse of an arc or a pie, the union of
// a composite's members.
dsrv_box dsrv_part_box(const dsrv_model& m, const dsrv_subobject& p);
// The size of the GIF image that pixmap object holds: false when it holds
// none that gif_get_info accepts.
bool dsrv_pixmap_size(const dsrv_model& m, int32_t pixmap, int32_t* width, int32_t* height);
// Parts at a point, or whose boxes meet a rectangle, topmost first; status
// 1 when the box lies wholly inside the rectangle, else 0. Composites are
// groups without an area of their own: they are never hit.
std::vector<int32_t> dsrv_parts_at(const dsrv_model& m, int32_t window, int32_t x, int32_t y);
std::vector<std::pair<int32_t, int32_t>> dsrv_parts_in(const dsrv_model& m, int32_t window, const dsrv_box& r);
// Moves a part's box to (x, y) (a composite: with its members), or scales
// it to width x height from its origin. Coordinates stay 16-bit values.
void dsrv_part_move_box(dsrv_model& m, dsrv_subobject& p, int32_t x, int32_t y);
void dsrv_part_resize_box(dsrv_model& m, dsrv_subobject& p, int32_t width, int32_t height);
// The value of a part's attribute as a get answers it (geometry of its type,
// its box, its members ...), false when it has none.
bool dsrv_part_value(const dsrv_model& m, const dsrv_subobject& p, int32_t id, dsrv_value* v);
// Requests on parts: a new part goes into its window's stack by DsNsequence
// (0 bottom, 1 top, 2 just above DsNrefSubObject; top when that is not
// there); a change merges its attributes, moves the box (DsNboxX, DsNboxY;
// DsNx, DsNy of a part placed by points) and scales it (DsNboxWidth,
// DsNboxHeight); a window's ChangeObject with DsNfirstSubObject (to the
// bottom), DsNlastSubObject (to the top) or DsNrefSubObject and
// DsNnextSubObject (just above the reference) restacks (true when it was one).
void dsrv_stack_insert(dsrv_model& m, int32_t window, int32_t part, int32_t sequence, int32_t ref);
void dsrv_stack_remove(dsrv_model& m, int32_t window, int32_t part);
void dsrv_part_change(dsrv_model& m, dsrv_subobject& p, const dsrv_frame& f);
bool dsrv_restack(dsrv_model& m, int32_t window, const dsrv_frame& f);
// The part at the bottom (DsNfirstSubObject), at the top (DsNlastSubObject),
// just above (DsNnextSubObject) or just below (DsNprevSubObject) ref; 0 for none.
int32_t dsrv_stack_neighbour(const dsrv_model& m, int32_t window, int32_t which, int32_t ref);
// The geometry attributes of a part type, in their order.
std::vector<int32_t> dsrv_part_geometry(int32_t type);

// ---- SVG (dsrv_svg.cpp) ----
// A graphic window's parts, bottom to top, as an SVG document; false with
// the reason when the window is unknown.
bool dsrv_svg(const dsrv_model& m, int32_t window, std::string* svg, std::string* why);
// The same into a file.
bool dsrv_svg_write(const dsrv_model& m, int32_t window, const std::string& path, std::string* why);
