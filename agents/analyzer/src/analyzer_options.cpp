// Parsing of the analyzer's -Xanalyze: options.
#include "analyzer_options.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

const uint32_t kDefaultFilterA = 0x41E00F00;  // types 9 to 12, 22 to 25, 31
const uint32_t kDefaultControl = 0xFF;        // types 52 to 59
const uint32_t kMinimumBufferSize = 72;
const uint32_t kMaximumBufferSize = 65520;
const int32_t kHostNotFound = -218;  // the code reported for a name that has no address

// Ports are kept in network byte order, so on a little-endian host 4820 (0x12D4) is stored as
// 0xD412.
uint16_t networkOrder16(uint16_t value) { return htons(value); }

// A dotted quad as the agent takes it literally: at most 15 characters, digits and exactly
// three dots. Anything else is a host name.
bool looksLikeDottedQuad(const std::string& text) {
  if (text.empty() || text.size() > 15) return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.')
      dots++;
    else if (!isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return dots == 3;
}

// On failure a message is printed and settings are left untouched; on success the address is
// stored in network order and both hostGiven and connectAtStartup are set.
bool parseAddress(const std::string& value, AnalyzerSettings* settings, const MessageSink& sink) {
  const AgentServices* services = sink.services;
  if (looksLikeDottedQuad(value)) {
    in_addr address{};
    if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
      sinkPrintf(sink, "Socket initialization failed.\n");
      return false;
    }
    settings->hostAddress = address.s_addr;
  } else {
    uint32_t address = 0;
    // Without services no lookup is possible, so the name is treated as not found.
    int32_t result = services ? services->lookupHost(services->context, value.c_str(), &address) : kHostNotFound;
    if (result != 0) {
      // Negative lookup codes are reported as they are, while any positive nonzero result is
      // reported as kHostNotFound.
      sinkPrintf(sink, "Socket address creation failed: %d\n", result < 0 ? result : kHostNotFound);
      return false;
    }
    settings->hostAddress = address;
  }
  settings->hostGiven = true;
  settings->connectAtStartup = true;
  return true;
}

}  // namespace

// vsnprintf truncates messages longer than 511 characters. The text sink wins over services, and a
// sink with neither drops the message.
void sinkPrintf(const MessageSink& sink, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (sink.text)
    sink.text->append(buffer);
  else if (sink.services)
    sink.services->outWrite(sink.services->context, buffer);
}

// Field order is filterA, filterB, record1, record2, control: A and R1 both start at
// kDefaultFilterA, while B and R2 start empty.
EventMasks defaultEventMasks() { return EventMasks{kDefaultFilterA, 0, kDefaultFilterA, 0, kDefaultControl}; }

// Words only OR bits in, so repeating a word changes nothing. An empty word, as from "et=" or
// "realtime++jni", is rejected.
bool addEventType(EventMasks* masks, const std::string& word) {
  if (word == "realtime") {
    masks->filterA |= 0x1F0F00;
    masks->record1 |= 0x1F0F00;
    masks->control |= 0x40000000;
  } else if (word == "jni") {
    masks->filterA |= 0x18;
    masks->record1 |= 0x18;
  } else if (word == "class") {
    masks->filterB |= 5;
    masks->record2 |= 5;
  } else if (word == "threadswitch") {
    masks->control |= 0x100;
  } else {
    return false;
  }
  return true;
}

// The default threshold 1000 stays within bufferSize minus 72 (1328). hostAddress stays 0 here;
// the parser sets it to loopback when no ia is given.
AnalyzerSettings defaultAnalyzerSettings() {
  AnalyzerSettings settings{};
  settings.transport = kTransportTCP;
  settings.targetPort = networkOrder16(4820);
  settings.hostPort = networkOrder16(4821);
  settings.bufferSize = 1400;
  settings.recordArea = 1400 - 72;
  settings.threshold = 1000;
  settings.bufferMode = kNetworkMode;
  settings.masks = defaultEventMasks();
  return settings;
}

void printAnalyzerHelp(const MessageSink& sink) {
  static const char* const lines[] = {
      "\nThe Kaltview run-time arguments are:\n",
      "bs\tBuffer Size - for packets in bytes between 72 and 65520\n\t- default is 1400.\n",
      "bt\tBuffer Threshold - when trace data will be send if ms is 0,\n\tin bytes between 72 and bs minus 72 - default "
      "is 1000.\n",
      "et\tEvent Types - either \"realtime\", \"jni\", \"class\", or \"threadswitch\"\n\t- default is "
      "realtime+jni+class+threadswitch. To use multiple event \n\ttypes, separate the types with the '+' sign.\n",
      "hp\tHost Port - the port on which the Kaltview tool\n\tlistens for data - default is 4821.\n",
      "ia\tInternet Address - the address of the machine that hosts\n\tthe Kaltview tool listening for a "
      "connection\n\t- if st=true the default is localhost.\n",
      "ms\tMemory Tracing Buffer Size - in bytes\n\t(0 = trace to network connection) - default is 0.\n",
      "pp\tProfiler Priority - the priority at which the analyzer threads run,\n\t- default is the main thread's "
      "priority.\n",
      "st\tStartup Tracing - either \"true\" or \"false\" - default is false.\n",
      "tp\tTarget Port - the port on which the target machine listens for \n\trequests - default is 4820.\n",
      "tt\tTransport Type - either UDP or TCP - default is TCP.\n",
      "These arguments should be separated with commas, i.e. \n\n\t(k5 -analyze:st=true,et=realtime+jni)\n\n",
  };
  // Each line goes through "%s", so no text in the help is taken as a format.
  for (const char* line : lines) sinkPrintf(sink, "%s", line);
}

