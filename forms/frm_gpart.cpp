// Graphic contexts, fonts and graphic parts: the long-array settings of gcs
// and font sets, and the parts of graphic windows (16-bit coordinates,
// per-process part ids, stacking, geometry read back, hit tests).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "forms/frm_gfx.h"
#include "general/lib/al_1/mal.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_int.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_event.h"

namespace {

// What a part's geometry or sequence request asks for: the switch of the
// requests the part built-ins share.
enum gpart_switch : int32_t {
  GP_MOVE = 4,          // DsNx, DsNy changed
  GP_FIRST = 8,         // the window's first part
  GP_LAST = 9,          // its last
  // GP_NEXT and GP_PREV must stay numerically above GP_FIRST and GP_LAST: sequence and
  // send_sequence test sw >= GP_NEXT to decide whether a reference part is read and sent.
  GP_NEXT = 10,         // the part after a given one
  GP_PREV = 11,         // the part before it
  GP_GEOMETRY = 13,     // the geometry of an expected part type
  GP_POSITION = 14,     // the type and DsNx, DsNy
  GP_MOVE_BOX = 22,     // DsNboxX, DsNboxY changed
  GP_BOX = 23,          // the box asked
  GP_RESIZE_BOX = 24,   // DsNboxWidth, DsNboxHeight changed
};

// The process number that goes into the requests below and selects the reply to read, so a process
// reads back its own answers.
int32_t pid() { return static_cast<int32_t>(proces_header->pid); }
int32_t iv(int i) { return get_ival(arg(i)); }
// A coordinate: its low 16 bits, sign-extended.
int32_t coord(int i) { return static_cast<int16_t>(get_ival(arg(i))); }

// The file and line passed on are those of this helper, so the keyword is what tells the places of
// failure apart.
void report(const char* keyword, const char* text) { DsError(ds_rt, __FILE__, __LINE__, keyword, text); }

// A one-dimensional long array argument: its values and element count
// (0 and null when it is none; the accessor reports that).
int32_t long_array(int i, int32_t** values, int ndims = 1) {
  // On failure this returns -1 and leaves *values null. Callers may test either: a null pointer
  // skips the array, and a count of -1 makes loops bounded by it run zero times.
  void* data = nullptr;
  int32_t sizes[8] = {};
  *values = nullptr;
  if (get_array_ref(arg(i), &data, SYMF_LONG, ndims, sizes) != 0) return -1;
  *values = static_cast<int32_t*>(data);
  // The count is the element count of the symbol itself; the dimensions in sizes are only needed
  // by the accessor call.
  return arg(i)->size;
}

// ---- graphic contexts and font sets ----

const int32_t kGcTable[11] = {DsNgcFunction,  DsNgcForeground, DsNgcBackground, DsNgcFillColor,
                              DsNgcLineWidth, DsNgcLineStyle,  DsNgcFillStyle,  DsNgcFontSet,
                              DsNgcTextStyle, DsNgcCapStyle,   DsNgcJoinStyle};
// The position in the table is both the bit in a mask and the index in the 4GL array, so
// reordering entries changes the meaning of arrays that programs pass. Nine entries use bits 0 to
// 8, a full mask of 0x1FF.
const int32_t kFsTable[9] = {DsNfsTypeface, DsNfsWeight,   DsNfsSlant,    DsNfsHeight, DsNfsPoints,
                             DsNfsSpacing,  DsNfsWidth,    DsNfsBaseline, DsNfsMaWidth};

// Sends the entries whose mask bit is set, bounded by the shorter of table and array. With mask 5
// (bits 0 and 2) and an array of two elements only entry 0 goes out, since index 2 is past the
// array. The typeface is skipped even when its bit is set.
void put_values(const int32_t* table, int entries, int32_t mask, const int32_t* values, int32_t count) {
  int n = count < entries ? count : entries;
  for (int i = 0; i < n; i++)
    if ((mask & (1 << i)) && table[i] != DsNfsTypeface) DsSetAttribute(ds_rt, table[i], values[i]);
}

// From the last reply: present values and their bits, absent positions 0.
int32_t get_values(const int32_t* table, int entries, int32_t* values, int32_t count) {
  // The mirror of put_values: if the reply holds entries 0 and 3 of the gc table, the result is 1
  // + 8 = 9 and the other positions are zeroed. Array elements past the table's length are left as
  // they were.
  int32_t mask = 0;
  int n = count < entries ? count : entries;
  for (int i = 0; i < n; i++) {
    ds_value v;
    // The typeface is never read as a number, so its position becomes 0 and its bit stays clear.
    if (table[i] != DsNfsTypeface && DsGetReplyAttribute(pid(), table[i], &v)) {
      values[i] = v.number;
      mask |= 1 << i;
    } else {
      values[i] = 0;
    }
  }
  return mask;
}

// The id is taken on this side before anything is sent, so the built-in can return it at once
// without waiting for a reply. With the link down the id is still returned, but no request goes
// out.
int bi_create_gc(int argc) {
  int32_t* values = nullptr;
  // Without a third argument the count is -1 and values stays null, so the gc is created with the
  // mask alone.
  int32_t count = argc >= 3 ? long_array(2, &values) : -1;
  int32_t id = ds_next_object_id();
  if (ds_link_up()) {
    DsStartRequest(ds_rt, DS_CreateObject, pid(), id);
    DsSetAttribute(ds_rt, DsNobjectType, DsCgc);
    DsSetAttribute(ds_rt, DsNparent, argc >= 1 ? iv(0) : 0);
    int32_t mask = argc >= 2 ? iv(1) : 0;
    // The mask is sent even when it is 0 or no array was given; put_values then uses the same mask
    // to choose the settings.
    DsSetAttribute(ds_rt, DsNgcMask, mask);
    if (values) put_values(kGcTable, 11, mask, values, count);
    DsSendMessage(ds_rt);
  }
  ret_lval(id);
  return 0;
}

// Same arguments as bi_create_gc, but the first one is the gc to change rather than its parent.
// Settings whose mask bit is clear are not sent. The result is 0 whether or not a request went
// out.
int bi_change_gc(int argc) {
  int32_t* values = nullptr;
  int32_t count = argc >= 3 ? long_array(2, &values) : -1;
  if (argc >= 2 && ds_link_up()) {
    DsStartRequest(ds_rt, DS_ChangeObject, pid(), iv(0));
    int32_t mask = iv(1);
    DsSetAttribute(ds_rt, DsNgcMask, mask);
    if (values) put_values(kGcTable, 11, mask, values, count);
    DsSendMessage(ds_rt);
  }
  ret_lval(0);
  return 0;
}

// What send_table_get needs to build its request; bi_get_gc and bi_query_font fill it on their own
// stack and pass it through gfx_wait as a void pointer, so it only has to live for that call.
struct table_request {
  int32_t type;
  int32_t object;
  const int32_t* table;
  int entries;
  const int32_t* values;
  int32_t count;
};

// A get with every attribute of a table; placeholders from the array.
void send_table_get(void* a) {
  auto* r = static_cast<table_request*>(a);
  DsStartRequest(ds_rt, r->type, pid(), r->object);
  // Only the gc table has a mask attribute to ask for; a font set is queried by its entries alone.
  if (r->table == kGcTable) DsSetAttribute(ds_rt, DsNgcMask, 0);
  // In a get the attribute ids say what is wanted. Positions past the end of the caller's array
  // are still asked for, with 0 as their value.
  for (int i = 0; i < r->entries; i++)
    if (r->table[i] != DsNfsTypeface) DsSetAttribute(ds_rt, r->table[i], i < r->count ? r->values[i] : 0);
  DsSendMessage(ds_rt);
}

// Runs possibly several times for one 4GL call: while gfx_wait gives 0 it returns without setting
// a result, and the next run rebuilds the request record from the arguments. The values array is
// therefore both the source of the placeholders and the place the answer is written to.
int bi_get_gc(int argc) {
  int32_t* values = nullptr;
  int32_t count = argc >= 3 ? long_array(2, &values) : -1;
  // A missing or unsuitable array ends the call before any request is sent, so there is no reply
  // left to collect.
  if (!values) {
    ret_lval(0);
    return 0;
  }
  table_request r{DS_GetObject, iv(0), kGcTable, 11, values, count};
  int s = gfx_wait(send_table_get, &r);
  if (s == 0) return 0;
  if (s == 1) {
    ds_value v;
    int32_t mask = DsGetReplyAttribute(pid(), DsNgcMask, &v) ? v.number : 0;
    // The bits the reply gives as its mask are joined with those of the attributes actually
    // present. A reply mask of 1 together with a present entry 2 gives 1 | 4 = 5.
    mask |= get_values(kGcTable, 11, values, count);
    gfx_put_long(arg(1), mask);
  }
  // gfx_wait reports an error reply as -1; the 4GL program sees that as 0.
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

// Used for gcs and font sets alike, which are both plain objects with an id. No reply is awaited,
// and with the link down nothing happens.
void destroy(int32_t object) {
  if (!ds_link_up()) return;
  DsStartRequest(ds_rt, DS_DestroyObject, pid(), object);
  DsSendMessage(ds_rt);
}

int bi_destroy_gc(int argc) {
  if (argc >= 1) destroy(iv(0));
  ret_lval(0);
  return 0;
}

// The values of a font set to load, with the mask that says which of them count. values may be
// null, in which case the font set is requested with its parent only.
struct font_request {
  int32_t parent;
  int32_t mask;
  const int32_t* values;
  int32_t count;
};

// Sends two requests for the same new id: the create, then a get that reads the font set back. The
// create must go first, because the get names the object it makes.
void send_load_font(void* a) {
  auto* r = static_cast<font_request*>(a);
  int32_t id = ds_next_object_id();
  DsStartRequest(ds_rt, DS_CreateObject, pid(), id);
  DsSetAttribute(ds_rt, DsNobjectType, DsCfontSet);
  DsSetAttribute(ds_rt, DsNparent, r->parent);
  if (r->values) put_values(kFsTable, 9, r->mask, r->values, r->count);
  DsSendMessage(ds_rt);
  DsStartRequest(ds_rt, DS_GetObject, pid(), id);
  DsSetAttribute(ds_rt, DsNobjectType, DsCfontSet);
  // 0x1FF has bits 0 to 8 set, so the get names the entries the array covers whatever the caller's
  // mask was, except the typeface, which put_values leaves out.
  if (r->values) put_values(kFsTable, 9, 0x1FF, r->values, r->count);
  DsSendMessage(ds_rt);
}

int bi_load_font(int argc) {
  if (argc < 4) {
    ret_lval(0);
    return 0;
  }
  int32_t* req = nullptr;
  int32_t nreq = 0;
  // The requested values are only read while DS_RETRY is clear. On a re-run req stays null and
  // nreq 0, which the null checks in send_load_font allow for.
  if (!(cpu.flags & DS_RETRY)) nreq = long_array(2, &req);
  font_request r{iv(0), iv(1), req, nreq};
  int32_t* result = nullptr;
  // The result array is looked up on every run, since the run that finds the reply is the one that
  // fills it.
  int32_t nres = long_array(3, &result);
  int s = gfx_wait(send_load_font, &r);
  if (s == 0) return 0;
  int32_t id = 0;
  if (s == 1) {
    if (result) {
      get_values(kFsTable, 9, result, nres);
      if (nres > 0) result[0] = 0;
    }
    // The id was drawn inside send_load_font, and locals do not survive the wait between runs. The
    // reply record names the object it answers, so the id is taken from there.
    ds_reply_record* rec = DsGetReply(pid());
    id = rec ? rec->object : 0;
  }
  ret_lval(id);
  return 0;
}

// The font is the second argument; the first is not read. Unlike bi_get_gc it has no mask variable
// to fill, so the mask from get_values is dropped and an absent setting shows only as 0.
int bi_query_font(int argc) {
  int32_t* values = nullptr;
  int32_t count = argc >= 3 ? long_array(2, &values) : -1;
  if (!values) {
    ret_lval(0);
    return 0;
  }
  table_request r{DS_GetObject, iv(1), kFsTable, 9, values, count};
  int s = gfx_wait(send_table_get, &r);
  if (s == 0) return 0;
  if (s == 1) get_values(kFsTable, 9, values, count);
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

// The font is the second argument, as in bi_query_font, so a call with one argument destroys
// nothing.
int bi_free_font(int argc) {
  if (argc >= 2) destroy(iv(1));
  ret_lval(0);
  return 0;
}

// The text is borrowed: it points into the string held by bi_text_extends, which must stay alive
// until gfx_wait returns.
struct extent_request {
  int32_t font;
  const char* text;
};
void send_extent(void* a) {
  auto* r = static_cast<extent_request*>(a);
  DsStartRequest(ds_rt, DS_QueryObject, pid(), r->font);
  DsSetAttribute(ds_rt, DsNstring, r->text);
  DsSendMessage(ds_rt);
}

int bi_text_extends(int argc) {
  if (argc < 5) {
    ret_lval(0);
    return 0;
  }
  const char* text = "";
  int32_t len = gfx_text(arg(2), &text, 511);
  // The copy ends the text at the cut length, as gfx_text hands back a pointer and a length, while
  // the request takes a C string. A value that is not a string (-1) becomes an empty text.
  std::string t(text, len < 0 ? 0 : static_cast<size_t>(len));
  extent_request r{iv(1), t.c_str()};
  int s = gfx_wait(send_extent, &r);
  if (s == 0) return 0;
  if (s == 1) {
    ds_value v;
    // Width and height are stored independently: a variable whose attribute is missing from the
    // reply keeps its old value.
    if (DsGetReplyAttribute(pid(), DsNwidth, &v)) gfx_put_long(arg(3), v.number);
    if (DsGetReplyAttribute(pid(), DsNheight, &v)) gfx_put_long(arg(4), v.number);
  }
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

// Answers 0 without reading its arguments or sending a request.
int bi_get_typeface(int) {
  ret_lval(0);
  return 0;
}

// Reports an empty list: the count variable, when given, is set to 0 and the result is -1. No
// request is sent.
int bi_list_fonts(int argc) {
  if (argc >= 4) gfx_put_long(arg(3), 0);
  ret_lval(-1);
  return 0;
}

// ---- graphic parts: the request layer ----

// The link's geometry buffer: six values, overwritten by the next read.
int32_t geo[6];

// Adds the stacking position to a create request that is already open. Only 0 and -1 are special;
// any other ref is taken as a part id and goes along as the reference, with sequence 2.
void stacking(int32_t ref) {
  if (ref == -1) {
    DsSetAttribute(ds_rt, DsNsequence, 1);
  } else if (ref == 0) {
    DsSetAttribute(ds_rt, DsNsequence, 0);
  } else {
    DsSetAttribute(ds_rt, DsNsequence, 2);
    DsSetAttribute(ds_rt, DsNrefSubObject, ref);
  }
}

// The block of 32-bit point values of a request, given back after sending.
struct point_block {
  // Must be declared in the function that sends the request, not inside set_geometry: the
  // destructor frees the block at the end of that scope, which has to come after DsSendMessage. It
  // owns its memory, so a copy would free it twice.
  int32_t* data = nullptr;
  ~point_block() {
    if (data) mal_free(data);
  }
};

// The geometry attributes of a part type; for point lists the block of
// 32-bit values lives in `block` until the request is sent. Without memory
// for it the points are reported and not sent.
void set_geometry(int32_t type, int32_t n, const int16_t* v, point_block& block) {
  // Values the caller did not supply read as 0, so the fixed shapes below can index without
  // checking n themselves.
  auto at = [&](int i) -> int32_t { return i < n ? v[i] : 0; };
  switch (type) {
    case DsCgpText:
    case DsCgpImage:
      DsSetAttribute(ds_rt, DsNx, at(0));
      DsSetAttribute(ds_rt, DsNy, at(1));
      return;
    case DsCgpLine:
      DsSetAttribute(ds_rt, DsNxo, at(0));
      DsSetAttribute(ds_rt, DsNyo, at(1));
      DsSetAttribute(ds_rt, DsNxn, at(2));
      DsSetAttribute(ds_rt, DsNyn, at(3));
      return;
    case DsCgpPolyline:
    case DsCgpPolygon:
      // n counts single values, not points: three points give n = 6 and 24 bytes. An empty list
      // still asks for 4 bytes, so that a null result can only mean that memory ran out.
      block.data = static_cast<int32_t*>(proc_malloc_freeable((n > 0 ? n : 1) * 4));
      if (!block.data) {
        char text[64];
        std::snprintf(text, sizeof text, "failed to allocate %d bytes\n", n * 4);
        report("ds_set_geometry", text);
        return;
      }
      // Widens each 16-bit coordinate with its sign to the 32-bit form the attribute takes.
      for (int32_t i = 0; i < n; i++) block.data[i] = v[i];
      // The length is again in values, x and y alternating; get_geometry reads the list back in
      // the same layout.
      DsSetAttribute(ds_rt, DsNpointArray, block.data, n);
      return;
    case DsCgpRectangle:
    case DsCgpArc:
    case DsCgpPie:
      DsSetAttribute(ds_rt, DsNx, at(0));
      DsSetAttribute(ds_rt, DsNy, at(1));
      DsSetAttribute(ds_rt, DsNwidth, at(2));
      DsSetAttribute(ds_rt, DsNheight, at(3));
      // Arcs and pies are a rectangle's four values plus two more, so they need six values where a
      // rectangle needs four.
      if (type != DsCgpRectangle) {
        DsSetAttribute(ds_rt, DsNangle, at(4));
        DsSetAttribute(ds_rt, DsNrotation, at(5));
      }
      return;
    // A composite carries no geometry here; its members are given as a part list in
    // bi_create_composite.
    case DsCgpComposite: return;
    default: report("ds_set_geometry", "unknown subobject type\n");
  }
}

// The counterpart of set_geometry for a get: names the attributes of the type with placeholder
// values. The ids chosen here should match those get_geometry reads, because one that is not in
// the reply comes back as 0.
void query_geometry(int32_t type) {
  // Static so that the placeholder points are still there when the caller sends the request, after
  // this function has returned.
  static const int32_t none[2] = {0, 0};
  switch (type) {
    case DsCgpText:
    case DsCgpRectangle:
    case DsCgpImage:
      for (int32_t id : {DsNx, DsNy, DsNwidth, DsNheight}) DsSetAttribute(ds_rt, id, 0);
      return;
    case DsCgpLine:
      for (int32_t id : {DsNxo, DsNyo, DsNxn, DsNyn}) DsSetAttribute(ds_rt, id, 0);
      return;
    case DsCgpPolyline:
    case DsCgpPolygon: DsSetAttribute(ds_rt, DsNpointArray, none, 2); return;
    case DsCgpArc:
    case DsCgpPie:
      for (int32_t id : {DsNx, DsNy, DsNwidth, DsNheight, DsNangle, DsNrotation}) DsSetAttribute(ds_rt, id, 0);
      return;
    case DsCgpComposite: return;
    default: report("ds_query_geometry", "unknown subobject type\n");
  }
}

// An absent attribute and a real 0 look the same to the caller. Use DsGetReplyAttribute directly
// where the difference matters, as bi_text_extends does.
int32_t reply_number(int32_t id) {
  ds_value v;
  return DsGetReplyAttribute(pid(), id, &v) ? v.number : 0;
}

// Reads the geometry of a type from the last reply into geo (points: into
// `points`); the number of values.
int32_t get_geometry(int32_t type, std::vector<int32_t>* points) {
  // The order of the ids is the order in geo, and so the order of the variables in the 4GL call.
  // Values are cut to 16 bits with sign: 65535 is stored as -1.
  auto read = [&](std::initializer_list<int32_t> ids) {
    int i = 0;
    for (int32_t id : ids) geo[i++] = static_cast<int16_t>(reply_number(id));
    return i;
  };
  switch (type) {
    case DsCgpText:
    case DsCgpRectangle:
    case DsCgpImage: return read({DsNx, DsNy, DsNwidth, DsNheight});
    case DsCgpLine: return read({DsNxo, DsNyo, DsNxn, DsNyn});
    case DsCgpArc:
    case DsCgpPie: return read({DsNx, DsNy, DsNwidth, DsNheight, DsNangle, DsNrotation});
    case DsCgpPolyline:
    case DsCgpPolygon: {
      ds_value v;
      // A reply without points counts as an empty list, and the caller's vector is not touched.
      if (!DsGetReplyAttribute(pid(), DsNpointArray, &v) || !v.ptr) return 0;
      const auto* p = static_cast<const int32_t*>(v.ptr);
      if (points) {
        // Sized to the number of values in the reply, two per point. A null vector means that only
        // the count is wanted.
        points->resize(static_cast<size_t>(v.length));
        for (int32_t i = 0; i < v.length; i++) (*points)[static_cast<size_t>(i)] = static_cast<int16_t>(p[i]);
      }
      return v.length;
    }
    case DsCgpComposite: return 0;
    default: report("ds_get_geometry", "unknown subobject type\n"); return 0;
  }
}

// Part ids come from the process's own supply, so the id is known before the request is sent and
// no reply is awaited. With the link down the id is used up and returned, but no part is
// requested.
int32_t create_gpart(int32_t window, int32_t type, int32_t gc, int32_t ref, int32_t n, const int16_t* v) {
  int32_t id = DsAllocPID(pid());
  if (!ds_link_up()) return id;
  // Declared before the request is built so that the points outlive DsSendMessage.
  point_block block;
  DsStartRequest(ds_rt, DS_CreateSubObject, pid(), id);
  DsSetAttribute(ds_rt, DsNparent, window);
  DsSetAttribute(ds_rt, DsNobjectType, type);
  DsSetAttribute(ds_rt, DsNgc, gc);
  stacking(ref);
  set_geometry(type, n, v, block);
  DsSendMessage(ds_rt);
  return id;
}

// The type is not sent; it only picks the attributes set_geometry writes, so it has to match the
// part being changed. Stacking and gc are not part of this request.
void change_gpart(int32_t window, int32_t type, int32_t part, int32_t n, const int16_t* v) {
  if (!ds_link_up()) return;
  point_block block;
  DsStartRequest(ds_rt, DS_ChangeSubObject, pid(), part);
  DsSetAttribute(ds_rt, DsNparent, window);
  set_geometry(type, n, v, block);
  DsSendMessage(ds_rt);
}

// Starts a sub-object request of a part with its parent.
bool start_part(int32_t type, int32_t window, int32_t part) {
  // A true result leaves a request open: the caller adds its attributes and must finish with
  // DsSendMessage. On false nothing was started and nothing may be added.
  if (!ds_link_up()) return false;
  DsStartRequest(ds_rt, type, pid(), part);
  DsSetAttribute(ds_rt, DsNparent, window);
  return true;
}

// The coordinates of a built-in's arguments from `first`.
template <int N>
void coords(int first, int16_t (&v)[N]) {
  for (int i = 0; i < N; i++) v[i] = static_cast<int16_t>(coord(first + i));
}

// Narrows the first n rows of a [m][k] long array to (x, y) pairs; n is cut
// to the array's rows (a negative one to 0). The pool holds lists over 512
// points. False (reported) when the buffer cannot be had.
struct point_buffer {
  // Room for 512 points of two values each; the limit in read_points must stay in step with this
  // size.
  int16_t stack[1024];
  // Points into the object itself until a pool block replaces it, so a point_buffer must be passed
  // by reference: a copied one would still point at the original's array, or free the same block
  // twice.
  int16_t* data = stack;
  int32_t n = 0;  // points
  bool pooled = false;
  ~point_buffer() {
    if (pooled) mal_free(data);
  }
};
// Leaves the narrowed pairs in b, which the caller keeps until its request has been sent. b.n is
// set only on success.
bool read_points(int count_arg, int points_arg, point_buffer& b, const char* keyword) {
  int32_t n = iv(count_arg);
  void* data = nullptr;
  int32_t sizes[8] = {};
  if (get_array_ref(arg(points_arg), &data, SYMF_LONG, 2, sizes) != 0) return false;
  // The count given by the program is not taken at face value: 10 on an array of 4 rows becomes 4,
  // and -3 becomes 0, which still succeeds with an empty list.
  if (n < 0) n = 0;
  if (n > sizes[0]) n = sizes[0];
  if (n > 512) {
    // Two 16-bit values make 4 bytes per point, so 600 points take 2400 bytes.
    b.data = static_cast<int16_t*>(proc_malloc_freeable(n * 4));
    if (!b.data) {
      // Back to the built-in array, so that data is never null after a failure; pooled is still
      // false and the destructor frees nothing.
      b.data = b.stack;
      char text[64];
      std::snprintf(text, sizeof text, "failed to allocate %d bytes\n", n * 4);
      report(keyword, text);
      return false;
    }
    b.pooled = true;
  }
  const auto* rows = static_cast<const int32_t*>(data);
  for (int32_t i = 0; i < n; i++) {
    // Rows lie one after the other, sizes[1] values each. In a [m][3] array row 2 starts at index
    // 6: x is element 6, y element 7, and element 8 is skipped. With a single column y is 0.
    b.data[2 * i] = static_cast<int16_t>(rows[i * sizes[1]]);
    b.data[2 * i + 1] = static_cast<int16_t>(sizes[1] > 1 ? rows[i * sizes[1] + 1] : 0);
  }
  b.n = n;
  return true;
}

// ---- graphic parts: the built-ins ----

int create_shape(int argc, int32_t type, int values) {
  // Sized for arcs and pies, the largest shapes; values must not exceed 6.
  int16_t v[6] = {};
  // Window, gc and stacking reference come first and the coordinates start at position 3, so a
  // rectangle needs 7 arguments and an arc 9.
  if (argc < 3 + values) {
    ret_lval(0);
    return 0;
  }
  for (int i = 0; i < values; i++) v[i] = static_cast<int16_t>(coord(3 + i));
  ret_lval(create_gpart(iv(0), type, iv(1), iv(2), values, v));
  return 0;
}
// The type number ends up in the switch of set_geometry over the DsCgp constants, so it must equal
// the constant of the shape, and the last number must be the count of values that shape uses.
int bi_create_rectangle(int argc) { return create_shape(argc, 5, 4); }
int bi_create_arc(int argc) { return create_shape(argc, 6, 6); }
int bi_create_pie(int argc) { return create_shape(argc, 7, 6); }
int bi_create_line(int argc) { return create_shape(argc, 2, 4); }

// The reading of the points comes before create_gpart, so a bad array costs no part id and sends
// nothing.
int create_points(int argc, int32_t type, const char* keyword) {
  point_buffer b;
  if (argc < 5 || !read_points(3, 4, b, keyword)) {
    ret_lval(0);
    return 0;
  }
  // create_gpart counts values, not points, hence the doubling.
  ret_lval(create_gpart(iv(0), type, iv(1), iv(2), b.n * 2, b.data));
  return 0;
}
int bi_create_polyline(int argc) { return create_points(argc, 3, "gfx_create_polyline"); }
int bi_create_polygon(int argc) { return create_points(argc, 4, "gfx_create_polygon"); }

// Builds its request by hand rather than through create_gpart, because a text part also needs its
// string, which set_geometry knows nothing of. The attributes otherwise follow the same order.
int bi_create_gtext(int argc) {
  if (argc < 6) {
    ret_lval(0);
    return 0;
  }
  const char* text = "";
  int32_t len = gfx_text(arg(5), &text, 511);
  std::string t(text, len < 0 ? 0 : static_cast<size_t>(len));
  // Taken whether or not the link is up, as in create_gpart, so the program gets an id either way.
  int32_t id = DsAllocPID(pid());
  if (ds_link_up()) {
    DsStartRequest(ds_rt, DS_CreateSubObject, pid(), id);
    DsSetAttribute(ds_rt, DsNparent, iv(0));
    DsSetAttribute(ds_rt, DsNobjectType, 1);
    DsSetAttribute(ds_rt, DsNgc, iv(1));
    stacking(iv(2));
    DsSetAttribute(ds_rt, DsNx, coord(3));
    DsSetAttribute(ds_rt, DsNy, coord(4));
    DsSetAttribute(ds_rt, DsNstring, t.c_str());
    DsSendMessage(ds_rt);
  }
  ret_lval(id);
  return 0;
}

// An image takes no gc, so its arguments sit one place earlier than those of the other parts:
// stacking at 1, coordinates at 2 and 3, the pixmap at 4.
int bi_create_image(int argc) {
  if (argc < 5) {
    ret_lval(0);
    return 0;
  }
  int32_t id = DsAllocPID(pid());
  if (ds_link_up()) {
    DsStartRequest(ds_rt, DS_CreateSubObject, pid(), id);
    DsSetAttribute(ds_rt, DsNparent, iv(0));
    DsSetAttribute(ds_rt, DsNobjectType, 8);
    stacking(iv(1));
    DsSetAttribute(ds_rt, DsNx, coord(2));
    DsSetAttribute(ds_rt, DsNy, coord(3));
    DsSetAttribute(ds_rt, DsNpixmap, iv(4));
    DsSendMessage(ds_rt);
    // Unlike the other create built-ins of parts, this one flushes the link after sending.
    DsFlush(ds_rt);
  }
  ret_lval(id);
  return 0;
}

int bi_create_composite(int argc) {
  int32_t* members = nullptr;
  int32_t size = argc >= 4 ? long_array(3, &members) : -1;
  if (!members) {
    ret_lval(0);
    return 0;
  }
  // The member count is held between 0 and the size of the array, so the request never reads past
  // it: a count of 10 with an array of 4 sends 4 members.
  int32_t n = iv(2);
  if (n < 0) n = 0;
  int32_t sizes[8] = {};
  get_array_dims(arg(3), sizes);
  if (n > sizes[0]) n = sizes[0];
  if (n > size) n = size;
  int32_t id = DsAllocPID(pid());
  if (ds_link_up()) {
    DsStartRequest(ds_rt, DS_CreateSubObject, pid(), id);
    DsSetAttribute(ds_rt, DsNparent, iv(0));
    DsSetAttribute(ds_rt, DsNobjectType, 9);
    stacking(iv(1));
    // The program's own array is handed over directly, without a narrowing step, as part ids are
    // full 32-bit values.
    DsSetAttribute(ds_rt, DsNsubObjectArray, members, n);
    DsSendMessage(ds_rt);
  }
  ret_lval(id);
  return 0;
}

// Without gc and stacking the coordinates start at position 2, one earlier than in create_shape.
// With too few arguments nothing is sent, yet the result is 0 as for a change that went out.
int change_shape(int argc, int32_t type, int values) {
  if (argc >= 2 + values) {
    int16_t v[6] = {};
    for (int i = 0; i < values; i++) v[i] = static_cast<int16_t>(coord(2 + i));
    change_gpart(iv(0), type, iv(1), values, v);
  }
  ret_lval(0);
  return 0;
}
int bi_change_rectangle(int argc) { return change_shape(argc, 5, 4); }
int bi_change_arc(int argc) { return change_shape(argc, 6, 6); }
int bi_change_pie(int argc) { return change_shape(argc, 7, 6); }
int bi_change_line(int argc) { return change_shape(argc, 2, 4); }

int change_points(int argc, int32_t type, const char* keyword) {
  point_buffer b;
  // The argument count has to be tested first, since read_points reads positions 2 and 3. If the
  // array cannot be read the part stays as it is.
  if (argc >= 4 && read_points(2, 3, b, keyword)) change_gpart(iv(0), type, iv(1), b.n * 2, b.data);
  ret_lval(0);
  return 0;
}
int bi_change_polyline(int argc) { return change_points(argc, 3, "gfx_change_polyline"); }
int bi_change_polygon(int argc) { return change_points(argc, 4, "gfx_change_polygon"); }

// Sends position and text together. The text is cut to 255 bytes here, against 511 when the part
// is created.
int bi_change_gtext(int argc) {
  if (argc >= 5) {
    const char* text = "";
    int32_t len = gfx_text(arg(4), &text, 255);
    std::string t(text, len < 0 ? 0 : static_cast<size_t>(len));
    if (start_part(DS_ChangeSubObject, iv(0), iv(1))) {
      DsSetAttribute(ds_rt, DsNx, coord(2));
      DsSetAttribute(ds_rt, DsNy, coord(3));
      DsSetAttribute(ds_rt, DsNstring, t.c_str());
      DsSendMessage(ds_rt);
    }
  }
  ret_lval(0);
  return 0;
}

// Changes only the string, leaving the position out of the request.
int bi_change_gtext_label(int argc) {
  if (argc >= 3) {
    const char* text = "";
    int32_t len = gfx_text(arg(2), &text, 255);
    std::string t(text, len < 0 ? 0 : static_cast<size_t>(len));
    if (start_part(DS_ChangeSubObject, iv(0), iv(1))) {
      // The window goes out twice: as the parent, set by start_part, and as DsNwindow.
      DsSetAttribute(ds_rt, DsNwindow, iv(0));
      DsSetAttribute(ds_rt, DsNstring, t.c_str());
      DsSendMessage(ds_rt);
    }
  }
  ret_lval(0);
  return 0;
}

// A GetSubObject of a part; the switch says what is asked.
struct part_get {
  int32_t window;
  int32_t part;
  int32_t sw;
  int32_t type;  // expected type (GP_GEOMETRY)
};
// Runs inside gfx_wait, so it works from the record alone and must send exactly the one request
// whose reply is awaited.
void send_part_get(void* a) {
  auto* r = static_cast<part_get*>(a);
  DsStartRequest(ds_rt, DS_GetSubObject, pid(), r->part);
  DsSetAttribute(ds_rt, DsNparent, r->window);
  switch (r->sw) {
    case GP_GEOMETRY: query_geometry(r->type); break;
    case GP_POSITION:
      DsSetAttribute(ds_rt, DsNx, 0);
      DsSetAttribute(ds_rt, DsNy, 0);
      break;
    case GP_BOX:
      for (int32_t id : {DsNboxX, DsNboxY, DsNboxWidth, DsNboxHeight}) DsSetAttribute(ds_rt, id, 0);
      break;
    default: report("ds_get_gpart_geometry", "unknown switch\n");
  }
  // The type is asked for with every switch, because get_part_geometry reads it from the reply
  // first and uses it to decode the rest.
  DsSetAttribute(ds_rt, DsNobjectType, 0);
  DsSendMessage(ds_rt);
}

// 1 with the type and geo filled, 0 on an error reply, -1 waiting.
int get_part_geometry(part_get r, int32_t* type, int32_t* count, std::vector<int32_t>* points) {
  // Turns the results of gfx_wait around: still waiting, 0 there, becomes -1 here, and an error
  // reply becomes 0. That way callers can pass 0 or 1 straight on as the 4GL result.
  int s = gfx_wait(send_part_get, &r);
  if (s == 0) return -1;
  if (s != 1) return 0;
  *type = reply_number(DsNobjectType);
  // The type in the reply, not the expected one, decides which attributes are read.
  if (r.sw == GP_GEOMETRY) {
    *count = get_geometry(*type, points);
  } else if (r.sw == GP_POSITION) {
    geo[0] = static_cast<int16_t>(reply_number(DsNx));
    geo[1] = static_cast<int16_t>(reply_number(DsNy));
    *count = 2;
  } else if (r.sw == GP_BOX) {
    int i = 0;
    for (int32_t id : {DsNboxX, DsNboxY, DsNboxWidth, DsNboxHeight}) geo[i++] = static_cast<int16_t>(reply_number(id));
    *count = 4;
  }
  return 1;
}

// get.rectangle and its kin: `values` variables from position 2.
int get_shape(int argc, int32_t expected, int values, int32_t sw = GP_GEOMETRY) {
  // Window and part come first, then one variable for each value, so get.rectangle needs 6
  // arguments and get.arc 8.
  if (argc < 2 + values) {
    ret_lval(0);
    return 0;
  }
  int32_t type = expected, count = 0;
  int s = get_part_geometry({iv(0), iv(1), sw, expected}, &type, &count, nullptr);
  // Still waiting: no result may be set, as the built-in runs again from the top.
  if (s < 0) return 0;
  if (s == 1) {
    if (sw == GP_POSITION) {
      // A position answer has the type in the first variable and only two coordinates after it, so
      // geo shifts by one place against the other shapes.
      gfx_put_long(arg(2), type);
      gfx_put_long(arg(3), geo[0]);
      gfx_put_long(arg(4), geo[1]);
    } else {
      for (int i = 0; i < values; i++) gfx_put_long(arg(2 + i), geo[i]);
    }
  }
  ret_lval(s);
  return 0;
}
int bi_get_rectangle(int argc) { return get_shape(argc, DsCgpRectangle, 4); }
int bi_get_gtext(int argc) { return get_shape(argc, DsCgpText, 4); }
int bi_get_image(int argc) { return get_shape(argc, DsCgpImage, 4); }
int bi_get_arc(int argc) { return get_shape(argc, DsCgpArc, 6); }
int bi_get_pie(int argc) { return get_shape(argc, DsCgpPie, 6); }
int bi_get_line(int argc) { return get_shape(argc, DsCgpLine, 4); }
// The type passed here is only a filler: send_part_get looks at it for GP_GEOMETRY alone, and
// these two use other switches.
int bi_get_gpart(int argc) { return get_shape(argc, DsCgpAnytype, 3, GP_POSITION); }
int bi_get_gpart_box(int argc) { return get_shape(argc, DsCgpAnytype, 4, GP_BOX); }

// Points do not fit in geo, so they travel in a vector and are copied to the program's array only
// once its shape has been checked.
int get_points(int argc, int32_t expected) {
  if (argc < 4) {
    ret_lval(0);
    return 0;
  }
  int32_t type = expected, count = 0;
  std::vector<int32_t> points;
  int s = get_part_geometry({iv(0), iv(1), GP_GEOMETRY, expected}, &type, &count, &points);
  if (s < 0) return 0;
  if (s == 1) {
    // The count is in values: 8 values are 4 points.
    int32_t n = count / 2;
    // Stored before the array is examined, so the variable holds the number of points even if the
    // array turns out too small.
    gfx_put_long(arg(2), n);
    void* data = nullptr;
    int32_t sizes[8] = {};
    if (get_array_ref(arg(3), &data, SYMF_LONG, 2, sizes) != 0) {
      ret_lval(0);
      return 0;
    }
    // Exactly two columns are required, because the pairs are copied in one block: only then does
    // each row of the array line up with one point.
    if (sizes[0] < n || sizes[1] != 2) {
      process_fatal_error("array too small");
      ret_lval(0);
      return 0;
    }
    // The vector is checked against the count before copying; 4 points copy 8 values, 32 bytes. An
    // empty list leaves the array untouched.
    if (static_cast<int32_t>(points.size()) >= 2 * n && n > 0)
      std::memcpy(data, points.data(), static_cast<size_t>(2 * n) * 4);
  }
  ret_lval(s);
  return 0;
}
int bi_get_polyline(int argc) { return get_points(argc, DsCgpPolyline); }
int bi_get_polygon(int argc) { return get_points(argc, DsCgpPolygon); }

// A get of one attribute of a part. array matters only when attr is not DsNstring, and chooses
// between a list and a number as the placeholder.
struct label_get {
  int32_t window;
  int32_t part;
  int32_t attr;
  bool array;
};
void send_label_get(void* a) {
  auto* r = static_cast<label_get*>(a);
  DsStartRequest(ds_rt, DS_GetSubObject, pid(), r->part);
  DsSetAttribute(ds_rt, DsNparent, r->window);
  static const int32_t none[1] = {0};
  // The placeholder has to be of the attribute's own kind, a string, a list or a number, so a new
  // attribute asked through this function must fit one of the three forms.
  if (r->attr == DsNstring)
    DsSetAttribute(ds_rt, DsNstring, "");
  else if (r->array)
    DsSetAttribute(ds_rt, r->attr, none, 0);
  else
    DsSetAttribute(ds_rt, r->attr, 0);
  DsSendMessage(ds_rt);
}

int bi_get_gtext_label(int argc) {
  if (argc < 3) {
    ret_lval(0);
    return 0;
  }
  label_get r{iv(0), iv(1), DsNstring, false};
  int s = gfx_wait(send_label_get, &r);
  if (s == 0) return 0;
  if (s == 1) {
    ds_value v;
    // The reply gives the length with the text, so it is passed on rather than measured. Without
    // the attribute the variable keeps its value, though the result is still 1.
    if (DsGetReplyAttribute(pid(), DsNstring, &v)) put_sval(arg(2), static_cast<const char*>(v.ptr), v.length);
  }
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

int bi_get_gpart_attr(int argc) {
  if (argc < 3) {
    ret_lval(0);
    return 0;
  }
  label_get r{iv(0), iv(1), DsNattribute, false};
  int s = gfx_wait(send_label_get, &r);
  if (s == 0) return 0;
  if (s == 1) gfx_put_long(arg(2), reply_number(DsNattribute));
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

// Copies at most the array's size of a reply array; the received count.
int32_t copy_reply_array(int32_t id, int i) {
  ds_value v;
  // An absent attribute leaves the program's array alone and counts as 0 elements.
  if (!DsGetReplyAttribute(pid(), id, &v)) return 0;
  int32_t* values = nullptr;
  int32_t size = long_array(i, &values);
  // If the argument is not a long array, size is -1, so n is negative or at most -1 and nothing is
  // copied.
  int32_t n = v.length < size ? v.length : size;
  if (values && n > 0) std::memcpy(values, v.ptr, static_cast<size_t>(n) * 4);
  // The full length, not the copied one, is returned so the program can tell that its array was
  // too short: 10 elements for an array of 6 copy 6 and return 10.
  return v.length;
}

int bi_get_composite(int argc) {
  if (argc < 4) {
    ret_lval(0);
    return 0;
  }
  label_get r{iv(0), iv(1), DsNsubObjectArray, true};
  int s = gfx_wait(send_label_get, &r);
  if (s == 0) return 0;
  if (s == 1) gfx_put_long(arg(2), copy_reply_array(DsNsubObjectArray, 3));
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

void change_geometry(int argc, int32_t sw) {
  // The argument count must be checked before start_part, which opens a request; a return after
  // that would leave it unsent.
  if (argc < 4 || !start_part(DS_ChangeSubObject, iv(0), iv(1))) return;
  switch (sw) {
    case GP_MOVE:
      DsSetAttribute(ds_rt, DsNx, coord(2));
      DsSetAttribute(ds_rt, DsNy, coord(3));
      break;
    case GP_MOVE_BOX:
      DsSetAttribute(ds_rt, DsNboxX, coord(2));
      DsSetAttribute(ds_rt, DsNboxY, coord(3));
      break;
    case GP_RESIZE_BOX:
      DsSetAttribute(ds_rt, DsNboxWidth, coord(2));
      DsSetAttribute(ds_rt, DsNboxHeight, coord(3));
      break;
    // The request is open by now, so even here it is sent, with nothing but its parent.
    default: report("ds_change_gpart_geometry", "unknown switch\n");
  }
  DsSendMessage(ds_rt);
}
int bi_move_gpart(int argc) {
  change_geometry(argc, GP_MOVE);
  ret_lval(0);
  return 0;
}
int bi_move_gpart_box(int argc) {
  change_geometry(argc, GP_MOVE_BOX);
  ret_lval(0);
  return 0;
}
int bi_resize_gpart_box(int argc) {
  if (argc >= 5) (void)iv(4);  // read, no effect
  change_geometry(argc, GP_RESIZE_BOX);
  ret_lval(0);
  return 0;
}

// Restacking is a change of the window, not of the part: ref 0 makes the part the first, -1 the
// last, and any other value places it as the next one after ref.
int bi_shift_gpart(int argc) {
  if (argc >= 3 && ds_link_up()) {
    int32_t part = iv(1), ref = iv(2);
    DsStartRequest(ds_rt, DS_ChangeObject, pid(), iv(0));
    if (ref == 0) {
      DsSetAttribute(ds_rt, DsNfirstSubObject, part);
    } else if (ref == -1) {
      DsSetAttribute(ds_rt, DsNlastSubObject, part);
    } else {
      DsSetAttribute(ds_rt, DsNrefSubObject, ref);
      DsSetAttribute(ds_rt, DsNnextSubObject, part);
    }
    DsSendMessage(ds_rt);
  }
  ret_lval(0);
  return 0;
}

struct sequence_query {
  int32_t window;
  int32_t sw;
  int32_t ref;
};
// Used both to build the query and to read its answer, so the attribute asked for and the one read
// back cannot drift apart. 0 marks an unknown switch.
int32_t sequence_attr(int32_t sw) {
  switch (sw) {
    case GP_FIRST: return DsNfirstSubObject;
    case GP_LAST: return DsNlastSubObject;
    case GP_NEXT: return DsNnextSubObject;
    case GP_PREV: return DsNprevSubObject;
    default: return 0;
  }
}
void send_sequence(void* a) {
  auto* r = static_cast<sequence_query*>(a);
  DsStartRequest(ds_rt, DS_QueryObject, pid(), r->window);
  int32_t id = sequence_attr(r->sw);
  if (!id) {
    report("ds_get_gpart_sequence", "unknown switch\n");
  } else if (r->sw >= GP_NEXT) {
    // For next and previous the reference part is sent under two attributes, DsNrefSubObject and
    // DsNsubObject, around the one being asked for.
    DsSetAttribute(ds_rt, DsNrefSubObject, r->ref);
    DsSetAttribute(ds_rt, id, 0);
    DsSetAttribute(ds_rt, DsNsubObject, r->ref);
  } else {
    DsSetAttribute(ds_rt, id, 0);
  }
  DsSendMessage(ds_rt);
}
int sequence(int argc, int32_t sw) {
  if (argc < (sw >= GP_NEXT ? 2 : 1)) {
    ret_lval(0);
    return 0;
  }
  // The second argument is read only for the switches whose argument count was checked for it.
  sequence_query r{iv(0), sw, sw >= GP_NEXT ? iv(1) : 0};
  int s = gfx_wait(send_sequence, &r);
  if (s == 0) return 0;
  // 0 stands for an error reply as well as for a reply that names no part.
  ret_lval(s == 1 ? reply_number(sequence_attr(sw)) : 0);
  return 0;
}
int bi_first_gpart(int argc) { return sequence(argc, GP_FIRST); }
int bi_last_gpart(int argc) { return sequence(argc, GP_LAST); }
int bi_next_gpart(int argc) { return sequence(argc, GP_NEXT); }
int bi_prev_gpart(int argc) { return sequence(argc, GP_PREV); }

// w, h and room are used only when many is set; a query for one part sends just the point.
struct which_query {
  int32_t window, x, y, w, h, room;
  bool many;
};
void send_which(void* a) {
  auto* r = static_cast<which_query*>(a);
  DsStartRequest(ds_rt, DS_QueryObject, pid(), r->window);
  if (!r->many) {
    DsSetAttribute(ds_rt, DsNsubObject, 0);
    DsSetAttribute(ds_rt, DsNx, r->x);
    DsSetAttribute(ds_rt, DsNy, r->y);
  } else {
    static const int32_t one[1] = {0};
    DsSetAttribute(ds_rt, DsNsubObjectArray, one, 1);
    DsSetAttribute(ds_rt, DsNx, r->x);
    DsSetAttribute(ds_rt, DsNparent, r->window);
    DsSetAttribute(ds_rt, DsNy, r->y);
    DsSetAttribute(ds_rt, DsNwidth, r->w);
    DsSetAttribute(ds_rt, DsNheight, r->h);
    // Tells the other side how many entries the program has room for.
    DsSetAttribute(ds_rt, DsNsize, r->room);
  }
  DsSendMessage(ds_rt);
}

// Asks for the part at one point and returns its id, or 0 when the reply is an error or holds
// none.
int bi_which_gpart(int argc) {
  if (argc < 3) {
    ret_lval(0);
    return 0;
  }
  which_query r{iv(0), coord(1), coord(2), 0, 0, 0, false};
  int s = gfx_wait(send_which, &r);
  if (s == 0) return 0;
  ret_lval(s == 1 ? reply_number(DsNsubObject) : 0);
  return 0;
}

int bi_which_gparts(int argc) {
  if (argc < 8) {
    ret_lval(0);
    return 0;
  }
  int32_t *parts = nullptr, *status = nullptr;
  int32_t a = long_array(6, &parts), b = long_array(7, &status);
  // The room is the larger of the two array sizes: 10 parts and 20 states ask for 20.
  // copy_reply_array then cuts each list to its own array, so the smaller one is not overrun.
  which_query r{iv(0), coord(1), coord(2), coord(3), coord(4), a > b ? a : b, true};
  int s = gfx_wait(send_which, &r);
  if (s == 0) return 0;
  if (s == 1) {
    // The count comes from the reply's own size attribute, not from the number of elements copied
    // below.
    gfx_put_long(arg(5), reply_number(DsNsize));
    copy_reply_array(DsNsubObjectArray, 6);
    copy_reply_array(DsNstatusArray, 7);
  }
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}

int bi_change_gpart_gc(int argc) {
  if (argc >= 3 && start_part(DS_ChangeSubObject, iv(0), iv(1))) {
    DsSetAttribute(ds_rt, DsNgc, iv(2));
    DsSendMessage(ds_rt);
  }
  ret_lval(0);
  return 0;
}

// Addressed to the gc in the third argument, with window and part as the source. It is sent as a
// change and no reply is awaited, so nothing is stored in the arguments.
int bi_get_gpart_gc(int argc) {
  if (argc >= 3 && ds_link_up()) {
    DsStartRequest(ds_rt, DS_ChangeObject, pid(), iv(2));
    DsSetAttribute(ds_rt, DsNwindow, iv(0));
    DsSetAttribute(ds_rt, DsNsubObject, iv(1));
    DsSendMessage(ds_rt);
  }
  ret_lval(0);
  return 0;
}

// Goes through the shared helper rather than start_part, so there is no check of the link at this
// point.
int bi_change_gpart_attr(int argc) {
  if (argc >= 3) ds_change_subobject_attr(pid(), iv(0), iv(1), iv(2));
  ret_lval(0);
  return 0;
}

// Sets the 4GL result itself, so its callers must not set one again. kind tells a plain part (0)
// from a composite (1).
void destroy_part(int argc, int32_t kind) {
  if (argc >= 2 && start_part(DS_DestroySubObject, iv(0), iv(1))) {
    DsSetAttribute(ds_rt, DsNtype, kind);
    DsSendMessage(ds_rt);
  }
  ret_lval(0);
}
int bi_destroy_gpart(int argc) {
  destroy_part(argc, 0);
  return 0;
}
int bi_destroy_composite(int argc) {
  destroy_part(argc, 1);
  return 0;
}

}  // namespace

// The header's extern declaration gives this const table external linkage; without it the name
// would be local to this source. The null pair at the end marks its end and must stay last.
const builtin_impl gfx_gpart_builtins[] = {
    {"create.gc", bi_create_gc},
    {"change.gc", bi_change_gc},
    {"get.gc", bi_get_gc},
    {"destroy.gc", bi_destroy_gc},
    {"load.font", bi_load_font},
    {"query.font", bi_query_font},
    {"free.font", bi_free_font},
    {"text.extends", bi_text_extends},
    {"get.typeface", bi_get_typeface},
    {"list.fonts", bi_list_fonts},
    {"create.rectangle", bi_create_rectangle},
    {"create.arc", bi_create_arc},
    {"create.pie", bi_create_pie},
    {"create.line", bi_create_line},
    {"create.polyline", bi_create_polyline},
    {"create.polygon", bi_create_polygon},
    {"create.gtext", bi_create_gtext},
    {"create.image", bi_create_image},
    {"create.composite", bi_create_composite},
    {"change.rectangle", bi_change_rectangle},
    {"change.arc", bi_change_arc},
    {"change.pie", bi_change_pie},
    {"change.line", bi_change_line},
    {"change.polyline", bi_change_polyline},
    {"change.polygon", bi_change_polygon},
    {"change.gtext", bi_change_gtext},
    {"change.gtext.label", bi_change_gtext_label},
    {"get.rectangle", bi_get_rectangle},
    {"get.gtext", bi_get_gtext},
    {"get.image", bi_get_image},
    {"get.arc", bi_get_arc},
    {"get.pie", bi_get_pie},
    {"get.line", bi_get_line},
    {"get.polyline", bi_get_polyline},
    {"get.polygon", bi_get_polygon},
    {"get.gtext.label", bi_get_gtext_label},
    {"get.composite", bi_get_composite},
    {"get.gpart", bi_get_gpart},
    {"get.gpart.box", bi_get_gpart_box},
    {"move.gpart", bi_move_gpart},
    {"move.gpart.box", bi_move_gpart_box},
    {"resize.gpart.box", bi_resize_gpart_box},
    {"shift.gpart", bi_shift_gpart},
    {"first.gpart", bi_first_gpart},
    {"last.gpart", bi_last_gpart},
    {"next.gpart", bi_next_gpart},
    {"prev.gpart", bi_prev_gpart},
    {"which.gpart", bi_which_gpart},
    {"which.gparts", bi_which_gparts},
    {"change.gpart.gc", bi_change_gpart_gc},
    {"get.gpart.gc", bi_get_gpart_gc},
    {"change.gpart.attr", bi_change_gpart_attr},
    {"get.gpart.attr", bi_get_gpart_attr},
    {"destroy.gpart", bi_destroy_gpart},
    {"destroy.composite", bi_destroy_composite},
    {nullptr, nullptr},
};
