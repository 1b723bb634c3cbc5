// The built-ins that show, blank and mark the fields of the current form
// directly: output.field, print.form, print.const, set.field.blank and
// mark.occurrence. Each draws through frm_draw.h into the form's window.
#include <algorithm>
#include <cstring>
#include <string>

#include "charsets/tss_bidi.h"
#include "forms/frm_draw.h"
#include "forms/frm_field.h"
#include "forms/frm_model.h"
#include "forms/frm_slots.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

constexpr int k_copy_texts = 4096;

fattr* current_form() { return frm_current_form(proces_header); }

// The copy of the current field with its variables' values, in the form's
// variant (or the form file's when file_kind), its texts in `texts`.
struct field_copy {
  attr a;
  char texts[k_copy_texts];
  explicit field_copy(const fattr* f, const attr* field, bool file_kind) {
    frm_text_area area{texts, texts + sizeof texts};
    fattr kind{};
    kind.state = file_kind ? FRM_FILE : f->state;
    copy_field_with_predefs(&kind, field, &a, &area);
  }
  ~field_copy() { frm_release_copy(&a); }
  field_copy(const field_copy&) = delete;
  field_copy& operator=(const field_copy&) = delete;
};

// frm_walk_fields with a callable: fn(a) returns false to stop.
template <class Fn>
void walk(const fattr* f, Fn fn) {
  frm_walk_fields(
      f, [](attr* a, void* arg) { return (*static_cast<Fn*>(arg))(a); }, &fn);
}

// The fields from the first, by block, up to the last one or up to the one
// before a field marked in the file.
template <class Fn>
void walk_to_mark(const fattr* f, Fn fn) {
  walk(f, [&fn](attr* a) {
    fn(a);
    const attr* n = next_form_field(a);
    return !(n && (n->link_flags & FRM_MARKED));
  });
}

// ---- output.field, print.form ----

int bi_output_field(int argc) {
  fattr* f = current_form();
  if (!f || !f->current) {
    ret_lval(-1);
    return 0;
  }
  int attribute = argc >= 1 ? get_ival(arg(0)) : 0;
  field_copy c(f, f->current, false);
  if (symbol* cwin = proces_header->predef_slots[FS_FATTR_CWIN]) {
    int32_t w = get_ival(cwin);
    if (w != 0) f->window = static_cast<uint32_t>(w);
  }
  frm_display_field(f, &c.a, f->current, attribute);
  ret_lval(0);
  return 0;
}

int bi_print_form(int) {
  fattr* f = current_form();
  if (!f || !f->fields || (f->fields->link_flags & FRM_MARKED)) return 0;
  walk_to_mark(f, [f](attr* a) { frm_display_field(f, a, a, 0); });
  return 0;
}

// ---- print.const ----

int bi_print_const(int argc) {
  fattr* f = current_form();
  if (!f || !f->current) {
    ret_lval(-1);
    return 0;
  }
  // The text first: the result replaces the first argument.
  char text[1024] = {};
  bool have_text = argc >= 1 && acc_sval(arg(0), text, sizeof text, 2, "print.const") >= 0;
  field_copy c(f, f->current, true);
  const attr& a = c.a;
  int line = 0, col = 0;
  frm_field_position(f, &a, &line, &col);
  frm_draw_goto(f, line, col);
  int n = a.maxlen;
  if (a.echo) {
    frm_draw_attribute(f, a.cf);
    frm_draw_foreground(f, a.color);
    if (!have_text) {
      frm_draw_fill(f, '*', n);
    } else if (std::strlen(text) == 1) {
      frm_draw_fill(f, text[0], n);
    } else {
      // "%-*.*s" at the field's length, for any length.
      std::string shown(static_cast<size_t>(n), ' ');
      shown.replace(0, std::min(std::strlen(text), shown.size()), text, std::min(std::strlen(text), shown.size()));
      frm_draw_write(f, shown.c_str());
    }
  } else {
    frm_draw_attribute(f, 0);
    frm_draw_fill(f, ' ', n);
  }
  ret_lval(0);
  return 0;
}

// ---- set.field.blank ----

int bi_set_field_blank(int argc) {
  fattr* f = current_form();
  if (!f || !f->fields) {
    ret_lval(0);
    return 0;
  }
  int32_t first = argc >= 1 ? get_ival(arg(0)) : 1;
  int32_t last = argc >= 2 ? get_ival(arg(1)) : f->occurnr;
  frm_draw_attribute(f, 0);
  if (first < 1 || first > last) {
    ret_lval(-1);
    return 0;
  }
  if (!(f->fields->link_flags & FRM_MARKED)) {
    bool only_multi = argc >= 1;
    walk_to_mark(f, [&](attr* a) {
      if (only_multi && !a->multioccur) return;
      if (!a->multioccur) {
        frm_draw_goto(f, a->row, a->col);
        frm_draw_fill(f, ' ', a->maxlen);
        return;
      }
      for (int32_t occ = first; occ <= last; occ++) {
        int32_t off = (occ - 1) * f->step;
        frm_draw_goto(f, a->row + (f->horizontal ? off : 0), a->col + (f->horizontal ? 0 : off));
        frm_draw_fill(f, ' ', a->maxlen);
      }
    });
  }
  frm_draw_flush();
  ret_lval(0);
  return 0;
}

// ---- mark.occurrence ----

enum : int32_t { MO_GO = 1, MO_MARK = 16, MO_UNMARK = 32, MO_ANY = 128 };
constexpr int k_mark_attribute = 1024;

int bi_mark_occurrence(int argc) {
  fattr* f = current_form();
  int32_t n = argc >= 1 ? get_ival(arg(0)) : 0;
  int32_t mode = argc >= 2 ? get_ival(arg(1)) : 0;
  if (!f || !f->fields || (n < 1 && !(mode & MO_ANY)) || n > f->occurnr) {
    ret_lval(-1);
    return 0;
  }
  int32_t off = (n - 1) * f->step;
  if (!f->horizontal && TSSbidi_on()) off = (f->occurnr - n) * f->step;
  int32_t dl = f->horizontal ? off : 0, dc = f->horizontal ? 0 : off;
  if (mode & (MO_MARK | MO_UNMARK)) {
    bool mark = mode & MO_MARK;
    walk(f, [&](attr* a) {
      if (a->multioccur) frm_draw_area(f, a->row + dl, a->col + dc, a->maxlen, k_mark_attribute, mark);
      return true;
    });
  }
  if (mode & MO_GO) {
    attr* first = nullptr;
    walk(f, [&](attr* a) {
      if (a->multioccur) first = a;
      return first == nullptr;
    });
    if (!first) {
      ret_lval(-1);
      return 0;
    }
    frm_draw_goto(f, first->row + dl, first->col + dc);
    frm_draw_cursor_on(f);
  }
  if (mode & (MO_GO | MO_ANY)) frm_draw_update(f);
  ret_lval(0);
  return 0;
}

}  // namespace

const builtin_impl frm_field_builtins[] = {
    {"output.field", bi_output_field},       {"print.form", bi_print_form},
    {"print.const", bi_print_const},         {"set.field.blank", bi_set_field_blank},
    {"mark.occurrence", bi_mark_occurrence}, {nullptr, nullptr},
};
