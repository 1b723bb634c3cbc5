// Key and column-list operations over rows of the fixture tables: lengths,
// gather and scatter, comparisons, expanded lists and reference routes.
#include <cmath>

#include "db/lib/qpd/tests/dd_fixture.h"
#include "general/lib/al_1/mal.h"

namespace {

// Exercises key and column-list operations on the fixture table qaord110, which SetUp loads and
// keeps in lines. Row tests build raw rows of int_len bytes, store values at the offsets the
// dictionary gives, and pass the rows to the gather, scatter and compare calls. List tests check
// how combined columns unfold and who owns the result. Route tests then follow the references from
// the lines to orders, customers, items and categories. Columns are looked up by full name through
// col().
class Keys : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    // In mode 4 a table load also brings in the tables that refer to it, as qacus100 brings in
    // qaord100 and qaord110.
    dd_set_mode(4);
    lines = dd_read_table("qaord110");
    // A fatal failure in SetUp keeps the test body from running, so the tests use lines without
    // checking it again.
    ASSERT_NE(lines, nullptr) << log_text();
  }
  dd_column* col(const char* name) {
    dd_column* c = dd_find_column(name);
    // EXPECT reports an unknown name but does not stop the test, so the null still reaches the
    // caller.
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  dd_table* lines = nullptr;
};

TEST_F(Keys, LengthsAndMembership) {
  dd_key* k2 = dd_find_key(lines, 2);
  ASSERT_NE(k2, nullptr);
  // item (4) and lb, a combined column of line (2) and batch (3).
  EXPECT_EQ(dd_columns_length(k2->parts), 9);
  EXPECT_EQ(dd_columns_length(dd_find_key(lines, 1)->parts), 6);
  // The table's key length is that of its longest key: 9 out of 6 and 9, not their sum.
  EXPECT_EQ(dd_key_length(lines), 9);
  EXPECT_EQ(dd_key_length(dd_read_table("qzrow100")), 0);
  // Column lists end in a null pointer, so this one is empty.
  dd_column* none[] = {nullptr};
  EXPECT_EQ(dd_columns_length(none), 0);
  EXPECT_EQ(dd_column_in_list(k2->parts, col("qaord110.batch")), 1) << "a child of a combined part";
  EXPECT_EQ(dd_column_in_list(k2->parts, col("qaord110.item")), 1);
  EXPECT_EQ(dd_column_in_list(k2->parts, col("qaord110.order")), 0);
}

TEST_F(Keys, GatherAndScatterAKey) {
  dd_key* k2 = dd_find_key(lines, 2);
  std::vector<uint8_t> row(size_t(lines->int_len), 0);
  auto put = [&](const char* name, const char* bytes, size_t n) {
    std::memcpy(row.data() + col(name)->offset, bytes, n);
  };
  put("qaord110.item", "\x00\x00\x01\x02", 4);
  put("qaord110.line", "\x00\x07", 2);
  put("qaord110.batch", "B12", 3);
  uint8_t key[16];
  uint8_t* end = dd_gather_columns(key, row.data(), k2);
  ASSERT_EQ(end - key, 9);
  // The literal is split before B12 because a hex escape swallows all hex digits that follow it.
  // The explicit length 9 keeps the zero bytes, at which a plain C string would end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 9), std::string("\x00\x00\x01\x02\x00\x07" "B12", 9));
  // The filler 0xEE shows which bytes scatter leaves alone.
  std::vector<uint8_t> back(row.size(), 0xEE);
  // Scatter returns the position reached in the key, not in the row, so calls can be chained over
  // one key buffer.
  EXPECT_EQ(dd_scatter_columns(back.data(), key, k2), key + 9);
  for (const char* name : {"qaord110.item", "qaord110.line", "qaord110.batch"}) {
    const dd_column* c = col(name);
    EXPECT_EQ(std::memcmp(back.data() + c->offset, row.data() + c->offset, c->size), 0) << name;
  }
  EXPECT_EQ(back[col("qaord110.order")->offset], 0xEE) << "only the key's columns are written";
  dd_column* list[] = {col("qaord110.batch"), col("qaord110.item"), nullptr};
  // A plain list is gathered in its own order: batch first with 3 bytes, then item with 4, making
  // 7.
  end = dd_gather_list(key, row.data(), list);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), size_t(end - key)), std::string("B12\x00\x00\x01\x02", 7));
}

