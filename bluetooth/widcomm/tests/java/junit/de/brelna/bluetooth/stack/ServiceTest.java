package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import de.brelna.bluetooth.sdp.LocalServiceRecord;
import de.brelna.bluetooth.util.PinRequest;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLong;
import javax.bluetooth.DataElement;
import javax.bluetooth.UUID;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import vork.radio.AirControl;
import vork.radio.FailureLoop;

/** Local services: records, channels, incoming connections, disposal; and pairing. */
class ServiceTest extends OnAir {
  static final UUID SERIAL = new UUID(0x1101);
  private final List<Long> services = new ArrayList<Long>();

  @AfterEach
  void dispose() throws Exception {
    for (long service : services) BlueZ.disposeLocalRecord(service);
  }

  long create(LocalServiceRecord record) throws BlueZException {
    long handle = BlueZ.createService(record, 0);
    if (handle != 0) services.add(handle);
    return handle;
  }

  static LocalServiceRecord rfcomm(int channel, String name) {
    return new LocalServiceRecord(LocalServiceRecord.RFCOMM, channel, new UUID[] {SERIAL}, name);
  }

  @Test
  void theChannelIsAssignedBeforeTheAttributesAreReadAndPublished() throws Exception {
    LocalServiceRecord record = rfcomm(0, "Field PDA serial");
    long handle = create(record);
    assertNotEquals(0, handle);
    List<String> calls = record.calls();
    int update = calls.indexOf("updateChannelNumber " + record.getChannelNumber());
    assertTrue(update >= 0, calls.toString());
    assertTrue(record.getChannelNumber() >= 1 && record.getChannelNumber() <= 30);
    assertTrue(update < calls.indexOf("getAttributeValue 4"), calls.toString());
    assertFalse(calls.contains("getAttributeValue 0"), "ids 0 and 1 are not read");
    assertFalse(calls.contains("getAttributeValue 1"));
    String published = AirControl.publishedRecords();
    String channel = String.format("u8:0x%X", record.getChannelNumber());
    assertTrue(published.contains("( ( uuid128:00000100-0000-1000-8000-00805F9B34FB ) "
        + "( uuid128:00000003-0000-1000-8000-00805F9B34FB " + channel + " ) )"), published);
    assertTrue(published.contains("attribute 0x0100 text:\"Field PDA serial\""), published);
    assertTrue(published.contains("attribute 0x0001 ( uuid128:00001101-0000-1000-8000-00805F9B34FB )"), published);
    BlueZ.disposeLocalRecord(handle);
    services.clear();
    assertFalse(AirControl.publishedRecords().contains("Field PDA serial"), "disposing withdraws the record");
  }

  @Test
  void attributeTypesAndTheTwoByteStringHeader() throws Exception {
    LocalServiceRecord record = rfcomm(0, null);
    String longName = "m".repeat(300);
    record.setAttributeValue(0x100, new DataElement(DataElement.STRING, longName));
    assertEquals(0x26, record.getAttributeValue(0x100).toByteArray()[0] & 0xFF);
    record.setAttributeValue(0x200, new DataElement(DataElement.U_INT_2, 0x1234));
    record.setAttributeValue(0x201, new DataElement(DataElement.INT_1, -2));
    record.setAttributeValue(0x202, new DataElement(true));
    record.setAttributeValue(0x203, new DataElement(DataElement.URL, "http://x"));
    create(record);
    String published = AirControl.publishedRecords();
    assertTrue(published.contains("attribute 0x0100 text:\"" + longName + "\"\n"), "no header byte in the text");
    assertTrue(published.contains("attribute 0x0200 u16:0x1234\n"), published);
    assertTrue(published.contains("attribute 0x0201 i8:0xFE\n"), published);
    assertTrue(published.contains("attribute 0x0202 bool:true\n"), published);
    assertTrue(published.contains("attribute 0x0203 text:\"http://x\"\n"), published);
  }

