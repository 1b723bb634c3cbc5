// The cache of loaded objects: the objects hash, loading from a file found
// along the object search path, use counts, release and the listing.
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "general/lib/al_1/al_file.h"
#include "general/lib/al_1/al_hash.h"
#include "general/lib/al_1/al_log.h"
#include "general/lib/al_1/al_stream.h"
#include "logic/mir/mir/mr_hooks.h"
#include "logic/mir/mir/mr_object.h"
#include "logic/mir/mir/mr_object_int.h"
#include "logic/mir/mir/mr_options.h"
#include "logic/mir/mir/mr_proc.h"
#include "logic/mir/mir/mr_verify.h"

// The loaded objects, for the run: objects_hash_init makes the hash, the
// loads add to both, object_release and the probes' end take out.
static struct object_cache {
  hash_table* objects;  // the cached records by name
  std::vector<std::unique_ptr<object_record>> records;  // owners of every record handed out: cached ones and probe loads
  object_record tmpl;   // the hash's template record (where the key and the link are)
} cache;

// Largest object file read; larger ones cannot be described by the format's
// 32-bit offsets anyway, and this keeps a runaway file from eating memory.
static constexpr size_t k_max_object_file = size_t(1) << 30;

bool object_file_status(al_stream* s, const char* path, struct stat* st, const char* text) {
  if (r_fstat(s, st) == 0) return true;
  const char* session = proces_header ? proces_header->session : "";
  Log_mesg(LOG_HERE, session, 0, text, path);
  obj_message_text(4, obj_format(text, path));
  return false;
}

static const char* object_key(const void* rec) { return static_cast<const object_record*>(rec)->name.c_str(); }

void objects_hash_init() {
  if (cache.objects) return;
  cache.objects = hash_create(&cache.tmpl, &cache.tmpl.hash_link, object_key, 31, 0);
}

object_record* object_find(const char* name) {
  if (!cache.objects || !name) return nullptr;
  return static_cast<object_record*>(hash_find(cache.objects, name));
}

static void drop_record(object_record* r) {
  for (size_t i = 0; i < cache.records.size(); i++) {
    if (cache.records[i].get() != r) continue;
    cache.records[i].swap(cache.records.back());
    cache.records.pop_back();
    return;
  }
}

// Reads the whole stream; false on a read error or a file above the limit.
static bool read_all(al_stream* s, std::vector<uint8_t>* out) {
  uint8_t buf[8192];
  for (;;) {
    int32_t n = sread(buf, int32_t(sizeof buf), s);
    if (n < 0) return false;
    if (n == 0) return true;
    if (out->size() + size_t(n) > k_max_object_file) return false;
    out->insert(out->end(), buf, buf + n);
  }
}

