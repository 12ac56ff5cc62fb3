package de.brelna.bluetooth.sdp;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import javax.bluetooth.DataElement;
import javax.bluetooth.ServiceRecord;
import javax.bluetooth.UUID;

/**
 * A service this device offers. Its protocol descriptor list (attribute 4) follows the channel:
 * L2CAP with the PSM, or L2CAP and RFCOMM with the channel number. Every call the natives make
 * is noted in order, for callers that want to see it.
 */
public class LocalServiceRecord implements ServiceRecord {
  public static final short L2CAP = 0;
  public static final short RFCOMM = 1;

  private final short protocol;
  private final UUID[] classes;
  private int channel;
  private final Map<Integer, DataElement> attributes = new TreeMap<Integer, DataElement>();
  private final List<String> calls = Collections.synchronizedList(new ArrayList<String>());

  public LocalServiceRecord(short protocol, int channel, UUID[] classes, String name) {
    this.protocol = protocol;
    this.classes = classes.clone();
    this.channel = channel;
    DataElement list = new DataElement(DataElement.DATSEQ);
    for (UUID uuid : classes) list.addElement(new DataElement(DataElement.UUID, uuid));
    attributes.put(1, list);
    if (name != null) attributes.put(0x100, new DataElement(DataElement.STRING, name));
    updateProtocolList();
  }

  private void updateProtocolList() {
    DataElement list = new DataElement(DataElement.DATSEQ);
    DataElement l2cap = new DataElement(DataElement.DATSEQ);
    l2cap.addElement(new DataElement(DataElement.UUID, new UUID(0x0100)));
    if (protocol == L2CAP) l2cap.addElement(new DataElement(DataElement.U_INT_2, channel));
    list.addElement(l2cap);
    if (protocol != L2CAP) {
      DataElement rfcomm = new DataElement(DataElement.DATSEQ);
      rfcomm.addElement(new DataElement(DataElement.UUID, new UUID(0x0003)));
      rfcomm.addElement(new DataElement(DataElement.U_INT_1, channel & 0xFF));
      list.addElement(rfcomm);
    }
    attributes.put(4, list);
  }

  public List<String> calls() {
    synchronized (calls) {
      return new ArrayList<String>(calls);
    }
  }

  public UUID[] getServiceClassIDList() {
    calls.add("getServiceClassIDList");
    return classes.clone();
  }

  public synchronized int[] getAttributeIDs() {
    calls.add("getAttributeIDs");
    int[] ids = new int[attributes.size()];
    int i = 0;
    for (Integer id : attributes.keySet()) ids[i++] = id;
    return ids;
  }

  public synchronized DataElement getAttributeValue(int attrID) {
    calls.add("getAttributeValue " + attrID);
    return attributes.get(attrID);
  }

  public synchronized boolean setAttributeValue(int attrID, DataElement attrValue) {
    if (attrValue == null) return attributes.remove(attrID) != null;
    attributes.put(attrID, attrValue);
    return true;
  }

  public synchronized void updateChannelNumber(int channel) {
    calls.add("updateChannelNumber " + channel);
    this.channel = channel;
    updateProtocolList();
  }

  public synchronized int getChannelNumber() {
    calls.add("getChannelNumber");
    return channel;
  }

  public short getProtocol() {
    calls.add("getProtocol");
    return protocol;
  }
}
