// A run time's stand-in for the test of `dsrv --answer --exec`: it takes
// the handed-over link from its arguments, draws a rectangle in a graphic
// window with the protocol library's writers, and checks dsrv's answers
// (a hit test, and a reply error for an unknown object). Exit status 0 when
// both came as they should, 1 when not, 2 when it could not connect.
#include <cstdio>

#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_conn.h"

namespace {

void on_error(const char* text) { std::fprintf(stderr, "answer_client: %s", text); }

// The next reply's class and its first number attribute (-1 for none).
int next_reply(ds_state& st, int32_t* number) {
  bool input = false;
  for (int i = 0; i < 50 && !input; i++) input = DsWaitMessage(st, 200'000);
  if (!input || DsReadMessageNumber(st) != 1) return -1;
  int cls = DsReadShort(st);
  int32_t type, pid, object, count;
  DsReadHeader(st, &type, &pid, &object, &count);
  DsClearReceived(st);
  ds_attr_block rec{};
  *number = -1;
  for (int32_t i = 0; i < count && i < DS_MAX_ATTRIBUTES; i++) DsReadAttribute(st, rec, rec.slots[i]);
  if (count > 0) *number = rec.slots[0].number;
  DsResetAttrBlock(rec);
  return cls;
}

}  // namespace

int main(int argc, char** argv) {
  ds_state st;
  if (DsConnect(st, argc, argv, nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER, on_error, false, nullptr) != 1) return 2;
  if (DsReadAck(st, nullptr, 0) != 0) return 2;
  DsSendAck(st);
  // The start request comes first, as from the run time; dsrv answers it.
  DsStartRequest(st, DS_InitServer, 0, 0);
  DsSendMessage(st);
  DsFlush(st);
  int32_t started = 0;
  if (next_reply(st, &started) != DS_CLASS_REPLY) return 2;
  DsStartRequest(st, DS_CreateObject, 5, 20);
  DsSetAttribute(st, DsNobjectType, DsCgwindow);
  DsSendMessage(st);
  DsStartRequest(st, DS_CreateSubObject, 5, 1);
  DsSetAttribute(st, DsNparent, 20);
  DsSetAttribute(st, DsNobjectType, DsCgpRectangle);
  DsSetAttribute(st, DsNsequence, 1);
  DsSetAttribute(st, DsNx, 10);
  DsSetAttribute(st, DsNy, 10);
  DsSetAttribute(st, DsNwidth, 20);
  DsSetAttribute(st, DsNheight, 20);
  DsSendMessage(st);
  DsStartRequest(st, DS_QueryObject, 5, 20);
  DsSetAttribute(st, DsNsubObject, 0);
  DsSetAttribute(st, DsNx, 15);
  DsSetAttribute(st, DsNy, 15);
  DsSendMessage(st);
  int32_t hit = 0, none = 0;
  int ok = next_reply(st, &hit) == DS_CLASS_REPLY && hit == 1;
  DsStartRequest(st, DS_GetObject, 5, 99);
  DsSetAttribute(st, DsNx, 0);
  DsSendMessage(st);
  ok = next_reply(st, &none) == DS_CLASS_REPLY_ERROR && ok;
  DsCloseStreams(st);
  if (!ok) std::fprintf(stderr, "answer_client: hit %d, unknown object %d\n", hit, none);
  return ok ? 0 : 1;
}
