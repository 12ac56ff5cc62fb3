// k5analyze: a command-line host tool for the remote analyzer agent. It connects to the agent
// over TCP or UDP, asks for information, starts and stops tracing and prints the trace as a
// timeline in text, CSV or JSON. Steps run in the order given; see usage().
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wire.h"

using namespace k5analyze;

namespace {

// Prints the option and step summary; main sends it to standard output for --help and exit code 0,
// and to standard error with exit code 2 for a bad or missing argument.
void usage(FILE* to) {
  fprintf(to,
          "usage: k5analyze [options] step...\n"
          "options:\n"
          "  --udp                talk UDP (default TCP)\n"
          "  --host ADDRESS       the device running the agent (default 127.0.0.1)\n"
          "  --port N             the agent's target port (default 4820)\n"
          "  --format text|csv|json\n"
          "  --output FILE        write the trace and replies there (default standard output)\n"
          "  --no-follow          do not follow a redirect to another host\n"
          "steps, in order:\n"
          "  connect | override | disconnect\n"
          "  info | threads | segments | spaces | images | stats\n"
          "  start[:key=value,...]  events=realtime+jni+class+threadswitch+user mode=network|memory\n"
          "                         size=BYTES trigger=immediate|pre|conditions pre=N start=COND stop=COND\n"
          "                         (a condition 0x80000000+T matches type T only, else any common bit)\n"
          "  receive[:SECONDS]      print trace data (default: until the agent stops or leaves)\n"
          "  flush                  ask for the current trace buffer\n"
          "  stop                   stop tracing and print what is left\n"
          "  dump                   ask for the memory ring and print it\n"
          "  sleep:SECONDS\n");
}

// The one session state that every step shares. fd is -1 while there is no socket. order starts as
// ByteOrder's default until a connection packet sets the device byte order that trace headers and
// records use. gone is set by nextPacket or a redirect and cleared by connectToAgent. stopSeen is
// set by handle.
struct Tool {
  bool udp = false;
  std::string host = "127.0.0.1";
  uint16_t port = 4820;
  Format format = Format::kText;
  bool follow = true;
  FILE* out = stdout;
  int fd = -1;
  sockaddr_in agent{};
  ByteOrder order;
  bool haveInfo = false;
  ConnectionInfo info{};
  // Built with text here only because options are not parsed yet; main replaces it with the chosen
  // format before any step runs.
  Timeline timeline{Format::kText};
  bool stopSeen = false;
  bool gone = false;  // the agent redirected us or closed the connection
  std::string redirectedTo;
};

// format must hold exactly one %s, since text is always passed as that one argument; stderr is
// flushed so status lines keep their order with trace output on stdout.
void status(const char* format, const std::string& text) {
  fprintf(stderr, "k5analyze: ");
  fprintf(stderr, format, text.c_str());
  fprintf(stderr, "\n");
  fflush(stderr);
}

// Deadlines in await and receive use the monotonic clock, so a change of the wall clock neither
// ends a wait early nor stretches it.
double monotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A dotted IPv4 address is taken as is; any other name goes through getaddrinfo restricted to
// IPv4, and the first result is used. Family and port are filled in even when the lookup fails and
// false is returned.
bool resolve(const std::string& host, uint16_t port, sockaddr_in* address) {
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// Each call starts a fresh socket and clears gone, so a reconnect after a redirect or a closed
// stream begins clean. UDP has no handshake: sendRequest addresses each datagram to tool.agent.
bool connectToAgent(Tool& tool) {
  if (tool.fd >= 0) close(tool.fd);
  tool.gone = false;
  if (!resolve(tool.host, tool.port, &tool.agent)) {
    status("cannot resolve %s", tool.host);
    return false;
  }
  tool.fd = socket(AF_INET, tool.udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (tool.fd < 0) return false;
  if (tool.udp) return true;
  // An agent that is just starting may not listen yet: a refused connection is tried again
  // for two seconds.
  int result = -1;
  // A new socket is made for each attempt after a refusal; 20 attempts with 100 ms sleeps give the
  // two seconds. Any error other than ECONNREFUSED ends the loop at once.
  for (int attempt = 0; attempt < 20; attempt++) {
    result = connect(tool.fd, reinterpret_cast<sockaddr*>(&tool.agent), sizeof tool.agent);
    if (result == 0 || errno != ECONNREFUSED) break;
    close(tool.fd);
    usleep(100000);
    tool.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (tool.fd < 0) return false;
  }
  if (result != 0) {
    status("cannot connect to %s", tool.host + ":" + std::to_string(tool.port) + ": " + strerror(errno));
    close(tool.fd);
    tool.fd = -1;
    return false;
  }
  int one = 1;
  // Requests are only 32 bytes; without TCP_NODELAY a small request could be held back instead of
  // being sent at once.
  setsockopt(tool.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// False when there is no socket or not every byte went out. MSG_NOSIGNAL makes a send on a
// connection the agent has closed return an error instead of raising SIGPIPE.
bool sendRequest(Tool& tool, const std::vector<uint8_t>& request) {
  if (tool.fd < 0) return false;
  ssize_t sent = tool.udp ? sendto(tool.fd, request.data(), request.size(), 0,
                                   reinterpret_cast<sockaddr*>(&tool.agent), sizeof tool.agent)
                          : send(tool.fd, request.data(), request.size(), MSG_NOSIGNAL);
  return sent == ssize_t(request.size());
}

// Each poll may wait the full millis, so the whole read can take longer than millis when bytes
// trickle in. recv returning 0 (peer closed) counts as failure, as do a timeout and an error.
bool readFully(int fd, uint8_t* to, size_t length, int millis) {
  size_t got = 0;
  while (got < length) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, millis) <= 0) return false;
    ssize_t n = recv(fd, to + got, length - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// The next packet; type 0 when nothing came in time, and tool.gone when the stream ended.
Packet nextPacket(Tool& tool, int millis) {
  if (tool.fd < 0) return Packet{};
  pollfd p{tool.fd, POLLIN, 0};
  // With nothing ready in time the result is an empty packet and gone stays false, which callers
  // treat as a quiet interval rather than as an end.
  if (poll(&p, 1, millis) <= 0) return Packet{};
  // On UDP one datagram is one packet: a 12-byte header followed by the payload. A datagram
  // shorter than the header is dropped without ending the session.
  if (tool.udp) {
    std::vector<uint8_t> datagram(65536);
    ssize_t got = recv(tool.fd, datagram.data(), datagram.size(), 0);
    if (got < 12) return Packet{};
    Packet packet = decodeHeader(datagram.data(), tool.order);
    packet.payload.assign(datagram.begin() + 12, datagram.begin() + got);
    return packet;
  }
  uint8_t header[12];
  if (!readFully(tool.fd, header, 12, millis)) {
    tool.gone = true;
    return Packet{};
  }
  Packet packet = decodeHeader(header, tool.order);
  // A header read in the wrong byte order, or out of step with the stream, can give a huge length;
  // above 1 MiB (1048576 bytes) the stream position can no longer be trusted, so the session ends.
  if (packet.length > (1u << 20)) {
    status("%s", "a packet too large to be real: giving up");
    tool.gone = true;
    return Packet{};
  }
  packet.payload.resize(packet.length);
  // The header is already consumed, so the payload gets its own fixed 5 seconds whatever millis
  // the caller gave.
  if (!readFully(tool.fd, packet.payload.data(), packet.length, 5000)) {
    tool.gone = true;
    return Packet{};
  }
  return packet;
}

// Flushing after each line lets a reader of the output file or pipe see trace lines as they
// arrive.
void printLine(Tool& tool, const std::string& line) {
  fprintf(tool.out, "%s\n", line.c_str());
  fflush(tool.out);
}

// Prints a packet and notes what it means for the session.
void handle(Tool& tool, const Packet& packet) {
  switch (packet.type) {
    case kConnection:
      // Connection info carries the device byte order, and every later trace header and record is
      // decoded with it.
      if (decodeConnectionInfo(packet, &tool.info)) {
        tool.haveInfo = true;
        tool.order.deviceLittleEndian = tool.info.littleEndian;
      }
      break;
    case kTraceData:
      // Record type 51 is the trace-stop record; receive uses stopSeen to know that tracing has
      // ended.
      for (const TraceRecord& record : decodeTraceRecords(packet, tool.order))
        if (record.type == 51) tool.stopSeen = true;
      for (const std::string& line : tool.timeline.add(decodeTraceRecords(packet, tool.order))) printLine(tool, line);
      break;
    case kRedirect:
      // The first four payload bytes are the IPv4 address the agent now serves. Setting gone ends
      // any running await or receive loop.
      if (packet.payload.size() >= 4) tool.redirectedTo = ipv4Text(packet.payload.data());
      tool.gone = true;
      for (const std::string& line : describeInformation(packet, tool.format)) printLine(tool, line);
      break;
    case kThreads:
      // Thread records are 228 bytes: a NUL-padded name in the first 64 bytes and a big-endian
      // handle at offset 128. Naming them here makes later timeline lines show the name instead of
      // #handle.
      for (size_t at = 0; at + 228 <= packet.payload.size(); at += 228) {
        const uint8_t* r = &packet.payload[at];
        uint32_t handle = (uint32_t(r[128]) << 24) | (uint32_t(r[129]) << 16) | (uint32_t(r[130]) << 8) | r[131];
        tool.timeline.nameThread(handle, std::string(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 64)));
      }
      for (const std::string& line : describeInformation(packet, tool.format)) printLine(tool, line);
      break;
    case kTriggerStop:
      tool.stopSeen = true;
      for (const std::string& line : describeInformation(packet, tool.format)) printLine(tool, line);
      break;
    default:
      for (const std::string& line : describeInformation(packet, tool.format)) printLine(tool, line);
      break;
  }
}

// Waits for a packet of the type, handling whatever comes before it.
bool await(Tool& tool, uint16_t type, int millis = 5000) {
  double deadline = monotonicSeconds() + millis / 1000.0;
  while (!tool.gone) {
    int left = int((deadline - monotonicSeconds()) * 1000);
    if (left <= 0) return false;
    Packet packet = nextPacket(tool, left);
    if (packet.type == 0) continue;
    handle(tool, packet);
    if (packet.type == type) return true;
  }
  return false;
}

// Receives until the time is up (seconds < 0: until the agent stops or leaves), or until a
// stop record when untilStop, or until quiet for a second when untilQuiet.
void receive(Tool& tool, double seconds, bool untilStop, bool untilQuiet) {
  // With seconds below 0 the deadline is never read and each poll waits a fixed 500 ms.
  double deadline = seconds < 0 ? 0 : monotonicSeconds() + seconds;
  // Cleared so that a stop seen during an earlier step cannot end this one at once.
  tool.stopSeen = false;
  double lastPacket = monotonicSeconds();
  while (!tool.gone) {
    int wait = 500;
    if (seconds >= 0) {
      wait = int((deadline - monotonicSeconds()) * 1000);
      if (wait <= 0) return;
      if (wait > 500) wait = 500;
    }
    // For a dump only a full second of silence ends the wait, so each poll waits one second.
    if (untilQuiet) wait = 1000;
    Packet packet = nextPacket(tool, wait);
    if (packet.type == 0) {
      // A stop in memory mode sends nothing: a quiet second ends the wait too.
      if (untilQuiet || (untilStop && (tool.stopSeen || monotonicSeconds() - lastPacket >= 1.0))) return;
      // An open-ended receive keeps going through quiet periods until a stop has been seen, and
      // then returns at the first empty poll.
      if (seconds < 0 && !untilStop && tool.stopSeen) return;
      continue;
    }
    // Only untilStop reads this; it measures the one-second silence from the last packet, or from
    // entry when nothing came.
    lastPacket = monotonicSeconds();
    handle(tool, packet);
  }
}

// Up to four hops: each one reconnects to tool.host, sends the connect (14) or override (15)
// request and looks only at the first packet within 5 seconds. A connection packet is success, and
// a redirect moves to the new host on the same port unless --no-follow. Anything else, or four
// redirects in a row, is failure.
bool connectStep(Tool& tool, uint8_t requestType) {
  for (int hop = 0; hop < 4; hop++) {
    if (!connectToAgent(tool)) return false;
    if (!sendRequest(tool, makeRequest(requestType))) return false;
    // Cleared so that the redirect status reports this hop's address, not one from an earlier hop.
    tool.redirectedTo.clear();
    Packet packet = nextPacket(tool, 5000);
    if (packet.type == kConnection) {
      handle(tool, packet);
      status("connected to %s", tool.host + ":" + std::to_string(tool.port) + ", agent build " + tool.info.build +
                                    ", buffer " + std::to_string(tool.info.bufferSize) + " bytes" +
                                    ((tool.info.flags & 0x02) ? ", tracing" : ""));
      return true;
    }
    if (packet.type != kRedirect) {
      status("%s", "no answer from the agent");
      return false;
    }
    handle(tool, packet);
    status("redirected: the agent is serving %s", tool.redirectedTo);
    if (!tool.follow) return false;
    tool.host = tool.redirectedTo;
  }
  return false;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal. Trailing characters and values over 32 bits
// are rejected; "-1" is turned by strtoull into a value above 0xFFFFFFFF, so it fails too.
bool parseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long number = strtoull(text.c_str(), &end, 0);
  if (*end || number > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Arguments are comma-separated key=value pairs applied in order, so a later key overrides an
// earlier one. An unknown key, or a known key with an unparsable value, falls through to the error
// branch.
bool parseStart(const std::string& arguments, StartParameters* p) {
  bool eventsGiven = false;
  size_t from = 0;
  while (from < arguments.size()) {
    size_t comma = arguments.find(',', from);
    std::string pair = arguments.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    from = comma == std::string::npos ? arguments.size() : comma + 1;
    size_t equals = pair.find('=');
    std::string key = pair.substr(0, equals), value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    if (key == "events") {
      // The first events= clears the masks so the listed events replace the defaults, and a later
      // events= adds to them. For example mask=0x10,events=jni ends with a record mask of 0x18,
      // because events clears the 0x10 first.
      if (!eventsGiven) p->masks = TraceMasks{};
      eventsGiven = true;
      size_t at = 0;
      // The test is <= so that an empty value yields one empty word, which addEvents rejects. For
      // "jni+class" the words are "jni" and then "class".
      while (at <= value.size()) {
        size_t plus = value.find('+', at);
        std::string word = value.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        if (!addEvents(&p->masks, word)) {
          status("unknown event type %s", word);
          return false;
        }
        if (plus == std::string::npos) break;
        at = plus + 1;
      }
    } else if (key == "mode" && (value == "memory" || value == "network")) {
      p->memoryMode = value == "memory";
    } else if (key == "size" && parseNumber(value, &p->memoryBytes)) {
      p->memoryMode = true;
    } else if (key == "trigger" && (value == "immediate" || value == "pre" || value == "conditions")) {
      // Sent in byte 2 of the start request: immediate 1, pre 2, conditions 3.
      p->trigger = value == "immediate" ? 1 : value == "pre" ? 2 : 3;
    } else if (key == "pre" && parseNumber(value, &p->preTrigger)) {
    } else if (key == "start" && parseNumber(value, &p->startCondition)) {
    } else if (key == "stop" && parseNumber(value, &p->stopCondition)) {
    } else if (key == "mask" && parseNumber(value, &p->masks.recordMask)) {
    } else if (key == "control" && parseNumber(value, &p->masks.controlMask)) {
    } else {
      status("bad start parameter %s", pair);
      return false;
    }
  }
  // One record takes 24 bytes, so a memory buffer must hold at least one, and mode=memory is
  // refused unless a size of at least 24 bytes is set.
  if (p->memoryMode && p->memoryBytes < 24) {
    status("%s", "memory mode needs size=BYTES (24 bytes a record)");
    return false;
  }
  return true;
}

// The step name is the text before the first colon and the argument is whatever follows it, for
// example sleep:0.5 gives sleep and 0.5.
bool runStep(Tool& tool, const std::string& step) {
  size_t colon = step.find(':');
  std::string name = step.substr(0, colon);
  std::string argument = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (name == "connect" || name == "override") return connectStep(tool, name == "connect" ? 14 : 15);
  // Any step other than connect and override opens a plain connection (request 14) first when
  // there is no socket.
  if (tool.fd < 0 && !connectStep(tool, 14)) return false;
  if (name == "disconnect") {
    // Request 16 asks the agent to let go. Its redirect reply, if one comes within 3 seconds, is
    // printed by handle, and the socket is closed whatever the outcome.
    sendRequest(tool, makeRequest(16));
    await(tool, kRedirect, 3000);
    status("%s", "disconnected");
    close(tool.fd);
    tool.fd = -1;
    return true;
  }
  if (name == "info") {
    // Reports the connection packet cached by handle and sends nothing; the step fails when no
    // connection packet has been decoded yet.
    if (!tool.haveInfo) return false;
    const ConnectionInfo& i = tool.info;
    // The version word holds major in the high 16 bits and minor in the low 16, so 0x00020003
    // prints 2.3. Flag 0x04 on top of 0x02 means memory mode.
    printLine(tool, "build=" + i.build + " version=" + std::to_string(i.version >> 16) + "." +
                    std::to_string(i.version & 0xFFFF) + " buffer=" + std::to_string(i.bufferSize) +
                    " byte-order=" + (i.littleEndian ? "little" : "big") +
                    " tracing=" + ((i.flags & 0x02) ? ((i.flags & 0x04) ? "memory" : "network") : "off") +
                    " ticks=" + std::to_string(i.ticksPerSecond) + " port=" + std::to_string(i.targetPort));
    return true;
  }
  // Maps each step name to the request code to send and the packet type of its reply.
  struct Information {
    const char* name;
    uint8_t request;
    uint16_t reply;
  } information[] = {{"stats", 2, kStatistics}, {"threads", 3, kThreads}, {"segments", 4, kSegments},
                     {"spaces", 13, kSpaces},   {"images", 19, kImages}};
  for (const Information& entry : information) {
    if (name != entry.name) continue;
    if (!sendRequest(tool, makeRequest(entry.request))) return false;
    // Replies of many packets end with the record whose position byte is 3.
    for (;;) {
      Packet packet;
      // Packets of other types are handled and printed until the reply type arrives; the comma
      // operator runs handle inside the loop condition. Five seconds of silence yields type 0.
      do packet = nextPacket(tool, 5000);
      while (packet.type != 0 && packet.type != entry.reply && (handle(tool, packet), true));
      if (packet.type == 0) return entry.request == 19;  // no images: no reply
      handle(tool, packet);
      // Record size comes from payload length over count, and positionAt is the offset of the
      // position byte in each record kind. For threads with count 3 and 684 bytes, size is 228 and
      // the byte read is 456 + 154. A count of 0 gives size 0, which ends the step.
      size_t size = packet.count ? packet.payload.size() / packet.count : 0;
      size_t positionAt = entry.reply == kThreads ? 154 : entry.reply == kSegments ? 20 : entry.reply == kSpaces ? 67
                                                                                        : entry.reply == kImages ? 24
                                                                                                                 : 0;
      // A reply that is not what it claims to be ends the step rather than being read past.
      if (entry.reply == kStatistics || size <= positionAt ||
          packet.payload[(packet.count - 1) * size + positionAt] == 3)
        break;
    }
    return true;
  }
  if (name == "start") {
    StartParameters parameters;
    // No reply is awaited; trace data is read later by receive, flush or stop.
    if (!parseStart(argument, &parameters) || !sendRequest(tool, makeStartRequest(parameters))) return false;
    status("tracing in %s mode", parameters.memoryMode ? "memory" : "network");
    return true;
  }
  if (name == "receive") {
    // atof gives 0 for non-numeric text, so receive:abc returns at once, while no argument at all
    // means receive until stopped or gone.
    double seconds = argument.empty() ? -1 : atof(argument.c_str());
    receive(tool, seconds, false, false);
    if (tool.gone) status("the agent left%s", tool.redirectedTo.empty() ? "" : " (redirect to " + tool.redirectedTo + ")");
    return true;
  }
  if (name == "flush") {
    if (!sendRequest(tool, makeRequest(7))) return false;
    // Request 7 asks for the current buffer, and one second is allowed for the data to arrive.
    receive(tool, 1.0, false, false);
    return true;
  }
  if (name == "stop") {
    if (!sendRequest(tool, makeRequest(6))) return false;
    // After request 6 the wait ends at the first quiet poll after a stop record, after a second
    // without packets, or after 5 seconds at most.
    receive(tool, 5.0, true, false);
    return true;
  }
  if (name == "dump") {
    if (!sendRequest(tool, makeRequest(18))) return false;
    // Request 18 asks for the memory ring; collection ends after one second with no packet.
    receive(tool, -1, false, true);
    return true;
  }
  if (name == "sleep") {
    // Fractional seconds are allowed: sleep:0.25 sleeps 250000 microseconds.
    usleep(useconds_t(atof(argument.c_str()) * 1e6));
    return true;
  }
  status("unknown step %s", step);
  return false;
}

}  // namespace

// Options and steps may be mixed in any order; all are collected first and the steps then run in
// the order given.
int main(int argc, char** argv) {
  Tool tool;
  std::vector<std::string> steps;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument as the option's value; when the option is last on the command line
    // this prints usage and exits with code 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage(stderr);
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--udp") {
      tool.udp = true;
    } else if (a == "--tcp") {
      tool.udp = false;
    } else if (a == "--host") {
      tool.host = value();
    } else if (a == "--port") {
      uint32_t port = 0;
      if (!parseNumber(value(), &port) || port == 0 || port > 65535) {
        status("%s", "bad port");
        return 2;
      }
      tool.port = static_cast<uint16_t>(port);
    } else if (a == "--format") {
      std::string f = value();
      if (f == "text") tool.format = Format::kText;
      else if (f == "csv") tool.format = Format::kCsv;
      else if (f == "json") tool.format = Format::kJson;
      else {
        status("unknown format %s", f);
        return 2;
      }
    } else if (a == "--output") {
      std::string path = value();
      tool.out = fopen(path.c_str(), "w");
      if (!tool.out) {
        status("cannot write %s", path);
        return 2;
      }
    } else if (a == "--no-follow") {
      tool.follow = false;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      usage(stderr);
      return 2;
    } else {
      steps.push_back(a);
    }
  }
  if (steps.empty()) {
    usage(stderr);
    return 2;
  }
  tool.timeline = Timeline(tool.format);
  // The CSV column header is printed once, before any step can print a row.
  if (tool.format == Format::kCsv) printLine(tool, tool.timeline.header());
  int result = 0;
  for (const std::string& step : steps) {
    // The first failing step stops the rest, and the exit code becomes 1.
    if (!runStep(tool, step)) {
      status("step %s failed", step);
      result = 1;
      break;
    }
  }
  if (tool.fd >= 0) close(tool.fd);
  if (tool.out != stdout) fclose(tool.out);
  return result;
}