  @Test
  void wantedChannelsAndPsmsStepOnToTheNextFreeOneAndTheSearchEnds() throws Exception {
    LocalServiceRecord first = rfcomm(5, "a");
    LocalServiceRecord second = rfcomm(5, "b");
    create(first);
    create(second);
    assertEquals(5, first.getChannelNumber());
    assertEquals(6, second.getChannelNumber());
    LocalServiceRecord psmA = new LocalServiceRecord(LocalServiceRecord.L2CAP, 0x2001, new UUID[] {SERIAL}, "p");
    LocalServiceRecord psmB = new LocalServiceRecord(LocalServiceRecord.L2CAP, 0x2001, new UUID[] {SERIAL}, "q");
    LocalServiceRecord even = new LocalServiceRecord(LocalServiceRecord.L2CAP, 0x1000, new UUID[] {SERIAL}, "r");
    create(psmA);
    create(psmB);
    create(even);
    assertEquals(0x2001, psmA.getChannelNumber());
    assertEquals(0x2003, psmB.getChannelNumber());
    assertEquals(1, even.getChannelNumber() & 1, "an even PSM is never valid: any free one is taken");
    // Every RFCOMM channel taken: the search ends with a failure instead of going on for ever.
    for (int i = 0; i < 40; i++) {
      LocalServiceRecord more = rfcomm(0, "n" + i);
      try {
        create(more);
      } catch (BlueZException e) {
        assertEquals("de_brelna_bluetooth_stack_BlueZ_createService: No free channel. Unable to createService!", e.getMessage());
        assertEquals(28, i, "channels 5 and 6 were taken before");
        return;
      }
    }
    fail("31 RFCOMM services");
  }

  @Test
  void missingMethodsAreNumbered() throws Exception {
    class NoChannel extends javax.bluetooth.DataElement {
      NoChannel() {
        super(DataElement.NULL);
      }
    }
    Object[][] cases = {
      {new javax.bluetooth.ServiceRecord() {
        public DataElement getAttributeValue(int id) { return null; }
        public int[] getAttributeIDs() { return new int[0]; }
        public boolean setAttributeValue(int id, DataElement value) { return false; }
      }, "1"},
    };
    for (Object[] c : cases) {
      BlueZException e = assertThrows(BlueZException.class,
          () -> BlueZ.createService((javax.bluetooth.ServiceRecord) c[0], 0));
      assertEquals("de_brelna_bluetooth_stack_BlueZ_createService: Bad method description. Unable to createService! " + c[1],
          e.getMessage());
      BlueZException update = assertThrows(BlueZException.class,
          () -> BlueZ.updateService(null, 1, 0));
      assertEquals("de_brelna_bluetooth_stack_BlueZ_createService: Bad method description. Unable to createService! 2",
          update.getMessage());
    }
  }

  @Test
  void updateServiceAddsAttributesToThePublishedRecordButNotTheClassList() throws Exception {
    LocalServiceRecord record = rfcomm(0, "before");
    long handle = create(record);
    record.setAttributeValue(0x100, new DataElement(DataElement.STRING, "after"));
    record.setAttributeValue(1, new DataElement(DataElement.STRING, "not a class list"));
    assertEquals(handle, BlueZ.updateService(record, handle, 0));
    String published = AirControl.publishedRecords();
    assertTrue(published.contains("text:\"after\""), published);
    assertFalse(published.contains("not a class list"), "id 1 is left as it was");
  }

  @Test
  void anIncomingRfcommConnectionIsAcceptedAndCarriesData() throws Exception {
    LocalServiceRecord record = rfcomm(0, "serial");
    long service = create(record);
    int channel = record.getChannelNumber();
    Air.set(METER + "incoming rfcomm " + channel + " after 100\nsend \"hello handheld\"\necho\n");
    long switches = Air.counter("role switches");
    long connection = BlueZ.registerService(service, 0, true, false, false);
    assertNotEquals(0, connection);
    assertNotEquals(service, connection);
    assertEquals(switches + 1, Air.counter("role switches"), "a master server takes the master role");
    List<String> calls = BlueZ.calls();
    assertTrue(calls.contains("connectionEstablished: " + connection + " " + channel + " 1 000A3A112233"), calls.toString());
    assertTrue(calls.indexOf("startReaderThread: " + connection + " 1000") < calls.indexOf(
        "connectionEstablished: " + connection + " " + channel + " 1 000A3A112233"));
    assertEquals("hello handheld", new String(BlueZ.awaitBytes(connection, 14, WAIT), "ISO-8859-1"));
    assertEquals(1, BlueZ.writeBytes(connection, "back".getBytes(), 0, 4));
    assertEquals("hello handheldback", new String(BlueZ.awaitBytes(connection, 18, WAIT), "ISO-8859-1"));
    // The connection outlives the service it came in on.
    BlueZ.disposeLocalRecord(service);
    services.clear();
    assertEquals(1, BlueZ.writeBytes(connection, "!".getBytes(), 0, 1));
    assertEquals(19, BlueZ.awaitBytes(connection, 19, WAIT).length);
    closeAndAwaitReader(connection);
  }

