// Displays (ChangeServer sub-commands), the process's current display and
// speed bar, and GIF pixmaps held in 4GL strings (the codec sends nothing).
#include <cstdint>
#include <cstring>
#include <string>

#include "forms/frm_gfx.h"
#include "forms/frm_model.h"
#include "ui/lib/ds_link/ds_link.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_proc.h"
#include "ui/lib/ds_1/ds.h"
#include "ui/lib/ds_1/ds_gif.h"

namespace {

// Built-ins that manage displays and speed bars and convert GIF pixmaps. The display calls fill a
// server_request, which send_server turns into one ChangeServer message; opening, linking and
// unlinking go through gfx_wait for the answer, while closing sends without waiting. The current
// display and bar are plain numbers in the process's form block, so changing them sends nothing.
// The pixmap calls work directly on the storage of the program's string and array arguments.
// Failures are reported to the program as the value 0, not as an error.
int32_t pid() { return static_cast<int32_t>(proces_header->pid); }
int32_t iv(int i) { return get_ival(arg(i)); }

// ---- displays ----

struct server_request {
  // Zero for open, which has no display to name yet; the other commands pass the program's first
  // argument.
  int32_t object;
  // The sub-command sent as DsNtype: 5 opens, 6 closes, 7 links a display, 8 links a keyboard, 9
  // unlinks a keyboard.
  int32_t sub;
  const char* name;  // open: DsNname before DsNtype
  int32_t display;   // -1: none
};

// Takes void* because gfx_wait calls it as a callback; bi_close_display calls it directly. A null
// name or a negative display leaves that attribute out of the message.
void send_server(void* a) {
  auto* r = static_cast<server_request*>(a);
  DsStartRequest(ds_rt, DS_ChangeServer, pid(), r->object);
  if (r->name) DsSetAttribute(ds_rt, DsNname, r->name);
  DsSetAttribute(ds_rt, DsNtype, r->sub);
  if (r->display >= 0) DsSetAttribute(ds_rt, DsNdisplay, r->display);
  DsSendMessage(ds_rt);
}

// Returns the display number from the reply, or 0 if the request failed or the reply has no such
// attribute. An empty name is still a non-null pointer, so DsNname is part of the request even
// without an argument.
int bi_open_display(int argc) {
  std::string name;
  // The argument is read only on the first run; when the built-in runs again with DS_RETRY set,
  // the name stays empty.
  if (!(cpu.flags & DS_RETRY) && argc >= 1) {
    const char* t = "";
    int32_t len = gfx_text(arg(0), &t, 511);
    if (len > 0) name.assign(t, static_cast<size_t>(len));
  }
  server_request r{0, 5, name.c_str(), -1};
  int s = gfx_wait(send_server, &r);
  // Zero from gfx_wait means there is no outcome yet, so the built-in leaves without setting a
  // result.
  if (s == 0) return 0;
  ds_value v;
  ret_lval(s == 1 && DsGetReplyAttribute(pid(), DsNdisplay, &v) ? v.number : 0);
  return 0;
}

// Shared body of the link and unlink built-ins. The value want is both the least number of
// arguments and the choice of message: with 2 the second argument goes out as DsNdisplay, with 1
// it is omitted. The program gets 1 for success and 0 otherwise.
int server_wait(int argc, int want, int32_t sub) {
  if (argc < want) {
    ret_lval(0);
    return 0;
  }
  server_request r{iv(0), sub, nullptr, want == 2 ? iv(1) : -1};
  int s = gfx_wait(send_server, &r);
  if (s == 0) return 0;
  ret_lval(s == 1 ? 1 : 0);
  return 0;
}
int bi_link_display(int argc) { return server_wait(argc, 2, 7); }
int bi_link_keyboard(int argc) { return server_wait(argc, 2, 8); }
int bi_unlink_keyboard(int argc) { return server_wait(argc, 1, 9); }

// The result is 0 whether or not a request went out, so a program can't tell from it that the
// display was closed.
int bi_close_display(int argc) {
  if (argc >= 1 && ds_link_up()) {
    server_request r{iv(0), 6, nullptr, -1};
    send_server(&r);
  }
  ret_lval(0);
  return 0;
}

int bi_change_display(int argc) {
  if (argc >= 1) frm_block_make(proces_header)->current_display = iv(0);
  ret_lval(0);
  return 0;
}
int bi_current_display(int) {
  ret_lval(frm_block_make(proces_header)->current_display);
  return 0;
}

int bi_sync_display_server(int) {
  if (ds_link_up()) DsFlush(ds_rt);
  ret_lval(0);
  return 0;
}

int bi_change_bar(int argc) {
  if (argc >= 1) frm_block_make(proces_header)->current_bar = iv(0);
  ret_lval(0);
  return 0;
}
int bi_current_bar(int) {
  ret_lval(frm_block_make(proces_header)->current_bar);
  return 0;
}

// ---- pixmaps ----

// The bytes of a string argument's storage (its declared length), or false
// for a value that is no string.
bool string_bytes(const symbol* s, uint8_t** data, int32_t* length) {
  // Arrays are refused even when their elements are strings, since callers need one contiguous
  // text. The pointer handed back is the variable's own storage, so what a codec writes there
  // changes the program's variable.
  if (!s || (s->flags & SYMF_ARRAY) || !(s->flags & SYMF_STRING)) return false;
  void* at = nullptr;
  if (symbol_value_span(s, &at, length) != 0 || *length < 0) return false;
  *data = static_cast<uint8_t*>(at);
  return true;
}

int bi_get_pixmap_info(int argc) {
  uint8_t* data;
  int32_t len;
  if (argc < 4 || !string_bytes(arg(0), &data, &len)) {
    ret_lval(0);
    return 0;
  }
  int32_t colours = 0, width = 0, height = 0;
  int32_t r = gif_get_info(data, static_cast<size_t>(len), &colours, &width, &height);
  // The three output arguments keep their old values when the header can't be read.
  if (r) {
    gfx_put_long(arg(1), colours);
    gfx_put_long(arg(2), width);
    gfx_put_long(arg(3), height);
  }
  ret_lval(r);
  return 0;
}

int bi_decompress_pixmap(int argc) {
  uint8_t *gif, *pixels;
  int32_t glen, plen;
  if (argc < 3 || !string_bytes(arg(0), &gif, &glen)) {
    ret_lval(0);
    return 0;
  }
  void* colours = nullptr;
  int32_t sizes[8] = {};
  if (get_array_ref(arg(1), &colours, SYMF_LONG, 1, sizes) != 0 || !string_bytes(arg(2), &pixels, &plen)) {
    ret_lval(0);
    return 0;
  }
  // The codec takes a whole colour table; the array gets as many entries
  // as it holds.
  uint32_t table[256] = {};
  // The declared length of the third argument is passed as the room for pixels.
  int32_t r = gif_decompress(gif, static_cast<size_t>(glen), table, 256, pixels, static_cast<size_t>(plen), nullptr);
  // An array of 16 receives 16 entries, 64 bytes; one of 300 receives 256 and keeps its remaining
  // elements.
  int32_t n = arg(1)->size < 256 ? arg(1)->size : 256;
  if (r) std::memcpy(colours, table, static_cast<size_t>(n) * 4);
  ret_lval(r);
  return 0;
}

int bi_compress_pixmap(int argc) {
  if (argc < 7) {
    ret_lval(0);
    return 0;
  }
  void* colours = nullptr;
  int32_t sizes[8] = {};
  if (get_array_ref(arg(0), &colours, SYMF_LONG, 1, sizes) != 0) {
    ret_lval(0);
    return 0;
  }
  int32_t count = iv(1);
  // Keeps the encoder from reading colours past the end of the program's array.
  if (count > arg(0)->size) count = arg(0)->size;
  int32_t width = iv(3), height = iv(4);
  uint8_t *pixels, *out;
  int32_t plen, olen;
  // The encoder reads width x height pixel bytes: they must lie inside the
  // pixel text.
  if (count < 1 || width < 1 || width > 65535 || height < 1 || height > 65535 ||
      !string_bytes(arg(2), &pixels, &plen) || int64_t(width) * height > plen || !string_bytes(arg(5), &out, &olen)) {
    ret_lval(0);
    return 0;
  }
  // Passed in as the room in the output string, and handed to the program afterwards as the
  // encoded size. The product check above is done in 64 bits because 65535 x 65535 exceeds
  // int32_t; a 320 x 200 picture needs at least 64000 pixel bytes.
  int32_t size = olen;
  int32_t r = gif_encode(static_cast<const uint32_t*>(colours), count, pixels, 0, width, height, out, &size);
  if (r) gfx_put_long(arg(6), size);
  ret_lval(r ? 1 : 0);
  return 0;
}

}  // namespace

// The null pair marks the end of the table, so new entries go before it.
const builtin_impl gfx_display_builtins[] = {
    {"open.display", bi_open_display},
    {"close.display", bi_close_display},
    {"link.display", bi_link_display},
    {"link.keyboard", bi_link_keyboard},
    {"unlink.keyboard", bi_unlink_keyboard},
    {"change.display", bi_change_display},
    {"current.display", bi_current_display},
    {"sync.display.server", bi_sync_display_server},
    {"change.bar", bi_change_bar},
    {"current.bar", bi_current_bar},
    {"get.pixmap.info", bi_get_pixmap_info},
    {"decompress.pixmap", bi_decompress_pixmap},
    {"compress.pixmap", bi_compress_pixmap},
    {nullptr, nullptr},
};
