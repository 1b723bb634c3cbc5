// The SSPI login over GSSAPI: the security exchange on the login daemon's
// port, the client steps, and the status texts. libgssapi_krb5 is loaded
// with dlopen for one login and its entries are checked; the GSSAPI header
// gives the types only.
#include <dlfcn.h>
#include <gssapi/gssapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "general/lib/al_1/al_log.h"
#include "general/lib/nw_1/ipc.h"
#include "general/lib/nw_1/ipc_login.h"
#include "general/lib/nw_1/ipc_rlogin.h"
#include "general/lib/nw_1/ipc_sock.h"

namespace {

// ---- the library ----

struct gss_table {
  // The slots are null while lib is null, so each call through this table needs a successful
  // load_security_interface first.
  OM_uint32 (*acquire_cred)(OM_uint32*, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t, gss_cred_id_t*,
                            gss_OID_set*, OM_uint32*);
  OM_uint32 (*release_cred)(OM_uint32*, gss_cred_id_t*);
  OM_uint32 (*init_sec_context)(OM_uint32*, gss_cred_id_t, gss_ctx_id_t*, gss_name_t, gss_OID, OM_uint32, OM_uint32,
                                gss_channel_bindings_t, gss_buffer_t, gss_OID*, gss_buffer_t, OM_uint32*, OM_uint32*);
  OM_uint32 (*delete_sec_context)(OM_uint32*, gss_ctx_id_t*, gss_buffer_t);
  OM_uint32 (*import_name)(OM_uint32*, gss_buffer_t, gss_OID, gss_name_t*);
  OM_uint32 (*release_name)(OM_uint32*, gss_name_t*);
  OM_uint32 (*release_buffer)(OM_uint32*, gss_buffer_t);
  OM_uint32 (*display_status)(OM_uint32*, OM_uint32, int, gss_OID, OM_uint32*, gss_buffer_t);
};

const char* default_library = "libgssapi_krb5.so.2";
// Read only when a load really opens the library, so a new path has no effect until the loaded one
// has been unloaded.
std::string library_path = default_library;
// Non-null exactly when every slot of gss is filled. Loads are not counted: one unload ends the
// use of the table for every holder of a context.
void* lib;
gss_table gss;

// The lengths count the identifier's bytes without the literal's closing NUL. The casts only
// satisfy the header's non-const field.
gss_OID_desc krb5_oid{9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
gss_OID_desc spnego_oid{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc hostbased_oid{10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};

// Tried in this order when the caller names no package, so negotiate is preferred to plain
// kerberos. The entry ntlm has no mechanism in mech_of and is passed over with a log line.
const char* const packages[] = {"negotiate", "kerberos", "ntlm"};

// The match is exact and case-sensitive, and package must not be null. The result points to static
// storage, so a context can keep it without owning it.
gss_OID mech_of(const char* package) {
  if (std::strcmp(package, "negotiate") == 0) return &spnego_oid;
  if (std::strcmp(package, "kerberos") == 0) return &krb5_oid;
  return nullptr;  // ntlm and others: no mechanism here
}

// A null or zero-sized msg is allowed and ignored. A text that is too long is cut and still
// terminated.
void put(char* msg, size_t size, const char* text) {
  if (msg && size) std::snprintf(msg, size, "%s", text);
}

// The GSSAPI texts of a status, for the log.
std::string gss_text(OM_uint32 major, OM_uint32 minor) {
  std::string t;
  for (int kind : {GSS_C_GSS_CODE, GSS_C_MECH_CODE}) {
    OM_uint32 ctx = 0, m;
    // A zero minor means the mechanism has nothing to add, so only the general text is returned.
    if (kind == GSS_C_MECH_CODE && minor == 0) break;
    // One status can have several messages. The library keeps its place in ctx and sets it back to
    // 0 with the last one, so ctx must start at 0 for each kind and stay untouched between calls.
    do {
      gss_buffer_desc b{};
      if (gss.display_status(&m, kind == GSS_C_GSS_CODE ? major : minor, kind, GSS_C_NO_OID, &ctx, &b) != 0) break;
      if (!t.empty()) t += "; ";
      t.append(static_cast<const char*>(b.value), b.length);
      // The text belongs to the library and must go back through its own release call, after the
      // copy into t.
      gss.release_buffer(&m, &b);
    } while (ctx);
  }
  return t;
}

struct status_text {
  int32_t status;
  const char* text;
};
const status_text texts[] = {
    {SEC_E_OK,
     "The security context was successfully initialized. There is no need for another InitializeSecurityContext "
     "call. If the function returns an output token, that is, if the SECBUFFER_TOKEN in pOutput is of non-zero "
     "length, that token must be sent to the server."},
    {SEC_I_CONTINUE_NEEDED,
     "The client must send the output token to the server, and wait for a return token. The returned token is then "
     "passed in another call to InitializeSecurityContext."},
    {SEC_I_COMPLETE_NEEDED, "The client must finish building the message, then call the CompleteAuthToken function."},
    {SEC_I_COMPLETE_AND_CONTINUE,
     "The client must call CompleteAuthToken, then pass the output to the server. The client then waits for a "
     "returned token and passes it in another call to InitializeSecurityContext."},
    {SEC_I_LOCAL_LOGON,
     "The logon was completed, but no network authority was available. The logon was made using locally known "
     "information"},
    {SEC_I_INCOMPLETE_CREDENTIALS,
     "The credentials supplied were not complete, and could not be verified. Additional information can be returned "
     "from the context."},
    {SEC_I_RENEGOTIATE, "The context data must be renegotiated with the peer."},
    {SEC_I_NO_LSA_CONTEXT, "There is no LSA mode context associated with this context."},
    {SEC_E_INSUFFICIENT_MEMORY,
     "One or more of the SecBufferDesc structures passed as an OUT parameter has a buffer that is too small."},
    {SEC_E_INVALID_HANDLE, "The handle passed to the function is invalid."},
    {SEC_E_UNSUPPORTED_FUNCTION, "The function requested is not supported"},
    {SEC_E_TARGET_UNKNOWN, "The target was not recognized."},
    {SEC_E_INTERNAL_ERROR, "The Local Security Authority cannot be contacted."},
    {SEC_E_SECPKG_NOT_FOUND, "The requested security package does not exist"},
    {SEC_E_NOT_OWNER, "The caller is not the owner of the desired credentials"},
    {SEC_E_CANNOT_INSTALL, "The security package failed to initialize, and cannot be installed"},
    {SEC_E_INVALID_TOKEN, "The token supplied to the function is invalid"},
    {SEC_E_CANNOT_PACK,
     "The security package is not able to marshall the logon buffer, so the logon attempt has failed"},
    {SEC_E_QOP_NOT_SUPPORTED, "The per-message Quality of Protection is not supported by the security package"},
    {SEC_E_NO_IMPERSONATION, "The security context does not allow impersonation of the client"},
    {SEC_E_LOGON_DENIED, "The logon failed."},
    {SEC_E_UNKNOWN_CREDENTIALS, "The credentials supplied to the package were not recognized"},
    {SEC_E_NO_CREDENTIALS, "No credentials are available in the security package."},
    {SEC_E_MESSAGE_ALTERED, "The message or signature supplied for verification has been altered"},
    {SEC_E_OUT_OF_SEQUENCE, "The message supplied for verification is out of sequence"},
    {SEC_E_NO_AUTHENTICATING_AUTHORITY,
     "No authority could be contacted for authentication. The domain name of the authenticating party could be "
     "wrong, the domain could be unreachable, or there might have been a trust relationship failure."},
    {SEC_E_BAD_PKGID, "The requested security package does not exist"},
    {SEC_E_CONTEXT_EXPIRED, "The context has expired and can no longer be used."},
    {SEC_E_INCOMPLETE_MESSAGE, "The supplied message is incomplete. The signature was not verified."},
    {SEC_E_INCOMPLETE_CREDENTIALS,
     "The credentials supplied were not complete, and could not be verified. The context could not be initialized."},
    {SEC_E_BUFFER_TOO_SMALL, "Buffer too small"},
    {SEC_E_WRONG_PRINCIPAL, "The target principal name is incorrect."},
    {SEC_E_TIME_SKEW, "The clocks on the client and server machines are skewed."},
    {SEC_E_UNTRUSTED_ROOT, "The certificate chain was issued by an untrusted authority."},
    {SEC_E_ILLEGAL_MESSAGE, "The message received was unexpected or badly formatted."},
    {SEC_E_CERT_UNKNOWN, "An unknown error occurred while processing the certificate."},
    {SEC_E_CERT_EXPIRED, "The received certificate has expired."},
    {SEC_E_ENCRYPT_FAILURE, "The specified data could not be encrypted."},
    {SEC_E_DECRYPT_FAILURE, "The specified data could not be decrypted."},
    {SEC_E_ALGORITHM_MISMATCH,
     "The client and server cannot communicate, because they do not possess a common algorithm."},
    {SEC_E_SECURITY_QOS_FAILED,
     "The security context could not be established due to a failure in the requested quality of service (e.g. "
     "mutual authentication or delegation)."},
};

}  // namespace

// One login attempt with one package. It owns the three GSSAPI handles, which sspi_free_context
// gives back, and these can be released only while the library is loaded.
struct sspi_context {
  // Stays 1 until a step has produced a token. While it is set, ProcessSecurityContext acquires
  // the credentials and passes no input token.
  int first = 1;
  int side = 0;
  std::string package, target;
  gss_OID mech = nullptr;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_name_t name = GSS_C_NO_NAME;
  // These flags tell sspi_free_context what to release. The name needs none, as GSS_C_NO_NAME
  // itself marks it as absent.
  int cred_valid = 0, ctx_valid = 0;
  uint32_t max_token = 65535;  // a token travels behind a 16-bit length
};

// Returns an empty string for a status without an entry, never null, so the result can go straight
// into a %s.
const char* sec_status_text(int32_t status) {
  for (const status_text& t : texts)
    if (t.status == status) return t.text;
  return "";
}

// Maps a GSSAPI result to the SSPI status whose text the user sees. The calling error, the routine
// error and the supplementary bits are separate fields of major, so they are tested apart. For
// example, major 0x00010000 is GSS_S_BAD_MECH and gives SEC_E_SECPKG_NOT_FOUND, while 0x00000001
// has no error field set and gives SEC_I_CONTINUE_NEEDED.
int32_t sec_status_of_gss(uint32_t major, uint32_t minor) {
  if (GSS_ROUTINE_ERROR(major) == 0 && GSS_CALLING_ERROR(major) == 0)
    return (major & GSS_S_CONTINUE_NEEDED) ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
  // A calling error means a bad argument from this side. It is tested before the routine error, so
  // it wins if both are set.
  if (GSS_CALLING_ERROR(major)) return SEC_E_INVALID_HANDLE;
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH: return SEC_E_SECPKG_NOT_FOUND;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE: return SEC_E_TARGET_UNKNOWN;
    case GSS_S_BAD_BINDINGS:
    case GSS_S_DEFECTIVE_TOKEN: return SEC_E_INVALID_TOKEN;
    case GSS_S_BAD_SIG: return SEC_E_MESSAGE_ALTERED;
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED: return SEC_E_NO_CREDENTIALS;
    case GSS_S_NO_CONTEXT: return SEC_E_INVALID_HANDLE;
    case GSS_S_DEFECTIVE_CREDENTIAL: return SEC_E_UNKNOWN_CREDENTIALS;
    case GSS_S_CONTEXT_EXPIRED: return SEC_E_CONTEXT_EXPIRED;
    case GSS_S_UNAVAILABLE: return SEC_E_UNSUPPORTED_FUNCTION;
    case GSS_S_BAD_QOP: return SEC_E_QOP_NOT_SUPPORTED;
    default: break;
  }
  // A general failure: the Kerberos reason says more.
  switch (static_cast<int32_t>(minor)) {
    case -1765328377: return SEC_E_TARGET_UNKNOWN;               // server principal unknown
    case -1765328347: return SEC_E_TIME_SKEW;                    // clock skew too great
    case -1765328343: return SEC_E_WRONG_PRINCIPAL;              // message modified: wrong key
    case -1765328360: return SEC_E_LOGON_DENIED;                 // pre-authentication failed
    case -1765328228: return SEC_E_NO_AUTHENTICATING_AUTHORITY;  // no KDC reached
    case -1765328230: return SEC_E_NO_AUTHENTICATING_AUTHORITY;  // realm unknown
    case -1765328243:                                            // no ticket in the cache
    case -1765328189: return SEC_E_NO_CREDENTIALS;               // no cache
    default: return SEC_E_INTERNAL_ERROR;
  }
}

// A null path restores the default. Call it before load_security_interface, since a library that
// is already loaded stays in use.
void sspi_set_library(const char* path) { library_path = path ? path : default_library; }

// All or nothing: returns 1 with every entry resolved, or 0 with the table cleared and lib still
// null. A second call while loaded returns 1 at once.
int load_security_interface() {
  if (lib) return 1;
  // Kept mapped after dlclose: the Kerberos library keeps state and exit
  // handlers of its own that must outlive an unload.
  void* h = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) {
    Log_mesg(LOG_HERE, "ipc", 0, "cannot load the security library '%s': %s", library_path.c_str(), dlerror());
    return 0;
  }
  // Pairs each exported name with its slot. The slots are written through void** because dlsym
  // returns an untyped pointer.
  struct entry {
    const char* name;
    void** slot;
  } entries[] = {
      {"gss_acquire_cred", reinterpret_cast<void**>(&gss.acquire_cred)},
      {"gss_release_cred", reinterpret_cast<void**>(&gss.release_cred)},
      {"gss_init_sec_context", reinterpret_cast<void**>(&gss.init_sec_context)},
      {"gss_delete_sec_context", reinterpret_cast<void**>(&gss.delete_sec_context)},
      {"gss_import_name", reinterpret_cast<void**>(&gss.import_name)},
      {"gss_release_name", reinterpret_cast<void**>(&gss.release_name)},
      {"gss_release_buffer", reinterpret_cast<void**>(&gss.release_buffer)},
      {"gss_display_status", reinterpret_cast<void**>(&gss.display_status)},
  };
  for (const entry& e : entries) {
    *e.slot = dlsym(h, e.name);
    if (!*e.slot) {
      Log_mesg(LOG_HERE, "ipc", 0, "security library '%s' lacks '%s'", library_path.c_str(), e.name);
      dlclose(h);
      // Entries found before the missing one point into the library just closed, so the whole
      // table is cleared.
      gss = gss_table{};
      return 0;
    }
  }
  // Set last, so that lib never announces a table that is only partly filled.
  lib = h;
  return 1;
}

