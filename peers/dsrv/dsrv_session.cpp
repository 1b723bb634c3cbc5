// A dsrv session: the acknowledgement, frames in and out, the script's
// steps, the transcript; and the in-process form and the simulated clock.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "general/lib/al_1/al_bytes.h"
#include "general/lib/al_1/al_mstream.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_timer.h"
#include "general/lib/nw_1/ipc_wait.h"
#include "general/lib/os/os_sock.h"
#include "charsets/tss.h"
#include "charsets/tss_unicode.h"
#include "general/lib/al_1/al_esc.h"
#include "peers/dsrv/dsrv.h"
#include "peers/dsrv/dsrv_menu.h"
#include "peers/dsrv/dsrv_objects.h"
#include "ui/lib/ds_1/ds_conn.h"
#include "ui/lib/ds_1/ds_event.h"

namespace {

// The session whose protocol state is at work: its error callback lands here.
dsrv_session* current;
std::map<uint32_t, dsrv_session*> timers;

void protocol_error(const char* text) {
  if (current) dsrv_fail(*current, std::string("protocol: ") + text);
}

// Writes to the run time's descriptor; a full buffer is waited out. The
// descriptor stays the caller's.
int32_t write_fd(intptr_t h, const void* data, int32_t n) {
  const char* p = static_cast<const char*>(data);
  int32_t done = 0;
  while (done < n) {
    ssize_t w = ::send(static_cast<int>(h), p + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(static_cast<int>(h), p + done, static_cast<size_t>(n - done));
    if (w >= 0) {
      done += static_cast<int32_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd q{static_cast<int>(h), POLLOUT, 0};
      ::poll(&q, 1, -1);
      continue;
    }
    return -1;
  }
  return n;
}
int close_nothing(intptr_t) { return 0; }

void note(dsrv_session& s, const std::string& line) {
  s.transcript.push_back(line);
  if (s.options.transcript) {
    std::fputs(line.c_str(), s.options.transcript);
    std::fputc('\n', s.options.transcript);
    std::fflush(s.options.transcript);
  }
}

void flush_out(dsrv_session& s) {
  if (sflush(s.ds.out) != 0 || (s.ds.out->flags & SF_ERR)) dsrv_fail(s, "the run time's side of the link is gone");
}

dsrv_value value_of(const ds_attribute_slot& slot) {
  dsrv_value v;
  v.type = ds_attribute_type(slot.id);
  int32_t n = slot.ptr ? slot.length : 0;
  switch (v.type) {
    case DS_T_INT:
    case DS_T_LONG: v.number = slot.number; break;
    case DS_T_STRING:
    case DS_T_DATA: v.bytes.assign(static_cast<const char*>(slot.ptr ? slot.ptr : ""), static_cast<size_t>(n)); break;
    case DS_T_SHORTS:
      for (int32_t i = 0; i < n; i++) v.list.push_back(static_cast<const int16_t*>(slot.ptr)[i]);
      break;
    case DS_T_LONGS:
    case DS_T_POINTS:
      for (int32_t i = 0; i < n; i++) v.list.push_back(static_cast<const int32_t*>(slot.ptr)[i]);
      break;
    default: break;
  }
  return v;
}

// Reads a whole frame (measured before) with the protocol's readers.
dsrv_frame decode(dsrv_session& s, const char* data, size_t len) {
  dsrv_frame f;
  s.ds.in = smemopen(const_cast<char*>(data), len, "r");
  DsReadMessageNumber(s.ds);
  f.cls = DsReadShort(s.ds);
  if (f.cls != DS_CLASS_SYNC) {
    int32_t count;
    DsReadHeader(s.ds, &f.type, &f.pid, &f.object, &count);
    DsClearReceived(s.ds);
    ds_attr_block rec{};
    for (int32_t i = 0; i < count; i++) {
      DsReadAttribute(s.ds, rec, rec.slots[0]);
      if (rec.slots[0].id) f.attributes.emplace_back(rec.slots[0].id, value_of(rec.slots[0]));
      DsResetAttrBlock(rec);
    }
  }
  sclose(s.ds.in);
  s.ds.in = nullptr;
  return f;
}

void send_frame(dsrv_session& s, int32_t cls, const dsrv_frame& to, const std::vector<dsrv_attribute>& attrs) {
  DsStartMessage(s.ds, cls, to.type, to.pid, to.object);
  std::vector<std::vector<int16_t>> shorts;
  shorts.reserve(attrs.size());
  for (const auto& [id, v] : attrs) {
    switch (v.type) {
      case DS_T_INT:
      case DS_T_LONG: DsSetAttribute(s.ds, id, v.number); break;
      case DS_T_STRING: DsSetAttribute(s.ds, id, v.bytes.c_str()); break;
      case DS_T_DATA: DsSetAttribute(s.ds, id, v.bytes.data(), static_cast<int32_t>(v.bytes.size())); break;
      case DS_T_SHORTS:
        shorts.emplace_back(v.list.begin(), v.list.end());
        DsSetAttribute(s.ds, id, shorts.back().data(), static_cast<int32_t>(v.list.size()));
        break;
      default: DsSetAttribute(s.ds, id, v.list.data(), static_cast<int32_t>(v.list.size()));
    }
  }
  DsSendMessage(s.ds);
  flush_out(s);
  dsrv_frame sent = to;
  sent.way = '<';
  sent.cls = cls;
  sent.attributes = cls == DS_CLASS_REPLY_ERROR ? std::vector<dsrv_attribute>{} : attrs;
  note(s, "< " + dsrv_format_frame(sent));
  s.model.frames.push_back(sent);
}

void arm(dsrv_session& s, int32_t ms);
void run(dsrv_session& s);

void on_timer(al_timer* t) {
  auto it = timers.find(t->id);
  if (it == timers.end()) return;
  dsrv_session* s = it->second;
  timers.erase(it);
  if (s->timer == t->id) s->timer = 0;
  current = s;
  run(*s);
}

void arm(dsrv_session& s, int32_t ms) {
  if (s.timer) {
    timers.erase(s.timer);
    timer_kill(s.timer);
  }
  timer_init();
  s.timer = timer_create(0, static_cast<uint32_t>(ms), TIMER_WAKE_ONESHOT, on_timer);
  if (s.timer) timers[s.timer] = &s;
}

// The next request for an expect of `wanted` (-1: any): synchronises are
// passed over, and so is a request dsrv answered itself unless it is the
// one expected.
const dsrv_frame* first_request(dsrv_session& s, int32_t wanted = -1) {
  while (!s.pending.empty()) {
    const dsrv_frame& f = s.pending.front();
    if (f.cls != DS_CLASS_SYNC && !(f.way == 'a' && f.type != wanted)) break;
    s.pending.erase(s.pending.begin());
  }
  return s.pending.empty() ? nullptr : &s.pending.front();
}

// A line's mismatch; false for the caller to return.
int fail_line(dsrv_session& s, const dsrv_line& l, const std::string& what) {
  dsrv_fail(s, "line " + std::to_string(l.number) + ": " + l.text + ": " + what);
  return -1;
}

std::string got(const dsrv_frame& f) { return "got " + dsrv_format_frame(f); }

bool matches(const dsrv_line& l, const dsrv_frame& f, std::string* why) {
  if (f.type != l.type) return false;
  if (l.pid >= 0 && f.pid != l.pid) return false;
  if (l.object >= 0 && f.object != l.object) return false;
  for (const auto& [id, v] : l.attributes) {
    const dsrv_value* have = f.find(id);
    if (!have) {
      *why = std::string(ds_attribute_name(id)) + " missing";
      return false;
    }
    if (!(*have == v)) return false;
  }
  return true;
}

}  // namespace

bool dsrv_text_key_codes(const dsrv_session& s, const std::string& quoted, std::vector<int32_t>* codes,
                         std::string* why) {
  dsrv_value v;
  if (!dsrv_parse_value(DsNtitle, quoted, &v, why)) return false;
  for (const char* c = v.bytes.c_str(); *c; c = TSSmbsinc(c)) {
    const char* next = TSSmbsinc(c);
    uint32_t code = uint32_t(TSSmbs2wc(c));
    if (s.options.unicode && (code >= 0x80 || next - c > 1)) {
      unsigned char u16[8];
      if (TSStssmbs_n2unicode_n(u16, c, int32_t(sizeof u16), int32_t(next - c), 0) != 2) {
        *why = "no UTF-16 unit for a character of " + quoted;
        return false;
      }
      char16_t unit;
      std::memcpy(&unit, u16, 2);
      code = 0x9A000000u | unit;
    }
    codes->push_back(int32_t(code));
  }
  return true;
}

namespace {

// The key codes of a key line: each character of a quoted text (in the
// UTF-8 mode a character beyond ASCII as its UTF-16 unit with 0x9A000000),
// a number as it is, or a key name's code.
bool key_codes(dsrv_session& s, const dsrv_line& l, std::vector<int32_t>* codes, std::string* why) {
  for (const std::string& k : l.words) {
    if (k[0] != '"') {
      char* end = nullptr;
      long n = std::strtol(k.c_str(), &end, 0);
      if (end && !*end && (k[0] >= '0' && k[0] <= '9')) {
        codes->push_back(int32_t(n));
        continue;
      }
      int32_t code = al_key_code(k.c_str());
      if (code <= 0) {
        *why = "no key " + k;
        return false;
      }
      codes->push_back(code);
      continue;
    }
    if (!dsrv_text_key_codes(s, k, codes, why)) return false;
  }
  return true;
}

// 1 the line is done, 0 it waits for an event, -1 it failed.
int step(dsrv_session& s, dsrv_line& l) {
  const std::string end = "got the end of the link";
  switch (l.op) {
    case DSRV_ACK:
    case DSRV_NACK:
      if (!s.acknowledged) return s.ended ? fail_line(s, l, end) : 0;
      if (l.op == DSRV_ACK && !s.ack_positive) return fail_line(s, l, "got nack " + dsrv_format_value({DS_T_STRING, 0, s.ack_text, {}}));
      if (l.op == DSRV_NACK && (s.ack_positive || s.ack_text != l.bytes))
        return fail_line(s, l, std::string("got ") + (s.ack_positive ? "ack " : "nack ") +
                                   dsrv_format_value({DS_T_STRING, 0, s.ack_text, {}}));
      return 1;
    case DSRV_EXPECT: {
      const dsrv_frame* f = first_request(s, l.type);
      if (!f) return s.ended ? fail_line(s, l, end) : 0;
      std::string why;
      if (!matches(l, *f, &why)) return fail_line(s, l, (why.empty() ? "" : why + ": ") + got(*f));
      s.last_request = *f;
      s.last_request_set = true;
      dsrv_take_held(s, *f);
      s.pending.erase(s.pending.begin());
      return 1;
    }
    case DSRV_SYNC:
      while (!s.pending.empty() && s.pending.front().way == 'a') s.pending.erase(s.pending.begin());
      if (s.pending.empty()) return s.ended ? fail_line(s, l, end) : 0;
      if (s.pending.front().cls != DS_CLASS_SYNC) return fail_line(s, l, got(s.pending.front()));
      s.pending.erase(s.pending.begin());
      return 1;
    case DSRV_REPLY:
    case DSRV_REPLY_ERROR: {
      if (!s.last_request_set) return fail_line(s, l, "no request was expected before");
      dsrv_frame to = s.last_request;
      if (l.pid >= 0) to.pid = l.pid;
      if (l.object >= 0) to.object = l.object;
      send_frame(s, l.op == DSRV_REPLY ? DS_CLASS_REPLY : DS_CLASS_REPLY_ERROR, to, l.attributes);
      return s.failed ? -1 : 1;
    }
    case DSRV_RAW:
      swrite(l.bytes.data(), static_cast<int32_t>(l.bytes.size()), s.ds.out);
      flush_out(s);
      note(s, "< raw " + dsrv_hex(l.bytes));
      return s.failed ? -1 : 1;
    case DSRV_WAIT:
    case DSRV_QUIET: {
      if (l.op == DSRV_QUIET)
        if (const dsrv_frame* f = first_request(s)) return fail_line(s, l, got(*f));
      if (s.deadline < 0) {
        s.deadline = timer_clock() + l.number_arg;
        arm(s, l.number_arg);
      }
      if (timer_clock() < s.deadline) return 0;
      s.deadline = -1;
      return 1;
    }
    case DSRV_DUMP:
      for (const std::string& line : l.number_arg ? dsrv_dump_windows(s.model) : dsrv_dump_objects(s.model))
        note(s, "= " + line);
      return 1;
    case DSRV_SVG: {
      std::string why;
      if (!dsrv_svg_write(s.model, l.number_arg, l.bytes, &why)) return fail_line(s, l, why);
      note(s, "= svg " + std::to_string(l.number_arg) + " " + l.bytes);
      return 1;
    }
    case DSRV_SERVER:
      for (const std::string& w : l.words) {
        dsrv_server_values& v = s.model.server;
        if (w == "hold") v.hold = true;
        if (w == "type") v.type = l.server.type;
        if (w == "flags") v.flags = l.server.flags;
        if (w == "values") v.values = l.server.values;
        if (w == "version") v.version = l.server.version;
        if (w == "progid") {
          v.has_prog_id = true;
          v.prog_id = l.server.prog_id;
        }
      }
      return 1;
    case DSRV_REPLY_ERROR_TYPE:
      s.reply_errors.insert(l.type);
      return 1;
    case DSRV_SILENT:
      s.silent = true;
      return 1;
    case DSRV_EVENT: {
      if (DsWriteEvent(s.ds, l.type, l.target, l.values.data(), int(l.values.size())) != 0)
        return fail_line(s, l, "the event cannot be written");
      flush_out(s);
      std::string text = "< 4 " + std::string(ds_event_name(l.type)) + " target=" + std::to_string(l.target);
      for (int32_t v : l.values) text += " " + std::to_string(v);
      note(s, text);
      return s.failed ? -1 : 1;
    }
    case DSRV_KEY: {
      std::vector<int32_t> codes;
      std::string why;
      if (!key_codes(s, l, &codes, &why)) return fail_line(s, l, why);
      for (int32_t code : codes) {
        int32_t fields[3] = {l.window, code, l.modifier};
        DsWriteEvent(s.ds, DsEkeyPress, l.target, fields, 3);
        note(s, "< 4 DsNkeyPress target=" + std::to_string(l.target) + " " + std::to_string(l.window) + " " +
                    std::to_string(code) + " " + std::to_string(l.modifier));
      }
      flush_out(s);
      return s.failed ? -1 : 1;
    }
    case DSRV_EXT_EVENT: {
      dsrv_frame to;
      to.type = l.type;
      to.pid = l.target;
      to.object = l.object < 0 ? 0 : l.object;
      send_frame(s, DS_CLASS_EXT_EVENT, to, l.attributes);
      return s.failed ? -1 : 1;
    }
    case DSRV_DLL: {
      dsrv_frame to;
      to.type = DS_SendDLL;
      to.pid = l.pid < 0 ? 0 : l.pid;
      to.object = l.object < 0 ? 0 : l.object;
      send_frame(s, DS_CLASS_DLL, to, l.attributes);
      return s.failed ? -1 : 1;
    }
    case DSRV_SIGNAL: {
      int32_t v1 = l.values.size() > 1 ? l.values[1] : 0, v2 = l.values.size() > 2 ? l.values[2] : 0;
      DsWriteSignal(s.ds, l.values[0], v1, v2);
      flush_out(s);
      note(s, "< 6 signal " + std::to_string(l.values[0]) + " " + std::to_string(v1) + " " + std::to_string(v2));
      return s.failed ? -1 : 1;
    }
    case DSRV_FATAL: {
      int32_t object = l.values.size() > 1 ? l.values[1] : 0;
      DsWriteFatalError(s.ds, l.values[0], object);
      flush_out(s);
      note(s, "< 8 fatal pid=" + std::to_string(l.values[0]) + " object=" + std::to_string(object));
      return s.failed ? -1 : 1;
    }
    case DSRV_EOF:
      if (const dsrv_frame* f = first_request(s)) return fail_line(s, l, got(*f));
      return s.ended ? 1 : 0;
    case DSRV_SCREEN: return dsrv_screen_step(s, l);
    case DSRV_MENU_PICK: return dsrv_menu_step(s, l);
    case DSRV_BUTTON:
    case DSRV_RESIZE: return dsrv_bar_step(s, l);
    case DSRV_STATUS: {
      if (!s.exited) return 0;
      int st = s.exit_status;
      if (WIFEXITED(st) && WEXITSTATUS(st) == l.number_arg) return 1;
      return fail_line(s, l, WIFEXITED(st) ? "got exit " + std::to_string(WEXITSTATUS(st))
                                           : "got signal " + std::to_string(WTERMSIG(st)));
    }
  }
  return -1;
}

void run(dsrv_session& s) {
  while (!s.failed && s.at < s.script.size()) {
    if (step(s, s.script[s.at]) <= 0) break;
    s.at++;
  }
  // Past the script's end frames are recorded only.
  if (s.at >= s.script.size()) s.pending.clear();
}

// With answering on, a get, query or catalogue request that the model
// answers gets its reply (or reply error) at once: true when it did.
bool answer_from_model(dsrv_session& s, const dsrv_frame& f) {
  if (!s.options.answer) return false;
  std::vector<dsrv_attribute> attrs;
  dsrv_answer_kind k = dsrv_objects_answer(s.model, f, &attrs);
  if (k == DSRV_NOT_ANSWERED) return false;
  if (s.model.hold_types.count(f.type)) {
    s.model.held.push_back(f);
    note(s, "= held " + std::string(ds_message_name(f.type)) + " pid=" + std::to_string(f.pid));
    return true;
  }
  send_frame(s, k == DSRV_ANSWER_REPLY ? DS_CLASS_REPLY : DS_CLASS_REPLY_ERROR, f, attrs);
  return true;
}

// After the close request nothing more goes to the run time: dsrv ends its
// side, so that the run time, which gives the server a few seconds to go,
// sees the end at once. A socket is shut for writing (dsrv still reads to
// the end); a pipe's descriptor is pointed at /dev/null (it stays the
// caller's to close). What a later script line would send is dropped.
void close_output(dsrv_session& s) {
  if (s.out_fd < 0 || s.output_closed) return;
  flush_out(s);
  s.output_closed = true;
  s.ds.out->write = [](intptr_t, const void*, int32_t n) { return n; };
  if (::shutdown(s.out_fd, SHUT_WR) == 0 || errno != ENOTSOCK) return;
  int nul = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nul < 0) return;
  ::dup3(nul, s.out_fd, O_CLOEXEC);
  ::close(nul);
}

// The header of the frame at the head of the input, once it is there: the
// run time sends only requests (class 1) and synchronises (class 7), with
// a message type of the vocabulary and at most 32 attributes. False when
// the session failed on it, or when more bytes are needed.
bool header_allowed(dsrv_session& s) {
  if (s.input.size() < 4) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(s.input.data());
  int32_t cls = int32_t(al_get_be16(p + 2));
  if (cls == DS_CLASS_SYNC) return true;
  if (cls != DS_CLASS_REQUEST) {
    note(s, "> class " + std::to_string(cls) + " " + dsrv_hex(s.input.substr(0, 16)));
    dsrv_fail(s, "a frame of class " + std::to_string(cls) + ": the run time sends only requests (1) and synchronises (7)");
    return false;
  }
  if (s.input.size() < 18) return false;
  int32_t type = int32_t(al_get_be16(p + 4));
  uint32_t count = al_get_be32(p + 14);
  std::string why;
  if (!ds_message_name(type))
    why = "message type " + std::to_string(type) + ", which is not in the vocabulary";
  else if (count > 0x7FFFFFFFu)
    why = "an attribute count of " + dsrv_hex(s.input.substr(14, 4)) + " in " + ds_message_name(type);
  else if (count > DS_MAX_ATTRIBUTES)
    why = std::to_string(count) + " attributes in " + ds_message_name(type) + " (at most 32)";
  if (why.empty()) return true;
  note(s, "> header " + dsrv_hex(s.input.substr(0, 18)));
  dsrv_fail(s, why);
  return false;
}

// What the state of the session forbids of a request: any before the start
// request, a start request after a negative acknowledgement (or a second
// one), a start request in the other encoding, a ChangeMainWindow without
// its sub-command. False when the session failed on it.
bool request_allowed(dsrv_session& s, const dsrv_frame& f) {
  if (f.cls != DS_CLASS_REQUEST) return true;
  const char* name = ds_message_name(f.type);
  std::string why;
  if (f.type == DS_InitServer) {
    bool utf8 = f.find(DsNstringArray) != nullptr, plain = f.find(DsNdata) != nullptr;
    if (!s.ack_positive)
      why = "InitServer after a negative acknowledgement";
    else if (s.started)
      why = "a second InitServer";
    else if (s.options.unicode && plain)
      why = "encoding mismatch: the run time sends plain text (no -dsunicode), dsrv runs with --unicode";
    else if (!s.options.unicode && utf8)
      why = "encoding mismatch: the run time sends UTF-8 (-dsunicode), dsrv runs without --unicode";
    s.started = true;
  } else if (!s.started) {
    why = std::string("a request (") + name + ") before InitServer";
  } else if (f.type == DS_ChangeMainWindow && !f.find(DsNtype)) {
    why = "ChangeMainWindow without DsNtype";
  }
  if (why.empty()) return true;
  dsrv_fail(s, why);
  return false;
}

// Takes the acknowledgement and every whole frame from the input.
void take_input(dsrv_session& s) {
  if (!s.acknowledged) {
    size_t nul = s.input.find('\0');
    if (nul == std::string::npos) {
      if (s.input.size() > 4096) dsrv_fail(s, "an acknowledgement of more than 4096 bytes");
      return;
    }
    s.ack_text = s.input.substr(0, nul);
    s.ack_positive = s.ack_text.compare(0, 4, "O.K.") == 0;
    s.acknowledged = true;
    s.input.erase(0, nul + 1);
    note(s, std::string("> ") + (s.ack_positive ? "ack " : "nack ") + dsrv_format_value({DS_T_STRING, 0, s.ack_text, {}}));
  }
  while (!s.failed && !s.input.empty()) {
    size_t mark = s.input.find("\x9A\xEA");
    size_t skip = mark == std::string::npos ? s.input.size() - (s.input.back() == '\x9A' ? 1 : 0) : mark;
    if (skip > 0) {
      note(s, "> garbage " + dsrv_hex(s.input.substr(0, skip)));
      dsrv_fail(s, "bytes outside a frame");
      s.input.erase(0, skip);
      continue;
    }
    if (mark == std::string::npos) break;
    if (!header_allowed(s)) break;
    size_t len = 0;
    int r = DsScanFrame(s.ds, reinterpret_cast<const uint8_t*>(s.input.data()), s.input.size(), &len);
    if (r == 0) break;
    if (r < 0) {
      note(s, "> unreadable " + dsrv_hex(s.input.substr(0, 16)));
      dsrv_fail(s, "a frame that dsrv cannot read");
      s.input.erase(0, 2);
      continue;
    }
    dsrv_frame f = decode(s, s.input.data(), len);
    s.input.erase(0, len);
    note(s, "> " + dsrv_format_frame(f));
    s.model.frames.push_back(f);
    if (!request_allowed(s, f)) break;
    bool answered = false;
    if (f.cls == DS_CLASS_SYNC) {
      if (!s.silent) {
        DsWriteMagic(s.ds);
        DsWriteClass(s.ds, DS_CLASS_SYNC);
        flush_out(s);
        note(s, "< 7 sync");
        dsrv_frame answer;
        answer.way = '<';
        answer.cls = DS_CLASS_SYNC;
        s.model.frames.push_back(answer);
      }
    } else {
      dsrv_apply(s.model, f);
      if (f.type == DS_InitServer && !s.model.server.hold) {
        bool error = s.reply_errors.count(f.type) != 0;
        send_frame(s, error ? DS_CLASS_REPLY_ERROR : DS_CLASS_REPLY, f,
                   error ? std::vector<dsrv_attribute>{} : dsrv_server_reply(s.model));
        answered = true;
      } else {
        // The screen's windows first, then the other objects.
        answered = dsrv_screen_request(s, f) || answer_from_model(s, f);
      }
      if (f.type == DS_CloseServer) close_output(s);
    }
    if (s.at < s.script.size()) {
      s.pending.push_back(f);
      s.pending.back().way = answered ? 'a' : '>';
    }
  }
}

}  // namespace

