// The two further logins of a remote boot, and the choice among the three.
//
// SSPI login: the security exchange of the login daemon's port, done here
// with GSSAPI (libgssapi_krb5, loaded with dlopen and its entries checked).
// "negotiate" is SPNEGO, "kerberos" Kerberos 5; "ntlm" has no mechanism.
// The target is the service "host@HOST"; mutual authentication is asked
// for, and credentials are not delegated.
//
// rexec: user, password and command in clear; used only for a host whose
// remote information names UNILOG.
//
// Both answer a connected socket or -1 with the start-failure class set;
// the SSPI login also gives a status (2 refused, 7 communication) and a
// message.
#pragma once

#include <cstddef>
#include <cstdint>

struct ipc_server_info;
struct remote_info;

// host is in/out (the official name is written back). errport is always -1.
int rexec_exec(char* host, size_t hostsize, int port, const char* user, const char* password, const char* command,
               int* errport);

int sspi_login_exec(const char* host, int port, const char* command, int* status, char* msg, size_t size);

// 1 when the GSSAPI library and all its needed entries are there, else 0
// (logged). The library stays loaded until unload_security_interface.
int load_security_interface();
void unload_security_interface();
// The library tried (tests point it elsewhere; null restores the default).
void sspi_set_library(const char* path);

struct sspi_context;
int sspi_new_context(sspi_context** ctx, int side, const char* package, const char* target);
void sspi_free_context(sspi_context** ctx);
const char* sspi_package_name(const sspi_context* ctx);
// The largest token of the context's package (a token travels behind a
// 16-bit length, so at most 65535).
uint32_t sspi_token_buffer(const sspi_context* ctx);
// First step for the package, or for negotiate, kerberos, ntlm in turn.
// The token is a new buffer (free()) of *length bytes.
int sspi_start(sspi_context** ctx, const char* package, const char* target, uint8_t** token, uint16_t* length,
               char* msg, size_t size);
// One client step: 1 with the output token (a new buffer, possibly empty)
// and done, or 0 with the message "client: <text>".
int ProcessSecurityContext(sspi_context* ctx, const uint8_t* in, size_t in_len, uint8_t** out, uint16_t* out_len,
                           int* done, char* msg, size_t size);

// Status codes of the security functions, by their Windows names; the
// values are ours.
enum sec_status : int32_t {
  SEC_E_OK = 0,
  SEC_I_CONTINUE_NEEDED = 1,
  SEC_I_COMPLETE_NEEDED,
  SEC_I_COMPLETE_AND_CONTINUE,
  SEC_I_LOCAL_LOGON,
  SEC_I_INCOMPLETE_CREDENTIALS,
  SEC_I_RENEGOTIATE,
  SEC_I_NO_LSA_CONTEXT,
  SEC_E_INSUFFICIENT_MEMORY = -100,
  SEC_E_INVALID_HANDLE,
  SEC_E_UNSUPPORTED_FUNCTION,
  SEC_E_TARGET_UNKNOWN,
  SEC_E_INTERNAL_ERROR,
  SEC_E_SECPKG_NOT_FOUND,
  SEC_E_NOT_OWNER,
  SEC_E_CANNOT_INSTALL,
  SEC_E_INVALID_TOKEN,
  SEC_E_CANNOT_PACK,
  SEC_E_QOP_NOT_SUPPORTED,
  SEC_E_NO_IMPERSONATION,
  SEC_E_LOGON_DENIED,
  SEC_E_UNKNOWN_CREDENTIALS,
  SEC_E_NO_CREDENTIALS,
  SEC_E_MESSAGE_ALTERED,
  SEC_E_OUT_OF_SEQUENCE,
  SEC_E_NO_AUTHENTICATING_AUTHORITY,
  SEC_E_BAD_PKGID,
  SEC_E_CONTEXT_EXPIRED,
  SEC_E_INCOMPLETE_MESSAGE,
  SEC_E_INCOMPLETE_CREDENTIALS,
  SEC_E_BUFFER_TOO_SMALL,
  SEC_E_WRONG_PRINCIPAL,
  SEC_E_TIME_SKEW,
  SEC_E_UNTRUSTED_ROOT,
  SEC_E_ILLEGAL_MESSAGE,
  SEC_E_CERT_UNKNOWN,
  SEC_E_CERT_EXPIRED,
  SEC_E_ENCRYPT_FAILURE,
  SEC_E_DECRYPT_FAILURE,
  SEC_E_ALGORITHM_MISMATCH,
  SEC_E_SECURITY_QOS_FAILED,
};
// The text of a status ("" for others).
const char* sec_status_text(int32_t status);
// The status a GSSAPI major (and Kerberos minor) status means.
int32_t sec_status_of_gss(uint32_t major, uint32_t minor);

// The login the remote boot uses for a host: the own daemon (VESK, no
// protocol word, explicit-user names), SSPI, or rexec (UNILOG).
int ipc_remote_login(const ipc_server_info* info, const remote_info* ri, const char* command);
// ipc_remote_logins (ipc_hooks.h) is this login for the remote boot.