// Free every context first: once lib is null, sspi_free_context can no longer release GSSAPI
// handles. Calling this with nothing loaded does no harm.
void unload_security_interface() {
  if (lib) dlclose(lib);
  lib = nullptr;
  gss = gss_table{};
}

// The mechanism is looked up before anything is allocated, so an unknown package returns 0 with
// *out null and nothing to free. No GSSAPI call is made here; credentials and name are acquired in
// the first step.
int sspi_new_context(sspi_context** out, int side, const char* package, const char* target) {
  *out = nullptr;
  gss_OID mech = mech_of(package);
  if (!mech) return 0;
  auto* c = new sspi_context;
  c->side = side;
  // A copy is needed: sspi_login_exec can pass a name that lies in a reply block, which it frees
  // at the end of that round while the context lives on.
  c->package = package;
  c->target = target ? target : "";
  c->mech = mech;
  *out = c;
  return 1;
}

// Accepts a context at any stage, as only what was acquired is released, and *pc is nulled so that
// a second call does nothing. Without a loaded library the handles are skipped, because the calls
// would go through null pointers.
void sspi_free_context(sspi_context** pc) {
  sspi_context* c = *pc;
  if (!c) return;
  OM_uint32 m;
  if (c->ctx_valid && lib) gss.delete_sec_context(&m, &c->ctx, GSS_C_NO_BUFFER);
  if (c->cred_valid && lib) gss.release_cred(&m, &c->cred);
  if (c->name != GSS_C_NO_NAME && lib) gss.release_name(&m, &c->name);
  delete c;
  *pc = nullptr;
}