TEST_F(Keys, CompareByType) {
  uint8_t a[16] = {}, b[16] = {};
  auto column = [](uint8_t type, uint16_t size) {
    dd_column c{};
    c.type = type;
    c.size = size;
    c.dept = 1;
    std::strcpy(c.name, "qzcmp100.vv");
    return c;
  };
  // Values stand as they are stored, integers with the high byte first: the dates are 256 and 255.
  // Byte 200 must rank above 7, so bytes compare unsigned; as a signed byte 200 would be -56.
  struct {
    uint8_t type;
    uint16_t size;
    std::vector<uint8_t> x, y;
    int want;
  } cases[] = {
      {DD_BYTE, 1, {200}, {7}, 1},
      {DD_ENUM, 1, {1}, {1}, 0},
      {DD_SHORT, 2, {0xFF, 0xFE}, {0x00, 0x01}, -1},  // -2 < 1
      {DD_LONG, 4, {0x80, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF}, -1},
      {DD_DATE, 4, {0, 0, 1, 0}, {0, 0, 0, 0xFF}, 1},
      {DD_SET, 4, {0, 0, 0, 4}, {0, 0, 0, 4}, 0},
      {DD_STRING, 4, {'a', 'b', 'c', ' '}, {'a', 'b', 'c', ' '}, 0},
      {DD_STRING, 3, {'a', 'b', 'c'}, {'a', 'b', 'd'}, -1},
  };
  for (const auto& c : cases) {
    dd_column col = column(c.type, c.size);
    // Just the column's bytes are replaced. What earlier cases left behind them in the 16-byte
    // buffers must not influence the result.
    std::memcpy(a, c.x.data(), c.x.size());
    std::memcpy(b, c.y.data(), c.y.size());
    EXPECT_EQ(_compare_cols(a, b, &col), c.want) << int(c.type);
    // Swapping the operands must give exactly the negated result, which also catches a compare
    // that ignores one side.
    EXPECT_EQ(_compare_cols(b, a, &col), -c.want) << int(c.type);
  }
  dd_column d = column(DD_DOUBLE, 8);
  dd_put_double(a, -1.5);
  dd_put_double(b, 2.0);
  EXPECT_EQ(_compare_cols(a, b, &d), -1);
  // NaN is neither below nor above a number, so the result is 0, the same as for equal values.
  dd_put_double(b, std::nan(""));
  EXPECT_EQ(_compare_cols(a, b, &d), 0) << "unordered";
  dd_column f = column(DD_FLOAT, 4);
  dd_put_float(a, 3.5f);
  dd_put_float(b, -0.25f);
  EXPECT_EQ(_compare_cols(a, b, &f), 1);
  // Type 0 is unknown. The buffers still hold 3.5 and -0.25, yet the columns count as equal and
  // the log names the column and its type.
  dd_column odd = column(0, 4);
  EXPECT_EQ(_compare_cols(a, b, &odd), 0);
  EXPECT_TRUE(logged("Unknown type in compare_column qzcmp100.vv : 00")) << log_text();
}

TEST_F(Keys, CompareRowsByKey) {
  dd_key* k1 = dd_find_key(lines, 1);
  std::vector<uint8_t> x(size_t(lines->int_len), 0), y(x);
  dd_put_be32(x.data() + col("qaord110.order")->offset, 5);
  dd_put_be32(y.data() + col("qaord110.order")->offset, 5);
  dd_put_be16(x.data() + col("qaord110.line")->offset, 2);
  dd_put_be16(y.data() + col("qaord110.line")->offset, 3);
  EXPECT_LT(dd_compare_keys(x.data(), y.data(), k1), 0);
  dd_put_be32(x.data() + col("qaord110.order")->offset, 6);
  EXPECT_GT(dd_compare_keys(x.data(), y.data(), k1), 0);
  EXPECT_EQ(dd_compare_keys(x.data(), x.data(), k1), 0);
}

TEST_F(Keys, ExpandedLists) {
  // The extra place is for the null that ends the list.
  dd_column* buf[DD_MAX_LIST + 1];
  // ocomp holds order and the hidden _compnr: the hidden child is left out.
  dd_column** l = dd_single_column_list(col("qaord110.ocomp"), buf);
  ASSERT_EQ(l, buf);
  EXPECT_EQ(buf[0], col("qaord110.order"));
  EXPECT_EQ(buf[1], nullptr);
  // Without a buffer the list is allocated and belongs to the caller, who returns it with
  // mal_free. The combined part lb appears as its children line and batch.
  dd_column** k2 = dd_key_column_list(lines, 2, nullptr);
  ASSERT_NE(k2, nullptr);
  EXPECT_EQ(k2[0], col("qaord110.item"));
  EXPECT_EQ(k2[1], col("qaord110.line"));
  EXPECT_EQ(k2[2], col("qaord110.batch"));
  EXPECT_EQ(k2[3], nullptr);
  mal_free(k2);
  EXPECT_EQ(dd_key_column_list(lines, 7, buf), nullptr);
  dd_column** plain = dd_column_pointers(lines, nullptr);
  ASSERT_NE(plain, nullptr);
  int n = 0;
  for (; plain[n]; n++) {
    EXPECT_NE(plain[n]->type, DD_COMBINED);
    EXPECT_FALSE(plain[n]->flags & DDC_HIDDEN);
    if (n) {
      EXPECT_LE(plain[n - 1]->offset, plain[n]->offset);
    }
  }
  // The five are order, line, batch, item and qty; combined and hidden columns are left out.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(plain[0], col("qaord110.order"));
  mal_free(plain);
}

