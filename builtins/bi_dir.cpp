// The directory-service built-ins: each reads its arguments, calls one
// operation of the directory client (bi_dir.h) and returns its code as a
// long. Out arguments get their values only on success. Also the client's
// hooks into the run time's start, process end and stop.
#include <string>
#include <string_view>

#include "builtins/bi_args.h"
#include "builtins/bi_builtins.h"
#include "builtins/bi_dir.h"
#include "builtins/bi_hooks_int.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_proc.h"

namespace {

// Index of the predefined variable that holds the client's last result code. bi_dir_set_error and
// bi_dir_get_error must both use it, or a code written by one would not be seen by the other.
constexpr int k_error_slot = 127;  // dir.last.error

// A failed read yields an empty view, so the directory operation sees an empty name and decides
// what that means. The view only borrows its characters: callers copy it into a std::string before
// they read a further argument.
std::string_view text(int i) {
  text_arg t = read_text(i);
  return t.ok ? std::string_view(t.data, static_cast<size_t>(t.len)) : std::string_view();
}
int32_t num(int i) { return get_lval_arg(arg(i)); }
// Stores the operation's code as the 4GL return value and returns 1 to the machine. The built-ins
// return 0 only when need_args has refused the argument count, before any operation was called.
int ret(int32_t v) {
  ret_lval(v);
  return 1;
}
// Any rc from 0 up counts as success here, unlike the number outputs, which want exactly 0. A
// negative code leaves argument i untouched. The size is passed along, so the text's length is not
// left to be found from its terminator.
int put_text_out(int i, int32_t rc, const std::string& s) {
  if (rc >= 0) put_sval(arg(i), s.c_str(), static_cast<int32_t>(s.size()));
  return ret(rc);
}
// Shared by dir.init.object and dir.init.search: fn makes two handles, first the object or search,
// then its element list, and they go to arguments 0 and 1 in that order. Both outputs are stored
// together or not at all.
int pair_out(int argc, const char* name, int32_t (*fn)(int32_t*, int32_t*)) {
  if (!need_args(argc, 2, name)) return 0;
  int32_t a = 0, b = 0;
  int32_t rc = fn(&a, &b);
  if (rc == 0) {
    put_lval(arg(0), a);
    put_lval(arg(1), b);
  }
  return ret(rc);
}
int one(int argc, const char* name, int32_t (*fn)(int32_t)) {
  if (!need_args(argc, 1, name)) return 0;
  return ret(fn(num(0)));
}
int two(int argc, const char* name, int32_t (*fn)(int32_t, int32_t)) {
  if (!need_args(argc, 2, name)) return 0;
  return ret(fn(num(0), num(1)));
}

int bi_is_available(int) { return ret(dir_is_available()); }
int bi_set_server(int argc) {
  if (!need_args(argc, 4, "dir.set.server")) return 0;
  // Arguments are read one at a time: a number's text lies on the string
  // stack only until the next read.
  std::string server(text(0)), context(text(1)), user(text(2));
  std::string password(text(3));
  dir_set_server(server, context, user, password);
  // Wipes this function's copy once the client has taken the password. explicit_bzero is used
  // because a plain memset on a string about to be destroyed may be optimised away.
  explicit_bzero(password.data(), password.size());
  return ret(0);
}
int bi_get_last_error(int argc) {
  if (!need_args(argc, 1, "dir.get.last.error")) return 0;
  std::string t;
  int32_t rc = dir_last_error(&t);
  // The value returned is the last directory code, not the status of this call, so the sign test
  // of put_text_out does not fit. The text is stored for each code except DIR_NO_LIBRARY.
  if (rc != DIR_NO_LIBRARY) put_sval(arg(0), t.c_str(), static_cast<int32_t>(t.size()));
  return ret(rc);
}
int bi_init_object(int argc) { return pair_out(argc, "dir.init.object", dir_init_object); }
int bi_free_object(int argc) { return one(argc, "dir.free.object", dir_free_object); }
int bi_clear_object(int argc) { return one(argc, "dir.clear.object", dir_clear_object); }
int bi_create_object(int argc) {
  if (!need_args(argc, 3, "dir.create.object")) return 0;
  int32_t o = num(0);
  std::string container(text(1)), relative(text(2));
  return ret(dir_create_object(o, container, relative));
}
int bi_get_object(int argc) {
  if (!need_args(argc, 2, "dir.get.object")) return 0;
  int32_t o = num(0);
  std::string name(text(1));
  return ret(dir_get_object(o, name));
}
int bi_remove_object(int argc) {
  if (!need_args(argc, 1, "dir.remove.object")) return 0;
  std::string name(text(0));
  return ret(dir_remove_object(name));
}
int bi_update_object(int argc) { return one(argc, "dir.update.object", dir_update_object); }
int bi_init_search(int argc) { return pair_out(argc, "dir.init.search", dir_init_search); }
int bi_free_search(int argc) { return one(argc, "dir.free.search", dir_free_search); }
int bi_execute_search(int argc) {
  if (!need_args(argc, 5, "dir.execute.search")) return 0;
  int32_t s = num(0);
  std::string base(text(1)), filter(text(2)), attrs(text(3));
  // The flags are read last, when the three texts are already held in strings of their own;
  // reading a number in between could not disturb them.
  return ret(dir_execute_search(s, base, filter, attrs, num(4)));
}
int bi_abandon_search(int argc) { return one(argc, "dir.abandon.search", dir_abandon_search); }
// The three row built-ins differ only in the direction they hand on: 0 first, 1 next, -1 previous.
// The position belongs to the search, so next and previous depend on the row calls made before on
// the same handle.
int row(int argc, const char* name, int direction) {
  if (!need_args(argc, 1, name)) return 0;
  return ret(dir_get_row(num(0), direction));
}
int bi_first_row(int argc) { return row(argc, "dir.get.first.row", 0); }
int bi_next_row(int argc) { return row(argc, "dir.get.next.row", 1); }
int bi_prev_row(int argc) { return row(argc, "dir.get.prev.row", -1); }
int bi_element_count(int argc) { return one(argc, "dir.get.element.count", dir_element_count); }
int bi_element_name(int argc) {
  if (!need_args(argc, 3, "dir.get.element.name")) return 0;
  std::string n;
  // put_text_out takes n by reference, and its body runs only after dir_element_name has filled n.
  // Passing the string by value instead could copy it while still empty, as the order in which
  // arguments are evaluated is not fixed.
  return put_text_out(2, dir_element_name(num(0), num(1), &n), n);
}
int bi_element_type(int argc) { return two(argc, "dir.get.element.type", dir_element_type); }
int bi_value_count(int argc) { return two(argc, "dir.get.value.count", dir_value_count); }
int bi_add_element(int argc) {
  if (!need_args(argc, 3, "dir.add.element")) return 0;
  int32_t l = num(0);
  std::string name(text(1));
  return ret(dir_add_element(l, name, num(2)));
}
// dir.add.element.*: the element, then its value 0; a failed value takes
// the new element out again.
template <typename Set>
int add_with_value(int argc, int need, const char* fn, Set set) {
  // need covers the arguments that set reads by itself: 4 for a number or text in argument 3, 5
  // for a time in arguments 3 and 4. The lambdas therefore need no check of their own.
  if (!need_args(argc, need, fn)) return 0;
  int32_t l = num(0);
  std::string name(text(1));
  int32_t type = num(2);
  int32_t e = dir_add_element(l, name, type);
  if (e < 0) return ret(e);
  int32_t rc = set(l, e);
  // On success the caller gets the new element's index, not the code of the value. If the element
  // lands at index 2 and set answers 0, the result is 2; if set answers DIR_TOO_LONG, element 2 is
  // removed and the result is -13. The code is saved in rc first, so the removal's own result
  // cannot replace it.
  if (rc < 0) {
    dir_remove_element(l, e);
    return ret(rc);
  }
  return ret(e);
}
int bi_add_element_int(int argc) {
  return add_with_value(argc, 4, "dir.add.element.int",
                        [](int32_t l, int32_t e) { return dir_set_value_int(l, e, 0, num(3)); });
}
int bi_add_element_str(int argc) {
  return add_with_value(argc, 4, "dir.add.element.str", [](int32_t l, int32_t e) {
    std::string v(text(3));
    return dir_set_value_str(l, e, 0, v);
  });
}
int bi_add_element_time(int argc) {
  // A time is two longs, seconds since midnight in argument 3 and the day number in argument 4,
  // the same order in which dir.get.value.time returns them.
  return add_with_value(argc, 5, "dir.add.element.time",
                        [](int32_t l, int32_t e) { return dir_set_value_time(l, e, 0, num(3), num(4)); });
}
int bi_remove_element(int argc) { return two(argc, "dir.remove.element", dir_remove_element); }
int bi_find_element(int argc) {
  if (!need_args(argc, 2, "dir.find.element")) return 0;
  int32_t l = num(0);
  std::string name(text(1));
  return ret(dir_find_element(l, name));
}
int bi_get_value_int(int argc) {
  if (!need_args(argc, 4, "dir.get.value.int")) return 0;
  int32_t v = 0;
  int32_t rc = dir_get_value_int(num(0), num(1), num(2), &v);
  if (rc == 0) put_lval(arg(3), v);
  return ret(rc);
}
int bi_get_value_str(int argc) {
  if (!need_args(argc, 4, "dir.get.value.str")) return 0;
  std::string v;
  // As with the element name, v is filled by the inner call before put_text_out looks at it; an
  // empty value with a good code is still stored, as an empty string.
  return put_text_out(3, dir_get_value_str(num(0), num(1), num(2), &v), v);
}
int bi_get_value_time(int argc) {
  if (!need_args(argc, 5, "dir.get.value.time")) return 0;
  int32_t secs = 0, day = 0;
  int32_t rc = dir_get_value_time(num(0), num(1), num(2), &secs, &day);
  // Seconds and day are stored as a pair, so a failed read cannot leave the program with a new
  // time beside an old day.
  if (rc == 0) {
    put_lval(arg(3), secs);
    put_lval(arg(4), day);
  }
  return ret(rc);
}
int bi_get_value_named(int argc) {
  if (!need_args(argc, 4, "dir.get.value.named.str")) return 0;
  int32_t l = num(0), e = num(1);
  std::string name(text(2)), v;
  return put_text_out(3, dir_get_value_named(l, e, name, &v), v);
}
int bi_set_value_int(int argc) {
  if (!need_args(argc, 4, "dir.set.value.int")) return 0;
  return ret(dir_set_value_int(num(0), num(1), num(2), num(3)));
}
int bi_set_value_str(int argc) {
  if (!need_args(argc, 4, "dir.set.value.str")) return 0;
  int32_t l = num(0), e = num(1), i = num(2);
  std::string v(text(3));
  return ret(dir_set_value_str(l, e, i, v));
}
int bi_set_value_time(int argc) {
  if (!need_args(argc, 5, "dir.set.value.time")) return 0;
  return ret(dir_set_value_time(num(0), num(1), num(2), num(3), num(4)));
}
int bi_set_value_named(int argc) {
  if (!need_args(argc, 4, "dir.set.value.named.str")) return 0;
  int32_t l = num(0), e = num(1);
  // The name must be copied before the value is read, since that read may reuse the storage behind
  // the first view.
  std::string name(text(2)), v(text(3));
  return ret(dir_set_value_named(l, e, name, v));
}

}  // namespace

