// The driver protocol's codecs: golden bytes of every request and reply,
// the driver side reading back what the client writes, and the bounds of
// the variable reply parts.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <functional>

#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/tests/codec_util.h"
#include "logic/mir/mir/mr_logon.h"

namespace {

// Checks the request encoder and reply decoder against bytes spelled out by hand, and the driver's
// reader and reply writer against the client's side. One table of request cases feeds two tests:
// the golden comparison, and a round trip in which the driver's reader takes the bytes and the
// block it got is encoded again. Reply tests reset a block to a type, set the fields that matter
// and run an exchange over canned bytes. Here an exchange gives 0 for success, -1 with the number
// in kdm_errno, or -2 for an unusable reply. The installed codec and kdm_errno are global, so
// SetUp renews both before each test.
struct request_case {
  const char* what;
  std::function<void(dbc_request_block&)> fill;
  bytes expect;
};

// Big-endian 0x00003039, which is the 12345 that the EXE_ROW_CNTR case expects after the key
// length.
uint8_t key_bytes[4] = {0, 0, 0x30, 0x39};
// Kept at namespace scope because the block stores only a pointer, which is followed after the
// fill function has returned.
const uint32_t audit_values[3] = {1, 2, 3};

// Supplies everything after the type byte of a PERMISSION request. sput_string writes the closing
// zero itself, so "ab" takes three bytes and the whole part ten.
int write_perm(al_stream* s, dbc_request_block*, void*) {
  sput_short(s, 3);
  sput_string(s, "ab");
  sputc(0, s);
  sputc(0, s);
  sput_short(s, 1);
  sputc(0, s);
  return 0;
}
int write_view(al_stream* s, dbc_request_block*, void*) {
  sputc(206, s);
  return 0;
}

// The label up to its first blank must be a request name, since type_of derives the request type
// from it; words after the blank only tell the cases apart.
std::vector<request_case> request_cases() {
  return {
      {"ATT_SERVER",
       [](dbc_request_block& b) {
         std::strcpy(b.user, "john");
         std::strcpy(b.compnr_id, "/zre@host no-time");
         std::strcpy(b.version, "/zre@host john tvx1 x");
       },
       wire().u8(0).u16(2).str("john").str("/zre@host no-time").str("/zre@host john tvx1 x").b},
      {"ATT_SERVER no refs",
       [](dbc_request_block& b) {
         std::strcpy(b.user, "john");
         std::strcpy(b.compnr_id, "id");
         std::strcpy(b.version, "v");
         // The flag adds the text "NO REFS" between the identity and the version, rather than
         // replacing one of them.
         b.norefs = true;
       },
       wire().u8(0).u16(2).str("john").str("id").str("NO REFS").str("v").b},
      {"DET_SERVER", [](dbc_request_block&) {}, wire().u8(1).b},
      {"ATT_SESSION", [](dbc_request_block& b) { std::strcpy(b.session_name, "main"); },
       wire().u8(2).str("main").b},
      {"DET_SESSION", [](dbc_request_block& b) { b.s_id = 7; }, wire().u8(3).u32(7).u8(2).b},
      {"EXE_TBL_CNTR",
       [](dbc_request_block& b) {
         b.s_id = 1;
         std::strcpy(b.table, "qacus100");
         b.compnr = 100;
         b.action = 0x00010006;
         b.arg = 2;
         b.seq = 1;
       },
       wire().u8(4).u32(1).str("qacus100").u16(100).u32(0x00010006).u32(2).u32(1).b},
      {"EXE_DB_CNTR without audit",
       [](dbc_request_block& b) {
         // With no audit values set, three zero words are still sent, so the request keeps the
         // same length in both forms.
         b.s_id = 3;
         b.action = 1;
       },
       wire().u8(5).u32(3).u32(1).u32(0).u32(0).u32(0).b},
      {"EXE_DB_CNTR with audit",
       [](dbc_request_block& b) {
         b.s_id = 3;
         b.action = 7;
         b.audit_send = audit_values;
       },
       wire().u8(5).u32(3).u32(7).u32(1).u32(2).u32(3).b},
      {"EXE_SESSION",
       [](dbc_request_block& b) {
         b.s_id = 2;
         b.code = 2;
         b.msg = reinterpret_cast<const uint8_t*>("new");
         // The message is sent by length, so the literal's closing zero stays off the wire.
         b.msg_len = 3;
       },
       wire().u8(6).u32(2).u32(2).u16(3).raw("new").b},
      {"EXE_SYSTEM hello",
       [](dbc_request_block& b) {
         // Static, because the block keeps the pointer and the encoder reads it after this lambda
         // has ended.
         static const uint8_t hello[4] = {0, 0, 2, 0x2C};
         b.code = 5;
         b.msg = hello;
         b.msg_len = 4;
       },
       wire().u8(7).u32(5).u16(4).u8(0).u8(0).u8(2).u8(0x2C).b},
      {"PERMISSION without roles", [](dbc_request_block&) {}, wire().u8(9).u16(1).u8(0).b},
      {"PERMISSION with a writer", [](dbc_request_block& b) { b.part = write_perm; },
       wire().u8(9).u16(3).str("ab").u8(0).u8(0).u16(1).u8(0).b},
      {"SQL_MESSAGE",
       [](dbc_request_block& b) {
         b.view_id = 0;
         b.s_id = 4;
         b.part = write_view;
       },
       wire().u8(10).u32(0).u32(4).u8(206).b},
      {"EXE_UPDATE repeat", [](dbc_request_block& b) { b.s_id = 9; }, wire().u8(11).u32(9).u16(0).b},
      {"EXE_ROW_CNTR",
       [](dbc_request_block& b) {
         b.s_id = 1;
         std::strcpy(b.table, "qacus100");
         b.compnr = 5;
         b.action = 1;
         b.key = key_bytes;
         // The length is what goes on the wire; the room is the size of the caller's buffer and is
         // not sent.
         b.key_len = 4;
         b.key_room = 4;
       },
       wire().u8(12).u32(1).str("qacus100").u16(5).u32(1).u16(4).u32(12345).b},
      {"SEND_COMPNR empty", [](dbc_request_block& b) { std::strcpy(b.compnr_id, "x no-time"); },
       wire().u8(13).str("x no-time").u32(0).b},
  };
}

class Codec : public ::testing::Test {
 protected:
  void SetUp() override {
    dbc_init_codec();
    kdm_errno = 0;
  }
};

// Finds the request type for a case label by trying each request name in turn.
int type_of(const char* what) {
  for (int t = 0; t < DBC_NTYPES; t++) {
    size_t n = std::strlen(dbc_request_name(t));
    // The character after the name must end the label or be a blank, so "EXE_SYSTEM hello" matches
    // EXE_SYSTEM but a name that is merely the start of a longer word does not.
    if (std::strncmp(what, dbc_request_name(t), n) == 0 && (what[n] == 0 || what[n] == ' ')) return t;
  }
  return -1;
}

// The reset comes first because it sets the type and prepares the block; the case then fills in
// its own fields on top.
bytes encode(const request_case& c, dbc_request_block& b) {
  dbc_block_reset(&b, type_of(c.what));
  c.fill(b);
  return written([&](al_stream* s) {
    // A failed assertion leaves only this lambda, so the stream is still closed and the bytes
    // written so far are returned for comparison.
    ASSERT_EQ(dbc_encode(&b, s), 0) << c.what;
  });
}

}  // namespace

