// Writes the seed corpora of dsrv's targets from the readable cases below:
//   dsrv_fuzz_seeds DIR  ->  DIR/dsrv_strings/<n>, DIR/dsrv_requests/<n>
// The strings are the terminal-control strings of each kind; the requests
// are frames the run time would write, made by the protocol library.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/ds_fuzz.h"
#include "general/lib/al_1/al_mstream.h"

namespace {

// Each case below is written twice under one index: once behind a small header and once as the
// printed output inside a complete session of display requests. frames() drives the protocol
// library's own writers into a memory stream and returns the bytes, so the framing always matches
// the library. main pairs the two forms, and the parity of the index picks the text mode of the
// session.
const std::string ESC = "\x1b";

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A path that cannot be opened is skipped without a message, and main still returns 0.
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Frames of a run time: a window, its output and the queries.
std::string frames(bool utf8, const std::string& output) {
  ds_state st;
  ds_fuzz_quiet_state(st, false, utf8);
  // The stream must be in place before the first request, because the writers put their frames
  // there; it grows as needed.
  st.out = smemopen_grow("w", 0, 0);
  // 5 is the process id put in every header; only type and object vary.
  auto start = [&](int32_t type, int32_t object) { DsStartRequest(st, type, 5, object); };
  start(DS_CreateMainWindow, 11);
  DsSetAttribute(st, DsNtitle, "t");
  DsSetAttribute(st, DsNmode, 1);
  DsSetAttribute(st, DsNprocessGroup, 7);
  DsSendMessage(st);
  start(DS_CreateCWindow, 12);
  // 11 is the main window created above; the later requests to 12 draw in this child of it.
  DsSetAttribute(st, DsNparent, 11);
  DsSetAttribute(st, DsNtype, 1);
  DsSetAttribute(st, DsNrows, 5);
  DsSetAttribute(st, DsNcolumns, 20);
  DsSendMessage(st);
  start(DS_PrintPrimitive, 12);
  // The length is passed because a case may hold a NUL, as the second one does.
  DsSetAttribute(st, DsNdata, output.data(), int32_t(output.size()));
  DsSendMessage(st);
  start(DS_PrintString, 12);
  DsSetAttribute(st, DsNx, 2);
  DsSetAttribute(st, DsNy, 3);
  DsSetAttribute(st, DsNattribute, 0x400);
  DsSetAttribute(st, DsNstring, "label");
  DsSendMessage(st);
  start(DS_DrawCPrim, 12);
  DsSetAttribute(st, DsNtype, 5);
  DsSetAttribute(st, DsNx, 0);
  DsSetAttribute(st, DsNy, 0);
  DsSetAttribute(st, DsNwidth, 20);
  DsSetAttribute(st, DsNheight, 5);
  DsSetAttribute(st, DsNattribute, 0);
  DsSendMessage(st);
  start(DS_ChangeCWindow, 12);
  DsSetAttribute(st, DsNtype, 25);
  DsSetAttribute(st, DsNrows, 7);
  DsSetAttribute(st, DsNcolumns, 30);
  DsSendMessage(st);
  start(DS_GetMainWindow, 11);
  DsSetAttribute(st, DsNtype, 23);
  DsSetAttribute(st, DsNobject, 0);
  DsSetAttribute(st, DsNsize, 2000);
  DsSendMessage(st);
  start(DS_GetCWindow, 12);
  DsSetAttribute(st, DsNtype, 11);
  DsSendMessage(st);
  start(DS_FieldInput, 12);
  DsSetAttribute(st, DsNrow, 255);
  DsSetAttribute(st, DsNcolumn, 255);
  DsSendMessage(st);
  // Flushing comes first, so that the buffer read below holds every frame.
  DsFlush(st);
  uint8_t* area = nullptr;
  size_t length = 0;
  std::string out;
  // The bytes are copied before sclose, as area points into the stream's memory; on failure the
  // result is empty.
  if (smem_buffer(st.out, &area, &length) == 0 && area) out.assign(reinterpret_cast<const char*>(area), length);
  sclose(st.out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  // Some literals are split because a hex escape takes every hex digit that follows: "\x21colours"
  // would read the c as part of the escape. The explicit length 2 keeps a trailing NUL.
  const std::vector<std::string> strings = {
      "plain text\nand a second line\r\x08\x0c\x0bup",
      ESC + "\x09\x05" + ESC + std::string("\x0b\x00", 2) + "at 5,1",
      ESC + "\x02" + ESC + "\x03" + ESC + "\x04" + ESC + "\x14\x22\x27" "tab",
      ESC + "\x31" + ESC + "\x3c" + ESC + "\x21" "colours" + ESC + "\x20",
      "\x80\x88\x81\n\x89\x8c" "set\x8b\x89\n\x82\x88\x83",
      ESC + "\x16\x22\x23\x22" "hi" + ESC + "\x17\x21\x21\x22\x21\x24" "ok",
      ESC + "\x22\x23" "aux" + ESC + "\x22",
      "abc" + ESC + "\x1a\x02" + ESC + "\x17\x01" + ESC + "\x18" "line" + ESC + ESC + "ins" + ESC + "\x1c",
      "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n21\n22\n23\n24\n25\n26\n27\n28\n29\n30\n31\n32\n33",
      "\x9b\x01\x01\x88 wide \x9b\x03\xa4\x40" + ESC,
  };
  ::mkdir((dir + "/dsrv_strings").c_str(), 0755);
  ::mkdir((dir + "/dsrv_requests").c_str(), 0755);
  int n = 0;
  for (const std::string& s : strings) {
    // rows, columns, case; then the data.
    const std::string head = {char(4 + n), char(10 + 3 * n), char(n % 16)};
    write_file(dir + "/dsrv_strings/" + std::to_string(n), head + s);
    // The leading byte and the utf8 argument come from the same bit, so case 3 starts with 1 and
    // holds UTF-8 frames.
    write_file(dir + "/dsrv_requests/" + std::to_string(n), std::string(1, char(n & 1)) + frames(n & 1, s));
    n++;
  }
  return 0;
}
