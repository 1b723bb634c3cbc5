// Shared by the ordered reads and the reference query: the row buffer that
// fetched t.* rows are copied into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/lib/qp/qp_sql.h"

// Swaps the host-variable callbacks of the call interface for ours and
// makes `row` the buffer of fetched rows (at most `room` bytes); the
// destructor puts back the callbacks and the buffer it found, on every way
// out of the caller (returns, errors and unwinding alike).
class row_sink {
 public:
  row_sink(uint8_t* row, size_t room);
  ~row_sink();
  row_sink(const row_sink&) = delete;
  row_sink& operator=(const row_sink&) = delete;

  static uint8_t* g_row;
  static size_t g_room;

 private:
  uint8_t* row_;
  size_t room_;
  sql_func create_ = nullptr;
  sql_func put_ = nullptr;
};
