// The run time's reader of a display server's frames on a handed-over
// socket pair: each iteration sends a batch of frames from the server's
// end and reads them all as the dispatcher does (the frame search, the
// class, the body by its reader, a look for more), key presses, replies
// of three attributes and grid events with four. Items are frames.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "general/lib/al_1/al_mstream.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_1/ds_event.h"

namespace {

ds_reply_record record;
ds_reply_record* lookup(int32_t pid) { return pid == 5 ? &record : nullptr; }

struct link {
  ds_state st;
  int peer = -1;
  link() {
    static const ds_output quiet = {[](const char*) {}, [](int, const char*, const char*) {}};
    st.output = &quiet;
    int sp[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp);
    peer = sp[1];
    std::string fd = std::to_string(sp[0]);
    std::vector<std::string> args = {"tolvex", "0", "32", fd, fd};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    DsConnect(st, 5, argv.data(), nullptr, DS_DISPLAY_CLIENT, DS_MODE_HANDED_OVER, [](const char*) {}, 0, [] {});
  }
};

// A batch of n frames of one kind, as a server writes them.
std::string batch(int kind, int n) {
  ds_state w;
  w.side = DS_SERVER;
  w.out = smemopen_grow("w", 4096, 4096);
  for (int i = 0; i < n; i++) {
    if (kind == 0) {
      const int32_t fields[3] = {11, 'a' + i % 26, 0};
      DsWriteEvent(w, DsEkeyPress, 1, fields, 3);
    } else if (kind == 1) {
      DsStartMessage(w, DS_CLASS_REPLY, DS_GetObject, 5, 12);
      DsSetAttribute(w, DsNwidth, 80);
      DsSetAttribute(w, DsNheight, 24);
      DsSetAttribute(w, DsNstring, "a reply of the server");
      DsSendMessage(w);
    } else {
      static const int32_t range[4] = {1, 2, 3, 4};
      DsStartMessage(w, DS_CLASS_EXT_EVENT, DsEgridEvent, 1, 11);
      DsSetAttribute(w, DsNrow, 3);
      DsSetAttribute(w, DsNcolumn, 4);
      DsSetAttribute(w, DsNrange, range, 4);
      DsSetAttribute(w, DsNselected, 1);
      DsSendMessage(w);
    }
  }
  DsFlush(w);
  uint8_t* data = nullptr;
  size_t len = 0;
  smem_buffer(w.out, &data, &len);
  std::string s(reinterpret_cast<const char*>(data), len);
  sclose(w.out);
  return s;
}

constexpr int n = 256;
// Made before the benchmark runs, so that only the reading counts.
const std::string batches[3] = {batch(0, n), batch(1, n), batch(2, n)};

void BM_ReadFrames(benchmark::State& state) {
  static link l;
  const std::string& bytes = batches[state.range(0)];
  ds_attr_block ext{};
  int32_t ev[DS_EVENT_WORDS];
  bool found;
  for (auto _ : state) {
    if (write(l.peer, bytes.data(), bytes.size()) != ssize_t(bytes.size())) state.SkipWithError("write");
    // As the dispatcher reads: a wait, then frames while a look finds more.
    int got = 0;
    while (got < n) {
      if (!DsWaitMessage(l.st, -1)) continue;
      while (DsReadMessageNumber(l.st)) {
        switch (DsReadShort(l.st)) {
          case DS_CLASS_EVENT: DsReadEvent(l.st, ev); break;
          case DS_CLASS_REPLY: DsReadReply(l.st, lookup, &found); break;
          case DS_CLASS_EXT_EVENT: DsReadExtEvent(l.st, ev, &ext); break;
          default: state.SkipWithError("class");
        }
        got++;
        if (got == n || !DsWaitMessage(l.st, 0)) break;
      }
    }
  }
  DsResetAttrBlock(ext);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReadFrames)->Arg(0)->Arg(1)->Arg(2)->ArgName("key0_reply1_grid2");

}  // namespace

BENCHMARK_MAIN();