TEST_F(Codec, RequestsHaveTheirGoldenBytes) {
  for (const request_case& c : request_cases()) {
    // A fresh block for each case keeps pointers and flags such as norefs from reaching the next
    // one.
    dbc_request_block b;
    EXPECT_EQ(encode(c, b), c.expect) << c.what;
  }
}

// The driver reads each request back; writing the block it read gives
// the same bytes again, so no field is lost or misplaced on the way.
TEST_F(Codec, DriverReadsBackWhatTheClientWrites) {
  for (const request_case& c : request_cases()) {
    int type = type_of(c.what);
    // These four types take no part in the round trip; their request bytes are compared in the
    // golden test above.
    if (type == PERMISSION || type == SQL_MESSAGE || type == SEND_COMPNR || type == EXE_UPDATE) continue;
    dbc_request_block b;
    bytes sent = encode(c, b);
    reader r(sent);
    dbc_request_block got;
    // Receives both keys and messages, so it has to outlive the second encoding, which reads from
    // it again.
    uint8_t room[64];
    got.key = room;
    got.key_room = sizeof room;
    ASSERT_EQ(dbd_read_request(&got, r.s), 0) << c.what;
    EXPECT_EQ(got.type, type);
    // Shrinks the room from 64 to the length just read, matching the original case, where both are
    // 4.
    got.key_room = uint16_t(got.key_len);
    // The driver's reader puts message bytes into the key buffer, while the encoder takes them
    // from msg, so the pointer has to be redirected.
    if (type == EXE_SESSION || type == EXE_SYSTEM) got.msg = room;
    if (type == EXE_DB_CNTR) got.audit_send = got.audit;  // the driver reads them into its reply fields
    bytes again = written([&](al_stream* s) { ASSERT_EQ(dbc_encode(&got, s), 0); });
    EXPECT_EQ(again, sent) << c.what;
    // Equal bytes alone would not show that the reader consumed the whole request; the stream must
    // be at its end too.
    EXPECT_EQ(sgetc(r.s), -1) << c.what << ": bytes left over";
  }
}

