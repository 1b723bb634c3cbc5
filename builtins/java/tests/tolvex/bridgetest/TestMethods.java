// Static methods that the bridge's tests call.
package tolvex.bridgetest;

import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicInteger;
import tolvex.bridge.QueueListenerDaemon;
import tolvex.bridge.QueueNative;

public final class TestMethods {
  private static final AtomicInteger calls = new AtomicInteger();
  private static volatile String lastText = "";
  private static volatile int listenerEnds = 0;
  private static volatile int echoed = 0;

  private TestMethods() {}

  public static void hello() {
    calls.incrementAndGet();
  }

  public static int calls() {
    return calls.get();
  }

  public static int one() {
    return 1;
  }

  public static void nothing() {}

  public static int add(int a, int b) {
    return a + b;
  }

  public static int slow(int ms) throws InterruptedException {
    Thread.sleep(ms);
    return 7;
  }

  public static int textLength(String s) {
    lastText = s;
    return s.length();
  }

  public static int sum(int[] a) {
    int s = 0;
    for (int v : a) s += v;
    return s;
  }

  public static int half(double d) {
    return (int) (d / 2);
  }

  public static boolean sameText(String s) {
    return s.equals(lastText);
  }

  public static void fail() {
    throw new IllegalStateException("asked to fail");
  }

  // An integer division by zero must still be Java's own exception.
  public static int divide(int a, int b) {
    try {
      return a / b;
    } catch (ArithmeticException e) {
      return -99;
    }
  }

  // Echoes every bucket of queue `from` onto queue `to` with the header
  // "echo"; counts the listener's end events.
  public static int startEcho(int from, int to) {
    return QueueListenerDaemon.addListener(from, (q, v) -> {
      if (v == 0) {
        listenerEnds++;
        return;
      }
      byte[] buf = new byte[v];
      String[] header = new String[1];
      int n = QueueNative.get(q, buf, header);
      if (n < 0) return;
      byte[] out = new byte[n];
      System.arraycopy(buf, 0, out, 0, n);
      QueueNative.put(to, out, "echo");
      echoed++;
    });
  }

  public static int echoed() {
    return echoed;
  }

  public static int listenerEnds() {
    return listenerEnds;
  }

  // Puts `count` buckets "n" on the queue from a Java thread; returns at once.
  public static void putFromThread(int queue, int count) {
    Thread t = new Thread(() -> {
      for (int i = 0; i < count; i++)
        QueueNative.put(queue, Integer.toString(i).getBytes(StandardCharsets.US_ASCII), "t");
    });
    t.setDaemon(true);
    t.start();
  }
}
