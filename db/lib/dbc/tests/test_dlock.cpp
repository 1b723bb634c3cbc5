// The store of delayed-lock copies on one table attachment of qacus100.
#include <cstring>
#include <string>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/dbc/kdm_dlock.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/mal.h"

namespace {

// The fixture links the structures by hand instead of opening a database: transaction to session
// to table attachment, with pointers back, and a cursor on top. put_dlock and get_dlock enter at
// the cursor, while release_trans_dlocks enters at the transaction and finds the store by walking
// its sessions and their tables. A link missing in either direction therefore breaks one of the
// two paths.
class Dlock : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dd = dd_read_table("qacus100");
    ASSERT_NE(dd, nullptr);
    key = kdm_table_key{nullptr, dd, 100};
    att.key = &key;
    att.session = &session;
    session.trans = &trans;
    trans.sessions = &session;
    session.tables = &att;
    state.logical = 100;
    cur.att = &att;
    cur.state = &state;
    // 255 is the value that passes the cursor check; ABrokenCursorStillReleasesTheStores sets 0 to
    // make that check fail.
    cur.valid = 255;
  }
  void TearDown() override {
    // The transaction's release comes first, since it goes through the attachment to empty the
    // store; only then is the store itself freed. The base fixture is torn down last, because dd
    // was read after its set-up.
    release_trans_dlocks(&trans);
    free_dlock_store(&att);
    DictTest::TearDown();
  }
  // Builds a full row from the table's default row, with code and name padded with blanks to their
  // column size. The texts are copied without a length check, so they must fit their columns.
  std::vector<uint8_t> row(const std::string& code, const std::string& name) {
    // int_len also covers the hidden header, which starts at real_len; a later test writes an id
    // there.
    std::vector<uint8_t> r(dd->defrow, dd->defrow + dd->int_len);
    dd_column* c = dd_find_column("qacus100.code");
    std::memset(&r[c->offset], ' ', c->size);
    std::memcpy(&r[c->offset], code.data(), code.size());
    dd_column* n = dd_find_column("qacus100.name");
    std::memset(&r[n->offset], ' ', n->size);
    std::memcpy(&r[n->offset], name.data(), name.size());
    return r;
  }
  // The row starts 8 bytes into an entry, so column offsets count from there. Exactly five
  // characters are returned, which is why the names compared here have five, as in "dave " with
  // its blank.
  std::string name_in(const uint8_t* entry) {
    dd_column* n = dd_find_column("qacus100.name");
    return std::string(reinterpret_cast<const char*>(entry + 8 + n->offset), 5);
  }
  kdm_dlock_store* store() { return static_cast<kdm_dlock_store*>(att.dlock); }

  dd_table* dd = nullptr;
  kdm_table_key key{};
  dbc_transaction trans;
  dbc_session session;
  kdm_attachment att{};
  kdm_state state{};
  kdm_ccursor cur{};
};

