// Response-time measurement: the art.* built-ins report an application's
// transactions to a measurement agent through the six calls of the ARM 2.0
// interface, bound by name from a shared library ($VESK_ARM_LIB, else "arm"
// along the library path), with data buffers of formats 101 (class
// definition) and 1 (transaction data). Without a library, or when the
// setting art_trace asks for it, internal stubs answer and every call is
// traced to the run-time log.
//
// Settings: art_enable (0: all off), art_trace (bits 1 and 2 trace, bit 2
// adds hex dumps of the buffers, bit 4 forces the stubs), art_user (the user
// passed to arm_init). The buffers hold native-order 32-bit words, as the
// agent's C structures do.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_shlib.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_resource.h"
#include "logic/mir/mir/mr_rtlog.h"

namespace {

using arm_init_fn = int32_t (*)(const char*, const char*, int32_t, const char*, int32_t);
using arm_getid_fn = int32_t (*)(int32_t, const char*, const char*, int32_t, const char*, int32_t);
using arm_start_fn = int32_t (*)(int32_t, int32_t, const char*, int32_t);
using arm_update_fn = int32_t (*)(int32_t, int32_t, const char*, int32_t);
using arm_stop_fn = int32_t (*)(int32_t, int32_t, int32_t, const char*, int32_t);
using arm_end_fn = int32_t (*)(int32_t, int32_t, const char*, int32_t);
using arm_version_fn = const char* (*)();

// Results handed to the calling program in place of an id. ART_OFF also answers a transaction
// class whose level is not active.
constexpr int32_t ART_OFF = -1000, ART_RANGE = -1001, ART_TOO_MANY = -1002, ART_MISSING = -1003;
constexpr int MAX_METRICS = 5;
// A definition is 8 bytes of header and seven records of 48 (8 + 7 * 48 = 344). Transaction data
// fills only the first 88 of its 256 bytes; the rest stays zero.
constexpr int DEF_SIZE = 344, DATA_SIZE = 256;

struct arm_api {
  arm_init_fn init;
  arm_getid_fn getid;
  arm_start_fn start;
  arm_update_fn update;
  arm_stop_fn stop;
  arm_end_fn end;
  arm_version_fn version;
};

// All pointers are null until art.init binds a library or the stubs; begin, update and end test
// their own pointer for that. art.define needs no such test, because g_levels is 0 until then and
// its level check turns every call away.
arm_api g_api{};
int32_t g_app_id = -1;
int32_t g_levels = 0;
char g_detail[32] = "";
bool g_end_registered = false;
void* g_module = nullptr;
void (*g_sink)(const char*) = nullptr;

bool tracing() { return (mr_res.art_trace & 3) != 0; }
bool dumping() { return (mr_res.art_trace & 2) != 0; }

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a text beyond 1023 bytes is cut. The sink set by bi_art_reset
// takes precedence over the run-time log.
void trace(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (g_sink)
    g_sink(buf);
  else
    log_text(buf);
}

// Writes 16 bytes a line as offset, hex and printable characters. With 20 bytes, the second line
// has four hex values and twelve blank columns, which keep its character column under the first.
void dump(const char* data, int32_t size) {
  if (!dumping() || !data) return;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (int32_t off = 0; off < size; off += 16) {
    std::string line;
    char b[16];
    snprintf(b, sizeof b, "\t%04X ", off);
    line += b;
    for (int i = 0; i < 16; i++) {
      if (off + i < size) {
        snprintf(b, sizeof b, "%02X ", p[off + i]);  // "%02.2X "
        line += b;
      } else {
        line += "   ";
      }
    }
    for (int i = 0; i < 16 && off + i < size; i++) {
      unsigned char c = p[off + i];
      line += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
    }
    line += '\n';
    // The line goes through "%s" because the dumped bytes may contain a percent sign, which must
    // not be read as a format.
    trace("%s", line.c_str());
  }
}

void trace_data(const char* data, int32_t size) {
  trace("\tdata pointer       = %p\n", static_cast<const void*>(data));
  trace("\tdata size          = %d\n", size);
  dump(data, size);
}

// ---- the stubs ----
int32_t g_stub_init = 0, g_stub_getid = 0, g_stub_start = 0;
// The stubs build nested ids: the first application is 0x10000000, its first class 0x10010000 and
// the first transaction of that 0x10010001, so a trace shows what belongs to what. With tracing
// off they answer -1, which makes art.init return 0.
int32_t stub_init(const char*, const char*, int32_t, const char*, int32_t) {
  if (!tracing()) return -1;
  return ++g_stub_init << 28;
}
int32_t stub_getid(int32_t app, const char*, const char*, int32_t, const char*, int32_t) {
  if (!tracing()) return -1;
  return (++g_stub_getid << 16) | app;
}
int32_t stub_start(int32_t cls, int32_t, const char*, int32_t) {
  if (!tracing()) return -1;
  return ++g_stub_start | cls;
}
int32_t stub_update(int32_t id, int32_t, const char*, int32_t) { return id; }
int32_t stub_stop(int32_t id, int32_t, int32_t, const char*, int32_t) { return id; }
int32_t stub_end(int32_t id, int32_t, const char*, int32_t) { return id >= 0 ? 0 : -1; }
const char* stub_version() { return "Vesk internal ARM tracing stubs binded"; }
const char* no_version() { return "ARM shared library loaded, but no version function"; }

const arm_api k_stubs = {stub_init, stub_getid, stub_start, stub_update, stub_stop, stub_end, stub_version};

// ---- the calls, traced ----
int32_t call_end(int32_t app) {
  if (tracing()) {
    trace("arm_end called\n");
    trace("\tapplication id     = %08x (%d)\n", app, app);
    trace("\tflags              = %08x\n", 0);
    trace_data(nullptr, 0);
  }
  int32_t r = g_api.end(app, 0, nullptr, 0);
  if (tracing()) trace("\treturned           = %08x\n\n", r);
  return r;
}

// Reached from the exit handlers and from bi_art_shutdown, so it must tolerate repeated calls.
// Clearing art_enable after the first arm_end stops a second one and also switches the built-ins
// off.
void end_handler(void*) {
  if (mr_res.art_enable == 0 || !g_api.end) return;
  call_end(g_app_id);
  mr_res.art_enable = 0;
}

// Stores the looked-up address even when it is null, so a failed lookup leaves *out null.
template <typename F>
bool bind(F* out, const char* name) {
  *out = reinterpret_cast<F>(sli_symbol(g_module, name));
  return *out != nullptr;
}

// Lookups fill a local table that replaces g_api only when all six calls are found. One missing
// symbol therefore selects the stubs for everything, and library and stub ids are never mixed.
void bind_library() {
  arm_api api{};
  bool ok = false;
  if (!(mr_res.art_trace & 4)) {
    // The handle outlives this call, so a repeated art.init uses the library already loaded.
    if (!g_module) g_module = sli_load("arm", "VESK_ARM_LIB");
    if (g_module) {
      ok = bind(&api.init, "arm_init") && bind(&api.getid, "arm_getid") && bind(&api.start, "arm_start") &&
           bind(&api.update, "arm_update") && bind(&api.stop, "arm_stop") && bind(&api.end, "arm_end");
      // The version function is looked up only while tracing, since the trace line at the end of
      // this function is its only use.
      if (ok && tracing() && !bind(&api.version, "arm_get_version")) api.version = no_version;
      if (!api.version) api.version = no_version;
    }
  }
  g_api = ok ? api : k_stubs;
  // art.init may run more than once; the flag keeps each run from adding another pair of handlers.
  if (!g_end_registered) {
    // Abnormal ends run the system layer's exit handlers, the normal stop
    // leaves through exit(); the handler runs once either way.
    add_exit_handler(end_handler, nullptr);
    std::atexit([] { end_handler(nullptr); });
    g_end_registered = true;
  }
  if (tracing()) trace("arm loaded: %s\n", g_api.version());
}



// Copying the bytes keeps native order and puts no alignment demand on the char buffer.
void put_u32(char* at, uint32_t v) { memcpy(at, &v, 4); }

// Maps the program's metric types to the agent's: 3, for example, goes out as 7. The index is not
// tested here, so a caller must first have limited t to 0..4.
int32_t arm_type(int32_t t) {
  static const int32_t map[5] = {0, 1, 4, 7, 9};
  return map[t];
}

// Returns 1 or 0 rather than the application id, which stays in g_app_id for art.define and the
// final arm_end. When measurement is disabled the answer is 0, not ART_OFF.
int bi_art_init(int argc) {
  if (mr_res.art_enable == 0) return bi_lresult(0);
  bind_library();
  char name[256], detail[256];
  bi_text_arg(0, argc, name, sizeof name);
  bi_text_arg(1, argc, detail, sizeof detail);
  int32_t levels = argc > 2 ? get_lval_arg(arg(2)) : 0;
  // Binding has already happened here, so an out-of-range level leaves the calls bound but the
  // previous g_levels and g_app_id in force.
  if (levels < 0 || levels > 3) {
    if (tracing()) trace("ART Error: %s() enabled levels %d out of range\n", "art_init", levels);
    return bi_lresult(ART_RANGE);
  }
  g_levels = levels;
  const char* user = mr_res.art_user ? mr_res.art_user : "";
  if (tracing()) {
    trace("arm_init called\n");
    trace("\tapplication name   = %s\n", name);
    trace("\tuser id            = %s\n", user);
    trace("\tflags              = %08x\n", 0);
    trace_data(nullptr, 0);
  }
  g_app_id = g_api.init(name, user, 0, nullptr, 0);
  if (tracing()) trace("\treturned global id = %08x\n\n", g_app_id);
  // The detail text is not passed to arm_init; it is kept, cut to 31 characters, and goes into the
  // data buffer of every later transaction.
  snprintf(g_detail, sizeof g_detail, "%.31s", detail);
  return bi_lresult(g_app_id >= 0 ? 1 : 0);
}

// Registers a class with its metric names and returns the id that art.begin.transaction expects.
// Arguments from the fourth on are pairs of type and name; the first bad pair ends the call before
// the agent is asked.
int bi_art_define(int argc) {
  static const char* const fn = "art_define_transaction_class";
  if (mr_res.art_enable == 0) return bi_lresult(ART_OFF);
  char name[256], detail[256];
  bi_text_arg(0, argc, name, sizeof name);
  bi_text_arg(1, argc, detail, sizeof detail);
  int32_t level = argc > 2 ? get_lval_arg(arg(2)) : 0;
  if (level < 0 || level > 3) {
    if (tracing()) trace("ART Error: %s() level %d out of range\n", fn, level);
    return bi_lresult(ART_RANGE);
  }
  // Levels are compared as bit masks: with g_levels 1, level 3 passes and level 2 is ignored.
  // Level 0 shares no bit with anything and is always ignored.
  if (!(level & g_levels)) {
    if (tracing())
      trace("ART Warning: art_define_transaction_class() transaction '%s' ignored (Trans.level not active)\n", name);
    return bi_lresult(ART_OFF);
  }
  char buf[DEF_SIZE] = {};
  put_u32(buf, 101);
  // Bits 0x04 and 0x02 mark the sixth and seventh records, which are always filled below. Metrics
  // add bits from 0x80 downwards, so three metrics give 0xE6.
  uint8_t flags = 0x06;
  int slot = 0;
  for (int i = 3; i < argc; i += 2) {
    int32_t t = get_lval_arg(arg(i));
    if (t == 0) {
      if (tracing()) trace("ART Error: %s() ART.SKIP is no definition type for metric %d.\n", fn, slot + 1);
      return bi_lresult(ART_RANGE);
    }
    if (t < 1 || t > 4) {
      if (tracing()) trace("ART Error: %s() metric type %d out of range\n", fn, t);
      return bi_lresult(ART_RANGE);
    }
    if (i + 1 >= argc) {
      if (tracing()) trace("ART Error: %s() no name supplied for metric %d.\n", fn, slot + 1);
      return bi_lresult(ART_MISSING);
    }
    if (slot >= MAX_METRICS) {
      if (tracing()) trace("ART Error: %s() maximumof %d metrics exceeded\n", fn, MAX_METRICS);
      return bi_lresult(ART_TOO_MANY);
    }
    char mname[256];
    bi_text_arg(i + 1, argc, mname, sizeof mname);
    // Each record is a 4-byte type and a 44-byte name. The fifth starts at 200 and ends at 248,
    // exactly where the fixed records begin, so the MAX_METRICS check above also protects those.
    char* m = buf + 8 + 48 * slot;
    put_u32(m, static_cast<uint32_t>(arm_type(t)));
    snprintf(m + 4, 44, "%.43s", mname);
    slot++;
    flags |= static_cast<uint8_t>(1u << (8 - slot));
  }
  buf[5] = static_cast<char>(flags);
  // These two fixed records describe the company and detail texts that transaction_data puts
  // behind the metric values; their order must match there.
  put_u32(buf + 248, 9);
  snprintf(buf + 252, 44, "%s", "Company number");
  put_u32(buf + 296, 10);
  snprintf(buf + 300, 44, "%s", "ZRE description");
  if (tracing()) {
    trace("arm_getid called\n");
    trace("\tapplication id     = %08x (%d)\n", g_app_id, g_app_id);
    trace("\ttransaction name   = %s\n", name);
    trace("\ttransaction detail = %s\n", detail);
    trace("\tflags              = %08x\n", 0);
    trace_data(buf, DEF_SIZE);
  }
  int32_t id = g_api.getid(g_app_id, name, detail, 0, buf, DEF_SIZE);
  if (tracing()) trace("\treturned class id  = %08x\n\n", id);
  return bi_lresult(id);
}

// The transaction buffer from the metric pairs from argument `first`: 0,
// or an error code.
int32_t transaction_data(int argc, int first, const char* fn, char* buf) {
  // The caller's buffer must have DATA_SIZE bytes. Clearing it first leaves unused metric slots
  // zero, matching their unset flag bits.
  memset(buf, 0, DATA_SIZE);
  put_u32(buf, 1);
  uint8_t flags = 0x06;
  int slot = 0;
  // No step in the loop header, because a zero type stands alone and takes one argument, while a
  // type with its value takes two.
  for (int i = first; i < argc;) {
    int32_t t = get_lval_arg(arg(i));
    if (t == 0) {
      i++;
      continue;
    }
    if (t < 1 || t > 4) {
      if (tracing()) trace("ART Error: %s() metric type %d out of range\n", fn, t);
      return ART_RANGE;
    }
    if (i + 1 >= argc) {
      if (tracing()) trace("ART Error: %s() no value supplied for metric %d\n", fn, slot + 1);
      return ART_MISSING;
    }
    if (slot >= MAX_METRICS) {
      if (tracing()) trace("ART Error: %s() maximum of %d metrics exceeded\n", fn, MAX_METRICS);
      return ART_TOO_MANY;
    }
    char* m = buf + 8 + 8 * slot;
    if (t == 4) {
      char text[256];
      bi_text_arg(i + 1, argc, text, sizeof text);
      char field[9];
      // Pads or cuts the text to exactly eight characters: "ab" becomes "ab" and six blanks. The
      // ninth byte of field is only for snprintf's terminator and is not copied.
      snprintf(field, sizeof field, "%-8.8s", text);
      memcpy(m, field, 8);
    } else {
      // A number fills the first four bytes of its 8-byte slot; the other four stay zero from the
      // memset.
      put_u32(m, static_cast<uint32_t>(get_lval_arg(arg(i + 1))));
    }
    slot++;
    flags |= static_cast<uint8_t>(1u << (8 - slot));
    i += 2;
  }
  buf[5] = static_cast<char>(flags);
  char company[16];
  // "%-0*.3d": the zero flag gives way to the minus.
  snprintf(company, sizeof company, "%-*.3d", 8, proces_header ? proces_header->company : 0);
  // Offset 48 follows the five metric slots (8 + 5 * 8). Company 7 is sent as "007" and five
  // blanks, without a zero byte.
  memcpy(buf + 48, company, 8);
  char detail[40];
  snprintf(detail, sizeof detail, "%-*.*s", 32, 32, g_detail);
  // The last field is blank-padded to 32 bytes and runs from 56 to 88, again without a terminator.
  memcpy(buf + 56, detail, 32);
  return 0;
}

// Starts a transaction of the class given first; metric pairs follow from the second argument. A
// faulty pair returns its error code before the agent is called, so no transaction is opened.
int bi_art_begin(int argc) {
  if (mr_res.art_enable == 0 || !g_api.start) return bi_lresult(ART_OFF);
  int32_t cls = argc > 0 ? get_lval_arg(arg(0)) : 0;
  char buf[DATA_SIZE];
  if (int32_t rc = transaction_data(argc, 1, "art_begin_transaction", buf)) return bi_lresult(rc);
  if (tracing()) {
    trace("arm_start called\n");
    trace("\tclass id           = %08x (%d)\n", cls, cls);
    trace("\tflags              = %08x\n", 0);
    trace_data(buf, DATA_SIZE);
  }
  int32_t id = g_api.start(cls, 0, buf, DATA_SIZE);
  if (tracing()) trace("\treturned trans id  = %08x\n\n", id);
  return bi_lresult(id);
}

int bi_art_update(int argc) {
  if (mr_res.art_enable == 0 || !g_api.update) return bi_lresult(ART_OFF);
  int32_t id = argc > 0 ? get_lval_arg(arg(0)) : 0;
  char buf[DATA_SIZE];
  if (int32_t rc = transaction_data(argc, 1, "art_update_transaction", buf)) return bi_lresult(rc);
  if (tracing()) {
    trace("arm_update called\n");
    trace("\ttransaction id     = %08x (%d)\n", id, id);
    trace("\tflags              = %08x\n", 0);
    trace_data(buf, DATA_SIZE);
  }
  int32_t r = g_api.update(id, 0, buf, DATA_SIZE);
  if (tracing()) trace("\treturned           = %08x\n\n", r);
  return bi_lresult(r);
}

// The status takes the second argument, so the metric pairs start at index 2 here, not at 1 as in
// begin and update.
int bi_art_end(int argc) {
  if (mr_res.art_enable == 0 || !g_api.stop) return bi_lresult(ART_OFF);
  int32_t id = argc > 0 ? get_lval_arg(arg(0)) : 0;
  int32_t status = argc > 1 ? get_lval_arg(arg(1)) : 0;
  if (status < 0 || status > 2) {
    if (tracing()) trace("ART Error: %s() status %d out of range\n", "art_end_transaction", status);
    return bi_lresult(ART_RANGE);
  }
  char buf[DATA_SIZE];
  if (int32_t rc = transaction_data(argc, 2, "art_end_transaction", buf)) return bi_lresult(rc);
  if (tracing()) {
    trace("arm_stop called\n");
    trace("\ttransaction id     = %08x (%d)\n", id, id);
    trace("\tstatus             = %d\n", status);
    trace("\tflags              = %08x\n", 0);
    trace_data(buf, DATA_SIZE);
  }
  int32_t r = g_api.stop(id, status, 0, buf, DATA_SIZE);
  if (tracing()) trace("\treturned           = %08x\n\n", r);
  return bi_lresult(r);
}

}  // namespace

// Returns the measurement state to that before art.init, so transactions answer ART_OFF until it
// runs again. The loaded library and g_end_registered are kept on purpose: the exit handlers stay
// registered and must not be added twice. A null sink sends traces back to the log.
void bi_art_reset(void (*sink)(const char*)) {
  g_api = arm_api{};
  g_app_id = -1;
  g_levels = 0;
  g_detail[0] = 0;
  g_stub_init = g_stub_getid = g_stub_start = 0;
  g_sink = sink;
}

// Reports arm_end right away; the handler that runs later at exit then finds art_enable 0 and does
// nothing.
void bi_art_shutdown() { end_handler(nullptr); }

// A null pair ends the table. The extern matters because a const array at namespace scope has
// internal linkage by default.
extern const builtin_impl bi_art_builtins[] = {
    {"art.init", bi_art_init},
    {"art.define.transaction.class", bi_art_define},
    {"art.begin.transaction", bi_art_begin},
    {"art.update.transaction", bi_art_update},
    {"art.end.transaction", bi_art_end},
    {nullptr, nullptr},
};
