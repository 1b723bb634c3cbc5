// Case mapping and the classes of internal characters over the national
// tables.
#include "charsets/tss_case.h"
#include "charsets/tss_conv.h"
#include "charsets/tss_locale.h"
#include "charsets/tss_nls.h"

namespace {

inline bool single_ext() { return (tss_cur_locale.flags & TSS_LOC_SINGLE_EXT) != 0; }

// Low byte of the external code of a four-byte character; false outside a
// single-byte external set or when the character has no external code.
bool ext_byte(tss_wc c, unsigned char* b) {
  if (!single_ext()) return false;
  uint16_t e = TSStsswc2extwc(c);
  if (e == 0) return false;
  *b = static_cast<unsigned char>(e);
  return true;
}

// Maps a four-byte character through a byte table of the external set.
tss_wc map_quad(tss_wc c, unsigned char (*map)(unsigned char)) {
  unsigned char b;
  if (!ext_byte(c, &b)) return c;
  unsigned char m = map(b);
  if (m == b) return c;
  tss_wc t = TSSextwc2tsswc_cur(m);
  return t ? t : c;
}

int test_quad(tss_wc c, int (*test)(unsigned char)) {
  unsigned char b;
  return ext_byte(c, &b) ? test(b) : 0;
}

void map_text(char* s, int32_t limit, unsigned char (*map)(unsigned char), tss_wc (*wmap)(tss_wc)) {
  auto* p = reinterpret_cast<unsigned char*>(s);
  for (int32_t i = 0; i < limit && p[i];) {
    if (p[i] != TSS_LEAD) {
      p[i] = map(p[i]);
      ++i;
      continue;
    }
    if (limit - i < 4 || !p[i + 1] || !p[i + 2] || !p[i + 3]) return;
    tss_wc m = wmap(TSSmbs2wc(s + i));
    if (m > 255) TSSwc2mbs(s + i, m);
    i += 4;
  }
}

}  // namespace

tss_wc TSStowlower(tss_wc c) { return c < 256 ? TSStolower_byte(static_cast<unsigned char>(c)) : map_quad(c, TSStolower_byte); }
tss_wc TSStowupper(tss_wc c) { return c < 256 ? TSStoupper_byte(static_cast<unsigned char>(c)) : map_quad(c, TSStoupper_byte); }

int TSSiswlower(tss_wc c) { return c < 256 ? TSSislower_byte(static_cast<unsigned char>(c)) : test_quad(c, TSSislower_byte); }

int TSSiswupper(tss_wc c) {
  if (c < 256) return TSSisupper_byte(static_cast<unsigned char>(c));
  return TSSsingle_byte() ? 0 : test_quad(c, TSSisupper_byte);
}

int TSSiswspace(tss_wc c) {
  if (c < 256) return TSSisspace_byte(static_cast<unsigned char>(c));
  return TSSsingle_byte() ? 0 : test_quad(c, TSSisspace_byte);
}

void TSSmbs_tolower_n(char* s, int32_t limit) { map_text(s, limit, TSStolower_byte, TSStowlower); }
void TSSmbs_toupper_n(char* s, int32_t limit) { map_text(s, limit, TSStoupper_byte, TSStowupper); }