TEST_F(Codec, DriverRefusesBrokenRequests) {
  struct {
    const char* what;
    bytes in;
  } cases[] = {
      {"type outside the list", wire().u8(14).b},
      {"user name of 9 characters", wire().u8(0).u16(2).str("abcdefghi").str("x").str("v").b},
      {"text without its end", wire().u8(2).raw("main").b},
      {"DET_SESSION without the byte 2", wire().u8(3).u32(1).u8(3).b},
      {"key longer than the buffer", wire().u8(12).u32(1).str("qacus100").u16(5).u32(0).u16(65).fill(65, 0).b},
      {"message longer than the buffer", wire().u8(7).u32(5).u16(100).fill(100, 1).b},
      {"cut short", wire().u8(4).u32(1).str("t").u16(1).b},
  };
  for (auto& c : cases) {
    reader r(c.in);
    dbc_request_block b;
    // This size decides two cases: a key of 65 bytes is one too long, and a message of 100 is well
    // over.
    uint8_t room[64];
    b.key = room;
    b.key_room = sizeof room;
    EXPECT_EQ(dbd_read_request(&b, r.s), -1) << c.what;
  }
  // Input that ends before a type byte gives 1, whereas input that ends inside a request, as in
  // "cut short", gives -1.
  reader empty(bytes{});
  dbc_request_block b;
  EXPECT_EQ(dbd_read_request(&b, empty.s), 1) << "the end of input is not an error";
}

// ---- replies ----

namespace {

// Keeps the sent bytes beside the return code, so a test can also prove that a refused request
// wrote nothing.
struct exchange_result {
  int rc;
  bytes sent;
};

// Runs a whole exchange against a canned reply.
exchange_result run_exchange(dbc_request_block& b, const bytes& reply) {
  reader r(reply);
  exchange_result out{};
  // The return code is stored through the captured reference while written runs, so both fields
  // are set when it returns.
  out.sent = written([&](al_stream* w) { out.rc = dbc_exchange(&b, r.s, w, false); });
  return out;
}

}  // namespace

TEST_F(Codec, AttServerReplyFillsTheBlock) {
  dbc_request_block b;
  dbc_block_reset(&b, ATT_SERVER);
  // Three words and a byte come before the return value, which is last. The level 010 is octal,
  // that is 8.
  auto r = run_exchange(b, wire().u32(32).u32(7).u32(010).u8(3).u32(0).b);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(b.sessions, 32u);
  EXPECT_EQ(b.tables, 7u);
  EXPECT_EQ(b.level, 010u);
  EXPECT_EQ(b.idle_limit, 3);
  dbc_block_reset(&b, ATT_SERVER);
  // A complete reply with a nonzero return value is an ordinary error: 519 goes to kdm_errno and
  // the result is -1, not -2.
  r = run_exchange(b, wire().u32(1).u32(1).u32(0).u8(1).u32(519).b);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(kdm_errno, 519);
}

