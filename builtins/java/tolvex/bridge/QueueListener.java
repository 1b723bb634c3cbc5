// A Java listener on a run-time queue: told the data length of each bucket
// put on it, and 0 when the queue is gone.
package tolvex.bridge;

public interface QueueListener {
  void queueEvent(int queue, int value);
}