TEST_F(Keys, RoutesOfReferences) {
  dd_table* orders = dd_read_table("qaord100");
  dd_table* customers = dd_read_table("qacus100");
  dd_table* items = dd_read_table("qbitm100");
  ASSERT_TRUE(orders && customers && items);
  dd_reference* out[DD_MAX_ROUTE];
  // qaord100.agent and qaord100.cust refer to the customers directly; the
  // first reference in column order wins.
  EXPECT_EQ(dd_ref_route(orders, col("qacus100.name"), nullptr, out, DD_MAX_ROUTE, 1, 3), 1);
  EXPECT_EQ(out[0], dd_find_reference("qaord100.agent"));
  // The list names the column the route has to start with, which turns the choice from agent to
  // cust.
  dd_column* cust[] = {col("qaord100.cust"), nullptr};
  EXPECT_EQ(dd_ref_route(orders, col("qacus100.name"), cust, out, DD_MAX_ROUTE, 1, 3), 1);
  EXPECT_EQ(out[0], dd_find_reference("qaord100.cust"));
  // From the lines through the orders to the customers.
  EXPECT_EQ(dd_ref_route(lines, col("qacus100.code"), nullptr, out, DD_MAX_ROUTE, 1, 3), 2);
  // A route is stored from its end backwards: the hop into the customers comes first, the hop out
  // of the lines second.
  EXPECT_EQ(out[0], dd_find_reference("qaord100.cust"));
  EXPECT_EQ(out[1], dd_find_reference("qaord110.order"));
  EXPECT_EQ(dd_ref_route(lines, col("qacus100.code"), nullptr, out, DD_MAX_ROUTE, 1, 1), -1) << "too deep";
  // The customers refer to nothing.
  EXPECT_EQ(dd_ref_route(customers, col("qbitm100.id"), nullptr, out, DD_MAX_ROUTE, 1, 3), -1);
  // A path: the lines' item column.
  dd_column* path[] = {col("qaord110.item"), nullptr};
  EXPECT_EQ(dd_ref_route(lines, col("qbitm100.text"), path, out, DD_MAX_ROUTE, 1, 3), 1);
  EXPECT_EQ(out[0], dd_find_reference("qaord110.item"));

  dd_match_step steps[3];
  ASSERT_EQ(dd_match_key(lines, customers, nullptr, steps, 1, 3), 2);
  // Match steps run in travelling order, the reverse of the route array. Each holds the referring
  // column, the table it leads to and the mode of that reference.
  EXPECT_EQ(steps[0].column, col("qaord110.order"));
  EXPECT_EQ(steps[0].table, orders);
  EXPECT_EQ(steps[0].mode, 147);
  EXPECT_EQ(steps[1].column, col("qaord100.cust"));
  EXPECT_EQ(steps[1].table, customers);
  EXPECT_EQ(steps[1].mode, 4390);
  EXPECT_EQ(dd_match_key(customers, orders, nullptr, steps, 1, 3), -1);
}

TEST_F(Keys, ACycleEndsItsStep) {
  // qbcat100.parent refers to its own table, and qbitm100.cat to it.
  dd_table* cats = dd_read_table("qbcat100");
  ASSERT_NE(cats, nullptr);
  // The node's incoming references stand in the same order as the table's refcs.
  dd_table_node* node = dd_find_table_node("qbcat100");
  ASSERT_EQ(cats->nrefc, 2);
  ASSERT_EQ(node->incoming[0], dd_find_reference("qbcat100.parent"));
  ASSERT_EQ(node->incoming[1], dd_find_reference("qbitm100.cat"));
  // Met again on the way, the self-reference ends the step at once, though
  // the slot after it would have led on.
  dd_reference* out[4];
  // Marks the self-reference as already used on this route; the remaining slots are null.
  dd_reference* visited[4] = {node->incoming[0]};
  // An impossibly long best length: that it is still 99 afterwards proves that no route was
  // recorded.
  int best = 99;
  EXPECT_EQ(dd_ref_route_step(out, col("qaord110.item"), cats->pk_column, 1, &best, visited, 3), 0);
  EXPECT_EQ(best, 99);
  // The whole search still finds the route through qbitm100.
  EXPECT_EQ(dd_ref_route(lines, cats->pk_column, nullptr, out, 4, 1, 3), 2);
  EXPECT_EQ(out[0], dd_find_reference("qbitm100.cat"));
  EXPECT_EQ(out[1], dd_find_reference("qaord110.item"));
}

}  // namespace
