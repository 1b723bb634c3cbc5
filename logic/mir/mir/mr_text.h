// The run time's own message texts (table name "mr"). The start-up installs
// the defaults; the user's language file lib/textinf/mrtext0<lang> may replace
// them. Keys, for translators: "mr_" and the name of each row below.
#pragma once

#include "general/lib/al_1/al_text.h"

#define MR_TEXTS(X)                                                                                   \
  X(no_display, "Please start the user interface or enter any valid options (use -? for options)\n") \
  X(no_user_file, "Can't find user file '%s'")                                                       \
  X(no_terminal, "No permission for this terminal")                                                   \
  X(no_time, "No permission to run at this time")                                                     \
  X(not_authorized, "Not authorized to run as user '%s'")                                            \
  X(float_exception, "float exception")                                                               \
  X(float_exception_in, "float exception in '%s'")                                                   \
  X(float_exception_line, "float exception in '%s' at line %d")                                      \
  X(no_options_file, "can't open options file (%s)")                                                  \
  X(dbg_debugger, "Debugger")                                                                         \
  X(dbg_source_file, "Debugger: source file %s")                                                      \
  X(dbg_continue, "Continue")                                                                         \
  X(dbg_step, "Step")                                                                                 \
  X(dbg_next, "Next")                                                                                 \
  X(dbg_return, "Return")                                                                             \
  X(dbg_back, "Back")                                                                                 \
  X(dbg_quit, "Quit")                                                                                 \
  X(dbg_help, "Help")                                                                                 \
  X(dbg_status, "Status")                                                                             \
  X(dbg_pgup, "PgUp")                                                                                 \
  X(dbg_pgdn, "PgDn")                                                                                 \
  X(dbg_stack, "Stack")

#define MR_TEXT_SLOT(name, text) extern const char* mr_txt_##name;
MR_TEXTS(MR_TEXT_SLOT)
#undef MR_TEXT_SLOT

extern text_entry mr_texts[];
