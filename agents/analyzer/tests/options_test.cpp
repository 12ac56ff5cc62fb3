// The -Xanalyze: option text: defaults, limits and their order, messages and failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "analyzer_options.h"
#include "k5port_services.h"

namespace {

// Holds one parse's outcome: whether it succeeded, the settings it produced and every message it
// printed, so a case can check all three together.
struct Parsed {
  bool ok;
  AnalyzerSettings settings;
  std::string messages;
};

// Starts from defaultAnalyzerSettings, so any key the text omits keeps its default; the sink
// collects messages into parsed.messages instead of printing them. Cases that look up host
// addresses pass vmServices().
Parsed parse(const char* text, const AgentServices* services = nullptr) {
  Parsed parsed{false, defaultAnalyzerSettings(), {}};
  MessageSink sink{services, &parsed.messages};
  parsed.ok = parseAnalyzerOptions(text, &parsed.settings, sink);
  return parsed;
}

// The K5 VM's services, for the host lookups.
const AgentServices* vmServices() {
  // Built once, on first use, by a static local; if allocating or starting the port library fails,
  // made is reset to nullptr before k5PortServices is called.
  static AgentServices services = [] {
    K5PortLibraryVersion version{K5PORT_MAJOR_VERSION_NUMBER, K5PORT_MINOR_VERSION_NUMBER, 0, K5PORT_CAPABILITY_MASK};
    K5PortLibrary* made = nullptr;
    if (k5port_allocate_library(&version, &made) != 0 || k5port_startup_library(made) != 0) made = nullptr;
    return k5PortServices(made);
  }();
  return &services;
}

TEST(AnalyzerOptions, NoOptionsGiveTheDefaults) {
  // Both the word "NULL" and an empty text must parse and leave every default in place. Ports and
  // the address are stored in network byte order, hence ntohs and ntohl.
  for (const char* text : {"NULL", ""}) {
    Parsed parsed = parse(text);
    ASSERT_TRUE(parsed.ok) << text;
    const AnalyzerSettings& s = parsed.settings;
    EXPECT_EQ(s.transport, kTransportTCP);
    EXPECT_EQ(ntohs(s.targetPort), 4820);
    EXPECT_EQ(ntohs(s.hostPort), 4821);
    EXPECT_EQ(ntohl(s.hostAddress), 0x7F000001u);
    EXPECT_FALSE(s.connectAtStartup);
    EXPECT_FALSE(s.traceAtStartup);
    EXPECT_EQ(s.bufferSize, 1400u);
    EXPECT_EQ(s.threshold, 1000u);
    EXPECT_EQ(s.bufferMode, kNetworkMode);
    EXPECT_EQ(s.masks.filterA, 0x41E00F00u);
    EXPECT_EQ(s.masks.record1, 0x41E00F00u);
    EXPECT_EQ(s.masks.control, 0xFFu);
    // An OR of the two masks is zero only when both are zero.
    EXPECT_EQ(s.masks.filterB | s.masks.record2, 0u);
  }
}

// Sizes and thresholds: each pair is checked against the size known when it is read, and the
// threshold is capped to bs - 72 at the end.
TEST(AnalyzerOptions, BufferSizeAndThresholdLimits) {
  // Expected size, threshold and message for one option text.
  struct Case {
    const char* text;
    uint32_t size, threshold;
    const char* message;  // part of the messages, "" for none
  } cases[] = {
      {"bs=1000", 1000, 928, ""},
      {"BT=2000,BS=1400", 1400, 1328, "The given buffer threshold 2000 is too large, using buffer size.\n"},
      {"bs=70000", 65520, 1000, "The given buffer size 70000 is too large, using maximum allowable size.\n"},
      {"bs=-1", 65520, 1000, "The given buffer size -1 is too large, using maximum allowable size.\n"},
      {"bs=10", 72, 0, "The given buffer size 10 is too small, using minimum allowable size.\n"},
      {"bt=10", 1400, 72, "The given buffer threshold 10 is too small, using minimum allowable size.\n"},
      {"bt=-5", 1400, 1328, "The given buffer threshold -5 is too large, using buffer size.\n"},
      {"bs=100,bt=80", 100, 28, ""},
      {"bs=,bt=", 1400, 1000, ""},
      {"bs=2000,bt=1900", 2000, 1900, ""},
  };
  // Traced examples: "bs=100,bt=80" accepts 80, which is at most 100, then caps it to 100 - 72 =
  // 28. "BT=2000,BS=1400" reads bt while the size is still the default 1400, so 2000 falls back to
  // 1400 and is then capped to 1328. "bs=10" raises the size to 72 and leaves a threshold of 72 -
  // 72 = 0.
  for (const Case& c : cases) {
    Parsed parsed = parse(c.text);
    ASSERT_TRUE(parsed.ok) << c.text;
    EXPECT_EQ(parsed.settings.bufferSize, c.size) << c.text;
    // The record area is bs - 72 in every case, clamped sizes included.
    EXPECT_EQ(parsed.settings.recordArea, c.size - 72) << c.text;
    EXPECT_EQ(parsed.settings.threshold, c.threshold) << c.text;
    // An empty expected message means the parse must print nothing at all.
    if (*c.message)
      EXPECT_NE(parsed.messages.find(c.message), std::string::npos) << c.text << ": " << parsed.messages;
    else
      EXPECT_EQ(parsed.messages, "") << c.text;
  }
}

TEST(AnalyzerOptions, InvalidValuesFailWithTheirMessage) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"tt=sctp", "Error - unrecognized transport type: sctp  Valid values: tcp or udp\n"},
      {"st=yes", "Error - unrecognized startup tracing value: yes  Valid values: true or false\n"},
      {"et=realtime+cpu", "Error parsing trace event types.\n"},
      {"et=", "Error parsing trace event types.\n"},
      {"ia=300.1.1.1", "Socket initialization failed.\n"},
  };
  // Each bad value must fail, and the messages must be exactly the one line, with nothing else
  // printed.
  for (const Case& c : cases) {
    Parsed parsed = parse(c.text, vmServices());
    EXPECT_FALSE(parsed.ok) << c.text;
    EXPECT_EQ(parsed.messages, c.message) << c.text;
  }
}

