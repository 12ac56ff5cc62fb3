// The air's text form and where the current air comes from (the file or the control interface).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "radio_internal.h"
#include "vork/radio.h"
#include "vork/radio_control.h"
#include "vork/text.h"

namespace vork::radio {

// Equality compares the six address bytes in order and nothing else, so two devices with the same
// bytes are the same device whatever their names.
bool Address::operator==(const Address& other) const {
  return std::equal(bytes, bytes + 6, other.bytes);
}

// Binary search that relies on attributes being sorted by ascending id. The attribute line in
// parseLine keeps that order by inserting at the lower bound and refusing repeated ids. The
// pointer returned points into the vector and stays valid only while the list is unchanged.
const Attribute* ServiceRecord::find(uint16_t id) const {
  auto at = std::lower_bound(attributes.begin(), attributes.end(), id,
                             [](const Attribute& a, uint16_t wanted) { return a.id < wanted; });
  return at != attributes.end() && at->id == id ? &*at : nullptr;
}

// Linear scan answering the first port of that kind and number. A port line refuses a kind and
// number its device already has, so parsed devices hold at most one match.
const PeerPort* Device::findPort(LinkKind kind, unsigned port) const {
  for (const PeerPort& candidate : ports)
    if (candidate.kind == kind && candidate.port == port) return &candidate;
  return nullptr;
}

// Linear scan answering the first device with the address. A device line refuses an address
// already given, so a parsed air holds at most one match.
const Device* Air::find(const Address& address) const {
  for (const Device& device : devices)
    if (device.address == address) return &device;
  return nullptr;
}

namespace {

// ---- Reading the text form -------------------------------------------------------------------

struct Token {
  // Text after quotes and escapes are removed. Characters outside and inside quotes join into one
  // token, so text:"a b" gives the single token text:a b, which is how element values hold blanks.
  std::string text;
  bool quoted = false;  // the token was (or ended in) a quoted string
};

// Declared ahead because tokenize decodes \xHH escapes before the definition below.
bool hexValue(char c, unsigned& v);

// Splits a line into tokens: blanks separate, "(" and ")" stand alone, "..." quotes (with \",
// \\ and \xHH), and # starts a comment.
bool tokenize(const std::string& line, std::vector<Token>& tokens, std::string& problem) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    // A # outside quotes ends the line. Inside quotes the inner loop consumes it, so "#1" stays
    // text.
    if (c == '#') break;
    if (c == '(' || c == ')') {
      tokens.push_back({std::string(1, c), false});
      ++i;
      continue;
    }
    Token token;
    while (i < line.size()) {
      c = line[i];
      // An unquoted token also ends at a parenthesis, so (u8:1) splits into three tokens without
      // blanks around the element.
      if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')') break;
      if (c == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
          c = line[i++];
          if (c == '"') { closed = true; break; }
          if (c == '\\' && i < line.size()) {
            c = line[i++];
            unsigned high, low;
            // \xHH is the byte HH (names in another code page, for instance).
            if (c == 'x' && i + 1 < line.size() && hexValue(line[i], high) && hexValue(line[i + 1], low)) {
              c = static_cast<char>(high << 4 | low);
              i += 2;
            } else if (c == 'r') {
              c = '\r';
            } else if (c == 'n') {
              c = '\n';
            } else if (c == 't') {
              c = '\t';
            }
          }
          token.text += c;
        }
        // A quote still open at the end of the line rejects the whole line, and no tokens from it
        // are used.
        if (!closed) { problem = "unterminated quote"; return false; }
        token.quoted = true;
        // Going on with the same token lets characters after the closing quote join it, as in
        // name"a"b giving nameab.
        continue;
      }
      token.text += c;
      ++i;
    }
    tokens.push_back(token);
  }
  return true;
}

// Base 0 accepts 0x hex, a leading 0 for octal, and decimal. Text without a minus goes through
// strtoull, so values up to 2^64-1 pass and are reinterpreted: 0xFFFFFFFFFFFFFFFF becomes -1.
// errno is cleared first because the conversions only set it on overflow. end must reach the
// terminator, so trailing text such as 12ms fails.
bool parseNumber(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  bool negative = text[0] == '-';
  if (negative) {
    long long v = std::strtoll(text.c_str(), &end, 0);
    value = v;
  } else {
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    value = static_cast<int64_t>(v);
  }
  return errno == 0 && end && *end == 0;
}