TEST_F(Dlock, TheSameRowKeepsItsIdAndTheLatestCopy) {
  // The row is a temporary that dies at the end of this statement, so what get_dlock returns later
  // has to be the store's own copy.
  int32_t a = put_dlock(&cur, row("c1", "alice").data());
  int32_t b = put_dlock(&cur, row("c2", "bobby").data());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // Only the key decides whether a row is the same: c1 with another name gets id 1 again, the
  // count stays 2, and the name in the copy is replaced.
  EXPECT_EQ(put_dlock(&cur, row("c1", "carol").data()), 1);
  EXPECT_EQ(store()->count, 2);
  uint8_t* e = get_dlock(&cur, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(name_in(e), "carol");
  // The next new row takes the slot the repeated read left unused.
  EXPECT_EQ(put_dlock(&cur, row("c3", "dave ").data()), 3);
  ASSERT_NE(get_dlock(&cur, 3), nullptr);
  EXPECT_EQ(name_in(get_dlock(&cur, 3)), "dave ");
}

TEST_F(Dlock, BlocksAndTheBlockArrayGrow) {
  // A block holds ten copies, so ids 1 to 10 fill the first one and the second is not yet
  // allocated.
  for (int i = 1; i <= 10; i++) ASSERT_EQ(put_dlock(&cur, row("k" + std::to_string(i), "x").data()), i);
  EXPECT_EQ(store()->blocks[1], nullptr);
  ASSERT_EQ(put_dlock(&cur, row("k11", "x").data()), 11);
  EXPECT_NE(store()->blocks[1], nullptr) << "the eleventh copy opens the second block";
  for (int i = 12; i <= 80; i++) ASSERT_EQ(put_dlock(&cur, row("k" + std::to_string(i), "x").data()), i);
  // Eight blocks of ten are exactly full at 80 copies, so the array of block pointers grows only
  // with the 81st, from 8 to 16.
  EXPECT_EQ(store()->capacity, 8);
  ASSERT_EQ(put_dlock(&cur, row("k81", "x").data()), 81);
  EXPECT_EQ(store()->capacity, 16);
  // The index was rebuilt along the way; every copy is still found by key.
  EXPECT_GT(store()->nbuckets, 13u);
  // The step of 8 visits ids 1, 9, 17 and so on up to 81, touching old and new blocks alike. A key
  // lost in a rebuild would get a new id and raise the count above 81.
  for (int i = 1; i <= 81; i += 8) EXPECT_EQ(put_dlock(&cur, row("k" + std::to_string(i), "y").data()), i);
  EXPECT_EQ(store()->count, 81);
}

TEST_F(Dlock, IdsGoOnAfterAReleaseAndOldIdsAreRefused) {
  ASSERT_EQ(put_dlock(&cur, row("c1", "a").data()), 1);
  ASSERT_EQ(put_dlock(&cur, row("c2", "b").data()), 2);
  release_dlocks(&att);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_dlock(&cur, 2), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kdm_errno, 206);
  // The start is the last id given out before the release, so valid ids begin one above it: with
  // start 2, the next copy is 3.
  EXPECT_NE(err.find("Illegal id 2 (start 2)"), std::string::npos) << err;
  EXPECT_EQ(put_dlock(&cur, row("c1", "a").data()), 3) << "the same row, a new id";
  testing::internal::CaptureStderr();
  // With one copy after start 2, only id 3 is valid: 1 lies below the range and 4 above it. The
  // capture just keeps the messages out of the test output.
  EXPECT_EQ(get_dlock(&cur, 1), nullptr);
  EXPECT_EQ(get_dlock(&cur, 4), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(get_dlock(&cur, 3), nullptr);
}

TEST_F(Dlock, AnUpdatedCopyIsFoundUnderItsNewKey) {
  ASSERT_EQ(put_dlock(&cur, row("c1", "alice").data()), 1);
  uint8_t* e = get_dlock(&cur, 1);
  ASSERT_NE(e, nullptr);
  // The update changes the key as well as the name, so the copy has to move in the index while
  // keeping id 1. Both sides are checked below: z9 finds id 1, and c1 counts as a new row.
  ASSERT_EQ(update_dlock(&cur, e, row("z9", "after").data()), 0);
  EXPECT_EQ(put_dlock(&cur, row("z9", "again").data()), 1);
  EXPECT_EQ(put_dlock(&cur, row("c1", "fresh").data()), 2) << "the old key is gone";
  EXPECT_EQ(put_or_update_dlock(&cur, row("c1", "other").data(), 2), 2);
  EXPECT_EQ(name_in(get_dlock(&cur, 2)), "other");
  // The id in the row's hidden header names its copy.
  std::vector<uint8_t> r = row("c1", "");
  dd_put_be32(&r[dd->real_len], 2);
  uint8_t* found = nullptr;
  ASSERT_EQ(get_dlock_row(&cur, r.data(), &found), 0);
  EXPECT_EQ(found, get_dlock(&cur, 2));
  // Stored as 0xFFFFFFFB, which is -5 when read as a signed 32-bit id. It is refused with an error
  // and no copy is looked up.
  dd_put_be32(&r[dd->real_len], uint32_t(-5));
  EXPECT_EQ(get_dlock_row(&cur, r.data(), &found), -1);
  EXPECT_EQ(kdm_errno, 517);
}

// The copies live in a heap of the transaction, made by the first copy and
// destroyed with the transaction's locks; the next copy makes a new one.
TEST_F(Dlock, CopiesLiveInTheHeapOfTheTransaction) {
  EXPECT_EQ(trans.dlock_heap, 0u);
  ASSERT_EQ(put_dlock(&cur, row("c1", "alice").data()), 1);
  uint32_t heap = trans.dlock_heap;
  ASSERT_NE(heap, 0u);
  int32_t used = mal_heap_used(heap);
  for (int i = 2; i <= 30; i++) ASSERT_EQ(put_dlock(&cur, row("k" + std::to_string(i), "x").data()), i);
  EXPECT_GT(mal_heap_used(heap), used) << "the blocks and the index grow in it";
  // The state is made to look as if the cursor stood on locked copy 30, and the cursor is hung on
  // the attachment so that the release can reach it. The release must clear the id and both lock
  // bits but leave KDM_RS_CURRENT.
  state.dlock_id = 30;
  state.row_state = KDM_RS_DLOCK | KDM_RS_LOCKED | KDM_RS_CURRENT;
  att.open = &cur;
  release_trans_dlocks(&trans);
  att.open = nullptr;
  EXPECT_EQ(trans.dlock_heap, 0u);
  EXPECT_EQ(mal_heap_used(heap), -1) << "destroyed";
  EXPECT_EQ(state.dlock_id, 0);
  EXPECT_EQ(state.row_state, uint32_t(KDM_RS_CURRENT));
  EXPECT_EQ(store()->blocks[0], nullptr);
  EXPECT_EQ(store()->buckets, nullptr);
  // The numbering outlives the heap: after 30 copies the same row gets 31, so an id from before
  // the release cannot name a newer copy.
  ASSERT_EQ(put_dlock(&cur, row("c1", "alice").data()), 31);
  EXPECT_NE(trans.dlock_heap, 0u);
  EXPECT_EQ(name_in(get_dlock(&cur, 31)), "alice");
}

// A broken cursor ends the reset of its session's cursors, yet the stores
// still let go of the heap.
TEST_F(Dlock, ABrokenCursorStillReleasesTheStores) {
  ASSERT_EQ(put_dlock(&cur, row("c1", "alice").data()), 1);
  cur.valid = 0;
  att.open = &cur;
  testing::internal::CaptureStderr();
  release_trans_dlocks(&trans);
  std::string err = testing::internal::GetCapturedStderr();
  att.open = nullptr;
  // The cursor is made valid and unhooked again before it is used for the next copy and before
  // TearDown runs the release once more.
  cur.valid = 255;
  EXPECT_NE(err.find("Cursor check in server"), std::string::npos) << err;
  EXPECT_EQ(trans.dlock_heap, 0u);
  EXPECT_EQ(store()->blocks[0], nullptr);
  EXPECT_EQ(put_dlock(&cur, row("c2", "bobby").data()), 2);
}

// Without a transaction there is no heap to keep copies in.
TEST_F(Dlock, NoTransactionNoCopies) {
  // The transaction is reached through the attachment's session, so clearing this one pointer is
  // enough to take it away. It is put back at the end for TearDown.
  att.session = nullptr;
  EXPECT_EQ(put_dlock(&cur, row("c1", "alice").data()), -1);
  EXPECT_EQ(kdm_errno, 517);
  att.session = &session;
}

TEST_F(Dlock, TheStartOfAnEmptyStoreCanBeSet) {
  set_dlock_start(&att, 500);
  EXPECT_EQ(put_dlock(&cur, row("c1", "a").data()), 500);
  // One copy exists by now, so the call has no effect and numbering goes on from 500 to 501
  // instead of jumping to 900.
  set_dlock_start(&att, 900);
  EXPECT_EQ(put_dlock(&cur, row("c2", "b").data()), 501) << "not while copies exist";
}

}  // namespace
