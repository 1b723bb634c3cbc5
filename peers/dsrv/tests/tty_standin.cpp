// A stand-in for the run time in the terminal test of dsrv: it speaks the
// display protocol through the protocol library on the handed-over link
// (argv: program, start number, flags, read and write descriptor), draws a
// boxed window with a coloured title and status texts, asks for the main
// window's size, and shows each key's code and each click's place until
// F10, when it ends with status 0. Key b adds a speed bar (buttons "Quit"
// and "Go", made in that order); a press on a button shows its number.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "general/lib/al_1/al_timer.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_conn.h"

namespace {

// The one connection that the helpers and main share. Requests are built in it between
// DsStartRequest and DsSendMessage, so one request has to be finished before print or another
// request starts.
ds_state rt;
// This side picks these numbers itself and names the objects by them in later requests: WINDOW is
// created with MWINDOW as its parent, and MWINDOW is tied to GROUP.
constexpr int32_t PID = 5, GROUP = 7, MWINDOW = 11, WINDOW = 12;
const std::string ESC = "\x1b";

// Ends the program with status 1, so callers carry on after a check without handling the failure
// themselves.
void fail(const char* text) {
  std::fprintf(stderr, "tty_standin: %s\n", text);
  std::exit(1);
}
// Only reports; unlike fail it returns, and the program goes on.
void on_error(const char* text) { std::fprintf(stderr, "tty_standin: protocol: %s\n", text); }

// Column and row each travel as one raw byte, not as digits: cp(3, 5) yields ESC 09 03 ESC 0B 05,
// six bytes.
std::string cp(int column, int row) {
  return ESC + "\x09" + char(column) + ESC + "\x0b" + char(row);
}

// Flushes at once, which also pushes out requests sent earlier without a flush of their own. The
// size is passed explicitly because the data holds control bytes and raw positions.
void print(const std::string& data) {
  DsStartRequest(rt, DS_PrintPrimitive, PID, WINDOW);
  DsSetAttribute(rt, DsNdata, data.data(), int32_t(data.size()));
  DsSendMessage(rt);
  DsFlush(rt);
}

// Reads one message: a reply's attributes into rec, an event's words.
int32_t read_message(ds_attr_block& rec, int32_t* words) {
  // A result of 0 means nothing has arrived yet, so the wait is repeated.
  while (DsWaitMessage(rt, -1) == 0) {
  }
  // Callers see -1 as the end of the link; the main loop stops on any negative class.
  if (DsReadMessageNumber(rt) != 1) return -1;
  const int32_t cls = DsReadShort(rt);
  if (cls == DS_CLASS_EVENT) {
    // The fields must be read in exactly this order and width, since each read takes the next
    // piece of the message. Words that an event kind doesn't fill keep their values from earlier
    // events.
    words[0] = DsReadShort(rt);
    words[1] = DsReadLong(rt);
    if (words[0] == DsEkeyPress) {
      words[2] = DsReadLong(rt);
      words[3] = DsReadLong(rt);
      // The cast restores the sign of a 16-bit value: 0xFFFF becomes -1 rather than 65535.
      words[4] = int16_t(DsReadShort(rt));
    } else if (words[0] == DsEbuttonPress) {
      words[2] = DsReadLong(rt);
      words[3] = int16_t(DsReadShort(rt));
      words[4] = int16_t(DsReadShort(rt));
      words[5] = DsReadLong(rt);
      words[6] = DsReadLong(rt);
      // Both values are dropped, but they still have to be read to get past them.
      DsReadShort(rt);
      DsReadShort(rt);
    } else if (words[0] == DsEbuttonSelect) {
      words[2] = DsReadLong(rt);
      words[3] = DsReadShort(rt);
      words[4] = DsReadShort(rt);
      words[5] = DsReadShort(rt);
    }
    return cls;
  }
  if (cls == DS_CLASS_REPLY || cls == DS_CLASS_REPLY_ERROR) {
    int32_t type, pid, object, count;
    DsReadHeader(rt, &type, &pid, &object, &count);
    DsResetAttrBlock(rec);
    for (int32_t i = 0; i < count && i < DS_MAX_ATTRIBUTES; i++) DsReadAttribute(rt, rec, rec.slots[i]);
    rec.count = count;
  }
  return cls;
}

// Gives -1 when the attribute is absent, which can't be told apart from a stored -1.
int32_t attribute(const ds_attr_block& rec, int32_t id) {
  for (int32_t i = 0; i < rec.count; i++)
    if (rec.slots[i].id == id) return rec.slots[i].number;
  return -1;
}

// Takes the text by its stored length, not up to a terminator. A missing attribute and one with a
// null pointer both give an empty string.
std::string text_attribute(const ds_attr_block& rec, int32_t id) {
  for (int32_t i = 0; i < rec.count; i++)
    if (rec.slots[i].id == id && rec.slots[i].ptr)
      return std::string(static_cast<const char*>(rec.slots[i].ptr), size_t(rec.slots[i].length));
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  timer_init();
  if (DsConnect(rt, argc, argv, nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER, on_error, false, nullptr) != 1)
    fail("no link");
  if (DsReadAck(rt, nullptr, 0) != 0) fail("no acknowledgement");
  DsSendAck(rt);
  // The start request comes first, as from the run time; dsrv answers it.
  DsStartRequest(rt, DS_InitServer, 0, 0);
  DsSendMessage(rt);
  DsFlush(rt);
  {
    ds_attr_block start{};
    int32_t values[12] = {};
    // The content isn't used, but the reply must be taken off the link here, or the size query
    // below would read it as its own answer.
    if (read_message(start, values) != DS_CLASS_REPLY) fail("no start reply");
  }

  DsStartRequest(rt, DS_CreateProcess, PID, 0);
  DsSetAttribute(rt, DsNname, "standin");
  DsSetAttribute(rt, DsNinputMask, -1);
  DsSendMessage(rt);
  DsStartRequest(rt, DS_CreateMainWindow, PID, MWINDOW);
  DsSetAttribute(rt, DsNiconic, 0);
  DsSetAttribute(rt, DsNtitle, "standin");
  DsSetAttribute(rt, DsNmode, 1);
  DsSetAttribute(rt, DsNflags, 0);
  DsSetAttribute(rt, DsNdisplay, 0);
  DsSetAttribute(rt, DsNprocessGroup, GROUP);
  DsSendMessage(rt);
  DsStartRequest(rt, DS_ChangeMainWindow, PID, MWINDOW);
  DsSetAttribute(rt, DsNtype, 44);
  DsSendMessage(rt);
  DsStartRequest(rt, DS_GetMainWindow, PID, MWINDOW);
  DsSetAttribute(rt, DsNtype, 30);
  DsSetAttribute(rt, DsNflags, 0x180);
  DsSendMessage(rt);
  DsFlush(rt);
  ds_attr_block rec{};
  int32_t words[12] = {};
  // Replies are matched by order alone, so the first message after the start reply has to be the
  // answer to DS_GetMainWindow; an event or an error reply here ends the program.
  if (read_message(rec, words) != DS_CLASS_REPLY) fail("no size");
  const int32_t columns = attribute(rec, DsNwidth), rows = attribute(rec, DsNheight);

  DsStartRequest(rt, DS_CreateCWindow, PID, WINDOW);
  DsSetAttribute(rt, DsNparent, MWINDOW);
  DsSetAttribute(rt, DsNtype, 1);
  DsSetAttribute(rt, DsNcolumn, 4);
  DsSetAttribute(rt, DsNrow, 2);
  DsSetAttribute(rt, DsNcolumns, 50);
  DsSetAttribute(rt, DsNrows, 10);
  DsSetAttribute(rt, DsNforeground, 7);
  DsSetAttribute(rt, DsNbackground, 0);
  DsSendMessage(rt);
  DsStartRequest(rt, DS_DrawCPrim, PID, WINDOW);
  // The box starts at 0, 0 and measures 50 by 10, the same as the window, so it runs along the
  // window's edge and the texts go inside it.
  DsSetAttribute(rt, DsNtype, 5);
  DsSetAttribute(rt, DsNx, 0);
  DsSetAttribute(rt, DsNy, 0);
  DsSetAttribute(rt, DsNwidth, 50);
  DsSetAttribute(rt, DsNheight, 10);
  DsSetAttribute(rt, DsNattribute, 0);
  DsSendMessage(rt);
  print(cp(3, 1) + ESC + "\x33" + ESC + "\x21" " Stand-in keys " + ESC + "\x20" + ESC + "\x37" + cp(3, 3) +
        "size " + std::to_string(rows) + "x" + std::to_string(columns));
  for (int field : {0, 1}) {
    DsStartRequest(rt, DS_SetStatusField, PID, MWINDOW);
    DsSetAttribute(rt, DsNfieldNumber, field);
    DsSetAttribute(rt, DsNstring, field ? "F10 ends" : "standin");
    DsSendMessage(rt);
  }
  DsStartRequest(rt, DS_ChangeCWindow, PID, WINDOW);
  DsSetAttribute(rt, DsNtype, 8);
  DsSendMessage(rt);
  // Besides placing the cursor, this flushes the status fields and the window change queued above.
  print(cp(3, 5));
  for (;;) {
    int32_t cls = read_message(rec, words);
    if (cls < 0) fail("the link ended");
    if (cls == DS_CLASS_REPLY) {  // the field input's answer
      // The literal is split after \x03 because a hex escape takes in every hex digit that
      // follows: "\x03field" would read the f as part of the escape. The same holds for "button"
      // and "click" below.
      print(cp(3, 8) + ESC + "\x03" "field " + text_attribute(rec, DsNoinp) + " key " +
            std::to_string(attribute(rec, DsNreturnValue)) + cp(3, 5));
      continue;
    }
    // Error replies are passed over here, so a refused request doesn't end the loop.
    if (cls != DS_CLASS_EVENT) continue;
    if (words[0] == DsEkeyPress) {
      // 1033 is the code under which F10 arrives; it is tested first, so it is never displayed.
      if (words[3] == 1033) break;
      if (words[3] == 'b') {  // a speed bar on the main window
        constexpr int32_t BAR = 20;
        DsStartRequest(rt, DS_CreateObject, PID, BAR);
        DsSetAttribute(rt, DsNobjectType, DsCspeedBar);
        DsSetAttribute(rt, DsNparent, MWINDOW);
        DsSetAttribute(rt, DsNattribute, 0);
        DsSendMessage(rt);
        // The ids run against the order of creation, so a displayed 6 or 1 can't be mistaken for a
        // button's position. Each id is also sent as the button's return value.
        const std::pair<int32_t, const char*> buttons[] = {{6, "Quit"}, {1, "Go"}};
        for (const auto& [id, label] : buttons) {
          DsStartRequest(rt, DS_CreateSubObject, PID, id);
          DsSetAttribute(rt, DsNparent, BAR);
          DsSetAttribute(rt, DsNobjectType, DsCspeedBarButton);
          DsSetAttribute(rt, DsNname, label);
          DsSetAttribute(rt, DsNattribute, 0);
          DsSetAttribute(rt, DsNreturnValue, id);
          DsSendMessage(rt);
        }
        DsFlush(rt);
        continue;
      }
      if (words[3] == 'i') {  // the server edits a field: row 7, column 3, "ab" at first
        // Nothing waits for the result here: it comes back later as a reply, which the top of the
        // loop prints with the text and the ending key.
        DsStartRequest(rt, DS_FieldInput, PID, WINDOW);
        DsSetAttribute(rt, DsNrow, 6);
        DsSetAttribute(rt, DsNcolumn, 2);
        DsSetAttribute(rt, DsNdata, "", 0);
        DsSetAttribute(rt, DsNoinp, "ab");
        DsSetAttribute(rt, DsNminl, 0);
        DsSetAttribute(rt, DsNmaxl, 10);
        DsSetAttribute(rt, DsNmaxbytes, 10);
        DsSetAttribute(rt, DsNoptions, "");
        DsSendMessage(rt);
        DsFlush(rt);
        continue;
      }
      // With words[1] = 7, words[2] = 12 and words[3] = 97 this shows "key 97 window 12 group 7".
      // Unlike the other outputs it doesn't move the cursor back to 3, 5 afterwards.
      print(cp(3, 5) + ESC + "\x03" "key " + std::to_string(words[3]) + " window " + std::to_string(words[2]) +
            " group " + std::to_string(words[1]));
    } else if (words[0] == DsEbuttonSelect) {
      print(cp(3, 7) + ESC + "\x03" "button " + std::to_string(words[4]) + " bar " + std::to_string(words[2]) +
            cp(3, 5));
    } else if (words[0] == DsEbuttonPress) {
      // The event carries the column before the row, so the indexes are swapped for display:
      // words[3] = 8 and words[4] = 2 show "row 2 column 8".
      print(cp(3, 6) + ESC + "\x03" "click window " + std::to_string(words[2]) + " row " + std::to_string(words[4]) +
            " column " + std::to_string(words[3]) + cp(3, 5));
    }
  }
  DsResetAttrBlock(rec);
  // The request must be flushed before the streams close; no answer is awaited.
  DsStartRequest(rt, DS_DestroyProcess, PID, 0);
  DsSendMessage(rt);
  DsFlush(rt);
  DsCloseStreams(rt);
  return 0;
}