TEST_F(Codec, CommitReplies) {
  std::vector<dbc_changed_table> changed;
  dbc_request_block b;
  // Set once, ahead of the resets; the two entries expected further down show that a reset keeps
  // this pointer.
  b.changed = &changed;
  dbc_block_reset(&b, EXE_DB_CNTR);
  b.action = 1;
  // No audit: the reply ends after the marker, and the next bytes are
  // not read.
  auto r = run_exchange(b, wire().u32(0).u32(0xFFFFFFFF).u8(0x55).b);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(b.audit[0], 0xFFFFFFFFu);
  EXPECT_TRUE(changed.empty());

  dbc_block_reset(&b, EXE_DB_CNTR);
  b.action = 7;
  // After the return value and three audit words come records of name, company, second number and
  // count. The lone zero byte at the end is an empty name, which closes the list.
  r = run_exchange(b, wire().u32(0).u32(1).u32(2).u32(3).str("qacus100").u16(100).u16(4).u32(9).str("ttaud1100").u16(0)
                      .u16(1).u32(2).u8(0).b);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(b.audit[1], 2u);
  EXPECT_EQ(b.audit[2], 3u);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_STREQ(changed[0].name, "qacus100");
  EXPECT_EQ(changed[0].compnr, 100);
  EXPECT_EQ(changed[0].second, 4);
  EXPECT_EQ(changed[0].count, 9u);
  EXPECT_STREQ(changed[1].name, "ttaud1100");

  // Abort replies carry only the return value.
  dbc_block_reset(&b, EXE_DB_CNTR);
  b.action = 3;
  // Four bytes are the entire reply, so a decoder that went on to look for audit words would run
  // out of input and return -2.
  r = run_exchange(b, wire().u32(0).b);
  EXPECT_EQ(r.rc, 0);
  // A changed-table name of 12 characters breaks the connection.
  dbc_block_reset(&b, EXE_DB_CNTR);
  b.action = 1;
  r = run_exchange(b, wire().u32(0).u32(1).u32(2).u32(3).str("abcdefghijkl").u16(1).u16(1).u32(1).u8(0).b);
  EXPECT_EQ(r.rc, -2);
}

TEST_F(Codec, RowReplies) {
  uint8_t row[16];
  // The filler makes it visible which bytes of the caller's buffer a reply has touched.
  std::memset(row, 0xAA, sizeof row);
  dbc_request_block b;
  dbc_block_reset(&b, EXE_ROW_CNTR);
  b.key = row;
  b.key_len = 4;
  b.key_room = sizeof row;
  // Row length 0 writes nothing and keeps the key length.
  auto r = run_exchange(b, wire().u16(0).u32(111).b);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(kdm_errno, 111);
  EXPECT_EQ(b.key_len, 4);
  EXPECT_EQ(row[0], 0xAA);
  dbc_block_reset(&b, EXE_ROW_CNTR);
  b.key = row;
  b.key_len = 4;
  b.key_room = sizeof row;
  // The row may be longer than the key that was sent: 6 bytes replace 4, because the limit is the
  // room of 16.
  r = run_exchange(b, wire().u16(6).raw("abcdef").u32(0).b);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(b.key_len, 6);
  EXPECT_EQ(std::memcmp(row, "abcdef", 6), 0);
  EXPECT_EQ(row[6], 0xAA);
}

TEST_F(Codec, MissingDictionaryLists) {
  dbc_request_block b;
  dbc_block_reset(&b, EXE_TBL_CNTR);
  // Each record is ten bytes, a name of eight characters without a closing zero and a 16-bit
  // company. Index 1 below is therefore the second record.
  auto r = run_exchange(b, wire().u32(0).u32(513).u32(2).raw("qacus100").u16(100).raw("qaord100").u16(7).b);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(kdm_errno, 513);
  ASSERT_EQ(b.missing_n, 2u);
  // Eight characters and the closing zero that dbc_missing_record adds.
  char name[9];
  uint16_t compnr;
  dbc_missing_record(&b, 1, name, &compnr);
  EXPECT_STREQ(name, "qaord100");
  EXPECT_EQ(compnr, 7);

  // 409 records fill the reply buffer; 410 break the connection.
  for (uint32_t n : {409u, 410u}) {
    wire w;
    w.u32(513).u32(n);
    for (uint32_t i = 0; i < n; i++) w.raw("qacus100").u16(i);
    dbc_block_reset(&b, EXE_UPDATE);
    r = run_exchange(b, w.b);
    EXPECT_EQ(r.rc, n == 409 ? -1 : -2) << n;
  }
}

