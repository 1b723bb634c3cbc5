// The native methods of tolvex.bridge.QueueNative over the callbacks the run
// time registered. Every method runs on a Java thread; the callbacks do their
// own locking.
#include "builtins/jvm2qvr/jvm2qvr.h"

#include <jni.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each setter stores one function pointer in an atomic, and each native method loads its pointer
// once into a local, so the null test and the call see the same value even while the run time
// registers on another thread. Payload bytes and header texts are copied between Java objects and
// C++ buffers around the callback.
std::atomic<jvm_put_bucket_fn> put_cb{nullptr};
std::atomic<jvm_get_bucket_fn> get_cb{nullptr};
std::atomic<jvm_lookup_queue_fn> lookup_cb{nullptr};
std::atomic<jvm_install_listener_fn> install_cb{nullptr};
std::atomic<jvm_log_fn> debug_cb{nullptr};
std::atomic<jvm_log_fn> error_cb{nullptr};

// The callbacks get no length for the header buffer, so this must agree with the 1024 that their
// typedefs state. The buffers add one zeroed byte, which ends a header that fills all 1024.
constexpr int HEADER_SIZE = 1024;

// A Java string as ISO-8859-1 bytes (the 4GL's texts are single bytes).
std::string latin1(JNIEnv* env, jstring s) {
  std::string out;
  if (!s) return out;
  jsize n = env->GetStringLength(s);
  const jchar* c = env->GetStringChars(s, nullptr);
  // A failed GetStringChars leaves nothing to release.
  if (!c) return out;
  out.reserve(size_t(n));
  // One UTF-16 unit gives one byte: U+00E9 becomes E9, U+20AC becomes '?', and a surrogate pair
  // becomes two '?'.
  for (jsize i = 0; i < n; i++) out.push_back(c[i] < 256 ? char(c[i]) : '?');
  env->ReleaseStringChars(s, c);
  return out;
}

jstring java_text(JNIEnv* env, const char* text) {
  size_t n = std::strlen(text);
  std::vector<jchar> c(n);
  // Going through unsigned char keeps byte E9 at U+00E9; a signed char would widen to FFE9.
  for (size_t i = 0; i < n; i++) c[i] = jchar(static_cast<unsigned char>(text[i]));
  return env->NewString(c.data(), jsize(n));
}

// Java has no output parameters, so the header goes back in element 0 of the caller's array. A
// null or empty array means that no header is wanted.
void set_header(JNIEnv* env, jobjectArray out, const char* header) {
  if (!out || env->GetArrayLength(out) < 1) return;
  jstring s = java_text(env, header);
  if (s) env->SetObjectArrayElement(out, 0, s);
}

}  // namespace

extern "C" {

void setJvmPutBucketCallBack(jvm_put_bucket_fn f) { put_cb = f; }
void setJvmGetBucketCallBack(jvm_get_bucket_fn f) { get_cb = f; }
void setJvmLookupQueueCallBack(jvm_lookup_queue_fn f) { lookup_cb = f; }
void setJvmInstallListenerCallBack(jvm_install_listener_fn f) { install_cb = f; }
void setJvmDebugLog(jvm_log_fn f) { debug_cb = f; }
void setJvmErrorLog(jvm_log_fn f) { error_cb = f; }

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_8; }

JNIEXPORT jint JNICALL Java_tolvex_bridge_QueueNative_put(JNIEnv* env, jclass, jint queue, jbyteArray data,
                                                           jstring header) {
  jvm_put_bucket_fn f = put_cb;
  if (!f) return -1;
  std::vector<char> bytes;
  if (data) {
    bytes.resize(size_t(env->GetArrayLength(data)));
    if (!bytes.empty()) env->GetByteArrayRegion(data, 0, jsize(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
  }
  std::string h = latin1(env, header);
  // A null header stays null for the callback, while an empty one arrives as "".
  return f(queue, bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()), header ? h.c_str() : nullptr);
}

JNIEXPORT jint JNICALL Java_tolvex_bridge_QueueNative_get(JNIEnv* env, jclass, jint queue, jbyteArray buf,
                                                           jobjectArray header) {
  jvm_get_bucket_fn f = get_cb;
  if (!f) return -1;
  jsize size = buf ? env->GetArrayLength(buf) : 0;
  // The extra byte keeps data() a real address when the Java buffer is null or has length 0.
  std::vector<char> bytes(size_t(size) + 1);
  char h[HEADER_SIZE + 1] = {};
  int32_t n = f(queue, bytes.data(), size, h);
  if (n > 0 && buf) env->SetByteArrayRegion(buf, 0, n, reinterpret_cast<const jbyte*>(bytes.data()));
  // A result of 0 is a valid empty bucket, so its header is still handed over.
  if (n >= 0) set_header(env, header, h);
  return n;
}

JNIEXPORT jint JNICALL Java_tolvex_bridge_QueueNative_lookup(JNIEnv* env, jclass, jint queue, jobjectArray header) {
  jvm_lookup_queue_fn f = lookup_cb;
  if (!f) return -1;
  char h[HEADER_SIZE + 1] = {};
  int32_t n = f(queue, h);
  if (n >= 0) set_header(env, header, h);
  return n;
}

JNIEXPORT jint JNICALL Java_tolvex_bridge_QueueNative_installListener(JNIEnv*, jclass, jint queue) {
  jvm_install_listener_fn f = install_cb;
  return f ? f(queue) : -1;
}

JNIEXPORT void JNICALL Java_tolvex_bridge_QueueNative_errorLog(JNIEnv* env, jclass, jstring text) {
  // The converted text lives only until this call returns, so a callback that keeps it must copy
  // it.
  if (jvm_log_fn f = error_cb) f(latin1(env, text).c_str());
}

JNIEXPORT void JNICALL Java_tolvex_bridge_QueueNative_debugLog(JNIEnv* env, jclass, jstring text) {
  if (jvm_log_fn f = debug_cb) f(latin1(env, text).c_str());
}

}  // extern "C"
