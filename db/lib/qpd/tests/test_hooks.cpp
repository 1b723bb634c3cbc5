// The hooks the dictionary fills: an object's domain lengths, a process's
// domain set, the domain bounds of variables, the key matching of table
// records between processes, and the start-up's hook.
#include "db/lib/qpd/qpd_hooks.h"

#include "db/lib/qpd/tests/dd_fixture.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

// The dictionary's slots, as the database built-ins put them into the
// machine's table.
const mr_dict_hooks k_dict = {.find_domain = dd_domain_length,
                              .load_domain_set = dd_load_domain_set,
                              .domain_of = dd_domain_of,
                              .first_key_columns = dd_first_key_columns,
                              .match_columns = dd_match_columns,
                              .column_parts = dd_column_parts,
                              .start = dd_start};

class Hooks : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    mr_hooks h{};
    h.dict = &k_dict;
    mr_hooks_install(h);
  }
  void TearDown() override {
    mr_hooks_install({});
    DictTest::TearDown();
  }
};

TEST_F(Hooks, TheSlotsTheDictionaryLeavesKeepTheirDefaults) {
  process_record* none = nullptr;
  EXPECT_EQ(mr_dict_table_record(none, "qacus100.code"), nullptr);
  EXPECT_TRUE(mr_dict_lib_permission("anylib"));
}

TEST_F(Hooks, ObjectDomainsAndDomainSets) {
  int32_t length = 0, type = 0;
  ASSERT_TRUE(mr_dict_find_domain("qaname", &length, &type));
  EXPECT_EQ(length, 30);
  EXPECT_EQ(type, DD_STRING);
  ASSERT_TRUE(mr_dict_find_domain("qamb", &length, &type));
  EXPECT_EQ(type, DD_MBSTRING);
  EXPECT_FALSE(mr_dict_find_domain("qanosuch", &length, &type));
  EXPECT_EQ(dd_find_domain_cached("qbid"), nullptr);
  mr_dict_load_domain_set("qbwhatever");
  EXPECT_NE(dd_find_domain_cached("qbid"), nullptr) << "the package of the process's domain is loaded";
}

TEST_F(Hooks, DomainBoundsOfVariables) {
  minsym_domain d{};
  symbol column{};
  column.name = "qacus100.status";
  ASSERT_TRUE(mr_dict_domain_of(&column, nullptr, &d));
  EXPECT_EQ(d.type, DD_ENUM);
  EXPECT_EQ(d.enum_low, 1);
  EXPECT_EQ(d.enum_high, 5);
  ASSERT_TRUE(mr_dict_domain_of(nullptr, "qaflags", &d));
  EXPECT_EQ(d.type, DD_SET);
  EXPECT_EQ(d.set_bits, 7);
  ASSERT_TRUE(mr_dict_domain_of(nullptr, "qacode", &d));
  EXPECT_EQ(d.length, 8);
  EXPECT_EQ(d.conversion, 2) << "to upper case";
  symbol plain{};
  plain.name = "counter";
  EXPECT_FALSE(mr_dict_domain_of(&plain, nullptr, &d));
  column.name = "qaord110.olkey";
  EXPECT_FALSE(mr_dict_domain_of(&column, nullptr, &d)) << "a combined column has no domain";
  EXPECT_FALSE(mr_dict_domain_of(nullptr, "qanosuch", &d));
}

TEST_F(Hooks, KeyMatchingBetweenTables) {
  std::vector<std::string> cols;
  EXPECT_EQ(mr_dict_first_key_columns("qaord110", &cols), 0);
  EXPECT_EQ(cols, std::vector<std::string>{"olkey"});
  EXPECT_EQ(mr_dict_first_key_columns("qzrow100", &cols), -1) << "no keys";
  EXPECT_EQ(mr_dict_first_key_columns("qznon100", &cols), -1);
  mr_dict_column_parts("qaord110", "olkey", &cols);
  EXPECT_EQ(cols, (std::vector<std::string>{"order", "line"}));
  mr_dict_column_parts("qaord110", "item", &cols);
  EXPECT_EQ(cols, std::vector<std::string>{"item"});
  using pairs = std::vector<std::pair<std::string, std::string>>;
  pairs p;
  // The field refers to the other table's key.
  mr_dict_match_columns("qaord100", "cust", "qacus100", &p);
  EXPECT_EQ(p, (pairs{{"cust", "code"}}));
  // Without the field: the first reference of the table to the other one.
  mr_dict_match_columns("qaord100", "odate", "qacus100", &p);
  EXPECT_EQ(p, (pairs{{"agent", "code"}}));
  // The other direction: the other table refers to this one's key.
  dd_set_mode(4);
  mr_dict_match_columns("qacus100", "", "qaord100", &p);
  EXPECT_EQ(p, (pairs{{"code", "agent"}}));
  mr_dict_match_columns("qacus100", "", "qbitm100", &p);
  EXPECT_EQ(p, pairs{});
}

TEST_F(Hooks, StartUpHook) {
  dd_forget_all();
  mr_dict_start();
  EXPECT_EQ(dd_mode_word(), uint32_t(DD_MODE_INIT | DD_TAG_CURRENT | DD_MODE_REFERRERS));
  EXPECT_NE(dd_read_table("qacus100"), nullptr);
}

}  // namespace
