package com.q7vk.mobile.launcher.demo;

import de.brelna.bluetooth.stack.BlueZ;
import de.brelna.bluetooth.stack.ClassResolver;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import javax.bluetooth.DataElement;
import javax.bluetooth.RemoteDevice;
import javax.bluetooth.ServiceRecord;
import javax.bluetooth.UUID;

/**
 * Finds the meters in range, lists their serial-port services and reads measurements over the
 * link, as the field application does.
 */
public final class BluetoothDemo {
  private static final int SERIAL_PORT = 0x1101;
  private static final int[] ATTRIBUTES = {0x0000, 0x0001, 0x0004, 0x0100};

  private BluetoothDemo() {}

  public static void run(PrintStream out) {
    try {
      BlueZ.hciOpenDevice(0, new ClassResolver(), false);
      out.println("Bluetooth: local radio " + BlueZ.hciDevBTAddress(0) + " \"" + BlueZ.hciLocalName(0, 0) + "\"");
      out.println("Bluetooth: searching for devices...");
      BlueZ.reset();
      BlueZ.hciInquiry(0, 0, 0, 0L, 0);
      List<RemoteDevice> devices = new ArrayList<RemoteDevice>(BlueZ.devices);
      for (RemoteDevice device : devices) {
        int rssi = BlueZ.getRssi(device.getBluetoothAddress());
        out.println("  found " + device.getBluetoothAddress() + " \"" + device.getFriendlyName(false) + "\""
            + String.format(" (class %06X, ", device.getDeviceClass() & 0xFFFFFF)
            + (rssi == 256 ? "no link)" : "signal " + rssi + ")"));
      }
      for (RemoteDevice device : devices) {
        BlueZ.reset();
        BlueZ.listService(device.getBluetoothAddress(),
            new byte[][] {new UUID(SERIAL_PORT).toByteArray128()}, ATTRIBUTES, 1);
        for (ServiceRecord record : BlueZ.records) {
          DataElement name = record.getAttributeValue(0x0100);
          out.println("  " + device.getFriendlyName(false) + ": serial-port service \""
              + (name == null ? "?" : name.getValue()) + "\" on RFCOMM channel " + channelOf(record));
        }
        if (BlueZ.records.isEmpty()) out.println("  " + device.getFriendlyName(false) + ": no serial-port service");
        for (ServiceRecord record : new ArrayList<ServiceRecord>(BlueZ.records)) {
          long channel = channelOf(record);
          if (channel > 0) readMeter(out, device, (int) channel);
        }
      }
    } catch (Exception e) {
      out.println("Bluetooth: " + e);
    }
  }

  /** Connects to the meter's serial port, asks for three measurements and prints the answers. */
  private static void readMeter(PrintStream out, RemoteDevice device, int channel) throws Exception {
    String name = device.getFriendlyName(false);
    long link = BlueZ.openRFCommNative(device.getBluetoothAddress(), channel, false, false, false, 10000, 0);
    try {
      out.println("  " + name + ": connected on RFCOMM channel " + channel);
      int expected = lines(link, 1, 0);
      String[] commands = {"READ V", "READ T", "READ R"};
      for (String command : commands) {
        byte[] bytes = (command + "\r\n").getBytes(StandardCharsets.ISO_8859_1);
        BlueZ.writeBytes(link, bytes, 0, bytes.length);
        expected = lines(link, expected + 1, 5000);
      }
      BlueZ.flush(link);
      for (String line : new String(BlueZ.receivedOn(link), StandardCharsets.ISO_8859_1).split("\r\n"))
        out.println("  " + name + " says: " + line);
    } finally {
      BlueZ.closeConnection(link);
      BlueZ.awaitReader(link, 5000);
    }
  }

  /** Waits (at most the milliseconds, 5 s for the greeting) until the meter sent `count` lines. */
  private static int lines(long link, int count, long millis) throws InterruptedException {
    long end = System.currentTimeMillis() + (millis > 0 ? millis : 5000);
    while (System.currentTimeMillis() < end) {
      String text = new String(BlueZ.receivedOn(link), StandardCharsets.ISO_8859_1);
      if (text.split("\r\n", -1).length - 1 >= count) return count;
      Thread.sleep(10);
    }
    return count;
  }

  /** The RFCOMM channel from the protocol descriptor list (attribute 4), or -1. */
  private static long channelOf(ServiceRecord record) {
    DataElement protocols = record.getAttributeValue(0x0004);
    if (protocols == null || protocols.getDataType() != DataElement.DATSEQ) return -1;
    for (DataElement protocol : protocols.elements()) {
      List<DataElement> parts = protocol.elements();
      if (parts.size() >= 2 && new UUID(0x0003).equals(parts.get(0).getValue())) return parts.get(1).getLong();
    }
    return -1;
  }
}