TEST(AnalyzerOptions, AnyOtherKeyPrintsTheHelpAndFails) {
  Parsed parsed = parse("bs=2000,help");
  EXPECT_FALSE(parsed.ok);
  // rfind at position 0 is a prefix test: the help text must open the messages.
  EXPECT_EQ(parsed.messages.rfind("\nThe Kaltview run-time arguments are:\n", 0), 0u);
  EXPECT_NE(parsed.messages.find("tt\tTransport Type - either UDP or TCP - default is TCP.\n"), std::string::npos);
  std::string last = "These arguments should be separated with commas, i.e. \n\n\t(k5 -analyze:st=true,et=realtime+jni)\n\n";
  ASSERT_GE(parsed.messages.size(), last.size());
  EXPECT_EQ(parsed.messages.substr(parsed.messages.size() - last.size()), last);
}

TEST(AnalyzerOptions, ValuesAreLowerCasedAndApplied) {
  // Keys and values are accepted in any case. st=true also turns on connecting at startup, and a
  // nonzero ms selects memory mode.
  Parsed parsed = parse("TT=UDP,tp=5000,HP=6000,ST=TRUE,pp=7,ms=2400,Et=JNI+Class", vmServices());
  ASSERT_TRUE(parsed.ok) << parsed.messages;
  const AnalyzerSettings& s = parsed.settings;
  EXPECT_EQ(s.transport, kTransportUDP);
  EXPECT_EQ(ntohs(s.targetPort), 5000);
  EXPECT_EQ(ntohs(s.hostPort), 6000);
  EXPECT_TRUE(s.traceAtStartup);
  EXPECT_TRUE(s.connectAtStartup) << "startup tracing connects at startup";
  EXPECT_EQ(ntohl(s.hostAddress), 0x7F000001u) << "localhost when ia is not given";
  EXPECT_TRUE(s.priorityGiven);
  EXPECT_EQ(s.priority, 7u);
  EXPECT_EQ(s.memorySize, 2400u);
  EXPECT_EQ(s.bufferMode, kMemoryMode);
  // The masks end up as the defaults with the jni and class bits added.
  EXPECT_EQ(s.masks.filterA, 0x41E00F18u);
  EXPECT_EQ(s.masks.record2, 5u);
  EXPECT_EQ(s.masks.filterB, 5u);
  EXPECT_TRUE(s.eventTypesGiven);
  // A later ms=0 overrides the earlier size and returns the agent to network mode.
  EXPECT_EQ(parse("ms=2400,ms=0").settings.bufferMode, kNetworkMode);
}

// Calls addEventType directly, without the option parser that lower-cases each pair first.
TEST(AnalyzerOptions, EventTypesExtendTheMasks) {
  EventMasks masks = defaultEventMasks();
  ASSERT_TRUE(addEventType(&masks, "realtime"));
  // realtime ORs its bits into filterA, and record1 follows filterA.
  EXPECT_EQ(masks.filterA, 0x41E00F00u | 0x1F0F00u);
  EXPECT_EQ(masks.record1, masks.filterA);
  EXPECT_EQ(masks.control, 0x400000FFu);
  ASSERT_TRUE(addEventType(&masks, "threadswitch"));
  EXPECT_EQ(masks.control, 0x400001FFu);
  EXPECT_FALSE(addEventType(&masks, "Realtime")) << "words are compared after lower-casing the pair";
}

TEST(AnalyzerOptions, AddressesAreDottedQuadsOrHostNames) {
  // Giving ia alone turns on connecting at startup and keeps the default host port 4821.
  Parsed quad = parse("ia=10.0.0.5", vmServices());
  ASSERT_TRUE(quad.ok) << quad.messages;
  EXPECT_EQ(ntohl(quad.settings.hostAddress), 0x0A000005u);
  EXPECT_TRUE(quad.settings.connectAtStartup);
  EXPECT_EQ(ntohs(quad.settings.hostPort), 4821);

  Parsed name = parse("ia=localhost", vmServices());
  ASSERT_TRUE(name.ok) << name.messages;
  EXPECT_EQ(ntohl(name.settings.hostAddress), 0x7F000001u);

  // Four dots is no dotted quad: it is looked up as a host name and is not found.
  Parsed fourDots = parse("ia=10.0.0.5.1", vmServices());
  EXPECT_FALSE(fourDots.ok);
  EXPECT_EQ(fourDots.messages.rfind("Socket address creation failed: ", 0), 0u) << fourDots.messages;
}

}  // namespace
