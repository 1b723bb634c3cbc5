// Whether a language is written right to left, from the language table
// "ttaad110" of company 0 through the database client; the answer for the
// last language found is kept for the run.
#include <cstring>

#include "charsets/tss.h"
#include "charsets/tss_hooks.h"
#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "forms/frm.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

struct bidi_cache {
  bool valid = false;
  char language = 0;
  int answer = 0;
};
bidi_cache cache;

// The row of ttaad110, bound to fixed buffers.
struct ttaad110_row {
  int32_t refcntd, refcntu, dlock;
  int16_t compnr, bidi;
  char clan[2], dsca[31], dsgn[2], dtfm[11], dtsp[2], tmsp[2], tsgn[2], tssloc[31];
};

int islang_bidi(const char* language) {
  const char code = language ? language[0] : 0;
  if (cache.valid && cache.language == code) return cache.answer;
  ttaad110_row r{};
  kdm_host_column cols[] = {
      {&r.refcntd, 4, 1, "ttaad110.Refcntd", KDM_H_LONG}, {&r.refcntu, 4, 1, "ttaad110.Refcntu", KDM_H_LONG},
      {&r.compnr, 2, 1, "ttaad110._compnr", KDM_H_SHORT}, {&r.dlock, 4, 1, "ttaad110._dlock", KDM_H_LONG},
      {&r.bidi, 2, 1, "ttaad110.bidi", KDM_H_SHORT},      {r.clan, 1, 1, "ttaad110.clan", KDM_H_STRING},
      {r.dsca, 30, 1, "ttaad110.dsca", KDM_H_STRING},     {r.dsgn, 1, 1, "ttaad110.dsgn", KDM_H_STRING},
      {r.dtfm, 10, 1, "ttaad110.dtfm", KDM_H_STRING},     {r.dtsp, 1, 1, "ttaad110.dtsp", KDM_H_STRING},
      {r.tmsp, 1, 1, "ttaad110.tmsp", KDM_H_STRING},      {r.tsgn, 1, 1, "ttaad110.tsgn", KDM_H_STRING},
      {r.tssloc, 30, 1, "ttaad110.tssloc", KDM_H_STRING},
  };
  const int32_t trans = dbc_start_transaction("tolvex(bidi)");
  kdm_cursor* d = nullptr;
  if (kdm_open(&d, "ttaad110", 0, cols, 13, trans) != 0) {
    tss_error("TSSislang_bidi", TSS_WARN, TSS_E_M53, kdm_errno);
    dbc_release_transaction(trans);
    return -1;
  }
  r.clan[0] = code ? code : ' ';
  int answer = 0;
  if (kdm_row_action(d, KDM_A_EQ, 0, 0) == 0) {
    answer = r.bidi == 1 ? 1 : 0;
    cache.valid = true;
  } else {
    // Not found: asked again next time (a stale answer of another
    // language must not stand for this one).
    cache.valid = false;
  }
  cache.language = code;
  cache.answer = answer;
  kdm_close(d);
  dbc_release_transaction(trans);
  return answer;
}

}  // namespace

const tss_ui_hooks frm_tss_ui_hooks = {islang_bidi};

void frm_bidi_forget() { cache = bidi_cache{}; }
