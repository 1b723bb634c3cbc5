// tvxdrv: the database driver of ours. It keeps the rows of the tables it
// is given in SQLite, one file per driver name ($ZRE/db/<name>.sqlite, in
// WAL mode, so that readers never wait for a writer), and answers the
// client's requests one at a time; it never listens and serves only the
// run time that started it. A write waits for the store's one writer at a
// time for at most TVX_LOCK_WAIT milliseconds (default 5000; the drivers
// of all run times queue in the file <name>.sqlite-lock beside the store)
// and then answers 107; a write that another session of the same driver
// stands in the way of is answered 107 at once (tvx_lock.cpp).
//
// State of one driver run: the name (from hello code 6), the dictionaries
// received in this run (so a table's first request gets 513), the company
// mapping of the client's identity (519 to PERMISSION and ATT_SESSION until
// it is known; kept in the file), and the sessions, each with its own
// SQLite connection and transaction. Lifecycle: made by the first hello,
// ended by DET_SERVER or a closed connection, which roll back every
// session's open transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct al_stream;

// Serves one request from rd, answering on wr (flushed). 0 to go on, 1
// when the connection ends (DET_SERVER answered, or the end of input),
// 2 for a DET_SERVER of one of several connections (see tvx_connections),
// -1 for a broken request (the connection is to be closed).
int tvx_serve_one(al_stream* rd, al_stream* wr);
// Rolls back and closes everything of the run (DET_SERVER, the end).
void tvx_shutdown();
// The client connections this run serves: one for the program; the
// in-process library may be attached more than once by its run time (all
// on its one block chain). A DET_SERVER while others remain ends only that
// connection: tvx_serve_one answers it and returns 2, and the run goes on.
extern int tvx_connections;
// How the reply item of an SQL_MESSAGE follows the reply's head on wr: by
// default written to the stream (a pipe waits for its reader by itself);
// the in-process library hands it to the block chain after the flushed
// head, which passes it on as the client reads. 0, or -1 when the stream
// failed. The item may be taken.
extern int (*tvx_write_item)(al_stream* wr, std::vector<uint8_t>& item);

// Test builds only: the fault switches of TVXDRV_FAULTS, a list of words
// joined by ',':
//   TYPE=N      answer error N to every request of type TYPE (its protocol
//               name); TYPE=N/1 only to the first
//   long=TYPE   an over-long reply part (answer or missing list)
//   refuse      refuse to start
//   exit=TYPE   exit when a request of the type arrives, before answering
//   cut=TYPE    exit in the middle of the answer
//   uid=N       the peer's uid must be N (tests of the peer check)
struct tvx_faults {
  int32_t error[14];
  bool once[14];
  int long_type = -1;
  bool refuse = false;
  int exit_type = -1;
  int cut_type = -1;
  int64_t uid = -1;
};
const tvx_faults& tvx_fault_config();
// The peer check of a started program: the connection's peer is the parent
// and has our uid. A booted or remote start is refused. 0 or -1 (logged).
int tvx_check_peer(al_stream* rd);