TEST_F(Codec, BufferedActionFailure) {
  dbc_request_block b;
  dbc_block_reset(&b, EXE_UPDATE);
  // The fields are the return value, the failed action's own error, the table, the company, and an
  // extra text preceded by its length.
  auto r = run_exchange(b, wire().u32(520).u32(100).raw("qacus100").u16(5).u32(3).raw("dup").b);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(kdm_errno, 520);
  EXPECT_EQ(b.upd_err, 100u);
  EXPECT_STREQ(b.upd_table, "qacus100");
  EXPECT_EQ(b.upd_compnr, 5);
  EXPECT_EQ(b.upd_extra, "dup");
  // Company 0xFFFF: the action's error number becomes the error.
  dbc_block_reset(&b, EXE_UPDATE);
  r = run_exchange(b, wire().u32(520).u32(606).raw("qacus100").u16(0xFFFF).u32(0).b);
  EXPECT_EQ(kdm_errno, 606);
  // The block still held "dup" from the previous exchange, so this also shows that an old extra
  // text does not survive.
  EXPECT_EQ(b.upd_extra, "");
  // An extra text longer than the limit breaks the connection.
  dbc_block_reset(&b, EXE_UPDATE);
  r = run_exchange(b, wire().u32(520).u32(1).raw("qacus100").u16(5).u32(DBC_MAX_EXTRA + 1).b);
  EXPECT_EQ(r.rc, -2);
}

TEST_F(Codec, Answers) {
  static const uint8_t msg[3] = {'a', 'b', 'c'};
  dbc_request_block b;
  dbc_block_reset(&b, EXE_SESSION);
  b.msg = msg;
  b.msg_len = 3;
  // An empty answer leaves the caller's message.
  auto r = run_exchange(b, wire().u16(0).u32(0).b);
  EXPECT_EQ(r.rc, 0);
  // Compares the pointers, not the contents: the block must still refer to the caller's own array.
  EXPECT_EQ(b.msg, msg);
  EXPECT_EQ(b.msg_len, 3);
  dbc_block_reset(&b, EXE_SYSTEM);
  r = run_exchange(b, wire().u16(2).raw("ok").u32(0).b);
  // The answer is not copied for the caller; msg points into the shared reply buffer, so a later
  // reply can overwrite it.
  EXPECT_EQ(b.msg, dbc_reply_buffer);
  EXPECT_EQ(b.msg_len, 2);
  for (uint32_t len : {4096u, 4097u}) {
    dbc_block_reset(&b, EXE_SYSTEM);
    r = run_exchange(b, wire().u16(len).fill(len, 'x').u32(0).b);
    EXPECT_EQ(r.rc, len == 4096 ? 0 : -2) << len;
  }
}

TEST_F(Codec, ShortAndMissingReplies) {
  dbc_request_block b;
  for (int type = 0; type < DBC_NTYPES; type++) {
    // SQL_MESSAGE without its callbacks fails with -1 before anything is sent, as the next test
    // shows, so it cannot give the -2 expected here.
    if (type == DD_INFO_TABLE || type == SQL_MESSAGE) continue;
    dbc_block_reset(&b, type);
    // Two zero bytes are half of a 32-bit word, or, for a reply such as EXE_ROW_CNTR's, a complete
    // length of 0 with the return value missing.
    auto r = run_exchange(b, wire().u16(0).b);
    EXPECT_EQ(r.rc, -2) << dbc_request_name(type);
  }
}

