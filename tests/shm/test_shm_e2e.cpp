// The shared-memory segment across processes: shmserv counts the attaches of
// run-time clients, shmadm creates, fills and removes the segment, and a
// client that dies holding the mutex blocks nobody. Every process a test
// starts is reaped and every object it makes is removed, also on failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_shm.h"
#include "general/lib/os/os_shm.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A child with a command pipe in and an answer pipe out; killed and reaped
// when it goes out of scope.
struct child {
  pid_t pid = -1;
  int in = -1, out = -1;

  child() = default;
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  ~child() { stop(SIGKILL); }

  bool start(const std::vector<std::string>& argv, const std::string& err_file) {
    int pin[2], pout[2];
    if (pipe2(pin, O_CLOEXEC) != 0 || pipe2(pout, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(pin[0], 0);
      dup2(pout[1], 1);
      int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (e >= 0) dup2(e, 2);
      std::vector<char*> av;
      for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
      av.push_back(nullptr);
      execv(av[0], av.data());
      _exit(127);
    }
    close(pin[0]);
    close(pout[1]);
    in = pin[1];
    out = pout[0];
    return pid > 0;
  }

  // Sends one command and returns its answer line ("" after 10 s or EOF).
  std::string ask(const std::string& cmd) {
    std::string line = cmd + "\n";
    if (write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string ans;
    for (;;) {
      struct pollfd p = {out, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return "";
      char c;
      if (read(out, &c, 1) != 1) return "";
      if (c == '\n') return ans;
      ans += c;
    }
  }

  // Sends one command without waiting for its answer.
  bool send(const std::string& cmd) {
    std::string line = cmd + "\n";
    return write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // Ends the child with `sig` and returns its wait status.
  int stop(int sig) {
    int status = -1;
    if (pid > 0) {
      kill(pid, sig);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      pid = -1;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    in = out = -1;
    return status;
  }
};

struct result {
  int code;
  std::string out, err;
};

class ShmE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Segment names are the lowercased path: the pid keeps two tests that
    // run at once apart even where their random parts differ only in case.
    std::string tmpl = "/tmp/shm_e2e_" + std::to_string(getpid()) + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    zre_ = tmpl;
    ASSERT_EQ(mkdir((zre_ + "/lib").c_str(), 0700), 0);
    setenv("ZRE", zre_.c_str(), 1);
    setenv("SHM_SERVER_TIMEOUT", "10000", 1);
    unsetenv("SHMTYPE");
    al_env_reset();
    shm_reset_names();
  }
  void TearDown() override {
    clients_.clear();
    if (server_) {
      EXPECT_EQ(server_->stop(SIGTERM), 0) << "shmserv did not end cleanly";
    }
    server_.reset();
    EXPECT_EQ(shm_purge_names(), 0);
    std::string cmd = "rm -rf '" + zre_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  void start_server() {
    server_ = std::make_unique<child>();
    ASSERT_TRUE(server_->start({SHMSERV}, zre_ + "/shmserv.err"));
  }
  child* client() {
    clients_.push_back(std::make_unique<child>());
    EXPECT_TRUE(clients_.back()->start({SHM_CLIENT}, zre_ + "/client.err"));
    return clients_.back().get();
  }
  // Runs a program to its end; its output is kept in files of the test.
  result run(std::vector<std::string> argv) {
    std::string o = zre_ + "/run.out", e = zre_ + "/run.err";
    pid_t pid = fork();
    if (pid == 0) {
      int fo = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int fe = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fo, 1);
      dup2(fe, 2);
      std::vector<char*> av;
      for (auto& a : argv) av.push_back(a.data());
      av.push_back(nullptr);
      execv(av[0], av.data());
      _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(o), read_file(e)};
  }
  result shmadm(std::vector<std::string> args) {
    args.insert(args.begin(), SHMADM);
    return run(args);
  }
  // The attach count from "shmadm info", or -1.
  int attached() {
    result r = shmadm({"info"});
    size_t at = r.out.find("attached ");
    return r.code == 0 && at != std::string::npos ? atoi(r.out.c_str() + at + 9) : -1;
  }
  std::string write_fixture(const std::string& name, const std::string& text) {
    std::string path = zre_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::string zre_;
  std::unique_ptr<child> server_;
  std::vector<std::unique_ptr<child>> clients_;
};

TEST_F(ShmE2E, TwoClientsShareDataAndTheServerCountsThem) {
  start_server();
  ASSERT_EQ(shmadm({"create", "1m"}).code, 0);
  EXPECT_EQ(attached(), 0);
  child* a = client();
  child* b = client();
  ASSERT_EQ(a->ask("link"), "rc 0");
  ASSERT_EQ(b->ask("link"), "rc 0");
  EXPECT_EQ(attached(), 2);

  std::string pa = a->ask("brk 64");
  ASSERT_EQ(pa.rfind("addr 0x", 0), 0u) << pa;
  std::string addr_a = pa.substr(5);
  EXPECT_EQ(a->ask("put " + addr_a + " from-a"), "ok");
  EXPECT_EQ(b->ask("get " + addr_a), "text from-a");  // same address, same data
  std::string pb = b->ask("brk 8");
  ASSERT_EQ(pb.rfind("addr 0x", 0), 0u) << pb;
  std::string addr_b = pb.substr(5);
  EXPECT_EQ(strtoull(addr_b.c_str(), nullptr, 16) - strtoull(addr_a.c_str(), nullptr, 16), 64u);
  EXPECT_EQ(b->ask("put " + addr_b + " b"), "ok");
  EXPECT_EQ(a->ask("get " + addr_b), "text b");

  result r = shmadm({"remove"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Cannot remove"), std::string::npos) << r.err;
  EXPECT_EQ(attached(), 2);  // shmadm's own attach is gone again
  EXPECT_EQ(a->ask("get " + addr_b), "text b");

  EXPECT_EQ(a->ask("unlink"), "rc 0");
  EXPECT_EQ(attached(), 1);
  EXPECT_EQ(shmadm({"remove"}).code, 1);  // still one
  EXPECT_EQ(b->ask("unlink"), "rc 0");
  EXPECT_EQ(attached(), 0);
  r = shmadm({"remove"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(shmadm({"info"}).code, 1);
  char name[300];
  ASSERT_TRUE(shm_object_name(3, name, sizeof name));
  struct stat st;
  EXPECT_NE(stat((std::string("/dev/shm") + name).c_str(), &st), 0);
}

TEST_F(ShmE2E, ClientKilledHoldingTheMutexBlocksNobody) {
  start_server();
  ASSERT_EQ(shmadm({"create", "1m"}).code, 0);
  child* a = client();
  ASSERT_EQ(a->ask("link"), "rc 0");
  ASSERT_EQ(a->ask("lock"), "rc 0");
  a->stop(SIGKILL);
  child* b = client();
  ASSERT_EQ(b->ask("link"), "rc 0");
  EXPECT_EQ(b->ask("lock"), "rc 0");
  EXPECT_EQ(b->ask("unlock"), "rc 0");
  EXPECT_EQ(b->ask("brk 16").rfind("addr 0x", 0), 0u);  // allocation takes the mutex too
  EXPECT_NE(read_file(zre_ + "/client.err").find("mutex recovered"), std::string::npos);
  // The server drops the attach of the dead client.
  int n = -1;
  for (int i = 0; i < 600 && (n = attached()) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(b->ask("unlink"), "rc 0");
}

// A run time killed inside the server handshake (parked there by its debug
// switch, holding the command lock with its command stored but not sent)
// blocks nobody: the next run time takes the handshake over and links at
// once, long before the time-out.
TEST_F(ShmE2E, ClientKilledInTheServerHandshakeBlocksNobody) {
  start_server();
  ASSERT_EQ(shmadm({"create", "1m"}).code, 0);
  setenv("SHM_DEBUG_PARK", "handshake", 1);
  child* a = client();
  unsetenv("SHM_DEBUG_PARK");
  ASSERT_TRUE(a->send("link"));
  bool parked = false;
  for (int i = 0; i < 200 && !parked; ++i) {
    parked = read_file(zre_ + "/client.err").find("Parked in the server handshake") != std::string::npos;
    if (!parked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(parked) << read_file(zre_ + "/client.err");
  a->stop(SIGKILL);
  child* b = client();
  EXPECT_EQ(b->ask("link"), "rc 0");
  EXPECT_NE(read_file(zre_ + "/client.err").find("handshake recovered"), std::string::npos);
  EXPECT_EQ(attached(), 1);  // the dead one's command was never sent
  child* c = client();
  EXPECT_EQ(c->ask("link"), "rc 0");
  EXPECT_EQ(attached(), 2);
  EXPECT_EQ(c->ask("unlink"), "rc 0");
  EXPECT_EQ(b->ask("unlink"), "rc 0");
  EXPECT_EQ(attached(), 0);
}

// A server killed and started again knows none of the attaches counted
// before; it takes over the processes that still map the segment, so that
// the count comes back to 0 once they are gone and the segment can be
// removed.
TEST_F(ShmE2E, RestartedServerReconcilesTheAttachCount) {
  start_server();
  ASSERT_EQ(shmadm({"create", "1m"}).code, 0);
  child* a = client();
  child* b = client();
  ASSERT_EQ(a->ask("link"), "rc 0");
  ASSERT_EQ(b->ask("link"), "rc 0");
  EXPECT_EQ(attached(), 2);
  server_->stop(SIGKILL);
  start_server();
  a->stop(SIGKILL);
  int n = -1;
  for (int i = 0; i < 600 && (n = attached()) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(n, 1);  // b still runs and holds its attach
  EXPECT_EQ(shmadm({"remove"}).code, 1);
  EXPECT_EQ(b->ask("unlink"), "rc 0");
  EXPECT_EQ(attached(), 0);
  result r = shmadm({"remove"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(read_file(zre_ + "/shmserv.err").find("reconciled"), std::string::npos);
}

TEST_F(ShmE2E, WithoutAServerALinkFailsAfterTheTimeOut) {
  setenv("SHM_SERVER_TIMEOUT", "200", 1);
  ASSERT_EQ(shmadm({"create", "64k"}).code, 0);
  child* a = client();
  EXPECT_EQ(a->ask("link"), "rc 1");
  EXPECT_EQ(a->ask("link"), "rc 1");
  EXPECT_NE(read_file(zre_ + "/client.err").find("SHMSERV did not answer"), std::string::npos);
  // A late server finds nothing counted and serves the next link.
  setenv("SHM_SERVER_TIMEOUT", "10000", 1);
  start_server();
  child* b = client();
  EXPECT_EQ(b->ask("link"), "rc 0");
  EXPECT_EQ(attached(), 1);
  EXPECT_EQ(b->ask("unlink"), "rc 0");
}

TEST_F(ShmE2E, LoadedDirectoryIsFoundExactly) {
  start_server();
  ASSERT_EQ(shmadm({"create", "1m"}).code, 0);
  std::string f = write_fixture("dir.txt",
                                "# shared things\r\n"
                                "buckets 5\n"
                                "multiplier 31\n"
                                "entry 1 ab menu /z/obj/Main.o main of ab\n"
                                "entry 1 cd menu /z/obj/Main.o main-of-cd\n"
                                "entry 6 - - /z/lib/fd7 fd7\n"
                                "entry 2 ab tt9 /z/tools/t9 tool\n");
  result r = shmadm({"load-dir", f});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(shmadm({"dump"}).out.find("Objects\t\t0x0000200000"), std::string::npos);

  setenv("SHMTYPE", "static", 1);
  child* c = client();
  ASSERT_EQ(c->ask("link"), "rc 0");
  EXPECT_EQ(c->ask("type"), "rc 2");
  ASSERT_EQ(c->ask("adopt"), "rc 0");
  struct {
    const char* cmd;
    const char* answer;
  } cases[] = {
      {"path /z/obj/Main.o", "found main-of-cd"},  // the later entry stands first
      {"path /z/obj/main.o", "none"},              // letter case differs
      {"path /z/lib/fd7", "found fd7"},
      {"key ab menu", "found main of ab"},  // values are texts up to the end of the line
      {"key cd menu", "found main-of-cd"},
      {"key ef menu", "none"},
      {"key zz tt9", "found tool"},
      {"key ab fd7", "none"},
  };
  for (const auto& k : cases) EXPECT_EQ(c->ask(k.cmd), k.answer) << k.cmd;
  EXPECT_EQ(c->ask("unlink"), "rc 0");

  // Without SHMTYPE the slot is taken for an object-version list.
  unsetenv("SHMTYPE");
  child* d = client();
  ASSERT_EQ(d->ask("link"), "rc 0");
  EXPECT_EQ(d->ask("type"), "rc 1");
  ASSERT_EQ(d->ask("adopt"), "rc 0");
  EXPECT_EQ(d->ask("path /z/lib/fd7"), "none");
  EXPECT_EQ(d->ask("unlink"), "rc 0");
}

TEST_F(ShmE2E, LoadedObjectListNeedsTheSameFile) {
  start_server();
  ASSERT_EQ(shmadm({"create", "1m"}).code, 0);
  std::string obj = write_fixture("main.o", "object");
  struct stat st;
  ASSERT_EQ(stat(obj.c_str(), &st), 0);
  std::string dev = std::to_string(st.st_dev);
  std::string f = write_fixture("objects.txt",
                                "perblock 2\n"
                                "stat " + obj + " loaded-main\n"
                                "file - " + dev + " 3 100 a.o a\n"
                                "file - " + dev + " 4 100 b.o b\n"
                                "file srv 7 9 100 r.o remote\n");
  result r = shmadm({"load-objects", f});
  ASSERT_EQ(r.code, 0) << r.err;

  child* c = client();
  ASSERT_EQ(c->ask("link"), "rc 0");
  ASSERT_EQ(c->ask("adopt"), "rc 0");
  EXPECT_EQ(c->ask("object " + obj), "found loaded-main");
  EXPECT_EQ(c->ask("status /x/a.o " + dev + " 3 100"), "found a");
  EXPECT_EQ(c->ask("status /x/A.o " + dev + " 3 100"), "none");
  EXPECT_EQ(c->ask("status srv!/x/r.o 7 9 100"), "found remote");
  uint64_t above = static_cast<uint64_t>(st.st_ino) > 4 ? static_cast<uint64_t>(st.st_ino) + 1 : 5;
  EXPECT_EQ(c->ask("status /x/a.o " + dev + " " + std::to_string(above) + " 100"), "none");
  // A changed modification time: the shared copy is not taken.
  struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, obj.c_str(), times, 0), 0);
  EXPECT_EQ(c->ask("object " + obj), "none");
  EXPECT_EQ(c->ask("unlink"), "rc 0");
}

TEST_F(ShmE2E, ShmadmRefusesBadInput) {
  struct {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{}, 2, "Usage: shmadm"},
      {{"frobnicate"}, 2, "Usage: shmadm"},
      {{"create", "12q"}, 2, "Usage: shmadm"},
      {{"create", "1m", "4"}, 1, "MAXSEGS must be 1 to 3"},
      {{"dump", "extra"}, 2, "Usage: shmadm"},
      {{"info"}, 1, "no segment"},
      {{"remove"}, 1, "not removed"},
      {{"load-dir", "/nonexistent/x"}, 1, "cannot be linked"},
  };
  for (const auto& c : cases) {
    result r = shmadm(c.args);
    EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }

  start_server();
  ASSERT_EQ(shmadm({"create", "256k"}).code, 0);
  struct {
    const char* text;
    const char* err;
  } files[] = {
      {"buckets x\n", "dir.txt:1: a number"},
      {"buckets 3\nentry 1 ab\n", "dir.txt:2: entry TYPE"},
      {"entry 1 abcdefghij k /n v\n", "longer than 8"},
      {"entry -1 ab k /n v\n", "bad type"},
      {"entry 1 ab k - v\n", "needs a name"},
      {"bucket 3\n", "buckets, multiplier or entry expected"},
  };
  for (const auto& fx : files) {
    std::string f = write_fixture("dir.txt", fx.text);
    result r = shmadm({"load-dir", f});
    EXPECT_EQ(r.code, 1) << fx.text;
    EXPECT_NE(r.err.find(fx.err), std::string::npos) << r.err;
  }
  std::string f = write_fixture("obj.txt", "file - 1 2 3 " + std::string(40, 'n') + " v\n");
  EXPECT_EQ(shmadm({"load-objects", f}).code, 1);
  f = write_fixture("obj.txt", "file - 1 2 3 a.o v\nfile - 1 2 4 b.o w\n");
  result r = shmadm({"load-objects", f});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
  // Nothing was published by the failed loads.
  EXPECT_NE(shmadm({"dump"}).out.find("Objects\t\t0x0000000000000000"), std::string::npos);
}

TEST_F(ShmE2E, ResetEmptiesTheSegmentForEveryone) {
  start_server();
  ASSERT_EQ(shmadm({"create", "1m"}).code, 0);
  std::string f = write_fixture("dir.txt", "buckets 3\nmultiplier 7\nentry 6 - - /z/a a\n");
  ASSERT_EQ(shmadm({"load-dir", f}).code, 0);
  child* c = client();
  ASSERT_EQ(c->ask("link"), "rc 0");
  std::string first = c->ask("brk 8");
  EXPECT_EQ(shmadm({"reset"}).code, 0);
  EXPECT_NE(shmadm({"dump"}).out.find("Objects\t\t0x0000000000000000"), std::string::npos);
  result info = shmadm({"info"});
  EXPECT_NE(info.out.find("attached 1"), std::string::npos) << info.out;
  // Allocation starts again at the beginning.
  std::string again = c->ask("brk 8");
  EXPECT_LT(strtoull(again.c_str() + 5, nullptr, 16), strtoull(first.c_str() + 5, nullptr, 16));
  EXPECT_EQ(c->ask("unlink"), "rc 0");
}

TEST_F(ShmE2E, LinkedRunTimesFollowTheSharedClock) {
  start_server();
  ASSERT_EQ(shmadm({"create", "256k"}).code, 0);
  child* keeper = client();
  ASSERT_EQ(keeper->ask("link"), "rc 0");
  ASSERT_EQ(keeper->ask("clock 1000000000"), "ok");
  child* c = client();
  ASSERT_EQ(c->ask("link"), "rc 0");
  EXPECT_EQ(c->ask("time"), "time 1000000000");
  EXPECT_NE(shmadm({"dump"}).out.find("Shm Timer\t0x0000200000"), std::string::npos);
  // A run time that looked at the time before linking keeps its own clock.
  child* early = client();
  std::string t = early->ask("time");
  ASSERT_EQ(early->ask("link"), "rc 0");
  EXPECT_NE(early->ask("time"), "time 1000000000") << t;
  EXPECT_EQ(early->ask("unlink"), "rc 0");
  EXPECT_EQ(c->ask("unlink"), "rc 0");
  EXPECT_EQ(keeper->ask("unlink"), "rc 0");
}

TEST_F(ShmE2E, LeftoverOfACrashedCreateIsNotReusedButPurged) {
  char name[300];
  ASSERT_TRUE(shm_object_name(3, name, sizeof name));
  int fd = os_shm_open(name, true, 4096, nullptr);  // no header: a create that died
  ASSERT_GE(fd, 0);
  close(fd);
  result r = shmadm({"create", "64k"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("shmadm purge"), std::string::npos) << r.err;
  EXPECT_EQ(shmadm({"purge"}).code, 0);
  EXPECT_EQ(shmadm({"create", "64k"}).code, 0);
  EXPECT_EQ(shmadm({"info"}).code, 0);
}

TEST_F(ShmE2E, OneServerPerInstallation) {
  start_server();
  ASSERT_EQ(shmadm({"create", "64k"}).code, 0);
  child* a = client();
  ASSERT_EQ(a->ask("link"), "rc 0");  // the first server is up and holds its lock
  result r = run({SHMSERV});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Another shared-memory server"), std::string::npos) << r.err;
  EXPECT_EQ(attached(), 1);
  EXPECT_EQ(a->ask("unlink"), "rc 0");
  EXPECT_EQ(attached(), 0);
}

}  // namespace
