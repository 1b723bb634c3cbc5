// Shared by dsrv's tests that play the run time's end of a link: the start
// request, which a run time sends before any other (dsrv refuses requests
// before it), with its reply taken.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_event.h"

// Sends InitServer with a start block in the state's encoding and reads
// dsrv's reply (the process's waits serve dsrv meanwhile). True when it came.
inline bool dsrv_test_init_server(ds_state& rt) {
  DsStartRequest(rt, DS_InitServer, 0, 0);
  DsSetAttribute(rt, rt.utf8 ? DsNstringArray : DsNdata, "lang=1", 7);
  DsSendMessage(rt);
  for (int i = 0; i < 10; i++)
    if (DsWaitMessage(rt, 2'000'000) && DsReadMessageNumber(rt)) {
      if (DsReadShort(rt) != DS_CLASS_REPLY) return false;
      static ds_reply_record scratch;
      bool found;
      DsReadReply(rt, [](int32_t) { return &scratch; }, &found);
      DsResetAttrBlock(scratch.block);
      return true;
    }
  return false;
}
// The transcript lines of the start request and its reply.
inline bool dsrv_test_start_line(const std::string& l) {
  return l.rfind("> 1 InitServer ", 0) == 0 || l.rfind("< 3 InitServer ", 0) == 0;
}
