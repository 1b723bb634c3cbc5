// Delivers the run time's queue events to Java listeners. The run time calls
// dispatchQueueEvent on its own thread; the event is handed to the
// listener's own daemon thread at once, so the run time never waits for
// Java code.
package tolvex.bridge;

import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.LinkedBlockingQueue;

public final class QueueListenerDaemon {
  private static final ConcurrentHashMap<Integer, Worker> workers = new ConcurrentHashMap<>();
  private static final long SPIN_NANOS = 10_000;

  private QueueListenerDaemon() {}

  private static final class Worker extends Thread {
    final int queue;
    final QueueListener listener;
    final LinkedBlockingQueue<Integer> events = new LinkedBlockingQueue<>();
    volatile boolean stopped;

    Worker(int queue, QueueListener listener) {
      super("QueueListenerDaemon-" + queue);
      this.queue = queue;
      this.listener = listener;
      setDaemon(true);
    }

    // The next event (a synchronous call's next call, say) often comes
    // within microseconds: spin that long before take() parks the thread,
    // so that neither side pays a wake-up.
    private void awaitBriefly() {
      if (!events.isEmpty()) return;
      long end = System.nanoTime() + SPIN_NANOS;
      while (events.isEmpty() && !stopped && System.nanoTime() < end) Thread.onSpinWait();
    }

    @Override
    public void run() {
      while (!stopped) {
        int value;
        try {
          awaitBriefly();
          value = events.take();
        } catch (InterruptedException e) {
          return;
        }
        if (stopped) return;
        try {
          listener.queueEvent(queue, value);
        } catch (Throwable t) {
          QueueNative.errorLog("Java listener on queue " + queue + " failed: " + t);
        }
        if (value == 0) {
          workers.remove(queue, this);
          return;
        }
      }
    }
  }

  // Installs the listener on the run-time queue: 0, or the run time's
  // negative code.
  public static int addListener(int queue, QueueListener listener) {
    Worker w = new Worker(queue, listener);
    if (workers.putIfAbsent(queue, w) != null) return -3;
    int rc = QueueNative.installListener(queue);
    if (rc < 0) {
      workers.remove(queue, w);
      return rc;
    }
    w.start();
    return 0;
  }

  public static void dispatchQueueEvent(int queue, int kind, int value) {
    Worker w = workers.get(queue);
    if (w != null) w.events.offer(value);
  }

  public static void stopAll() {
    for (Worker w : workers.values()) {
      w.stopped = true;
      w.interrupt();
    }
    for (Worker w : workers.values()) {
      try {
        w.join(1000);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
    workers.clear();
  }
}