void dsrv_note(dsrv_session& s, const std::string& line) { note(s, line); }
void dsrv_flush(dsrv_session& s) { flush_out(s); }
void dsrv_send(dsrv_session& s, int32_t cls, const dsrv_frame& to, const std::vector<dsrv_attribute>& attrs) {
  send_frame(s, cls, to, attrs);
}

void dsrv_fail(dsrv_session& s, const std::string& text) {
  if (s.failed) return;
  s.failed = true;
  s.failure = text;
  note(s, "= FAILED " + text);
  if (s.options.on_failure) s.options.on_failure(text);
}

bool dsrv_start(dsrv_session& s, const dsrv_options& options, int out_fd, std::string* why) {
  s.options = options;
  if (!dsrv_parse_script(options.script, &s.script, why)) return false;
  for (const dsrv_line& l : s.script)
    if (l.op == DSRV_STATUS && !options.exec) {
      *why = "line " + std::to_string(l.number) + ": status needs --exec";
      return false;
    }
  if (options.server_type > 0) s.model.server.type = options.server_type;
  s.ds.side = DS_SERVER;
  s.ds.utf8 = options.unicode;
  s.model.screen.unicode = options.unicode;
  s.ds.error_callback = protocol_error;
  s.out_fd = out_fd;
  s.ds.out = screate(out_fd, "w", 0, -1, nullptr, write_fd, nullptr, close_nothing, nullptr);
  if (!s.ds.out) {
    *why = "no stream";
    return false;
  }
  current = &s;
  DsSendAck(s.ds);
  note(s, "< ack \"O.K.\"");
  run(s);
  return true;
}

