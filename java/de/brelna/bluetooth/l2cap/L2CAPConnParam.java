package de.brelna.bluetooth.l2cap;

/** What an outgoing L2CAP connection gives back: its handle and the two MTUs. */
public class L2CAPConnParam {
  public final long handle;
  public final int receiveMtu;
  public final int transmitMtu;

  public L2CAPConnParam(long handle, int receiveMtu, int transmitMtu) {
    this.handle = handle;
    this.receiveMtu = receiveMtu;
    this.transmitMtu = transmitMtu;
  }

  public String toString() {
    return "L2CAPConnParam " + handle + " " + receiveMtu + " " + transmitMtu;
  }
}
