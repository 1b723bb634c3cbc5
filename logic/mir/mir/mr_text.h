// The run time's own message texts (table name "mr"). The start-up installs
// the defaults; the user's language file lib/textinf/mrtext0<lang> may replace
// them. Keys, for translators: "mr_" and the name of each row below.
#pragma once

#include "general/lib/al_1/al_text.h"

// Keeps the message texts as one list of rows, which is expanded into the fields of mr_text_block
// here and into the defaults and the loader's table in mr_text.cpp. A new message therefore needs
// one row, and its field, default and key stay in step. The first argument becomes a field name,
// so it must be a unique identifier: X(table, "Table") gives mr_txt.table and the key "mr_table".
// The conversions in a text fix the number, order and types of the arguments its callers pass. A
// // comment inside the list would swallow the rows after it, because the backslashes join the
// lines.
#define MR_TEXTS(X) \
  X(more_decimals, "More then %d digits after decimal point")                                         \
  X(array_bound, "Array bound error size %d not in %s")                                               \
  X(more_digits, "More than %d digits before decimal point")                                          \
  X(choice, "Choice:")                                                                                \
  X(corrupted_bytes, "(%s) corrupted tot_bytes: %d check_sum: %d")                                    \
  X(inherit_types, "Different types by inherit (%s)")                                                 \
  X(enum_domain, "ask_enum domain '%s' is wrong")                                                     \
  X(enum_question, "ask_enum 'ques%8s%c' not found")                                                  \
  X(text_not_found, "Text '%s%c' not found")                                                          \
  X(unknown_enum, "Unknown enum")                                                                     \
  X(common_types, "common %s different types")                                                        \
  X(error_on_in, "Error %d on %s in %s")                                                              \
  X(error_text_on_in, "Error %d (%s) on %s in %s")                                                    \
  X(rolled_back, "Transaction rolled back, please try again. (%s)")                                   \
  X(lost_engine, "Lost connection to database engine.")                                               \
  X(table, "Table")                                                                                   \
  X(record, "Record")                                                                                 \
  X(attempt, "attempt")                                                                               \
  X(is_locked, " is locked! Try again? (Y/N):")                                                       \
  X(locked_tried, "(%s) %s is locked, tried for %d sec.")                                             \
  X(no_form, "Can't read form (%s)")                                                                  \
  X(no_object, "Can't read session or object (%s)")                                                   \
  X(system_error, "Error %d on system")                                                               \
  X(field_dd, "Field (%s,%lo) different from dd (%lo)")                                               \
  X(float_exception, "float exception")                                                               \
  X(float_exception_in, "float exception in '%s'")                                                    \
  X(float_exception_line, "float exception in '%s' at line %d")                                       \
  X(get_var, "get.var/import: can't find (%s)")                                                       \
  X(illegal_object1, "Illegal object '%s' (error type 1)")                                            \
  X(illegal_object2, "Illegal object '%s' (error type 2)")                                            \
  X(index_dims, "%s index %d out of dims [%d] %d")                                                    \
  X(not_array, "Not an array")                                                                        \
  X(no_dd, "no dd for (%s)")                                                                          \
  X(formfield_dd, "Formfield (%s) of (%s) not defined in dd")                                         \
  X(message_not_found, "message 'mess%8s%c' not found")                                               \
  X(no_permission, "no permission for '%s'")                                                          \
  X(corrupted_object, "corrupted object (%s)")                                                        \
  X(no_options_file, "can't open options file (%s)")                                                  \
  X(element_dims, "element %d of (%s) out of dims")                                                   \
  X(password, "Password:")                                                                            \
  X(put_var, "put.var/export: can't find (%s)")                                                       \
  X(object_release, "(%s) Object release %d.%d, expected %d.%d.")                                     \
  X(type_mismatch, "Type mismatch")                                                                   \
  X(undefined_function, "(%s) undefined function")                                                    \
  X(unknown_domain, "field '%s' has an unknown domain '%s'")                                          \
  X(unknown_formfield, "unknown formfield '%s'")                                                      \
  X(unknown_flag, "Unknown '%s' flag %lo")                                                            \
  X(normal, "Normal")                                                                                 \
  X(round_up, "Round up")                                                                             \
  X(rounding, "Rounding        :")                                                                    \
  X(lowercase, "Lowercase")                                                                           \
  X(text_mail, "Text/Mail")                                                                           \
  X(field, "Field")                                                                                   \
  X(digit_expected, "Digit expected")                                                                 \
  X(integer_expected, "Integer expected")                                                             \
  X(numbers_from_to, "Only numbers from %s to %s")                                                    \
  X(char_not_allowed, "'%c' is not allowed")                                                          \
  X(text_not_allowed, "'%s' is not allowed")                                                          \
  X(enter_something, "You have to enter something")                                                   \
  X(enter_y_or_n, "Please enter Y or N")                                                              \
  X(yes_no, "yYnN")                                                                                   \
  X(too_short, "Too short")                                                                           \
  X(bad_date, "Bad date")                                                                             \
  X(press_return, "Press <RETURN>")                                                                   \
  X(no_user_file, "Can't find user file '%s'")                                                        \
  X(no_terminal, "No permission for this terminal")                                                   \
  X(no_time, "No permission to run at this time")                                                     \
  X(date_format_string, "Can't translate date format to string")                                      \
  X(not_authorized, "Not authorized to run as user '%s'")                                             \
  X(overflow, "Overflow: format='%s' value='%s'")                                                     \
  X(unknown_date_format, "Unknown date format '%s'")                                                  \
  X(unknown_currency_format, "Unknown currency format '%s'")                                          \
  X(unknown_format, "Unknown format '%s'")                                                            \
  X(null_pointer, "Use of NULL pointer on '%s'")                                                      \
  X(unknown_program_domain, "Unknown program domain '%s'")                                            \
  X(dbg_debugger, "Debugger")                                                                         \
  X(dbg_title, "Debugger")                                                                            \
  X(dbg_source_file, "Debugger: source file %s")                                                      \
  X(dbg_quit, "Quit")                                                                                 \
  X(dbg_continue, "Continue")                                                                         \
  X(dbg_next, "Next")                                                                                 \
  X(dbg_step, "Step")                                                                                 \
  X(dbg_return, "Return")                                                                             \
  X(dbg_status, "Status")                                                                             \
  X(dbg_pgup, "PgUp")                                                                                 \
  X(dbg_pgdn, "PgDn")                                                                                 \
  X(dbg_stack, "Stack")                                                                               \
  X(dbg_back, "Back")                                                                                 \
  X(dbg_help, "Help")                                                                                 \
  X(no_display, "Please start the user interface or enter any valid options (use -? for options)\n")  \
  X(arglist_not_found, "List of arguments in process %d not found")                                   \
  X(arglist_attr_type, "Unknown attribute type %d in process %d")                                     \
  X(arglist_nested, "List of arguments as element of a list of arguments not allowed")                \
  X(arglist_type_present, "Type %d already present in list of arguments %d in process %d")