void dsrv_feed(dsrv_session& s, const char* data, size_t n) {
  current = &s;
  s.input.append(data, n);
  take_input(s);
  run(s);
}

void dsrv_end(dsrv_session& s) {
  if (s.ended) return;
  current = &s;
  if (!s.input.empty()) {
    note(s, "> cut " + dsrv_hex(s.input.substr(0, 16)));
    dsrv_fail(s, s.acknowledged ? "the link ended inside a frame" : "the link ended inside the acknowledgement");
  }
  s.ended = true;
  note(s, "> eof");
  run(s);
}

void dsrv_exit_status(dsrv_session& s, int status) {
  if (s.exited) return;
  s.exited = true;
  s.exit_status = status;
  note(s, WIFEXITED(status) ? "= exit " + std::to_string(WEXITSTATUS(status))
                            : "= signal " + std::to_string(WTERMSIG(status)));
  run(s);
}

bool dsrv_finished(const dsrv_session& s) { return s.failed || (s.ended && (!s.options.exec || s.exited)); }

int dsrv_result(dsrv_session& s) {
  run(s);
  if (!s.failed && s.at < s.script.size()) {
    const dsrv_line& l = s.script[s.at];
    dsrv_fail(s, "line " + std::to_string(l.number) + ": " + l.text + ": not reached before the end");
  }
  return s.failed ? 1 : 0;
}

