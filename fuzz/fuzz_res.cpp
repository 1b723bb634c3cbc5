// Resource and settings files ("[class.|*]name: value" lines) and update
// commands ("NAME=v NAME+v NAME-v"), against a table with a record of every
// kind and conversion flag. The input is read as a file, then its first line
// is applied as a command, and every value is read back as text.
#include "fuzz/fuzz_common.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_res.h"

#include <cstring>
#include <string>

namespace {

char v_char;
int16_t v_short;
int v_int;
int32_t v_long, v_octal, v_hex;
float v_float;
double v_double;
char v_array[9];
char v_secret[17];
char* v_string;
uint8_t v_byte;
int handled;

int handler(al_resource*, const char* text) {
  handled = static_cast<int>(std::strlen(text));
  return text[0] == '!' ? -1 : 0;
}

al_resource table[] = {
    {"f_char", &v_char, RES_CHAR, 0, "x", nullptr, "", nullptr},
    {"f_short", &v_short, RES_SHORT, 0, "1", nullptr, "", nullptr},
    {"f_int", &v_int, RES_INT, 0, "2", nullptr, "", nullptr},
    {"f_long", &v_long, RES_LONG, 0, "3", nullptr, "", nullptr},
    {"f_octal", &v_octal, RES_LONG | RES_OCTAL, 0, "017", nullptr, "", nullptr},
    {"f_hex", &v_hex, RES_LONG | RES_HEX, 0, "ff", nullptr, "", nullptr},
    {"f_float", &v_float, RES_FLOAT, 0, "1.5", nullptr, "", nullptr},
    {"f_double", &v_double, RES_DOUBLE, 0, "2.5", nullptr, "", nullptr},
    {"f_array", v_array, RES_ARRAY, sizeof v_array, "abc", nullptr, "", nullptr},
    {"f_secret", v_secret, RES_ARRAY | RES_VERBATIM, sizeof v_secret, "", nullptr, "", nullptr},
    {"f_string", &v_string, RES_STRING, 0, "text", nullptr, "", nullptr},
    {"f_byte", &v_byte, RES_BYTE, 0, "4", nullptr, "", nullptr},
    {"f_handled", nullptr, RES_HANDLER, 0, nullptr, handler, "", nullptr},
    {"f_watched", &v_int, RES_INT | RES_WATCH, 0, nullptr, nullptr, "", nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    open_log_file("fuzz_res", 0);  // the program's name; no log destination
    al_add_resource_table(table);
    return true;
  }();
  (void)once;
  std::string path = "@" + fuzz_file("resources", data, size);
  al_load_resources(path.c_str(), table);
  al_load_resources(path.c_str(), nullptr);
  std::string text = fuzz_text(data, size);
  std::string first = text.substr(0, text.find('\n'));
  al_resource_command(first.c_str(), table);
  char buf[64];
  for (const al_resource* r = table; r->name; ++r) al_get_resource(r->name, buf, sizeof buf);
  return 0;
}