// The pointer belongs to the context and ends with it.
const char* sspi_package_name(const sspi_context* c) { return c ? c->package.c_str() : ""; }
uint32_t sspi_token_buffer(const sspi_context* c) { return c ? c->max_token : 0; }

// One client step: takes the daemon's last token and produces the next one for it. On 1, *out is a
// malloc'd buffer that the caller frees, even when *out_len is 0, and *done tells whether the
// exchange is complete on this side. On 0, *out is null and *done is left unwritten.
int ProcessSecurityContext(sspi_context* c, const uint8_t* in, size_t in_len, uint8_t** out, uint16_t* out_len,
                           int* done, char* msg, size_t size) {
  put(msg, size, "");
  *out = nullptr;
  *out_len = 0;
  OM_uint32 minor = 0, major;
  if (c->first) {
    // Limits the credentials to the context's own mechanism, so a package without usable
    // credentials fails here and sspi_start can try the next one. GSS_C_NO_NAME asks for the
    // user's default identity.
    gss_OID_set_desc mechs{1, c->mech};
    major = gss.acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &c->cred, nullptr,
                             nullptr);
    if (GSS_ERROR(major)) {
      int32_t st = sec_status_of_gss(major, minor);
      std::snprintf(msg, size, "%s: %s", "client", sec_status_text(st));
      Log_mesg(LOG_HERE, "ProcessSecurityContext", 0, "%s (%s)", sec_status_text(st), gss_text(major, minor).c_str());
      return 0;
    }
    c->cred_valid = 1;
    // The host-based form service@host is turned into a name by the library. With an empty target
    // the name stays GSS_C_NO_NAME.
    if (c->name == GSS_C_NO_NAME && !c->target.empty()) {
      gss_buffer_desc nb{c->target.size(), const_cast<char*>(c->target.data())};
      major = gss.import_name(&minor, &nb, &hostbased_oid, &c->name);
      if (GSS_ERROR(major)) {
        std::snprintf(msg, size, "%s: %s", "client", sec_status_text(SEC_E_TARGET_UNKNOWN));
        Log_mesg(LOG_HERE, "ProcessSecurityContext", 0, "%s", gss_text(major, minor).c_str());
        gss.release_cred(&minor, &c->cred);
        // Cleared along with the release, so that sspi_free_context does not release the
        // credentials again.
        c->cred_valid = 0;
        return 0;
      }
    }
  }
  gss_buffer_desc ib{in_len, const_cast<uint8_t*>(in)}, ob{};
  // Mutual authentication: the daemon must prove itself with a last token.
  // Credentials are not delegated to it.
  major = gss.init_sec_context(&minor, c->cred, &c->ctx, c->name, c->mech, GSS_C_MUTUAL_FLAG, 0,
                               GSS_C_NO_CHANNEL_BINDINGS, c->first ? GSS_C_NO_BUFFER : &ib, nullptr, &ob, nullptr,
                               nullptr);
  int32_t st = sec_status_of_gss(major, minor);
  // Written on success as well: a step that must go on leaves the text of SEC_I_CONTINUE_NEEDED in
  // msg. Only the return value tells whether the step failed.
  std::snprintf(msg, size, "%s: %s", "client", sec_status_text(st));
  // Failures have negative statuses. Being finished on the very first call is refused too, because
  // the daemon has not sent any token yet and so cannot have proved itself. A token of 65536 bytes
  // or more would not fit the 16-bit length.
  if (st < 0 || (st == SEC_E_OK && c->first) || ob.length > c->max_token) {
    if (ob.length) gss.release_buffer(&minor, &ob);
    // The library may have created a partial context even though the call failed, and ctx_valid is
    // not yet set after a first step, so it is deleted here.
    if (c->ctx != GSS_C_NO_CONTEXT) {
      OM_uint32 m;
      gss.delete_sec_context(&m, &c->ctx, GSS_C_NO_BUFFER);
    }
    gss.release_cred(&minor, &c->cred);
    c->cred_valid = 0;
    Log_mesg(LOG_HERE, "ProcessSecurityContext", 0, "%s (%s)", sec_status_text(st), gss_text(major, minor).c_str());
    return 0;
  }
  c->ctx_valid = 1;
  // At least one byte is requested, so that a null result can only mean lack of memory. The copy
  // lets callers use free, while the library's buffer goes back through release_buffer.
  auto* t = static_cast<uint8_t*>(std::malloc(ob.length ? ob.length : 1));
  if (!t) {
    gss.release_buffer(&minor, &ob);
    return 0;
  }
  if (ob.length) std::memcpy(t, ob.value, ob.length);
  *out = t;
  *out_len = static_cast<uint16_t>(ob.length);
  gss.release_buffer(&minor, &ob);
  // Cleared only after a complete step. From now on the input token is passed on and the
  // credentials are not acquired again.
  c->first = 0;
  *done = st != SEC_I_CONTINUE_NEEDED;
  return 1;
}

