// The simulated air that the substitute Bluetooth stacks share: the local radio, the remote
// devices in range with their names, classes, responses and service records, and what
// inquiries, discoveries and the stack itself do. Not part of any device API: the stack
// substitutes (Widcomm, and later the desktop stacks) build on it.
//
// The air comes from <device root>/bluetooth/air.txt (read again whenever it changes) unless
// a test has configured it through the control interface (vork/radio_control.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vork::radio {

// ---- Service records -------------------------------------------------------------------------
enum class ElementType { UInt, Int, Uuid, Text, Bool, Sequence };

// One SDP data element. Numbers and 2- or 4-byte UUIDs are in `number`; 16-byte UUIDs and
// texts are in `bytes` (UUIDs most significant byte first); sequences hold `items`.
struct Element {
  ElementType type = ElementType::UInt;
  unsigned size = 0;  // bytes of the value (1, 2, 4, 8 or 16; the text length; 1 for a bool)
  uint64_t number = 0;
  std::vector<uint8_t> bytes;
  std::vector<Element> items;
};

struct Attribute {
  uint16_t id = 0;
  Element value;
};

// Attributes sorted by id, each id once.
struct ServiceRecord {
  std::vector<Attribute> attributes;
  // The attribute with this id, or null.
  const Attribute* find(uint16_t id) const;
};

// ---- Devices and the air ---------------------------------------------------------------------
struct Address {
  uint8_t bytes[6] = {0, 0, 0, 0, 0, 0};  // most significant first
  bool operator==(const Address& other) const;
};

// ---- Links: what a scripted peer does ---------------------------------------------------------
enum class LinkKind { L2cap = 0, Rfcomm = 1 };

// One thing a scripted peer does on a link. Times are device milliseconds after the link came up.
struct PeerAction {
  enum Kind { Echo, Send, Answer, Stall, DropBytes, DropAt } kind = Echo;
  unsigned atMs = 0;            // Send, Stall, DropAt
  unsigned forMs = 0;           // Stall: how long (0: for good)
  uint64_t count = 0;           // DropBytes: after this many bytes received
  std::vector<uint8_t> bytes;   // Send: the bytes; Answer: the reply
  std::string request;          // Answer: the line (without its end) that is answered
};

// An RFCOMM channel or L2CAP PSM of a device: whether a connect to it is accepted, after how
// long, and what the peer then does.
struct PeerPort {
  LinkKind kind = LinkKind::Rfcomm;
  unsigned port = 0;
  bool accept = true;
  unsigned afterMs = 20;
  unsigned mtu = 672;  // the peer's MTU (L2CAP)
  std::vector<PeerAction> actions;
};

// The device connects to a local service's channel or PSM this long after the service began to
// listen, and then acts as given.
struct IncomingLink {
  LinkKind kind = LinkKind::Rfcomm;
  unsigned port = 0;
  unsigned afterMs = 100;
  unsigned mtu = 672;
  std::vector<PeerAction> actions;
};

struct Device {
  Address address;
  std::string name;
  uint8_t deviceClass[3] = {0, 0, 0};
  unsigned firstResponseMs = 100;  // device milliseconds after the inquiry started
  unsigned responses = 1;          // how often it answers one inquiry
  unsigned intervalMs = 100;       // between its answers
  bool linked = false;             // a link exists (connection statistics available)
  int32_t rssi = 0;                // signal strength the stack reports for the link
  std::vector<std::shared_ptr<const ServiceRecord>> records;
  std::vector<PeerPort> ports;
  std::vector<IncomingLink> incoming;
  bool hasPin = false;  // without a PIN every PIN is taken
  std::string pin;
  bool bonded = false;  // bonded with the local device from the start
  bool live = false;    // another process's radio on the same air (links are real streams to it)
  const PeerPort* findPort(LinkKind kind, unsigned port) const;
};

enum class Outcome { Complete, Fail, Never };

enum StackStatus { StatusDown = 0, StatusUp = 1, StatusError = 2, StatusUnloaded = 3, StatusReloaded = 4 };

struct Air {
  Address localAddress;
  std::string localName = "Pocket PC";
  Outcome inquiry = Outcome::Complete;
  unsigned inquiryMs = 500;  // an inquiry completes this long after its start
  Outcome discovery = Outcome::Complete;
  unsigned discoveryMs = 50;  // a discovery completes this long after its start
  int status = StatusUp;
  std::vector<Device> devices;
  const Device* find(const Address& address) const;
};

