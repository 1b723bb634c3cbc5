// The audit notes of a commit.
#include "db/lib/dbc/kdm_audit.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/dbc/dbc.h"
#include "db/lib/dbc/dbc_logon.h"
#include "db/lib/dbc/kdm.h"
#include "db/lib/qpd/qpd.h"
#include "general/lib/al_1/al_chkpnt.h"
#include "general/lib/al_1/al_log.h"
#include "logic/mir/mir/mr_logon.h"

// Writes the audit rows of a transaction from its list of changed tables, then empties that list.
// write_audit_notes picks one of two layouts: a ttaud110 row for each entry, or ttaud100 rows with
// several entries packed into one text column. Both writers bind a process-wide buffer to a
// cursor, fill the fields that stay the same once, and insert one row after another. Failures
// inside the writers end as -1 with kdm_errno 254.
extern char dbc_user[9];

namespace {

constexpr int32_t k_audit_failed = 254;  // "Commit transaction has failed in the audit server"
constexpr int k_entry_width = 24;        // "%-8s%03d%03d%10d"
constexpr int k_tabi_max = 1024;

// Padded copy of a text into a string column.
void put_text(char* dst, size_t size, const char* text) {
  // A longer text is cut at size and a shorter one keeps the blanks set first; no terminator is
  // written. With size 8, "abc" becomes "abc" and five blanks.
  size_t n = std::min(size, std::strlen(text));
  std::memset(dst, ' ', size);
  std::memcpy(dst, text, n);
}

std::string table_of(const dbc_changed_table& e) {
  // The name may fill all 8 bytes without a terminator, hence strnlen. Only the first letter is
  // lowered.
  std::string name(e.name, strnlen(e.name, 8));
  if (!name.empty()) name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

void fill_trid(char* trid, const dbc_transaction* t) {
  char buf[32];
  // Two numbers of ten places make up the 20 bytes, the first padded with blanks and the second
  // with zeros: 12 and 345 give eight blanks, "12" and "0000000345".
  std::snprintf(buf, sizeof buf, "%10d%010d", int32_t(t->audit[0]), int32_t(t->audit[1]));
  put_text(trid, 20, buf);
}

// Logs the text and replaces whatever kdm_errno held with the audit error, so a caller that wants
// to report the earlier number must log it before.
int failed(const char* keyword, const char* text) {
  Log_mesg(LOG_HERE, keyword, 0, "%s", text);
  kdm_errno = k_audit_failed;
  return -1;
}

// The entries as the notes list them: the last of the commit answer first.
std::vector<dbc_changed_table> in_list_order(const dbc_transaction* t) {
  // Entries A, B, C come out as C, B, A. The result is a copy, so the transaction's own list stays
  // whole until write_audit_notes clears it.
  return std::vector<dbc_changed_table>(t->changed.rbegin(), t->changed.rend());
}

// The process-wide row buffers.
struct note100 {
  char trid[20];
  int16_t tlnr;
  char user[8];
  char sess[13];
  int32_t comt;
  int16_t noft;
  // Only the first bytes, as many as the dictionary gives for the tabi column, are filled and
  // bound.
  char tabi[k_tabi_max];
  int16_t compnr;
} g100;

// The field sizes are repeated in the cols array of audit_write_ttaud110; change both together.
struct note110 {
  char trid[20];
  int16_t tsnr;
  char sess[13];
  char user[8];
  int32_t comt;
  char tabl[8];
  int16_t comp;
  int16_t seqn;
  int32_t trof;
  int16_t compnr;
} g110;

}  // namespace

// Packs the entries into as few rows as the tabi column allows. The column's width comes from the
// dictionary at run time, so it is checked against the buffer before anything is bound.
int audit_write_ttaud100(dbc_transaction* t) {
  const char* kw = "audit_write_ttaud100";
  if (dbc_debug & DBC_DBG_PROTOCOL) std::fprintf(stderr, "write audit-notification\n");
  dd_table* dd = dd_read_table("ttaud100");
  if (!dd) return failed(kw, "DD of ttaud100 not found;\nCan't create audit notification; ABORT");
  dd_column* tabi = dd_find_column("ttaud100.tabi");
  if (!tabi) return failed(kw, "tabi column not found in ttaud100;\nCan't create audit notification; ABORT");
  if (tabi->size >= k_tabi_max) return failed(kw, "tabi column in ttaud100 oversized\nCan't create audit notification; ABORT");
  int size = tabi->size;
  // n entries and the blanks between them take 25n - 1 bytes.
  int per_row = (size + 1) / (k_entry_width + 1);
  // A width of 99 holds (99 + 1) / 25 = 4 entries, 98 only 3. Below 24 not even one fits, and the
  // loop further down could not fill a row.
  if (per_row < 1) return failed(kw, "tabi column in ttaud100 too small\nCan't create audit notification; ABORT");
  kdm_host_column cols[] = {
      {g100.trid, 20, 1, "ttaud100.trid", KDM_H_STRING},  {&g100.tlnr, 2, 1, "ttaud100.tlnr", KDM_H_SHORT},
      {g100.user, 8, 1, "ttaud100.user", KDM_H_STRING},   {g100.sess, 13, 1, "ttaud100.sess", KDM_H_STRING},
      {&g100.comt, 4, 1, "ttaud100.comt", KDM_H_LONG},    {&g100.noft, 2, 1, "ttaud100.noft", KDM_H_SHORT},
      {g100.tabi, uint16_t(size), 1, "ttaud100.tabi", KDM_H_STRING},
      {&g100.compnr, 2, 1, "ttaud100._compnr", KDM_H_SHORT},
  };
  kdm_cursor* d = nullptr;
  if (kdm_open(&d, "ttaud100", 0, cols, 8, t->id) != 0) {
    // Logged here and not through failed(), because the text needs the open's own kdm_errno before
    // 254 replaces it.
    Log_mesg(LOG_HERE, kw, 0, "Open ttaud100 failed (error %d)\nCan't create audit notification; ABORT", kdm_errno);
    kdm_errno = k_audit_failed;
    return -1;
  }
  fill_trid(g100.trid, t);
  put_text(g100.user, 8, dbc_user);
  put_text(g100.sess, 13, t->name);
  g100.comt = int32_t(t->audit[2]);
  // The number of entries in the whole transaction, the same in each row, not the number listed in
  // this row.
  g100.noft = int16_t(t->changed.size());
  g100.tlnr = 1;
  g100.compnr = 0;
  std::vector<dbc_changed_table> entries = in_list_order(t);
  std::string text;
  int in_row = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    const dbc_changed_table& e = entries[i];
    char entry[64];
    // The minimum widths 8 + 3 + 3 + 10 guarantee at least k_entry_width characters, so the append
    // below can take exactly that many.
    std::snprintf(entry, sizeof entry, "%-8s%03d%03d%10d", table_of(e).c_str(), e.compnr, e.second, int32_t(e.count));
    if (in_row) text += ' ';
    text.append(entry, k_entry_width);
    // A row goes out when it is full or the entries end. Ten entries at four a row give rows of 4,
    // 4 and 2, with tlnr 1, 2 and 3.
    if (++in_row == per_row || i + 1 == entries.size()) {
      put_text(g100.tabi, size_t(size), text.c_str());
      if (kdm_row_action(d, KDM_A_INSERT, 0, KDM_NO_COMPANY) != 0) {
        // The cursor is closed before failed() runs, so 254 is the last value set.
        kdm_close(d);
        return failed(kw, "Insert into ttaud100 failed\nCan't create audit notification; ABORT");
      }
      text.clear();
      in_row = 0;
      g100.tlnr++;
    }
  }
  kdm_close(d);
  return 1;
}

