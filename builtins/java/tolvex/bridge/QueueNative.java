// The run time's queues as the Java side sees them: native methods of the
// run time's JNI library, which the run time loaded before starting the VM
// and names in the property "tolvex.jvm2qvr".
package tolvex.bridge;

public final class QueueNative {
  static {
    String lib = System.getProperty("tolvex.jvm2qvr");
    if (lib != null && !lib.isEmpty()) System.load(lib);
    else System.loadLibrary("jvm2qvr");
  }

  private QueueNative() {}

  // 0, or a negative code (unknown queue, empty bucket, header too long).
  // Waits while the queue is full.
  public static native int put(int queue, byte[] data, String header);

  // The data bytes copied into buf (at most its length); header[0], when
  // given, gets the bucket's header. Negative: unknown queue or empty.
  public static native int get(int queue, byte[] buf, String[] header);

  // The data length of the first bucket, header[0] its header; negative
  // when there is none.
  public static native int lookup(int queue, String[] header);

  // Makes the Java side the queue's listener: 0, or negative.
  public static native int installListener(int queue);

  // A line in the run time's error log.
  public static native void errorLog(String text);

  // A line in the run time's Java trace (only when tracing is on).
  public static native void debugLog(String text);
}
