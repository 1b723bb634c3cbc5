// The run time's text table, generated from the one list in mr_text.h.
#include "logic/mir/mir/mr_text.h"

#define MR_TEXT_DEF(name, text) text,
mr_text_block mr_txt = {MR_TEXTS(MR_TEXT_DEF)};
#undef MR_TEXT_DEF

#define MR_TEXT_ENTRY(name, text) {"mr_" #name, &mr_txt.name, text},
text_entry mr_texts[] = {MR_TEXTS(MR_TEXT_ENTRY){nullptr, nullptr, nullptr}};
#undef MR_TEXT_ENTRY
