// Conversions between the internal form and the external encoding of a
// character set: each external character is 1-4 bytes read as a big-endian
// code and mapped through the set's ranges. In single-byte mode every
// internal byte is its own external character and the conversions copy.
//
// Results: bytes written (without the terminator), -1 output too small,
// -2 input ends inside a four-byte character, -3 a character that cannot be
// converted (when not skipped). Outputs are terminated within their size
// unless a function says otherwise; a size below 1 writes nothing and gives -1.
#pragma once

#include "charsets/tss.h"

#include <cstdint>

struct tss_charinfo {
  uint16_t font;
  uint16_t size;  // 1 when the intrinsic code is below 256, else 2
  uint32_t intrinsic;
  uint32_t external;
};

int32_t TSSext2tss_n(char* out, const char* ext, int32_t inlen, int32_t outsize, int skip);
int32_t TSSextmbs_n2tssmbs_n(char* out, const char* ext, int32_t inlen, int32_t outsize, int skip, int set);
// Single-byte mode: a copy without the feature codes, at most outsize bytes,
// terminated only when room is left.
int32_t TSStss2ext_n(char* out, const char* tss, int32_t inlen, int32_t outsize);
int32_t TSStssmbs_n2extmbs_n(char* out, const char* tss, int32_t inlen, int32_t outsize, int set);
// Unbounded forms: the output needs 4 bytes per character plus 1.
int32_t TSStssmbs2extmbs(char* out, const char* tss);
int32_t TSStsswcs2extmbs(char* out, const tss_wc* w);
// One character into at most 4 bytes: the count, -1 in no range, 0 bad byte count.
int32_t TSStsswc2extmbs(char* out, tss_wc c, int set);
uint16_t TSStsswc2extwc(tss_wc c);
tss_wc TSSextwc2tsswc(uint32_t ext, int set);
tss_wc TSSextwc2tsswc_cur(uint32_t ext);
int TSSextwc_charinfo(tss_charinfo* info, uint32_t ext);
int TSSiswvalid(tss_wc c);
int32_t TSSext_clean(char* ext, int32_t len);
int32_t TSStss_clean(char* tss, int32_t len);
