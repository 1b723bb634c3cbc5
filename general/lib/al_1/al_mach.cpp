// The machine identifier and the user and group queries.
#include "general/lib/al_1/al_mach.h"

#include <grp.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "general/lib/al_1/al_env.h"
#include "general/lib/al_1/al_hooks.h"
#include "general/lib/al_1/al_hooks_int.h"

namespace {

// Derives a machine number from the network adapters and answers questions about accounts, groups
// and administrator rights. Adapter addresses and credentials are asked for through
// al_sys_adapters and al_sys_creds, while names go to the reentrant system look-ups through one
// shared template. The number is kept in mach_id once found; until then a call scans the adapters
// again.
constexpr uint32_t NO_ID = 0xFFFFFFFF;
constexpr int MAX_ADAPTERS = 64;

uint32_t mach_id = NO_ID;

int system_adapters(uint8_t (*macs)[6], int max) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int n = 0;
  for (ifaddrs* a = list; a && n < max; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    std::memcpy(macs[n++], ll->sll_addr, 6);
  }
  freeifaddrs(list);
  return n;
}

int system_creds(uid_t* euid, gid_t* groups, int max) {
  *euid = geteuid();
  if (max < 1) return 0;
  groups[0] = getegid();
  // Slot 0 holds the effective group, so getgroups gets one slot fewer. It fails when the groups
  // do not fit, and then the effective group alone is answered.
  int n = getgroups(max - 1, groups + 1);
  return n < 0 ? 1 : n + 1;
}


// A reentrant look-up (getpwnam_r, getgrnam_r) with a buffer that grows on
// ERANGE; `take` gets the record found.
template <class R, class F, class G>
bool look_up(F call, G take) {
  // The record's strings point into this buffer, so `take` must copy what it needs before the
  // return. Eight tries from 1024 bytes, each four times larger, end at 16 MiB.
  std::vector<char> buf(1024);
  for (int tries = 0; tries < 8; tries++) {
    R record;
    R* found = nullptr;
    int e = call(&record, buf.data(), buf.size(), &found);
    if (e == ERANGE) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (e != 0 || !found) return false;
    take(record);
    return true;
  }
  return false;
}

bool group_id(const char* name, gid_t* gid) {
  return look_up<group>([&](group* r, char* b, size_t s, group** f) { return getgrnam_r(name, r, b, s, f); },
                        [&](const group& g) { *gid = g.gr_gid; });
}

}  // namespace

uint32_t al_get_mach_id() {
  if (mach_id != NO_ID) return mach_id;
  uint8_t macs[MAX_ADAPTERS][6];
  int n = al_sys_adapters(macs, MAX_ADAPTERS);
  for (int i = 0; i < n; i++) {
    const uint8_t* a = macs[i];
    if (!(a[0] | a[1] | a[2] | a[3] | a[4] | a[5])) continue;
    uint32_t low = (uint32_t(a[2]) << 24) + (uint32_t(a[3]) << 16) + (uint32_t(a[4]) << 8) + a[5];
    // 02:01:00:00:00:05 gives low = 5 and (5 - 1) ^ (1 << 4) = 20; the first byte takes no part.
    mach_id = (low - 1) ^ (uint32_t(a[1]) << 4);
    break;
  }
  return mach_id;
}

int al_user_exists(const char* name) {
  if (!name) return 0;
  return look_up<passwd>([&](passwd* r, char* b, size_t s, passwd** f) { return getpwnam_r(name, r, b, s, f); },
                         [](const passwd&) {});
}

int al_group_exists(const char* name) {
  if (!name) return 0;
  gid_t gid;
  return group_id(name, &gid) ? 1 : 0;
}

int al_user_is_admin() {
  uid_t euid;
  gid_t groups[1024];
  int n = al_sys_creds(&euid, groups, 1024);
  if (euid == 0) return 1;
  char name[256];
  if (!al_reg_query("Security", "AdminGroup", name, sizeof name) || !*name) std::strcpy(name, "sudo");
  gid_t admin;
  // When the group does not exist, root alone is an administrator.
  if (!group_id(name, &admin)) return 0;
  for (int i = 0; i < n; i++)
    if (groups[i] == admin) return 1;
  return 0;
}

int al_stub_zero() { return 0; }

int al_system_adapters(uint8_t (*macs)[6], int max) { return system_adapters(macs, max); }
int al_system_creds(uid_t* euid, gid_t* groups, int max) { return system_creds(euid, groups, max); }
void al_mach_forget_id() { mach_id = NO_ID; }
