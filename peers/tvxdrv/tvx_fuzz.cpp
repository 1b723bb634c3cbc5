// tvxdrv fed from memory: the seed requests and one run over a buffer.
#include "peers/tvxdrv/tvx_fuzz.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "db/lib/dbc/dbc_proto.h"
#include "db/lib/dbc/dbc_rds.h"
#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/tvxdrv/tvx.h"
#include "peers/tvxdrv/tvx_int.h"

namespace {

// Builds sample requests as byte strings and serves requests from memory, dropping the replies.
// The samples are meant to be served in their order, as later ones use the table and rows that
// earlier ones introduce. A whole buffer is served on a freshly reset run, while a single request
// is served on whatever state the calls before it left, so a caller resets first and then feeds
// one at a time.
template <class F>
std::string bytes_of(F&& f) {
  al_stream* s = smemopen_grow("w+", 0, 0);
  f(s);
  sflush(s);
  uint8_t* data = nullptr;
  size_t len = 0;
  std::string out;
  if (smem_buffer(s, &data, &len) == 0 && data) out.assign(reinterpret_cast<char*>(data), len);
  sclose(s);
  return out;
}

// High byte first whatever the host's byte order: 200 becomes 00 C8.
void u16(std::string& s, uint16_t v) {
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}
void u32(std::string& s, uint32_t v) {
  u16(s, uint16_t(v >> 16));
  u16(s, uint16_t(v));
}
void str(std::string& s, const char* t) {
  s += t;
  s.push_back('\0');
}

}  // namespace

// The order matters to callers too: test_tvxdrv.cpp picks its set-up requests by index (0 to 3 and
// 5 to 7), so a request added in between shifts them.
std::vector<std::string> tvx_seed_requests() {
  std::vector<std::string> r;
  std::string s;
  // EXE_SYSTEM hello 5 and 6 ("tesk_fz").
  s = "\x07";
  u32(s, 5);
  u16(s, 4);
  s += std::string("\0\0\x02\x2c", 4);
  r.push_back(s);
  s = "\x07";
  u32(s, 6);
  // The 8 counts the length byte 7 and the seven characters of the name.
  u16(s, 8);
  s += "\x07tesk_fz";
  r.push_back(s);
  // Built by count, because a literal holding just a NUL would give an empty string.
  s = std::string(1, '\0');
  u16(s, 2);
  str(s, "fz");
  str(s, "/zre@host no-time");
  str(s, "v");
  r.push_back(s);
  s = "\x0d";
  str(s, "/zre@host no-time");
  u32(s, 1);
  str(s, "fz");
  u32(s, 1);
  u16(s, 100);
  u16(s, 1);
  u16(s, 200);
  r.push_back(s);
  s = "\x09";
  u16(s, 1);
  s.push_back('\0');
  r.push_back(s);
  s = "\x02";
  str(s, "t1");
  r.push_back(s);
  // The dictionary of fzcus100: a 4-byte key and a 12-character text.
  s = "\x08";
  u32(s, 1);
  s += std::string("fzcus100\0", 9);
  u16(s, 2), u16(s, 0), u16(s, 1), u16(s, 0), u16(s, 100), u16(s, 0), u16(s, 0), u16(s, 0);
  str(s, "code");
  u16(s, 4), u16(s, 0);
  s += std::string("\x03\x00\x01\x00\x00", 5);
  str(s, "name");
  // The name starts at offset 4, right behind the 4 bytes of code. The insert below must use the
  // same sizes and offsets.
  u16(s, 12), u16(s, 4);
  s += std::string("\x06\x00\x01\x00\x00", 5);
  s += std::string("\x01\x00\x01", 3);
  u16(s, 1), u16(s, 0);
  r.push_back(s);
  s = "\x04";
  u32(s, 1);
  str(s, "fzcus100");
  u16(s, 200);
  u32(s, 4), u32(s, 0), u32(s, 1);
  r.push_back(s);
  // EXE_UPDATE: one insert of code 7, name "seven".
  s = "\x0b";
  u32(s, 1);
  u16(s, 1);
  // Added without the closing NUL that str would write.
  s += "fzcus100";
  u16(s, 200);
  {
    std::vector<rds_dict_col> cols = {{3, 4, 1}, {6, 12, 1}};
    RDS* set = rds_create_for_columns(cols, {0, 4});
    // The last 16 bytes are the column values: 7 in four bytes, high byte first, then the name
    // filled with blanks to 12.
    uint8_t row[28] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 's', 'e', 'v', 'e', 'n', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    rds_add_row(set, row);
    s += bytes_of([&](al_stream* o) { rds_write_msg(set, o); });
    rds_free(set);
  }
  r.push_back(s);
  s = "\x0c";
  u32(s, 1);
  str(s, "fzcus100");
  u16(s, 200);
  u32(s, 1);
  u16(s, 4);
  // The key of the row inserted by the request before.
  u32(s, 7);
  r.push_back(s);
  // A view of fzcus100: code = 7 AND name LIKE 's.*', ordered by name,
  // one row per fetch; then its next rows, then its CLOSE alone.
  s = "\x0a";
  u32(s, 0);
  u32(s, 1);
  s += "\xc8\xaa";
  u16(s, 200);
  // The literal is split because f is a hex digit: written in one piece, the escape would take it
  // in as 1f.
  s += std::string("\x01" "fzcus100" "\x01", 10);
  s += "\xab";
  u16(s, 2);
  s += std::string("\0\0", 2);
  str(s, "code");
  u16(s, 0);
  s += "\x03";
  u16(s, 4), u16(s, 1);
  s += std::string("\0\0", 2);
  str(s, "name");
  u16(s, 1);
  s += "\x06";
  u16(s, 12), u16(s, 1);
  s += "\xb7";
  u32(s, 1);
  s += std::string("\xad\xa1\x01\x28\0", 5);
  str(s, "code");
  s += "\x22";
  u32(s, 7);
  s += std::string("\x0b\x28\0", 3);
  str(s, "name");
  s += "\x21";
  str(s, "s.*");
  s += "\xa6\xa4\xb0\x01";
  u16(s, 1);
  s += std::string("\0\xb2\xd0", 3);
  u32(s, 1);
  s += "\xcb\xce";
  r.push_back(s);
  s = "\x0a";
  u32(s, 1);
  u32(s, 1);
  s += "\xcb\xce";
  r.push_back(s);
  s = "\x0a";
  u32(s, 1);
  u32(s, 1);
  s += "\xcd";
  u32(s, 1), u32(s, 1);
  s += "\xce";
  r.push_back(s);
  s = "\x05";
  u32(s, 1);
  u32(s, 1);
  u32(s, 0), u32(s, 0), u32(s, 0);
  r.push_back(s);
  s = "\x06";
  u32(s, 1);
  u32(s, 2);
  u16(s, 2);
  s += "t2";
  r.push_back(s);
  s = "\x03";
  u32(s, 1);
  s.push_back('\x02');
  r.push_back(s);
  return r;
}

