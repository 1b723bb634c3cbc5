// Per-process message logs kept as XML nodes, and their built-ins.
#include <cstdio>

#include "general/lib/al_1/mal.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_builtin.h"
#include "logic/mir/mir/mr_hooks.h"

namespace {

// Keeps a message log per watched process: a record ties the watched pid to the pid that installed
// it and to a node tree in the watched process's store. proc_log_message grows the tree, xmlgetlog
// copies it for the caller, and xmlcleanuplog frees it but keeps the record. A tree is freed only
// while its process can still be found; when the watched process ends, log_watched_ended just
// clears the root, so that no later call follows it into a store that is gone.
struct log_listener {
  int32_t watched;
  int32_t listener;
  int32_t major, minor;
  void* root;
  log_listener* next;
  log_listener* previous;
};

// The listeners, newest first: the module's only state, loose as a struct
// of one would add nothing. Written by the built-ins that add and drop one.
log_listener* g_first;
process_record* process_of(int32_t pid) { return find_process(pid); }

// There is at most one record per watched pid, because the install adds none when this finds one.
log_listener* record_of(int32_t watched) {
  for (log_listener* r = g_first; r; r = r->next)
    if (r->watched == watched) return r;
  return nullptr;
}

void unlink_record(log_listener* r) {
  if (r->previous)
    r->previous->next = r->next;
  else
    g_first = r->next;
  if (r->next) r->next->previous = r->previous;
  mal_free(r);
}

// Frees the tree of a record while its process still lives.
void drop_tree(log_listener* r) {
  process_record* p = r->root ? process_of(r->watched) : nullptr;
  if (p) mr_xml_free_tree(p, r->root);
  r->root = nullptr;
}

int32_t pid_arg(int argc) { return argc > 0 ? get_ival(arg(0)) : -1; }

}  // namespace

void* proc_log_message(process_record* p, const char* text) {
  if (!p) return nullptr;
  log_listener* r = record_of(p->pid);
  if (!r) return nullptr;
  // No root means a new tree: the major number rises and the minor restarts. The first messages
  // are mesg(1.1) and mesg(1.2); the first one after a clean-up is mesg(2.1).
  if (!r->root) {
    r->major++;
    r->minor = 0;
  }
  r->minor++;
  char name[48];
  snprintf(name, sizeof name, "mesg(%d.%d)", r->major, r->minor);
  void* node = mr_xml_new_node(p, name, text ? text : "");
  // A failed node has already used up its number.
  if (!node) return nullptr;
  // The first message is itself the root; later ones become its children.
  if (!r->root)
    r->root = node;
  else
    mr_xml_append_child(p, r->root, node);
  return node;
}

void log_listeners_drop(int32_t pid) {
  for (log_listener* r = g_first; r;) {
    // Read now, because unlink_record frees r.
    log_listener* next = r->next;
    if (r->listener == pid) {
      drop_tree(r);
      unlink_record(r);
    }
    r = next;
  }
}

void log_watched_ended(int32_t pid) {
  // The record stays with its numbers, so a later process with the same pid is logged under the
  // next major number.
  if (log_listener* r = record_of(pid)) r->root = nullptr;
}

int bi_xmlinstallloglistener(int argc) {
  int32_t pid = pid_arg(argc);
  if (argc < 1) return 0;
  // A second install for the same pid also returns 0 but changes nothing: the first listener keeps
  // the record, which goes when that listener ends.
  if (!record_of(pid)) {
    // The zeroed block gives the null root, null previous link and zero numbers that the list and
    // the first message rely on.
    auto* r = static_cast<log_listener*>(mal_alloc(sizeof(log_listener), MAL_GENERAL | MAL_ZERO | MAL_FREEABLE, 0, nullptr));
    if (!r) {
      ret_lval(-1);
      return 1;
    }
    r->watched = pid;
    r->listener = proces_header ? proces_header->pid : 0;
    r->next = g_first;
    if (g_first) g_first->previous = r;
    g_first = r;
  }
  ret_lval(0);
  return 1;
}

int bi_xmldeinstallloglistener(int argc) {
  if (log_listener* r = record_of(pid_arg(argc))) {
    drop_tree(r);
    unlink_record(r);
  }
  return 0;
}

int bi_xmlputstringtolog(int argc) {
  if (argc < 2) return 0;
  process_record* p = process_of(get_ival(arg(0)));
  if (!p) return 0;
  char text[1024];
  acc_sval(arg(1), text, sizeof text, 2, "_get_sval");
  proc_log_message(p, text);
  return 0;
}

int bi_xmlgetlog(int argc) {
  if (argc < 1) return 0;
  log_listener* r = record_of(get_ival(arg(0)));
  process_record* p = r && r->root ? process_of(r->watched) : nullptr;
  // The result is 0 when there is no record, no message yet or no such process any more.
  int32_t h = p && proces_header ? mr_xml_copy_tree(p, r->root, proces_header) : 0;
  ret_lval(h);
  return 1;
}

int bi_xmlcleanuplog(int argc) {
  if (log_listener* r = record_of(pid_arg(argc))) drop_tree(r);
  return 0;
}

const builtin_impl log_builtins[] = {{"xmlinstallloglistener", bi_xmlinstallloglistener},
                                     {"xmldeinstallloglistener", bi_xmldeinstallloglistener},
                                     {"xmlputstringtolog", bi_xmlputstringtolog},
                                     {"xmlgetlog", bi_xmlgetlog},
                                     {"xmlcleanuplog", bi_xmlcleanuplog},
                                     {nullptr, nullptr}};