bool parseUnsigned(const std::string& text, unsigned& value) {
  int64_t v;
  // The bound keeps the value within what an int holds. Text above 2^63 turns negative in
  // parseNumber and is refused by the v < 0 test.
  if (!parseNumber(text, v) || v < 0 || v > 0x7FFFFFFF) return false;
  value = static_cast<unsigned>(v);
  return true;
}

bool hexValue(char c, unsigned& v) {
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  else return false;
  return true;
}

// Hex digits (other characters given in `skip` are ignored) into exactly `count` bytes.
bool parseHexBytes(const std::string& text, size_t count, const char* skip, uint8_t* out) {
  size_t n = 0;
  unsigned high = 0;
  bool half = false;
  for (char c : text) {
    unsigned v;
    // strchr also finds the terminator of skip when c is NUL. The c test keeps a NUL byte from
    // counting as a skipped character.
    if (std::strchr(skip, c) && c) continue;
    if (!hexValue(c, v)) return false;
    if (!half) { high = v; half = true; continue; }
    if (n == count) return false;
    out[n++] = static_cast<uint8_t>(high << 4 | v);
    half = false;
  }
  return !half && n == count;
}

bool parseAddressText(const std::string& text, Address& address) {
  // The expected form is six hex pairs joined by colons, as in 00:11:22:33:44:55. That is 17
  // characters with colons at 2, 5, 8, 11 and 14, and parseHexBytes then requires all other
  // characters to be hex.
  if (text.size() != 17) return false;
  for (size_t i = 2; i < 17; i += 3)
    if (text[i] != ':') return false;
  return parseHexBytes(text, 6, ":", address.bytes);
}

// Reads one element starting at tokens[i] and leaves i just past it, recursing into sequences. A
// "(" seen at depth above 16 fails, which allows up to 17 nested levels. On failure, problem is
// set and element may be partly filled.
bool parseElement(const std::vector<Token>& tokens, size_t& i, Element& element, std::string& problem,
                  int depth = 0) {
  if (i >= tokens.size()) { problem = "element expected"; return false; }
  const Token& token = tokens[i++];
  // A quoted parenthesis is ordinary text. It goes on to the type lookup, so only bare parentheses
  // open and close sequences.
  if (token.text == "(" && !token.quoted) {
    if (depth > 16) { problem = "sequences nested too deep"; return false; }
    element.type = ElementType::Sequence;
    while (true) {
      if (i >= tokens.size()) { problem = "missing )"; return false; }
      if (tokens[i].text == ")" && !tokens[i].quoted) { ++i; return true; }
      Element item;
      if (!parseElement(tokens, i, item, problem, depth + 1)) return false;
      element.items.push_back(std::move(item));
    }
  }
  // Only the first colon separates the type, so text:a:b has the value a:b.
  size_t colon = token.text.find(':');
  if (colon == std::string::npos) { problem = "element without a type: " + token.text; return false; }
  std::string type = token.text.substr(0, colon);
  std::string value = token.text.substr(colon + 1);
  struct Sized { const char* name; ElementType type; unsigned size; };
  static const Sized numbers[] = {
      {"u8", ElementType::UInt, 1},  {"u16", ElementType::UInt, 2}, {"u32", ElementType::UInt, 4},
      {"u64", ElementType::UInt, 8}, {"i8", ElementType::Int, 1},   {"i16", ElementType::Int, 2},
      {"i32", ElementType::Int, 4},  {"i64", ElementType::Int, 8},  {"uuid16", ElementType::Uuid, 2},
      {"uuid32", ElementType::Uuid, 4}};
  for (const Sized& sized : numbers) {
    if (type != sized.name) continue;
    int64_t v;
    std::string digits = value;
    // UUID values are always hex: uuid16:110A is read as 0x110A. The uN and iN types keep base-0
    // rules, so u16:10 is ten.
    if (sized.type == ElementType::Uuid && digits.rfind("0x", 0) != 0) digits = "0x" + digits;
    if (!parseNumber(digits, v)) { problem = "bad number: " + value; return false; }
    element.type = sized.type;
    element.size = sized.size;
    // Values are cut to the element's width: u8:300 stores 300 & 0xFF = 44, and i8:-1 stores 0xFF.
    // Width 8 takes the full mask because shifting a 64-bit value by 64 is undefined.
    uint64_t mask = sized.size == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * sized.size)) - 1;
    element.number = static_cast<uint64_t>(v) & mask;
    return true;
  }
  if (type == "uuid128") {
    element.type = ElementType::Uuid;
    element.size = 16;
    element.bytes.resize(16);
    // Dashes may appear anywhere and are ignored, but exactly 32 hex digits must remain.
    if (!parseHexBytes(value, 16, "-", element.bytes.data())) { problem = "bad uuid128: " + value; return false; }
    return true;
  }
  if (type == "text") {
    element.type = ElementType::Text;
    // The text is stored as raw bytes with no terminator, and size is its byte count.
    element.bytes.assign(value.begin(), value.end());
    element.size = static_cast<unsigned>(value.size());
    return true;
  }
  if (type == "bool") {
    element.type = ElementType::Bool;
    element.size = 1;
    if (value == "true" || value == "1") element.number = 1;
    else if (value == "false" || value == "0") element.number = 0;
    else { problem = "bad bool: " + value; return false; }
    return true;
  }
  problem = "unknown element type: " + type;
  return false;
}