// Returns the result of tvx_serve_one, or -1 when a stream could not be made. Sessions and
// dictionaries stay for the next call.
int tvx_feed_one(const uint8_t* data, size_t size) {
  al_stream* rd = smemopen(const_cast<uint8_t*>(data), size, "r");
  al_stream* wr = smemopen_grow("w+", 0, 0);
  int rc = rd && wr ? tvx_serve_one(rd, wr) : -1;
  if (rd) sclose(rd);
  if (wr) sclose(wr);
  return rc;
}

// Returns how many requests were served with result 0, at most 256; the one that ends the loop is
// not counted. With no input it returns 0 and just resets the run.
int tvx_feed(const std::string& zre, const uint8_t* data, size_t size) {
  static std::string made;
  // The environment is switched only when the directory differs from the last call's; al_env_reset
  // follows setenv so that the new ZRE is the one read.
  if (made != zre) {
    mkdir(zre.c_str(), 0700);
    setenv("ZRE", zre.c_str(), 1);
    al_env_reset();
    made = zre;
  }
  // Comes before the clearing, while the sessions are still listed and their transactions can be
  // rolled back.
  tvx_shutdown();
  tvx.sessions.clear();
  tvx.fault_used = 0;
  // Numbering restarts so that the same buffer meets the same session numbers in each run.
  tvx.next_sid = 1;
  tvx.have_map = false;
  tvx.map.clear();
  tvx.name.clear();
  al_stream* rd = smemopen(const_cast<uint8_t*>(data), size, "r");
  al_stream* wr = smemopen_grow("w+", 0, 0);
  int n = 0;
  if (rd && wr) {
    while (n < 256 && tvx_serve_one(rd, wr) == 0) n++;
  }
  if (rd) sclose(rd);
  if (wr) sclose(wr);
  tvx_shutdown();
  return n;
}