// The texts in use, one field per row of the list, named by the row: each
// starts as the row's default and points at the language file's text once
// deftext_load has read it. Read everywhere a message is formatted; written
// only by the text loader, at start-up.
struct mr_text_block {
// Keeps the name of a row and drops its text, so X(table, "Table") becomes the field const char*
// table. The semicolon belongs to this macro because the list puts nothing between its rows; the
// expansions in mr_text.cpp bring their own commas for the same reason. As the field is a pointer,
// replacing a text means pointing it elsewhere: the characters of the default are not overwritten,
// and a longer translation needs no room here.
#define MR_TEXT_SLOT(name, text) const char* name;
  // The fields stand in the order of the rows, and mr_txt is filled by position from the same
  // rows. The block must therefore hold nothing but this expansion: a field written by hand above
  // it would receive "More then %d digits after decimal point", and each later text would land one
  // field too far. Adding, removing or moving a row shifts the offsets of the fields behind it, so
  // all sources that include this header have to be compiled again together.
  MR_TEXTS(MR_TEXT_SLOT)
#undef MR_TEXT_SLOT
};
// The defaults are string literals, set before any code runs, so a message can be formatted even
// before the language file has been read. mr_texts holds the address of each field, so a text
// stored through an entry is what the next reader of mr_txt sees; a pointer copied out earlier
// still shows the old text. The table is declared below without a size, so sizeof does not work on
// it in other sources: a walk over it has to stop at the closing row, whose key is null.
extern mr_text_block mr_txt;

// The loader's table: key, the field of mr_txt it fills, the default.
extern text_entry mr_texts[];