// Each comma-separated pair is lowercased and split at its first '='. Numbers come from atoi, so
// non-numeric text counts as 0. Pairs before a failing one have already changed settings.
bool parseAnalyzerOptions(const char* text, AnalyzerSettings* settings, const MessageSink& sink) {
  if (!text) return false;
  // "-Xanalyze:" with nothing after the colon means no options too.
  if (strcmp(text, "NULL") == 0 || *text == 0) {
    settings->hostAddress = htonl(INADDR_LOOPBACK);
    return true;
  }
  std::vector<std::string> pairs;
  std::string rest = text;
  size_t start = 0;
  for (;;) {
    size_t comma = rest.find(',', start);
    // A trailing or doubled comma yields an empty pair, whose empty key falls to the help branch
    // and fails the whole parse, e.g. "st=true,".
    pairs.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (std::string pair : pairs) {
    for (char& c : pair) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t equals = pair.find('=');
    std::string key = pair.substr(0, equals);
    // A pair without '=' gets an empty value, so "tp" alone sets port 0.
    std::string value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
    int number = atoi(value.c_str());
    if (key == "tt") {
      if (value == "tcp") {
        settings->transport = kTransportTCP;
      } else if (value == "udp") {
        settings->transport = kTransportUDP;
      } else {
        sinkPrintf(sink, "Error - unrecognized transport type: %s  Valid values: tcp or udp\n", value.c_str());
        return false;
      }
    } else if (key == "tp") {
      // The cast keeps only the low 16 bits: tp=70000 becomes port 4464.
      settings->targetPort = networkOrder16(static_cast<uint16_t>(number));
    } else if (key == "hp") {
      settings->hostPort = networkOrder16(static_cast<uint16_t>(number));
    } else if (key == "st") {
      if (value == "true") {
        settings->traceAtStartup = true;
        settings->connectAtStartup = true;
      } else if (value == "false") {
        settings->traceAtStartup = false;
      } else {
        sinkPrintf(sink, "Error - unrecognized startup tracing value: %s  Valid values: true or false\n",
                   value.c_str());
        return false;
      }
    } else if (key == "pp") {
      settings->priorityGiven = true;
      settings->priority = static_cast<uint32_t>(number);
    } else if (key == "ms") {
      settings->memorySize = static_cast<uint32_t>(number);
      // ms=0 puts the mode back to network even after an earlier nonzero ms.
      settings->bufferMode = settings->memorySize != 0 ? kMemoryMode : kNetworkMode;
    } else if (key == "ia") {
      if (!parseAddress(value, settings, sink)) return false;
    } else if (key == "et") {
      // Words are added onto the masks already in settings, normally the defaults, rather than
      // replacing them.
      size_t from = 0;
      for (;;) {
        size_t plus = value.find('+', from);
        std::string word = value.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        if (!addEventType(&settings->masks, word)) {
          sinkPrintf(sink, "Error parsing trace event types.\n");
          return false;
        }
        if (plus == std::string::npos) break;
        from = plus + 1;
      }
      settings->eventTypesGiven = true;
    } else if (key == "bs") {
      // "bs=" with no value keeps the size set so far.
      if (value.empty()) continue;
      // A negative number wraps to a huge unsigned value and is clamped to the maximum: bs=-1
      // gives 65520 while the message shows -1.
      uint32_t size = static_cast<uint32_t>(number);
      if (size > kMaximumBufferSize) {
        sinkPrintf(sink, "The given buffer size %i is too large, using maximum allowable size.\n", number);
        size = kMaximumBufferSize;
      } else if (size < kMinimumBufferSize) {
        sinkPrintf(sink, "The given buffer size %i is too small, using minimum allowable size.\n", number);
        size = kMinimumBufferSize;
      }
      settings->bufferSize = size;
      settings->recordArea = size - 72;
    } else if (key == "bt") {
      if (value.empty()) continue;
      uint32_t threshold = static_cast<uint32_t>(number);
      // The threshold is checked against the buffer size parsed so far, so order matters:
      // "bs=4000,bt=2000" keeps 2000, but "bt=2000,bs=4000" first clamps it to 1400.
      if (threshold > settings->bufferSize) {
        sinkPrintf(sink, "The given buffer threshold %i is too large, using buffer size.\n", number);
        threshold = settings->bufferSize;
      } else if (threshold < kMinimumBufferSize) {
        sinkPrintf(sink, "The given buffer threshold %i is too small, using minimum allowable size.\n", number);
        threshold = kMinimumBufferSize;
      }
      settings->threshold = threshold;
    } else {
      printAnalyzerHelp(sink);
      return false;
    }
  }
  // This final clamp can go below the 72-byte minimum: with bs=72 the threshold ends at 0.
  if (settings->threshold > settings->bufferSize - 72) settings->threshold = settings->bufferSize - 72;
  // The address stays loopback unless an ia pair resolved.
  if (!settings->hostGiven) settings->hostAddress = htonl(INADDR_LOOPBACK);
  return true;
}
