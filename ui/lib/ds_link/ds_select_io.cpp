// select.event.input of window 0: the process's own input selection. Apart
// from the display vocabulary, whose event names the socket library's
// header repeats.
#include "builtins/bi_sio.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_proc.h"

void ds_select_own_input(process_record* p, int32_t mask) {
  if (mask & 0x10000)
    p->display_flags |= DS_PROC_SELECT_BIT16;
  else
    p->display_flags &= ~DS_PROC_SELECT_BIT16;
  sio_select_io_events(p, (mask & 0x20000) != 0);
}
