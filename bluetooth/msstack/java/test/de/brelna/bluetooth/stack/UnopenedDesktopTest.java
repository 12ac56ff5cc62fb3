package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

class UnopenedDesktopTest {
  static {
    System.setProperty("de.brelna.bluetooth.library", "brelnaBTMS");
  }

  interface Call {
    void run() throws Exception;
  }

  @Test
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
}
