package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import de.brelna.bluetooth.sdp.LocalServiceRecord;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import javax.bluetooth.DataElement;
import javax.bluetooth.RemoteDevice;
import javax.bluetooth.ServiceRecord;
import javax.bluetooth.UUID;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import vork.radio.AirControl;

class DesktopStackTest {
  static final String METER = "00:0A:3A:58:1C:07";
  static final String AIR = "inquiry complete 200\n"
      + "device 00:0A:3A:58:1C:07 \"Brelna Meter 7\" class 1F0500 after 20\n"
      + "pin \"1234\"\n"
      + "service\n"
      + "attribute 0x0001 ( uuid16:0x1101 )\n"
      + "attribute 0x0004 ( ( uuid16:0x0100 ) ( uuid16:0x0003 u8:3 ) )\n"
      + "attribute 0x0100 text:\"Meter serial port\"\n"
      + "service\n"
      + "attribute 0x0001 ( uuid16:0x1234 )\n"
      + "attribute 0x0004 ( ( uuid16:0x0100 u16:0x1001 ) )\n"
      + "rfcomm 3 accept after 10\n"
      + "echo\n"
      + "rfcomm 4 refuse\n"
      + "rfcomm 6 accept after 1000000\n"
      + "device 00:0A:3A:00:00:02 \"Bare\" class 000104 after 40\n";

  @BeforeEach
  void air() throws Exception {
    Desk.open();
    Desk.settings(0, 0);
    Desk.set(AIR);
    BlueZ.reset();
    BlueZ.listener = null;
    BlueZ.newDataResult = 1;
  }

  @Test
  void openedOnceWithTheRadiosNameAddressAndClass() throws Exception {
    assertEquals(1, BlueZ.hciOpenDevice(0, new ClassResolver(), false));
    assertEquals("Desk PC", BlueZ.hciLocalName(0, 0));
    assertEquals("00:0B:0D:00:00:01", BlueZ.hciDevBTAddress(0).toString());
    assertEquals(0x2010C, BlueZ.getDeviceClass(0));
    assertNull(BlueZ.hciRemoteName(0, METER, 0));
    assertEquals(257, BlueZ.getRssi(METER));
    assertEquals(7, BlueZ.getMaxConnectedDevices());
    assertTrue(BlueZ.isMasterSwitchAllowed() && BlueZ.inquiryScanAndConAllowed() && BlueZ.inquiryAndConAllowed()
        && BlueZ.pageScanAndConAllowed() && BlueZ.pageAndConnAllowed());
    BlueZException e = assertThrows(BlueZException.class, () -> BlueZ.encrypt(0, 0, 0, 0));
    assertEquals("Encryption of an existing connection is not supported by Widcomm", e.getMessage());
  }

  @Test
  void accessModeFollowsDiscoverability() {
    assertEquals(0, BlueZ.getAccessMode(0));
    assertEquals(1, BlueZ.setAccessMode(0, 1));
    assertEquals(0x9E8B33, BlueZ.getAccessMode(0));
    assertEquals(1, BlueZ.setAccessMode(0, 0));
    assertEquals(0, BlueZ.getAccessMode(0));
  }

  @Test
  void inquiryFlagsChooseWhetherTheCacheIsFlushed() throws Exception {
    long plain = Desk.counter("lookups 0x2312"), flushed = Desk.counter("lookups 0x3312");
    assertTrue(BlueZ.hciInquiry(0, 0, 0, 1L << 40, 0));
    assertEquals(flushed + 1, Desk.counter("lookups 0x3312"));
    List<RemoteDevice> devices = BlueZ.devices;
    assertEquals(2, devices.size());
    RemoteDevice meter = devices.get(0);
    assertEquals(METER, meter.getBluetoothAddress());
    assertEquals("Brelna Meter 7", meter.getFriendlyName(false));
    assertEquals(0x1F0500, meter.getDeviceClass());
    BlueZ.reset();
    assertTrue(BlueZ.hciInquiry(0, 0, 0, 0L, 0));
    assertEquals(plain + 1, Desk.counter("lookups 0x2312"));
    assertEquals(2, BlueZ.devices.size());
  }

