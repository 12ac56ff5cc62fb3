package de.brelna.bluetooth.util;

import java.io.ByteArrayOutputStream;
import javax.bluetooth.DataElement;
import javax.bluetooth.ServiceRecord;

/** Local service records in the form the desktop stack registers: their SDP encoding. */
public final class MSServiceRecord {
  private MSServiceRecord() {}

  /** The record as one SDP sequence of attribute id (16 bits) and value pairs, ids ascending. */
  public static byte[] getByteArray(ServiceRecord record) {
    int[] ids = record.getAttributeIDs().clone();
    java.util.Arrays.sort(ids);
    ByteArrayOutputStream inner = new ByteArrayOutputStream();
    for (int id : ids) {
      DataElement value = record.getAttributeValue(id);
      if (value == null) continue;
      inner.write(0x09);
      inner.write(id >> 8);
      inner.write(id);
      byte[] encoded = value.toByteArray();
      inner.write(encoded, 0, encoded.length);
    }
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    int length = inner.size();
    if (length < 256) {
      out.write(0x35);
      out.write(length);
    } else if (length < 65536) {
      out.write(0x36);
      out.write(length >> 8);
      out.write(length);
    } else {
      out.write(0x37);
      for (int s = 24; s >= 0; s -= 8) out.write(length >> s);
    }
    byte[] body = inner.toByteArray();
    out.write(body, 0, body.length);
    return out.toByteArray();
  }
}
