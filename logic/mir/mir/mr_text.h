// The run time's own message texts (table name "mr"). The start-up installs
// the defaults; the user's language file lib/textinf/mrtext0<lang> may replace
// them. Keys, for translators:
//   mr_no_display   "Please start the user interface or enter any valid options (use -? for options)\n"
#pragma once

#include "general/lib/al_1/al_text.h"

#define MR_TEXTS(X) \
  X(no_display, "Please start the user interface or enter any valid options (use -? for options)\n")

#define MR_TEXT_SLOT(name, text) extern const char* mr_txt_##name;
MR_TEXTS(MR_TEXT_SLOT)
#undef MR_TEXT_SLOT

extern text_entry mr_texts[];