void dsrv_stop(dsrv_session& s) {
  if (s.timer) {
    timers.erase(s.timer);
    timer_kill(s.timer);
    s.timer = 0;
  }
  if (s.ds.out) {
    sclose(s.ds.out);
    s.ds.out = nullptr;
  }
  dsrv_screen_close(s.model.screen);
  if (current == &s) current = nullptr;
}

// ---- the in-process form ----

namespace {

void inproc_input(intptr_t fd, intptr_t user) {
  auto* p = reinterpret_cast<dsrv_inproc*>(user);
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(fd), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      dsrv_feed(p->session, buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    IpcRemoveObject(fd);
    dsrv_end(p->session);
    return;
  }
}

}  // namespace

bool dsrv_inproc_start(dsrv_inproc& p, const dsrv_options& options, std::string* why) {
  int sp[2];
  if (os_socketpair(AF_UNIX, SOCK_STREAM, sp) != 0) {
    *why = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  p.fd = sp[0];
  p.runtime_fd = sp[1];
  if (!dsrv_start(p.session, options, p.fd, why)) {
    ::close(sp[0]);
    ::close(sp[1]);
    p.fd = p.runtime_fd = -1;
    return false;
  }
  IpcAddObject(p.fd, nullptr, inproc_input, reinterpret_cast<intptr_t>(&p));
  std::string fd = std::to_string(p.runtime_fd);
  p.args = {"tolvex", "0", "32", fd, fd};
  p.argv.clear();
  for (auto& a : p.args) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  return true;
}

void dsrv_inproc_stop(dsrv_inproc& p) {
  if (p.fd >= 0) {
    IpcRemoveObject(p.fd);
    ::close(p.fd);
    p.fd = -1;
  }
  dsrv_stop(p.session);
}

// ---- the simulated clock ----

namespace {
int64_t fake_now;
const al_sys_hooks fake_clock = {.timer_now_ms = [] { return fake_now; },
                                 .timer_advance_ms = [](int32_t ms) { fake_now += ms; }};
}  // namespace

void dsrv_fake_clock_start(int64_t now_ms) {
  fake_now = now_ms;
  timer_init();
  al_hooks_install({.sys = &fake_clock});
}
void dsrv_fake_clock_stop() { al_hooks_install({}); }
int64_t dsrv_fake_clock_now() { return fake_now; }
