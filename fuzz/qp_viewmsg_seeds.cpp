// Writes the seeds of the view-message target: messages the client writes
// for hand-made views (a full SELECT with conditions of every operand kind,
// parameters and inputs; queue flushes) and the driver's replies, each file
// a selector byte and the bytes.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc_rds.h"
#include "db/lib/qp/qp_code.h"
#include "db/lib/qp/qp_err.h"
#include "db/lib/qp/qp_viewmsg.h"
#include "db/lib/qp/qp_views.h"
#include "db/lib/qp/tests/qp_seams.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"

namespace {

// Set from argv[1] before the first seed is written; seed joins it with the file name.
std::string g_dir;
// Shared by the seed calls, so their order in main fixes the names: the two client messages become
// seed0 and seed1, and the five replies seed2 to seed6.
int g_n = 0;

// Runs f at once on a growing memory stream, then writes the selector byte and the collected bytes
// to the next numbered file. The buffer is fetched and copied out before sclose, and it is not
// freed here.
template <class F>
void seed(uint8_t selector, F&& f) {
  al_stream* s = smemopen_grow("w+", 0, 0);
  f(s);
  uint8_t* data = nullptr;
  size_t n = 0;
  smem_buffer(s, &data, &n);
  std::string path = g_dir + "/seed" + std::to_string(g_n++);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputc(selector, f);
    if (data && n) std::fwrite(data, 1, n, f);
    std::fclose(f);
  }
  sclose(s);
}

