// The built-ins of the libraries above the virtual machine, in the order
// their registrations expect.
#include "main/tolvex_builtins.h"

#include "builtins/bi_builtins.h"
#include "dbfun/kdm_fun.h"
#include "forms/frm.h"
#include "ui/lib/ds_link/ds_link.h"
#include "xml/xml_builtins.h"

void tolvex_register_builtins() {
  bi_register_all();
  ds_link_register_builtins();
  dbfun_register();
  frm_register_builtins();
  xml_register_builtins();
}
