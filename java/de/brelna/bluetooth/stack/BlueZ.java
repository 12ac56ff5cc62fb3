package de.brelna.bluetooth.stack;

import de.brelna.bluetooth.util.BTAddress;
import java.util.ArrayList;
import java.util.List;
import javax.bluetooth.RemoteDevice;
import javax.bluetooth.ServiceRecord;

/**
 * The Bluetooth natives and the callbacks they make. The callbacks record what they receive
 * (for tests and simple callers) and pass it on to the listener, if one is set.
 */
public class BlueZ {
  /** The back end: brelnaBTCE (handheld) unless the property names another library. */
  public static final String LIBRARY = System.getProperty("de.brelna.bluetooth.library", "brelnaBTCE");

  static {
    System.loadLibrary(LIBRARY);
  }

  /** Receives the callbacks; any method may throw to show how the natives cope. */
  public interface Listener {
    default void deviceDiscovered(RemoteDevice device) {}

    default void addService(int transactionId, ServiceRecord record) {}

    default void serviceSearchComplete(int transactionId, int responseCode) {}

    default void stackDown() {}

    /** Each chunk of a connection, on its reader thread; the answer goes back to the native. */
    default int newData(byte[] data, long handle) {
      return 1;
    }

    default void connectionClosed(long handle) {}

    default void connectionEstablished(long handle, int channel, int protocol, String address) {}
  }

  public static final int SERVICE_SEARCH_COMPLETED = 1;
  public static final int SERVICE_SEARCH_ERROR = 3;

  public static volatile Listener listener;

  /** Everything received so far, in order, as "callback: details" lines. */
  public static final List<String> calls = new ArrayList<String>();
  public static final List<RemoteDevice> devices = new ArrayList<RemoteDevice>();
  public static final List<ServiceRecord> records = new ArrayList<ServiceRecord>();
  /** Every array handed out by newByteArray, in order (the natives fill them). */
  public static final List<byte[]> byteArrays = new ArrayList<byte[]>();
  /** The chunks newData received, in order, and the handles connectionClosed received. */
  public static final List<byte[]> chunks = new ArrayList<byte[]>();
  public static final List<Long> closed = new ArrayList<Long>();
  /** What newData answers (1 goes on reading). */
  public static volatile int newDataResult = 1;
  /** Received bytes by connection handle, in order. */
  public static final java.util.Map<Long, java.io.ByteArrayOutputStream> received =
      new java.util.HashMap<Long, java.io.ByteArrayOutputStream>();
  /** The handles of incoming connections, in the order they were established. */
  public static final List<Long> established = new ArrayList<Long>();
  /** The buffer size the reader threads hand to readBytes (0: the size the native asks for). */
  public static volatile int readerBufferSize;
  /** Reader threads started, by connection handle (so callers can wait for them to end). */
  public static final java.util.Map<Long, Thread> readers = new java.util.HashMap<Long, Thread>();
  /** The names of the threads that called stackDown. */
  public static final List<String> stackDownThreads = new ArrayList<String>();

  /** Forgets what was recorded (the listener stays). */
  public static void reset() {
    synchronized (calls) {
      calls.clear();
      devices.clear();
      records.clear();
      byteArrays.clear();
      chunks.clear();
      closed.clear();
      stackDownThreads.clear();
      received.clear();
      established.clear();
      readers.clear();
    }
  }

  private static void note(String call) {
    synchronized (calls) {
      calls.add(call);
      calls.notifyAll();
    }
  }

  // ---- Natives ------------------------------------------------------------------------------
  public static native int hciOpenDevice(int deviceId, Object classResolver, boolean verbose) throws BlueZException;

  public static native int hciDeviceID(int deviceId);

  public static native BTAddress hciDevBTAddress(int deviceId) throws BlueZException;

  public static native String hciLocalName(int deviceId, int unused) throws BlueZException;

  public static native int getDeviceClass(int deviceId) throws BlueZException;

  public static native boolean hciInquiry(int a, int b, int c, long flags, int d) throws BlueZException;

  public static native void cancelInquiry();

