/*
 * Tests a security interface that takes its GSS functions from a library loaded at run time, and
 * the way GSS results become SEC_ status codes and message texts. A test may name another library
 * with sspi_set_library before it calls load_security_interface, and a load that succeeds is
 * paired with unload_security_interface. The failures are followed up through sspi_start and
 * sspi_login_exec, which report by return value, status and message buffer, while details go to
 * the captured stderr log.
 */
#include <gtest/gtest.h>
#include <gssapi/gssapi.h>

#include <cstdlib>
#include <string>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_rlogin.h"

namespace {
class Sspi : public ::testing::Test {
 protected:
  void SetUp() override { log_set_mask(LOG_STDERR); }
  // The library choice outlives a test, so it is put back even when an ASSERT ends the test early.
  void TearDown() override { sspi_set_library(nullptr); }
};
}  // namespace

// The two names fail differently: libc.so.6 can be opened but has no GSS entries, while the other
// path cannot be opened at all. Only the first can log a missing entry, hence the condition on the
// log check.
TEST_F(Sspi, LibraryWithoutTheEntriesIsNotSupported) {
  for (const char* lib : {"libc.so.6", "/no/such/libgssapi.so"}) {
    sspi_set_library(lib);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_security_interface(), 0);
    int status = 0;
    char msg[64];
    EXPECT_EQ(sspi_login_exec("127.0.0.1", 1, "/bin/true", &status, msg, sizeof msg), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(msg, "SSPI not supported on client");
    EXPECT_EQ(get_server_start_error(), 1);
    if (std::string(lib) == "libc.so.6") {
      EXPECT_NE(err.find("lacks 'gss_acquire_cred'"), std::string::npos) << err;
    }
  }
  // A failed load must not stick: with the default library back, the next load succeeds.
  sspi_set_library(nullptr);
  ASSERT_EQ(load_security_interface(), 1);
  unload_security_interface();
}

TEST_F(Sspi, NtlmHasNoMechanism) {
  ASSERT_EQ(load_security_interface(), 1);
  sspi_context* ctx = nullptr;
  uint8_t* token = nullptr;
  uint16_t len = 0;
  char msg[128];
  testing::internal::CaptureStderr();
  EXPECT_EQ(sspi_start(&ctx, "ntlm", "host@localhost", &token, &len, msg, sizeof msg), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(msg, "client: The requested security package does not exist");
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(token, nullptr);
  unload_security_interface();
}

// For GSS_S_FAILURE the minor status decides: three minors have their own result, and 12345 falls
// through to SEC_E_INTERNAL_ERROR. Minors are unsigned, so -1765328377 is passed as 2529638919.
TEST_F(Sspi, GssStatusesMapByMeaning) {
  struct Case {
    uint32_t major, minor;
    int32_t status;
  } cases[] = {
      {GSS_S_COMPLETE, 0, SEC_E_OK},
      {GSS_S_CONTINUE_NEEDED, 0, SEC_I_CONTINUE_NEEDED},
      {GSS_S_BAD_MECH, 0, SEC_E_SECPKG_NOT_FOUND},
      {GSS_S_BAD_NAME, 0, SEC_E_TARGET_UNKNOWN},
      {GSS_S_DEFECTIVE_TOKEN, 0, SEC_E_INVALID_TOKEN},
      {GSS_S_NO_CRED, 0, SEC_E_NO_CREDENTIALS},
      {GSS_S_CONTEXT_EXPIRED, 0, SEC_E_CONTEXT_EXPIRED},
      {GSS_S_FAILURE, static_cast<uint32_t>(-1765328377), SEC_E_TARGET_UNKNOWN},
      {GSS_S_FAILURE, static_cast<uint32_t>(-1765328347), SEC_E_TIME_SKEW},
      {GSS_S_FAILURE, static_cast<uint32_t>(-1765328228), SEC_E_NO_AUTHENTICATING_AUTHORITY},
      {GSS_S_FAILURE, 12345, SEC_E_INTERNAL_ERROR},
      {GSS_S_CALL_INACCESSIBLE_READ, 0, SEC_E_INVALID_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(sec_status_of_gss(c.major, c.minor), c.status) << c.major << " " << c.minor;
  EXPECT_STREQ(sec_status_text(SEC_E_BUFFER_TOO_SMALL), "Buffer too small");
  EXPECT_STREQ(sec_status_text(SEC_E_BAD_PKGID), sec_status_text(SEC_E_SECPKG_NOT_FOUND));
  // An unknown code gives an empty string, not null.
  EXPECT_STREQ(sec_status_text(12345), "");
  // Walks the codes as consecutive numbers, both ends included, so a gap in the texts shows up
  // with its number.
  for (int32_t s = SEC_E_INSUFFICIENT_MEMORY; s <= SEC_E_SECURITY_QOS_FAILED; s++)
    EXPECT_STRNE(sec_status_text(s), "") << s;
}

#include <dlfcn.h>

TEST_F(Sspi, FirstStepThatCompletesAtOnceIsAFailureAndMutualIsAsked) {
  sspi_set_library(GSS_STUB);
  ASSERT_EQ(load_security_interface(), 1);
  // RTLD_NOLOAD yields a handle only if the library is already loaded, so the flags read below
  // belong to the very copy the interface calls.
  void* h = dlopen(GSS_STUB, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto* flags = static_cast<OM_uint32*>(dlsym(h, "gss_stub_last_flags"));
  ASSERT_NE(flags, nullptr);
  sspi_context* ctx = nullptr;
  uint8_t* token = nullptr;
  uint16_t len = 0;
  char msg[512];
  testing::internal::CaptureStderr();
  EXPECT_EQ(sspi_start(&ctx, "kerberos", "host@localhost", &token, &len, msg, sizeof msg), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx, nullptr);
  // The status itself is a success; sspi_start still returns 0, and the message carries the text
  // for SEC_E_OK.
  EXPECT_EQ(std::string(msg), std::string("client: ") + sec_status_text(SEC_E_OK));
  EXPECT_NE(err.find("stub status"), std::string::npos) << err;  // the GSS text goes to the log
  EXPECT_TRUE(*flags & GSS_C_MUTUAL_FLAG);
  EXPECT_FALSE(*flags & GSS_C_DELEG_FLAG);
  // The whole login fails before any connection.
  int status = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sspi_login_exec("127.0.0.1", 1, "/bin/true", &status, msg, sizeof msg), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_STREQ(msg, "Could not initialize SSPI");
  // Gives back the reference taken by dlopen; flags points into the library and must not be read
  // after this.
  dlclose(h);
  unload_security_interface();
}