int audit_write_ttaud110(dbc_transaction* t) {
  const char* kw = "audit_write_ttaud110";
  if (dbc_debug & DBC_DBG_PROTOCOL) std::fprintf(stderr, "write transaction-notifications\n");
  if (!dd_read_table("ttaud110")) return failed(kw, "DD of ttaud110 not found;\nCan't create transaction notification; ABORT");
  kdm_host_column cols[] = {
      {g110.trid, 20, 1, "ttaud110.trid", KDM_H_STRING}, {&g110.tsnr, 2, 1, "ttaud110.tsnr", KDM_H_SHORT},
      {g110.sess, 13, 1, "ttaud110.sess", KDM_H_STRING}, {g110.user, 8, 1, "ttaud110.user", KDM_H_STRING},
      {&g110.comt, 4, 1, "ttaud110.comt", KDM_H_LONG},   {g110.tabl, 8, 1, "ttaud110.tabl", KDM_H_STRING},
      {&g110.comp, 2, 1, "ttaud110.comp", KDM_H_SHORT},  {&g110.seqn, 2, 1, "ttaud110.seqn", KDM_H_SHORT},
      {&g110.trof, 4, 1, "ttaud110.trof", KDM_H_LONG},   {&g110.compnr, 2, 1, "ttaud110._compnr", KDM_H_SHORT},
  };
  kdm_cursor* d = nullptr;
  if (kdm_open(&d, "ttaud110", 0, cols, 10, t->id) != 0)
    return failed(kw, "Open ttaud110 failed\nCan't create transaction notification; ABORT");
  fill_trid(g110.trid, t);
  char sess[16];
  // Pads or cuts the name to exactly 13 characters; the terminator stays in the local buffer and
  // is not copied.
  std::snprintf(sess, sizeof sess, "%-*.*s", 13, 13, t->name);
  std::memcpy(g110.sess, sess, 13);
  put_text(g110.user, 8, dbc_user);
  g110.comt = int32_t(t->audit[2]);
  g110.compnr = 0;
  int16_t nr = 1;
  for (const dbc_changed_table& e : in_list_order(t)) {
    // Numbers the rows from 1 in list order, so row 1 is the last entry of t->changed.
    g110.tsnr = nr++;
    g110.comp = int16_t(e.compnr);
    g110.seqn = int16_t(e.second);
    g110.trof = int32_t(e.count);
    put_text(g110.tabl, 8, table_of(e).c_str());
    if (kdm_row_action(d, KDM_A_INSERT, 0, KDM_NO_COMPANY) != 0) {
      kdm_close(d);
      return failed(kw, "Insert into ttaud110 failed\nCan't create transaction notification; ABORT");
    }
  }
  kdm_close(d);
  return 1;
}

int write_audit_notes(dbc_transaction* t) {
  // An empty list stops here, so the writers get at least one entry.
  if (t->changed.empty()) {
    t->has_changed = false;
    return 0;
  }
  int rc = 1;
  // When DT_is_new_version() is false nothing is written, yet the result is 1 and the list is
  // emptied as after a successful write.
  if (DT_is_new_version()) rc = dbc_resource("audit_tn") ? audit_write_ttaud110(t) : audit_write_ttaud100(t);
  t->changed.clear();
  t->has_changed = false;
  return rc;
}
