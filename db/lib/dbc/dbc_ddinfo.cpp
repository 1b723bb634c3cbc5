// DD_INFO_TABLE bodies, written from the dictionary and read by a driver.
#include "db/lib/dbc/dbc_ddinfo.h"

#include <cctype>
#include <cstring>

#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Puts one table's dictionary on a stream as a nine-byte name, a run of 16-bit counts, and then
// the entries those counts announce. Column references in combined columns, keys and groups are
// turned from pointers or column numbers into positions in the plain-column list, so the receiver
// needs none of the client's pointers. The combined columns, group words and references are
// collected first because their counts go out before them. dbc_read_dd_info takes the fields in
// this same order, so the two must change together.
constexpr uint16_t k_lost = 0xFFFF;

// Reference handling modes: bits 2-4 on update, 5-7 on delete.
int upd_mode(uint16_t m) { return (m >> 2) & 7; }
// A mode word of 0x68 gives 2 for updates and 3 for deletes.
int del_mode(uint16_t m) { return (m >> 5) & 7; }
bool handled_by_driver(int mode) { return mode >= 2 && mode <= 4; }

void put_name(al_stream* s, const char* name, bool upper_first) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s", name);
  if (upper_first && buf[0]) buf[0] = char(std::toupper(static_cast<unsigned char>(buf[0])));
  sput_string(s, buf);
}

int plain_position(dd_column* const* plain, int np, const dd_column* c) {
  for (int i = 0; i < np; i++)
    if (plain[i] == c) return i;
  // Offsets are compared only after identity failed for the whole list, so a column that shares
  // its offset with another still finds itself.
  for (int i = 0; i < np; i++)
    if (plain[i]->offset == c->offset) return i;
  return -1;
}

// Writes m and the m positions of an expanded part list.
void put_parts(al_stream* s, dd_column* const* parts, dd_column* const* plain, int np) {
  // One slot more than the longest list, for the null that ends the count below.
  dd_column* leaves[DD_MAX_LIST + 1];
  dd_column_list(leaves, parts);
  int m = 0;
  while (leaves[m]) m++;
  sput_short(s, uint16_t(m));
  for (int i = 0; i < m; i++) {
    int pos = plain_position(plain, np, leaves[i]);
    if (pos < 0) {
      kdm_errno = 512;
      Log_mesg(LOG_HERE, "DD corrupt", 0, "Cannot find column with offset %d", leaves[i]->offset);
      // Keeps the announced m true. dbc_read_dd_info then refuses the body, since 0xFFFF is never
      // below the plain-column count.
      sput_short(s, k_lost);
    } else {
      sput_short(s, uint16_t(pos));
    }
  }
}

}  // namespace

int dbc_write_dd_info(al_stream* s, const dd_table* t, uint16_t compnr, bool norefs) {
  bool upper = dd_get_mode() == 3;
  std::vector<dd_column*> plain(size_t(t->ncols) + 1);
  dd_column_pointers(t, plain.data());
  int np = 0;
  while (plain[size_t(np)]) np++;
  std::vector<const dd_column*> combined;
  for (int k = 0; k < t->ncols; k++) {
    const dd_column* c = &t->columns[k];
    if (c->type == DD_COMBINED && c->children && c->children[0]) combined.push_back(c);
  }
  // The column numbers of the groups become plain positions.
  std::vector<uint16_t> words;
  if (t->groups) {
    // Layout: the number of groups, then for each group its length and that many column numbers.
    // With column 4 at plain position 3, the words 1 2 4 0 become 1 2 3 0.
    uint16_t ng = t->groups[0];
    words.push_back(ng);
    size_t w = 1;
    for (uint16_t g = 0; g < ng; g++) {
      uint16_t n = t->groups[w++];
      words.push_back(n);
      for (uint16_t i = 0; i < n; i++) {
        uint16_t col = t->groups[w++];
        int pos = col < t->ncols ? plain_position(plain.data(), np, &t->columns[col]) : -1;
        if (pos < 0) {
          kdm_errno = 512;
          Log_mesg(LOG_HERE, "DD corrupt", 0, "Cannot find column with offset %d",
                   col < t->ncols ? t->columns[col].offset : -1);
        }
        words.push_back(pos < 0 ? k_lost : uint16_t(pos));
      }
    }
  }
  std::vector<const dd_incoming_ref*> to;
  uint16_t refby = 0;
  if (!norefs) {
    for (int i = 0; i < t->nrefc; i++) {
      const dd_incoming_ref* r = &t->refcs[i];
      // One reference can count in both ways: mode 0x44 (update 1, delete 2) sets bit 0 of refby
      // and also goes into the to-list.
      if (upd_mode(r->mode) == 1) refby |= 1;
      if (del_mode(r->mode) == 1) refby |= 2;
      if (handled_by_driver(upd_mode(r->mode)) || handled_by_driver(del_mode(r->mode))) to.push_back(r);
    }
  }
  int nfrom = norefs ? 0 : t->nrefs;

  char name[9];
  // Byte 8 stays zero after the copy of eight bytes, and the reader insists on that terminator.
  std::memset(name, 0, sizeof name);
  std::memcpy(name, t->name, 8);
  if (upper && name[0]) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
  swrite(name, 9, s);
  sput_short(s, uint16_t(np));
  sput_short(s, uint16_t(combined.size()));
  sput_short(s, uint16_t(t->nkeys));
  sput_short(s, uint16_t(words.size()));
  sput_short(s, compnr);
  sput_short(s, uint16_t(to.size()));
  sput_short(s, uint16_t(nfrom));
  sput_short(s, refby);
  for (int i = 0; i < np; i++) {
    const dd_column* c = plain[size_t(i)];
    // With a dot at index 8 the column's own name starts at index 9; any other name is sent whole.
    sput_string(s, c->name[8] == '.' ? c->name + 9 : c->name);
    sput_short(s, c->size);
    sput_short(s, c->offset);
    sputc(c->type, s);
    sputc(c->flags, s);
    sputc(c->dept, s);
    sputc(c->domain ? c->domain->digv : 0, s);
    sputc(c->domain ? c->domain->diga : 0, s);
  }
  for (const dd_column* c : combined) {
    sput_string(s, c->name[8] == '.' ? c->name + 9 : c->name);
    put_parts(s, c->children, plain.data(), np);
  }
  for (int k = 0; k < t->nkeys; k++) {
    const dd_key* key = &t->keys[k];
    sputc(key->nr, s);
    sputc(key->dupl, s);
    sputc(key->active, s);
    put_parts(s, key->parts, plain.data(), np);
  }
  for (uint16_t w : words) sput_short(s, w);
  for (const dd_incoming_ref* r : to) {
    put_name(s, r->name, upper);
    // Only bits 2 to 7, the two handling modes, are sent.
    sput_short(s, uint16_t(r->mode & 0xFC));
  }
  for (int i = 0; i < nfrom; i++) {
    put_name(s, t->refs[i].from, upper);
    put_name(s, t->refs[i].to, upper);
    sput_short(s, t->refs[i].mode);
  }
  // Errors of the single writes are picked up here once. A lost column does not change the result,
  // only kdm_errno and the log tell of it.
  return (s->flags & SF_ERR) ? -1 : 0;
}