  /**
   * Inquiries and service searches with the radio failing to start one after another: each
   * finds everything or ends with the stack's error; an inquiry that could not start is not
   * reported as one that found nothing.
   */
  @Test
  void inquiryAndServiceSearchUnderFailingRadio() throws Exception {
    byte[][] uuids = new byte[][] {new UUID(0x1101).toByteArray128()};
    for (int after = 0; ; after++) {
      assertTrue(after < 50, "never completed");
      BlueZ.reset();
      assertTrue(AirControl.armFault("radio", after, 1));
      boolean whole = false;
      try {
        assertTrue(BlueZ.hciInquiry(0, 0, 0, 1, 0));
        assertEquals(2, BlueZ.devices.size(), "an inquiry that ran finds both devices");
        BlueZ.listService(METER, uuids, new int[] {0x100}, 3);
        assertEquals(List.of("serviceSearchComplete: 3 1"), BlueZ.calls().subList(BlueZ.calls().size() - 1, BlueZ.calls().size()));
        whole = BlueZ.records.size() == 1;
      } catch (BlueZException e) {
        assertTrue(Set.of("Inquiry failed.", "Exception at serviceSearchBegin").contains(e.getMessage()), e.getMessage());
      }
      int fired = AirControl.faultsFired("radio");
      AirControl.disarmFault("radio");
      if (fired == 0) {
        assertTrue(whole);
        assertTrue(after > 0);
        break;
      }
    }
    // The inquiry-idle flag was set again after each failure.
    BlueZ.reset();
    assertTrue(BlueZ.hciInquiry(0, 0, 0, 1, 0));
  }

  @Test
  void secondInquiryIsTurnedAway() throws Exception {
    Desk.set(AIR.replace("inquiry complete 200", "inquiry complete 3000"));
    Thread first = new Thread(() -> {
      try {
        BlueZ.hciInquiry(0, 0, 0, 1, 0);
      } catch (BlueZException e) {
        throw new RuntimeException(e);
      }
    });
    first.start();
    Thread.sleep(100);
    BlueZException e = assertThrows(BlueZException.class, () -> BlueZ.hciInquiry(0, 0, 0, 1, 0));
    assertEquals("Inquiry already in Progress", e.getMessage());
    first.join();
  }

  @Test
  void serviceSearchHandsEachMatchingRecordToJava() throws Exception {
    BlueZ.listService(METER, new byte[][] {new UUID(0x1101).toByteArray128()}, new int[] {0x100}, 7);
    List<String> calls = BlueZ.calls();
    assertEquals("serviceSearchComplete: 7 1", calls.get(calls.size() - 1));
    assertEquals(1, BlueZ.records.size());
    ServiceRecord record = BlueZ.records.get(0);
    assertEquals("Meter serial port", record.getAttributeValue(0x100).getValue());
    assertNotNull(record.getAttributeValue(4));

    // A device without records, and an address not in the air: completed, nothing found.
    for (String address : new String[] {"00:0A:3A:00:00:02", "00:01:02:03:04:05"}) {
      BlueZ.reset();
      BlueZ.listService(address, new byte[][] {new UUID(0x1101).toByteArray128()}, new int[0], 8);
      assertEquals(List.of("serviceSearchComplete: 8 1"), BlueZ.calls());
    }
  }

  @Test
  void thirteenUuidsReturnAtOnce() throws Exception {
    byte[][] uuids = new byte[13][];
    for (int i = 0; i < uuids.length; i++) uuids[i] = new UUID(0x1100 + i).toByteArray128();
    long discoveries = Desk.counter("discoveries");
    BlueZ.listService(METER, uuids, new int[0], 9);
    assertTrue(BlueZ.calls().isEmpty());
    assertEquals(discoveries, Desk.counter("discoveries"));
  }