int object_read(object_record* r, bool quiet, object_function_cb fcb, object_argument_cb acb, bool probe) {
  obj_st.byte_sum = 0;
  const char* name = r->name.c_str();
  std::string logical = std::strchr(name, '!') ? r->name : "F_OBJ:" + r->name;
  al_stream* s = sopen(logical.c_str(), "rb");
  if (!s) {
    // A file that the path table names but that is not there: the message
    // says so and names it.
    int err = 0;
    const char* tried = sopen_failed_path(&err);
    if (!quiet && err == ENOENT && *tried)
      obj_message_text(3, obj_format("Can't read session or object (%s): the file %s does not exist", name, tried));
    else if (!quiet)
      obj_message_text(3, obj_format("Can't read session or object (%s)", name));
    return -1;
  }
  char path[257];
  if (std::strchr(name, '!'))
    std::snprintf(path, sizeof path, "%s", name);
  else
    sopen_path(path, sizeof path);
  // The shared store: a copy of this very file spares the read; it is
  // decoded and verified as the file would be.
  struct stat st;
  bool stored = !probe && mr_hook_given.shared_store;
  if (stored) {
    if (!object_file_status(s, path, &st, "Stream_fstat failed '%s'")) {
      sclose(s);
      return -1;
    }
    r->file_time = st.st_mtime;
    std::vector<uint8_t> image;
    if (mr_sys_shared_find(name, path, st, OBJ_RELEASE, &image)) {
      sclose(s);
      if (dbg_flags & DBG_dbgsrdduse) obj_log_text(obj_format("Object %s load from %s %s\n", path, "srdd", ""));
      int rc = object_read_buffer(r, image.data(), image.size(), path, quiet, fcb, acb, false);
      if (rc) return rc;
      r->flags |= OBJR_SHARED_COPY;
      return object_verify(r);
    }
  } else if (r_fstat(s, &st) == 0) {
    // The debugger compares its source files' times with this one.
    r->file_time = st.st_mtime;
  }
  std::vector<uint8_t> file;
  bool ok = read_all(s, &file);
  sclose(s);
  if (!ok) {
    if (!quiet) obj_message_text(3, obj_format("Can't read session or object (%s)", name));
    return -1;
  }
  if (!probe && (dbg_flags & DBG_dbgsrdduse))
    obj_log_text(obj_format("Object %s load from %s %s\n", path, "disk", ""));
  int rc = object_read_buffer(r, file.data(), file.size(), path, quiet, fcb, acb, probe);
  if (rc || probe) return rc;
  rc = object_verify(r);
  if (rc == 0 && stored) mr_sys_shared_offer(name, path, st, OBJ_RELEASE, file.data(), file.size());
  return rc;
}

object_record* object_load(const char* name, int* error, bool quiet, object_function_cb fcb, object_argument_cb acb,
                           bool probe) {
  objects_hash_init();
  auto owned = std::make_unique<object_record>();
  object_record* r = owned.get();
  r->name = name ? name : "";
  int rc = r->name.empty() ? -1 : object_read(r, quiet, fcb, acb, probe);
  if (rc) {
    if (error) *error = rc;
    return nullptr;
  }
  cache.records.push_back(std::move(owned));
  if (!probe) hash_insert(cache.objects, r);
  return r;
}

void object_free_probe(object_record* r) {
  if (r && !(cache.objects && hash_find(cache.objects, r->name.c_str()) == r)) drop_record(r);
}

int object_release(object_record* r) {
  if (--r->use_count > 0) return 0;
  if (r->use_count < 0) {
    Log_mesg(LOG_HERE, "OIC", LOG_FILE, "Object reference count less than 0");
    r->use_count = 0;
  }
  bool resident = r->descriptor && (r->descriptor->object_flags & OBJF_RESIDENT);
  if (resident || (r->flags & OBJR_SHARED_COPY)) return 0;
  if (cache.objects) hash_remove(cache.objects, r);
  drop_record(r);
  return 0;
}

size_t object_memory_size(const object_record* r) {
  size_t n = sizeof(object_record) + sizeof(object_descriptor) + r->name.size() + r->data.size();
  n += r->function_store.size() * sizeof(function_record) + r->functions.size() * sizeof(void*);
  for (const auto& t : r->text_store) n += std::strlen(t.get()) + 1;
  for (const function_record* f : r->functions)
    for (const function_record* g = f; g; g = g->next) n += (g->declared == 255 ? g->argc : g->declared) * sizeof(function_argument);
  return n;
}

std::string object_cache_listing() {
  std::string out;
  if (!cache.objects) return out;
  uint32_t bucket = 0;
  for (void* p = hash_next(cache.objects, nullptr, &bucket); p; p = hash_next(cache.objects, p, &bucket)) {
    const object_record* r = static_cast<const object_record*>(p);
    uint32_t flags = r->flags | (r->descriptor ? r->descriptor->object_flags : 0);
    out += obj_format("%6s %4s %4d %5d  %-20.20s;", (flags & OBJF_RESIDENT) ? "Y" : "N",
                      (flags & OBJR_SHARED_COPY) ? "Y" : "N", r->use_count,
                      int32_t((object_memory_size(r) + 1023) / 1024), r->name.c_str());
  }
  return out;
}