bool parseOutcome(const std::string& text, Outcome& outcome) {
  if (text == "complete") outcome = Outcome::Complete;
  else if (text == "fail") outcome = Outcome::Fail;
  else if (text == "never") outcome = Outcome::Never;
  else return false;
  return true;
}

bool parseKind(const std::string& text, LinkKind& kind) {
  if (text == "rfcomm") kind = LinkKind::Rfcomm;
  else if (text == "l2cap") kind = LinkKind::L2cap;
  else return false;
  return true;
}

// "[after ms] [mtu n]" from position i on.
bool parsePortOptions(const std::vector<Token>& t, size_t i, unsigned& afterMs, unsigned& mtu, std::string& problem) {
  for (; i < t.size(); i += 2) {
    const std::string& key = t[i].text;
    if (i + 1 >= t.size()) { problem = "value missing after " + key; return false; }
    unsigned* target = key == "after" ? &afterMs : key == "mtu" ? &mtu : nullptr;
    if (!target) { problem = "unknown word " + key; return false; }
    if (!parseUnsigned(t[i + 1].text, *target)) { problem = "bad value for " + key; return false; }
  }
  if (mtu == 0 || mtu > 0xFFFF) { problem = "mtu must be 1 to 65535"; return false; }
  return true;
}

// The bytes a send line gives: a quoted text, or "pattern n" (0, 1, ... 255, 0, ...).
bool parsePayload(const std::vector<Token>& t, size_t& i, std::vector<uint8_t>& bytes, std::string& problem) {
  // A quoted token is always taken as text, so a quoted "pattern" sends those seven letters.
  if (i < t.size() && t[i].quoted) {
    bytes.assign(t[i].text.begin(), t[i].text.end());
    ++i;
    return true;
  }
  unsigned n;
  if (i + 1 < t.size() && t[i].text == "pattern" && parseUnsigned(t[i + 1].text, n) && n <= (1u << 24)) {
    bytes.resize(n);
    // Byte k is k mod 256: pattern 300 ends with 0, 1, ... 43.
    for (unsigned k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(k);
    i += 2;
    return true;
  }
  problem = "send: \"text\" or pattern <n> expected";
  return false;
}

// Returns false with problem left empty when the first word names no action, so parseLine goes on
// to the other line kinds. It returns false with a problem when an action line is malformed. Every
// form must use up all tokens, so "echo now" fails as too many words.
bool parseAction(const std::vector<Token>& t, PeerAction& action, std::string& problem) {
  const std::string& word = t[0].text;
  size_t i = 1;
  // Reads an optional "at <ms>" at position i. When absent, target keeps its prior value.
  auto at = [&](unsigned& target) {
    if (i + 1 < t.size() && t[i].text == "at") {
      if (!parseUnsigned(t[i + 1].text, target)) { problem = word + ": bad time"; return false; }
      i += 2;
    }
    return true;
  };
  if (word == "echo") {
    action.kind = PeerAction::Echo;
  } else if (word == "send") {
    action.kind = PeerAction::Send;
    if (!parsePayload(t, i, action.bytes, problem) || !at(action.atMs)) return false;
  } else if (word == "answer") {
    action.kind = PeerAction::Answer;
    if (t.size() != 3 || !t[1].quoted || !t[2].quoted) { problem = "answer: \"request\" \"reply\" expected"; return false; }
    action.request = t[1].text;
    action.bytes.assign(t[2].text.begin(), t[2].text.end());
    i = 3;
  } else if (word == "stall") {
    action.kind = PeerAction::Stall;
    if (!at(action.atMs)) return false;
    if (i + 1 < t.size() && t[i].text == "for") {
      if (!parseUnsigned(t[i + 1].text, action.forMs)) { problem = "stall: bad time"; return false; }
      i += 2;
    }
  } else if (word == "drop") {
    if (t.size() != 3) { problem = "drop: bytes <n> or at <ms> expected"; return false; }
    unsigned n;
    if (!parseUnsigned(t[2].text, n)) { problem = "drop: bad number"; return false; }
    if (t[1].text == "bytes") { action.kind = PeerAction::DropBytes; action.count = n; }
    else if (t[1].text == "at") { action.kind = PeerAction::DropAt; action.atMs = n; }
    else { problem = "drop: bytes <n> or at <ms> expected"; return false; }
    i = 3;
  } else {
    return false;
  }
  if (i != t.size()) { problem = word + ": too many words"; return false; }
  return true;
}

// Handles one tokenized line, using the three cursors for context. lastDevice points to the device
// later lines attach to. lastRecord points to the service that attribute lines fill. lastActions
// points to the action list of the latest rfcomm, l2cap or incoming line. Each cursor is re-aimed
// before the vector it points into can be changed by later lines.
bool parseLine(const std::vector<Token>& t, Air& air, Device** lastDevice, ServiceRecord** lastRecord,
               std::vector<PeerAction>** lastActions, std::string& problem) {
  const std::string& word = t[0].text;
  LinkKind kind;
  if ((word == "rfcomm" || word == "l2cap") && parseKind(word, kind)) {
    *lastActions = nullptr;
    if (!*lastDevice) { problem = word + ": no device before it"; return false; }
    PeerPort port;
    port.kind = kind;
    // The channel or PSM must be 1 to 65535. After it, accept or refuse is required, then optional
    // after and mtu pairs.
    if (t.size() < 3 || !parseUnsigned(t[1].text, port.port) || port.port == 0 || port.port > 0xFFFF) {
      problem = word + ": channel or PSM expected";
      return false;
    }
    if (t[2].text == "accept") port.accept = true;
    else if (t[2].text == "refuse") port.accept = false;
    else { problem = word + ": accept or refuse expected"; return false; }
    if (!parsePortOptions(t, 3, port.afterMs, port.mtu, problem)) { problem = word + ": " + problem; return false; }
    if ((*lastDevice)->findPort(kind, port.port)) { problem = word + ": given twice"; return false; }
    (*lastDevice)->ports.push_back(std::move(port));
    *lastActions = &(*lastDevice)->ports.back().actions;
    return true;
  }
  if (word == "incoming") {
    *lastActions = nullptr;
    if (!*lastDevice) { problem = "incoming: no device before it"; return false; }
    IncomingLink link;
    if (t.size() < 3 || !parseKind(t[1].text, link.kind) || !parseUnsigned(t[2].text, link.port) || link.port == 0 ||
        link.port > 0xFFFF) {
      problem = "incoming: rfcomm|l2cap <channel or PSM> expected";
      return false;
    }
    if (!parsePortOptions(t, 3, link.afterMs, link.mtu, problem)) { problem = "incoming: " + problem; return false; }
    (*lastDevice)->incoming.push_back(std::move(link));
    *lastActions = &(*lastDevice)->incoming.back().actions;
    return true;
  }
  if (word == "pin" || word == "bonded") {
    *lastActions = nullptr;
    if (!*lastDevice) { problem = word + ": no device before it"; return false; }
    if (word == "bonded") {
      if (t.size() != 1) { problem = "bonded: no words expected"; return false; }
      (*lastDevice)->bonded = true;
      return true;
    }
    if (t.size() != 2) { problem = "pin: one PIN expected"; return false; }
    (*lastDevice)->hasPin = true;
    (*lastDevice)->pin = t[1].text;
    return true;
  }
  {
    PeerAction action;
    std::string actionProblem;
    if (parseAction(t, action, actionProblem)) {
      if (!*lastActions) { problem = word + ": no rfcomm, l2cap or incoming line before it"; return false; }
      (*lastActions)->push_back(std::move(action));
      return true;
    }
    if (!actionProblem.empty()) { problem = actionProblem; return false; }
  }
  // An attribute line leaves the action target in place. Every other line reaching here clears it,
  // so a send after a service line is refused.
  if (word != "attribute") *lastActions = nullptr;
  if (word == "local") {
    if (t.size() < 2 || !parseAddressText(t[1].text, air.localAddress)) { problem = "local: address expected"; return false; }
    // The third token is taken as the name whether quoted or not. It is stored before the word
    // count is checked.
    if (t.size() > 2) air.localName = t[2].text;
    // A comma expression sets the problem and yields false when more than three tokens were given.
    return t.size() <= 3 || (problem = "local: too many words", false);
  }
  if (word == "inquiry" || word == "discovery") {
    Outcome outcome;
    // Starting from the current time means a line without a time keeps the earlier one, or the Air
    // default.
    unsigned ms = word == "inquiry" ? air.inquiryMs : air.discoveryMs;
    if (t.size() < 2 || !parseOutcome(t[1].text, outcome)) { problem = word + ": complete, fail or never expected"; return false; }
    if (t.size() > 2 && !parseUnsigned(t[2].text, ms)) { problem = word + ": bad time"; return false; }
    if (word == "inquiry") { air.inquiry = outcome; air.inquiryMs = ms; }
    else { air.discovery = outcome; air.discoveryMs = ms; }
    return true;
  }
  if (word == "status") {
    // The names stand for 0 to 4 in the order the control header lists. Plain numbers 0 to 999 are
    // also accepted.
    static const char* names[] = {"down", "up", "error", "unloaded", "reloaded"};
    if (t.size() != 2) { problem = "status: one word expected"; return false; }
    for (int i = 0; i < 5; ++i)
      if (t[1].text == names[i]) { air.status = i; return true; }
    int64_t v;
    if (parseNumber(t[1].text, v) && v >= 0 && v < 1000) { air.status = static_cast<int>(v); return true; }
    problem = "status: unknown status " + t[1].text;
    return false;
  }
  if (word == "device") {
    Device device;
    if (t.size() < 2 || !parseAddressText(t[1].text, device.address)) { problem = "device: address expected"; return false; }
    size_t i = 2;
    // Only a quoted token right after the address is taken as the name. An unquoted word there is
    // read as a key.
    if (i < t.size() && t[i].quoted) device.name = t[i++].text;
    while (i < t.size()) {
      const std::string& key = t[i].text;
      if (i + 1 >= t.size()) { problem = "device: value missing after " + key; return false; }
      const std::string& value = t[i + 1].text;
      bool ok;
      if (key == "name") { device.name = value; ok = true; }
      else if (key == "class") ok = value.size() == 6 && parseHexBytes(value, 3, "", device.deviceClass);
      else if (key == "after") ok = parseUnsigned(value, device.firstResponseMs);
      else if (key == "responses") ok = parseUnsigned(value, device.responses);
      else if (key == "every") ok = parseUnsigned(value, device.intervalMs);
      else if (key == "rssi") {
        int64_t v;
        ok = parseNumber(value, v) && v >= INT32_MIN && v <= INT32_MAX;
        // The cast runs even when the parse failed, but the line then fails below and the device
        // is discarded.
        device.rssi = static_cast<int32_t>(v);
        device.linked = ok;
      } else { problem = "device: unknown word " + key; return false; }
      if (!ok) { problem = "device: bad value for " + key + ": " + value; return false; }
      i += 2;
    }
    // The device is checked only once it is fully built, so a repeated address fails after its
    // options were read.
    if (air.find(device.address)) { problem = "device: address given twice"; return false; }
    air.devices.push_back(std::move(device));
    *lastDevice = &air.devices.back();
    *lastRecord = nullptr;
    return true;
  }
  if (word == "service") {
    if (!*lastDevice) { problem = "service: no device before it"; return false; }
    if (t.size() != 1) { problem = "service: no words expected"; return false; }
    // Records are held by shared pointer, so lastRecord stays valid when the device's records
    // vector grows.
    auto record = std::make_shared<ServiceRecord>();
    *lastRecord = record.get();
    (*lastDevice)->records.push_back(std::move(record));
    return true;
  }
  if (word == "attribute") {
    if (!*lastRecord) { problem = "attribute: no service before it"; return false; }
    int64_t id;
    if (t.size() < 3 || !parseNumber(t[1].text, id) || id < 0 || id > 0xFFFF) { problem = "attribute: id expected"; return false; }
    Attribute attribute;
    attribute.id = static_cast<uint16_t>(id);
    size_t i = 2;
    if (!parseElement(t, i, attribute.value, problem)) return false;
    if (i != t.size()) { problem = "attribute: one element expected (use ( ... ) for several)"; return false; }
    auto& list = (*lastRecord)->attributes;
    // Inserting at the lower bound keeps attributes sorted by id, which ServiceRecord::find needs.
    auto at = std::lower_bound(list.begin(), list.end(), attribute.id,
                               [](const Attribute& a, uint16_t wanted) { return a.id < wanted; });
    if (at != list.end() && at->id == attribute.id) { problem = "attribute: id given twice"; return false; }
    list.insert(at, std::move(attribute));
    return true;
  }
  problem = "unknown line: " + word;
  return false;
}

}  // namespace

