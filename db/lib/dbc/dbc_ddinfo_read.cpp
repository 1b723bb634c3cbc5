// The driver's reader of DD_INFO_TABLE bodies (the stream layer only).
#include "db/lib/dbc/dbc_ddinfo.h"
#include "db/lib/dbc/dbc_proto.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// Rebuilds a dbc_dd_info from a stream in the order the writer used: name, counts, then as many
// entries as each count announced. Small helpers fetch a text or a list of part positions, and
// dbc_read_dd_info gives up with -1 at the first failure. Entries appended before a failure stay
// in the output, so its content counts only when the result is 0.
bool get_parts(al_stream* s, dbc_dd_parts* p, size_t np) {
  uint16_t m = sget_short(s);
  for (uint16_t i = 0; i < m && !dbc_stream_failed(s); i++) {
    uint16_t pos = sget_short(s);
    if (pos >= np) return false;
    p->parts.push_back(pos);
  }
  return !dbc_stream_failed(s);
}

bool get_str(al_stream* s, std::string* out) {
  char buf[64];
  if (!dbc_get_text(s, buf, sizeof buf)) return false;
  *out = buf;
  return true;
}

}  // namespace

int dbc_read_dd_info(al_stream* s, dbc_dd_info* out) {
  *out = dbc_dd_info{};
  if (sread(out->table, 9, s) != 9 || out->table[8] != '\0') return -1;
  // Each initialiser finishes before the next begins, so the counts are read in stream order;
  // compnr lies between them and the two reference counts.
  uint16_t np = sget_short(s), nc = sget_short(s), nk = sget_short(s), nw = sget_short(s);
  out->compnr = sget_short(s);
  uint16_t nt = sget_short(s), nf = sget_short(s);
  out->refby = sget_short(s);
  if (dbc_stream_failed(s)) return -1;
  for (uint16_t i = 0; i < np; i++) {
    dbc_dd_column c{};
    if (!get_str(s, &c.name)) return -1;
    c.size = sget_short(s);
    c.offset = sget_short(s);
    c.type = uint8_t(sgetc(s));
    c.flags = uint8_t(sgetc(s));
    c.dept = uint8_t(sgetc(s));
    c.attr[0] = uint8_t(sgetc(s));
    c.attr[1] = uint8_t(sgetc(s));
    // The casts above cannot carry an error result, so the stream is asked before the column is
    // kept.
    if (dbc_stream_failed(s)) return -1;
    out->columns.push_back(std::move(c));
  }
  for (uint16_t i = 0; i < nc; i++) {
    dbc_dd_parts p;
    if (!get_str(s, &p.name) || !get_parts(s, &p, np)) return -1;
    out->combined.push_back(std::move(p));
  }
  for (uint16_t i = 0; i < nk; i++) {
    dbc_dd_parts p;
    p.nr = uint8_t(sgetc(s));
    p.dupl = uint8_t(sgetc(s));
    p.active = uint8_t(sgetc(s));
    if (!get_parts(s, &p, np)) return -1;
    out->keys.push_back(std::move(p));
  }
  // Unlike part positions, these words are not compared with np, so a 0xFFFF from the writer is
  // stored as it is.
  for (uint16_t i = 0; i < nw && !dbc_stream_failed(s); i++) out->groups.push_back(sget_short(s));
  for (uint16_t i = 0; i < nt; i++) {
    dbc_dd_ref r{};
    if (!get_str(s, &r.from)) return -1;
    r.flag = sget_short(s);
    out->to_refs.push_back(std::move(r));
  }
  for (uint16_t i = 0; i < nf; i++) {
    dbc_dd_ref r{};
    if (!get_str(s, &r.from) || !get_str(s, &r.to)) return -1;
    r.flag = sget_short(s);
    out->from_refs.push_back(std::move(r));
  }
  return dbc_stream_failed(s) ? -1 : 0;
}
