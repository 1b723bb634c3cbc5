// The run time's JNI companion library (libjvm2qvr.so): the native methods
// of the Java side's QueueNative reach the run time's queues through the
// callbacks that the run time registers with the six setters below. Until a
// callback is set its native method answers -1 (or does nothing).
#pragma once

#include <cstdint>

extern "C" {
// put (queue, data, length, header or null) -> 0 or negative
typedef int32_t (*jvm_put_bucket_fn)(int32_t queue, const char* data, int32_t length, const char* header);
// get (queue, buffer, size, header buffer of 1024 or null) -> bytes or negative
typedef int32_t (*jvm_get_bucket_fn)(int32_t queue, char* buf, int32_t size, char* header);
// look up (queue, header buffer of 1024 or null) -> data length or negative
typedef int32_t (*jvm_lookup_queue_fn)(int32_t queue, char* header);
// install a Java listener (queue) -> 0 or negative
typedef int32_t (*jvm_install_listener_fn)(int32_t queue);
typedef void (*jvm_log_fn)(const char* text);

void setJvmPutBucketCallBack(jvm_put_bucket_fn f);
void setJvmGetBucketCallBack(jvm_get_bucket_fn f);
void setJvmLookupQueueCallBack(jvm_lookup_queue_fn f);
void setJvmInstallListenerCallBack(jvm_install_listener_fn f);
void setJvmDebugLog(jvm_log_fn f);
void setJvmErrorLog(jvm_log_fn f);
}