// The run time's side of the client (bi_sys_hooks).
int32_t bi_dir_owner() { return proces_header ? proces_header->pid : 0; }
// The client's result code lives in the run time's predefined variable and not in the client
// itself, so 4GL programs can look at it and dir_last_error works from the same value.
void bi_dir_set_error(int32_t code) { put_predef_lval(k_error_slot, code); }
int32_t bi_dir_get_error() { return get_predef_ival(k_error_slot); }

// The client is set up at the first dir.* call of a run, not at start:
// loading the directory library and its TLS stack costs more than all the
// rest of the run time's start. Every built-in below passes through
// started(), so each sees the client exactly as an eager start left it.
namespace {
// True between bi_dir_start and the first dir.* call. It needs no lock, because the built-ins run
// on the one run-time thread.
bool g_start_pending = false;
// F is a template argument, so each built-in gets a wrapper of its own with the plain built-in
// signature, which is what lets it stand in the table below.
template <builtin_fn F>
int started(int argc) {
  if (g_start_pending) {
    // Cleared before dir_init, whose result is not looked at: a library that cannot be loaded is
    // tried once per start and not again on every call. The operations then answer DIR_NO_LIBRARY
    // themselves.
    g_start_pending = false;
    dir_init();
  }
  return F(argc);
}
}  // namespace

