// The dictionary dump of the debugger's "dd" command: every loaded table with
// its keys, references and columns, then every loaded package with its
// domains. It only reads the records; nothing is loaded.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/lib/qpd/qpd.h"
#include "db/lib/qpd/qpd_int.h"
#include "general/lib/al_1/al_hash.h"

namespace {

using print_fn = void (*)(const char* text);

void out(print_fn print, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats one piece of output and hands it to the callback; anything beyond 4095 characters is
// cut. The text lies in a stack buffer, so a callback that keeps it must copy it.
void out(print_fn print, const char* fmt, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  print(line);
}

void print_reference(print_fn print, const dd_reference* r) {
  // The mode is printed in octal: 0x1146 from dd_parse_refmode appears as 10506.
  out(print, "ref from (%s) to (%s) err (%s) flag %o\n", r->from, r->to, r->err, r->mode);
}

void dump_table(print_fn print, const dd_table_node* node) {
  const dd_table* t = node->table;
  out(print, "file (%s) real_len %d int_len %d\n", t->name, t->real_len, t->int_len);
  out(print, "print key description:\n");
  for (int k = 0; k < t->nkeys; k++) {
    const dd_key* key = &t->keys[k];
    out(print, "\tnr (%d) active (%d) dupl (%d)\n", key->nr, key->active, key->dupl);
    // The parts list ends with a null pointer and has no count; the list itself may also be null.
    for (int i = 0; key->parts && key->parts[i]; i++) out(print, "\t\tpart [%d] (%s)\n", i, key->parts[i]->name);
  }
  out(print, "end of key description\n");
  out(print, "print all from referencies of (%s)\n", t->name);
  for (int k = 0; k < t->nrefs; k++) print_reference(print, &t->refs[k]);
  out(print, "end of from referencies\n");
  out(print, "print all to referencies of (%s)\n", t->name);
  for (int k = 0; k < t->nrefc; k++) {
    // A slot in incoming is filled only when the referring record is known. Otherwise the table's
    // own refcs entry supplies at least the name and mode, so each of the nrefc references gets a
    // line.
    if (node->incoming && node->incoming[k])
      print_reference(print, node->incoming[k]);
    else
      out(print, "ref to_prim f_name (%s) flag %o\n", t->refcs[k].name, t->refcs[k].mode);
  }
  out(print, "end of to referencies\n");
  out(print, "print all columns of (%s)\n", t->name);
  char text[DD_MAX_ROW + 8];
  for (int k = 0; k < t->ncols; k++) {
    const dd_column* c = &t->columns[k];
    out(print, "\tname (%s) offset %d type %o size %d dept %d flags %o\n", c->name, c->offset, c->type, c->size, c->dept,
        c->flags);
    // A combined column has no default text of its own, as _defa_domain returns an empty one for
    // it, so its children are listed instead.
    if (c->type == DD_COMBINED) {
      out(print, "\tCombined\n");
      out(print, "\tchildren: \n");
      for (int i = 0; c->children && c->children[i]; i++) out(print, "\t\t[%d] (%s)\n", i, c->children[i]->name);
    } else if (c->domain) {
      // The null buffer selects the static one in dd_domain_full_name, which is fine here because
      // the name is printed before the next call.
      out(print, "\tdomain: (%s) type %o\n", dd_domain_full_name(c->domain, nullptr), c->domain->type);
      _defa_domain(t, c, text, sizeof text);
      size_t n = std::strlen(text);
      while (n > 0 && text[n - 1] == ' ') n--;
      // Reached for a default of blanks only, and also when _defa_domain wrote nothing, for
      // instance because the table has no default row.
      if (n == 0)
        out(print, "\tdefault: all space\n");
      else
        out(print, "\tdefault: (%s)\n", text);
    }
  }
}

// Prints the attributes that are set and skips empty or zero ones, so a missing line means the
// attribute has no value.
void dump_domain(print_fn print, const dd_package* p, const dd_domain* d) {
  out(print, "\t\tname (%s%s) type %o\n", p->package, d->name, d->type);
  const char* texts[5];
  // Fixes the meaning of the five positions: lechar, ilchar, oformat, iformat, dom_err. The order
  // must match the one used when the block was packed. No pointer comes back null, so each can be
  // tested by its first character.
  split_packed_strings(d, texts);
  if ((d->type == DD_STRING || d->type == DD_MBSTRING) && d->convert) out(print, "\t\tconvert %c\n", d->convert);
  if (d->adjust) out(print, "\t\tadjust %c\n", d->adjust);
  if (*texts[0]) out(print, "\t\tlechar (%s)\n", texts[0]);
  if (*texts[1]) out(print, "\t\tilchar (%s)\n", texts[1]);
  if (d->range_text && *d->range_text) out(print, "\t\trange (%s)\n", d->range_text);
  if (*texts[2]) out(print, "\t\toformat (%s)\n", texts[2]);
  if (*texts[3]) out(print, "\t\tiformat (%s)\n", texts[3]);
  if (*texts[4]) out(print, "\t\tdom_err (%s)\n", texts[4]);
  if (d->digv) out(print, "\t\tdigv %d\n", d->digv);
  if (d->diga) out(print, "\t\tdiga %d\n", d->diga);
  if (d->clen) out(print, "\t\tclen %d\n", d->clen);
  if (d->type != DD_ENUM && d->type != DD_SET) return;
  // One definition per language, chained through next; all are printed, whereas get_enum_def picks
  // one.
  for (const dd_enum_def* def = d->enums; def; def = def->next) {
    out(print, "\t\tenums language (%c)\n", def->language);
    out(print, "\t\tcount (%d)\n", def->count);
    for (int i = 0; i < def->count; i++)
      out(print, "\t\t\tenum (%s) (%s) (%d)\n", def->entries[i].name, def->entries[i].text, def->entries[i].value);
  }
}

}  // namespace

// Walks both hashes directly instead of using the look-ups, so records of every tag appear
// whatever the current mode, and the one-entry caches stay untouched. The same table name can
// therefore show up twice. Without a callback nothing happens, and a hash that does not exist is
// left out.
void dd_dump(print_fn print) {
  if (!print) return;
  out(print, "DD description\n");
  uint32_t bucket = 0;
  if (dd_tables) {
    out(print, "TABLES local description\n");
    for (void* r = hash_next(dd_tables, nullptr, &bucket); r; r = hash_next(dd_tables, r, &bucket))
      dump_table(print, static_cast<const dd_table_node*>(r));
  }
  if (dd_packages) {
    out(print, "DOMAIN local description\n");
    for (void* r = hash_next(dd_packages, nullptr, &bucket); r; r = hash_next(dd_packages, r, &bucket)) {
      const dd_package* p = static_cast<const dd_package_node*>(r)->package;
      out(print, "\tdomain list: (%s)\n", p->package);
      for (int i = 0; i < p->count; i++) dump_domain(print, p, &p->domains[i]);
    }
  }
}
