// View messages. Input: a selector byte, then the bytes. Selector even: the
// driver's reader of a whole message, whose conditions are then walked;
// odd: the client's reader of one reply item for a ready view (rows, the
// missing-dictionary list, an error).
#include <cstdlib>
#include <string>

#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"

namespace {

size_t walk(const qp_where* w, int depth) {
  size_t n = 0;
  for (; w; w = w->next) {
    if (depth > 1000) abort();  // the reader bounds nesting
    n++;
    if (!(w->flags & QP_W_LEAF)) n += walk(w->sub, depth + 1);
    else if (!w->cond) abort();
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qp_test_seams().trace = [](const char*) {};
  qp_test_install();
  al_stream* s = smemopen(const_cast<uint8_t*>(data + 1), size - 1, "r");
  if (!s) return 0;
  if (data[0] % 2 == 0) {
    dbv_msg m;
    std::string err;
    if (dbv_read_message(s, &m, &err) == 0) {
      (void)walk(m.body.where, 0);
      (void)walk(m.body.having, 0);
      for (const dbv_subquery& q : m.subqs) (void)walk(q.body.where, 0);
      if (m.inputs) {
        std::string row(m.inputs->full_size, '\0');
        rds_rewind(m.inputs);
        while (rds_next_row(m.inputs, reinterpret_cast<uint8_t*>(row.data())) == 0) {
        }
      }
    } else if (err.empty()) {
      abort();  // a refusal always says why
    }
  } else {
    rds_col col{RDS_I32, RDS_VALUE, RDS_VALUE, 4, 0, 1};
    RDS* out = rds_create(16, 4, 1, &col, RDS_DELTA);
    db_view v{};
    v.send_state = DBV_S_READY;
    dbv_view dv{};
    dv.v = &v;
    dv.out_set = out;
    static uint8_t missing[DBC_REPLY_BUFFER];
    qp_err_state e;
    qp_err_set_current(&e);
    if (dbv_read_reply(&dv, missing, sizeof missing, s) == 0 && v.fetch_status == DBV_F_CONT) {
      uint8_t row[4];
      rds_rewind(out);
      while (rds_next_row(out, row) == 0) {
      }
    }
    qp_err_set_current(nullptr);
    rds_free(out);
  }
  sclose(s);
  qp_test_seams().trace = nullptr;
  qp_test_install();
  return 0;
}
