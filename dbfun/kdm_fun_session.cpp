// The session dictionary's rows for the virtual machine: table ttadv999 of
// company 0, read by key in the run time's shared transaction. The row
// after one is the row whose key's last two digits are one higher (the
// rows of a text are numbered), so no ordered read is needed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/qpd.h"
#include "dbfun/kdm_fun.h"
#include "logic/mir/mir/mr_logon.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

constexpr int k_key = 30;

kdm_cursor* cursor = nullptr;
std::vector<uint8_t> row;
const dd_column* key_column = nullptr;
const dd_column* data_column = nullptr;
char last_key[k_key + 1];

int32_t pid() { return proces_header ? proces_header->pid : 0; }

int open_table() {
  dd_table* t = dd_read_table("ttadv999");
  key_column = dd_find_column("ttadv999.key");
  data_column = dd_find_column("ttadv999.data");
  if (!t || !key_column || !data_column || key_column->size < k_key) {
    mr_send_message(pid(), 3, "Can't open dd_table of ttadv999\n\r");
    return 513;
  }
  row.assign(static_cast<size_t>(t->int_len) + 1, 0);
  kdm_host_column whole{};
  whole.address = row.data();
  if (kdm_open(&cursor, "ttadv999", 0, &whole, 0, db_main_transaction()) != 0) {
    cursor = nullptr;
    int32_t err = kdm_errno;
    mr_send_message(pid(), 3, "kdm_errno %d on ttadv999\n\r", err);
    return err;
  }
  return 0;
}

int read_key(const char* key, const char** data) {
  uint8_t* k = row.data() + key_column->offset;
  std::memset(k, ' ', k_key);
  std::memcpy(k, key, std::min<size_t>(std::strlen(key), k_key));
  std::memcpy(last_key, k, k_key);
  last_key[k_key] = '\0';
  kdm_errno = 0;
  if (kdm_row_action(cursor, KDM_A_EQ, 0, 0) != 0 || kdm_errno) {
    int32_t err = kdm_errno ? kdm_errno : 111;
    if (err != 111) mr_send_message(pid(), 3, "kdm_errno %d on ttadv999\n\r", err);
    return err;
  }
  *data = reinterpret_cast<const char*>(row.data() + data_column->offset);
  return 0;
}

}  // namespace

int db_session_rows(int mode, const char* key, const char** data) {
  if (mode == 6) {
    if (cursor) kdm_close(cursor);
    cursor = nullptr;
    row.clear();
    return 0;
  }
  if (!cursor)
    if (int err = open_table(); err != 0) return err;
  if (mode == 2) return read_key(key, data);
  if (mode != 3) return 111;
  // The next row of a text: its number, the key's last two digits, one up.
  char next[k_key + 1];
  std::memcpy(next, last_key, sizeof next);
  int n = (next[k_key - 2] - '0') * 10 + (next[k_key - 1] - '0') + 1;
  if (next[k_key - 2] < '0' || next[k_key - 2] > '9' || next[k_key - 1] < '0' || next[k_key - 1] > '9' || n > 99)
    return 111;
  next[k_key - 2] = static_cast<char>('0' + n / 10);
  next[k_key - 1] = static_cast<char>('0' + n % 10);
  return read_key(next, data);
}