TEST_F(Codec, SqlMessageNeedsItsViewCodec) {
  dbc_request_block b;
  dbc_block_reset(&b, SQL_MESSAGE);
  auto r = run_exchange(b, wire().u32(5).b);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_TRUE(r.sent.empty()) << "nothing is sent without a view message";
  dbc_block_reset(&b, SQL_MESSAGE);
  b.part = write_view;
  // Runs after the view number has been read, so the first byte it sees is 222.
  b.reply_part = [](al_stream* s, dbc_request_block*, void*) { return sgetc(s) == 222 ? 0 : -1; };
  r = run_exchange(b, wire().u32(5).u8(222).b);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(b.view_id, 5u);
}

TEST_F(Codec, NothingIsSentBeforeTheCodecIsInstalled) {
  // Undoes the installation made by SetUp; the next test's SetUp puts the codec back.
  dbc_reset_codec();
  dbc_request_block b;
  dbc_block_reset(&b, DET_SERVER);
  auto r = run_exchange(b, wire().u32(0).b);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(kdm_errno, 215);
  EXPECT_TRUE(r.sent.empty());
}

// The driver's reply writers against the client's decoders.
TEST_F(Codec, DriverRepliesDecode) {
  std::vector<dbc_changed_table> list = {{"qacus100", 100, 1, 5}};
  dbc_request_block d;
  dbc_block_reset(&d, EXE_DB_CNTR);
  d.action = 1;
  d.audit[0] = 7;
  d.audit[1] = 8;
  d.audit[2] = 9;
  d.changed = &list;
  bytes reply = written([&](al_stream* s) { ASSERT_EQ(dbd_write_reply(&d, s), 0); });
  std::vector<dbc_changed_table> got;
  dbc_request_block b;
  b.changed = &got;
  dbc_block_reset(&b, EXE_DB_CNTR);
  // The reply does not say which action it answers, so the client's block must carry the same
  // action for the audit words and table list to be expected.
  b.action = 1;
  EXPECT_EQ(run_exchange(b, reply).rc, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].count, 5u);
  EXPECT_EQ(b.audit[2], 9u);

  uint8_t missing[20];
  // Two ten-byte records with companies 5 and 256. The length is given because the zero bytes
  // inside would end a string copy early.
  std::memcpy(missing, "qacus100\x00\x05qaord100\x01\x00", 20);
  dbc_block_reset(&d, EXE_ROW_CNTR);
  d.retval = 513;
  d.missing = missing;
  d.missing_n = 2;
  reply = written([&](al_stream* s) { dbd_write_reply(&d, s); });
  // A failed row request still starts with a row length, here 0, before the return value and the
  // list.
  EXPECT_EQ(reply, wire().u16(0).u32(513).u32(2).raw(bytes(missing, missing + 20)).b);
  dbc_block_reset(&d, EXE_UPDATE);
  d.retval = 520;
  d.upd_err = 100;
  std::strcpy(d.upd_table, "qacus100");
  d.upd_compnr = 3;
  d.upd_extra = "k";
  reply = written([&](al_stream* s) { dbd_write_reply(&d, s); });
  EXPECT_EQ(reply, wire().u32(520).u32(100).raw("qacus100").u16(3).u32(1).raw("k").b);
}

// A request whose body fails is taken back out of the write buffer, so the
// next request reaches the driver alone.
TEST_F(Codec, FailedRequestLeavesNothingBehind) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A buffered stream over a pipe holds the bytes back until the flush, so a failed request can
  // still be withdrawn.
  al_stream* wr = sfdopen(fds[1], "w", 0, 4096, nullptr);
  ASSERT_NE(wr, nullptr);
  dbc_request_block b;
  dbc_block_reset(&b, PERMISSION);
  b.part = [](al_stream* s, dbc_request_block*, void*) {
    // Fails only after writing, so there is a type byte and a short in the buffer to take back.
    sput_short(s, 9);
    return -1;
  };
  EXPECT_EQ(dbc_encode(&b, wr), -1);
  dbc_block_reset(&b, DET_SERVER);
  EXPECT_EQ(dbc_encode(&b, wr), 0);
  sflush(wr);
  sclose(wr);
  uint8_t got[16];
  // Leftovers would make this four bytes: the PERMISSION type, the short and the DET_SERVER type.
  // The buffer has room to show them.
  ssize_t n = read(fds[0], got, sizeof got);
  close(fds[0]);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(got[0], DET_SERVER);
}