  public static native String hciRemoteName(int deviceId, String address, int unused) throws BlueZException;

  public static native int getRssi(String address) throws BlueZException;

  public static native int getLinkQuality(int unused);

  public static native void listService(String address, byte[][] uuids, int[] attributeIds, int transactionId)
      throws BlueZException;

  public static native int getMaxConnectedDevices();

  public static native boolean isMasterSwitchAllowed();

  public static native boolean inquiryScanAndConAllowed();

  public static native boolean inquiryAndConAllowed();

  public static native boolean pageScanAndConAllowed();

  public static native boolean pageAndConnAllowed();

  public static native long openRFCommNative(String address, int channel, boolean master, boolean authenticate,
      boolean encrypt, int timeout, int unused) throws BlueZException;

  public static native de.brelna.bluetooth.l2cap.L2CAPConnParam openL2CAPNative(String address, int psm,
      boolean master, boolean authenticate, boolean encrypt, int echoedMtu, int requestedMtu, int timeout)
      throws BlueZException;

  public static native void readBytes(long handle, int bufferSize) throws BlueZException;

  public static native int writeBytes(long handle, byte[] data, int offset, int length) throws BlueZException;

  public static native void flush(long handle) throws BlueZException;

  public static native void closeConnection(long handle) throws BlueZException;

  public static native long createService(ServiceRecord record, int unused) throws BlueZException;

  public static native long updateService(ServiceRecord record, long handle, int unused) throws BlueZException;

  public static native long registerService(long handle, int unused, boolean master, boolean authenticate,
      boolean encrypt) throws BlueZException;

  public static native long registerL2CAPService(long handle, int unused, boolean master, boolean authenticate,
      boolean encrypt, int a, int b) throws BlueZException;

  public static native void disposeLocalRecord(long handle) throws BlueZException;

  public static native int authenticate(int unused, String address, String pin) throws BlueZException;

  public static native int encrypt(int a, int b, int c, int d) throws BlueZException;

  public static native int unPairN(String address) throws BlueZException;

  public static native int getAccessMode(int unused);

  public static native int setAccessMode(int unused, int mode);

  public static native int sendHCI(int ogf, int ocf, byte[] parameters);

  public static native int setDeviceName(String name);

  // Desktop back end only.
  public static native int closeSocket(long handle);

  public static native void waitNative(int seconds);

  // ---- Callbacks ----------------------------------------------------------------------------
  public static void deviceDiscovered(RemoteDevice device) {
    synchronized (calls) {
      devices.add(device);
    }
    note("deviceDiscovered: " + device.getBluetoothAddress() + " " + device.getFriendlyName(false));
    Listener l = listener;
    if (l != null) l.deviceDiscovered(device);
  }

  public static void addService(int transactionId, ServiceRecord record) {
    synchronized (calls) {
      records.add(record);
    }
    note("addService: " + transactionId);
    Listener l = listener;
    if (l != null) l.addService(transactionId, record);
  }

  public static void serviceSearchComplete(int transactionId, int responseCode) {
    note("serviceSearchComplete: " + transactionId + " " + responseCode);
    Listener l = listener;
    if (l != null) l.serviceSearchComplete(transactionId, responseCode);
  }

  public static byte[] newByteArray(int length) {
    byte[] array = new byte[length];
    synchronized (calls) {
      byteArrays.add(array);
    }
    return array;
  }

  public static int newData(byte[] data, long handle) {
    synchronized (calls) {
      chunks.add(data);
      java.io.ByteArrayOutputStream bytes = received.get(handle);
      if (bytes == null) received.put(handle, bytes = new java.io.ByteArrayOutputStream());
      bytes.write(data, 0, data.length);
    }
    note("newData: " + handle + " " + data.length);
    Listener l = listener;
    int result = newDataResult;
    if (l != null && result == 1) result = l.newData(data, handle);
    return result;
  }

  public static void connectionClosed(long handle) {
    synchronized (calls) {
      closed.add(handle);
    }
    note("connectionClosed: " + handle);
    Listener l = listener;
    if (l != null) l.connectionClosed(handle);
  }

