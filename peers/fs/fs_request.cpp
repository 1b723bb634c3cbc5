// Decoding the file server's requests into one fixed record.
#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_stream.h"
#include "peers/fs/fs_peer.h"

// Reads the code, clears the numeric fields, then takes the code's own fields in their order on
// the wire. The texts are not cleared and may still hold an earlier request's.
int fs_read_request(al_stream* rd, fs_request* rq) {
  rq->code = sget_short(rd);
  if (rd->flags & (SF_EOF | SF_ERR)) return 0;
  rq->desc = rq->oflags = rq->perm = rq->mode = 0;
  rq->count = rq->length = 0;
  bool ok = true;
  // The read comes before "&& ok", so later fields are still consumed after a text that failed,
  // and a failure is never overwritten.
  auto text = [&](char* field) { ok = fs_get_text(rd, field, FS_TEXT_MAX) && ok; };
  switch (rq->code) {
    case FS_OPEN:
      text(rq->path);
      rq->oflags = sget_short(rd);
      // The permission is sent only with AO_CREAT; reading it otherwise would eat the next
      // request's code.
      if (rq->oflags & AO_CREAT) rq->perm = sget_short(rd);
      break;
    case FS_CLOSE:
    case FS_FSTAT:
    case FS_REWINDDIR:
    case FS_CLOSEDIR: rq->desc = sget_short(rd); break;
    case FS_READ:
    case FS_WRITE:  // the data follows
      rq->desc = sget_short(rd);
      rq->count = sget_long(rd);
      break;
    case FS_SEEK:
      rq->desc = sget_short(rd);
      // A signed offset travels as unsigned: -10 arrives as 4294967286, and serve_seek casts it
      // back to int32_t.
      rq->count = sget_long(rd);
      rq->mode = sget_short(rd);
      break;
    case FS_ACCESS:
    case FS_CHMOD:
      text(rq->path);
      rq->mode = sget_short(rd);
      break;
    case FS_MKDIR:
    case FS_STAT:
    case FS_UNLINK:
    case FS_RMDIR:
    case FS_OPENDIR:
    case FS_DRIVE_INFO: text(rq->path); break;
    case FS_LOCK:
    case FS_UNLOCK:
    case FS_TESTLOCK:
      rq->desc = sget_short(rd);
      rq->mode = sget_short(rd);
      rq->count = sget_long(rd);
      rq->length = sget_long(rd);
      break;
    case FS_MOVE:
    case FS_COPY:
      text(rq->path);
      text(rq->path2);
      break;
    case FS_CHOWN:
      text(rq->path);
      text(rq->path2);
      text(rq->group);
      break;
    case FS_OPENDIR_TREE:
      text(rq->path);
      rq->count = sget_long(rd);
      break;
    case FS_READDIR:
      rq->desc = sget_short(rd);
      rq->mode = sget_short(rd);
      break;
    case FS_END: return 0;
    default: return -1;
  }
  // A request cut off by the end of input is not served.
  if (rd->flags & (SF_EOF | SF_ERR)) return 0;
  // Tested after the end of input, so a text cut short there gives 0 and not -1.
  return ok ? 1 : -1;
}