  @Test
  void searchThatCannotStartIsReported() {
    Desk.set(AIR + "discovery fail\n");
    BlueZException e = assertThrows(BlueZException.class,
        () -> BlueZ.listService(METER, new byte[][] {new UUID(0x1101).toByteArray128()}, new int[0], 1));
    assertEquals("Exception at serviceSearchBegin", e.getMessage());
    assertTrue(BlueZ.calls().isEmpty());
  }

  @Test
  void bothAddressFormsConnectToTheSamePeerAndDataComesBack() throws Exception {
    for (String address : new String[] {METER, "000A3A581C07", "00:0a:3a:58:1c:07"}) {
      BlueZ.reset();
      long handle = BlueZ.openRFCommNative(address, 3, false, false, false, 5000, 0);
      assertTrue(handle > 0, address);
      assertTrue(BlueZ.calls().get(0).startsWith("startTimeoutThread: " + handle + " 5000"));
      byte[] data = new byte[200000];
      for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 13);
      assertEquals(1, BlueZ.writeBytes(handle, data, 0, data.length));
      assertArrayEquals(data, BlueZ.awaitBytes(handle, data.length, 20000));
      BlueZ.closeConnection(handle);
      assertTrue(BlueZ.awaitReader(handle, 10000));
      assertEquals(List.of(handle), BlueZ.closed);
      BlueZException e = assertThrows(BlueZException.class, () -> BlueZ.writeBytes(handle, data, 0, 1));
      assertEquals("Connection closed", e.getMessage());
    }
  }

  /**
   * Sockets and radio links failing one call after another: each connection carries the data
   * both ways whole, or ends with the stack's error having handed back only bytes that were sent,
   * and its reader always ends.
   */
  @Test
  void connectionWithDataBothWaysUnderFailingCalls() throws Exception {
    byte[] data = new byte[5000];
    for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 7);
    for (String kind : new String[] {"socket", "radio"}) {
      int failedRuns = 0;
      for (int after = 0; ; after++) {
        assertTrue(after < 200, kind + ": the connection never went through");
        BlueZ.reset();
        assertTrue(AirControl.armFault(kind, after, 1));
        boolean whole = false;
        long handle = 0;
        try {
          handle = BlueZ.openRFCommNative(METER, 3, false, false, false, 5000, 0);
          BlueZ.writeBytes(handle, data, 0, data.length);
          byte[] back = new byte[0];
          for (int wait = 0; wait < 100 && back.length < data.length; wait++) {
            back = BlueZ.awaitBytes(handle, data.length, 100);
            synchronized (BlueZ.calls) {
              if (BlueZ.closed.contains(handle)) break;
            }
          }
          back = BlueZ.awaitBytes(handle, data.length, 0);
          assertArrayEquals(Arrays.copyOf(data, back.length), back, kind + " after " + after);
          whole = back.length == data.length;
        } catch (BlueZException e) {
          assertTrue(Set.of("Failed to connect socket", "Connection closed").contains(e.getMessage()), e.getMessage());
        } finally {
          if (handle > 0) {
            BlueZ.closeConnection(handle);
            assertTrue(BlueZ.awaitReader(handle, 10000), kind + " after " + after + ": the reader did not end");
          }
        }
        int fired = AirControl.faultsFired(kind);
        AirControl.disarmFault(kind);
        if (fired == 0) {
          assertTrue(whole, kind + ": no failure injected, yet the data did not come back");
          break;
        }
        failedRuns++;
      }
      assertTrue(failedRuns > 0, kind);
    }
  }

  @Test
  void aTwelveDigitTextWithALetterThirdIsReadAsColonForm() {
    // "00AB3A581C07" has a letter third: its colon positions run past its end, so it names no
    // device and the connect fails.
    BlueZException e = assertThrows(BlueZException.class,
        () -> BlueZ.openRFCommNative("00AB3A581C07", 3, false, false, false, 5000, 0));
    assertEquals("Failed to connect socket", e.getMessage());
  }

  @Test
  void connectFailures() throws Exception {
    BlueZException e = assertThrows(BlueZException.class,
        () -> BlueZ.openRFCommNative(METER, 4, false, false, false, 5000, 0));
    assertEquals("Failed to connect socket", e.getMessage());
    // The timeout thread closes a socket whose connect takes too long.
    e = assertThrows(BlueZException.class, () -> BlueZ.openRFCommNative(METER, 6, false, false, false, 300, 0));
    assertEquals("Failed to connect socket", e.getMessage());
    assertEquals(1, BlueZ.timedOut.size());

    Desk.settings(1, 0);
    long sockets = Desk.counter("sockets");
    e = assertThrows(BlueZException.class, () -> BlueZ.openRFCommNative(METER, 3, false, true, false, 5000, 0));
    assertEquals("Failed to set authentication option", e.getMessage());
    assertEquals(1, BlueZ.openRFCommNative(METER, 3, false, false, true, 5000, 0) > 0 ? 1 : 0);
    Desk.settings(2, 0);
    e = assertThrows(BlueZException.class, () -> BlueZ.openRFCommNative(METER, 3, false, false, true, 5000, 0));
    assertEquals("Failed to set encryption option", e.getMessage());
    assertEquals(sockets + 3, Desk.counter("sockets"));

    for (Runnable l2cap : new Runnable[] {
        () -> { try { BlueZ.openL2CAPNative(METER, 0x1001, false, false, false, 672, 672, 1000); } catch (BlueZException x) { throw new RuntimeException(x); } },
        () -> { try { BlueZ.registerL2CAPService(1, 0, false, false, false, 0, 0); } catch (BlueZException x) { throw new RuntimeException(x); } }}) {
      RuntimeException wrapped = assertThrows(RuntimeException.class, l2cap::run);
      assertEquals("Java_de_brelna_bluetooth_stack_BlueZ_openL2CAPNative: MS Stack does not support L2CAP !",
          wrapped.getCause().getMessage());
    }
    e = assertThrows(BlueZException.class, () -> BlueZ.flush(0));
    assertEquals("Connection closed", e.getMessage());
  }

  @Test
  void serviceOnChannelZeroTakesAFreeChannelAndServesAnIncomingConnection() throws Exception {
    LocalServiceRecord record = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 0,
        new UUID[] {new UUID(0x1101)}, "Desk serial");
    long service = BlueZ.createService(record, 0);
    assertTrue(service != 0);
    int channel = record.getChannelNumber();
    assertTrue(channel >= 1 && channel <= 30, "channel " + channel);
    assertTrue(de.brelna.bluetooth.stack.DesktopStackTest.published().contains("Desk serial"));

    // A scripted device connects to the channel, says hello and leaves; registerService reads it
    // to its end on this thread.
    Desk.set(AIR + "device 00:0A:3A:00:00:09 \"Caller\"\nincoming rfcomm " + channel + " after 20\n"
        + "send \"hello desk\"\ndrop at 200\n");
    assertEquals(service, BlueZ.registerService(service, 0, false, false, false));
    List<String> calls = BlueZ.calls();
    assertTrue(calls.get(0).startsWith("connectionEstablished: "), calls.toString());
    assertTrue(calls.get(0).endsWith(" " + channel + " 1 000a3a000009"), calls.get(0));
    long handle = BlueZ.established.get(0);
    assertEquals("hello desk", new String(BlueZ.receivedOn(handle), "UTF-8"));
    assertEquals(List.of(handle), BlueZ.closed);
    BlueZ.closeConnection(handle);

    record.setAttributeValue(0x100, new DataElement(DataElement.STRING, "Desk serial 2"));
    assertEquals(service, BlueZ.updateService(record, service, 0));
    assertTrue(published().contains("Desk serial 2"));
    BlueZ.disposeLocalRecord(service);
    assertFalse(published().contains("Desk serial"));
    BlueZ.disposeLocalRecord(service);  // a second dispose finds nothing
  }

  /**
   * A local service serving an incoming connection with sockets failing one call after another
   * (the accept, the reads): each run reads what the caller sent whole, or ends with the stack's
   * answer (registerService answers 0 when no connection could be taken) having handed over only
   * bytes that were sent; the service is withdrawn every time, so its channel is free again.
   */
  @Test
  void localServiceUnderFailingSockets() throws Exception {
    byte[] hello = "hello desk".getBytes("UTF-8");
    int struck = vork.radio.FailureLoop.run("socket", Set.of(), () -> {
      BlueZ.reset();
      LocalServiceRecord record = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 0,
          new UUID[] {new UUID(0x1101)}, "Desk serial");
      long service = BlueZ.createService(record, 0);
      assertTrue(service != 0);
      try {
        Desk.set(AIR + "device 00:0A:3A:00:00:09 \"Caller\"\nincoming rfcomm " + record.getChannelNumber()
            + " after 20\nsend \"hello desk\"\ndrop at 200\n");
        if (BlueZ.registerService(service, 0, false, false, false) == 0) return false;
        long handle = BlueZ.established.get(0);
        byte[] got = BlueZ.receivedOn(handle);
        assertArrayEquals(Arrays.copyOf(hello, got.length), got);
        assertTrue(BlueZ.closed.contains(handle), "the reader ended");
        BlueZ.closeConnection(handle);
        return got.length == hello.length;
      } finally {
        BlueZ.disposeLocalRecord(service);
        assertFalse(published().contains("Desk serial"), "the record is withdrawn");
      }
    });
    assertTrue(struck > 0);
  }

  @Test
  void aRecordThatCannotBeRegisteredLeavesNoServiceBehind() throws Exception {
    // getByteArray fails on this record: the service's socket is closed again, so its channel
    // can be bound by the next service.
    LocalServiceRecord broken = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 9,
        new UUID[] {new UUID(0x1101)}, "Broken") {
      public synchronized int[] getAttributeIDs() {
        throw new IllegalStateException("no attributes today");
      }
    };
    BlueZException e = assertThrows(BlueZException.class, () -> BlueZ.createService(broken, 0));
    assertEquals("Failed to register service", e.getMessage());
    LocalServiceRecord good = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 9, new UUID[] {new UUID(0x1101)}, "Good");
    long service = BlueZ.createService(good, 0);
    assertEquals(9, good.getChannelNumber());
    BlueZ.disposeLocalRecord(service);

    // Handles that name no service are refused, not followed.
    e = assertThrows(BlueZException.class, () -> BlueZ.registerService(service, 0, false, false, false));
    assertEquals("Failed to open socket", e.getMessage());
    e = assertThrows(BlueZException.class, () -> BlueZ.updateService(good, 12345, 0));
    assertEquals("Failed to unregister service", e.getMessage());
  }

  @Test
  void writesOutsideTheArrayAreRefused() throws Exception {
    long handle = BlueZ.openRFCommNative(METER, 3, false, false, false, 5000, 0);
    byte[] data = new byte[16];
    int[][] ranges = {{-1, 4}, {0, 17}, {10, 7}, {0, -1}, {Integer.MAX_VALUE, 2}};
    for (int[] range : ranges) {
      BlueZException e = assertThrows(BlueZException.class, () -> BlueZ.writeBytes(handle, data, range[0], range[1]));
      assertEquals("Connection closed", e.getMessage());
    }
    assertEquals(1, BlueZ.writeBytes(handle, data, 10, 6));
    assertEquals(6, BlueZ.awaitBytes(handle, 6, 10000).length);
    BlueZ.closeConnection(handle);
    assertTrue(BlueZ.awaitReader(handle, 10000));
  }

  @Test
  void pairingTakesThePeersPin() throws Exception {
    assertEquals(0, BlueZ.authenticate(0, METER, "9999"));
    assertEquals(1, BlueZ.authenticate(0, "000A3A581C07", "1234"));
    assertEquals(1, BlueZ.unPairN(METER));
    assertEquals(0, BlueZ.unPairN(METER));
    assertEquals(0, BlueZ.unPairN("nonsense"));
  }

  static String published() {
    return vork.radio.AirControl.publishedRecords();
  }
}