// Finds the first package that yields an opening token. With a package named, only that one is
// tried. On 1 the caller owns *ctx and *token; on 0 both are null and msg describes the last
// package tried.
int sspi_start(sspi_context** ctx, const char* package, const char* target, uint8_t** token, uint16_t* length,
               char* msg, size_t size) {
  *ctx = nullptr;
  *token = nullptr;
  *length = 0;
  const char* one[] = {package};
  const char* const* list = package ? one : packages;
  size_t n = package ? 1 : sizeof packages / sizeof *packages;
  for (size_t i = 0; i < n; i++) {
    sspi_context* c;
    if (!sspi_new_context(&c, 0, list[i], target)) {
      // An unknown package does not end the search; it only leaves this message in case no later
      // one succeeds.
      std::snprintf(msg, size, "%s: %s", "client", sec_status_text(SEC_E_SECPKG_NOT_FOUND));
      Log_mesg(LOG_HERE, "ProcessSecurityContext", 0, "%s: %s", list[i], sec_status_text(SEC_E_SECPKG_NOT_FOUND));
      continue;
    }
    int done = 0;
    if (ProcessSecurityContext(c, nullptr, 0, token, length, &done, msg, size)) {
      *ctx = c;
      return 1;
    }
    // Each failed attempt is freed before the next, so no credentials or names remain from a
    // package that was given up.
    sspi_free_context(&c);
  }
  return 0;
}