// Lines are numbered from 1, blank and comment lines included, so the numbers in problems match
// the text. A failed line is skipped and later lines are still read. The cursors keep their
// earlier targets, so after a refused device line, the port lines that follow attach to the
// previous device.
Air parseAir(const std::string& text, std::vector<std::string>* problems) {
  Air air;
  Device* lastDevice = nullptr;
  ServiceRecord* lastRecord = nullptr;
  std::vector<PeerAction>* lastActions = nullptr;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::vector<Token> tokens;
    std::string problem;
    // Removing a trailing carriage return lets files with CRLF endings parse the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool ok = tokenize(line, tokens, problem);
    if (ok && tokens.empty()) continue;
    // Only a device line adds to the devices (and then points lastDevice at the new one).
    if (ok) ok = parseLine(tokens, air, &lastDevice, &lastRecord, &lastActions, problem);
    if (!ok && problems) problems->push_back("line " + std::to_string(number) + ": " + problem);
  }
  return air;
}

// ---- The current air -------------------------------------------------------------------------

namespace {

// The current air with where it came from. controlled means VorkRadio_Configure set it and the
// file is ignored. fileSeen, mtime, size and inode identify the file as last read, so that
// unchanged files are not parsed again.
struct AirState {
  std::mutex lock;
  std::shared_ptr<const Air> air = std::make_shared<Air>();
  bool controlled = false;
  bool fileSeen = false;
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
};

AirState& airState() {
  static AirState* state = new AirState;  // lives as long as the stack threads may use it
  return *state;
}

// Writes one stderr line per problem, prefixed with the source, such as the file path or "air".
void reportProblems(const char* source, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) std::fprintf(stderr, "%s: %s\n", source, problem.c_str());
}

}  // namespace

