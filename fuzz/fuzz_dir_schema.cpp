// The directory client's decoders of what a server sends: one attributeTypes
// definition of the subschema, typed by its syntax, and a directory time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builtins/bi_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  dir_attr_def d;
  if (dir_parse_attr_def(text, &d)) (void)dir_type_of_syntax(d.syntax, d.equality);
  int fields[6];
  (void)dir_parse_time(text, fields);
  return 0;
}
