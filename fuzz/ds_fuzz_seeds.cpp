// Writes the seed corpora of the display-protocol targets from the golden
// frames of the protocol's tests (readable hex):
//   ds_fuzz_seeds GOLDEN DIR  ->  DIR/ds_frame/<row>, DIR/ds_forms/<row>_{block,wire}
// Each frame is a ds_frame seed for the server's side in its mode, and for
// the run time's side with its class made a reply's. Each block attribute
// of a UTF-8 frame gives a ds_forms seed of its wire form and one of the
// block the server reads back from it. Besides, the server's own messages
// from its writers: an event of every layout, a signal and a fatal error,
// for the run time's side in either mode.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/ds_fuzz.h"
#include "general/lib/al_1/al_crypt.h"
#include "general/lib/al_1/al_mstream.h"
#include "ui/lib/ds_1/ds_event.h"
#include "ui/lib/ds_1/ds_utf8.h"

namespace {

std::string unhex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  std::string out(digits.size() / 2 + 1, '\0');
  if (al_hex_decode(digits.c_str(), out.data(), digits.size() / 2) != 0) return {};
  out.pop_back();
  return out;
}

void write(const std::string& path, char selector, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.put(selector);
  f << bytes;
}

int form_of(int32_t id) {
  switch (ds_block_form(id, -1, true)) {
    case DS_FORM_UTF16: return DS_FUZZ_UTF16;
    case DS_FORM_STRINGS: return DS_FUZZ_STRINGS;
    case DS_FORM_MENU: return DS_FUZZ_MENU;
    case DS_FORM_COMMANDS: return DS_FUZZ_COMMANDS;
    case DS_FORM_TREE: return DS_FUZZ_TREE;
    default: return -1;
  }
}

// What a server's writer puts on the wire.
template <class F>
std::string written(F write) {
  ds_state st;
  ds_fuzz_quiet_state(st, true, false);
  st.out = smemopen_grow("w", 256, 256);
  if (!st.out) return {};
  write(st);
  DsFlush(st);
  uint8_t* data = nullptr;
  size_t length = 0;
  std::string bytes;
  if (smem_buffer(st.out, &data, &length) == 0) bytes.assign(reinterpret_cast<const char*>(data), length);
  sclose(st.out);
  return bytes;
}

void server_messages(const std::string& dir) {
  for (const ds_event_layout& l : ds_event_layouts) {
    if (l.count < 0) continue;
    int32_t fields[11];
    for (int i = 0; i < l.count; i++) fields[i] = i == 0 ? 11 : (i % 2 ? -1 : 0x9AEA);
    std::string frame = written([&](ds_state& st) { DsWriteEvent(st, l.type, 7, fields, l.count); });
    for (int utf8 = 0; utf8 < 2; utf8++)
      for (int split = 0; split < 2; split++)
        write(dir + "/ds_frame/event" + std::to_string(l.type) + (utf8 ? "_utf8" : "_plain") + (split ? "_split" : ""),
              static_cast<char>((utf8 ? 2 : 0) | (split ? 4 : 0)), split ? frame + frame : frame);
  }
  write(dir + "/ds_frame/signal", 0, written([](ds_state& st) { DsWriteSignal(st, 7, 0, 0); }));
  write(dir + "/ds_frame/fatal", 0, written([](ds_state& st) { DsWriteFatalError(st, 3, 11); }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: ds_fuzz_seeds GOLDEN DIR\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) return 1;
  std::string dir = argv[2];
  for (const char* sub : {"", "/ds_frame", "/ds_forms"}) mkdir((dir + sub).c_str(), 0755);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, mode, rest;
    words >> name >> mode;
    std::getline(words, rest);
    std::string frame = unhex(rest);
    bool utf8 = mode == "utf8";
    std::string base = name + "_" + mode;
    write(dir + "/ds_frame/" + base, static_cast<char>(1 | (utf8 ? 2 : 0)), frame);
    if (frame.size() > 4 && frame[3] == DS_CLASS_REQUEST) {
      std::string reply = frame;
      reply[3] = DS_CLASS_REPLY;
      write(dir + "/ds_frame/" + base + "_reply", static_cast<char>(utf8 ? 2 : 0), reply);
      // Split: a reply, an event behind it and a cut synchronise, read in
      // pieces of 3 and 7 bytes.
      std::string key = written([](ds_state& st) {
        const int32_t fields[3] = {7, 'x', 0};
        DsWriteEvent(st, DsEkeyPress, 7, fields, 3);
      });
      write(dir + "/ds_frame/" + base + "_split", static_cast<char>(4 | (utf8 ? 2 : 0) | (2 << 3)),
            "\x03\x07" + reply + key + std::string("\x9A\xEA\x00", 3));
    }
    // Frames of one attribute: its wire value, and the block it holds.
    if (!utf8 || frame.size() < 20 || frame[3] != DS_CLASS_REQUEST || frame[17] != 1) continue;
    int32_t id = (static_cast<uint8_t>(frame[18]) << 8) | static_cast<uint8_t>(frame[19]);
    int form = ds_attribute_type(id) == DS_T_STRING ? DS_FUZZ_TEXT : form_of(id);
    if (form < 0) continue;
    std::string wire = frame.substr(20);
    write(dir + "/ds_forms/" + base + "_wire", static_cast<char>(form | DS_FUZZ_READ), wire);
    if (form == DS_FUZZ_TEXT) continue;
    ds_state st;
    ds_fuzz_quiet_state(st, true, true);
    st.in = smemopen(wire.data(), wire.size(), "r");
    ds_attribute_slot slot{id, 0, 0, 0, nullptr};
    switch (form) {
      case DS_FUZZ_UTF16: DsReadUnicodeData(st, slot); break;
      case DS_FUZZ_STRINGS: DsReadUTF8StringArray(st, slot); break;
      case DS_FUZZ_MENU: DsReadUTF8MenuData(st, slot); break;
      case DS_FUZZ_COMMANDS: DsReadUTF8CommandStrings(st, slot); break;
      default: DsReadUTF8TreeData(st, slot); break;
    }
    sclose(st.in);
    if (slot.ptr)
      write(dir + "/ds_forms/" + base + "_block", static_cast<char>(form),
            std::string(static_cast<const char*>(slot.ptr), static_cast<size_t>(slot.length)));
    DsFreeAttributeSlot(slot);
  }
  server_messages(dir);
  return 0;
}