std::string airFilePath() { return deviceRoot() + "/bluetooth/air.txt"; }

// Returns the shared air and never changes it in place. When the file governs, the file is stat-ed
// on each call and parsed again only if its existence, modification time to the nanosecond, size
// or inode differs. A missing file yields an empty default Air. A changed status is handed to
// queueStatus after the lock is released.
std::shared_ptr<const Air> currentAir() {
  AirState& state = airState();
  std::shared_ptr<const Air> air;
  int newStatus = -1;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.controlled) {
      std::string path = airFilePath();
      struct stat info {};
      bool exists = ::stat(path.c_str(), &info) == 0;
      bool changed = exists != state.fileSeen ||
                     (exists && (info.st_mtim.tv_sec != state.mtime.tv_sec ||
                                 info.st_mtim.tv_nsec != state.mtime.tv_nsec ||
                                 info.st_size != state.size || info.st_ino != state.inode));
      if (changed) {
        Air fresh;
        if (exists) {
          std::ifstream file(path, std::ios::binary);
          std::stringstream text;
          text << file.rdbuf();
          std::vector<std::string> problems;
          fresh = parseAir(text.str(), &problems);
          reportProblems(path.c_str(), problems);
          // The file identity is recorded only when the file exists. After removal, fileSeen alone
          // marks the change, and a later file with any identity counts as new.
          state.mtime = info.st_mtim;
          state.size = info.st_size;
          state.inode = info.st_ino;
        }
        state.fileSeen = exists;
        if (fresh.status != state.air->status) newStatus = fresh.status;
        state.air = std::make_shared<const Air>(std::move(fresh));
      }
    }
    air = state.air;
  }
  if (newStatus >= 0) queueStatus(newStatus);
  // Other processes' radios on the same air join the scripted devices.
  auto merged = std::make_shared<Air>(*air);
  addLiveRadios(*merged);
  if (merged->devices.size() != air->devices.size()) return merged;
  return air;
}

