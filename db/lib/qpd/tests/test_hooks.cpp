// The hooks the dictionary fills: an object's domain lengths, a process's
// domain set, the domain bounds of variables, the key matching of table
// records between processes, and the start-up's hook.
#include "db/lib/qpd/qpd_hooks.h"

#include "builtins/bi_proc.h"
#include "db/lib/qpd/tests/dd_fixture.h"
#include "logic/mir/mir/mr_link.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_start.h"
#include "logic/mir/mir/mr_symbol.h"

namespace {

symbol* fake_record(process_record*, const char*) { return nullptr; }
bool fake_permission(const char*) { return false; }

class Hooks : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    // Entries that others filled before must survive the installation.
    bi_dict_hooks d = bi_proc_get_dict();
    d.table_record = fake_record;
    bi_proc_set_dict(d);
    link_services ls = link_get_services();
    ls.lib_permission = fake_permission;
    link_set_services(ls);
    dd_install_hooks(nullptr);
  }
  void TearDown() override {
    bi_proc_set_dict({});
    link_set_services({});
    object_set_services({});
    minsym_set_services({});
    DictTest::TearDown();
  }
};

TEST_F(Hooks, KeepTheOtherEntries) {
  EXPECT_EQ(bi_proc_get_dict().table_record, fake_record);
  EXPECT_EQ(link_get_services().lib_permission, fake_permission);
}

TEST_F(Hooks, ObjectDomainsAndDomainSets) {
  int32_t length = 0, type = 0;
  ASSERT_TRUE(object_get_services().find_domain("qaname", &length, &type));
  EXPECT_EQ(length, 30);
  EXPECT_EQ(type, DD_STRING);
  ASSERT_TRUE(object_get_services().find_domain("qamb", &length, &type));
  EXPECT_EQ(type, DD_MBSTRING);
  EXPECT_FALSE(object_get_services().find_domain("qanosuch", &length, &type));
  EXPECT_EQ(dd_find_domain_cached("qbid"), nullptr);
  link_get_services().load_domain_set("qbwhatever");
  EXPECT_NE(dd_find_domain_cached("qbid"), nullptr) << "the package of the process's domain is loaded";
}

TEST_F(Hooks, DomainBoundsOfVariables) {
  const minsym_services& ms = minsym_get_services();
  minsym_domain d{};
  symbol column{};
  column.name = "qacus100.status";
  ASSERT_TRUE(ms.domain_of(&column, nullptr, &d));
  EXPECT_EQ(d.type, DD_ENUM);
  EXPECT_EQ(d.enum_low, 1);
  EXPECT_EQ(d.enum_high, 5);
  ASSERT_TRUE(ms.domain_of(nullptr, "qaflags", &d));
  EXPECT_EQ(d.type, DD_SET);
  EXPECT_EQ(d.set_bits, 7);
  ASSERT_TRUE(ms.domain_of(nullptr, "qacode", &d));
  EXPECT_EQ(d.length, 8);
  EXPECT_EQ(d.conversion, 2) << "to upper case";
  symbol plain{};
  plain.name = "counter";
  EXPECT_FALSE(ms.domain_of(&plain, nullptr, &d));
  column.name = "qaord110.olkey";
  EXPECT_FALSE(ms.domain_of(&column, nullptr, &d)) << "a combined column has no domain";
  EXPECT_FALSE(ms.domain_of(nullptr, "qanosuch", &d));
}

TEST_F(Hooks, KeyMatchingBetweenTables) {
  const bi_dict_hooks& h = bi_proc_get_dict();
  std::vector<std::string> cols;
  EXPECT_EQ(h.first_key_columns("qaord110", &cols), 0);
  EXPECT_EQ(cols, std::vector<std::string>{"olkey"});
  EXPECT_EQ(h.first_key_columns("qzrow100", &cols), -1) << "no keys";
  EXPECT_EQ(h.first_key_columns("qznon100", &cols), -1);
  h.column_parts("qaord110", "olkey", &cols);
  EXPECT_EQ(cols, (std::vector<std::string>{"order", "line"}));
  h.column_parts("qaord110", "item", &cols);
  EXPECT_EQ(cols, std::vector<std::string>{"item"});
  using pairs = std::vector<std::pair<std::string, std::string>>;
  pairs p;
  // The field refers to the other table's key.
  h.match_columns("qaord100", "cust", "qacus100", &p);
  EXPECT_EQ(p, (pairs{{"cust", "code"}}));
  // Without the field: the first reference of the table to the other one.
  h.match_columns("qaord100", "odate", "qacus100", &p);
  EXPECT_EQ(p, (pairs{{"agent", "code"}}));
  // The other direction: the other table refers to this one's key.
  dd_set_mode(4);
  h.match_columns("qacus100", "", "qaord100", &p);
  EXPECT_EQ(p, (pairs{{"code", "agent"}}));
  h.match_columns("qacus100", "", "qbitm100", &p);
  EXPECT_EQ(p, pairs{});
}

TEST_F(Hooks, StartUpHook) {
  mr_start_hooks start{};
  dd_install_hooks(&start);
  ASSERT_EQ(start.init_dd, dd_start);
  dd_forget_all();
  start.init_dd();
  EXPECT_EQ(dd_mode_word(), uint32_t(DD_MODE_INIT | DD_TAG_CURRENT | DD_MODE_REFERRERS));
  EXPECT_NE(dd_read_table("qacus100"), nullptr);
}

}  // namespace