void bi_dir_start() { g_start_pending = true; }
void bi_dir_process_freed(process_record* p) {
  // Matches handles by the pid that bi_dir_owner reports for the current process. Handles made
  // without a process have owner 0 and normally stay until dir_exit frees the whole table.
  if (p) dir_free_process_handles(p->pid);
}
void bi_dir_stop() {
  // Dropping the pending start first means that a dir.* call after the stop does not load the
  // library again; only another bi_dir_start arms it.
  g_start_pending = false;
  dir_exit();
}

// Each entry goes through started<>. A new built-in has to be wrapped in the same way, or it could
// run as the first call of a program with the client not yet set up.
const builtin_impl bi_dir_builtins[] = {
    {"dir.is.available", started<bi_is_available>},
    {"dir.set.server", started<bi_set_server>},
    {"dir.get.last.error", started<bi_get_last_error>},
    {"dir.init.object", started<bi_init_object>},
    {"dir.init.object", started<bi_init_object>},
    {"dir.free.object", started<bi_free_object>},
    {"dir.clear.object", started<bi_clear_object>},
    {"dir.create.object", started<bi_create_object>},
    {"dir.get.object", started<bi_get_object>},
    {"dir.remove.object", started<bi_remove_object>},
    {"dir.update.object", started<bi_update_object>},
    {"dir.init.search", started<bi_init_search>},
    {"dir.free.search", started<bi_free_search>},
    {"dir.execute.search", started<bi_execute_search>},
    {"dir.abandon.search", started<bi_abandon_search>},
    {"dir.get.first.row", started<bi_first_row>},
    {"dir.get.next.row", started<bi_next_row>},
    {"dir.get.prev.row", started<bi_prev_row>},
    {"dir.get.element.count", started<bi_element_count>},
    {"dir.get.element.name", started<bi_element_name>},
    {"dir.get.element.type", started<bi_element_type>},
    {"dir.get.value.count", started<bi_value_count>},
    {"dir.add.element", started<bi_add_element>},
    {"dir.add.element.int", started<bi_add_element_int>},
    {"dir.add.element.str", started<bi_add_element_str>},
    {"dir.add.element.time", started<bi_add_element_time>},
    {"dir.remove.element", started<bi_remove_element>},
    {"dir.find.element", started<bi_find_element>},
    {"dir.get.value.int", started<bi_get_value_int>},
    {"dir.get.value.str", started<bi_get_value_str>},
    {"dir.get.value.time", started<bi_get_value_time>},
    {"dir.get.value.named.str", started<bi_get_value_named>},
    {"dir.set.value.int", started<bi_set_value_int>},
    {"dir.set.value.str", started<bi_set_value_str>},
    {"dir.set.value.time", started<bi_set_value_time>},
    {"dir.set.value.named.str", started<bi_set_value_named>},
    {nullptr, nullptr},
};
