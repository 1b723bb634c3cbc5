// A stand-in GSSAPI library for the SSPI client's tests: the eight entries
// the client loads, with a context that completes on its first step (as a
// Kerberos step without mutual authentication would). It records the
// request flags of the last init call for the test to read.
#include <gssapi/gssapi.h>

#include <cstdlib>
#include <cstring>

extern "C" {

OM_uint32 gss_stub_last_flags;

OM_uint32 gss_acquire_cred(OM_uint32* minor, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t,
                           gss_cred_id_t* cred, gss_OID_set*, OM_uint32*) {
  *minor = 0;
  *cred = reinterpret_cast<gss_cred_id_t>(std::malloc(1));
  return GSS_S_COMPLETE;
}
OM_uint32 gss_release_cred(OM_uint32* minor, gss_cred_id_t* cred) {
  *minor = 0;
  std::free(*cred);
  *cred = GSS_C_NO_CREDENTIAL;
  return GSS_S_COMPLETE;
}
OM_uint32 gss_init_sec_context(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t* ctx, gss_name_t, gss_OID,
                               OM_uint32 req_flags, OM_uint32, gss_channel_bindings_t, gss_buffer_t, gss_OID*,
                               gss_buffer_t out, OM_uint32*, OM_uint32*) {
  *minor = 0;
  gss_stub_last_flags = req_flags;
  if (*ctx == GSS_C_NO_CONTEXT) *ctx = reinterpret_cast<gss_ctx_id_t>(std::malloc(1));
  out->length = 4;
  out->value = std::malloc(4);
  std::memcpy(out->value, "tokn", 4);
  return GSS_S_COMPLETE;
}
OM_uint32 gss_delete_sec_context(OM_uint32* minor, gss_ctx_id_t* ctx, gss_buffer_t) {
  *minor = 0;
  std::free(*ctx);
  *ctx = GSS_C_NO_CONTEXT;
  return GSS_S_COMPLETE;
}
OM_uint32 gss_import_name(OM_uint32* minor, gss_buffer_t, gss_OID, gss_name_t* name) {
  *minor = 0;
  *name = reinterpret_cast<gss_name_t>(std::malloc(1));
  return GSS_S_COMPLETE;
}
OM_uint32 gss_release_name(OM_uint32* minor, gss_name_t* name) {
  *minor = 0;
  std::free(*name);
  *name = GSS_C_NO_NAME;
  return GSS_S_COMPLETE;
}
OM_uint32 gss_release_buffer(OM_uint32* minor, gss_buffer_t b) {
  *minor = 0;
  std::free(b->value);
  b->value = nullptr;
  b->length = 0;
  return GSS_S_COMPLETE;
}
OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32, int, gss_OID, OM_uint32* more, gss_buffer_t b) {
  *minor = 0;
  *more = 0;
  b->value = strdup("stub status");
  b->length = std::strlen("stub status");
  return GSS_S_COMPLETE;
}
}
