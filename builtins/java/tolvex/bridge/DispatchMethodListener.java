// Runs the method calls that the run time puts on its call queue. A call
// message (integers little-endian):
//   u8 kind: 1 without result, 2 with result, then for 2: u32 return queue,
//   u32 0, u32 process id, u8 sync;
//   u32 length + class name, u32 length + method name;
//   u8 argument count, per argument: u8 type ('l', 'd', 's'), u8 dimensions,
//   then a plain string as u32 length + text, or the dimension sizes (u32
//   each) and the raw value (a string array's first size is its element
//   length).
// The public static method of that name whose parameters fit is called;
// for a result "result:<pid>" and the decimal (the int returned, 0 for
// void, -1 when it throws) go on the return queue.
package tolvex.bridge;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.ConcurrentHashMap;

public final class DispatchMethodListener implements QueueListener {
  private final int callQueue;

  private DispatchMethodListener(int callQueue) {
    this.callQueue = callQueue;
  }

  public static void start(int callQueue) {
    int rc = QueueListenerDaemon.addListener(callQueue, new DispatchMethodListener(callQueue));
    if (rc < 0) throw new IllegalStateException("cannot listen on call queue " + callQueue + ": " + rc);
  }

  @Override
  public void queueEvent(int queue, int value) {
    if (value <= 0) return;
    byte[] buf = new byte[value];
    int n = QueueNative.get(callQueue, buf, null);
    if (n < 0) return;
    Call call;
    try {
      call = Call.decode(ByteBuffer.wrap(buf, 0, n).order(ByteOrder.LITTLE_ENDIAN));
    } catch (RuntimeException e) {
      QueueNative.errorLog("Bad call message on queue " + callQueue + ": " + e);
      return;
    }
    if (call.withResult && call.sync == 0) {
      Thread t = new Thread(() -> run(call), "DispatchMethodListener-async");
      t.setDaemon(true);
      t.start();
    } else {
      run(call);
    }
  }

  private static void run(Call call) {
    int result;
    try {
      result = call.invoke();
    } catch (Throwable t) {
      Throwable cause = t instanceof InvocationTargetException && t.getCause() != null ? t.getCause() : t;
      QueueNative.errorLog("Exception occured in " + call.className + "." + call.method + ": " + cause);
      result = -1;
    }
    if (call.withResult) {
      byte[] data = Integer.toString(result).getBytes(StandardCharsets.US_ASCII);
      int rc = QueueNative.put(call.returnQueue, data, "result:" + call.pid);
      if (rc < 0) QueueNative.errorLog("Unable to return result of " + call.method + ": " + rc);
    }
  }

  static final class Call {
    boolean withResult;
    int returnQueue;
    int pid;
    int sync;
    String className;
    String method;
    Object[] args;
    Class<?>[] types;

    static String text(ByteBuffer b, int n) {
      byte[] t = new byte[n];
      b.get(t);
      int end = 0;
      while (end < n && t[end] != 0) end++;
      return new String(t, 0, end, StandardCharsets.ISO_8859_1);
    }

    static int count(ByteBuffer b) {
      int n = b.getInt();
      if (n < 0 || n > b.remaining()) throw new IllegalArgumentException("bad length " + n);
      return n;
    }

