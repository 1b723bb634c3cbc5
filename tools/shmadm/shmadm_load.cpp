// Readers of the directory and object-list descriptions of shmadm.
//
// Directory:  "buckets N", "multiplier M", then per entry
//             "entry TYPE PACC KEY NAME VALUE..." ('-' for an empty field).
// Objects:    "perblock N" (entries a block, default 256), then per file
//             "file HOST DEV FILENO MTIME BASENAME VALUE..." ('-': local) or
//             "stat PATH VALUE..." (device, file number, time from the file).
// A value is a text; the index holds the address of its copy in the segment.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_path.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/al_1/al_shmdir.h"
#include "tools/shmadm/shmadm.h"

namespace {

// Loads a text description into an index that lives in the linked shared segment. A loader takes
// lines from the reader, cuts them into words and a trailing value, copies the value into the
// segment straight away and keeps the rest of the row in local memory. After the last line the
// rows go as one array to the builder, and its result is published in the slot. An error returns 1
// before that step, so the slot keeps its earlier content. The caller has to link the segment
// first.
struct reader {
  const char* path;
  FILE* f = nullptr;
  int line = 0;
  std::string text;
  ~reader() {
    if (f) fclose(f);
  }
  // Next line without its end and without a comment-only or blank line.
  bool next() {
    for (;;) {
      char* buf = nullptr;
      size_t cap = 0;
      ssize_t n = getline(&buf, &cap, f);
      if (n < 0) {
        // getline may have allocated the buffer even when it returns -1, so it is freed on this
        // path too.
        free(buf);
        return false;
      }
      // Counts skipped lines as well, so the number in a message matches the file on disk.
      ++line;
      text.assign(buf, static_cast<size_t>(n));
      free(buf);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      size_t s = text.find_first_not_of(" \t");
      if (s == std::string::npos || text[s] == '#') continue;
      return true;
    }
  }
  // Returns 1 so that a loader can report and leave in one statement. After the last line has been
  // read, the number shown is that of the end of the file.
  int fail(const char* why) const {
    fprintf(stderr, "shmadm: %s:%d: %s\n", path, line, why);
    return 1;
  }
};

// Splits the line into `n` words and the rest (the value, may hold blanks).
bool split(const std::string& s, size_t n, std::vector<std::string>* words, std::string* rest) {
  // With n = 5, "entry 1 - k n a b" gives the words entry, 1, -, k and n, and the rest "a b". On
  // false, words holds those found so far.
  words->clear();
  size_t p = 0;
  while (words->size() < n) {
    p = s.find_first_not_of(" \t", p);
    if (p == std::string::npos) return false;
    size_t e = s.find_first_of(" \t", p);
    words->push_back(s.substr(p, e == std::string::npos ? std::string::npos : e - p));
    p = e == std::string::npos ? s.size() : e;
  }
  if (rest) {
    // Blanks before the value are dropped, while blanks inside and after it stay part of it. A
    // missing value gives an empty text, not a failure.
    p = s.find_first_not_of(" \t", p);
    *rest = p == std::string::npos ? "" : s.substr(p);
  }
  return true;
}

bool number(const std::string& w, uint64_t* out) {
  // strtoull would accept a minus sign and wrap the result, so it is refused here.
  if (w.empty() || w[0] == '-') return false;
  char* end = nullptr;
  // An overflow shows in errno alone, which strtoull does not clear on success.
  errno = 0;
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal: "010" is 8.
  unsigned long long v = strtoull(w.c_str(), &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

bool open_input(reader* r) {
  r->f = fopen(r->path, "r");
  if (!r->f) fprintf(stderr, "shmadm: cannot open %s: %s\n", r->path, strerror(errno));
  return r->f != nullptr;
}

// The value's copy in the segment.
void* value_copy(const std::string& v) {
  // One byte more than the text, for the terminating zero; a null result is passed on and reported
  // by the loaders as a full segment.
  auto* p = static_cast<char*>(shm_brk(v.size() + 1));
  if (p) memcpy(p, v.c_str(), v.size() + 1);
  return p;
}

// The pointer refers to the text inside w, so w must outlive its use and stay unchanged.
const char* field(const std::string& w) { return w == "-" ? "" : w.c_str(); }

int publish(void* root) {
  shm_header* h = shm_header_ptr();
  // The release order makes the finished index visible before the pointer to it: a process that
  // loads the slot with acquire order cannot see a half-built one.
  __atomic_store_n(&h->slots[SHM_SLOT_OBJECTS], root, __ATOMIC_RELEASE);
  return 0;
}

}  // namespace

int shmadm_load_dir(const char* path) {
  reader r{path};
  if (!open_input(&r)) return 1;
  uint64_t buckets = 0, mult = 0;
  // Owns the texts that the builder's input array points to.
  struct raw {
    int32_t type;
    std::string pacc, key, name;
    void* value;
  };
  std::vector<raw> rows;
  std::vector<std::string> w;
  std::string rest;
  while (r.next()) {
    if (!split(r.text, 1, &w, nullptr)) return r.fail("empty line");
    if (w[0] == "buckets" || w[0] == "multiplier") {
      uint64_t v = 0;
      // The bound keeps the later casts to uint32_t from cutting the number.
      if (!split(r.text, 2, &w, &rest) || !rest.empty() || !number(w[1], &v) || v > 0xffffffffu)
        return r.fail("a number up to 4294967295 expected");
      (w[0] == "buckets" ? buckets : mult) = v;
    } else if (w[0] == "entry") {
      if (!split(r.text, 5, &w, &rest)) return r.fail("entry TYPE PACC KEY NAME VALUE expected");
      uint64_t type = 0;
      if (!number(w[1], &type) || type > 0x7fffffff) return r.fail("bad type");
      if (w[4] == "-") return r.fail("an entry needs a name");
      if (w[2].size() > 8) return r.fail("package combination longer than 8 characters");
      void* v = value_copy(rest);
      if (!v) return r.fail("segment full");
      rows.push_back({static_cast<int32_t>(type), w[2], w[3], w[4], v});
    } else {
      return r.fail("buckets, multiplier or entry expected");
    }
  }
  // Filled after the last row is in place, because a growing rows vector moves its strings and
  // would leave these pointers dangling.
  std::vector<shm_dir_input> in;
  for (const raw& x : rows)
    in.push_back({x.pacc == "-" ? nullptr : x.pacc.c_str(), field(x.key), x.name.c_str(), x.type, x.value});
  // A count or multiplier left out of the description reaches the builder as 0.
  shm_dir* d = shm_dir_build(in.data(), in.size(), static_cast<uint32_t>(buckets), static_cast<uint32_t>(mult));
  if (!d) return r.fail("the directory could not be built");
  return publish(d);
}

int shmadm_load_objects(const char* path) {
  reader r{path};
  if (!open_input(&r)) return 1;
  struct raw {
    std::string host, name;
    uint64_t dev, fileno;
    int64_t mtime;
    void* value;
  };
  std::vector<raw> rows;
  // Stays at the maximum unless a perblock line lowers it; the last such line counts for the whole
  // list.
  uint64_t per_block = SHM_OBJ_BLOCK_ENTRIES;
  std::vector<std::string> w;
  std::string rest;
  while (r.next()) {
    if (!split(r.text, 1, &w, nullptr)) return r.fail("empty line");
    if (w[0] == "perblock") {
      if (!split(r.text, 2, &w, &rest) || !number(w[1], &per_block) || per_block < 1 ||
          per_block > SHM_OBJ_BLOCK_ENTRIES)
        return r.fail("perblock needs a number from 1 to 256");
    } else if (w[0] == "file") {
      uint64_t dev = 0, fileno = 0, mtime = 0;
      if (!split(r.text, 6, &w, &rest) || !number(w[2], &dev) || !number(w[3], &fileno) || !number(w[4], &mtime))
        return r.fail("file HOST DEV FILENO MTIME BASENAME VALUE expected");
      if (w[1].size() > 31 || w[5].size() > 31) return r.fail("host or base name longer than 31 characters");
      void* v = value_copy(rest);
      if (!v) return r.fail("segment full");
      rows.push_back({field(w[1]), w[5], dev, fileno, static_cast<int64_t>(mtime), v});
    } else if (w[0] == "stat") {
      // PATH is one word, so a path with blanks cannot be given: what follows the first blank
      // becomes the value.
      if (!split(r.text, 2, &w, &rest)) return r.fail("stat PATH VALUE expected");
      struct stat st;
      if (stat(w[1].c_str(), &st) != 0) return r.fail("the file cannot be read");
      const char* base = al_basename(w[1].c_str());
      if (strlen(base) > 31) return r.fail("base name longer than 31 characters");
      void* v = value_copy(rest);
      if (!v) return r.fail("segment full");
      rows.push_back({"", base, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_mtime), v});
    } else {
      return r.fail("perblock, file or stat expected");
    }
  }
  std::vector<shm_obj_input> in;
  for (const raw& x : rows) in.push_back({x.host.c_str(), x.dev, x.fileno, x.mtime, x.name.c_str(), x.value});
  shm_obj_host* head = shm_objlist_build(in.data(), in.size(), static_cast<int>(per_block));
  // A null head is a failure only if there were rows. With an empty description it is accepted and
  // published, which empties the slot.
  if (!head && !in.empty()) return r.fail("the object list could not be built");
  return publish(head);
}