// Logs in at the daemon and has it run command. Returns the connected socket, which the caller
// then owns, or -1 with *status 2 or 7 and a text in msg. The library is unloaded on every path
// that loaded it, after the context is freed.
int sspi_login_exec(const char* host, int port, const char* command, int* status, char* msg, size_t size) {
  *status = 0;
  put(msg, size, "");
  port = login_port(port);
  if (!load_security_interface()) {
    put(msg, size, "SSPI not supported on client");
    *status = 2;
    set_server_start_error(1);
    return -1;
  }
  // The service name is host, so for the machine db1 the target is "host@db1", in the form that
  // hostbased_oid announces to import_name.
  std::string target = std::string("host@") + host;
  sspi_context* ctx = nullptr;
  uint8_t* token = nullptr;
  uint16_t tlen = 0;
  if (!sspi_start(&ctx, nullptr, target.c_str(), &token, &tlen, msg, size)) {
    put(msg, size, "Could not initialize SSPI");
    *status = 2;
    unload_security_interface();
    return -1;
  }
  char h[256];
  std::snprintf(h, sizeof h, "%s", host);
  int s = sock_connect(h, sizeof h, nullptr, -port, SOCK_OPT_HOSTNAME | SOCK_OPT_RETRY, -1, nullptr);
  login_conn c;
  login_conn_init(&c, s);
  // The order matters: the || chain sends nothing without a connection, and the greeting string
  // goes out before the block with the package name and the first token.
  if (s < 0 || qe_send_string(&c, "VesKSSPI") != 0 || qe_send_block(&c, sspi_package_name(ctx), token, tlen) != 0) {
    set_server_start_error(3);
    put(msg, size, "Initial communication failed");
    *status = 7;
    std::free(token);
    sspi_free_context(&ctx);
    unload_security_interface();
    if (s >= 0) sock_close(s);
    return -1;
  }
  // Each round handles one reply, whose code selects the action. A round that ends the loop with
  // *status still 0 means the login succeeded.
  for (bool done = false; !done;) {
    uint16_t code, n;
    uint8_t* data;
    if (qe_recv_block(&c, &code, &data, &n) != 0) {
      put(msg, size, "Server does not respond");
      *status = 7;
      break;
    }
    switch (code) {
      // The daemon ends the exchange, and its own text goes to the user.
      case 0:
        put(msg, size, reinterpret_cast<char*>(data));
        *status = 2;
        done = true;
        break;
      // The daemon asks for another package, named in data. The old context is useless for it, so
      // the exchange starts again with a new first token.
      case 1: {
        std::free(token);
        token = nullptr;
        sspi_free_context(&ctx);
        // Only the named package is tried. If the daemon names ntlm, sspi_new_context finds no
        // mechanism, sspi_start returns 0 and the login ends with status 7. The || then also keeps
        // the null ctx from being used.
        if (!sspi_start(&ctx, reinterpret_cast<char*>(data), target.c_str(), &token, &tlen, msg, size) ||
            qe_send_block(&c, sspi_package_name(ctx), token, tlen) != 0) {
          put(msg, size, "Could not process other security package");
          *status = 7;
          done = true;
        }
        break;
      }
      case 2: {
        uint8_t* out = nullptr;
        uint16_t olen = 0;
        int fin = 0;
        if (!ProcessSecurityContext(ctx, data, n, &out, &olen, &fin, msg, size)) {
          *status = 2;
          done = true;
        } else if (fin && olen == 0) {
          done = true;
        } else if (qe_send_block(&c, sspi_package_name(ctx), out, olen) != 0) {
          put(msg, size, "Could not send processed security context");
          *status = 7;
          done = true;
        } else {
          // The token has been sent. If this side was complete, it was the last one and the loop
          // ends; otherwise the daemon's answer is awaited.
          done = fin;
        }
        std::free(out);
        break;
      }
      default:
        put(msg, size, "Unknown reply from server");
        *status = 7;
        done = true;
        break;
    }
    std::free(data);
  }
  std::free(token);
  // The context serves the login only and is freed before the command is sent. It must go before
  // the unload, which clears the release entries.
  sspi_free_context(&ctx);
  unload_security_interface();
  if (*status != 0) {
    // Status 2 becomes start error 2, and status 7 becomes 3.
    set_server_start_error(*status == 2 ? 2 : 3);
    sock_close(s);
    return -1;
  }
  if (qe_send_string(&c, command) != 0) {
    put(msg, size, "Command  could not be sent");
    *status = 7;
    sock_close(s);
    return -1;
  }
  uint16_t code, n;
  uint8_t* data;
  if (qe_recv_block(&c, &code, &data, &n) != 0) {
    *status = 2;
    put(msg, size, "Server did not confirm proper initialization");
    sock_close(s);
    return -1;
  }
  // Success is code 0 with an empty text. Anything else carries the reason in data, which is
  // copied to msg before data is freed.
  if (code != 0 || data[0] != 0) {
    *status = 7;
    put(msg, size, reinterpret_cast<char*>(data));
    set_server_start_error(2);
    std::free(data);
    sock_close(s);
    return -1;
  }
  std::free(data);
  return s;
}
