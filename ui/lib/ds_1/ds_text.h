// The protocol library's message texts and its reporting path: formatting
// a text (DsText), reporting an error or warning with keyword, file and
// line (DsReport, DsError), trace lines (DsLog), the numbered debug lines
// of the scheduler (DsDebugPrintf) and the error callback that the connect
// installs (DsErrorCallback).
//
// The texts are one text table "ds" (lib/textinf/dstext0<language>); every
// entry's key is "key", so a text file replaces only the first entry with
// that key. The table and the slots are shared by every ds_state of the
// process: they are the vocabulary's, not a link's.
//
// Texts are printf formats of ours; text from outside is always an
// argument, never a format. Formatting is bounded: 256 bytes (DsText), 512
// (DsReport), 1088 (DsLog); a '%' inside a four-byte internal character is
// protected with TSScopy_fmt while formatting.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "general/lib/al_1/al_text.h"

struct ds_state;

#define DS_TEXTS(X) \
  X(0, number0, "Text number 0") \
  X(1, error_in, "** Error in function %s\n\t") \
  X(2, warning_in, "** Warning in function") \
  X(3, cannot_create, "Cannot create %s\n") \
  X(4, pipe_failed, "Failed to create pipe\n") \
  X(5, no_response, "No response of display server\n") \
  X(6, no_session_file, "Can't open session file %s/lib/user/%s\n") \
  X(7, open_failed, "Open on %s failed\n") \
  X(8, no_logfile, "Cannot open logfile %s\n") \
  X(9, connect_failed, "%s failed to connect to %s\n") \
  X(10, start_failed, "Failed to start %s\n") \
  X(11, fork_failed, "Fork failed\n") \
  X(12, unknown_server, "Unkown display server\n") \
  X(13, signal_table, "Signal table corrupted\n") \
  X(14, event_table, "Event table is corrupted\n") \
  X(15, message_table, "Message table is corrupted\n") \
  X(16, reply_not_current, "Reply %s is not the current type %s\n") \
  X(17, request_not_current, "Request %s is not the current type %s\n") \
  X(18, request_type_not_set, "Request type not set\n") \
  X(19, reply_type_not_set, "Reply type not set\n") \
  X(20, stream_closed, "Unable to write message, stream is closed\n") \
  X(21, not_in_list, "Attribute %s not in attribute list\n") \
  X(22, class_unknown, "Message class %d unknown\n") \
  X(23, unknown_event, "Unknown event type %d\n") \
  X(24, unknown_message, "Unknown message type %d\n") \
  X(25, unknown_attribute, "Attribute of unknown type %d\n") \
  X(26, unknown_object, "Object of unknown type %d\n") \
  X(27, unknown_data_type, "Unknown data type : %d\n") \
  X(28, unknown_action, "Unknown action %s\n") \
  X(29, unknown_signal, "Unknown signal type %d\n") \
  X(30, no_message, "No message found in stream\n") \
  X(31, not_freed, "Previous  attribute was not freed\n") \
  X(32, string_too_long, "Received string is too long\n") \
  X(33, too_many_strings, "Receiving too many strings\n") \
  X(34, cannot_allocate, "Cannot allocate  %d bytes\n") \
  X(35, select_failed, "Select failed on stream %d - fileno %d\n") \
  X(36, duplicate_timer, "dublicate timer id %d in process %d\n") \
  X(37, unknown_timer, "unknown timer id %d in process %d\n") \
  X(38, unknown_process, "Unknown process %d\n") \
  X(39, unknown_group, "Unknown process group %d\n") \
  X(40, unknown_group_event, "Unknown process group %d in event type %s\n") \
  X(41, queue_overload, "Event queue overloading, size=%d\n") \
  X(42, internal_error, "Internal error\n") \
  X(43, debug_connect, "Debug mode - connect %s manual (hint: use the -manual option)\n") \
  X(44, debug_connected, "Debug mode - %s is connected\n") \
  X(45, receiver, "  receiver:%d \n") \
  X(46, value, "  value  : %d\n") \
  X(47, attribute, "  attribute %20s : ") \
  X(48, element_null, "element NULL\n") \
  X(49, sending_signal, "sending signal %s\n") \
  X(50, event_trace, "<< Event type: %s, process: %d, object: %d\n") \
  X(51, ext_event_trace, "<< Extended event type: %s, process: %d, object: %d\n") \
  X(52, sending_attribute, "sending attribute %s\n") \
  X(53, request_received, "** Request %s received for process %ld,object %ld\n") \
  X(54, waiting_connect, "Waiting for server to connect ") \
  X(55, connected, "\nServer is connected\n") \
  X(56, waiting_end, "Waiting for server to end ") \
  X(57, ended, "\nServer has ended\n") \
  X(58, report, "keyword : %s\n\tmessage : %s") \
  X(59, report_file, "keyword : %s\n\tfile    : %s\n\tline    : %d\n\tmessage : %s") \
  X(60, request_error, "** Request Error **\n") \
  X(61, terminated, "process terminated by display server") \
  X(62, started, "Display Server started\n") \
  X(63, server_ended, "Display Server ended -- %s\n") \
  X(64, already_set, "Attribute %s is already set\n")

enum ds_text_id : int {
#define DS_X(n, name, text) DS_TX_##name = n,
  DS_TEXTS(DS_X)
#undef DS_X
  DS_NUM_TEXTS
};
static_assert(DS_NUM_TEXTS == 65);

// The texts in force, by number (the defaults until a text file replaces
// one); the table behind them, ended by a null key.
extern const char* ds_texts[DS_NUM_TEXTS];
extern text_entry ds_text_table[DS_NUM_TEXTS + 1];
inline const char* DsTxt(ds_text_id n) { return ds_texts[n]; }

// Severities of DsReport.
enum : int { DS_ERROR = 3, DS_WARNING = 4 };

// Formats into the state's 256-byte area and returns it (overwritten by the
// next call on the same state).
const char* DsText(ds_state& st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The key ("key") of the entry whose text is this very string (a pointer
// comparison, with the default or the text in force), or null.
const char* DsTextKeyword(const char* text);
// Installs the default texts once.
void DsInitTexts();
// Loads the table's text file for a language that differs from the one
// loaded last (the defaults first, once).
void DsLoadTexts(char language);
// For tests: forgets the language loaded last.
void ds_texts_forget_language();

// Reports to the central log (Log_mesg with file, line and keyword) and to
// the state's message output. A null keyword becomes "DS_NOKEYWORD".
void DsReport(ds_state& st, const char* file, int line, const char* function, int severity, const char* keyword,
              const char* text);
// DsReport with severity 3 and the keyword DsTextKeyword gives the text.
void DsError(ds_state& st, const char* file, int line, const char* function, const char* text);
// DsReport with severity 4, keyword as DsError.
void DsWarning(ds_state& st, const char* file, int line, const char* function, const char* text);
// A trace line through the state's log output.
void DsLog(ds_state& st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "(%4d)%s:\t" with the state's counter (which counts up) and the keyword,
// then the text, on the standard error stream.
void DsDebugPrintf(ds_state& st, const char* keyword, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Installs the error callback (null: none).
void DsSetErrorCallback(ds_state& st, void (*callback)(const char* text));
// With a callback installed: sets the state's error flag, then calls it.
// With none it does nothing.
void DsErrorCallback(ds_state& st, const char* text);

// Formats with the four-byte characters of fmt protected; the result is cut
// at a whole character to size - 1 bytes. The length written.
int32_t ds_vformat(char* out, int32_t size, const char* fmt, va_list ap);