  /**
   * A local service taking an incoming connection and carrying data both ways, with the radio
   * failing one call after another (the service's writes drop the link): each run carries the
   * data whole or ends with the stack's error, having handed back only bytes that were sent;
   * its reader ends and the service is withdrawn.
   */
  @Test
  void localServiceUnderFailingRadio() throws Exception {
    byte[] data = new byte[3000];
    for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 11);
    int struck = FailureLoop.run("radio", java.util.Set.of("Connection closed"), () -> {
      BlueZ.reset();
      LocalServiceRecord record = rfcomm(0, "serial");
      long service = BlueZ.createService(record, 0);
      assertNotEquals(0, service);
      try {
        Air.set(METER + "incoming rfcomm " + record.getChannelNumber() + " after 50\necho\n");
        long connection = BlueZ.registerService(service, 0, false, false, false);
        assertNotEquals(0, connection);
        try {
          return echoedWhole(connection, data);
        } finally {
          closeAndAwaitReader(connection);
        }
      } finally {
        BlueZ.disposeLocalRecord(service);
        assertFalse(AirControl.publishedRecords().contains("serial"), "the record is withdrawn");
      }
    });
    assertTrue(struck > 0);
  }

  @Test
  void anIncomingL2capConnectionIsAcceptedAndCarriesPackets() throws Exception {
    LocalServiceRecord record = new LocalServiceRecord(LocalServiceRecord.L2CAP, 0, new UUID[] {SERIAL}, "l2");
    long service = create(record);
    int psm = record.getChannelNumber();
    Air.set(METER + "incoming l2cap " + psm + " after 100 mtu 800\necho\n");
    long connection = BlueZ.registerL2CAPService(service, 0, false, false, false, 0, 0);
    assertNotEquals(0, connection);
    assertTrue(BlueZ.calls().contains("connectionEstablished: " + connection + " " + psm + " 0 000A3A112233 32767 800"),
        BlueZ.calls().toString());
    assertEquals(1, BlueZ.writeBytes(connection, "packet".getBytes(), 0, 6));
    assertEquals("packet", new String(BlueZ.awaitBytes(connection, 6, WAIT), "ISO-8859-1"));
    closeAndAwaitReader(connection);
    assertEquals(0, BlueZ.registerL2CAPService(0, 0, false, false, false, 0, 0));
  }

  @Test
  void disposingAServiceEndsItsWaitingAcceptLoop() throws Exception {
    Air.set(METER);
    for (boolean l2cap : new boolean[] {false, true}) {
      LocalServiceRecord record = l2cap
          ? new LocalServiceRecord(LocalServiceRecord.L2CAP, 0, new UUID[] {SERIAL}, "wait")
          : rfcomm(0, "wait");
      long service = create(record);
      AtomicLong result = new AtomicLong(-1);
      Thread accept = new Thread(() -> {
        try {
          result.set(l2cap ? BlueZ.registerL2CAPService(service, 0, false, false, false, 0, 0)
                           : BlueZ.registerService(service, 0, false, false, false));
        } catch (BlueZException e) {
          result.set(-2);
        }
      });
      accept.start();
      Thread.sleep(100);
      assertTrue(accept.isAlive(), "waits for a connection");
      BlueZ.disposeLocalRecord(service);
      services.remove(service);
      accept.join(WAIT);
      assertFalse(accept.isAlive(), "the accept loop ended");
      assertEquals(0, result.get());
      // The handle is gone for good.
      assertEquals(0, BlueZ.registerService(service, 0, false, false, false));
    }
  }

  @Test
  void pairing() throws Exception {
    Air.set(METER + "pin \"1234\"\ndevice " + Air.PRINTER + " \"Printer\"\nbonded\n");
    PinRequest.answer = null;
    PinRequest.requests = 0;
    Object[][] steps = {
      // address, PIN, expected
      {Air.METER, "9999", 0},
      {Air.METER, null, 0},  // the user gave none
      {Air.METER, "1234", 1},
      {Air.METER, "0000", 1},  // already paired
      {"00:01:02:03:04:05", "1234", 0},
      {"bad", "1234", 0},
    };
    for (Object[] step : steps)
      assertEquals(step[2], BlueZ.authenticate(0, (String) step[0], (String) step[1]), step[0] + " " + step[1]);
    assertEquals(1, PinRequest.requests);
    assertEquals(1, BlueZ.unPairN(Air.METER));
    assertEquals(0, BlueZ.unPairN(Air.METER), "nothing left to forget");
    PinRequest.answer = "1234";
    assertEquals(1, BlueZ.authenticate(0, Air.METER, null), "the PIN the user typed");
    assertEquals(1, BlueZ.authenticate(0, Air.PRINTER, "x"), "bonded before");
    assertEquals(1, BlueZ.unPairN(Air.PRINTER));
    assertEquals(0, BlueZ.unPairN(Air.PRINTER));
  }
}
