// External <-> internal conversions through the code ranges of a set.
#include "charsets/tss_conv.h"
#include "charsets/tss_charset.h"
#include "charsets/tss_locale.h"

tss_wc TSSextwc2tsswc(uint32_t ext, int set) {
  const tss_range* r = find_range_in_set(set, ext);
  if (!r) {
    tss_error("TSSextwc2tsswc", TSS_WARN, TSS_E_TSS_CHAR, ext);
    return 0;
  }
  return range_to_internal(ext, r);
}

tss_wc TSSextwc2tsswc_cur(uint32_t ext) {
  if (TSSsingle_byte()) return ext;
  return tss_cur_set ? TSSextwc2tsswc(ext, tss_cur_set->number) : 0;
}
