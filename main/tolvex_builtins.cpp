// The built-ins of the run time (tolvex_builtins.h).
#include "main/tolvex_builtins.h"

#include "builtins/bi_builtins.h"
#include "dbfun/kdm_fun.h"
#include "xml/xml_builtins.h"

void tolvex_register_builtins() {
  bi_register_all();
  dbfun_register();
  xml_register_builtins();
}
