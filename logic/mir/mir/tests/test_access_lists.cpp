// Named lists, change checks and the small per-process helpers.
#include "logic/mir/mir/tests/test_access_harness.h"

#include "general/lib/al_1/al_cal.h"

namespace {

// Exercises three kinds of per-process data: a list whose entries are removed as they are taken,
// records that remember a variable's value to detect changes, and small date, type and exit-text
// helpers. The first two tests are sequences in which each step relies on what earlier ones left
// behind, so their lines cannot be reordered freely. Error codes are compared exactly, because
// they tell a missing list from a missing entry.
struct ListsTest : ::testing::Test {
  access_harness h;
};

TEST_F(ListsTest, NamedListSelectors) {
  named_list l{};
  struct Add {
    const char* data;
    const char* name;
    int32_t number, number2;
  } adds[] = {{"five", "n5", 1, 5}, {"three", nullptr, 2, 3}, {"one", "n1", 3, 1}, {"seven", "n7", 4, 7}};
  for (const Add& a : adds) ASSERT_EQ(named_list_append(&l, a.data, a.name, a.number, -1, a.number2, -1), 0);
  // Taking removes the entry, so the rows depend on their order. The second numbers are 5, 3, 1,
  // 7: selector -3 first takes "three", and when repeated takes "one". A positive selector needs
  // an exact match, so 7 finds "seven" and 9 nothing, and 0 takes the first entry left.
  struct Take {
    int32_t selector;
    int result;
    int32_t number;
    const char* data;
    const char* name;
  } takes[] = {
      {-3, 0, 2, "three", ""},  // first whose second number is at most 3
      {7, 0, 4, "seven", "n7"}, {9, -1, 0, "", ""}, {0, 0, 1, "five", "n5"}, {-3, 0, 3, "one", "n1"},
      {0, -1, 0, "", ""},
  };
  for (const Take& t : takes) {
    int32_t number = 0, length = -1;
    char data[16] = "", name[8] = "";
    EXPECT_EQ(named_list_take(&l, &number, data, sizeof data, name, sizeof name, t.selector, &length), t.result)
        << t.selector;
    if (t.result) continue;
    EXPECT_EQ(number, t.number);
    EXPECT_STREQ(data, t.data);
    EXPECT_STREQ(name, t.name);
    EXPECT_EQ(length, static_cast<int32_t>(strlen(t.data)));
  }
  EXPECT_EQ(l.first, nullptr);
  EXPECT_EQ(l.last, nullptr);
  // Binary data with its length, cut to the caller's buffer.
  ASSERT_EQ(named_list_append(&l, "ab\0cdef", nullptr, 0, -1, 0, 7), 0);
  char small[4];
  int32_t length;
  // The length returned is the stored 7, not the number of bytes copied. Of the 4 bytes in the
  // buffer the last is kept for a zero, so 'c' is dropped.
  ASSERT_EQ(named_list_take(&l, nullptr, small, sizeof small, nullptr, 0, 0, &length), 0);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::string(small, 4), std::string("ab\0\0", 4));
}

TEST_F(ListsTest, ChangeChecks) {
  process_record* p = h.proc.get();
  symbol* v = h.lng(1);
  symbol* s = h.str("abc", 4);
  change_check* rec = nullptr;
  EXPECT_EQ(change_check_remove(p, 0, v), -1);  // no list yet
  ASSERT_EQ(change_check_add(p, 0, v, &rec), 0);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(change_check_add(p, 0, s, nullptr), 0);
  EXPECT_EQ(change_check_test(p, 0, v, nullptr), 0);
  v->value.l = 2;
  EXPECT_EQ(change_check_test(p, 0, v, nullptr), 1);
  EXPECT_EQ(change_check_test(p, 0, v, rec), 0);  // the new value is saved
  // The record holds two copies, 1 and 2 by now, and the swap puts the older one back into the
  // variable.
  EXPECT_EQ(change_check_swap(p, 0, v, nullptr), 1);
  EXPECT_EQ(v->value.l, 1);  // back to the previous copy
  s->value.s[0] = 'x';
  EXPECT_EQ(change_check_test(p, 0, s, nullptr), 1);
  // The same address with another length is refused; other lists are separate.
  symbol* shorter = h.sym(SYMF_STRING);
  shorter->value.s = s->value.s;
  shorter->size = 2;
  EXPECT_EQ(change_check_add(p, 0, shorter, nullptr), -4);
  // An unused list gives -2 here, while removing from one gave -1 above.
  EXPECT_EQ(change_check_test(p, 1, v, nullptr), -2);
  EXPECT_EQ(change_check_add(p, 0, h.sym(SYMF_FUNCTION), nullptr), -3);
  EXPECT_EQ(change_check_remove(p, 0, v), 0);
  // The record of s is still in the list, so the answer is -2 for a missing entry, not -1 for a
  // missing list.
  EXPECT_EQ(change_check_remove(p, 0, v), -2);
  EXPECT_EQ(change_check_test(p, 0, v, nullptr), -2);
}

TEST_F(ListsTest, SmallHelpers) {
  int32_t day = date_to_daynum(2024, 5, 3);
  struct Case {
    int code;
    const char* text;
  } cases[] = {{1, "24:05:03"}, {2, "20240503"}, {3, "2024:05:03"}, {0, "240503"}, {9, "240503"}};
  // The unknown code 9 gives the same form as code 0.
  for (const Case& c : cases) {
    char buf[16];
    date_format_text(day, buf, c.code);
    EXPECT_STREQ(buf, c.text) << c.code;
  }
  struct Dom {
    int type;
    uint32_t flags;
  } doms[] = {{1, SYMF_LONG}, {12, SYMF_LONG}, {4, SYMF_DOUBLE}, {5, SYMF_DOUBLE}, {6, SYMF_STRING},
              {13, SYMF_COMBINED}, {14, SYMF_STRING | SYMF_TSS_STRING}, {0, 0}, {15, 0}};
  // A multibyte character set in use; in single-byte mode (the default
  // locale) the multibyte-string domain is a plain string.
  bool was = obj_st.single_byte;
  // This setting is global, so it is restored below. The checks in between are EXPECTs, which do
  // not leave the test early and skip that.
  obj_st.single_byte = false;
  for (const Dom& d : doms) EXPECT_EQ(domain_type_flags(d.type), d.flags) << d.type;
  obj_st.single_byte = true;
  EXPECT_EQ(domain_type_flags(14), SYMF_STRING);
  obj_st.single_byte = was;
  EXPECT_STREQ(get_exit_text(h.proc.get()), "");
  // The text has to come from this allocator because free_exit_text releases it.
  h.proc->exit_text = static_cast<char*>(proc_malloc_freeable(8));
  strcpy(h.proc->exit_text, "bye");
  EXPECT_STREQ(get_exit_text(h.proc.get()), "bye");
  free_exit_text(h.proc.get());
  EXPECT_EQ(h.proc->exit_text, nullptr);
}

}  // namespace