    static Call decode(ByteBuffer b) {
      Call c = new Call();
      int kind = b.get();
      if (kind != 1 && kind != 2) throw new IllegalArgumentException("kind " + kind);
      c.withResult = kind == 2;
      if (c.withResult) {
        c.returnQueue = b.getInt();
        b.getInt();
        c.pid = b.getInt();
        c.sync = b.get();
      }
      c.className = text(b, count(b));
      c.method = text(b, count(b));
      int n = b.get() & 0xff;
      c.args = new Object[n];
      c.types = new Class<?>[n];
      for (int i = 0; i < n; i++) {
        int type = b.get();
        int dims = b.get() & 0xff;
        if (type == 's' && dims == 0) {
          c.args[i] = text(b, count(b));
          c.types[i] = String.class;
          continue;
        }
        int elements = 1;
        int width = 0;
        for (int d = 0; d < dims; d++) {
          int size = b.getInt();
          if (size < 0 || size > b.remaining()) throw new IllegalArgumentException("bad size " + size);
          if (type == 's' && d == 0) width = size;
          else elements *= size;
        }
        switch (type) {
          case 'l':
            if (dims == 0) {
              c.args[i] = b.getInt();
              c.types[i] = int.class;
            } else {
              int[] a = new int[elements];
              for (int k = 0; k < elements; k++) a[k] = b.getInt();
              c.args[i] = a;
              c.types[i] = int[].class;
            }
            break;
          case 'd':
            if (dims == 0) {
              c.args[i] = b.getDouble();
              c.types[i] = double.class;
            } else {
              double[] a = new double[elements];
              for (int k = 0; k < elements; k++) a[k] = b.getDouble();
              c.args[i] = a;
              c.types[i] = double[].class;
            }
            break;
          case 's': {
            if (dims == 1) elements = 1;
            String[] a = new String[elements];
            for (int k = 0; k < elements; k++) a[k] = text(b, width);
            c.args[i] = dims == 1 ? a[0] : a;
            c.types[i] = dims == 1 ? String.class : String[].class;
            break;
          }
          default:
            throw new IllegalArgumentException("type " + type);
        }
      }
      return c;
    }

    // The method a class, name and argument types resolve to. A class, once
    // loaded by the dispatcher's loader, stays that class, so what resolved
    // once resolves the same way on every later call; failures are not kept.
    private static final ConcurrentHashMap<String, Method> resolved = new ConcurrentHashMap<>();

    String key() {
      StringBuilder b = new StringBuilder(className.length() + method.length() + 2 + 4 * types.length);
      b.append(className).append('\0').append(method);
      for (Class<?> t : types) b.append('\0').append(t.getName());
      return b.toString();
    }

    Method resolve() throws Exception {
      String key = key();
      Method found = resolved.get(key);
      if (found == null) {
        found = lookUp();
        resolved.putIfAbsent(key, found);
      }
      return found;
    }

    Method lookUp() throws Exception {
      // Classes come from the class path the installation names; the
      // dispatcher's own loader is that class path's loader.
      Class<?> k = Class.forName(className.replace('/', '.'), true, DispatchMethodListener.class.getClassLoader());
      Method found = null;
      for (Method m : k.getMethods()) {
        if (!m.getName().equals(method) || !Modifier.isStatic(m.getModifiers())) continue;
        Class<?>[] p = m.getParameterTypes();
        if (p.length != types.length) continue;
        boolean fits = true;
        for (int i = 0; i < p.length && fits; i++) fits = fits(p[i], types[i]);
        if (fits) {
          found = m;
          break;
        }
      }
      if (found == null) throw new NoSuchMethodException(className + "." + method + " with " + types.length + " parameters");
      return found;
    }

    int invoke() throws Exception {
      Method found = resolve();
      Object[] a = args.clone();
      Class<?>[] p = found.getParameterTypes();
      for (int i = 0; i < p.length; i++) {
        if (p[i] == long.class && a[i] instanceof Integer) a[i] = (long) (Integer) a[i];
        else if (p[i] == double.class && a[i] instanceof Integer) a[i] = (double) (Integer) a[i];
      }
      Object r = found.invoke(null, a);
      if (r instanceof Integer) return (Integer) r;
      if (r instanceof Long) return (int) (long) (Long) r;
      if (r instanceof Boolean) return (Boolean) r ? 1 : 0;
      return 0;
    }

    static boolean fits(Class<?> param, Class<?> given) {
      if (param == given) return true;
      if (given == int.class) return param == long.class || param == double.class;
      return false;
    }
  }
}