namespace {

// Appends the element in the form parseElement reads. Integers are written as masked hex, so i8
// holding 0xFF gives i8:0xFF, which parses back to the same bits. Text escapes quotes,
// backslashes, control characters and bytes from 0x7F upward as the tokenizer expects. UUID128
// dashes fall after bytes 4, 6, 8 and 10, giving 8-4-4-4-12 digits.
void elementText(const Element& element, std::string& out) {
  char number[64];
  switch (element.type) {
    case ElementType::Sequence:
      out += "(";
      for (const Element& item : element.items) {
        out += " ";
        elementText(item, out);
      }
      out += " )";
      return;
    case ElementType::UInt:
    case ElementType::Int: {
      const char* prefix = element.type == ElementType::UInt ? "u" : "i";
      // A size of 0 is written as 8 bits, so the label always names a width.
      unsigned bits = element.size == 16 ? 64 : 8 * (element.size ? element.size : 1);
      std::snprintf(number, sizeof number, "%s%u:0x%llX", prefix, bits, static_cast<unsigned long long>(element.number));
      out += number;
      return;
    }
    case ElementType::Uuid:
      if (element.size == 16 && element.bytes.size() == 16) {
        out += "uuid128:";
        for (size_t i = 0; i < 16; ++i) {
          std::snprintf(number, sizeof number, "%02X", element.bytes[i]);
          out += number;
          if (i == 3 || i == 5 || i == 7 || i == 9) out += "-";
        }
      } else {
        // No 0x prefix is written; parseElement adds it back for uuid types.
        std::snprintf(number, sizeof number, "uuid%u:%llX", element.size == 4 ? 32 : 16,
                      static_cast<unsigned long long>(element.number));
        out += number;
      }
      return;
    case ElementType::Text:
      out += "text:\"";
      for (uint8_t c : element.bytes) {
        if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
        else if (c < 0x20 || c >= 0x7F) { std::snprintf(number, sizeof number, "\\x%02X", c); out += number; }
        else out += static_cast<char>(c);
      }
      out += "\"";
      return;
    case ElementType::Bool:
      out += element.number ? "bool:true" : "bool:false";
      return;
  }
}

}  // namespace