  /** Starts the thread that reads the connection until it ends. */
  public static void startReaderThread(final long handle, final int bufferSize) {
    final int size = readerBufferSize > 0 ? readerBufferSize : bufferSize;
    Thread reader = new Thread("readerThread " + handle) {
      public void run() {
        try {
          readBytes(handle, size);
        } catch (Throwable e) {
          note("readBytes threw: " + e);
        }
      }
    };
    reader.setDaemon(true);
    synchronized (calls) {
      readers.put(handle, reader);
    }
    note("startReaderThread: " + handle + " " + bufferSize);
    reader.start();
  }

  /** Handles whose connect the timeout thread ended by closing the socket. */
  public static final List<Long> timedOut = new ArrayList<Long>();

  /**
   * Desktop: before an outgoing connect. When the connection is not up (no reader thread
   * started) after the timeout, the socket is closed, which ends the connect.
   */
  public static void startTimeoutThread(final long handle, final int timeout) {
    note("startTimeoutThread: " + handle + " " + timeout);
    if (timeout <= 0) return;
    Thread timer = new Thread("timeoutThread " + handle) {
      public void run() {
        try {
          Thread.sleep(timeout);
        } catch (InterruptedException e) {
          return;
        }
        synchronized (calls) {
          if (readers.containsKey(handle)) return;
          timedOut.add(handle);
        }
        closeSocket(handle);
      }
    };
    timer.setDaemon(true);
    timer.start();
  }

  public static boolean connectionEstablished(long handle, int channel, int protocol, String address) {
    synchronized (calls) {
      established.add(handle);
    }
    note("connectionEstablished: " + handle + " " + channel + " " + protocol + " " + address);
    Listener l = listener;
    if (l != null) l.connectionEstablished(handle, channel, protocol, address);
    return true;
  }

  public static boolean connectionEstablished(long handle, int psm, int protocol, String address, int a, int mtu) {
    synchronized (calls) {
      established.add(handle);
    }
    note("connectionEstablished: " + handle + " " + psm + " " + protocol + " " + address + " " + a + " " + mtu);
    Listener l = listener;
    if (l != null) l.connectionEstablished(handle, psm, protocol, address);
    return true;
  }

  /** The bytes received so far on the connection. */
  public static byte[] receivedOn(long handle) {
    synchronized (calls) {
      java.io.ByteArrayOutputStream bytes = received.get(handle);
      return bytes == null ? new byte[0] : bytes.toByteArray();
    }
  }

  /** Waits (at most the given milliseconds) until at least `count` bytes arrived on the connection. */
  public static byte[] awaitBytes(long handle, int count, long millis) throws InterruptedException {
    long end = System.currentTimeMillis() + millis;
    synchronized (calls) {
      while (true) {
        byte[] now = receivedOn(handle);
        long left = end - System.currentTimeMillis();
        if (now.length >= count || left <= 0) return now;
        calls.wait(left);
      }
    }
  }

  /** Waits until the reader thread of the connection has ended; false on time-out. */
  public static boolean awaitReader(long handle, long millis) throws InterruptedException {
    Thread reader;
    synchronized (calls) {
      reader = readers.get(handle);
    }
    if (reader == null) return true;
    reader.join(millis);
    return !reader.isAlive();
  }

  public static void stackDown() {
    synchronized (calls) {
      stackDownThreads.add(Thread.currentThread().getName());
    }
    note("stackDown");
    Listener l = listener;
    if (l != null) l.stackDown();
  }

  /** Waits (at most the given milliseconds) until a recorded call begins with the text. */
  public static boolean awaitCall(String prefix, long millis) throws InterruptedException {
    long end = System.currentTimeMillis() + millis;
    synchronized (calls) {
      while (true) {
        for (String call : calls) if (call.startsWith(prefix)) return true;
        long left = end - System.currentTimeMillis();
        if (left <= 0) return false;
        calls.wait(left);
      }
    }
  }

  public static List<String> calls() {
    synchronized (calls) {
      return new ArrayList<String>(calls);
    }
  }
}
