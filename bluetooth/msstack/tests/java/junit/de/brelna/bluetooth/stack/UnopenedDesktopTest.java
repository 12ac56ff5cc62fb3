package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class UnopenedDesktopTest {
  static {
    System.setProperty("de.brelna.bluetooth.library", "brelnaBTMS");
  }

  interface Call {
    void run() throws Exception;
  }

  @Test
  @Order(1)
  void nativesThatNeedTheStackSayItIsNotOpen() {
    Object[][] cases = {
        {"hciInquiry", (Call) () -> BlueZ.hciInquiry(0, 0, 0, 0, 0)},
        {"listService", (Call) () -> BlueZ.listService("00:0A:3A:58:1C:07", new byte[0][], new int[0], 1)},
        {"openRFCommNative", (Call) () -> BlueZ.openRFCommNative("00:0A:3A:58:1C:07", 1, false, false, false, 100, 0)},
        {"openL2CAPNative", (Call) () -> BlueZ.openL2CAPNative("00:0A:3A:58:1C:07", 1, false, false, false, 1, 1, 1)},
        {"writeBytes", (Call) () -> BlueZ.writeBytes(1, new byte[1], 0, 1)},
        {"closeConnection", (Call) () -> BlueZ.closeConnection(1)},
        {"createService", (Call) () -> BlueZ.createService(null, 0)},
        {"updateService", (Call) () -> BlueZ.updateService(null, 1, 0)},
        {"registerService", (Call) () -> BlueZ.registerService(1, 0, false, false, false)},
        {"registerL2CAPService", (Call) () -> BlueZ.registerL2CAPService(1, 0, false, false, false, 0, 0)},
        {"disposeLocalRecord", (Call) () -> BlueZ.disposeLocalRecord(1)},
        {"hciRemoteName", (Call) () -> BlueZ.hciRemoteName(0, "00:0A:3A:58:1C:07", 0)},
    };
    for (Object[] c : cases) {
      BlueZException e = assertThrows(BlueZException.class, () -> ((Call) c[1]).run(), (String) c[0]);
      assertEquals("Stack not initialized (" + c[0] + ")", e.getMessage());
    }
  }

  @Test
  @Order(2)
  void theLocalNameIsKeptToItsFirst124Units() throws Exception {
    assertNull(BlueZ.hciLocalName(0, 0));  // no radio read yet
    StringBuilder name = new StringBuilder();
    for (int i = 0; i < 130; i++) name.append((char) ('a' + i % 26));
    name.setCharAt(0, '\u00e9');
    vork.radio.AirControl.configure("local 00:0B:0D:00:00:07 \"" + name + "\"\n");
    assertEquals(1, BlueZ.hciOpenDevice(0, new ClassResolver(), false));
    assertEquals(name.substring(0, 124), BlueZ.hciLocalName(0, 0));
    assertEquals("00:0B:0D:00:00:07", BlueZ.hciDevBTAddress(0).toString());
  }
}
