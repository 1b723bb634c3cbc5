// Buckets and the message system: messages between the 4GL processes of
// one run time, by pid (buckets) or by event name (the message system,
// delivered to every process holding the name's mask, or to the program a
// mask file names for it).
//
// Ownership: a queued bucket and a mask live in the receiver's pool (one
// freeable block each) and die with it. The mask-file table is read once and
// lives on the general heap until hmq_free_masks.
// Each process has two FIFO queues: buckets (p->buckets) and message-system
// messages (p->hmq_queue); a receiver that waits has cpu flag 0x1000 or
// 0x2000 in its saved flags and sleeps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "logic/mir/mir/mr_proc.h"

inline constexpr int32_t BUCKET_MAX_DATA = 131072;

struct bucket {
  char* data;  // right after the head, not NUL-terminated
  char* name;  // after the data with its NUL; null without a name
  uint32_t sender;
  int32_t number;
  bucket* next;
  uint32_t length;
};

// A process's queue head (what p->buckets and p->hmq_queue point at).
struct bucket_queue {
  bucket* head;
  bucket* tail;
};

struct hmq_message {
  const char* data;
  const char* name;    // null: none
  const int32_t* event;  // 12 words, or null
  int32_t result_pid;
  int32_t number;
  int32_t length;      // -1: NUL-terminated data
  process_record* sender;
};

// An event of a message goes to the display link (mr_ds_hmq_post_event).

// Appends a bucket; 0, or -1 when memory fails.
int bucket_append(process_record* p, bool hmq, const char* data, uint32_t length, const char* name, uint32_t sender,
                  int32_t number);
// Takes the first bucket (hmq: the first whose number matches n); null none.
// The caller frees it with mal_free.
bucket* bucket_take(process_record* p, bool hmq, int32_t n);
bool hmq_number_matches(int32_t wanted, int32_t number);

// send.bucket's work: the receiver's pid, or -1 when there is no such process.
int32_t send_bucket(int32_t pid, const char* data, uint32_t length);

int hmq_deliver_to_process(process_record* p, hmq_message* m, bool check_name);
int32_t deliver_event_message(const char* data, int32_t length, const int32_t* event, int event_count, int32_t number,
                              const char* name, int32_t pid);
int hmq_add_mask(process_record* p, const char* name);
int hmq_delete_mask(process_record* p, const char* name);
bool hmq_has_mask(const process_record* p, const char* name);
// Whether any process (an ended one whose pool has not gone yet included)
// holds the mask. O(1).
bool hmq_mask_held(const char* name);
// The process's masks go (its pool is about to be destroyed).
void hmq_forget_masks(process_record* p);

// Mask file: the entry of an event name.
struct hmq_mask_entry {
  std::string event, program;
  bool give_mask = false, boot = false;
};
const hmq_mask_entry* read_event_mask_file(const char* event);
void hmq_boot();
void hmq_free_masks();

void hmq_send_startup(process_record* p, process_record* parent);
void hmq_send_exit_events(process_record* p);
void hmq_shutdown_event(process_record* p);
void hmq_deliver_signal(const char* text, int32_t length);

// The message system's run-wide state: the mask file's table, read at its
// first need and freed by hmq_free_masks; the holders, kept by
// hmq_add_mask and hmq_forget_masks; the signal's receiver.
struct hmq_state {
  int32_t main_pid = -1;  // the process that hmq_deliver_signal addresses (-1: none)
  std::unique_ptr<std::map<std::string, hmq_mask_entry>> mask_table;  // the mask file's entries by event
  std::vector<std::string> boot_order;  // the mask file's "boot" events, in the file's order
  // How many processes hold each mask, the ended ones too until their pool
  // goes: a message under a name that nobody holds is offered to nobody.
  std::unordered_map<std::string, uint32_t> holders;
};
extern hmq_state hmq_st;