// Gives a "service" line followed by one attribute line per attribute in ascending id order. Ids
// are written as four hex digits, as in attribute 0x0100.
std::string recordText(const ServiceRecord& record) {
  std::string out = "service\n";
  for (const Attribute& attribute : record.attributes) {
    char id[32];
    std::snprintf(id, sizeof id, "attribute 0x%04X ", attribute.id);
    out += id;
    elementText(attribute.value, out);
    out += "\n";
  }
  return out;
}

}  // namespace vork::radio

using namespace vork::radio;

// Parses outside the lock, so stacks reading the air are not held up by it. A null text configures
// an empty air. Setting controlled stops currentAir from looking at the file until
// VorkRadio_UseFile is called. A status that differs from the previous air is queued after the
// lock is released.
extern "C" int VorkRadio_Configure(const char* text) {
  std::vector<std::string> problems;
  Air air = parseAir(text ? text : "", &problems);
  reportProblems("air", problems);
  AirState& state = airState();
  int newStatus = -1;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (air.status != state.air->status) newStatus = air.status;
    state.controlled = true;
    state.air = std::make_shared<const Air>(std::move(air));
  }
  if (newStatus >= 0) queueStatus(newStatus);
  return static_cast<int>(problems.size());
}

// Resets to an empty air and forgets the file identity. If the file exists, the next currentAir
// sees it as changed and reads it, comparing its status with the empty air's. If it does not, the
// empty air stays.
extern "C" void VorkRadio_UseFile() {
  AirState& state = airState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.controlled = false;
  state.fileSeen = false;
  state.size = -1;
  state.air = std::make_shared<Air>();
}
