// Display width of internal texts, installed into the system layer's text
// operations so that justification there counts screen columns: controls,
// feature codes and escape sequences take none, a four-byte character the
// width of its range's font in the current locale.
#include "charsets/tss_charset.h"
#include "charsets/tss_hooks.h"
#include "charsets/tss_locale.h"
#include "general/lib/al_1/al_esc.h"

namespace {

int32_t quad_width(tss_wc c) {
  tss_charset* set = nullptr;
  tss_range* r = nullptr;
  if (find_charset_of_code(c, &set, &r) < 0 || !r) return 1;
  int f = r->font;
  if (f < 1 || f > tss_cur_locale.font_count || !tss_cur_locale.fonts) return 1;
  int32_t w = tss_cur_locale.fonts[f - 1].width;
  return w > 0 ? w : 1;
}

int32_t byte_width(unsigned char b) {
  if (b < 0x20 || b == 0x7F || (b >= 0x8B && b <= 0x9A) || (b >= 0x9C && b <= 0x9F)) return 0;
  return 1;
}

al_text_ops ops;

}  // namespace

int32_t tss_text_width(const char* text, size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int32_t w = 0;
  int state = 0, count = 0;
  for (size_t i = 0; i < len && p[i];) {
    if (TSSesc_state(p[i], &state, &count) != 0) {
      ++i;
      continue;
    }
    if (p[i] == TSS_LEAD) {
      if (len - i < 4 || !p[i + 1] || !p[i + 2] || !p[i + 3]) break;
      w += quad_width(TSSmbs2wc(text + i));
      i += 4;
      continue;
    }
    w += byte_width(p[i]);
    ++i;
  }
  return w;
}

void tss_install_text_ops() {
  static bool done = false;
  if (done) return;
  // Case stays with the system layer's own until the national tables take it.
  const al_text_ops* cur = al_text();
  ops = {tss_text_width, cur->upper, cur->lower};
  al_set_text_ops(&ops);
  done = true;
}