// Parses the air's text form. Lines that cannot be read are reported through `problems` (one
// text per line, with its line number) and skipped.
Air parseAir(const std::string& text, std::vector<std::string>* problems);

// The current air (reads the file again when it changed).
std::shared_ptr<const Air> currentAir();

// ---- Activities ------------------------------------------------------------------------------
// An inquiry or discovery runs on a thread of its own (the stack's thread) and calls back from
// there. stop() ends it: no callback runs after stop() returns, except when it is called from
// the activity's own callback.
struct Activity;
void stop(Activity* activity);  // also frees it; null is accepted

struct InquiryCallbacks {
  std::function<void(const Device&)> responded;
  std::function<void(bool success, int responses)> completed;
};
// Null when the air makes inquiries fail to start.
Activity* startInquiry(InquiryCallbacks callbacks);

// Records found by a discovery of the address (none when no such device is in the air).
typedef std::vector<std::shared_ptr<const ServiceRecord>> Records;
// Null when the air makes discoveries fail to start.
Activity* startDiscovery(const Address& address, std::function<void(const Records&)> completed);

// ---- Stack status ----------------------------------------------------------------------------
// Status changes are delivered on the radio's own status thread, one at a time.
int subscribeStatus(std::function<void(int status)> changed);
// After it returns the callback is no longer running (unless called from within it).
void unsubscribeStatus(int subscription);

// ---- Links ---------------------------------------------------------------------------------
// A link is a stream (RFCOMM) or a packet stream (L2CAP) between the local radio and a peer: a
// scripted peer of the air running on a thread of its own, or another process's radio. The link
// calls its handlers on a thread of its own (the stack's thread), one at a time.
struct Link;

struct LinkHandlers {
  std::function<void(const uint8_t* data, size_t length)> received;
  // Every byte handed to send() left the local queue; `writes` is how many sends that were.
  std::function<void(int writes)> sent;
  std::function<void(bool congested)> congestion;
  std::function<void()> ended;  // once: the peer closed the link or it failed
};

// Starts the link's thread with the handlers (once per link). A held link delivers nothing until
// release(), so that its owner can announce the link first; closeLink works either way.
void attach(Link* link, LinkHandlers handlers, bool held = false);
void release(Link* link);
// Offers the bytes without blocking. Answers how many were taken (0 when the queue is full:
// the congestion handler hears of it), or -1 when the link is down. A packet link takes a packet
// whole or not at all.
long send(Link* link, const uint8_t* data, size_t length);
// The peer's address and MTU.
Address remoteAddress(const Link* link);
unsigned remoteMtu(const Link* link);
// Closes the link and frees it. No handler runs after it returns, except when it is called
// from a handler of the link itself. Null is accepted.
void closeLink(Link* link);

// Whether a connect to the address can start at all (the device is in the air).
bool reachable(const Address& address);
// Connects to the device's channel or PSM. `done` runs on a radio thread with the link, or with
// null when the peer refused or went. stop() on the result cancels it (a link made but not yet
// handed over is closed).
Activity* connect(const Address& address, LinkKind kind, unsigned port, unsigned mtu,
                  std::function<void(Link* link)> done);

// Listens on a local channel or PSM; each incoming link is handed to `incoming` on a radio
// thread (the handler takes the link, or closes it). Scripted peers of the air that connect to
// the port are started when listening starts. Null when the port is already listened on.
struct Listening;
Listening* listen(LinkKind kind, unsigned port, unsigned mtu, std::function<void(Link* link)> incoming);
// After it returns `incoming` is no longer running (unless called from within it).
void stopListening(Listening* listening);

// ---- The local radio's published records and bonds -----------------------------------------------
// Publishes (or, with a null record, withdraws) a local record under the id; other processes on
// the same air find them through discoveries of the local device.
void publish(int id, std::shared_ptr<const ServiceRecord> record);
int newRecordId();
std::vector<std::shared_ptr<const ServiceRecord>> publishedRecords();
// Registers the local radio on the air folder so that other processes find it (done by an
// opened stack).
void announce();
// The text form of a record ("service" and "attribute" lines).
std::string recordText(const ServiceRecord& record);

// ---- Counters for tests ----------------------------------------------------------------------
void count(const char* what);
long counter(const char* what);

}  // namespace vork::radio