// Takes the stream first, as sput_short and sput_long do, while sputc takes the value first.
void u8(al_stream* s, int v) { sputc(v, s); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_dir = argv[1];
  // The result is not checked, so a directory that is already there is simply used.
  mkdir(g_dir.c_str(), 0755);
  qp_test_seams().trace = [](const char*) {};
  qp_test_install();
  // a body of every operand form, written item by item as the client does
  seed(0, [](al_stream* s) {
    u8(s, DBV_SEND_BREAK); sput_long(s, 1); sput_long(s, 4);
    u8(s, DBV_SEND_SEL_STATEMENT);
    // Table names go out as exactly 8 bytes, with no length and no closing zero, so a shorter name
    // would need padding here.
    u8(s, DBV_TABLES); sput_short(s, 100); u8(s, 2); swrite("qaord100", 8, s); u8(s, 1); swrite("qacus100", 8, s); u8(s, 2);
    u8(s, DBV_OUTCOLS); sput_short(s, 1); u8(s, 0); u8(s, 0); sput_string(s, "ordno"); sput_short(s, 0);
    u8(s, RDS_I32); sput_short(s, 4); sput_short(s, 1);
    u8(s, DBV_INCOLS); sput_short(s, 1); sput_short(s, 0); u8(s, RDS_TEXT); sput_short(s, 6); sput_short(s, 1);
    u8(s, DBV_MAP_IN_OUT); sput_short(s, 1); sput_short(s, 0); sput_short(s, 1);
    u8(s, DBV_HOSTVAR); u8(s, 1); u8(s, DBV_SUBQ_VAR); u8(s, 1);
    u8(s, DBV_UPDATE_SPEC); sput_short(s, 1); sput_string(s, "total"); u8(s, QP_LONG); sput_long(s, 3);
    u8(s, DBV_RDS_FULL); sput_long(s, 10); u8(s, DBV_QID); sput_long(s, 9);
    u8(s, DBV_WHERE);
    // Conditions are in prefix form, with an operator ahead of its operands: QP_EQ is followed by
    // the column ordno and then by a host variable.
    u8(s, QP_AND); u8(s, QP_EQ); u8(s, QP_C_COL); u8(s, 0); sput_string(s, "ordno"); u8(s, QP_C_HOSTVAR); u8(s, 0);
    u8(s, QP_AND); u8(s, QP_OR); u8(s, QP_LIKE); u8(s, QP_C_COL); u8(s, 1); sput_string(s, "name"); u8(s, QP_STRING);
    sput_string(s, "^a.*$");
    // Nested prefix operators: QP_GT takes QP_PLUS (input column 0 and the constant 1) as its left
    // side and the subquery view as its right side.
    u8(s, QP_GT); u8(s, QP_PLUS); u8(s, QP_INCOL); sput_short(s, 0); u8(s, QP_LONG); sput_long(s, 1); u8(s, QP_C_SUBQVIEW); u8(s, 0);
    u8(s, QP_ENDLIST);
    u8(s, QP_AND); u8(s, QP_EXISTS); u8(s, QP_NOP); u8(s, QP_C_SUBQUERY); u8(s, 10);
    // The subquery sits inside the outer condition and brings its own DBV_WHERE, closed by
    // QP_ENDEXPR and DBV_END_QUERY before the outer list goes on with QP_IN.
    u8(s, DBV_QUERY_TBL); u8(s, 1); u8(s, 1); u8(s, DBV_WHERE); u8(s, QP_EQ); u8(s, QP_C_COMPNR_TBL); u8(s, 1);
    u8(s, QP_COMPNR_OPER); u8(s, QP_LONG); sput_long(s, 100); u8(s, QP_ENDEXPR); u8(s, DBV_END_QUERY);
    u8(s, QP_IN); u8(s, QP_C_COMBINED); u8(s, 2); u8(s, QP_C_COL); u8(s, 0); sput_string(s, "ordno"); u8(s, QP_DOUBLE);
    // The double is copied as its 8 bytes in memory, so the seed holds the byte order of the
    // machine that runs this program.
    double d = 1.5; swrite(&d, 8, s); u8(s, 1); u8(s, 1);
    u8(s, QP_SET); u8(s, RDS_I32); sput_short(s, 4); sput_long(s, 2); sput_long(s, 8); sput_long(s, 2);
    sput_long(s, 1); sput_long(s, 2);
    u8(s, QP_ENDLIST); u8(s, QP_ENDEXPR);
    u8(s, DBV_GROUPBY); u8(s, 1); sput_short(s, 0);
    u8(s, DBV_HAVING); u8(s, QP_GT); u8(s, QP_C_HAVING); u8(s, 0); sput_string(s, "ordno"); u8(s, 7); u8(s, QP_LONG);
    sput_long(s, 1); u8(s, QP_ENDEXPR);
    u8(s, DBV_ORDERBY); u8(s, 1); sput_short(s, 0); u8(s, 1);
    u8(s, DBV_HINTS); u8(s, 3); u8(s, 0); u8(s, 1); u8(s, 1); u8(s, 1); u8(s, 2); u8(s, 0); u8(s, 5); sput_string(s, "h");
    u8(s, 6); u8(s, 0); u8(s, 1);
    u8(s, DBV_END_QUERY); u8(s, DBV_SEND_PREPARED);
    u8(s, DBV_SEND_NR_ROWS); sput_long(s, 20); u8(s, DBV_SEND_COMPNR); sput_short(s, 200);
    u8(s, DBV_SEND_HVARS); u8(s, 1); u8(s, 0); u8(s, QP_LONG); sput_long(s, 5);
    u8(s, DBV_SEND_SUBQ_RESULT); u8(s, 1); u8(s, 0); u8(s, QP_STRING); sput_string(s, "x");
    rds_col c{RDS_TEXT, RDS_VALUE, RDS_VALUE, 6, 0, 1};
    RDS* in = rds_create(32, 6, 1, &c, RDS_DELTA);
    // The literal is exactly the 6 bytes of the row: two characters, three spaces and a zero. This
    // agrees with the RDS_TEXT width of 6 given after DBV_INCOLS.
    rds_add_row(in, reinterpret_cast<const uint8_t*>("C1   \0"));
    u8(s, DBV_SEND_INCOLS); rds_write_msg(in, s);
    rds_free(in);
    u8(s, QP_ALLOWED_COMPNRS); sput_short(s, 1); sput_short(s, 100);
    u8(s, DBV_SEND_FETCH); u8(s, DBV_SEND_END_MSG);
  });
  // queue flushes through the client's writer
  seed(0, [](al_stream* s) {
    // The structures are zeroed first, so what the writer sees is a ready SELECT view with two
    // queued breaks (1 and 2) and one queued close (3). They live on the stack, which is enough
    // because the message is written before the lambda returns.
    db_view v{};
    v.send_state = DBV_S_READY;
    v.flags = QP_V_SELECT;
    dbv_session ses{};
    ses.nbreak = 2, ses.break_q[0] = 1, ses.break_q[1] = 2;
    ses.nclose = 1, ses.close_q[0] = 3;
    dbv_view dv{};
    dv.v = &v;
    dv.session = &ses;
    dbv_write_message(&dv, nullptr, s);
  });
  // replies
  rds_col col{RDS_I32, RDS_VALUE, RDS_VALUE, 4, 0, 1};
  // One row set serves both row replies below, so it is freed after them. Its three rows are four
  // bytes each, which read 0, 1 and 2 with the most significant byte first.
  RDS* rows = rds_create(16, 4, 1, &col, RDS_DELTA);
  for (uint8_t i = 0; i < 3; i++) {
    uint8_t r[4] = {0, 0, 0, i};
    rds_add_row(rows, r);
  }
  seed(1, [&](al_stream* s) { dbv_reply_rows(s, rows, false); });
  seed(1, [&](al_stream* s) { dbv_reply_rows(s, rows, true); });
  seed(1, [](al_stream* s) { dbv_reply_success(s); });
  seed(1, [](al_stream* s) { dbv_reply_error(s, 208, "No permission"); });
  // One entry: the 8-byte table name, then the bytes 0 and 0x64, which are 100 as a big-endian
  // 16-bit number.
  seed(1, [](al_stream* s) { dbv_reply_missing(s, 1, reinterpret_cast<const uint8_t*>("qaord100\0\x64")); });
  rds_free(rows);
  return 0;
}
