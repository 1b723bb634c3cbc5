// DD_INFO_TABLE bodies from the dictionary kit of the dictionary tests,
// read back by the driver's reader.
#include <gtest/gtest.h>

#include <cstring>

#include "db/lib/dbc/dbc_ddinfo.h"
#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/tests/codec_util.h"
#include "db/lib/qpd/tests/dd_fixture.h"

namespace {

class DdInfo : public DictTest {
 protected:
  dbc_dd_info round_trip(const char* table, uint16_t compnr, bool norefs, bytes* body = nullptr) {
    dd_table* t = dd_read_table(table);
    EXPECT_NE(t, nullptr) << table;
    dbc_dd_info info;
    if (!t) return info;
    bytes b = written([&](al_stream* s) { EXPECT_EQ(dbc_write_dd_info(s, t, compnr, norefs), 0); });
    if (body) *body = b;
    reader r(b);
    EXPECT_EQ(dbc_read_dd_info(r.s, &info), 0);
    EXPECT_EQ(sgetc(r.s), -1) << "bytes left over";
    return info;
  }
};

const dbc_dd_column* by_name(const dbc_dd_info& info, const char* name) {
  for (const auto& c : info.columns)
    if (c.name == name) return &c;
  return nullptr;
}

TEST_F(DdInfo, PlainColumnsKeysAndCombinedParts) {
  bytes body;
  dbc_dd_info info = round_trip("qaord100", 100, false, &body);
  dd_table* t = dd_read_table("qaord100");
  // Header: the name with its NUL, then P, C, K, W and the company.
  ASSERT_GE(body.size(), 19u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(body.data())), "qaord100");
  EXPECT_STREQ(info.table, "qaord100");
  EXPECT_EQ(info.compnr, 100);
  // Plain columns in offset order, the combined one apart.
  ASSERT_EQ(info.columns.size(), 6u);
  for (size_t i = 1; i < info.columns.size(); i++) EXPECT_LT(info.columns[i - 1].offset, info.columns[i].offset);
  for (const auto& c : info.columns) {
    std::string full = std::string("qaord100.") + c.name;
    dd_column* dc = dd_find_column(full.c_str());
    ASSERT_NE(dc, nullptr) << full;
    EXPECT_EQ(c.size, dc->size);
    EXPECT_EQ(c.type, dc->type);
  }
  // The combined column and the keys' index columns, each with its parts.
  const dbc_dd_parts* custdate = nullptr;
  for (const auto& c : info.combined)
    if (c.name == "custdate") custdate = &c;
  ASSERT_NE(custdate, nullptr);
  ASSERT_EQ(custdate->parts.size(), 2u);
  EXPECT_EQ(info.columns[custdate->parts[0]].name, "cust");
  EXPECT_EQ(info.columns[custdate->parts[1]].name, "odate");
  // Key 2 is the combined column, expanded to its parts.
  ASSERT_EQ(info.keys.size(), size_t(t->nkeys));
  EXPECT_EQ(info.keys[0].nr, 1);
  ASSERT_EQ(info.keys[0].parts.size(), 1u);
  EXPECT_EQ(info.columns[info.keys[0].parts[0]].name, "ordno");
  EXPECT_EQ(info.keys[1].dupl, 1);
  EXPECT_EQ(info.keys[1].parts, custdate->parts);
  // Both references of the table go out as from-references.
  ASSERT_EQ(info.from_refs.size(), 2u);
  for (const auto& r : info.from_refs) EXPECT_EQ(r.to.substr(0, 8), "qacus100");
}

TEST_F(DdInfo, NoReferenceCheckModeSendsNoReferences) {
  dbc_dd_info info = round_trip("qaord100", 0, true);
  EXPECT_TRUE(info.from_refs.empty());
  EXPECT_TRUE(info.to_refs.empty());
  EXPECT_EQ(info.refby, 0);
}

TEST_F(DdInfo, GroupsAreTranslatedToPlainPositions) {
  dbc_dd_info info = round_trip("qaord110", 0, false);
  dd_table* t = dd_read_table("qaord110");
  ASSERT_NE(t->groups, nullptr);
  ASSERT_FALSE(info.groups.empty());
  EXPECT_EQ(info.groups[0], t->groups[0]);
  size_t w = 1;
  for (uint16_t g = 0; g < info.groups[0]; g++) {
    uint16_t n = info.groups[w++];
    for (uint16_t i = 0; i < n; i++, w++) {
      uint16_t pos = info.groups[w];
      ASSERT_LT(pos, info.columns.size());
      EXPECT_EQ(std::string("qaord110.") + info.columns[pos].name, t->columns[t->groups[w]].name);
    }
  }
  EXPECT_EQ(w, info.groups.size());
}

TEST_F(DdInfo, HiddenColumnsStayOut) {
  dbc_dd_info info = round_trip("qacus100", 0, false);
  EXPECT_EQ(by_name(info, "audit"), nullptr);
  EXPECT_NE(by_name(info, "Refcntu"), nullptr);
}

TEST_F(DdInfo, NewDictionaryNamesGetAnUpperCaseFirstLetter) {
  dd_set_mode(3);
  dd_table* t = dd_read_table("qbitm100");
  ASSERT_NE(t, nullptr);
  bytes b = written([&](al_stream* s) { dbc_write_dd_info(s, t, 0, false); });
  dd_set_mode(1);
  ASSERT_GE(b.size(), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data())), "Qbitm100");
}

TEST_F(DdInfo, DriverRefusesBrokenBodies) {
  bytes body;
  round_trip("qaord100", 0, false, &body);
  // Every cut of the body is refused.
  for (size_t n = 0; n < body.size(); n += 7) {
    reader r(bytes(body.begin(), body.begin() + long(n)));
    dbc_dd_info info;
    EXPECT_EQ(dbc_read_dd_info(r.s, &info), -1) << n;
  }
  // A part position beyond the plain columns is refused.
  wire w;
  w.raw("tabl0001").u8(0).u16(1).u16(1).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0);
  w.str("a").u16(4).u16(0).u8(3).u8(0).u8(1).u8(0).u8(0);
  w.str("comb").u16(1).u16(1);
  reader r(w.b);
  dbc_dd_info info;
  EXPECT_EQ(dbc_read_dd_info(r.s, &info), -1);
}

}  // namespace
