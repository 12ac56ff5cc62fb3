package de.brelna.bluetooth.sdp;

import java.util.Map;
import java.util.TreeMap;
import javax.bluetooth.DataElement;
import javax.bluetooth.ServiceRecord;

/** A service record found on a remote device. */
public class RemoteServiceRecord implements ServiceRecord {
  private final String address;
  private final Map<Integer, DataElement> attributes = new TreeMap<Integer, DataElement>();

  public RemoteServiceRecord(String address) {
    this.address = address;
  }

  public String getAddress() {
    return address;
  }

  public synchronized DataElement getAttributeValue(int attrID) {
    return attributes.get(attrID);
  }

  public synchronized int[] getAttributeIDs() {
    int[] ids = new int[attributes.size()];
    int i = 0;
    for (Integer id : attributes.keySet()) ids[i++] = id;
    return ids;
  }

  public synchronized boolean setAttributeValue(int attrID, DataElement attrValue) {
    if (attrID < 0 || attrID > 0xFFFF) throw new IllegalArgumentException("attribute id " + attrID);
    if (attrValue == null) return attributes.remove(attrID) != null;
    attributes.put(attrID, attrValue);
    return true;
  }

  /**
   * A record found by the desktop stack, from its SDP encoding: null when the bytes are no
   * record or the record lacks one of the UUIDs; otherwise with the attributes asked for (all
   * when no ids are given).
   */
  public static ServiceRecord createServiceRecord(String address, byte[][] uuids, int[] attributeIds, byte[] bytes) {
    DataElement all;
    try {
      all = new DataElement(bytes);
    } catch (RuntimeException e) {
      return null;
    }
    if (all.getDataType() != DataElement.DATSEQ) return null;
    java.util.Vector<DataElement> items = all.elements();
    if (items.size() % 2 != 0) return null;
    RemoteServiceRecord record = new RemoteServiceRecord(address);
    java.util.Map<Integer, DataElement> found = new TreeMap<Integer, DataElement>();
    for (int i = 0; i < items.size(); i += 2) {
      DataElement id = items.get(i);
      if (id.getDataType() != DataElement.U_INT_2) return null;
      found.put((int) id.getLong(), items.get(i + 1));
    }
    if (uuids != null) {
      for (byte[] uuid : uuids) {
        boolean present = false;
        for (DataElement value : found.values()) present = present || contains(value, uuid);
        if (!present) return null;
      }
    }
    for (Map.Entry<Integer, DataElement> entry : found.entrySet()) {
      boolean wanted = attributeIds == null || attributeIds.length == 0 || entry.getKey() <= 4;
      if (attributeIds != null) for (int id : attributeIds) wanted = wanted || id == entry.getKey();
      if (wanted) record.setAttributeValue(entry.getKey(), entry.getValue());
    }
    return record;
  }

  private static boolean contains(DataElement element, byte[] uuid) {
    if (element.getDataType() == DataElement.UUID) {
      return java.util.Arrays.equals(((javax.bluetooth.UUID) element.getValue()).toByteArray128(), uuid);
    }
    if (element.getDataType() == DataElement.DATSEQ || element.getDataType() == DataElement.DATALT) {
      for (DataElement item : element.elements()) if (contains(item, uuid)) return true;
    }
    return false;
  }

  public String toString() {
    return "RemoteServiceRecord " + address + " " + attributes;
  }
}
